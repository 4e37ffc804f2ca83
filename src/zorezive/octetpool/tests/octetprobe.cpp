// A throwaway importer: binds zorezive.octetpool through its public header
// and lets tests reach the object layouts and the operation tables the way
// another module would.
#include <cstdint>

#include "common/module.h"
#include "zorezive/octetpool/octetpool_api.h"

namespace {

namespace api = zorezive::octetpool_api;

// The table operations work on the raw object layout, so each pool argument is checked here before
// the cast. Subclasses pass. The result is a borrowed pointer, or null with TypeError set.
api::WritableOctetPoolObject* Pool(PyObject* obj) {
  if (!PyObject_TypeCheck(obj, api::WritableOctetPoolClass)) {
    PyErr_SetString(PyExc_TypeError, "not a CWritableOctetPool");
    return nullptr;
  }
  return vorn::As<api::WritableOctetPoolObject>(obj);
}

// The same check for readers, against the class that Bind() stored at import.
api::EncodedOctetPoolReaderObject* Reader(PyObject* obj) {
  if (!PyObject_TypeCheck(obj, api::EncodedOctetPoolReaderClass)) {
    PyErr_SetString(PyExc_TypeError, "not a CEncodedOctetPoolReader");
    return nullptr;
  }
  return vorn::As<api::EncodedOctetPoolReaderObject>(obj);
}

// Turns a table operation's status into a Python result. On -1 the operation has already set the
// exception, so null alone is enough.
PyObject* NoneOrError(int status) {
  if (status < 0) return nullptr;
  Py_RETURN_NONE;
}

// pool_state(pool) -> (capacity, length, still in the inline storage)
PyObject* PoolState(PyObject*, PyObject* obj) {
  // Reads the fields directly, which works only if both modules agree on the struct layout. A new
  // pool gives (4096, 0, True); after grow(pool, 5000) it gives (9096, 0, False).
  const auto* const pool = Pool(obj);
  if (!pool) return nullptr;
  return Py_BuildValue("KKO", static_cast<unsigned long long>(pool->fAllocatedSize),
                       static_cast<unsigned long long>(pool->fLength),
                       pool->fBuffer == pool->fStaticBuffer ? Py_True : Py_False);
}

PyObject* WriteByte(PyObject*, PyObject* args) {
  PyObject* obj;
  unsigned char b;
  // The "b" format accepts 0 to 255 and raises OverflowError otherwise, so a value such as 256
  // fails here and does not reach the table.
  if (!PyArg_ParseTuple(args, "Ob", &obj, &b)) return nullptr;
  auto* const pool = Pool(obj);
  return pool ? NoneOrError(api::WritableOctetPoolTable->WriteByte(pool, b)) : nullptr;
}

PyObject* WriteStr(PyObject*, PyObject* args) {
  PyObject *obj, *s;
  // s is parsed as a plain object, so a wrong type gets through to the operation's own check.
  if (!PyArg_ParseTuple(args, "OO", &obj, &s)) return nullptr;
  auto* const pool = Pool(obj);
  return pool ? NoneOrError(api::WritableOctetPoolTable->WriteStr(pool, s)) : nullptr;
}

PyObject* Grow(PyObject*, PyObject* args) {
  PyObject* obj;
  unsigned long long needed;
  // "K" does no overflow check: -1 arrives as 2^64 - 1, which lets a test reach Grow's size limit.
  if (!PyArg_ParseTuple(args, "OK", &obj, &needed)) return nullptr;
  auto* const pool = Pool(obj);
  return pool ? NoneOrError(api::WritableOctetPoolTable->Grow(pool, needed)) : nullptr;
}

PyObject* ResetAndToString(PyObject*, PyObject* obj) {
  auto* const pool = Pool(obj);
  if (!pool) return nullptr;
  // The contents must be copied before Reset sets the length to 0. The reset happens even if the
  // copy failed; the null result then carries that error to the caller.
  PyObject* const contents = api::WritableOctetPoolTable->ToString(pool);
  api::WritableOctetPoolTable->Reset(pool);
  return contents;
}

PyObject* SetStr(PyObject*, PyObject* args) {
  PyObject *obj, *s;
  if (!PyArg_ParseTuple(args, "OO", &obj, &s)) return nullptr;
  auto* const reader = Reader(obj);
  // Calls the native SetStr through the table, without passing the script method's argument check
  // first.
  return reader ? NoneOrError(api::EncodedOctetPoolReaderTable->SetStr(reader, s)) : nullptr;
}

PyObject* ReadInt(PyObject*, PyObject* obj) {
  auto* const reader = Reader(obj);
  if (!reader) return nullptr;
  const uint64_t value = api::EncodedOctetPoolReaderTable->ReadInt(reader);
  // UINT64_MAX can be a decoded value, so the error state decides whether the read failed.
  if (value == UINT64_MAX && PyErr_Occurred()) return nullptr;
  return PyLong_FromUnsignedLongLong(value);
}

PyObject* ReadTokenizedStr(PyObject*, PyObject* obj) {
  auto* const reader = Reader(obj);
  return reader ? api::EncodedOctetPoolReaderTable->ReadTokenizedStr(reader) : nullptr;
}

PyObject* ReadBytes(PyObject*, PyObject* args) {
  PyObject* obj;
  unsigned long long n;
  // A negative n wraps to a huge count here and is refused as "buffer too short", unlike the
  // script method, which raises OverflowError for it.
  if (!PyArg_ParseTuple(args, "OK", &obj, &n)) return nullptr;
  auto* const reader = Reader(obj);
  return reader ? api::EncodedOctetPoolReaderTable->ReadBytes(reader, n) : nullptr;
}

PyObject* ReadStrDictInto(PyObject*, PyObject* args) {
  PyObject *obj, *d;
  int str_keys;
  // "p" reduces str_keys to 0 or 1. d may be any object, so None or a mapping that is not a dict
  // reaches the code that stores the items.
  if (!PyArg_ParseTuple(args, "OOp", &obj, &d, &str_keys)) return nullptr;
  auto* const reader = Reader(obj);
  return reader ? api::EncodedOctetPoolReaderTable->ReadStrDictInto(reader, d, str_keys) : nullptr;
}

// reader_state(reader) -> (bytes consumed, bytes left, copy of the token
// list, contents of the scratch pool)
PyObject* ReaderState(PyObject*, PyObject* obj) {
  const auto* const reader = Reader(obj);
  if (!reader) return nullptr;
  // Before the first set_str the pointers are null, and both numbers are reported as 0.
  const Py_ssize_t consumed = reader->_fCurrPtr ? reader->_fCurrPtr - reader->_fStartPtr : 0;
  const Py_ssize_t left = reader->_fCurrPtr ? reader->_fEndPtr - reader->_fCurrPtr : 0;
  // ToString copies without emptying, so looking at the scratch pool does not disturb the reader.
  PyObject* const scratch = api::WritableOctetPoolTable->ToString(reader->_fTempStrBuffer);
  if (!scratch) return nullptr;
  // "N" hands the two new references over to the tuple, so they are not released here. The slice
  // is a separate list: changing it in a test leaves the reader's own token list as it was.
  return Py_BuildValue("nnNN", consumed, left, PyList_GetSlice(reader->_fTokenList, 0, PY_SSIZE_T_MAX), scratch);
}

PyMethodDef kMethods[] = {{"pool_state", PoolState, METH_O, nullptr},
                          {"write_byte", WriteByte, METH_VARARGS, nullptr},
                          {"write_str", WriteStr, METH_VARARGS, nullptr},
                          {"grow", Grow, METH_VARARGS, nullptr},
                          {"reset_and_to_string", ResetAndToString, METH_O, nullptr},
                          {"set_str", SetStr, METH_VARARGS, nullptr},
                          {"read_int", ReadInt, METH_O, nullptr},
                          {"read_tokenized_str", ReadTokenizedStr, METH_O, nullptr},
                          {"read_bytes", ReadBytes, METH_VARARGS, nullptr},
                          {"read_str_dict_into", ReadStrDictInto, METH_VARARGS, nullptr},
                          {"reader_state", ReaderState, METH_O, nullptr},
                          {nullptr, nullptr, 0, nullptr}};

// Binding at import means that the classes and tables are set before a test can call any function
// above; if it fails, the import fails.
int ExecOctetProbe(PyObject*) { return api::Bind(); }

vorn::ModuleInfo gInfo{"vorntest.octetprobe", "octetprobe", ExecOctetProbe};

}  // namespace

PyMODINIT_FUNC PyInit_octetprobe() { return vorn::DefineModule<gInfo>("octetpool binding probe.", kMethods); }
