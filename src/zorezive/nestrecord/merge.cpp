// The operation table of CNestRecord: name queries, merging records into
// one view, copying, and the exported MergeNestRecordSeq.
#include "common/args.h"
#include "common/methods.h"
#include "zorezive/namefacts/namefacts_api.h"
#include "zorezive/nestrecord/nestrecord.h"

namespace zorezive::nestrecord {
namespace {

namespace nf = namefacts_api;
using Record = NestRecordObject;
using Rare = api::NestRecordRare;

// ---- name queries ----

PyObject* DomainSeq(PyObject* domains, PyObject* name) {
  // A null or None dict, a name not in it and a name stored as None all give an empty tuple; a
  // name that is found gives a list of str. A caller must therefore take either sequence type.
  const PyRef key = AsText(name);
  if (!key) return nullptr;
  domains = OrNone(domains);
  PyObject* value = nullptr;
  if (domains != Py_None) {
    if (!PyDict_Check(domains)) {
      vorn::RaiseExpected("dict", domains);
      return nullptr;
    }
    // A missing name and a failed lookup both come back null here, so only PyErr_Occurred tells
    // them apart.
    value = PyDict_GetItemWithError(domains, key.get());  // borrowed
    if (!value && PyErr_Occurred()) return nullptr;
  }
  if (!value || value == Py_None) return PyTuple_New(0);
  if (!PyBytes_Check(value)) {
    vorn::RaiseExpected("bytes", value);
    return nullptr;
  }
  // The split is the plain bytes one, with no regard for brackets or strings, unlike the one
  // AddRecords uses. b"a;b" gives "a" and "b", while stored empty bytes give a list of one empty
  // string, not an empty list.
  const PyRef words = PyRef::Steal(PyObject_CallMethod(value, "split", "O", gState->semicolon_bytes.get()));
  if (!words) return nullptr;
  const Py_ssize_t n = PyList_GET_SIZE(words.get());
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* const word = textkit::AsStr(PyList_GET_ITEM(words.get(), i), 0, textkit::kToEnd);
    if (!word) return nullptr;
    // The list is reused for the result: PyList_SetItem takes over the reference to word and lets
    // the bytes item go.
    PyList_SetItem(words.get(), i, word);
  }
  return PyRef(words).release();
}

PyObject* GetDomainSeq(Record* self, PyObject* name) { return DomainSeq(self->_domains, name); }

PyObject* GetInstDomainSeq(Record* self, PyObject* name) { return DomainSeq(self->_inst_domains, name); }

// Answers 1 for a name that a star import leaves out, 0 for one it lets through, -1 with an error
// set. A record not marked from_import_star filters nothing. With an import_all_set, membership
// alone decides, so a name starting with an underscore passes when it is in the set.
int IsNameFilteredOut(Record* self, PyObject* name) {
  const PyRef text = AsText(name);
  if (!text) return -1;
  if (!self->from_import_star) return 0;
  PyObject* const all_set = OrNone(api::RecordRareField(self, &Rare::import_all_set));
  if (all_set == Py_None) {
    // The direction -1 asks for a match at the start of the text, so without a set the names that
    // begin with the underscore string are left out.
    return PyUnicode_Tailmatch(text.get(), gState->underscore.get(), 0, PY_SSIZE_T_MAX, -1) > 0;
  }
  const int member = PySequence_Contains(all_set, text.get());
  return member < 0 ? -1 : !member;
}

// ---- merging ----

// map.get(name, b"") joined with value by the info-bytes rules, stored back.
int JoinInto(PyObject* map, PyObject* name, PyObject* value) {
  PyObject* existing = PyDict_GetItemWithError(map, name);  // borrowed
  if (!existing) {
    if (PyErr_Occurred()) return -1;
    existing = gState->empty_bytes.get();
  }
  // The joined bytes are a new value stored under the name; the bytes that were there are not
  // changed in place, so another map that shares them keeps its own content.
  const PyRef joined = PyRef::Steal(nf::JoinInfoBytes(existing, value));
  return joined ? PyDict_SetItem(map, name, joined.get()) : -1;
}

bool CheckDict(PyObject* map) {
  if (PyDict_Check(map)) return true;
  vorn::RaiseExpected("dict", map);
  return false;
}

// Adds the non-empty records of a compound (split on ';' outside brackets
// and strings) to out, each passed through qualify (nullptr keeps it).
template <class Qualify>
int AddRecords(PyObject* compound, PyObject* out, Qualify qualify) {
  const PyRef parts = PyRef::Steal(nf::NonNestedSplit(compound, gState->semicolon_bytes.get(), 0, nf::kSplitToEnd, 0));
  if (!parts) return -1;
  const Py_ssize_t n = PyList_GET_SIZE(parts.get());
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* const part = PyList_GET_ITEM(parts.get(), i);
    if (!PyBytes_Check(part)) {
      vorn::RaiseExpected("bytes", part);
      return -1;
    }
    if (PyBytes_GET_SIZE(part) == 0) continue;  // an empty compound holds no record
    const PyRef record = qualify(part);
    // Since out is a set, a record that occurs twice, or that an earlier compound already gave, is
    // kept once.
    if (!record || PySet_Add(out, record.get()) < 0) return -1;
  }
  return 0;
}

