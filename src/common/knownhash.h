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
// PyDict_Next, with the hash the dict keeps for the key (no code runs).
inline int DictNextWithHash(PyObject* dict, Py_ssize_t* pos, PyObject** key, PyObject** value, Py_hash_t* hash) {
  return _PyDict_Next(dict, pos, key, value, hash);
}
#else
inline PyObject* DictGetKnownHash(PyObject* dict, PyObject* key, Py_hash_t) {
  return PyDict_GetItemWithError(dict, key);
}
inline int DictSetKnownHash(PyObject* dict, PyObject* key, PyObject* value, Py_hash_t) {
  return PyDict_SetItem(dict, key, value);
}
inline int DictDelKnownHash(PyObject* dict, PyObject* key, Py_hash_t) { return PyDict_DelItem(dict, key); }
// The key's hash is not known here: -1 stands for any hash.
inline int DictNextWithHash(PyObject* dict, Py_ssize_t* pos, PyObject** key, PyObject** value, Py_hash_t* hash) {
  *hash = -1;
  return PyDict_Next(dict, pos, key, value);
}
#endif

// Removes the key from the dict when it is there, hashing it once: 1
// removed, 0 absent, -1 with an error.
inline int DictDiscard(PyObject* dict, PyObject* key) {
  const Py_hash_t hash = PyObject_Hash(key);
  if (hash == -1) return -1;
  if (!DictGetKnownHash(dict, key, hash)) return PyErr_Occurred() ? -1 : 0;
  return DictDelKnownHash(dict, key, hash) < 0 ? -1 : 1;
}

}  // namespace vorn
