// _CCompletionsBuilder: the names a completion request offers, each with
// its domain words. A resolved set is reduced, the special-cased supports
// add their names, then the scope records of each remaining meaning are
// walked; every name that passes the filters is admitted when the scope
// really defines it, and recorded with its words, its fully scoped name
// and what it stands for.
#include <cstring>
#include <string>

#include "common/args.h"
#include "common/binding.h"
#include "common/methods.h"
#include "common/types.h"
#include "zorezive/textkit/textkit_api.h"
#include "zorezive/typesolver/completions/completions.h"

namespace zorezive::typesolver {

namespace {

namespace tk = textkit_api;
using Builder = CompletionsBuilder;
using nf::SingleResolvedInfoObject;

// Fills the base slot of kBuilderOps by forwarding to the base class's own table, so a call to
// destroy through the builder's table behaves as it does for the base type.
PyObject* InheritedDestroy(ds::CDestroyable* self, int look_for_override) {
  return ds::CDestroyableTable->destroy(self, look_for_override);
}

extern const CompletionsBuilderOps kBuilderOps;

using BuilderRefs =
    vorn::RefFieldsOver<Builder, vorn::BoundBase<&ds::CDestroyableType>, &Builder::_fEngine, &Builder::_fVisibleFrom,
                        &Builder::_fOnlyTheseNames, &Builder::_fFullyScopedDict, &Builder::_fResolvedDict,
                        &Builder::_fCompletionsDict>;

Builder* Self(PyObject* obj) { return vorn::As<Builder>(obj); }

// Gives a borrowed pointer, or nullptr with AttributeError set when the field holds anything but
// an engine, such as the None that BuilderNew puts there. The message text is fixed, whichever
// engine call the caller was about to make.
EngineObject* EngineOf(Builder* self) {
  PyObject* const engine = Obj(self->_fEngine);
  if (IsEngine(engine)) return vorn::As<EngineObject>(engine);
  PyErr_SetString(PyExc_AttributeError, "'NoneType' object has no attribute 'ReduceResolved'");
  return nullptr;
}

// Same contract as EngineOf: the pointer is borrowed from the engine, and a None cache becomes an
// AttributeError with one fixed text.
nf::LocationCacheObject* LocCacheOf(EngineObject* e) {
  PyObject* const cache = Obj(e->_fLocCache);
  if (cache != Py_None) return vorn::As<nf::LocationCacheObject>(cache);
  PyErr_SetString(PyExc_AttributeError, "'NoneType' object has no attribute 'IsPyiLocation'");
  return nullptr;
}

// The cast itself makes no check here, so callers test with IsSingleObj first; Record and
// ScopeIter pair with IsRecord and IsScopeIter in the same way.
SingleResolvedInfoObject* Single(PyObject* obj) { return vorn::As<SingleResolvedInfoObject>(obj); }
bool IsSingleObj(PyObject* obj) { return PyObject_TypeCheck(obj, nf::SingleResolvedInfoClass); }
nr::NestRecordObject* Record(PyObject* obj) { return vorn::As<nr::NestRecordObject>(obj); }
bool IsRecord(PyObject* obj) { return PyObject_TypeCheck(obj, nr::NestRecordClass); }
NestRecordIter* ScopeIter(PyObject* obj) { return vorn::As<NestRecordIter>(obj); }
bool IsScopeIter(PyObject* obj) { return PyObject_TypeCheck(obj, vorn::AsType(gState->nest_record_iter_class)); }

// Returns an owned str, or an empty PyRef on failure. Names can come in as str or bytes, while the
// result dicts are keyed by str, so each name passes through here before a lookup or store.
PyRef Text(PyObject* value) { return PyRef::Steal(tk::AsStr(value, 0, tk::kToEnd)); }

// Whether the name (str or bytes) holds the character.
bool Contains(PyObject* text, char c) {
  // The last argument 1 searches forward. A value that is neither str nor bytes falls through to
  // false rather than raising.
  if (PyUnicode_Check(text)) return PyUnicode_FindChar(text, c, 0, PyUnicode_GET_LENGTH(text), 1) >= 0;
  if (PyBytes_Check(text)) return std::memchr(PyBytes_AS_STRING(text), c, PyBytes_GET_SIZE(text)) != nullptr;
  return false;
}

bool IsText(PyObject* value, const char* text) {
  return PyUnicode_Check(value) && PyUnicode_CompareWithASCIIString(value, text) == 0;
}

// The record's key fields.
nr::NestRecordKeyObject* KeyOf(PyObject* record) {
  // The key is tested before the cast because a record may carry something else there; the caller
  // then gets nullptr with the error set and must stop.
  PyObject* const key = Obj(Record(record)->key);
  if (PyObject_TypeCheck(key, nr::NestRecordKeyClass)) return vorn::As<nr::NestRecordKeyObject>(key);
  PyErr_SetString(PyExc_AttributeError, "'NoneType' object has no attribute 'for_loc'");
  return nullptr;
}

// ---- Build and the gathering ----

int Build(Builder* self, PyObject* resolved, PyObject* ctx) {
  // Holding the context in a PyRef covers both cases: a passed context gets an extra reference,
  // and one made here lives until the whole gathering has returned.
  PyRef context = PyRef::Borrow(Obj(ctx));
  if (context.get() == Py_None) {
    EngineObject* const e = EngineOf(self);
    if (!e) return -1;
    context = PyRef::Steal(e->ops()->base.NewContext(&e->base, -1.0, 0, nullptr, 1));
    if (!context) return -1;
  }
  // Depth 0 marks the outermost call, the only depth at which the keyword argument filter is
  // computed.
  return self->ops()->_AddAllNamesFromResolved(self, resolved, 0, context.get());
}

int AddAllNamesFromResolved(Builder* self, PyObject* resolved, long depth, PyObject* ctx) {
  EngineObject* const e = EngineOf(self);
  if (!e) return -1;
  // The walk works on the reduced set, not on what the caller passed. An empty reduction ends the
  // call with success and leaves the completions dict as it was.
  const PyRef reduced = PyRef::Steal(e->ops()->ReduceResolved(e, resolved, 0, 0, ctx));
  if (!reduced) return -1;
  const Py_ssize_t size = PyObject_Length(reduced.get());
  if (size < 0) return -1;
  if (size == 0) return 0;
  // Only the outermost call sets the filter. A call with a greater depth adds names under the
  // filter already in place and does not narrow it with the arguments of some inner meaning.
  if (self->_fInvocationKeywordArgsOnly && depth == 0) {
    const PyRef names = PyRef::Steal(self->ops()->_FindInvocationKeywordArgs(self, reduced.get()));
    if (!names) return -1;
    // The first filter is taken as it is, and later ones are intersected with it. After one Build
    // that found {a, b}, a second that finds {b, c} leaves {b}. Only __init__ sets the filter back
    // to None.
    if (Obj(self->_fOnlyTheseNames) == Py_None) {
      SetRef(self->_fOnlyTheseNames, names.NewRef());
    } else {
      PyObject* const both = PyNumber_And(self->_fOnlyTheseNames, names.get());
      if (!both) return -1;
      SetRef(self->_fOnlyTheseNames, both);
    }
  }
  // The supports run before the scope walk, so names they record are already in the completions
  // dict when _AddNamesFromInfoBytesDict looks, and are skipped there.
  PyObject* const dispatcher = Obj(e->_fSpecialCasedTypesSupport);
  if (PyObject_TypeCheck(dispatcher, vorn::AsType(gState->special_cased_support_class))) {
    auto* const d = vorn::As<api::SpecialCasedTypesSupportObject>(dispatcher);
    if (d->ops()->AddCompletions(d, reduced.get(), reinterpret_cast<PyObject*>(self), ctx) < 0) return -1;
  }
  // The copy is taken after the supports have had the set, so a meaning they take out of it is not
  // walked. Iterating a list also keeps the loop valid if the set changes while scopes are
  // scanned.
  const PyRef remaining = PyRef::Steal(PySequence_List(reduced.get()));
  if (!remaining) return -1;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(remaining.get()); ++i) {
    const PyRef iter = PyRef::Steal(self->ops()->_GetScopeIter(self, PyList_GET_ITEM(remaining.get(), i), ctx));
    if (!iter) return -1;
    // None from _GetScopeIter means this meaning has no scope to offer names from, which is no
    // error; the loop goes on to the next one.
    if (iter.get() != Py_None && self->ops()->_AddToCompletionNames(self, iter.get(), ctx) < 0) return -1;
  }
  return 0;
}

// Collects the union over every callable in the set: a name counts if at least one callable takes
// it by keyword. Meanings that are no def are passed over, so a set without callables gives an
// empty set, and as a filter that lets no name through.
PyObject* FindInvocationKeywordArgs(Builder* self, PyObject* reduced) {
  PyRef names = PyRef::Steal(PySet_New(nullptr));
  const PyRef it = names ? PyRef::Steal(PyObject_GetIter(reduced)) : PyRef();
  if (!it) return nullptr;
  while (PyRef single = PyRef::Steal(PyIter_Next(it.get()))) {
    if (!IsSingleObj(single.get()) || !Single(single.get())->ops->IsDef(Single(single.get()))) continue;
    SingleResolvedInfoObject* const r = Single(single.get());
    const signed char kind = nf::GetInfoBytesKind(PyBytes_AS_STRING(r->ibytes));
    int stub = 0, builtins = 0;
    PyObject* const loc = Obj(r->loc);
    // Without a location both flags stay 0 and the engine is not needed. With one, the location
    // cache decides them, and UnpackDefInfoStr receives them as bools along with the info bytes.
    if (loc != Py_None) {
      EngineObject* const e = EngineOf(self);
      nf::LocationCacheObject* const cache = e ? LocCacheOf(e) : nullptr;
      if (!cache) return nullptr;
      if ((stub = cache->ops()->IsPyiLocation(cache, loc)) < 0) return nullptr;
      if ((builtins = cache->ops()->IsBuiltinLoc(cache, loc)) < 0) return nullptr;
    }
    const PyRef unpacked = PyRef::Steal(reinterpret_cast<PyObject*>(
        nf::UnpackDefInfoStr(r->ibytes, Py_True, stub ? Py_True : Py_False, builtins ? Py_True : Py_False)));
    if (!unpacked) return nullptr;
    PyObject* const args = Obj(vorn::As<nf::DefInfoObject>(unpacked.get())->arg_info_list);
    // When the unpacked def has no argument list it adds nothing, but the other callables still
    // count.
    if (!PyList_Check(args)) continue;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(args); ++i) {
      auto* const arg = vorn::As<nf::ArgTextInfoObject>(PyList_GET_ITEM(args, i));
      // An argument with no name cannot be passed by keyword, and one with a prefix (*args, **kw)
      // collects values instead of being named by the caller.
      if (Obj(arg->name) == Py_None || Obj(arg->prefix) != Py_None) continue;
      const int pos_only = PyObject_IsTrue(Obj(arg->pos_only));
      if (pos_only < 0) return nullptr;
      if (pos_only) continue;
      if (kind == *nf::kMethodKind) {
        // For a method the argument at position 0 is filled by the call itself. With m(self, a,
        // b), self has index 0 and is dropped, leaving {a, b}; a plain function with the same
        // arguments keeps all three. An index that is no int counts as -1, so the argument stays.
        const Py_ssize_t index = PyLong_Check(Obj(arg->pos_index)) ? PyLong_AsSsize_t(arg->pos_index) : -1;
        if (index == 0) continue;
      }
      if (PySet_Add(names.get(), arg->name) < 0) return nullptr;
    }
  }
  // PyIter_Next returns null both at the end and on failure, so the error indicator decides which
  // it was. On failure the partly filled set is released with its PyRef.
  return PyErr_Occurred() ? nullptr : names.release();
}

