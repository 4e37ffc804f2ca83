// Dictionary lookups, stores and removals with a hash the caller computed
// once: a key is hashed (and a script's own hash run) once, however often it
// is looked up. Where the interpreter keeps no such entry points, the key is
// hashed again.
#pragma once

#include <Python.h>

namespace vorn {

#if PY_VERSION_HEX < 0x030D0000
// A borrowed value, or nullptr (with an error set on failure).
inline PyObject* DictGetKnownHash(PyObject* dict, PyObject* key, Py_hash_t hash) {
  return _PyDict_GetItem_KnownHash(dict, key, hash);
}
inline int DictSetKnownHash(PyObject* dict, PyObject* key, PyObject* value, Py_hash_t hash) {
  return _PyDict_SetItem_KnownHash(dict, key, value, hash);
}
inline int DictDelKnownHash(PyObject* dict, PyObject* key, Py_hash_t hash) {
  return _PyDict_DelItem_KnownHash(dict, key, hash);
}
#else
inline PyObject* DictGetKnownHash(PyObject* dict, PyObject* key, Py_hash_t) {
  return PyDict_GetItemWithError(dict, key);
}
inline int DictSetKnownHash(PyObject* dict, PyObject* key, PyObject* value, Py_hash_t) {
  return PyDict_SetItem(dict, key, value);
}
inline int DictDelKnownHash(PyObject* dict, PyObject* key, Py_hash_t) { return PyDict_DelItem(dict, key); }
#endif

}  // namespace vorn