// The incoming records of another scope or file, qualified so that they
// keep their meaning when read in the receiving record's scope.
int MergeQualified(Record* self, Record* to_merge, PyObject* dest, PyObject* src, bool same_loc) {
  PyRef loc_prefix;
  // The prefix depends only on to_merge's location, so it is made once, ahead of the loop, and
  // serves every record. It is the specific-url prefix, the encoded url and one space. Within one
  // file it stays null and is not used.
  if (!same_loc) {
    const PyRef url = PyRef::Steal(PyObject_GetAttrString(api::RecordLoc(to_merge), "fUrl"));
    const PyRef encoded = url ? PyRef::Steal(nf::EncodeUrl(url.get())) : PyRef();
    if (!encoded) return -1;
    loc_prefix = PyRef::Steal(
        PyBytes_FromFormat("%s%s ", PyBytes_AS_STRING(*nf::kSpecificUrlPrefix), PyBytes_AS_STRING(encoded.get())));
    if (!loc_prefix) return -1;
  }
  const signed char typed_literal = *nf::kTypedLiteralKind, builtin_class = *nf::kBuiltinClassKind,
                    specific_url = *nf::kSpecificUrlKind, specific_scope = *nf::kSpecificScopeKind;
  auto qualify = [&](PyObject* record) -> PyRef {
    const signed char kind = nf::GetInfoBytesKind(PyBytes_AS_STRING(record));
    // Records of these three kinds are taken unchanged from any scope or file. This test comes
    // first, so they also skip the assertion below.
    if (kind == typed_literal || kind == builtin_class || kind == specific_url) return PyRef::Borrow(record);
    if (same_loc) {
      // Two records of one file that reach this point must have been scanned in different scopes.
      // Equal scopes fail the assertion, and a comparison that raises passes its error on; both
      // end the merge through the null record. With assertions off nothing is compared.
      if (vorn::AssertionsEnabled()) {
        const int differ =
            PyObject_RichCompareBool(OrNone(api::RecordScannedScope(self)), OrNone(api::RecordScannedScope(to_merge)), Py_NE);
        if (differ <= 0) {
          if (differ == 0) FailAssertion();
          return PyRef();
        }
      }
      // Only within one file does a specific_scope record stay as it is. From another file it goes
      // on to the prefixing below, because it still lacks the location.
      if (kind == specific_scope) return PyRef::Borrow(record);
    }
    PyRef scoped = PyRef::Steal(nf::PrefixWithLocationAndScope(record, Py_None, api::RecordForScope(to_merge)));
    if (!scoped || same_loc) return scoped;
    // PyBytes_Concat consumes the reference it is given and may grow a bytes object in place when
    // that is the only one. loc_prefix keeps its own reference, so the shared prefix stays intact
    // for the next record. On failure raw becomes null, which AddRecords sees as an error.
    PyRef whole = PyRef::Borrow(loc_prefix.get());
    PyObject* raw = whole.release();
    PyBytes_Concat(&raw, scoped.get());
    return PyRef::Steal(raw);
  };
  PyObject *name, *compound;
  Py_ssize_t pos = 0;
  while (PyDict_Next(src, &pos, &name, &compound)) {
    // PyDict_Next only lends the name and value, and both are used after calls into other code, so
    // they are held for the whole round.
    const PyRef keep_name = PyRef::Borrow(name), keep_compound = PyRef::Borrow(compound);
    const PyRef records = PyRef::Steal(PySet_New(nullptr));
    if (!records) return -1;
    PyObject* const existing = PyDict_GetItemWithError(dest, name);  // borrowed
    if (!existing && PyErr_Occurred()) return -1;
    // What dest already has is in self's terms, so it goes in unqualified; only the incoming
    // records below pass through qualify. The set then holds the union of both.
    if (existing && AddRecords(existing, records.get(), [](PyObject* r) { return PyRef::Borrow(r); }) < 0) return -1;
    if (!PyBytes_Check(compound)) {
      vorn::RaiseExpected("bytes", compound);
      return -1;
    }
    if (AddRecords(compound, records.get(), qualify) < 0) return -1;
    // A set has no dependable order, so the records are sorted before joining and equal unions
    // give equal bytes. With b"b;a" in dest and an incoming b"a" that needs no prefix, the result
    // is b"a;b". If neither side has a record, empty bytes are stored.
    const PyRef sorted = PyRef::Steal(PySequence_List(records.get()));
    if (!sorted || PyList_Sort(sorted.get()) < 0) return -1;
    const PyRef joined = PyRef::Steal(_PyBytes_Join(gState->semicolon_bytes.get(), sorted.get()));
    if (!joined || PyDict_SetItem(dest, name, joined.get()) < 0) return -1;
  }
  return 0;
}