// Hands out a new reference to the live dict, not a copy: names added by a later Build show up in
// it. A repeated __init__ installs another dict and leaves this one untouched.
PyObject* GetCompletionsDict(Builder* self) { return NewRef(Obj(self->_fCompletionsDict)); }

// Whether the hint bytes are one name token.
int IsOneName(PyObject* hint) {
  const PyRef text = Text(hint);
  if (!text) return -1;
  // The test is on form alone: "int" gives 1, "a.b" and "List[int]" give 0, and a keyword such as
  // "None" also gives 1.
  return PyUnicode_Check(text.get()) && PyUnicode_IsIdentifier(text.get()) ? 1 : 0;
}

// Turns one meaning into the location and scope whose records hold its names, then asks the engine
// for an iterator over them. Three results must be kept apart: an iterator, None when there is
// nothing to walk, and nullptr with an error set. In the branches below an empty scope is a
// failure and a None scope means no walk.
PyObject* GetScopeIter(Builder* self, PyObject* single_r, PyObject* ctx) {
  if (!IsSingleObj(single_r)) return NewNone();
  EngineObject* const e = EngineOf(self);
  if (!e) return nullptr;
  SingleResolvedInfoObject* const r = Single(single_r);
  PyRef loc = PyRef::Borrow(Obj(r->loc));
  PyRef scope;
  if (r->ops->IsModule(r)) {
    scope = PyRef::Borrow(gState->empty_str.get());
  } else if (r->ops->IsClass(r) || r->ops->IsDef(r)) {
    // A class or def uses the scope it opens, not the scope it was found in, so a class offers its
    // members.
    scope = PyRef::Steal(r->ops->GetDefinedScopeName(r));
  } else if (r->ops->IsLiteral(r)) {
    // The literal's own location says where it was written, but its names belong to its type, so
    // the location is replaced by that of the builtins. Item 0 of the unpacked info names the
    // type, whose instance scope is then walked.
    nf::LocationCacheObject* const cache = LocCacheOf(e);
    loc = cache ? PyRef::Steal(nf::GetBuiltinLoc(cache)) : PyRef();
    const PyRef unpacked = loc ? PyRef::Steal(nf::UnpackLiteralInfo(r->ibytes)) : PyRef();
    const PyRef type = unpacked ? PyRef::Steal(PySequence_GetItem(unpacked.get(), 0)) : PyRef();
    scope = type ? PyRef::Steal(nf::GetInstanceNameForClass(type.get())) : PyRef();
  } else if (r->ops->IsInstance(r)) {
    const PyRef cls = PyRef::Steal(r->ops->GetClassNameOfInstance(r));
    // Three outcomes in one expression: a failed lookup leaves scope empty, an unknown class
    // passes None on, and a known class becomes the name of its instance scope.
    scope = cls ? (cls.get() == Py_None ? PyRef::Borrow(Py_None) : PyRef::Steal(nf::GetInstanceNameForClass(cls.get())))
                : PyRef();
  } else if (r->ops->IsTypeHint(r)) {
    const PyRef hint = PyRef::Steal(r->ops->GetTypeHintBytes(r));
    const int one = hint ? (hint.get() == Py_None ? 0 : IsOneName(hint.get())) : -1;
    if (one < 0) return nullptr;
    // Only a hint made of a single name can be treated as a class whose instance scope is walked.
    // For something like List[int] the scope is None and the meaning offers nothing here.
    scope = one ? PyRef::Steal(nf::GetInstanceNameForClass(hint.get())) : PyRef::Borrow(Py_None);
  } else {
    return NewNone();
  }
  if (!scope) return nullptr;
  if (scope.get() == Py_None) return NewNone();
  // The three flags settled in BuilderInit shape the walk: attribute or plain name lookup, leaf
  // scope alone or more, and with or without the builtins.
  return e->ops()->NestRecordIter(e, loc.get(), scope.get(), self->_fForAttrib, self->_fLeafOnly,
                                  self->_fIncludeBuiltins, ctx);
}

