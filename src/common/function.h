// Script-visible functions and methods as function objects.
//
// A module may publish its functions, and the methods of its classes, as
// function objects of one type that every module shares instead of builtin
// functions and method descriptors. Each carries its name, its qualified
// name ("CClass.Method" for a method), its module's name, its module's
// namespace as globals and a code record with the argument names of its
// parameter list, so that inspect.signature(), help() and tracebacks show
// it as they show a function written in Python; read through an instance a
// method is bound to it, as a method defined in a Python class is. A method
// refuses a first argument that is not an instance of its class.
//
// The rows are the usual ones, made from parameter lists (methods.h); the
// argument names come from the text signature the row's doc begins with:
//
//   PyMethodDef kContextRows[] = {vorn::Method<&PyAddScopeSeen>(kAddScopeSeenParams, "..."), ...,
//                                 vorn::kMethodsEnd};
//   ... in the module's set-up, once the class is made:
//   if (vorn::PublishMethods(context_type, kContextRows, module) < 0) return -1;
//   if (vorn::PublishFunctions(module, kFunctionRows) < 0) return -1;
//
// Methods are stored straight into the class's dictionary (the classes are
// closed to scripts, not to their module), each store followed by
// PyType_Modified so that cached look-ups see it. vorn::Overridable takes a
// published method of the class or of a base for the native operation, as
// it takes a method descriptor.
//
// The shared type is made by the first module that needs it and kept in the
// runtime module "_vorn_runtime" (in sys.modules only); every later module
// checks that what it finds there is a type of the layout it was built
// with, and fails its import with TypeError otherwise.
#pragma once

#include <Python.h>

#include <initializer_list>

namespace vorn {

// What a function object is made with besides its row.
struct FunctionSpec {
  PyObject* module = nullptr;          // the publishing module: its __name__ and namespace (globals)
  PyTypeObject* owner = nullptr;       // a method's class; nullptr for a module function
  const char* qualname = nullptr;      // nullptr: "<Class>.<name>" for a method, the name for a function
  const char* module_name = nullptr;   // nullptr: the module's __name__
  // The argument names, self first for a method; empty: read from the row's
  // text signature.
  std::initializer_list<const char*> names = {};
  PyObject* defaults = nullptr;     // tuple reported as __defaults__, or nullptr (None)
  PyObject* annotations = nullptr;  // dict reported as __annotations__, or nullptr (an empty dict)
};

// A new function object for `row` (kept by the object: rows live as long as
// the process). A module function's C function receives the module as its
// self. nullptr with an error set.
PyObject* NewFunction(const PyMethodDef* row, const FunctionSpec& spec);

// Stores `value` in the class's dictionary under `name` and marks the class
// modified. 0, or -1 with an error set.
int StoreInClass(PyTypeObject* type, const char* name, PyObject* value);

// Publishes each row (up to the end row) as a method of `type`, in order,
// the module's name and namespace on each. 0, or -1 with an error set.
int PublishMethods(PyTypeObject* type, const PyMethodDef* rows, PyObject* module);

// Publishes each row as a function of the module, in order. 0, or -1.
int PublishFunctions(PyObject* module, const PyMethodDef* rows);

// Publishes one row as a function of spec.module with what spec adds (its
// defaults, its annotations), replacing what the namespace holds under its
// name. 0, or -1 with an error set.
int PublishFunction(const PyMethodDef* row, const FunctionSpec& spec);

// Replaces the native method `name` that `type` defines (a method
// descriptor, or a function object published earlier) by a function object
// of the same row, with the qualified name "<Class>.<name>", the module name
// `module_name` and the argument names `names`; the new object's globals are
// the namespace of the module that name names. 0, or -1 with an error set.
int RepublishMethod(PyTypeObject* type, const char* name, const char* module_name,
                    std::initializer_list<const char*> names);

// The shared function type, found or made on first use (a borrowed
// reference kept for the process), or nullptr with TypeError set when what
// the runtime module holds under its name is not a type of this layout.
PyTypeObject* FunctionType();

// Whether obj is a function object published as a method of `type` or of
// one of its bases. Never fails.
bool IsPublishedMethodOf(PyObject* obj, PyTypeObject* type) noexcept;

}  // namespace vorn
