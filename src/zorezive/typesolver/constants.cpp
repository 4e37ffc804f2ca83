// The module's constants and tables, made once while it is imported, in the
// order its module-level code makes them:
//
//   the time budget and term bound, with the debugger rule
//   kLogIndent, kBasicTypeNames, the builtin and typing name dicts, _kLongType
//   the operator tables
//   the shared kind filters
//   the iterator sentinels, the pool bound and the iterator pools
//
// and _DbgDisableTimeChecks, which lifts the budget to a day.
#include "common/args.h"
#include "common/function.h"
#include "common/methods.h"
#include "common/types.h"
#include "zorezive/namefacts/namefacts_api.h"
#include "zorezive/typesolver/typesolver.h"

namespace zorezive::typesolver {

namespace {

// Stores the budget in force under kMaxInferenceTime.
int PublishBudget() {
  // The module holds a float made from the number in gState, so this has to run again whenever
  // that number changes.
  const PyRef value = PyRef::Steal(PyFloat_FromDouble(static_cast<double>(gState->max_inference_time)));
  return value ? PyDict_SetItemString(gState->module_dict.get(), "kMaxInferenceTime", value.get()) : -1;
}

// Whether the environment's debugger (sys._vorn_debugger) says it is
// active. Failing to read the attribute counts as no debugger; a
// DebugActive that fails fails the import.
int DebuggerActive() {
  PyObject* const debugger = PyObject_GetAttrString(gState->sys.get(), "_vorn_debugger");
  if (!debugger) {
    PyErr_Clear();
    return 0;
  }
  const PyRef keep = PyRef::Steal(debugger);
  const PyRef active = PyRef::Steal(PyObject_CallMethod(debugger, "DebugActive", nullptr));
  // PyObject_IsTrue can fail as well, so the result is 1, 0 or -1, and the caller has to test for
  // a negative value first.
  return active ? PyObject_IsTrue(active.get()) : -1;
}

// Gives an empty PyRef with the error set on failure, so callers test the result before using it.
PyRef MakeStrSet(std::initializer_list<const char*> names) {
  PyRef set = PyRef::Steal(PySet_New(nullptr));
  for (const char* name : names) {
    const PyRef text = PyRef::Steal(PyUnicode_FromString(name));
    if (!set || !text || PySet_Add(set.get(), text.get()) < 0) return PyRef();
  }
  return set;
}

// Maps each operator's text to the name of the method that implements it. N is taken from the
// array, so a slot added to the array needs no change here.
template <std::size_t N>
PyRef MakeOperatorTable(const OperatorSlot (&slots)[N]) {
  PyRef table = PyRef::Steal(PyDict_New());
  if (!table) return table;
  for (const OperatorSlot& slot : slots) {
    const PyRef method = PyRef::Steal(PyUnicode_FromString(slot.method));
    if (!method || PyDict_SetItemString(table.get(), slot.op, method.get()) < 0) return PyRef();
  }
  return table;
}

// One CSingleInfoFilter of the prefix constants (namefacts'), in order.
PyRef MakeFilter(std::initializer_list<PyObject**> prefixes) {
  const PyRef args = PyRef::Steal(PyTuple_New(static_cast<Py_ssize_t>(prefixes.size())));
  if (!args) return PyRef();
  Py_ssize_t i = 0;
  // The prefixes come as pointers to the constants and are read only now, so namefacts' constants
  // must be in place before this runs. PyTuple_SET_ITEM takes over a reference, hence NewRef.
  for (PyObject** prefix : prefixes) PyTuple_SET_ITEM(args.get(), i++, vorn::NewRef(*prefix));
  return PyRef::Steal(PyObject_Call(gState->filter_class.get(), args.get(), nullptr));
}

// Builds the shared filters from one table, so a new filter needs only a State slot and a row. The
// four is_defined filters are the combinations of two choices: whether uses (kGetPrefix) pass, and
// whether global and nonlocal declarations pass. gState's filter_class must be set beforehand.
int MakeFilters() {
  State& s = *gState;
  const struct {
    PyRef* slot;
    std::initializer_list<PyObject**> prefixes;
  } filters[] = {
      {&s.is_defined_no_used_no_nonlocal,
       {nf::kSetPrefix, nf::kSetTypeHintPrefix, nf::kImportPrefix, nf::kFromImportPrefix, nf::kImportAsNamePrefix}},
      {&s.is_defined_no_used_with_nonlocal,
       {nf::kSetPrefix, nf::kSetTypeHintPrefix, nf::kGlobalPrefix, nf::kNonlocalPrefix, nf::kImportPrefix,
        nf::kFromImportPrefix, nf::kImportAsNamePrefix}},
      {&s.is_defined_with_used_no_nonlocal,
       {nf::kSetPrefix, nf::kSetTypeHintPrefix, nf::kGetPrefix, nf::kImportPrefix, nf::kFromImportPrefix,
        nf::kImportAsNamePrefix}},
      {&s.is_defined_with_used_with_nonlocal,
       {nf::kSetPrefix, nf::kSetTypeHintPrefix, nf::kGetPrefix, nf::kGlobalPrefix, nf::kNonlocalPrefix,
        nf::kImportPrefix, nf::kFromImportPrefix, nf::kImportAsNamePrefix}},
      {&s.from_import_only, {nf::kFromImportPrefix}},
      {&s.def_info_only, {nf::kFunctionPrefix, nf::kMethodPrefix, nf::kUnboundMethodPrefix}},
      {&s.class_or_def_info_only,
       {nf::kClassPrefix, nf::kFunctionPrefix, nf::kMethodPrefix, nf::kUnboundMethodPrefix}},
      {&s.filter_for_resolve_info_bytes,
       {nf::kClassPrefix, nf::kFunctionPrefix, nf::kMethodPrefix, nf::kUnboundMethodPrefix, nf::kImportPrefix,
        nf::kFromImportPrefix, nf::kSelfPrefix, nf::kModulePrefix, nf::kTypedLiteralPrefix, nf::kTypeHintPrefix,
        nf::kInferredTypeHintPrefix, nf::kInstancePrefix, nf::kBuiltinClassPrefix, nf::kArgPrefix,
        nf::kPlainEquivSpec, nf::kExpressionEquivPrefix}},
      {&s.type_hint_only, {nf::kTypeHintPrefix}},
      // _kFilterForIsNamedEnumValue: the definitions that keep a name from
      // being an enum member.
      {&s.filter_for_is_named_enum_value,
       {nf::kFunctionPrefix, nf::kMethodPrefix, nf::kUnboundMethodPrefix, nf::kClassPrefix, nf::kImportPrefix,
        nf::kFromImportPrefix}},
  };
  // The first filter that fails ends the work with -1, leaving the slots after it unset.
  for (const auto& filter : filters) {
    *filter.slot = MakeFilter(filter.prefixes);
    if (!*filter.slot) return -1;
  }
  return 0;
}

// _DbgDisableTimeChecks(): contexts made from now on get a day.
PyObject* PyDbgDisableTimeChecks(PyObject*, PyObject*) {
  // The number in gState is changed first because PublishBudget reads it to make the module's
  // float.
  gState->max_inference_time = kDisabledMaxInferenceTime;
  return PublishBudget() < 0 ? nullptr : vorn::NewNone();
}

}  // namespace

PyMethodDef kModuleFunctionRows[] = {
    vorn::MethodNoArgs<&PyDbgDisableTimeChecks>("_DbgDisableTimeChecks",
                                                "Debug function to raise the max time for inference to a day"),
    vorn::kMethodsEnd};

// Expects gState to hold the module dict, sys, kLogIndent's value and the filter class already,
// and the module dict to have pyutils bound. Returns 0, or -1 with an error set at the first step
// that fails; what was stored before that stays.
int DefineConstants(PyObject* module) {
  State& s = *gState;
  PyObject* const dict = s.module_dict.get();
  // Only a starting value: the debugger check below may replace it, and it is not published until
  // that is settled.
  s.max_inference_time = kDefaultMaxInferenceTime;
  s.max_triples_to_look_for = kMaxTriplesToLookFor;
  if (PyDict_SetItemString(dict, "kLogIndent", s.log_indent.get()) < 0) return -1;
  s.basic_type_names = MakeStrSet({"dict", "list", "tuple", "int", "float", "bool", "frame", "exception"});
  if (!s.basic_type_names) return -1;
  s.builtin_to_typing = PyRef::Steal(
      Py_BuildValue("{s:s,s:s,s:s,s:s}", "dict", "Dict", "list", "List", "tuple", "Tuple", "set", "Set"));
  s.typing_to_builtin = PyRef::Steal(PyDict_New());
  if (!s.builtin_to_typing || !s.typing_to_builtin) return -1;
  PyObject *key, *value;
  // The reverse dict is derived from the first, so the two cannot disagree: "dict" to "Dict" gives
  // "Dict" to "dict". This relies on the typing names being distinct. key and value are borrowed,
  // and the dict being walked is not changed.
  for (Py_ssize_t pos = 0; PyDict_Next(s.builtin_to_typing.get(), &pos, &key, &value);) {
    if (PyDict_SetItem(s.typing_to_builtin.get(), value, key) < 0) return -1;
  }
  PyObject* const pyutils = PyDict_GetItemString(dict, "pyutils");  // borrowed: bound by the imports
  s.long_type = pyutils ? PyRef::Steal(PyObject_GetAttrString(pyutils, "long")) : PyRef();
  if (!s.long_type) {
    // A missing pyutils leaves no error behind, so a NameError is set here. If pyutils is there
    // but reading long failed, that error is kept.
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_NameError, "name 'pyutils' is not defined");
    return -1;
  }
  const int debugger = DebuggerActive();
  if (debugger < 0) return -1;
  if (debugger) s.max_inference_time = kDebuggerMaxInferenceTime;
  // The module gets the same set and dict objects that gState holds, not copies, so a change made
  // through the module is seen by native code too.
  if (PyDict_SetItemString(dict, "kBasicTypeNames", s.basic_type_names.get()) < 0 || PublishBudget() < 0 ||
      PyDict_SetItemString(dict, "kBuiltinToTypingDict", s.builtin_to_typing.get()) < 0 ||
      PyDict_SetItemString(dict, "kTypingToBuiltinDict", s.typing_to_builtin.get()) < 0) {
    return -1;
  }
  if (vorn::PublishFunctions(module, kModuleFunctionRows) < 0) return -1;
  s.slot_for_binary_op = MakeOperatorTable(kBinaryOperatorSlots);
  s.slot_for_unary_op = MakeOperatorTable(kUnaryOperatorSlots);
  if (!s.slot_for_binary_op || !s.slot_for_unary_op || MakeFilters() < 0) return -1;
  // This has to follow MakeFilters, which creates the filter being published.
  if (PyDict_SetItemString(dict, "_kDefInfoOnly", s.def_info_only.get()) < 0) return -1;
  PyObject* const object_type = reinterpret_cast<PyObject*>(&PyBaseObject_Type);
  // Two bare objects are distinct from each other and from every other value, so an identity test
  // can tell these markers from anything an iterator yields.
  s.exhausted_iter_value = PyRef::Steal(PyObject_CallNoArgs(object_type));
  s.not_started_iter_value = PyRef::Steal(PyObject_CallNoArgs(object_type));
  if (!s.exhausted_iter_value || !s.not_started_iter_value) return -1;
  s.max_unused_iter_list_length = kMaxUnusedIterListLength;
  // Each pool gets a list of its own and starts out empty.
  for (PyRef* pool : {&s.unused_info_bytes_iters, &s.unused_single_resolved_iters, &s.unused_nest_record_iters}) {
    *pool = PyRef::Steal(PyList_New(0));
    if (!*pool) return -1;
  }
  return 0;
}

}  // namespace zorezive::typesolver