// Chooses how type info is combined. Records of the same location object and an equal scope read
// their info bytes alike, so each name is simply joined; any other pair goes through
// MergeQualified. Both maps must be dicts: None is a TypeError here, so callers deal with optional
// maps first.
int MergeTypeEquivs(Record* self, Record* to_merge, PyObject* dest, PyObject* src) {
  if (!CheckDict(dest) || !CheckDict(src)) return -1;
  const bool same_loc = api::RecordLoc(self) == api::RecordLoc(to_merge);
  int same_scope = 0;
  // Locations are compared by identity, scopes by value. For different locations the scopes are
  // not compared at all and same_scope stays 0.
  if (same_loc) {
    same_scope = PyObject_RichCompareBool(OrNone(api::RecordForScope(self)), OrNone(api::RecordForScope(to_merge)), Py_EQ);
    if (same_scope < 0) return -1;
  }
  if (!same_scope) return MergeQualified(self, to_merge, dest, src, same_loc);
  PyObject *name, *compound;
  Py_ssize_t pos = 0;
  while (PyDict_Next(src, &pos, &name, &compound)) {
    const PyRef keep_name = PyRef::Borrow(name), keep_compound = PyRef::Borrow(compound);
    if (JoinInto(dest, name, compound) < 0) return -1;
  }
  return 0;
}

