// CNestRecord: what one scan found out about one scope (or the merge of
// several such findings). Construction, fields, text form and the
// script-visible methods; the operation table's bodies are in merge.cpp.
#include <Python.h>

#include "common/args.h"
#include "common/methods.h"
#include "common/types.h"
#include "zorezive/namefacts/namefacts_api.h"
#include "zorezive/nestrecord/nestrecord.h"

namespace zorezive::nestrecord {
namespace {

namespace nf = namefacts_api;
using Record = NestRecordObject;
using Rare = api::NestRecordRare;

// The record's references in the order the collector has always met them;
// the seldom set fields come from their block, and are None without it.
// The key's four fields the record shows (loc, for_scope, scanned_loc,
// scanned_scope) are the key's own objects, read through the key the record
// holds: a key never changes its fields, so they live as long as the record
// and the record takes no reference of its own (a decode touches no object
// of the key's but the key).
int RecordTraverse(PyObject* self, visitproc visit, void* arg) {
  const Record* const r = vorn::As<Record>(self);
  const auto rare = [r](PyObject* Rare::*field) { return api::RecordRareField(r, field); };
  PyObject* const fields[] = {r->key,
                              r->disk_mtime,
                              r->type_equivs,
                              r->_domains,
                              r->inst_type_equivs,
                              r->_inst_domains,
                              rare(&Rare::specialized_cls_name),
                              r->scope_seen_dict,
                              rare(&Rare::_serialized_data),
                              rare(&Rare::_merged_info_list),
                              r->scope_ibytes,
                              r->merged_keys,
                              rare(&Rare::import_all_set),
                              AsObject(Py_TYPE(self))};
  for (PyObject* const field : fields) Py_VISIT(field);
  return 0;
}

// tp_clear: the key's fields are let go with the key (they read as None
// after). The block of seldom set fields stays until the record is freed.
int RecordClear(PyObject* self) {
  Record* const r = vorn::As<Record>(self);
  Rare* const rare = r->rare;
  Py_CLEAR(r->key);
  Py_CLEAR(r->disk_mtime);
  Py_CLEAR(r->type_equivs);
  Py_CLEAR(r->_domains);
  Py_CLEAR(r->inst_type_equivs);
  Py_CLEAR(r->_inst_domains);
  if (rare) Py_CLEAR(rare->specialized_cls_name);
  Py_CLEAR(r->scope_seen_dict);
  if (rare) {
    Py_CLEAR(rare->_serialized_data);
    Py_CLEAR(rare->_merged_info_list);
  }
  Py_CLEAR(r->scope_ibytes);
  Py_CLEAR(r->merged_keys);
  if (rare) Py_CLEAR(rare->import_all_set);
  return 0;
}

void RecordDealloc(PyObject* self) {
  PyObject_GC_UnTrack(self);
  PyTypeObject* const type = Py_TYPE(self);
  if (type->tp_weaklistoffset) PyObject_ClearWeakRefs(self);
  RecordClear(self);
  Record* const r = vorn::As<Record>(self);
  PyMem_Free(r->rare);
  r->rare = nullptr;
  type->tp_free(self);
  Py_DECREF(type);
}

// The kind of the described scope: the module, an instance scope, else the
// class or def kind of the scope's own info bytes, else 0. The key has read
// its scope name already unless it is of an unusual form. -1 on failure.
int ScopeKind(const NestRecordKeyObject* key, PyObject* scope_ibytes, signed char* kind) {
  const api::ScopeNameForm form = key->scope_form;
  const bool read = form != api::ScopeNameForm::kNotRead;
  int top = form == api::ScopeNameForm::kModule;
  int inst = form == api::ScopeNameForm::kInstance;
  if (!read) top = nf::IsTopLevelModuleScope(key->for_scope);
  if (top == nf::kTruthFailed) return -1;
  if (top) {
    *kind = *nf::kModuleKind;
    return 0;
  }
  if (!read) inst = nf::IsInstanceScope(key->for_scope);
  if (inst == nf::kTruthFailed) return -1;
  if (inst) {
    *kind = *nf::kInstanceKind;
    return 0;
  }
  *kind = 0;
  if (scope_ibytes == Py_None) {
    RaiseNoLen(scope_ibytes);
    return -1;
  }
  if (PyBytes_GET_SIZE(scope_ibytes) > 0) {
    const signed char k = nf::GetInfoBytesKind(PyBytes_AS_STRING(scope_ibytes));
    if (k == *nf::kClassKind || nf::IsDefKind(k)) *kind = k;
  }
  return 0;
}

constexpr vorn::Params kNewParams{
    "CNestRecord", {"key", "scope_ibytes", "disk_mtime", "incomplete", "does_not_exist=False"}, 4};

PyObject* RecordNew(PyTypeObject*, PyObject* args, PyObject* kwargs) {
  PyObject* a[5];
  if (!kNewParams.Unpack(args, kwargs, a)) return nullptr;
  const int incomplete = PyObject_IsTrue(a[3]);
  const int does_not_exist = a[4] ? PyObject_IsTrue(a[4]) : 0;
  if (incomplete < 0 || does_not_exist < 0) return nullptr;
  return AsObject(NewRecord(a[0], a[1], a[2], incomplete, does_not_exist));
}

PyObject* RecordRepr(PyObject* self) {
  Record* const r = vorn::As<Record>(self);
  return PyUnicode_FromFormat("CNestRecord(%S, %R, %R, %S, %s)", OrNone(api::RecordLoc(r)),
                              OrNone(api::RecordForScope(r)), OrNone(api::RecordScannedScope(r)),
                              OrNone(r->disk_mtime), r->incomplete ? "True" : "False");
}

// ---- script-visible methods ----

PyObject* PyFinishedBuilding(Record* self, PyObject*) {
  if (FinishedBuilding(self) < 0) return nullptr;
  Py_RETURN_NONE;
}

// The map a setter writes: the instance one with inst.
PyObject* TargetMap(PyObject* inst_arg, PyObject* plain, PyObject* inst_map, bool* failed) {
  int inst = 0;
  if (inst_arg) inst = PyObject_IsTrue(inst_arg);
  *failed = inst < 0;
  return OrNone(inst ? inst_map : plain);
}

// map[AsStr(name)] = value, with the interpreter's wording for a None map.
PyObject* StoreByName(PyObject* map, PyObject* name, PyObject* value) {
  if (map == Py_None) {
    PyErr_SetString(PyExc_TypeError, "'NoneType' object is not subscriptable");
    return nullptr;
  }
  const PyRef key = AsText(name);
  if (!key || PyObject_SetItem(map, key.get(), value) < 0) return nullptr;
  Py_RETURN_NONE;
}

constexpr vorn::Params kSetInfoBytesParams{"_SetInfoBytes", {"name", "ibytes", "inst=False"}, 2};

PyObject* PySetInfoBytes(Record* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[3];
  if (!kSetInfoBytesParams.Unpack(args, nargs, kwnames, a)) return nullptr;
  TrackAgain(self);  // the value is the caller's
  bool failed = false;
  PyObject* const map = TargetMap(a[2], self->type_equivs, self->inst_type_equivs, &failed);
  return failed ? nullptr : StoreByName(map, a[0], a[1]);
}

constexpr vorn::Params kSetDomainSeqParams{"_SetDomainSeq", {"name", "domain_seq", "inst=False"}, 2};

PyObject* PySetDomainSeq(Record* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[3];
  if (!kSetDomainSeqParams.Unpack(args, nargs, kwnames, a)) return nullptr;
  TrackAgain(self);  // a map of another type may keep what it is given
  bool failed = false;
  PyObject* const map = TargetMap(a[2], self->_domains, self->_inst_domains, &failed);
  if (failed) return nullptr;
  const PyRef joined = PyRef::Steal(_PyBytes_Join(gState->semicolon_bytes.get(), a[1]));
  return joined ? StoreByName(map, a[0], joined.get()) : nullptr;
}

constexpr vorn::Params kGetInfoBytesParams{"GetInfoBytes", {"name", "default", "inst=False"}, 1};

// Unpacks (name, default, inst); default must be bytes or None.
bool UnpackGetInfoBytes(const vorn::Params<3>& params, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                        PyObject** name, PyObject** default_value, int* inst, bool check_default) {
  PyObject* a[3];
  if (!params.Unpack(args, nargs, kwnames, a)) return false;
  *name = a[0];
  *default_value = a[1] ? a[1] : Py_None;
  if (check_default && *default_value != Py_None && !PyBytes_Check(*default_value)) {
    vorn::RaiseExpected("bytes", *default_value);
    return false;
  }
  *inst = a[2] ? PyObject_IsTrue(a[2]) : 0;
  return *inst >= 0;
}

PyObject* PyGetInfoBytes(Record* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject *name, *default_value;
  int inst;
  if (!UnpackGetInfoBytes(kGetInfoBytesParams, args, nargs, kwnames, &name, &default_value, &inst, true)) {
    return nullptr;
  }
  return self->ops->GetInfoBytes(self, name, default_value, inst);
}

constexpr vorn::Params kBytecodeGetInfoBytesParams{"_BytecodeGetInfoBytes", {"name", "default", "inst=False"}, 1};

// GetInfoBytes without the type checks of the default and the result.
PyObject* PyBytecodeGetInfoBytes(Record* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject *name, *default_value;
  int inst;
  if (!UnpackGetInfoBytes(kBytecodeGetInfoBytesParams, args, nargs, kwnames, &name, &default_value, &inst, false)) {
    return nullptr;
  }
  PyObject* const map = OrNone(inst ? self->inst_type_equivs : self->type_equivs);
  if (map == Py_None) return vorn::NewRef(default_value);
  const PyRef key = AsText(name);
  if (!key) return nullptr;
  const PyRef getter = PyRef::Steal(PyObject_GetAttrString(map, "get"));
  return getter ? PyObject_CallFunctionObjArgs(getter.get(), key.get(), default_value, nullptr) : nullptr;
}

constexpr vorn::Params kGetDomainSeqParams{"GetDomainSeq", {"name"}};

PyObject* PyGetDomainSeq(Record* self, PyObject* name) { return self->ops->GetDomainSeq(self, name); }

constexpr vorn::Params kGetInstDomainSeqParams{"GetInstDomainSeq", {"name"}};

PyObject* PyGetInstDomainSeq(Record* self, PyObject* name) { return self->ops->GetInstDomainSeq(self, name); }

// The serializer of the one record cache, reached through the registry.
PyRef RegistrySerializer() {
  const State& s = *gState;
  PyRef obj = PyRef::Steal(PyObject_CallMethodNoArgs(s.singleton.get(), s.name_get_singletons.get()));
  for (const PyRef* name : {&s.name_analysis_mgr, &s.name_info_cache, &s.name_info_serializer}) {
    if (!obj) break;
    obj = PyRef::Steal(PyObject_GetAttr(obj.get(), name->get()));
  }
  return obj;
}

}  // namespace

PyObject* GetSerializedData(NestRecordObject* self) {
  PyObject* const kept = api::RecordRareField(self, &Rare::_serialized_data);
  if (kept && kept != Py_None) return vorn::NewRef(kept);
  const PyRef serializer = RegistrySerializer();
  if (!serializer) return nullptr;
  PyObject* const me = AsObject(self);
  PyRef blob = IsSerializer(serializer.get())
                   ? PyRef::Steal(WriteNestRecord(vorn::As<NestRecordSerializerObject>(serializer.get()), me))
                   : PyRef::Steal(PyObject_CallMethod(serializer.get(), "WriteNestRecord", "O", me));
  if (!blob) return nullptr;
  if (!PyBytes_Check(blob.get())) {
    vorn::RaiseExpected("bytes", blob.get());
    return nullptr;
  }
  if (api::SetRecordRareField(self, &Rare::_serialized_data, blob.NewRef()) < 0) return nullptr;
  return blob.release();
}

namespace {

PyObject* PyGetSerializedData(Record* self, PyObject*) { return GetSerializedData(self); }

constexpr vorn::Params kMergeScopesSeenParams{"MergeScopesSeen", {"scopes_seen"}};

PyObject* PyMergeScopesSeen(Record* self, PyObject* scopes_seen) {
  TrackAgain(self);  // the entries are the caller's
  if (OrNone(self->scope_seen_dict) == Py_None) {
    PyObject* const fresh = PyDict_New();
    if (!fresh) return nullptr;
    vorn::SetRef(self->scope_seen_dict, fresh);
  }
  const PyRef result = PyRef::Steal(PyObject_CallMethod(self->scope_seen_dict, "update", "O", scopes_seen));
  if (!result) return nullptr;
  Py_RETURN_NONE;
}

// A truth argument, false when not given.
bool Flag(PyObject* arg, bool fallback, int* out) {
  *out = arg ? PyObject_IsTrue(arg) : fallback;
  return *out >= 0;
}

constexpr vorn::Params kCopyParams{
    "Copy", {"inst_only=False", "keep_key=True", "from_import_star=False", "import_all_set"}, 0};

PyObject* PyCopy(Record* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[4];
  if (!kCopyParams.Unpack(args, nargs, kwnames, a)) return nullptr;
  int inst_only, keep_key, from_import_star;
  if (!Flag(a[0], false, &inst_only) || !Flag(a[1], true, &keep_key) || !Flag(a[2], false, &from_import_star)) {
    return nullptr;
  }
  PyObject* const all_set = a[3] ? a[3] : Py_None;
  if (!vorn::CheckNamedArg(all_set, &PySet_Type, "import_all_set", true)) return nullptr;
  return AsObject(self->ops->Copy(self, inst_only, keep_key, from_import_star, all_set));
}

constexpr vorn::Params kMergeParams{"Merge", {"to_merge", "inst_only", "add_to_merge_list=True"}, 2};

PyObject* PyMerge(Record* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[3];
  if (!kMergeParams.Unpack(args, nargs, kwnames, a)) return nullptr;
  if (!IsRecord(a[0])) {
    PyErr_Format(PyExc_TypeError, "Argument 'to_merge' has incorrect type (expected %.200s, got %.200s)",
                 vorn::AsType(gState->record_class)->tp_name, Py_TYPE(a[0])->tp_name);
    return nullptr;
  }
  int inst_only, add;
  if (!Flag(a[1], false, &inst_only) || !Flag(a[2], true, &add)) return nullptr;
  if (self->ops->Merge(self, vorn::As<Record>(a[0]), inst_only, add) < 0) return nullptr;
  Py_RETURN_NONE;
}

// ---- fields that hand out what a script may change ----

// A record left out of the collector (UntrackIfInertRecord) goes back into
// it for good before a script is given one of its maps, lists or sets, or
// gives it a value: whatever the script then stores there could lead back
// to the record. These read and write as the plain members they replace.
template <PyObject* Record::*Field>
PyObject* GetHandedOut(Record* self, void*) {
  TrackAgain(self);
  return vorn::NewRefOrNone(self->*Field);
}

template <PyObject* Record::*Field>
int SetWritable(Record* self, PyObject* value, void*) {
  TrackAgain(self);
  PyObject* const old = self->*Field;
  Py_XINCREF(value);
  self->*Field = value;  // deleting unsets it: it reads as None
  Py_XDECREF(old);
  return 0;
}

int SetReadOnly(Record*, PyObject*, void*) {
  PyErr_SetString(PyExc_AttributeError, "readonly attribute");
  return -1;
}

template <PyObject* Record::*Field>
PyGetSetDef Writable(const char* name, const char* doc) {
  return vorn::GetSet<&GetHandedOut<Field>, &SetWritable<Field>>(name, doc);
}

template <PyObject* Record::*Field>
PyGetSetDef ReadOnly(const char* name, const char* doc) {
  return vorn::GetSet<&GetHandedOut<Field>, &SetReadOnly>(name, doc);
}

// The same for the seldom set fields, kept in their own block.
template <PyObject* Rare::*Field>
PyObject* GetRareHandedOut(Record* self, void*) {
  TrackAgain(self);
  return vorn::NewRefOrNone(api::RecordRareField(self, Field));
}

template <PyObject* Rare::*Field>
int SetRareWritable(Record* self, PyObject* value, void*) {
  TrackAgain(self);
  Py_XINCREF(value);
  return api::SetRecordRareField(self, Field, value);  // deleting unsets it: it reads as None
}

template <PyObject* Rare::*Field>
PyGetSetDef RareWritable(const char* name, const char* doc) {
  return vorn::GetSet<&GetRareHandedOut<Field>, &SetRareWritable<Field>>(name, doc);
}

template <PyObject* Rare::*Field>
PyGetSetDef RareReadOnly(const char* name, const char* doc) {
  return vorn::GetSet<&GetRareHandedOut<Field>, &SetReadOnly>(name, doc);
}

// ---- read-only fields that are not members of the struct ----

// These read as the read-only members they replace (None when unset, the
// interpreter's error on a store or a delete).
template <PyObject* (*Read)(const Record*)>
PyObject* GetReadThrough(Record* self, void*) {
  return vorn::NewRefOrNone(Read(self));
}

template <PyObject* (*Read)(const Record*)>
PyGetSetDef ReadThrough(const char* name, const char* doc) {
  return vorn::GetSet<&GetReadThrough<Read>, &SetReadOnly>(name, doc);
}

PyObject* SerializedData(const Record* self) { return api::RecordRareField(self, &Rare::_serialized_data); }

PyGetSetDef kGetSets[] = {
    Writable<&Record::type_equivs>("type_equivs", "Name -> info bytes."),
    Writable<&Record::_domains>("_domains", "Name -> domain words joined by ';', or None."),
    Writable<&Record::inst_type_equivs>("inst_type_equivs", "Instance attribute -> info bytes, or None."),
    Writable<&Record::_inst_domains>("_inst_domains", "Instance attribute -> domain words, or None."),
    RareWritable<&Rare::specialized_cls_name>("specialized_cls_name", "The specialization a copy stands for, or None."),
    Writable<&Record::scope_seen_dict>("scope_seen_dict", "(location, scope name) -> modification time, or None."),
    RareReadOnly<&Rare::_merged_info_list>("_merged_info_list", "The records merged into this one, or None."),
    RareReadOnly<&Rare::import_all_set>("import_all_set", "The module's __all__ names, or None."),
    ReadThrough<&api::RecordLoc>("loc", "The location of the described scope's file."),
    ReadThrough<&api::RecordForScope>("for_scope", "The described scope's name."),
    ReadThrough<&api::RecordScannedLoc>("scanned_loc", "The file the scan read."),
    ReadThrough<&api::RecordScannedScope>("scanned_scope", "The scope the scan read."),
    ReadThrough<&SerializedData>("_serialized_data", "The encoded form, once made."),
    vorn::kGetSetEnd};

PyMethodDef kMethods[] = {
    vorn::MethodNoArgs<&PyFinishedBuilding>("FinishedBuilding",
                                            "Called when the record is complete; checks its maps' types."),
    vorn::Method<&PySetInfoBytes>(kSetInfoBytesParams, "Store a name's info."),
    vorn::Method<&PySetDomainSeq>(kSetDomainSeqParams, "Store a name's domain words."),
    vorn::Method<&PyBytecodeGetInfoBytes>(kBytecodeGetInfoBytesParams, "GetInfoBytes, unchecked."),
    vorn::Method<&PyGetInfoBytes>(kGetInfoBytesParams, "The name's info bytes, or default."),
    vorn::MethodO<&PyGetDomainSeq>(kGetDomainSeqParams, "The name's domain words as a list, or ()."),
    vorn::MethodO<&PyGetInstDomainSeq>(kGetInstDomainSeqParams, "The name's instance domain words as a list, or ()."),
    vorn::MethodNoArgs<&PyGetSerializedData>("GetSerializedData", "The record's encoded form, made once."),
    vorn::MethodO<&PyMergeScopesSeen>(kMergeScopesSeenParams, "Add the given scopes seen to scope_seen_dict."),
    vorn::Method<&PyCopy>(kCopyParams, "A new record with the same contents."),
    vorn::Method<&PyMerge>(kMergeParams, "Merge a record in."),
    vorn::kMethodsEnd};

PyMemberDef kMembers[] = {
    vorn::Member<&Record::key>("key", "The record's CNestRecordKey."),
    vorn::Member<&Record::disk_mtime>("disk_mtime", "The file's modification time when the record was made."),
    vorn::Member<&Record::does_not_exist>("does_not_exist", "The scope does not exist in its file."),
    vorn::Member<&Record::incomplete>("incomplete", "The scan did not finish."),
    vorn::Member<&Record::scope_kind>("scope_kind", "The kind code of the described scope, 0 for none."),
    vorn::Member<&Record::scope_ibytes>("scope_ibytes", "The info bytes of the scope's own definition."),
    vorn::Member<&Record::merged_keys>("merged_keys", "The keys of the records merged into this one."),
    vorn::Member<&Record::from_import_star>("from_import_star", "The record is a star import's view of a module."),
    vorn::kMembersEnd};

PyType_Slot kSlots[] = {{Py_tp_new, vorn::SlotFn<&RecordNew>},
                        {Py_tp_dealloc, vorn::SlotFn<&RecordDealloc>},
                        {Py_tp_traverse, vorn::SlotFn<&RecordTraverse>},
                        {Py_tp_clear, vorn::SlotFn<&RecordClear>},
                        {Py_tp_repr, vorn::SlotFn<&RecordRepr>},
                        {Py_tp_methods, kMethods},
                        {Py_tp_members, kMembers},
                        {Py_tp_getset, kGetSets},
                        vorn::DocSlot("CNestRecord", kNewParams,
                                      "The analysis record of one scope: its names with their info bytes and domain\n"
                                      "words, the same for its instances, and the scope's own definition."),
                        {0, nullptr}};

PyType_Spec kSpec{.name = "zorezive.nestrecord.CNestRecord",
                  .basicsize = sizeof(Record),
                  .flags = vorn::kGcTypeFlags,
                  .slots = kSlots};

// Whether every entry of map has a str key and a bytes value; a None map
// passes. 1, 0 or -1.
int MapHasTextKeysAndBytes(PyObject* map) {
  if (map == Py_None) return 1;
  const PyRef items = PyRef::Steal(PyObject_CallMethod(map, "items", nullptr));
  const PyRef iter = items ? PyRef::Steal(PyObject_GetIter(items.get())) : PyRef();
  if (!iter) return -1;
  while (const PyRef item = PyRef::Steal(PyIter_Next(iter.get()))) {
    if (!PyTuple_Check(item.get()) || PyTuple_GET_SIZE(item.get()) != 2) return 0;
    if (!PyUnicode_Check(PyTuple_GET_ITEM(item.get(), 0)) || !PyBytes_Check(PyTuple_GET_ITEM(item.get(), 1))) {
      return 0;
    }
  }
  return PyErr_Occurred() ? -1 : 1;
}

}  // namespace

// NewRecord stores each of these without a zero fill first: a field added
// to the record must be stored there too.
static_assert(offsetof(Record, does_not_exist) - offsetof(Record, ops) == 11 * sizeof(PyObject*),
              "every field of a new record is stored by NewRecord");

NestRecordObject* NewRecord(PyObject* key, PyObject* scope_ibytes, PyObject* disk_mtime, bool incomplete,
                            bool does_not_exist) {
  if (key == Py_None) {
    PyErr_SetString(PyExc_AttributeError, "'NoneType' object has no attribute 'for_loc'");
    return nullptr;
  }
  if (!IsKey(key)) {
    PyErr_Format(PyExc_TypeError, "Argument 'key' has incorrect type (expected %.200s, got %.200s)",
                 vorn::AsType(gState->key_class)->tp_name, Py_TYPE(key)->tp_name);
    return nullptr;
  }
  if (!PyBytes_Check(scope_ibytes)) {
    if (vorn::AssertionsEnabled()) {
      FailAssertion();
      return nullptr;
    }
    if (scope_ibytes != Py_None) {
      vorn::RaiseExpected("bytes", scope_ibytes);
      return nullptr;
    }
  }
  const NestRecordKeyObject* const k = vorn::As<NestRecordKeyObject>(key);
  signed char kind = 0;
  if (ScopeKind(k, scope_ibytes, &kind) < 0) return nullptr;
  PyObject* const type_equivs = PyDict_New();
  if (!type_equivs) return nullptr;
  // Allocated without the generic zero fill and tracked once every field
  // is stored: nothing below can fail or run the collector (a decode makes
  // thousands of records, and the fill stored each one's words twice).
  Record* const self = PyObject_GC_New(Record, vorn::AsType(gState->record_class));
  if (!self) {
    Py_DECREF(type_equivs);
    return nullptr;
  }
  self->ops = &kRecordOps;
  self->key = vorn::NewRef(key);
  self->disk_mtime = vorn::NewRef(disk_mtime);
  self->type_equivs = type_equivs;
  for (PyObject** none_field : {&self->_domains, &self->inst_type_equivs, &self->_inst_domains, &self->scope_seen_dict}) {
    *none_field = vorn::NewNone();
  }
  self->scope_ibytes = vorn::NewRef(scope_ibytes);
  self->merged_keys = vorn::NewRef(kEmptyFrozenset);
  self->rare = nullptr;  // its fields read as None
  self->does_not_exist = does_not_exist;
  self->incomplete = incomplete;
  self->walk_cut_short = false;
  self->from_import_star = false;
  self->scope_kind = kind;
  PyObject_GC_Track(self);
  return self;
}

int FinishedBuilding(NestRecordObject* self) {
  if (vorn::AssertionsEnabled()) {
    for (PyObject* map : {OrNone(self->type_equivs), OrNone(self->inst_type_equivs)}) {
      const int ok = MapHasTextKeysAndBytes(map);
      if (ok < 0) return -1;
      if (!ok) return FailAssertion() ? 0 : -1;
    }
  }
  UntrackInertParts(self);
  return 0;
}

void UntrackInertParts(NestRecordObject* self) {
  if (self->merged_keys) UntrackIfInert(self->merged_keys);
  for (PyObject* map : {self->type_equivs, self->_domains, self->inst_type_equivs, self->_inst_domains,
                        self->scope_seen_dict}) {
    if (map) UntrackIfInertMap(map);
  }
}

namespace {

// A map the record alone holds (no other road leads a script to it but the
// record's own getter), with inert entries the collector no longer tracks;
// or none.
bool OwnUntrackedMap(PyObject* map) {
  return !map || map == Py_None || (PyDict_CheckExact(map) && !PyObject_GC_IsTracked(map) && Py_REFCNT(map) == 1);
}

}  // namespace

void UntrackIfInertRecord(NestRecordObject* self) {
  UntrackInertParts(self);
  PyObject* const obj = AsObject(self);
  if (!Py_IS_TYPE(obj, vorn::AsType(gState->record_class)) || !PyObject_GC_IsTracked(obj)) return;
  // The key's fields the record shows are inert when the key is.
  for (PyObject* field : {self->key, self->disk_mtime, api::RecordRareField(self, &Rare::specialized_cls_name),
                          api::RecordRareField(self, &Rare::_serialized_data), self->scope_ibytes, self->merged_keys}) {
    if (field && !IsInert(field)) return;
  }
  for (PyObject* map : {self->type_equivs, self->_domains, self->inst_type_equivs, self->_inst_domains}) {
    if (!OwnUntrackedMap(map)) return;
  }
  // A scopes-seen map is shared with the stored row; a merged list and a
  // set of names are mutable containers the collector tracks.
  for (PyObject* field : {self->scope_seen_dict, api::RecordRareField(self, &Rare::_merged_info_list),
                          api::RecordRareField(self, &Rare::import_all_set)}) {
    if (field && field != Py_None) return;
  }
  PyObject_GC_UnTrack(obj);
}

int AddRecordClass(PyObject* module) {
  PyTypeObject* const type = vorn::AddHeapType(module, &kSpec);
  gState->record_class = PyRef::Steal(AsObject(type));
  return type ? vorn::binding::PublishOpTable(type, &kRecordOps) : -1;
}

}  // namespace zorezive::nestrecord