// The privacy anchor: the innermost scope, from the requesting place out,
// that is no function. has_anchor false: every private name is offered;
// loc nullptr with has_anchor: none is.
struct Anchor {
  bool has_anchor = false;
  PyRef loc, scope;
};

// With no visible_from the anchor stays unset and private names are not held back. Otherwise the
// walk starts at the full scope of the requesting place and steps outwards while the scope is a
// function. From method m of class C it tests m, which is a def, then C, which is not, so the
// anchor is C.
int FindAnchor(Builder* self, PyObject* ctx, Anchor* anchor) {
  PyObject* const visible = Obj(self->_fVisibleFrom);
  if (!PyObject_TypeCheck(visible, nf::FullyScopedNameClass)) return 0;
  auto* const v = vorn::As<nf::FullyScopedNameObject>(visible);
  EngineObject* const e = EngineOf(self);
  const PyRef name = e ? Text(Obj(v->name)) : PyRef();
  PyRef current = name ? PyRef::Steal(nf::JoinTwoScopeNames(Obj(v->scope_name), name.get())) : PyRef();
  if (!current) return -1;
  // Set before the walk on purpose. If the walk runs out of scopes, the function returns with
  // has_anchor true and no loc, which IncludePrivate reads as a refusal of private names.
  anchor->has_anchor = true;
  // Each step takes a part off the name, so the walk ends.
  while (true) {
    const Py_ssize_t length = PyObject_Length(current.get());
    if (length < 0) return -1;
    if (length == 0) return 0;  // no record matches
    const int is_def = e->ops()->GetIsDef(e, Obj(v->loc), current.get(), ctx);
    if (is_def < 0) return -1;
    if (!is_def) break;
    current = PyRef::Steal(nf::ParentScopeName(current.get()));
    if (!current) return -1;
  }
  // Both are set only once the walk has stopped at a scope that is no function, so a present loc
  // implies a usable scope.
  anchor->loc = PyRef::Borrow(Obj(v->loc));
  anchor->scope = current;
  return 0;
}

// Answers 1, 0 or -1 on error for a whole record. The location must equal the anchor's, and then
// the record must belong either to the anchor scope itself or to that scope's instance names.
int IncludePrivate(const Anchor& anchor, PyObject* record) {
  if (!anchor.has_anchor) return 1;
  if (!anchor.loc) return 0;
  nr::NestRecordObject* const r = Record(record);
  const int same_loc = PyObject_RichCompareBool(Obj(nr::RecordLoc(r)), anchor.loc.get(), Py_EQ);
  if (same_loc <= 0) return same_loc;
  const int same_scope = PyObject_RichCompareBool(Obj(nr::RecordForScope(r)), anchor.scope.get(), Py_EQ);
  // Passes on a match (1) as well as an error (-1); only a plain mismatch goes on to the instance
  // test.
  if (same_scope != 0) return same_scope;
  nr::NestRecordKeyObject* const key = KeyOf(record);
  if (!key) return -1;
  const int instance = nf::IsInstanceScope(Obj(key->for_scope));
  if (instance <= 0) return instance;
  // Inside class C the anchor is C, while attributes set on its instances are recorded under the
  // instance scope derived from C. Comparing with that derived name lets code in C see the private
  // names of both.
  const PyRef inst = PyRef::Steal(nf::GetInstanceNameForClass(anchor.scope.get()));
  return inst ? PyObject_RichCompareBool(Obj(nr::RecordForScope(r)), inst.get(), Py_EQ) : -1;
}

int AddToCompletionNames(Builder* self, PyObject* info_iter, PyObject* ctx) {
  if (!IsScopeIter(info_iter)) {
    PyErr_Format(PyExc_TypeError, "expected _CNestRecordIter, got %.200s", Py_TYPE(info_iter)->tp_name);
    return -1;
  }
  Anchor anchor;
  // The anchor depends only on the builder and the context, so it is found once and used for every
  // record of the walk.
  if (FindAnchor(self, ctx, &anchor) < 0) return -1;
  NestRecordIter* const it = ScopeIter(info_iter);
  while (true) {
    const PyRef record = PyRef::Steal(it->ops->GetNext(it));
    if (!record) return -1;
    // The end of the walk is a shared marker object compared by identity, while a null return
    // means failure. Anything else that is no record is skipped.
    if (record.get() == gState->exhausted_iter_value.get()) break;
    if (!IsRecord(record.get())) continue;
    const int include_private = IncludePrivate(anchor, record.get());
    // The key is looked up only if the privacy test succeeded, so the single null test below
    // catches a failure of either step.
    nr::NestRecordKeyObject* const key = include_private >= 0 ? KeyOf(record.get()) : nullptr;
    if (!key) return -1;
    // Names that came through a star import, or whose scanned scope is "<dir>", get the word
    // "imported" and are not looked up as instance names.
    const bool imported = Record(record.get())->from_import_star ||
                          IsText(Obj(key->scanned_scope), "<dir>");
    // Class level names go in before instance names. Since a name already recorded is skipped, one
    // found in both keeps what the class level gave it.
    if (self->ops()->_AddNamesFromInfoBytesDict(self, info_iter, record.get(), 0, include_private, imported, ctx) < 0) {
      return -1;
    }
    if (it->fLeafIsInstance && !imported &&
        self->ops()->_AddNamesFromInfoBytesDict(self, info_iter, record.get(), 1, include_private, 0, ctx) < 0) {
      return -1;
    }
  }
  return 0;
}

