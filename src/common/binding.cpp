/*
 * Hands native addresses from one extension module to another through capsules kept in module and
 * type dictionaries. The exporting calls wrap an address in a capsule and store it; the importing
 * calls find the capsule, check its name or its class, and only then unwrap the pointer. An
 * Importer holds the imported module and keeps its export dictionary after the first look-up, so
 * ok() has to be true before Entry or Type can answer. Failures come back as nullptr or -1 with a
 * Python error set, except in ClassEntry, where nullptr simply means no entry.
 */
#include "common/binding.h"

#include <cstring>

namespace vorn::binding {

int Export(PyObject* module, const char* name, void* address, const char* type_text) {
  // The first export finds no attribute and makes the dictionary; later ones add to it. An error
  // other than AttributeError is passed on, not taken for a missing dictionary.
  PyObject* exports = PyObject_GetAttrString(module, kExportsAttr);
  if (!exports) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return -1;
    PyErr_Clear();
    exports = PyDict_New();
    if (!exports) return -1;
    if (PyObject_SetAttrString(module, kExportsAttr, exports) < 0) {
      Py_DECREF(exports);
      return -1;
    }
  }
  // Both ways of getting here leave an owned reference, so one owner releases it on each return
  // below.
  const PyRef owned_exports = PyRef::Steal(exports);
  const PyRef capsule = PyRef::Steal(PyCapsule_New(address, type_text, nullptr));
  if (!capsule) return -1;
  return PyDict_SetItemString(exports, name, capsule.get());
}

int PublishOpTable(PyTypeObject* type, const void* table) {
  const PyRef capsule = PyRef::Steal(PyCapsule_New(const_cast<void*>(table), nullptr, nullptr));
  if (!capsule) return -1;
  if (PyDict_SetItemString(type->tp_dict, kOpTableKey, capsule.get()) < 0) return -1;
  // The dictionary was written directly, so the class's cached look-ups must be dropped by hand.
  PyType_Modified(type);
  return 0;
}

namespace {

// The capsule's context is a weak reference to its class, let go with it: a
// copy of the capsule that outlives the class then matches no class made
// later at the same address.
void ReleaseClassRef(PyObject* capsule) { Py_XDECREF(static_cast<PyObject*>(PyCapsule_GetContext(capsule))); }

}  // namespace

int PublishClassEntry(PyTypeObject* type, const char* key, const char* name, void* address) {
  const PyRef capsule = PyRef::Steal(PyCapsule_New(address, name, ReleaseClassRef));
  if (!capsule) return -1;
  PyObject* const owner = PyWeakref_NewRef(reinterpret_cast<PyObject*>(type), nullptr);
  // The capsule is destroyed here with no context set, which the Py_XDECREF in ReleaseClassRef
  // accepts.
  if (!owner) return -1;
  // Once set, the capsule's destructor lets the reference go.
  if (PyCapsule_SetContext(capsule.get(), owner) < 0) {
    Py_DECREF(owner);
    return -1;
  }
  if (PyDict_SetItemString(type->tp_dict, key, capsule.get()) < 0) return -1;
  PyType_Modified(type);
  return 0;
}

Importer::Importer(const char* module_name)
    : name_(module_name), module_(PyRef::Steal(PyImport_ImportModule(module_name))) {}

void* Importer::Entry(const char* name, const char* type_text, EntryKind kind) {
  if (!ok()) return nullptr;
  if (!exports_) {
    exports_ = PyRef::Steal(PyObject_GetAttrString(module_.get(), kExportsAttr));
    if (!exports_) return nullptr;  // AttributeError: the module exports nothing
  }
  const char* const what = kind == EntryKind::Function ? "function" : "constant";
  PyObject* capsule = PyDict_Check(exports_.get()) ? PyDict_GetItemString(exports_.get(), name) : nullptr;
  if (!capsule) {
    PyErr_Format(PyExc_ImportError, "%.200s does not export expected native %s %.200s", name_, what, name);
    return nullptr;
  }
  const char* const exported_text = PyCapsule_GetName(capsule);
  // An entry that is no capsule already has its error set by PyCapsule_GetName, and that error is
  // kept. A capsule without a name sets none, so it gets the TypeError below with an empty "got"
  // text.
  if (!exported_text || std::strcmp(exported_text, type_text) != 0) {
    if (!PyErr_Occurred()) {
      PyErr_Format(PyExc_TypeError, "native %s %.200s.%.200s has wrong %s (expected %.500s, got %.500s)", what,
                   name_, name, kind == EntryKind::Function ? "signature" : "type", type_text,
                   exported_text ? exported_text : "");
    }
    return nullptr;
  }
  return PyCapsule_GetPointer(capsule, exported_text);
}

PyTypeObject* Importer::Type(const char* class_name, Py_ssize_t expected_size) {
  if (!ok()) return nullptr;
  PyRef obj = PyRef::Steal(PyObject_GetAttrString(module_.get(), class_name));
  if (!obj) return nullptr;
  if (!PyType_Check(obj.get())) {
    PyErr_Format(PyExc_TypeError, "%.200s.%.200s is not a type object", name_, class_name);
    return nullptr;
  }
  const Py_ssize_t actual = reinterpret_cast<PyTypeObject*>(obj.get())->tp_basicsize;
  if (actual != expected_size) {
    char message[400];
    PyOS_snprintf(message, sizeof message,
                  "%.200s.%.200s size changed, may indicate binary incompatibility. "
                  "Expected %zd from native header, got %zd from the type object",
                  name_, class_name, expected_size, actual);
    // With 48 bytes expected, a type of 40 fails, since native code would reach past the end of
    // its instances; one of 56 still has room for the expected struct and only warns.
    if (actual < expected_size) {
      PyErr_SetString(PyExc_ValueError, message);
      return nullptr;
    }
    // A filter that turns warnings into errors makes this call fail, and the look-up with it.
    if (PyErr_WarnEx(nullptr, message, 0) < 0) return nullptr;
  }
  return reinterpret_cast<PyTypeObject*>(obj.release());
}

const void* OpTable(PyTypeObject* type) {
  PyObject* const entry = PyDict_GetItemString(type->tp_dict, kOpTableKey);
  if (!entry) {
    PyErr_SetString(PyExc_KeyError, kOpTableKey);
    return nullptr;
  }
  void* const table = PyCapsule_IsValid(entry, nullptr) ? PyCapsule_GetPointer(entry, nullptr) : nullptr;
  if (!table) {
    PyErr_Clear();
    PyErr_SetString(PyExc_RuntimeError, "invalid vtable found for imported type");
  }
  return table;
}

void* ClassEntry(PyTypeObject* type, const char* key, const char* name) {
  // The class's own dictionary only: an entry found through a base is the
  // base's.
  PyObject* const entry = type->tp_dict ? PyDict_GetItemString(type->tp_dict, key) : nullptr;
  if (!entry || !PyCapsule_IsValid(entry, name)) return nullptr;
  PyObject* const owner = static_cast<PyObject*>(PyCapsule_GetContext(entry));
  // The weak reference must still lead to this very class. A subclass holding a copy of its base's
  // capsule fails here, and so does a reference whose class is gone, which gives None.
  if (!owner || !PyWeakref_CheckRef(owner) || PyWeakref_GET_OBJECT(owner) != reinterpret_cast<PyObject*>(type)) {
    return nullptr;
  }
  return PyCapsule_GetPointer(entry, name);
}

}  // namespace vorn::binding
