// A throwaway importer: binds zorezive.nestrecord through its public header
// and lets tests reach the native-only operations (the serializer's reader
// and writing primitives, the record's star-import filter), the inline
// operations and the exported constants the way another module would.
#include <cstdint>

#include "common/module.h"
#include "zorezive/nestrecord/nestrecord_api.h"
#include "zorezive/textkit/textkit_api.h"

namespace {

namespace api = zorezive::nestrecord_api;

api::NestRecordSerializerObject* Serializer(PyObject* obj) {
  if (!PyObject_TypeCheck(obj, api::NestRecordSerializerClass)) {
    PyErr_SetString(PyExc_TypeError, "not a CNestRecordSerializer");
    return nullptr;
  }
  return reinterpret_cast<api::NestRecordSerializerObject*>(obj);
}

api::NestRecordObject* Record(PyObject* obj) {
  if (!PyObject_TypeCheck(obj, api::NestRecordClass)) {
    PyErr_SetString(PyExc_TypeError, "not a CNestRecord");
    return nullptr;
  }
  return reinterpret_cast<api::NestRecordObject*>(obj);
}

PyObject* NoneOrError(int status) {
  if (status < 0) return nullptr;
  Py_RETURN_NONE;
}

// read_nest_record(serializer, key, disk_mtime, incomplete, data)
PyObject* ReadNestRecord(PyObject*, PyObject* args) {
  PyObject *obj, *key, *mtime, *data;
  int incomplete;
  if (!PyArg_ParseTuple(args, "OOOpO", &obj, &key, &mtime, &incomplete, &data)) return nullptr;
  auto* const s = Serializer(obj);
  return s ? api::NestRecordSerializerTable->ReadNestRecord(s, key, mtime, incomplete, data) : nullptr;
}

PyObject* GetTokenIndex(PyObject*, PyObject* args) {
  PyObject *obj, *token;
  if (!PyArg_ParseTuple(args, "OO", &obj, &token)) return nullptr;
  auto* const s = Serializer(obj);
  if (!s) return nullptr;
  const int32_t index = api::NestRecordSerializerTable->GetTokenIndex(s, token);
  return index < 0 ? nullptr : PyLong_FromLong(index);
}

PyObject* WriteStr(PyObject*, PyObject* args) {
  PyObject *obj, *text;
  if (!PyArg_ParseTuple(args, "OO", &obj, &text)) return nullptr;
  auto* const s = Serializer(obj);
  return s ? NoneOrError(api::NestRecordSerializerTable->WriteStr(s, text)) : nullptr;
}

PyObject* WriteStrDict(PyObject*, PyObject* args) {
  PyObject *obj, *d;
  if (!PyArg_ParseTuple(args, "OO", &obj, &d)) return nullptr;
  auto* const s = Serializer(obj);
  return s ? NoneOrError(api::NestRecordSerializerTable->WriteStrDict(s, d)) : nullptr;
}

PyObject* Clear(PyObject*, PyObject* obj) {
  auto* const s = Serializer(obj);
  if (!s) return nullptr;
  api::NestRecordSerializerTable->Clear(s);
  Py_RETURN_NONE;
}

// tokens(serializer) -> the token map of the blob being written
PyObject* Tokens(PyObject*, PyObject* obj) {
  auto* const s = Serializer(obj);
  if (!s) return nullptr;
  return PyDict_Copy(s->fTokens);
}

PyObject* IsNameFilteredOut(PyObject*, PyObject* args) {
  PyObject *obj, *name;
  if (!PyArg_ParseTuple(args, "OO", &obj, &name)) return nullptr;
  auto* const r = Record(obj);
  if (!r) return nullptr;
  const int filtered = api::NestRecordTable->IsNameFilteredOut(r, name);
  return filtered < 0 ? nullptr : PyBool_FromLong(filtered);
}

// inline_get_info_bytes(record, name, default, inst): the header's inline copy
PyObject* InlineGetInfoBytes(PyObject*, PyObject* args) {
  PyObject *obj, *name, *default_value;
  int inst;
  if (!PyArg_ParseTuple(args, "OOOp", &obj, &name, &default_value, &inst)) return nullptr;
  auto* const r = Record(obj);
  return r ? api::GetInfoBytes(r, name, default_value, inst) : nullptr;
}

PyObject* EmptyFrozenset(PyObject*, PyObject*) { return Py_NewRef(*api::kEmptyFrozenset); }

PyObject* VerifyScopesWritten(PyObject*, PyObject*) { return PyBool_FromLong(*api::kVerifyScopesWritten); }

PyObject* ValidOnDiskMtime(PyObject*, PyObject* arg) {
  const double mtime = PyFloat_AsDouble(arg);
  if (mtime == -1.0 && PyErr_Occurred()) return nullptr;
  return PyBool_FromLong(api::ValidOnDiskMtime(mtime));
}

// merge_seq(primary, others, insts): the exported entry
PyObject* MergeSeq(PyObject*, PyObject* args) {
  PyObject *primary, *others, *insts;
  if (!PyArg_ParseTuple(args, "OOO", &primary, &others, &insts)) return nullptr;
  return api::MergeNestRecordSeq(primary, others, insts);
}

PyMethodDef kMethods[] = {{"read_nest_record", ReadNestRecord, METH_VARARGS, nullptr},
                          {"get_token_index", GetTokenIndex, METH_VARARGS, nullptr},
                          {"write_str", WriteStr, METH_VARARGS, nullptr},
                          {"write_str_dict", WriteStrDict, METH_VARARGS, nullptr},
                          {"clear", Clear, METH_O, nullptr},
                          {"tokens", Tokens, METH_O, nullptr},
                          {"is_name_filtered_out", IsNameFilteredOut, METH_VARARGS, nullptr},
                          {"inline_get_info_bytes", InlineGetInfoBytes, METH_VARARGS, nullptr},
                          {"empty_frozenset", EmptyFrozenset, METH_NOARGS, nullptr},
                          {"verify_scopes_written", VerifyScopesWritten, METH_NOARGS, nullptr},
                          {"valid_on_disk_mtime", ValidOnDiskMtime, METH_O, nullptr},
                          {"merge_seq", MergeSeq, METH_VARARGS, nullptr},
                          {nullptr, nullptr, 0, nullptr}};

int Exec(PyObject*) { return zorezive::textkit_api::Bind() < 0 ? -1 : api::Bind(); }

vorn::ModuleInfo gInfo{.qualified_name = "vorntest.nestrecordprobe", .short_name = "nestrecordprobe", .exec = Exec};

}  // namespace

PyMODINIT_FUNC PyInit_nestrecordprobe() { return vorn::DefineModule<gInfo>("nestrecord probe", kMethods); }