// Runs the names of one record through the filters, cheap tests first, and passes survivors to
// _MaybeAddSingleName. The name table is type_equivs or, with inst_names, inst_type_equivs. A name
// refused here can still be offered by a later record, as only recorded names block a repeat.
int AddNamesFromInfoBytesDict(Builder* self, PyObject* info_iter, PyObject* info, int inst_names,
                              int include_private, int imported, PyObject* ctx) {
  if (!IsScopeIter(info_iter) || !IsRecord(info)) {
    PyErr_SetString(PyExc_AttributeError, "a record walk needs its iterator and record");
    return -1;
  }
  NestRecordIter* const it = ScopeIter(info_iter);
  nr::NestRecordObject* const r = Record(info);
  PyObject* const for_scope = Obj(nr::RecordForScope(r));
  int from_base = 0;
  if (it->fLeafIsClass || it->fLeafIsInstance) {
    const int same = PyObject_RichCompareBool(for_scope, Obj(it->fLeafScope), Py_EQ);
    const Py_ssize_t length = same >= 0 ? PyObject_Length(for_scope) : -1;
    if (length < 0) return -1;
    // A record counts as coming from a base when its scope is not the leaf's own and is not empty.
    // Walking class D that derives from B, records of D give 0 and those of B give 1.
    from_base = !same && length > 0;
  }
  PyObject* const equivs = Obj(inst_names ? r->inst_type_equivs : r->type_equivs);
  // A table that is not a dict holds no names to offer, which is a normal outcome.
  if (!PyDict_Check(equivs)) return 0;
  nr::NestRecordKeyObject* const key = KeyOf(info);
  if (!key) return -1;
  PyRef scope = PyRef::Borrow(Obj(key->for_scope));
  if (!inst_names) {
    const int instance = nf::IsInstanceScope(scope.get());
    if (instance < 0) return -1;
    // Names from type_equivs belong to the class, so an instance scope is mapped back to its class
    // before the records are read. Instance names keep the instance scope.
    if (instance) scope = PyRef::Steal(nf::GetClassForInstanceName(scope.get()));
    if (!scope) return -1;
  }
  // A copy: admitting a name may scan, and scans may fill the record.
  const PyRef items = PyRef::Steal(PyDict_Items(equivs));
  if (!items) return -1;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
    PyObject* const pair = PyList_GET_ITEM(items.get(), i);
    PyObject* const name = PyTuple_GET_ITEM(pair, 0);
    PyObject* const compound = PyTuple_GET_ITEM(pair, 1);
    PyObject* const only = Obj(self->_fOnlyTheseNames);
    if (only != Py_None) {
      // The filter holds names as the argument list gave them, so the raw name is tested, not its
      // str form.
      const int in = PySequence_Contains(only, name);
      if (in <= 0) {
        if (in < 0) return -1;
        continue;
      }
    }
    // Dotted and subscripted entries such as "a.b" or "a[0]" are not single names that can be
    // completed, and the "return" entry is left out as well.
    if (Contains(name, '.') || Contains(name, '[') || IsText(name, "return")) continue;
    // PyObject_Length gives -1 on failure and 0 for an empty name; both land here, and the error
    // indicator tells them apart.
    if (compound == Py_None || PyObject_Length(name) <= 0) {
      if (PyErr_Occurred()) return -1;
      continue;
    }
    const PyRef text = Text(name);
    if (!text) return -1;
    const int present = PyDict_Contains(Obj(self->_fCompletionsDict), text.get());
    if (present < 0) return -1;
    // The first record that admits a name wins. Records later in the walk, such as those of a base
    // class, do not add words to it.
    if (present) continue;
    if (!include_private) {
      const int priv = nf::IsPrivateName(name);
      if (priv < 0) return -1;
      if (priv) continue;
    }
    // The record has a say of its own, asked after the builder's filters and before the costly
    // admission.
    const int filtered = r->ops->IsNameFilteredOut(r, name);
    if (filtered < 0) return -1;
    if (filtered) continue;
    // None (recorded) and False (refused) are both answers that let the loop go on; only a null
    // result stops it.
    const PyRef answer = PyRef::Steal(self->ops()->_MaybeAddSingleName(self, info_iter, info, name, compound, inst_names,
                                                                       scope.get(), imported, from_base, ctx));
    if (!answer) return -1;
  }
  return 0;
}

// ---- admission of one name ----

// The working state of one admission.
struct Admission {
  // Meanings gathered straight from def and class records, and later from Resolve. It stays empty
  // until there is something to put in it, so empty and "no meanings" can be told apart.
  PyRef resolved;     // set, or empty (None)
  PyRef own;          // CFullyScopedName, or empty
  // The name as found in a stub. It is used only if no assignment outside a stub supplied one.
  PyRef stub;
  // Location of the first stub assignment, handed to the final check of whether the name is
  // defined.
  PyRef first_stub_loc;
  // Set by a type hinted assignment or by a property; it keeps the word "class" off the name.
  bool hinted = false;
  // Cleared for a property: the words stored on the record are then left out, and the words come
  // from what the property resolves to.
  bool record_domains = true;
  // Set when some match was neither a located assignment nor a def or class, so the meaning has to
  // come from the engine's Resolve.
  bool needs_resolve = false;
};

// Walks the records of one name; 1 to go on to the decision, 0 when the
// name is declared global or nonlocal, -1.
int WalkRecords(Builder* self, EngineObject* e, NestRecordIter* leaf, nr::NestRecordKeyObject* key, PyObject* name,
                PyObject* compound, PyObject* scope, PyObject* ctx, api::IsDefinedLoopData* data, Admission* a) {
  const PyRef iter_obj = PyRef::Steal(InfoBytesIterFor(compound, Obj(key->for_loc), scope,
                                                       reinterpret_cast<PyObject*>(e), Obj(ctx), Py_None));
  if (!iter_obj) return -1;
  InfoBytesIter* const it = vorn::As<InfoBytesIter>(iter_obj.get());
  int status = 1;
  while (status == 1) {
    const int advanced = it->ops->AdvanceToNext(it);
    if (advanced <= 0) {
      if (advanced < 0) status = -1;
      break;
    }
    const char kind = it->ops->GetCurrentKind(it);
    // These two skips come before the engine sees the match, so a skipped record leaves the loop
    // data unchanged. Used names count only with include_used, and hinted assignments do not count
    // when the leaf is a class.
    if (kind == *nf::kGetKind && !self->_fIncludeUsed) continue;
    if (kind == *nf::kSetTypeHintKind && leaf->fLeafIsClass) continue;
    const PyRef loc = PyRef::Steal(e->ops()->_IsDefinedProcessCurrentMatch(e, iter_obj.get(), Obj(key->for_loc), data));
    if (!loc) {
      // Failures set status and break instead of returning, because Done must still be called on
      // the iterator below.
      status = -1;
      break;
    }
    if (data->nonlocal_seen) {
      status = 0;
      break;
    }
    const bool assigns = kind == *nf::kSetKind || kind == *nf::kSetTypeHintKind || kind == *nf::kGetKind;
    if (loc.get() != Py_None && assigns) {
      // Stub and ordinary matches are kept apart, and in each slot the first match stays.
      // Assignments supply the name of the thing; what it stands for comes from the other records.
      PyRef* const slot = data->from_pyi ? &a->stub : &a->own;
      if (data->from_pyi && !a->first_stub_loc) a->first_stub_loc = loc;
      if (!*slot) {
        *slot = PyRef::Steal(nf::FullyScopedName(loc.get(), Obj(key->for_scope), name));
        if (!*slot) {
          status = -1;
          break;
        }
      }
      if (kind == *nf::kSetTypeHintKind) a->hinted = true;
      continue;
    }
    if (nf::IsDefKind(kind) || kind == *nf::kClassKind) {
      if (!a->resolved) a->resolved = PyRef::Steal(PySet_New(nullptr));
      // Each step runs only if the one before it succeeded, so one null test on single covers the
      // whole chain, including the creation of the set.
      const PyRef ibytes = a->resolved ? PyRef::Steal(it->ops->GetCurrentInfoBytes(it)) : PyRef();
      const PyRef where = ibytes ? PyRef::Steal(it->ops->GetCurrentLocation(it)) : PyRef();
      const PyRef in_scope = where ? PyRef::Steal(it->ops->GetCurrentScope(it)) : PyRef();
      const PyRef single = in_scope ? PyRef::Steal(reinterpret_cast<PyObject*>(
                                          nf::SingleResolvedInfo(ibytes.get(), where.get(), in_scope.get(), Py_None)))
                                    : PyRef();
      if (!single) {
        status = -1;
        break;
      }
      if (leaf->fLeafIsInstance && nf::IsDefKind(kind)) {
        // On an instance, reading a property gives its result and not the function. A positive
        // answer means the engine has dealt with the def as a property, so the def itself is not
        // added to the set.
        const int property = e->ops()->_AddResolvedsForProperty(e, a->resolved.get(), single.get(), Obj(ctx));
        if (property < 0) {
          status = -1;
          break;
        }
        if (property) {
          a->hinted = true;
          a->record_domains = false;
          continue;
        }
      }
      if (PySet_Add(a->resolved.get(), single.get()) < 0) status = -1;
      continue;
    }
    a->needs_resolve = true;
  }
  PyObject *type, *value, *traceback;
  // Done has to run with no error pending, so any error is set aside first. If the walk failed,
  // that error is put back and one raised by Done is dropped; if the walk succeeded, a failure of
  // Done becomes the result.
  PyErr_Fetch(&type, &value, &traceback);
  const int done = it->ops->Done(it);
  if (status < 0) {
    if (done < 0) PyErr_Clear();
    PyErr_Restore(type, value, traceback);
    return -1;
  }
  return done < 0 ? -1 : status;
}

