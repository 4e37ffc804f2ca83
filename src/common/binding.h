// Binding between extension modules.
//
// An exporting module publishes its native entries (functions and the
// addresses of its constants) in a dictionary stored as the module attribute
// kExportsAttr: entry name -> capsule whose name is the entry's type text and
// whose pointer is the entry's address. Each class that other modules call
// natively publishes its operation table (a plain struct of function
// pointers, in the class's slot order) as a capsule without a name under
// kOpTableKey in its type dictionary.
//
// An importing module binds, while it executes, by module name: every
// failure leaves the interpreter error the importer must fail with.
#pragma once

#include <Python.h>

#include "common/pyref.h"

namespace vorn::binding {

inline constexpr char kExportsAttr[] = "__vorn_exports__";
inline constexpr char kOpTableKey[] = "__vorn_optable__";

// ---- exporting side ----

// Publishes `address` under `name`. `type_text` must have static storage
// duration (it names the capsule). Returns 0, or -1 with an error set.
int Export(PyObject* module, const char* name, void* address, const char* type_text);

template <class R, class... A>
int ExportFunction(PyObject* module, const char* name, R (*fn)(A...), const char* type_text) {
  return Export(module, name, reinterpret_cast<void*>(fn), type_text);
}

// Constants are shared by address: importers read the exporter's variable,
// so a value replaced later is seen everywhere at once.
template <class T>
int ExportConstant(PyObject* module, const char* name, T* variable, const char* type_text) {
  return Export(module, name, const_cast<void*>(static_cast<const void*>(variable)), type_text);
}

// Publishes a class's operation table in its type dictionary.
int PublishOpTable(PyTypeObject* type, const void* table);

// ---- importing side ----

enum class EntryKind { kFunction, kConstant };

// The operation table a type publishes, or nullptr with KeyError /
// RuntimeError set.
const void* OpTable(PyTypeObject* type);

// One exporting module, imported by name.
class Importer {
 public:
  // Imports `module_name`; on failure ok() is false and the error is set.
  explicit Importer(const char* module_name);

  bool ok() const { return static_cast<bool>(module_); }
  PyObject* module() const { return module_.get(); }
  const char* name() const { return name_; }

  // The address published under `name` after checking its type text, or
  // nullptr with AttributeError (no table), ImportError (no such entry) or
  // TypeError (different type text) set.
  void* Entry(const char* name, const char* type_text, EntryKind kind);

  template <class F>
  bool Function(const char* name, const char* type_text, F*& out) {
    out = reinterpret_cast<F*>(Entry(name, type_text, EntryKind::kFunction));
    return out != nullptr;
  }

  template <class T>
  bool Constant(const char* name, const char* type_text, T*& out) {
    out = static_cast<T*>(Entry(name, type_text, EntryKind::kConstant));
    return out != nullptr;
  }

  // The class `class_name` of the module, checked to be a type whose instance
  // size is `expected_size`: smaller fails with ValueError, larger warns.
  // Returns a new reference, or nullptr with the error set.
  PyTypeObject* Type(const char* class_name, Py_ssize_t expected_size);

  // Type() plus the class's operation table: KeyError without one,
  // RuntimeError "invalid vtable found for imported type" for an empty one.
  template <class Table>
  PyTypeObject* TypeWithTable(const char* class_name, Py_ssize_t expected_size, const Table*& table) {
    PyTypeObject* type = Type(class_name, expected_size);
    if (!type) return nullptr;
    table = static_cast<const Table*>(OpTable(type));
    if (!table) {
      Py_DECREF(type);
      return nullptr;
    }
    return type;
  }

 private:
  const char* name_;
  PyRef module_;
  PyRef exports_;  // the exports dict, fetched on first use
};

}  // namespace vorn::binding