// Joins every domain entry of src into *dest (made when None).
int MergeDomains(PyObject*& dest, PyObject* src) {
  // With nothing to add, dest is left as it is, so a record without domains does not gain an empty
  // dict. Domain entries are joined unqualified, whatever file or scope they come from.
  if (OrNone(src) == Py_None) return 0;
  if (!CheckDict(src)) return -1;
  if (OrNone(dest) == Py_None) {
    PyObject* const fresh = PyDict_New();
    if (!fresh) return -1;
    // dest refers to the record's own field, so the new dict is in place before the first entry is
    // joined.
    vorn::SetRef(dest, fresh);
  }
  if (!CheckDict(dest)) return -1;
  PyObject *name, *value;
  Py_ssize_t pos = 0;
  while (PyDict_Next(src, &pos, &name, &value)) {
    const PyRef keep_name = PyRef::Borrow(name), keep_value = PyRef::Borrow(value);
    if (JoinInto(dest, name, value) < 0) return -1;
  }
  return 0;
}

// Changes self in place and leaves to_merge's maps alone. With inst_only the type and domain maps
// are skipped, but the flags, the merge list and both instance maps are still handled. There is no
// rollback: after -1, self keeps whatever was merged before the failure.
int Merge(Record* self, Record* to_merge, int inst_only, int add_to_merge_list) {
  TrackAgain(self);  // its maps and merged list take what to_merge holds
  // incomplete and walk_cut_short stick once either record has them, while does_not_exist survives
  // only when both records have it.
  if (to_merge->incomplete) self->incomplete = true;
  if (to_merge->walk_cut_short) self->walk_cut_short = true;
  if (self->does_not_exist && !to_merge->does_not_exist) self->does_not_exist = false;
  // The list is made by the first merge that asks for it, and it holds the merged records
  // themselves, not copies. Copy passes 0, so a copy does not list its source.
  if (add_to_merge_list) {
    PyObject* merged = OrNone(api::RecordRareField(self, &Rare::_merged_info_list));
    if (merged == Py_None) {
      merged = PyList_New(0);
      if (!merged || api::SetRecordRareField(self, &Rare::_merged_info_list, merged) < 0) return -1;
    }
    if (PyList_Append(merged, AsObject(to_merge)) < 0) return -1;
  }
  if (!inst_only) {
    if (MergeTypeEquivs(self, to_merge, OrNone(self->type_equivs), OrNone(to_merge->type_equivs)) < 0) return -1;
    if (MergeDomains(self->_domains, to_merge->_domains) < 0) return -1;
  }
  // This map is optional, unlike type_equivs: self gets a dict only when to_merge brings one.
  if (OrNone(to_merge->inst_type_equivs) != Py_None) {
    if (OrNone(self->inst_type_equivs) == Py_None) {
      PyObject* const fresh = PyDict_New();
      if (!fresh) return -1;
      vorn::SetRef(self->inst_type_equivs, fresh);
    }
    if (MergeTypeEquivs(self, to_merge, self->inst_type_equivs, to_merge->inst_type_equivs) < 0) return -1;
  }
  return MergeDomains(self->_inst_domains, to_merge->_inst_domains);
}

// Whether a merge of self into c, a record just made with self's location
// and scope, comes down to copying self's maps: each is None or an exact
// dict, and into an empty map each name's info bytes go as they are.
bool CopiesPlainly(const Record* c, const Record* self, int inst_only) {
  const auto plain = [](PyObject* map) { return OrNone(map) == Py_None || PyDict_CheckExact(map); };
  // Location and scope are compared by identity, which runs no code; equal but distinct scopes
  // just take the slower Merge. self's type_equivs must be an exact dict, None not being enough,
  // so that a missing map still meets the TypeError Merge raises. With inst_only that map and
  // _domains are not looked at, since neither would be copied.
  return api::RecordLoc(c) == api::RecordLoc(self) && api::RecordForScope(c) == api::RecordForScope(self) &&
         PyDict_CheckExact(c->type_equivs) && PyDict_GET_SIZE(c->type_equivs) == 0 && OrNone(c->_domains) == Py_None &&
         OrNone(c->inst_type_equivs) == Py_None && OrNone(c->_inst_domains) == Py_None &&
         (inst_only || (PyDict_CheckExact(OrNone(self->type_equivs)) && plain(self->_domains))) &&
         plain(self->inst_type_equivs) && plain(self->_inst_domains);
}