int AddWord(PyObject* domains, const char* word) {
  const PyRef text = vorn::Interned(word);
  return text ? PySet_Add(domains, text.get()) : -1;
}

// Returns None when the name was recorded, False when it was refused and nullptr on error. The
// steps depend on each other: the records are walked, the engine confirms the definition, the
// fully scoped name is chosen, the domain words are collected, and only then are the dicts
// changed. An error in an earlier step therefore leaves the dicts without this name.
PyObject* MaybeAddSingleName(Builder* self, PyObject* info_iter, PyObject* info, PyObject* name, PyObject* compound,
                             int inst_names, PyObject* scope, int imported, int from_base_cls, PyObject* ctx) {
  if (!IsScopeIter(info_iter)) {
    PyErr_SetString(PyExc_AttributeError, "'NoneType' object has no attribute 'fLeafIsClass'");
    return nullptr;
  }
  if (!IsRecord(info)) {
    PyErr_SetString(PyExc_AttributeError, "'NoneType' object has no attribute 'key'");
    return nullptr;
  }
  EngineObject* const e = EngineOf(self);
  nr::NestRecordKeyObject* const key = e ? KeyOf(info) : nullptr;
  if (!key) return nullptr;
  NestRecordIter* const leaf = ScopeIter(info_iter);
  api::IsDefinedLoopData data{};
  Admission a;
  const int walked = WalkRecords(self, e, leaf, key, name, compound, scope, ctx, &data, &a);
  if (walked < 0) return nullptr;
  if (walked == 0) return NewRef(Py_False);
  const PyRef text_name = Text(name);
  if (!text_name) return nullptr;
  const PyRef where = PyRef::Steal(e->ops()->_IsDefinedFromCompleteLoopData(
      e, text_name.get(), reinterpret_cast<PyObject*>(key), a.first_stub_loc ? a.first_stub_loc.get() : Py_None, &data));
  if (!where) return nullptr;
  // The comparison is by identity: the engine must hand back the very location object held by the
  // key. Any other answer, None included, means this record does not define the name.
  if (where.get() != Obj(key->for_loc)) return NewRef(Py_False);
  // An ordinary definition is preferred to a stub. If neither was seen, there was no assignment to
  // the name and it is refused.
  PyRef fully_scoped = a.own ? a.own : a.stub;
  if (!fully_scoped) return NewRef(Py_False);
  const int instance = nf::IsInstanceScope(Obj(key->for_scope));
  if (instance < 0) return nullptr;
  if (instance) {
    // For an instance scope the name is rebuilt with the record's own scope in place of the
    // instance scope held by the key, and with the key's location.
    fully_scoped = PyRef::Steal(nf::FullyScopedName(Obj(key->for_loc), Obj(nr::RecordForScope(Record(info))), name));
    if (!fully_scoped) return nullptr;
  }
  nr::NestRecordObject* const r = Record(info);
  PyRef domains;
  if (!a.record_domains) {
    domains = PyRef::Steal(PySet_New(nullptr));
  } else {
    const PyRef words = PyRef::Steal(inst_names ? r->ops->GetInstDomainSeq(r, name) : r->ops->GetDomainSeq(r, name));
    // The words are copied into a new set, so the additions below do not reach the sequence kept
    // by the record.
    domains = words ? PyRef::Steal(PySet_New(words.get())) : PyRef();
  }
  if (!domains) return nullptr;
  if (a.needs_resolve && IsContext(Obj(ctx))) {
    const int late = OutOfTime(AsContext(ctx));
    if (late < 0) return nullptr;
    // Running out of time is no failure: the resolve is skipped and the name is still recorded,
    // with fewer words and possibly without meanings.
    if (!late) {
      const PyRef found = PyRef::Steal(e->ops()->base.Resolve(&e->base, fully_scoped.get(), ctx, 1));
      if (!found) return nullptr;
      if (!a.resolved) {
        // With nothing gathered yet, the engine's answer is taken over; otherwise it is merged
        // into the set built by WalkRecords.
        a.resolved = found;
      } else if (_PySet_Update(a.resolved.get(), found.get()) < 0) {
        return nullptr;
      }
    }
  } else if (a.needs_resolve) {
    PyErr_SetString(PyExc_AttributeError, "'NoneType' object has no attribute 'OutOfTime'");
    return nullptr;
  }
  // Runs after the resolve, so the words cover meanings from the records and from the engine
  // alike.
  if (a.resolved && self->ops()->_AddToDomainsFromSingleNameResolved(self, domains.get(), a.resolved.get()) < 0) {
    return nullptr;
  }
  if (imported && AddWord(domains.get(), "imported") < 0) return nullptr;
  if (from_base_cls) {
    // Asked again although the caller has filtered on it, because this method can also be called
    // directly from Python. A name already in the dict does not gain the word "inherited".
    const int present = PyDict_Contains(Obj(self->_fCompletionsDict), text_name.get());
    if (present < 0 || (!present && AddWord(domains.get(), "inherited") < 0)) return nullptr;
  }
  if (leaf->fLeafIsInstance || leaf->fLeafIsClass) {
    if (AddWord(domains.get(), "attrib") < 0) return nullptr;
    // For x = 1 in a class body the words gain "attrib" and "class". For an attribute found only
    // among the instance names they gain "attrib" alone, and so does a hinted name or a property.
    if (!inst_names && !a.hinted && AddWord(domains.get(), "class") < 0) return nullptr;
  }
  if (self->ops()->_AddFullyScopedToDicts(self, fully_scoped.get(), domains.get(),
                                          a.resolved ? a.resolved.get() : Py_None) < 0) {
    return nullptr;
  }
  return NewNone();
}

