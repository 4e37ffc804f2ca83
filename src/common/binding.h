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
// Each exporting module declares every entry once, in its public header, as
// a list of rows (kind, C++ name, exported name, C++ type, type text):
//
//   #define ZOREZIVE_TEXTKIT_ENTRIES(X) (rows joined by line continuations)
//     X(Function, AsUtf8, "AsUtf8", PyObject*(PyObject*, Py_ssize_t, Py_ssize_t),
//       "PyObject *(PyObject *, Py_ssize_t, Py_ssize_t)")
//     X(Constant, kLimit, "kLimit", const long, "long")
//   VORN_DECLARE_ENTRIES(ZOREZIVE_TEXTKIT_ENTRIES)
//
// VORN_DECLARE_ENTRIES gives, for each row, the pointer importers call
// (`AsUtf8`, `kLimit` as `const long*`) and its type text (`kAsUtf8Type`).
// The importer's Bind() fills them all, stopping at the first failure:
//
//   vorn::binding::Importer importer(kModuleName);
//   if (!VORN_BIND_ENTRIES(importer, ZOREZIVE_TEXTKIT_ENTRIES)) return -1;
//
// and the exporter publishes its implementations, which must carry the same
// C++ names in the namespace where the export is written:
//
//   if (!VORN_EXPORT_ENTRIES(module, ZOREZIVE_TEXTKIT_ENTRIES)) return -1;
//
// A row whose implementation is missing or has another type does not
// compile; an importer whose list names an entry the exporter lacks fails to
// import with ImportError, and one whose type text differs with TypeError
// naming both texts. The list is a macro because nothing else can turn one
// row into a declaration, a name lookup and a string at once.
#pragma once

#include <Python.h>

#include <type_traits>

#include "common/pyref.h"

namespace vorn::binding {

inline constexpr char kExportsAttr[] = "__vorn_exports__";
inline constexpr char kOpTableKey[] = "__vorn_optable__";

// ---- exporting side ----

// Publishes `address` under `name`. `type_text` must have static storage
// duration (it names the capsule). Returns 0, or -1 with an error set.
int Export(PyObject* module, const char* name, void* address, const char* type_text);

// Publishes a class's operation table in its type dictionary.
int PublishOpTable(PyTypeObject* type, const void* table);

// Publishes a native entry that stands for the class itself, not for its
// subclasses (a maker of its exact instances): a capsule named `name` under
// `key` in the type's dictionary, whose context is a weak reference to the
// class. `name` must have static storage duration. Returns 0, or -1 with an
// error set.
int PublishClassEntry(PyTypeObject* type, const char* key, const char* name, void* address);

// ---- importing side ----

enum class EntryKind { Function, Constant };

// The operation table a type publishes, or nullptr with KeyError /
// RuntimeError set.
const void* OpTable(PyTypeObject* type);

// The entry `type` published for itself under `key` with capsule name
// `name`, or nullptr (no error set) when it has none: a subclass, a class
// given a copy of another class's capsule, or a value of another kind under
// the key all answer nullptr.
void* ClassEntry(PyTypeObject* type, const char* key, const char* name);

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
    out = reinterpret_cast<F*>(Entry(name, type_text, EntryKind::Function));
    return out != nullptr;
  }

  template <class T>
  bool Constant(const char* name, const char* type_text, T*& out) {
    out = static_cast<T*>(Entry(name, type_text, EntryKind::Constant));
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

// Keeps a class just bound (a new reference, or nullptr after a failure) in
// the header's class pointer, releasing the one an earlier Bind() kept.
inline bool KeepType(PyTypeObject*& slot, PyTypeObject* type) {
  if (!type) return false;
  Py_XDECREF(slot);
  slot = type;
  return true;
}

// One row of an entry list, exported: `address` must already have the
// row's pointer type (the call does not compile otherwise).
template <class T>
bool ExportEntry(PyObject* module, const char* name, std::add_pointer_t<T> address, const char* type_text) {
  return Export(module, name, const_cast<void*>(reinterpret_cast<const void*>(address)), type_text) == 0;
}

}  // namespace vorn::binding

// ---- entry lists (see the top of this file) ----

#define VORN_DECLARE_ENTRY_(kind, cname, ename, ctype, text) \
  inline constexpr char k##cname##Type[] = text;              \
  inline ::std::add_pointer_t<ctype> cname = nullptr;
#define VORN_DECLARE_ENTRIES(LIST) LIST(VORN_DECLARE_ENTRY_)

#define VORN_BIND_ENTRY_(kind, cname, ename, ctype, text) \
  &&vorn_importer_.kind(ename, text, cname)
#define VORN_BIND_ENTRIES(importer, LIST) \
  [&](::vorn::binding::Importer& vorn_importer_) { return vorn_importer_.ok() LIST(VORN_BIND_ENTRY_); }(importer)

#define VORN_EXPORT_ENTRY_(kind, cname, ename, ctype, text) \
  &&::vorn::binding::ExportEntry<ctype>(vorn_module_, ename, &cname, text)
#define VORN_EXPORT_ENTRIES(module, LIST) [&](PyObject* vorn_module_) { return true LIST(VORN_EXPORT_ENTRY_); }(module)
