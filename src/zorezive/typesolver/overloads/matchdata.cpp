// _CCallableMatchData: what one call's matching against one overload group
// learns once: the parsed arguments, and per argument its literal values
// and meanings, per overload the bindings its scoring made. Its caches are
// keyed by the argument and overload records themselves (identity).
#include "common/methods.h"
#include "common/types.h"
#include "zorezive/typesolver/overloads/callable.h"

namespace zorezive::typesolver {

namespace {

using MatchRefs = vorn::RefFields<MatchData, &MatchData::invoke_arg_list, &MatchData::invoke_kw_dict,
                                  &MatchData::value_list_for_invoke_arg, &MatchData::resolved_for_invoke_arg,
                                  &MatchData::typevar_bindings_for_overload>;

// Gives the object its starting state for both ways of making one, MatchDataNew and NewMatchData.
// On -1 some dict fields are null and an exception is set, so the caller must release the object
// and not hand it out.
int Fill(MatchData* self) {
  // None stands for arguments not filled in, which keeps an empty list or dict free to mean a call
  // without arguments of that kind.
  self->invoke_arg_list = NewNone();
  self->invoke_kw_dict = NewNone();
  self->invoke_args_unparsable = false;
  self->value_list_for_invoke_arg = PyDict_New();
  self->resolved_for_invoke_arg = PyDict_New();
  self->typevar_bindings_for_overload = PyDict_New();
  return self->value_list_for_invoke_arg && self->resolved_for_invoke_arg && self->typevar_bindings_for_overload
             ? 0
             : -1;
}

PyObject* MatchDataNew(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  // Python may pass null for either container when nothing was given, so each is tested before its
  // size is read.
  if ((args && PyTuple_GET_SIZE(args) > 0) || (kwargs && PyDict_GET_SIZE(kwargs) > 0)) {
    PyErr_SetString(PyExc_TypeError, "_CCallableMatchData() takes no arguments");
    return nullptr;
  }
  PyObject* const obj = type->tp_alloc(type, 0);
  if (!obj) return nullptr;
  if (Fill(AsMatchData(obj)) < 0) {
    // Dropping the sole reference runs the type's dealloc, which also lets go of the dicts that
    // were made before the failure.
    Py_DECREF(obj);
    return nullptr;
  }
  return obj;
}

// Fields whose assignment must be of one type (or None).
template <PyObject* MatchData::*kField>
PyObject* GetObjectField(PyObject* self, void*) {
  // Hands out the stored object itself, not a copy, so a script that changes a cache dict changes
  // what the matching sees.
  return NewRef(Obj(AsMatchData(self)->*kField));
}

// kList picks the accepted type: a list when true, a dict when false. None passes for both, and a
// refused value leaves the field as it was.
template <PyObject* MatchData::*kField, bool kList>
int SetTypedField(PyObject* self, PyObject* value, void*) {
  // Python calls a setter with null for a del statement; refusing it here keeps null out of the
  // field.
  if (!value) {
    PyErr_SetString(PyExc_TypeError, "the field cannot be deleted");
    return -1;
  }
  if (value != Py_None && !(kList ? PyList_Check(value) : PyDict_Check(value))) {
    PyErr_Format(PyExc_TypeError, "expected %s or None, got %.200s", kList ? "list" : "dict",
                 Py_TYPE(value)->tp_name);
    return -1;
  }
  // The new reference is taken before the old value is let go, so assigning a field its own
  // current value does not free it.
  SetRef(AsMatchData(self)->*kField, NewRef(value));
  return 0;
}

PyObject* GetUnparsable(PyObject* self, void*) { return PyBool_FromLong(AsMatchData(self)->invoke_args_unparsable); }

int SetUnparsable(PyObject* self, PyObject* value, void*) {
  if (!value) {
    PyErr_SetString(PyExc_TypeError, "the field cannot be deleted");
    return -1;
  }
  const int truth = PyObject_IsTrue(value);
  // The truth test can run script code and raise; returning first leaves the flag at its former
  // value.
  if (truth < 0) return -1;
  AsMatchData(self)->invoke_args_unparsable = truth != 0;
  return 0;
}

// The bool in each SetTypedField must fit the field: true for invoke_arg_list, which holds a list,
// and false for the four dict fields.
PyGetSetDef kMatchDataGetSet[] = {
    {"invoke_arg_list", GetObjectField<&MatchData::invoke_arg_list>,
     SetTypedField<&MatchData::invoke_arg_list, true>, "The positional arguments of the call, or None.", nullptr},
    {"invoke_kw_dict", GetObjectField<&MatchData::invoke_kw_dict>, SetTypedField<&MatchData::invoke_kw_dict, false>,
     "The keyword arguments of the call by keyword, or None.", nullptr},
    {"invoke_args_unparsable", GetUnparsable, SetUnparsable, "Whether the argument text failed to parse.", nullptr},
    {"value_list_for_invoke_arg", GetObjectField<&MatchData::value_list_for_invoke_arg>,
     SetTypedField<&MatchData::value_list_for_invoke_arg, false>, "The literal values of each argument.", nullptr},
    {"resolved_for_invoke_arg", GetObjectField<&MatchData::resolved_for_invoke_arg>,
     SetTypedField<&MatchData::resolved_for_invoke_arg, false>, "The meanings of each argument.", nullptr},
    {"typevar_bindings_for_overload", GetObjectField<&MatchData::typevar_bindings_for_overload>,
     SetTypedField<&MatchData::typevar_bindings_for_overload, false>, "The bindings each scored overload made.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr}};

// The list and dicts can end up in reference cycles, so the garbage collector needs the traverse
// and clear slots. Both work from the MatchRefs field list, so a new object field must be added
// there as well as in Fill.
PyType_Slot kMatchDataSlots[] = {
    {Py_tp_doc, const_cast<char*>("_CCallableMatchData()\n--\n\n What one call's matching learns once ")},
    {Py_tp_new, vorn::SlotFn<&MatchDataNew>},
    {Py_tp_dealloc, vorn::SlotFn<&MatchRefs::Dealloc>},
    {Py_tp_traverse, vorn::SlotFn<&MatchRefs::Traverse>},
    {Py_tp_clear, vorn::SlotFn<&MatchRefs::Clear>},
    {Py_tp_getset, kMatchDataGetSet},
    {0, nullptr}};

PyType_Spec kMatchDataSpec{.name = "zorezive.typesolver._CCallableMatchData",
                           .basicsize = sizeof(MatchData),
                           .flags = vorn::kFinalGcTypeFlags,
                           .slots = kMatchDataSlots};

}  // namespace

int AddMatchDataClass(PyObject* module) {
  PyTypeObject* const type = vorn::AddHeapType(module, &kMatchDataSpec, nullptr);
  // Stored even when the type could not be made; the reference is then null and the return value
  // reports the failure. NewMatchData reads this slot, so the class must be added before it is
  // called.
  gState->match_data_class = PyRef::Steal(reinterpret_cast<PyObject*>(type));
  return type ? 0 : -1;
}

// Makes an instance from C++ without an argument tuple, going straight to the allocator and Fill.
// Returns a new reference, or null with an exception set.
PyObject* NewMatchData() {
  PyTypeObject* const type = vorn::AsType(gState->match_data_class);
  PyObject* const obj = type->tp_alloc(type, 0);
  if (obj && Fill(AsMatchData(obj)) < 0) {
    Py_DECREF(obj);
    return nullptr;
  }
  return obj;
}

}  // namespace zorezive::typesolver
