// The overload records: one parameter of a def with what its hint
// resolved to, one def prepared for matching, and the group of defs a call
// chooses among. They are plain script-level classes (a class statement's
// namespace: __module__, __qualname__ and __init__), so scripts read and
// write their fields as any object's; the constructors store what they are
// given, and an overload computes its counts and lists once.
#include <climits>

#include "common/function.h"
#include "common/methods.h"
#include "zorezive/typesolver/overloads/callable.h"

namespace zorezive::typesolver {

namespace {

// Attribute names shared by the constructors below and handed out by Names(). The slots stay empty
// until MakeNames fills them, so that must succeed before a record is built or a field is read
// through them.
RecordNames gNames;

// Returns 0, or -1 with the exception set. The caller keeps its own reference to the value.
int SetField(PyObject* obj, const PyRef& name, PyObject* value) { return PyObject_SetAttr(obj, name.get(), value); }

constexpr vorn::Params kGroupInitParams{"__init__", {"self", "overload_list"}};
constexpr vorn::Params kArgDataInitParams{
    "__init__", {"self", "arg_info", "hint_resolved", "is_slice", "typevar_names", "literal_values"}};
// OverloadInit reads its arguments by position in this list: has_varargs_arg is arg[5] and
// has_kw_arg is arg[6]. NewOverload passes its values in the same order, so a reordering has to be
// made in all these places and in the name list of AddOverloadRecordClasses.
constexpr vorn::Params kOverloadInitParams{"__init__",
                                           {"self", "def_single", "def_unpacked", "pos_arg_list", "kw_arg_dict",
                                            "has_varargs_arg", "has_kw_arg", "bound_self_arg",
                                            "typevar_names_in_return_hint"}};

// The record being set up is arg[0], because self is declared as an ordinary parameter, as in a
// def. The unnamed first C parameter is not used.
PyObject* GroupInit(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  if (!kGroupInitParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  return SetField(arg[0], gNames.overload_list, arg[1]) < 0 ? nullptr : NewNone();
}

PyObject* ArgDataInit(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[6];
  if (!kArgDataInitParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  // In parameter order without self, so fields[i] takes arg[i + 1]: arg_info takes arg[1] and
  // literal_values takes arg[5].
  const PyRef* const fields[] = {&gNames.arg_info, &gNames.hint_resolved, &gNames.is_slice, &gNames.typevar_names,
                                 &gNames.literal_values};
  for (int i = 0; i < 5; ++i) {
    // Stops at the first failed write, and fields written before it keep their new values.
    if (SetField(arg[0], *fields[i], arg[i + 1]) < 0) return nullptr;
  }
  return NewNone();
}

// The six computed fields of an overload, from its stored ones.
int ComputeOverloadFields(PyObject* self, PyObject* pos_arg_list, PyObject* kw_arg_dict, PyObject* has_varargs_arg,
                          PyObject* has_kw_arg, PyObject* def_unpacked) {
  const RecordNames& n = gNames;
  // A new list, so the appends below leave the caller's pos_arg_list as it was. This list ends up
  // as all_arg_list: the positional entries first, then the keyword-only ones.
  PyRef all = PyRef::Steal(PySequence_List(pos_arg_list));
  if (!all) return -1;
  const PyRef values = PyRef::Steal(PyObject_CallMethod(kw_arg_dict, "values", nullptr));
  const PyRef it = values ? PyRef::Steal(PyObject_GetIter(values.get())) : PyRef();
  if (!it) return -1;
  // PyIter_Next returns null both at the end and on failure, so the PyErr_Occurred check after the
  // loop has to stay.
  while (PyRef entry = PyRef::Steal(PyIter_Next(it.get()))) {
    const PyRef info = Field(entry.get(), n.arg_info);
    const int kw_only = info ? FieldTruth(info.get(), n.kw_only) : -1;
    // Only keyword-only entries are added. An entry that sits in both containers with kw_only
    // false is therefore counted once, through pos_arg_list.
    if (kw_only < 0 || (kw_only && PyList_Append(all.get(), entry.get()) < 0)) return -1;
  }
  if (PyErr_Occurred()) return -1;
  long long hint_count = 0, min_count = 0, max_count = 0;
  bool any_slice = false;
  PyRef typevars = PyRef::Borrow(Py_None);
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(all.get()); ++i) {
    PyObject* const entry = PyList_GET_ITEM(all.get(), i);
    // Each lookup runs only if the one before it succeeded, so the single null test on value
    // covers the whole chain and no lookup starts with an exception pending.
    const PyRef info = Field(entry, n.arg_info);
    const PyRef hint = info ? Field(info.get(), n.type_hint) : PyRef();
    const int slice = hint ? FieldTruth(entry, n.is_slice) : -1;
    const PyRef names = slice >= 0 ? Field(entry, n.typevar_names) : PyRef();
    const PyRef value = names ? Field(info.get(), n.value) : PyRef();
    if (!value) return -1;
    if (hint.get() != Py_None) ++hint_count;
    if (slice) any_slice = true;
    if (names.get() != Py_None) {
      // The set is created at the first entry whose typevar_names is not None. If there is none,
      // all_arg_typevar_names stays None; an empty collection still yields an empty set. Being
      // new, the set can be updated without touching the entries' own collections.
      if (typevars.get() == Py_None) {
        typevars = PyRef::Steal(PySet_New(nullptr));
        if (!typevars) return -1;
      }
      if (_PySet_Update(typevars.get(), names.get()) < 0) return -1;
    }
    ++max_count;
    // An entry whose value is None counts towards both limits, any other only towards the maximum.
    // Three entries of which one has a value give a minimum of 2 and a maximum of 3.
    if (value.get() == Py_None) ++min_count;
  }
  const int kw = PyObject_IsTrue(has_kw_arg);
  // Either flag alone lifts the limit, so has_varargs_arg is tested only when has_kw_arg is false.
  // A failed first test skips the second and is caught by the check below.
  const int varargs = kw == 0 ? PyObject_IsTrue(has_varargs_arg) : 0;
  if (kw < 0 || varargs < 0) return -1;
  // LLONG_MAX stands for no upper limit. The minimum is unaffected: the three entries above would
  // then accept 2 or more.
  if (kw || varargs) max_count = LLONG_MAX;
  const PyRef return_hint = Field(def_unpacked, n.return_hint);
  if (!return_hint) return -1;
  // The return hint goes into the same count as the parameters, so two hinted parameters and a
  // hinted return give 3.
  if (return_hint.get() != Py_None) ++hint_count;
  const PyRef hints = PyRef::Steal(PyLong_FromLongLong(hint_count));
  const PyRef min = PyRef::Steal(PyLong_FromLongLong(min_count));
  const PyRef max = PyRef::Steal(PyLong_FromLongLong(max_count));
  if (!hints || !min || !max) return -1;
  if (SetField(self, n.type_hint_count, hints.get()) < 0 ||
      SetField(self, n.all_arg_typevar_names, typevars.get()) < 0 ||
      SetField(self, n.any_slice_hint, any_slice ? Py_True : Py_False) < 0 ||
      SetField(self, n.min_arg_count, min.get()) < 0 || SetField(self, n.max_arg_count, max.get()) < 0) {
    return -1;
  }
  return SetField(self, n.all_arg_list, all.get());
}

PyObject* OverloadInit(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[9];
  if (!kOverloadInitParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  // Stored in the constructor's order: has_kw_arg before has_varargs_arg.
  const std::pair<const PyRef*, PyObject*> stored[] = {
      {&gNames.def_single, arg[1]},        {&gNames.def_unpacked, arg[2]}, {&gNames.pos_arg_list, arg[3]},
      {&gNames.kw_arg_dict, arg[4]},       {&gNames.has_kw_arg, arg[6]},   {&gNames.has_varargs_arg, arg[5]},
      {&gNames.bound_self_arg, arg[7]},    {&gNames.typevar_names_in_return_hint, arg[8]}};
  // A failed write ends the constructor before anything is computed.
  for (const auto& [name, value] : stored) {
    if (SetField(arg[0], *name, value) < 0) return nullptr;
  }
  // The computed fields come from the arguments, not from the stored attributes, and are worked
  // out only here. A script that later writes pos_arg_list or has_kw_arg leaves the counts and
  // all_arg_list as they were.
  return ComputeOverloadFields(arg[0], arg[3], arg[4], arg[5], arg[6], arg[2]) < 0 ? nullptr : NewNone();
}

PyMethodDef kGroupInitRow = vorn::Method<&GroupInit>(kGroupInitParams, "Stores the overloads.");
PyMethodDef kArgDataInitRow = vorn::Method<&ArgDataInit>(kArgDataInitParams, "Stores the five fields.");
PyMethodDef kOverloadInitRow =
    vorn::Method<&OverloadInit>(kOverloadInitParams, "Stores the eight fields and computes the counts and lists.");

// type(name, (object,), {"__module__", "__qualname__", "__init__"}).
PyRef MakeRecordClass(PyObject* module, const char* name, const char* init_qualname, const PyMethodDef* row,
                      std::initializer_list<const char*> names) {
  // Every step from here on depends on the one before it, so a failure falls through as an empty
  // PyRef to the one check at the end, with its exception still set.
  const PyRef init = PyRef::Steal(vorn::NewFunction(
      row, vorn::FunctionSpec{.module = module, .qualname = init_qualname, .names = names}));
  const PyRef ns = init ? PyRef::Steal(Py_BuildValue("{s:s,s:s,s:O}", "__module__", api::kModuleName,
                                                     "__qualname__", name, "__init__", init.get()))
                        : PyRef();
  const PyRef bases = ns ? PyRef::Steal(PyTuple_Pack(1, reinterpret_cast<PyObject*>(&PyBaseObject_Type))) : PyRef();
  // Calling type with name, bases and namespace makes an ordinary class, which is why its
  // instances accept attribute writes from SetField and from scripts.
  const PyRef cls = bases ? PyRef::Steal(PyObject_CallFunction(reinterpret_cast<PyObject*>(&PyType_Type), "sOO",
                                                               name, bases.get(), ns.get()))
                          : PyRef();
  // PyModule_AddObject takes over the reference it is given when it succeeds, so it gets one of
  // its own and cls remains valid for the caller to keep.
  if (!cls || PyModule_AddObject(module, name, cls.NewRef()) < 0) return PyRef();
  return cls;
}

int MakeNames() {
  RecordNames& n = gNames;
  // Slot and text are the same word except in the last three rows, where the attribute is spelled
  // _replace, GetMatchingLiterals or SpecializeSingle.
  const std::pair<PyRef*, const char*> texts[] = {
      {&n.overload_list, "overload_list"},
      {&n.def_single, "def_single"},
      {&n.def_unpacked, "def_unpacked"},
      {&n.pos_arg_list, "pos_arg_list"},
      {&n.kw_arg_dict, "kw_arg_dict"},
      {&n.has_varargs_arg, "has_varargs_arg"},
      {&n.has_kw_arg, "has_kw_arg"},
      {&n.bound_self_arg, "bound_self_arg"},
      {&n.typevar_names_in_return_hint, "typevar_names_in_return_hint"},
      {&n.type_hint_count, "type_hint_count"},
      {&n.all_arg_typevar_names, "all_arg_typevar_names"},
      {&n.any_slice_hint, "any_slice_hint"},
      {&n.min_arg_count, "min_arg_count"},
      {&n.max_arg_count, "max_arg_count"},
      {&n.all_arg_list, "all_arg_list"},
      {&n.arg_info, "arg_info"},
      {&n.hint_resolved, "hint_resolved"},
      {&n.is_slice, "is_slice"},
      {&n.typevar_names, "typevar_names"},
      {&n.literal_values, "literal_values"},
      {&n.name, "name"},
      {&n.pos_index, "pos_index"},
      {&n.prefix, "prefix"},
      {&n.type_hint, "type_hint"},
      {&n.value, "value"},
      {&n.pos_only, "pos_only"},
      {&n.kw_only, "kw_only"},
      {&n.return_hint, "return_hint"},
      {&n.arg_info_list, "arg_info_list"},
      {&n.replace, "_replace"},
      {&n.get_matching_literals, "GetMatchingLiterals"},
      {&n.specialize_single, "SpecializeSingle"}};
  // Interned strings let attribute lookups match by pointer in the common case. A failure stops
  // here and leaves the later slots empty, and the caller then gives up before making any class.
  for (const auto& [slot, text] : texts) {
    *slot = vorn::Interned(text);
    if (!*slot) return -1;
  }
  return 0;
}

PyObject* Construct(const PyRef& cls, std::initializer_list<PyObject*> args) {
  // Room for nine arguments; the longest call, from NewOverload, passes eight. There is no bounds
  // check, so a longer list needs a larger array.
  PyObject* argv[9];
  size_t i = 0;
  for (PyObject* a : args) argv[i++] = a;
  // Calling the class runs its __init__ just as a script's call would. The arguments are borrowed
  // for the call, and the result is a new reference or null.
  return PyObject_Vectorcall(cls.get(), argv, i, nullptr);
}

}  // namespace

const RecordNames& Names() { return gNames; }

// Returns 1, 0 or -1. A missing attribute and a failed truth test both give -1, so test for a
// negative answer before using the result as a condition, since -1 would count as true.
int FieldTruth(PyObject* obj, const PyRef& name) {
  const PyRef value = Field(obj, name);
  return value ? PyObject_IsTrue(value.get()) : -1;
}

int AddOverloadRecordClasses(PyObject* module) {
  State& s = *gState;
  // The names come first, because the constructors of all three classes write their fields through
  // them.
  if (MakeNames() < 0) return -1;
  s.overload_group_class =
      MakeRecordClass(module, "_COverloadGroup", "_COverloadGroup.__init__", &kGroupInitRow, {"self", "overload_list"});
  if (!s.overload_group_class) return -1;
  // Each class is stored in the state as soon as it is made, since the New functions below call it
  // from there. When a later class fails, the earlier ones stay stored and the result is -1.
  s.overload_class = MakeRecordClass(module, "_COverload", "_COverload.__init__", &kOverloadInitRow,
                                     {"self", "def_single", "def_unpacked", "pos_arg_list", "kw_arg_dict",
                                      "has_varargs_arg", "has_kw_arg", "bound_self_arg",
                                      "typevar_names_in_return_hint"});
  if (!s.overload_class) return -1;
  s.overload_arg_data_class =
      MakeRecordClass(module, "_CSingleOverloadArgData", "_CSingleOverloadArgData.__init__", &kArgDataInitRow,
                      {"self", "arg_info", "hint_resolved", "is_slice", "typevar_names", "literal_values"});
  return s.overload_arg_data_class ? 0 : -1;
}

PyObject* NewOverloadGroup(PyObject* overload_list) { return Construct(gState->overload_group_class, {overload_list}); }

// Takes the constructor's parameters without self. Because the constructor also computes the
// counts, an entry lacking a needed attribute, such as arg_info, makes this return null with the
// exception set.
PyObject* NewOverload(PyObject* def_single, PyObject* def_unpacked, PyObject* pos_arg_list, PyObject* kw_arg_dict,
                      PyObject* has_varargs_arg, PyObject* has_kw_arg, PyObject* bound_self_arg,
                      PyObject* typevar_names_in_return_hint) {
  return Construct(gState->overload_class, {def_single, def_unpacked, pos_arg_list, kw_arg_dict, has_varargs_arg,
                                            has_kw_arg, bound_self_arg, typevar_names_in_return_hint});
}

PyObject* NewOverloadArgData(PyObject* arg_info, PyObject* hint_resolved, PyObject* is_slice,
                             PyObject* typevar_names, PyObject* literal_values) {
  return Construct(gState->overload_arg_data_class, {arg_info, hint_resolved, is_slice, typevar_names,
                                                     literal_values});
}

}  // namespace zorezive::typesolver