// *dest (None) becomes a copy of src when src is a dict. 0 or -1.
int CopyMapInto(PyObject*& dest, PyObject* src) {
  if (OrNone(src) == Py_None) return 0;
  // The dict is new but its values are shared. Later merges into the copy store new bytes in its
  // own dict and so leave the source's map unchanged.
  PyObject* const copy = PyDict_Copy(src);
  if (!copy) return -1;
  vorn::SetRef(dest, copy);
  return 0;
}

// What Merge(c, self, inst_only, 0) gives when CopiesPlainly holds. 0 or -1.
int CopyPlainly(Record* c, Record* self, int inst_only) {
  // type_equivs is filled rather than replaced, because the new record already has an empty dict
  // there; the other three maps are still None and each gets a dict of its own.
  if (!inst_only &&
      (PyDict_Update(c->type_equivs, self->type_equivs) < 0 || CopyMapInto(c->_domains, self->_domains) < 0)) {
    return -1;
  }
  if (CopyMapInto(c->inst_type_equivs, self->inst_type_equivs) < 0) return -1;
  return CopyMapInto(c->_inst_domains, self->_inst_domains);
}

// Makes a new record with self's content, or only its instance maps when inst_only is set. The
// star-import settings come from the arguments, not from self, so one record can be copied under a
// different name filter. On failure the half-made copy is let go and self's maps are untouched.
Record* Copy(Record* self, int inst_only, int keep_key, int from_import_star, PyObject* import_all_set) {
  PyRef key;
  if (keep_key) {
    key = PyRef::Borrow(self->key);
  } else {
    const NestRecordKeyObject* const k = vorn::As<NestRecordKeyObject>(self->key);
    // Without keep_key the new key keeps only the location and scope, and its other three parts
    // are None.
    key = PyRef::Steal(NewKey(k->for_loc, k->for_scope, Py_None, Py_None, Py_None));
    if (!key) return nullptr;
  }
  PyRef copy = PyRef::Steal(AsObject(
      NewRecord(key.get(), self->scope_ibytes, self->disk_mtime, self->incomplete, self->does_not_exist)));
  if (!copy) return nullptr;
  Record* const c = vorn::As<Record>(copy.get());
  // NewRecord is given the other two state flags but not this one, and CopyPlainly carries no
  // flags over, so it is set here for both roads.
  c->walk_cut_short = self->walk_cut_short;
  if (CopiesPlainly(c, self, inst_only) ? CopyPlainly(c, self, inst_only) < 0 : Merge(c, self, inst_only, 0) < 0) {
    return nullptr;
  }
  PyObject* const specialized = api::RecordRareField(self, &Rare::specialized_cls_name);
  if (api::SetRecordRareField(c, &Rare::specialized_cls_name, vorn::NewRefOrNone(specialized)) < 0) return nullptr;
  // The reference is shared, not copied. MergeNestRecordSeq puts a new frozenset in this field
  // instead of changing the old one, so merging into the copy leaves self's keys alone.
  vorn::SetRef(c->merged_keys, vorn::NewRefOrNone(self->merged_keys));
  c->from_import_star = from_import_star != 0;
  if (api::SetRecordRareField(c, &Rare::import_all_set, vorn::NewRefOrNone(import_all_set)) < 0) return nullptr;
  return vorn::As<Record>(copy.release());
}

// A list argument: TypeError naming it for another type, the interpreter's
// "no len()" wording for None.
bool CheckList(PyObject* value, const char* name) {
  if (value == Py_None) {
    RaiseNoLen(value);
    return false;
  }
  return vorn::CheckNamedArg(value, &PyList_Type, name, false);
}

}  // namespace