// Records one name in up to three dicts under its str form. The completions dict is always
// written, the other two only if the caller supplied them. Each follows its own rule for a name
// already there: words are merged, the first fully scoped name stays, and meanings are updated in
// place.
int AddFullyScopedToDicts(Builder* self, PyObject* fully_scoped, PyObject* domains, PyObject* resolved) {
  const PyRef name = PyRef::Steal(PyObject_GetAttrString(fully_scoped, "name"));
  const PyRef key = name ? Text(name.get()) : PyRef();
  if (!key) return -1;
  PyObject* const completions = Obj(self->_fCompletionsDict);
  PyObject* const stored = PyDict_GetItemWithError(completions, key.get());
  if (!stored && PyErr_Occurred()) return -1;
  // An entry with no words counts like a missing one, so it is simply replaced.
  const int had = stored ? PyObject_IsTrue(stored) : 0;
  if (had < 0) return -1;
  PyRef words;
  if (!had) {
    words = PyRef::Steal(PySequence_Tuple(domains));
  } else {
    // The stored words first, then the new ones, each once.
    const PyRef all = PyRef::Steal(PySequence_List(stored));
    // With ("attrib", "class") stored and {"class", "function"} new, the result is ("attrib",
    // "class", "function"). A fresh tuple is stored, so one already handed out does not change.
    const PyRef it = all ? PyRef::Steal(PyObject_GetIter(domains)) : PyRef();
    if (!it) return -1;
    while (PyRef word = PyRef::Steal(PyIter_Next(it.get()))) {
      const int in = PySequence_Contains(all.get(), word.get());
      if (in < 0 || (!in && PyList_Append(all.get(), word.get()) < 0)) return -1;
    }
    // A null from PyIter_Next may be an error; checking here prevents a partly merged tuple from
    // being stored.
    if (PyErr_Occurred()) return -1;
    words = PyRef::Steal(PyList_AsTuple(all.get()));
  }
  if (!words || PyDict_SetItem(completions, key.get(), words.get()) < 0) return -1;
  PyObject* const scoped = Obj(self->_fFullyScopedDict);
  if (scoped != Py_None) {
    const int in = PyDict_Contains(scoped, key.get());
    if (in < 0 || (!in && PyDict_SetItem(scoped, key.get(), fully_scoped) < 0)) return -1;
  }
  PyObject* const resolved_dict = Obj(self->_fResolvedDict);
  if (resolved != Py_None && resolved_dict != Py_None) {
    PyObject* const known = PyDict_GetItemWithError(resolved_dict, key.get());
    if (!known && PyErr_Occurred()) return -1;
    // An existing entry is extended through its update method, whereas None stored under the name
    // is treated as no entry and replaced.
    if (known && known != Py_None) {
      const PyRef done = PyRef::Steal(PyObject_CallMethod(known, "update", "O", resolved));
      if (!done) return -1;
    } else if (PyDict_SetItem(resolved_dict, key.get(), resolved) < 0) {
      return -1;
    }
  }
  return 0;
}

int AddToDomainsFromSingleNameResolved(Builder* self, PyObject* domains, PyObject* resolved) {
  // Words go in through the object's add method, so the argument may be any object that has one,
  // not just a set.
  const PyRef add = PyRef::Steal(PyObject_GetAttrString(domains, "add"));
  const PyRef it = add ? PyRef::Steal(PyObject_GetIter(resolved)) : PyRef();
  if (!it) return -1;
  const auto word = [&add](const char* text) {
    const PyRef value = vorn::Interned(text);
    const PyRef done = value ? PyRef::Steal(PyObject_CallOneArg(add.get(), value.get())) : PyRef();
    return done ? 0 : -1;
  };
  while (PyRef single = PyRef::Steal(PyIter_Next(it.get()))) {
    if (!IsSingleObj(single.get())) continue;
    SingleResolvedInfoObject* const r = Single(single.get());
    const signed char kind = r->kind;
    // Stays empty except for instances and classes, the two kinds that can also earn a word from
    // their builtin type below.
    PyRef cls;
    if (kind == *nf::kMethodKind || kind == *nf::kUnboundMethodKind) {
      if (word("method") < 0) return -1;
    } else if (kind == *nf::kFunctionKind) {
      if (word("function") < 0) return -1;
    } else if (kind == *nf::kInstanceKind) {
      if (word("instance") < 0) return -1;
      cls = PyRef::Steal(r->ops->GetClassNameOfInstance(r));
      if (!cls) return -1;
    } else if (kind == *nf::kClassKind) {
      if (word("class") < 0) return -1;
      cls = PyRef::Steal(r->ops->GetDefinedScopeName(r));
      if (!cls) return -1;
    } else if (kind == *nf::kModuleKind) {
      if (word("module") < 0) return -1;
      PyObject* const location = gState->location_module.get();
      // Without a location, or without the location module, the local name is None and only
      // "module" is added.
      const PyRef local = location && Obj(r->loc) != Py_None
                              ? PyRef::Steal(PyObject_CallMethod(location, "GetLocalName", "O", Obj(r->loc)))
                              : PyRef::Borrow(Py_None);
      if (!local) return -1;
      // Direction -1 tests for a prefix: a local name of "__init__.py" gives both "module" and
      // "package", while "util.py" gives just "module".
      if (PyUnicode_Check(local.get()) && PyUnicode_Tailmatch(local.get(), PyRef::Steal(
                                                                   PyUnicode_FromString("__init__.")).get(),
                                                               0, PY_SSIZE_T_MAX, -1) > 0 &&
          word("package") < 0) {
        return -1;
      }
    }
    // The rest names the type itself and applies only to classes located in the builtins. A user
    // class that happens to be called str gets no "string".
    if (!cls || cls.get() == Py_None || Obj(r->loc) == Py_None) continue;
    EngineObject* const e = EngineOf(self);
    nf::LocationCacheObject* const cache = e ? LocCacheOf(e) : nullptr;
    if (!cache) return -1;
    const int builtin = cache->ops()->IsBuiltinLoc(cache, Obj(r->loc));
    if (builtin < 0) return -1;
    if (!builtin) continue;
    // Item 0 is the name without its scope suffixes, which is the form the comparisons below
    // expect.
    const PyRef split = PyRef::Steal(nf::SplitScopeNameFromSuffixes(cls.get()));
    const PyRef base = split ? PyRef::Steal(PySequence_GetItem(split.get(), 0)) : PyRef();
    if (!base) return -1;
    const int basic = PySequence_Contains(gState->basic_type_names.get(), base.get());
    if (basic < 0) return -1;
    // The tests go from exact to loose: a basic type adds its own name, str and unicode add
    // "string", and a name ending in "Error" adds "exception". A ValueError instance not listed as
    // basic gives "instance" and "exception"; StopIteration does not match the ending.
    if (basic) {
      const PyRef done = PyRef::Steal(PyObject_CallOneArg(add.get(), base.get()));
      if (!done) return -1;
    } else if (IsText(base.get(), "str") || IsText(base.get(), "unicode")) {
      if (word("string") < 0) return -1;
    } else if (PyUnicode_Check(base.get()) &&
               PyUnicode_Tailmatch(base.get(), PyRef::Steal(PyUnicode_FromString("Error")).get(), 0,
                                   PY_SSIZE_T_MAX, 1) > 0) {
      if (word("exception") < 0) return -1;
    }
  }
  // Separates the normal end of the iteration from an iterator that failed.
  return PyErr_Occurred() ? -1 : 0;
}

// The entries are matched to the fields by position, so their order must follow
// CompletionsBuilderOps. Some share a signature, such as Build and AddToCompletionNames, and
// swapping those would still compile. The methods above call each other through this table.
const CompletionsBuilderOps kBuilderOps{
    {InheritedDestroy},       Build,
    FindInvocationKeywordArgs, AddAllNamesFromResolved,
    GetCompletionsDict,        GetScopeIter,
    AddToCompletionNames,      AddNamesFromInfoBytesDict,
    MaybeAddSingleName,        AddFullyScopedToDicts,
    AddToDomainsFromSingleNameResolved,
};

// ---- construction and the script faces ----

