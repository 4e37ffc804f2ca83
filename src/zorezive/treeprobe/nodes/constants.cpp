// The module constants: grammar file names, the named literals, the
// typed-literal prefix and the instance names of the builtin types.
#include "common/methods.h"
#include "zorezive/namefacts/namefacts_api.h"
#include "zorezive/textkit/textkit_api.h"
#include "zorezive/treeprobe/treeprobe.h"

namespace zorezive::treeprobe {

using vorn::PyRef;

namespace {

// Fills in the module's constants, some in the module dict for scripts and some in gState for
// native code. DefineConstants drives the work and makes the instance names by calling
// _GetBuiltinInstanceName through the module dict, so that function must already be there. The
// typed-literal prefix comes from namefacts and serves both as a constant and as the start of each
// record that function builds.
int AddText(PyObject* module, const char* name, const char* text) {
  return vorn::AddObject(module, name, PyUnicode_FromString(text));
}

// The set is built from a temporary tuple; an empty PyRef tells the caller that either allocation
// failed.
PyRef NamedLiterals() {
  const PyRef names = PyRef::Steal(Py_BuildValue("(sss)", "None", "True", "False"));
  return names ? PyRef::Steal(PyFrozenSet_New(names.get())) : PyRef();
}

// _GetBuiltinInstanceName(cls_name): ":t" + the class's indexed name + ":".
constexpr vorn::Params kGetBuiltinInstanceNameParams{"_GetBuiltinInstanceName", {"cls_name"}};
PyObject* PyGetBuiltinInstanceName(PyObject*, PyObject* cls_name) {
  // Each step runs only if the one before gave an object, so the first failure falls through to
  // the single test below with its exception still set.
  const PyRef name = PyRef::Steal(namefacts_api::EnsureScopeNameIndicies(cls_name));
  const PyRef instance = name ? PyRef::Steal(namefacts_api::GetInstanceNameForClass(name.get())) : PyRef();
  const PyRef utf8 =
      instance ? PyRef::Steal(textkit_api::AsUtf8(instance.get(), 0, textkit_api::kToEnd)) : PyRef();
  if (!utf8) return nullptr;
  return PyNumber_Add(*namefacts_api::kTypedLiteralPrefix, utf8.get());
}

}  // namespace

PyMethodDef kConstantsRows[] = {
    vorn::MethodO<&PyGetBuiltinInstanceName>(kGetBuiltinInstanceNameParams,
                                             "The typed-literal record of an instance of the class cls_name."),
    vorn::kMethodsEnd};

int DefineConstants(PyObject* module) {
  if (AddText(module, "kPy2DefaultGrammar", "Python-Grammar-2.7") < 0 ||
      AddText(module, "kPy3DefaultGrammar", "Python-Grammar-3.8") < 0) {
    return -1;
  }
  gState->named_literals = NamedLiterals();  // native only: scripts cannot see or rebind it
  if (!gState->named_literals) return -1;
  gState->literal_prefix = PyRef::Borrow(*namefacts_api::kTypedLiteralPrefix);
  // Each row pairs a constant with the type name passed to the function: kListInstanceName gets
  // the result for "list", kIntLiteralName the result for "int".
  static const char* const kInstanceNames[][2] = {
      {"kListInstanceName", "list"},       {"kDictInstanceName", "dict"},   {"kSetInstanceName", "set"},
      {"kTupleInstanceName", "tuple"},     {"kStringInstanceName", "str"},  {"kUnicodeInstanceName", "unicode"},
      {"kBytesInstanceName", "bytes"},     {"kIntLiteralName", "int"},      {"kFloatLiteralName", "float"}};
  for (const auto& [constant, type_name] : kInstanceNames) {
    // Looked up on each round, so the call goes to whatever the module dict holds under that name
    // at this point, after the script imports have run.
    PyObject* const fn = PyDict_GetItemString(gState->module_dict.get(), "_GetBuiltinInstanceName");  // borrowed
    // PyDict_GetItemString returns null without an exception for a missing key, so the error has
    // to be raised here.
    if (!fn) {
      PyErr_SetString(PyExc_AttributeError, "_GetBuiltinInstanceName");
      return -1;
    }
    PyObject* const value = PyObject_CallFunction(fn, "s", type_name);
    if (!value || vorn::AddObject(module, constant, value) < 0) return -1;
  }
  // PyDict_SetItemString takes its own reference, so the state keeps the one it holds.
  if (PyDict_SetItemString(gState->module_dict.get(), "kLiteralPrefix", gState->literal_prefix.get()) < 0) return -1;
  // The constructors' default grammar: the attribute as the set-up leaves it.
  gState->default_grammar = PyRef::Borrow(PyDict_GetItemString(gState->module_dict.get(), "kPy3DefaultGrammar"));
  return gState->default_grammar ? 0 : -1;
}

}  // namespace zorezive::treeprobe