// The entries are matched to the table's fields by position. GetDomainSeq and GetInstDomainSeq
// have the same signature, so swapping them would still compile.
const api::NestRecordOps kRecordOps{
    api::GetInfoBytes, GetDomainSeq, GetInstDomainSeq, MergeTypeEquivs, IsNameFilteredOut, Merge, Copy};

// Merges into primary_info itself and returns a new reference to it, so a caller that needs the
// original unchanged must copy it first. Instance records come after all the others. An error part
// way leaves the earlier merges in place, with merged_keys still as it was.
PyObject* MergeNestRecordSeq(PyObject* primary_info, PyObject* other_info_seq, PyObject* inst_info_seq) {
  if (!IsRecord(primary_info)) {
    PyErr_Format(PyExc_TypeError, "Argument 'primary_info' has incorrect type (expected %.200s, got %.200s)",
                 vorn::AsType(gState->record_class)->tp_name, Py_TYPE(primary_info)->tp_name);
    return nullptr;
  }
  if (!CheckList(other_info_seq, "other_info_seq") || !CheckList(inst_info_seq, "inst_info_seq")) return nullptr;
  Record* const primary = vorn::As<Record>(primary_info);
  // With both lists empty the record is returned as it is, and merged_keys is not set either.
  if (PyList_GET_SIZE(other_info_seq) == 0 && PyList_GET_SIZE(inst_info_seq) == 0) {
    return vorn::NewRef(primary_info);
  }
  // Collects the primary's key and then one for each merged record. Repeats vanish in the
  // frozenset: a primary K1 with others K2, K2 and an instance K3 ends with K1, K2 and K3.
  const PyRef keys = PyRef::Steal(PyList_New(0));
  if (!keys || PyList_Append(keys.get(), primary->key) < 0) return nullptr;
  // Lists may change under a merge that calls back into scripts: index each time.
  for (PyObject* seq : {other_info_seq, inst_info_seq}) {
    const bool inst_only = seq == inst_info_seq;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(seq); ++i) {
      const PyRef item = PyRef::Borrow(PyList_GET_ITEM(seq, i));
      if (item.get() == Py_None) {
        // None is allowed among the instance records and skipped. Among the other records it fails
        // an assertion, or is skipped as well when assertions are off.
        if (!inst_only && vorn::AssertionsEnabled()) {
          FailAssertion();
          return nullptr;
        }
        continue;
      }
      if (!IsRecord(item.get())) {
        PyErr_Format(PyExc_TypeError, "Expected %.16s, got %.200s", "CNestRecord", Py_TYPE(item.get())->tp_name);
        return nullptr;
      }
      Record* const other = vorn::As<Record>(item.get());
      // The key is added only after its merge succeeded.
      if (Merge(primary, other, inst_only, 1) < 0 || PyList_Append(keys.get(), other->key) < 0) return nullptr;
    }
  }
  PyObject* const merged_keys = PyFrozenSet_New(keys.get());
  if (!merged_keys) return nullptr;
  vorn::SetRef(primary->merged_keys, merged_keys);
  return vorn::NewRef(primary_info);
}

namespace {

// The order of the names here is the order of the values in a[] below, and the method row uses the
// same object, so the three must change together.
constexpr vorn::Params kMergeSeqParams{"MergeNestRecordSeq", {"primary_info", "other_info_seq", "inst_info_seq"}};

PyObject* PyMergeNestRecordSeq(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[3];
  if (!kMergeSeqParams.Unpack(args, nargs, kwnames, a)) return nullptr;
  return MergeNestRecordSeq(a[0], a[1], a[2]);
}

}  // namespace

const PyMethodDef kMergeRows[] = {
    vorn::Method<&PyMergeNestRecordSeq>(
        kMergeSeqParams, "Merges the other records, then the instance records, into primary_info in place;\n"
                         "returns primary_info."),
    vorn::kMethodsEnd};

}  // namespace zorezive::nestrecord
