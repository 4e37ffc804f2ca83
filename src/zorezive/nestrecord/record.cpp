// CNestRecord: what one scan found out about one scope (or the merge of
// several such findings). Construction, fields, text form and the
// script-visible methods; the operation table's bodies are in merge.cpp.
#include <Python.h>
#include <structmember.h>

#include "common/args.h"
#include "common/methods.h"
#include "common/types.h"
#include "zorezive/namefacts/namefacts_api.h"
#include "zorezive/nestrecord/nestrecord.h"

namespace zorezive::nestrecord {
namespace {

namespace nf = namefacts_api;
using Record = NestRecordObject;
using RecordRefs =
    vorn::RefFields<Record, &Record::key, &Record::loc, &Record::for_scope, &Record::disk_mtime, &Record::scanned_loc,
                    &Record::scanned_scope, &Record::type_equivs, &Record::_domains, &Record::inst_type_equivs,
                    &Record::_inst_domains, &Record::specialized_cls_name, &Record::scope_seen_dict,
                    &Record::_serialized_data, &Record::_merged_info_list, &Record::scope_ibytes, &Record::merged_keys,
                    &Record::import_all_set>;

// The kind of the described scope: the module, an instance scope, else the
// class or def kind of the scope's own info bytes, else 0. -1 on failure.
int ScopeKind(PyObject* for_scope, PyObject* scope_ibytes, signed char* kind) {
  const int top = nf::IsTopLevelModuleScope(for_scope);
  if (top == nf::kTruthFailed) return -1;
  if (top) {
    *kind = *nf::kModuleKind;
    return 0;
  }
  const int inst = nf::IsInstanceScope(for_scope);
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
    "CNestRecord", {"key", "scope_ibytes", "disk_mtime", "incomplete", "does_not_exist"}, 4};

PyObject* RecordNew(PyTypeObject*, PyObject* args, PyObject* kwargs) {
  PyObject* a[5];
  if (!kNewParams.Unpack(args, kwargs, a)) return nullptr;
  const int incomplete = PyObject_IsTrue(a[3]);
  const int does_not_exist = a[4] ? PyObject_IsTrue(a[4]) : 0;
  if (incomplete < 0 || does_not_exist < 0) return nullptr;
  return reinterpret_cast<PyObject*>(NewRecord(a[0], a[1], a[2], incomplete, does_not_exist));
}

PyObject* RecordRepr(PyObject* self) {
  Record* const r = vorn::As<Record>(self);
  return PyUnicode_FromFormat("CNestRecord(%S, %R, %R, %S, %s)", OrNone(r->loc), OrNone(r->for_scope),
                              OrNone(r->scanned_scope), OrNone(r->disk_mtime), r->incomplete ? "True" : "False");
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

constexpr vorn::Params kSetInfoBytesParams{"_SetInfoBytes", {"name", "ibytes", "inst"}, 2};

PyObject* PySetInfoBytes(Record* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[3];
  if (!kSetInfoBytesParams.Unpack(args, nargs, kwnames, a)) return nullptr;
  bool failed = false;
  PyObject* const map = TargetMap(a[2], self->type_equivs, self->inst_type_equivs, &failed);
  return failed ? nullptr : StoreByName(map, a[0], a[1]);
}

constexpr vorn::Params kSetDomainSeqParams{"_SetDomainSeq", {"name", "domain_seq", "inst"}, 2};

PyObject* PySetDomainSeq(Record* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[3];
  if (!kSetDomainSeqParams.Unpack(args, nargs, kwnames, a)) return nullptr;
  bool failed = false;
  PyObject* const map = TargetMap(a[2], self->_domains, self->_inst_domains, &failed);
  if (failed) return nullptr;
  const PyRef joined = PyRef::Steal(_PyBytes_Join(gState->semicolon_bytes.get(), a[1]));
  return joined ? StoreByName(map, a[0], joined.get()) : nullptr;
}

constexpr vorn::Params kGetInfoBytesParams{"GetInfoBytes", {"name", "default", "inst"}, 1};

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

constexpr vorn::Params kBytecodeGetInfoBytesParams{"_BytecodeGetInfoBytes", {"name", "default", "inst"}, 1};

// GetInfoBytes without the type checks of the default and the result.
PyObject* PyBytecodeGetInfoBytes(Record* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject *name, *default_value;
  int inst;
  if (!UnpackGetInfoBytes(kBytecodeGetInfoBytesParams, args, nargs, kwnames, &name, &default_value, &inst, false)) {
    return nullptr;
  }
  PyObject* const map = OrNone(inst ? self->inst_type_equivs : self->type_equivs);
  if (map == Py_None) return PyRef::Borrow(default_value).release();
  const PyRef key = AsText(name);
  if (!key) return nullptr;
  const PyRef getter = PyRef::Steal(PyObject_GetAttrString(map, "get"));
  return getter ? PyObject_CallFunctionObjArgs(getter.get(), key.get(), default_value, nullptr) : nullptr;
}

PyObject* PyGetDomainSeq(Record* self, PyObject* name) { return self->ops->GetDomainSeq(self, name); }

PyObject* PyGetInstDomainSeq(Record* self, PyObject* name) { return self->ops->GetInstDomainSeq(self, name); }

// The serializer of the one record cache, reached through the registry.
PyRef RegistrySerializer() {
  const PyRef singletons = PyRef::Steal(PyObject_CallMethod(gState->singleton.get(), "GetSingletons", nullptr));
  PyRef obj = singletons;
  for (const char* name : {"fAnalysisMgr", "fInfoCache", "fInfoSerializer"}) {
    if (!obj) break;
    obj = PyRef::Steal(PyObject_GetAttrString(obj.get(), name));
  }
  return obj;
}

PyObject* PyGetSerializedData(Record* self, PyObject*) {
  if (self->_serialized_data && self->_serialized_data != Py_None) {
    return PyRef::Borrow(self->_serialized_data).release();
  }
  const PyRef serializer = RegistrySerializer();
  if (!serializer) return nullptr;
  PyObject* const me = reinterpret_cast<PyObject*>(self);
  PyRef blob = IsSerializer(serializer.get())
                   ? PyRef::Steal(WriteNestRecord(vorn::As<NestRecordSerializerObject>(serializer.get()), me))
                   : PyRef::Steal(PyObject_CallMethod(serializer.get(), "WriteNestRecord", "O", me));
  if (!blob) return nullptr;
  if (!PyBytes_Check(blob.get())) {
    vorn::RaiseExpected("bytes", blob.get());
    return nullptr;
  }
  vorn::SetRef(self->_serialized_data, blob.NewRef());
  return blob.release();
}

PyObject* PyMergeScopesSeen(Record* self, PyObject* scopes_seen) {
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

constexpr vorn::Params kCopyParams{"Copy", {"inst_only", "keep_key", "from_import_star", "import_all_set"}, 0};

PyObject* PyCopy(Record* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[4];
  if (!kCopyParams.Unpack(args, nargs, kwnames, a)) return nullptr;
  int inst_only, keep_key, from_import_star;
  if (!Flag(a[0], false, &inst_only) || !Flag(a[1], true, &keep_key) || !Flag(a[2], false, &from_import_star)) {
    return nullptr;
  }
  PyObject* const all_set = a[3] ? a[3] : Py_None;
  if (!vorn::CheckNamedArg(all_set, &PySet_Type, "import_all_set", true)) return nullptr;
  return reinterpret_cast<PyObject*>(self->ops->Copy(self, inst_only, keep_key, from_import_star, all_set));
}

constexpr vorn::Params kMergeParams{"Merge", {"to_merge", "inst_only", "add_to_merge_list"}, 2};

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

PyMethodDef kMethods[] = {
    vorn::MethodNoArgs<&PyFinishedBuilding>("FinishedBuilding",
                                            "Called when the record is complete; checks its maps' types."),
    vorn::Method<&PySetInfoBytes>("_SetInfoBytes", "_SetInfoBytes(name, ibytes, inst=False): store a name's info."),
    vorn::Method<&PySetDomainSeq>("_SetDomainSeq",
                                  "_SetDomainSeq(name, domain_seq, inst=False): store a name's domain words."),
    vorn::Method<&PyBytecodeGetInfoBytes>("_BytecodeGetInfoBytes",
                                          "_BytecodeGetInfoBytes(name, default=None, inst=False), unchecked."),
    vorn::Method<&PyGetInfoBytes>("GetInfoBytes",
                                  "GetInfoBytes(name, default=None, inst=False) -> the name's info bytes or default."),
    vorn::MethodO<&PyGetDomainSeq>("GetDomainSeq", "GetDomainSeq(name) -> list of domain words, or ()."),
    vorn::MethodO<&PyGetInstDomainSeq>("GetInstDomainSeq",
                                       "GetInstDomainSeq(name) -> list of instance domain words, or ()."),
    vorn::MethodNoArgs<&PyGetSerializedData>("GetSerializedData", "The record's encoded form, made once."),
    vorn::MethodO<&PyMergeScopesSeen>("MergeScopesSeen", "Add the given scopes seen to scope_seen_dict."),
    vorn::Method<&PyCopy>("Copy",
                          "Copy(inst_only=False, keep_key=True, from_import_star=False, import_all_set=None)\n"
                          "-> a new record with the same contents."),
    vorn::Method<&PyMerge>("Merge", "Merge(to_merge, inst_only, add_to_merge_list=True): merge a record in."),
    vorn::kMethodsEnd};

#define RECORD_MEMBER(name, type, flags, doc) \
  { #name, type, offsetof(Record, name), flags, doc }
PyMemberDef kMembers[] = {
    RECORD_MEMBER(key, T_OBJECT, READONLY, "The record's CNestRecordKey."),
    RECORD_MEMBER(loc, T_OBJECT, READONLY, "The location of the described scope's file."),
    RECORD_MEMBER(for_scope, T_OBJECT, READONLY, "The described scope's name."),
    RECORD_MEMBER(disk_mtime, T_OBJECT, READONLY, "The file's modification time when the record was made."),
    RECORD_MEMBER(scanned_loc, T_OBJECT, READONLY, "The file the scan read."),
    RECORD_MEMBER(scanned_scope, T_OBJECT, READONLY, "The scope the scan read."),
    RECORD_MEMBER(type_equivs, T_OBJECT, 0, "Name -> info bytes."),
    RECORD_MEMBER(_domains, T_OBJECT, 0, "Name -> domain words joined by ';', or None."),
    RECORD_MEMBER(inst_type_equivs, T_OBJECT, 0, "Instance attribute -> info bytes, or None."),
    RECORD_MEMBER(_inst_domains, T_OBJECT, 0, "Instance attribute -> domain words, or None."),
    RECORD_MEMBER(does_not_exist, T_BOOL, READONLY, "The scope does not exist in its file."),
    RECORD_MEMBER(incomplete, T_BOOL, READONLY, "The scan did not finish."),
    RECORD_MEMBER(specialized_cls_name, T_OBJECT, 0, "The specialization a copy stands for, or None."),
    RECORD_MEMBER(scope_seen_dict, T_OBJECT, 0, "(location, scope name) -> modification time, or None."),
    RECORD_MEMBER(_serialized_data, T_OBJECT, READONLY, "The encoded form, once made."),
    RECORD_MEMBER(_merged_info_list, T_OBJECT, READONLY, "The records merged into this one, or None."),
    RECORD_MEMBER(scope_kind, T_BYTE, READONLY, "The kind code of the described scope, 0 for none."),
    RECORD_MEMBER(scope_ibytes, T_OBJECT, READONLY, "The info bytes of the scope's own definition."),
    RECORD_MEMBER(merged_keys, T_OBJECT, READONLY, "The keys of the records merged into this one."),
    RECORD_MEMBER(from_import_star, T_BOOL, READONLY, "The record is a star import's view of a module."),
    RECORD_MEMBER(import_all_set, T_OBJECT, READONLY, "The module's __all__ names, or None."),
    {nullptr, 0, 0, 0, nullptr}};
#undef RECORD_MEMBER

const char kDoc[] =
    "CNestRecord(key, scope_ibytes, disk_mtime, incomplete, does_not_exist=False)\n\n"
    "The analysis record of one scope: its names with their info bytes and domain\n"
    "words, the same for its instances, and the scope's own definition.";

PyType_Slot kSlots[] = {{Py_tp_new, vorn::SlotFn<&RecordNew>},
                        {Py_tp_dealloc, vorn::SlotFn<&RecordRefs::Dealloc>},
                        {Py_tp_traverse, vorn::SlotFn<&RecordRefs::Traverse>},
                        {Py_tp_clear, vorn::SlotFn<&RecordRefs::Clear>},
                        {Py_tp_repr, vorn::SlotFn<&RecordRepr>},
                        {Py_tp_methods, kMethods},
                        {Py_tp_members, kMembers},
                        {Py_tp_doc, const_cast<char*>(kDoc)},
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
  if (ScopeKind(k->for_scope, scope_ibytes, &kind) < 0) return nullptr;
  PyTypeObject* const type = vorn::AsType(gState->record_class);
  PyRef obj = PyRef::Steal(type->tp_alloc(type, 0));
  if (!obj) return nullptr;
  Record* const self = vorn::As<Record>(obj.get());
  self->ops = &kRecordOps;
  self->key = PyRef::Borrow(key).release();
  self->loc = PyRef::Borrow(k->for_loc).release();
  self->for_scope = PyRef::Borrow(k->for_scope).release();
  self->disk_mtime = PyRef::Borrow(disk_mtime).release();
  self->scanned_loc = PyRef::Borrow(k->scanned_loc).release();
  self->scanned_scope = PyRef::Borrow(k->scanned_scope).release();
  self->type_equivs = PyDict_New();
  if (!self->type_equivs) return nullptr;
  for (PyObject** none_field :
       {&self->_domains, &self->inst_type_equivs, &self->_inst_domains, &self->specialized_cls_name,
        &self->scope_seen_dict, &self->_serialized_data, &self->_merged_info_list, &self->import_all_set}) {
    *none_field = PyRef::Borrow(Py_None).release();
  }
  self->does_not_exist = does_not_exist;
  self->incomplete = incomplete;
  self->scope_kind = kind;
  self->scope_ibytes = PyRef::Borrow(scope_ibytes).release();
  self->merged_keys = PyRef::Borrow(kEmptyFrozenset).release();
  self->from_import_star = 0;
  return vorn::As<Record>(obj.release());
}

int FinishedBuilding(NestRecordObject* self) {
  if (!vorn::AssertionsEnabled()) return 0;
  for (PyObject* map : {OrNone(self->type_equivs), OrNone(self->inst_type_equivs)}) {
    const int ok = MapHasTextKeysAndBytes(map);
    if (ok < 0) return -1;
    if (!ok) return FailAssertion() ? 0 : -1;
  }
  return 0;
}

int AddRecordClass(PyObject* module) {
  PyTypeObject* const type = vorn::AddHeapType(module, &kSpec);
  gState->record_class = PyRef::Steal(reinterpret_cast<PyObject*>(type));
  return type ? vorn::binding::PublishOpTable(type, &kRecordOps) : -1;
}

}  // namespace zorezive::nestrecord