PyObject* BuilderNew(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  PyObject* const obj = ds::CDestroyableType->tp_new(type, args, kwargs);
  if (!obj) return nullptr;
  Builder* const self = Self(obj);
  // The object must point at the builder's table before any method runs, since ops() is how each
  // call is dispatched.
  self->base.ops = &kBuilderOps.base;
  // None in every field, and a dict for the completions, keep the methods usable on an object
  // whose __init__ has not run; EngineOf then reports the missing engine as an error. A new object
  // field needs a start value here too.
  for (PyObject** field : {&self->_fEngine, &self->_fVisibleFrom, &self->_fOnlyTheseNames, &self->_fFullyScopedDict,
                           &self->_fResolvedDict}) {
    *field = NewNone();
  }
  self->_fCompletionsDict = PyDict_New();
  if (!self->_fCompletionsDict) {
    Py_DECREF(obj);
    return nullptr;
  }
  return obj;
}

constexpr vorn::Params kInitParams{"__init__",
                                   {"engine", "visible_from=None", "for_attrib=None", "leaf_only=None",
                                    "invocation_keyword_args_only=False", "include_builtins=None",
                                    "include_used=False", "fully_scoped_dict=None", "resolved_dict=None"},
                                   1};

// A null value is an argument that was not given and takes the default. An explicit None is simply
// false.
int Truth(PyObject* value, int default_value) { return value ? PyObject_IsTrue(value) : default_value; }

// Only an exact dict passes, as the values are later used with the PyDict calls; a subclass is
// refused. Absent and None both mean that the caller does not want that result.
bool CheckDict(PyObject* value, const char* name) {
  if (!value || value == Py_None || PyDict_CheckExact(value)) return true;
  PyErr_Format(PyExc_TypeError, "Argument '%.200s' has incorrect type (expected dict, got %.200s)", name,
               Py_TYPE(value)->tp_name);
  return false;
}

int BuilderInit(PyObject* obj, PyObject* args, PyObject* kwargs) {
  PyObject* a[9];
  if (!kInitParams.Unpack(args, kwargs, a)) return -1;
  if (ds::CDestroyableType->tp_init(obj, gState->empty_tuple.get(), nullptr) < 0) return -1;
  const int keyword_only = Truth(a[4], 0);
  if (keyword_only < 0) return -1;
  // Options left out follow keyword_only. With no options the result is for_attrib 1, leaf_only 0
  // and builtins 0; with keyword_only alone it is 0, 1 and 1. An explicit value wins over either
  // default.
  const int for_attrib = a[2] && a[2] != Py_None ? PyObject_IsTrue(a[2]) : !keyword_only;
  const int leaf_only = a[3] && a[3] != Py_None ? PyObject_IsTrue(a[3]) : keyword_only;
  if (for_attrib < 0 || leaf_only < 0) return -1;
  // This default depends on for_attrib, so it has to follow the error check above: a -1 would
  // otherwise be read as true and give 0.
  const int builtins = a[5] && a[5] != Py_None ? PyObject_IsTrue(a[5]) : !for_attrib;
  const int used = Truth(a[6], 0);
  if (builtins < 0 || used < 0) return -1;
  // All argument checks come before the first field is written, so a rejected call leaves the
  // builder's own fields as they were.
  if (!vorn::CheckInstanceArg(a[0], vorn::AsType(gState->engine_class), "engine") ||
      !vorn::CheckInstanceArg(a[1], nf::FullyScopedNameClass, "visible_from") ||
      !CheckDict(a[7], "fully_scoped_dict") || !CheckDict(a[8], "resolved_dict")) {
    return -1;
  }
  Builder* const self = Self(obj);
  SetRef(self->_fEngine, NewRef(a[0]));
  SetRef(self->_fVisibleFrom, NewRef(Obj(a[1])));
  self->_fForAttrib = for_attrib;
  self->_fLeafOnly = leaf_only;
  self->_fInvocationKeywordArgsOnly = keyword_only;
  self->_fIncludeBuiltins = builtins;
  self->_fIncludeUsed = used;
  self->_fIncludePosOnlyArgs = false;
  SetRef(self->_fFullyScopedDict, NewRef(Obj(a[7])));
  SetRef(self->_fResolvedDict, NewRef(Obj(a[8])));
  // Calling __init__ again starts over: the keyword filter is dropped and the names go into a new
  // dict.
  SetRef(self->_fOnlyTheseNames, NewNone());
  PyObject* const fresh = PyDict_New();
  if (!fresh) return -1;
  SetRef(self->_fCompletionsDict, fresh);
  return 0;
}

// Maps the int status of the op table to a Python result; on a negative status the error is
// already set, so null is enough.
PyObject* NoneOr(int status) { return status < 0 ? nullptr : NewNone(); }

constexpr vorn::Params kBuildParams{"Build", {"resolved", "ctx"}};
PyObject* PyBuild(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[2];
  if (!kBuildParams.Unpack(args, nargs, kwnames, a)) return nullptr;
  return NoneOr(Self(self)->ops()->Build(Self(self), a[0], a[1]));
}

constexpr vorn::Params kKeywordArgsParams{"_FindInvocationKeywordArgs", {"reduced"}};
PyObject* PyKeywordArgs(PyObject* self, PyObject* reduced) {
  // The C++ callers pass whatever reduced set they hold, but a call from Python is checked here. A
  // frozenset does not pass.
  if (!PySet_Check(reduced)) {
    PyErr_Format(PyExc_TypeError, "Argument 'reduced' has incorrect type (expected set, got %.200s)",
                 Py_TYPE(reduced)->tp_name);
    return nullptr;
  }
  return Self(self)->ops()->_FindInvocationKeywordArgs(Self(self), reduced);
}

constexpr vorn::Params kAllNamesParams{"_AddAllNamesFromResolved", {"resolved", "depth", "ctx"}};
PyObject* PyAllNames(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[3];
  if (!kAllNamesParams.Unpack(args, nargs, kwnames, a)) return nullptr;
  const long depth = PyLong_AsLong(a[1]);
  // -1 is also a valid long, so the error indicator is needed to recognise a failed conversion.
  if (depth == -1 && PyErr_Occurred()) return nullptr;
  return NoneOr(Self(self)->ops()->_AddAllNamesFromResolved(Self(self), a[0], depth, a[2]));
}

PyObject* PyCompletionsDict(PyObject* self, PyObject*) { return Self(self)->ops()->GetCompletionsDict(Self(self)); }

constexpr vorn::Params kScopeIterParams{"_GetScopeIter", {"single_r", "ctx"}};
PyObject* PyScopeIter(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[2];
  if (!kScopeIterParams.Unpack(args, nargs, kwnames, a)) return nullptr;
  return Self(self)->ops()->_GetScopeIter(Self(self), a[0], a[1]);
}

constexpr vorn::Params kCompletionNamesParams{"_AddToCompletionNames", {"info_iter", "ctx"}};
PyObject* PyCompletionNames(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[2];
  if (!kCompletionNamesParams.Unpack(args, nargs, kwnames, a)) return nullptr;
  return NoneOr(Self(self)->ops()->_AddToCompletionNames(Self(self), a[0], a[1]));
}

constexpr vorn::Params kFromDictParams{"_AddNamesFromInfoBytesDict",
                                       {"info_iter", "info", "inst_names", "include_private", "imported", "ctx"}};
PyObject* PyFromDict(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[6];
  if (!kFromDictParams.Unpack(args, nargs, kwnames, a) ||
      !vorn::CheckInstanceArg(a[0], vorn::AsType(gState->nest_record_iter_class), "info_iter") ||
      !vorn::CheckInstanceArg(a[1], nr::NestRecordClass, "info")) {
    return nullptr;
  }
  // A failed truth test passes -1 along and skips the remaining tests, so checking the last value
  // covers all three and no Python code runs with an error pending. PyMaybeAdd uses the same
  // chain.
  const int inst = PyObject_IsTrue(a[2]), priv = inst < 0 ? -1 : PyObject_IsTrue(a[3]);
  const int imported = priv < 0 ? -1 : PyObject_IsTrue(a[4]);
  if (imported < 0) return nullptr;
  return NoneOr(Self(self)->ops()->_AddNamesFromInfoBytesDict(Self(self), a[0], a[1], inst, priv, imported, a[5]));
}

constexpr vorn::Params kMaybeAddParams{"_MaybeAddSingleName",
                                       {"info_iter", "info", "name", "compound_ibytes", "inst_names", "scope",
                                        "imported", "from_base_cls", "ctx"}};
PyObject* PyMaybeAdd(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[9];
  if (!kMaybeAddParams.Unpack(args, nargs, kwnames, a) ||
      !vorn::CheckInstanceArg(a[0], vorn::AsType(gState->nest_record_iter_class), "info_iter") ||
      !vorn::CheckInstanceArg(a[1], nr::NestRecordClass, "info") ||
      !vorn::CheckInstanceArg(a[8], vorn::AsType(gState->context_class), "ctx")) {
    return nullptr;
  }
  const int inst = PyObject_IsTrue(a[4]), imported = inst < 0 ? -1 : PyObject_IsTrue(a[6]);
  const int base = imported < 0 ? -1 : PyObject_IsTrue(a[7]);
  if (base < 0) return nullptr;
  return Self(self)->ops()->_MaybeAddSingleName(Self(self), a[0], a[1], a[2], a[3], inst, a[5], imported, base, a[8]);
}

constexpr vorn::Params kToDictsParams{"_AddFullyScopedToDicts", {"fully_scoped", "domains", "resolved"}};
PyObject* PyToDicts(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[3];
  if (!kToDictsParams.Unpack(args, nargs, kwnames, a)) return nullptr;
  return NoneOr(Self(self)->ops()->_AddFullyScopedToDicts(Self(self), a[0], a[1], a[2]));
}

constexpr vorn::Params kDomainsParams{"_AddToDomainsFromSingleNameResolved", {"domains", "resolved"}};
PyObject* PyDomains(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[2];
  if (!kDomainsParams.Unpack(args, nargs, kwnames, a)) return nullptr;
  return NoneOr(Self(self)->ops()->_AddToDomainsFromSingleNameResolved(Self(self), a[0], a[1]));
}

PyMemberDef kBuilderMembers[] = {
    vorn::Member<&Builder::_fEngine>("_fEngine", "The engine, or None."),
    vorn::Member<&Builder::_fVisibleFrom>("_fVisibleFrom", "Where the completion is asked from, or None."),
    vorn::Member<&Builder::_fForAttrib>("_fForAttrib", "The names are offered as attributes."),
    vorn::Member<&Builder::_fLeafOnly>("_fLeafOnly", "Only each meaning's own scope is walked."),
    vorn::Member<&Builder::_fInvocationKeywordArgsOnly>("_fInvocationKeywordArgsOnly",
                                                        "Only keyword argument names are offered."),
    vorn::Member<&Builder::_fIncludeBuiltins>("_fIncludeBuiltins", "The builtins are walked too."),
    vorn::Member<&Builder::_fIncludeUsed>("_fIncludeUsed", "Names a scope only uses are offered too."),
    vorn::Member<&Builder::_fIncludePosOnlyArgs>("_fIncludePosOnlyArgs", "Always false."),
    vorn::Member<&Builder::_fOnlyTheseNames>("_fOnlyTheseNames", "The keyword filter, or None."),
    vorn::Member<&Builder::_fFullyScopedDict>("_fFullyScopedDict", "Name to its fully scoped name, or None."),
    vorn::Member<&Builder::_fResolvedDict>("_fResolvedDict", "Name to what it stands for, or None."),
    vorn::Member<&Builder::_fCompletionsDict>("_fCompletionsDict", "Name to its domain words."),
    vorn::kMembersEnd};

// Dealloc, traverse and clear all work from the BuilderRefs list. An object field added to the
// builder must be listed there as well, or it would not be released and cycles through it would
// stay hidden from the collector.
PyType_Slot kBuilderSlots[] = {
    vorn::DocSlot("_CCompletionsBuilder", kInitParams, " Used to implement GetCompletionNames() "),
    {Py_tp_new, vorn::SlotFn<&BuilderNew>},
    {Py_tp_init, vorn::SlotFn<&BuilderInit>},
    {Py_tp_dealloc, vorn::SlotFn<&BuilderRefs::Dealloc>},
    {Py_tp_traverse, vorn::SlotFn<&BuilderRefs::Traverse>},
    {Py_tp_clear, vorn::SlotFn<&BuilderRefs::Clear>},
    {Py_tp_members, kBuilderMembers},
    {0, nullptr}};

PyType_Spec kBuilderSpec{.name = "zorezive.typesolver._CCompletionsBuilder",
                         .basicsize = sizeof(Builder),
                         .flags = vorn::kFinalGcTypeFlags,
                         .slots = kBuilderSlots};

}  // namespace

// Kept outside the unnamed namespace so that other source files can refer to it; kBuilderSlots has
// no methods slot that names it.
PyMethodDef kCompletionsBuilderRows[] = {
    vorn::Method<&PyBuild>(kBuildParams, " Called to fill in the completion dict with names from resolved "),
    vorn::MethodO<&PyKeywordArgs>(
        kKeywordArgsParams,
        "The names the callables take as keyword arguments: positional-only arguments (in stub files also\n"
        "\"__<name>\" ones), \"*<name>\" and \"**<kw>\" are removed."),
    vorn::Method<&PyAllNames>(kAllNamesParams, "Adds the names of every meaning of the set."),
    vorn::MethodNoArgs<&PyCompletionsDict>("GetCompletionsDict", "The completions dict; call after Build is complete."),
    vorn::Method<&PyScopeIter>(kScopeIterParams, "The scope-record iterator of one meaning, or None."),
    vorn::Method<&PyCompletionNames>(kCompletionNamesParams, "Adds the names of every record the iterator yields."),
    vorn::Method<&PyFromDict>(kFromDictParams, "Adds the names of one record."),
    vorn::Method<&PyMaybeAdd>(kMaybeAddParams,
                              "Decide whether to add a name and add it if appropriate.  The name and\n"
                              "compound_ibytes come out of info and in turn info came from the info_iter.\n"
                              "The inst_names is true if the name came from info.inst_type_equivs."),
    vorn::Method<&PyToDicts>(kToDictsParams, "Add fully_scoped.name & domains, merging domains with any existing values"),
    vorn::Method<&PyDomains>(kDomainsParams, "Add info from the resolved for a single name to the domains set"),
    vorn::kMethodsEnd};

// Creates the type with CDestroyable as its base, stores it in the shared state, then publishes
// the op table for it. If the type could not be created, the stored class is empty and the result
// is -1.
int AddCompletionsBuilderClass(PyObject* module) {
  PyTypeObject* const type =
      vorn::AddHeapType(module, &kBuilderSpec, reinterpret_cast<PyObject*>(ds::CDestroyableType));
  gState->completions_builder_class = PyRef::Steal(reinterpret_cast<PyObject*>(type));
  return type ? vorn::binding::PublishOpTable(type, &kBuilderOps) : -1;
}

}  // namespace zorezive::typesolver
