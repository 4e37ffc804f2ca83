// CClassDetailsImpl: what the typing support keeps for one class: its
// definitions, the scope name it defines (with the subscripts of a
// specialised class), its type variables and the records of its bases.
// The class-details lookup builds each record and fills it through the
// setters here, in their order; specialisation is in specialize.cpp.
#include "common/args.h"
#include "common/binding.h"
#include "common/methods.h"
#include "common/types.h"
#include "zorezive/namefacts/namefacts_api.h"
#include "zorezive/typesolver/typing/typing.h"

namespace zorezive::typesolver {

namespace {

using ClassDetails = api::ClassDetailsObject;
using typing::AsDetails;
using typing::IsDetails;

// A new list of the items of any iterable.
bool TakeNewList(PyObject*& field, PyObject* items) {
  // The copy is made before the field is touched, so an iterable that fails leaves the old list in
  // place with the error set. PySequence_List copies even when given a list, so the record never
  // shares the caller's.
  PyObject* const list = PySequence_List(items);
  if (!list) return false;
  SetRef(field, list);
  return true;
}

// The type variables, copied; the substitution memos were made from the
// old ones (a record handed out while it was being filled), so they go.
int SetOrderedTypeVars(ClassDetails* self, PyObject* ordered_type_vars, PyObject* pyi_ordered_type_vars) {
  if (!TakeNewList(self->fOrderedTypeVars, ordered_type_vars) ||
      !TakeNewList(self->fPyiOrderedTypeVars, pyi_ordered_type_vars)) {
    return -1;
  }
  // None is also what DetailsInit puts here, so both memos return to their starting state.
  SetRef(self->_fTypeVarSubstitutionDict, NewNone());
  SetRef(self->_fPyiTypeVarSubstitutionDict, NewNone());
  return 0;
}

// Overwrites both flags with 0 or 1. Called with (0, 0) and followed by a base whose
// fIsGenericSubClass is true, the record ends as not generic but a generic subclass; in the
// opposite order this call would wipe out what the base had contributed.
int SetIsGenericClass(ClassDetails* self, int is_generic_class, int is_generic_sub_class) {
  self->fIsGenericClass = is_generic_class != 0;
  self->fIsGenericSubClass = is_generic_sub_class != 0;
  return 0;
}

// Accepts a list or a subclass of it; a tuple, another iterable or None gives a TypeError. The
// setters call it before they store anything, so a wrong type leaves the record as it was.
bool CheckList(PyObject* value, const char* name) {
  if (PyList_Check(value)) return true;
  PyErr_Format(PyExc_TypeError, "Argument '%.200s' has incorrect type (expected list, got %.200s)", name,
               Py_TYPE(value)->tp_name);
  return false;
}

// Only ever clears fAllBasesResolved and only ever sets fIsGenericSubClass,
// so it follows _SetIsGenericClass.
int SetImmediateBaseClassList(ClassDetails* self, PyObject* immediate_base_list) {
  if (!CheckList(immediate_base_list, "immediate_base_list")) return -1;
  // The caller's list itself is kept, not a copy. A later change to it shows in the record, but
  // the flags worked out below are not worked out again.
  SetRef(self->fImmediateBaseList, NewRef(immediate_base_list));
  // The loop reads a tuple made from the list: it holds its own references to the pairs and keeps
  // its length whatever happens to the list meanwhile.
  const PyRef items = PyRef::Steal(PySequence_Tuple(immediate_base_list));
  if (!items) return -1;
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(items.get()); ++i) {
    PyObject* const pair = PyTuple_GET_ITEM(items.get(), i);
    // The list and the flags from earlier pairs are already stored when a bad pair turns up, so
    // after -1 the record is partly updated. GetClassDetailsByName takes the record's entry out of
    // the cache when its fill fails.
    if (!PyTuple_Check(pair) || PyTuple_GET_SIZE(pair) != 2) {
      PyErr_Format(PyExc_TypeError, "a base must be a (name, record) pair, not %R", pair);
      return -1;
    }
    PyObject* const base = PyTuple_GET_ITEM(pair, 1);
    // None stands for a base without a record. It says nothing about being generic, and the
    // remaining bases are still looked at.
    if (base == Py_None) {
      self->fAllBasesResolved = false;
      continue;
    }
    if (!IsDetails(base)) {
      PyErr_Format(PyExc_TypeError, "a base record must be a CClassDetailsImpl or None, not %.200s",
                   Py_TYPE(base)->tp_name);
      return -1;
    }
    // One level is enough, because a filled base has already gathered these flags from its own
    // bases. With a resolved base, a None and a base that is a generic subclass, the record ends
    // with fAllBasesResolved false and fIsGenericSubClass true. A base still under construction,
    // as when a class is its own ancestor, gives its flags as they stand at that moment.
    if (!AsDetails(base)->fAllBasesResolved) self->fAllBasesResolved = false;
    if (AsDetails(base)->fIsGenericSubClass) self->fIsGenericSubClass = true;
  }
  return 0;
}

// The list given is the whole of it: no shared ancestry follows.
int SetAllBaseDetailsList(ClassDetails* self, PyObject* all_base_details_list) {
  if (!CheckList(all_base_details_list, "all_base_details_list")) return -1;
  SetRef(self->fAllBaseDetailsList, NewRef(all_base_details_list));
  // AllBaseDetails hands out the stored list as it is only while this field is null; left set, it
  // would send the next reader on a walk instead.
  Py_CLEAR(self->all_bases_rest);
  // Nothing is known yet about the new list, so both marks fall back to false. A caller that knows
  // better sets them after this call, as FillRecord does; set before it, they would be lost.
  self->settled = false;
  self->bases_end_with_object = false;
  return 0;
}

// Only sets the mark: none of the setters above looks at fFinalized, so it does not lock the
// record against further changes.
int Finalize(ClassDetails* self) {
  self->fFinalized = true;
  return 0;
}

// The entries are matched to the fields of ClassDetailsOps by position. SetImmediateBaseClassList
// and SetAllBaseDetailsList have the same signature, so swapping them would compile and fail only
// at run time. Native callers and the script faces below both go through this table.
const api::ClassDetailsOps kDetailsOps{
    SetOrderedTypeVars,
    SetIsGenericClass,
    SetImmediateBaseClassList,
    SetAllBaseDetailsList,
    Finalize,
    typing::SpecializeSingle,
    typing::FindMatchingDetails,
    typing::NameMatches,
    typing::Specialize,
    typing::SpecializeWithGivenSubscripts,
    typing::SpecializeScopeName,
    typing::GetTypeVarSubstitutionDict,
    typing::BuildTypeVarSubstitutionDict,
};

using DetailsRefs =
    vorn::RefFields<ClassDetails, &ClassDetails::fDefinedScopeName, &ClassDetails::fNoSubscriptsDefinedScopeName,
                    &ClassDetails::fSubscripts, &ClassDetails::fPrimarySingle, &ClassDetails::fAllSingles,
                    &ClassDetails::fOrderedTypeVars, &ClassDetails::fPyiOrderedTypeVars, &ClassDetails::fRawTree,
                    &ClassDetails::fResolvedBaseList, &ClassDetails::fImmediateBaseList,
                    &ClassDetails::fAllBaseDetailsList, &ClassDetails::_fTypeVarSubstitutionDict,
                    &ClassDetails::_fPyiTypeVarSubstitutionDict, &ClassDetails::_fTypingSupport,
                    &ClassDetails::_fLocCache, &ClassDetails::all_bases_rest, &ClassDetails::lookup_key,
                    &ClassDetails::base_records, &ClassDetails::own_scopes>;

// The order gives the indexes DetailsInit reads: 0 to 2 are the definitions and the typing
// support, 3 to 6 the optional lists, 7 and 8 the flags. Keywords must be spelt exactly as here,
// is_generic_subclasss included.
constexpr vorn::Params kInitParams{"__init__",
                                   {"primary_single", "all_singles", "typing_support", "raw_tree=None",
                                    "resolved_base_list=None", "ordered_type_vars=None",
                                    "pyi_ordered_type_vars=None", "is_generic=False", "is_generic_subclasss=False"},
                                   3};

// Returns false with the error set, so that a bool function can refuse and return in one
// statement; DetailsInit ignores the result and returns -1 itself.
bool Refuse(PyObject* value, const char* expected, const char* name) {
  PyErr_Format(PyExc_TypeError, "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)", name,
               expected, Py_TYPE(value)->tp_name);
  return false;
}

// A list argument: the list itself, or a new empty list for None.
bool TakeList(PyObject*& field, PyObject* value, const char* name) {
  value = Obj(value);
  if (value != Py_None && !PyList_Check(value)) return Refuse(value, "list", name);
  // A list given is shared with the caller, unlike in SetOrderedTypeVars, which copies. None gets
  // a new list for each field, so no two fields or records share an empty one.
  PyObject* const list = value == Py_None ? PyList_New(0) : NewRef(value);
  if (!list) return false;
  SetRef(field, list);
  return true;
}

// Works in two steps: the argument types, the flags and the scope names are settled first, in
// locals, and fields are written only from the set of definitions on. A wrong primary_single
// therefore leaves the record as DetailsNew made it.
int DetailsInit(PyObject* obj, PyObject* args, PyObject* kwargs) {
  PyObject* arg[9];
  if (!kInitParams.Unpack(args, kwargs, arg)) return -1;
  ClassDetails* const self = vorn::As<ClassDetails>(obj);
  PyObject* const primary = arg[0];
  PyObject* const support = arg[2];
  if (!PyObject_TypeCheck(primary, nf::SingleResolvedInfoClass)) {
    Refuse(primary, "zorezive.namefacts.CSingleResolvedInfo", "primary_single");
    return -1;
  }
  if (!vorn::CheckInstanceArg(support, vorn::AsType(gState->typing_support_class), "typing_support")) return -1;
  int flags[2] = {0, 0};
  for (int i = 0; i < 2; ++i) {
    // A flag left out arrives as null and stays 0. The assignment inside the condition lets a
    // truth test that raises stop the construction at once.
    if (arg[7 + i] && (flags[i] = PyObject_IsTrue(arg[7 + i])) < 0) return -1;
  }
  const PyRef defined = PyRef::Steal(PyObject_CallMethod(primary, "GetDefinedScopeName", nullptr));
  if (!defined) return -1;
  // These values stand when the definition defines no scope name: the name without subscripts is
  // then None as well, and there are no subscripts.
  PyRef no_subscripts = defined, subscripts = PyRef::Borrow(Py_None);
  if (defined.get() != Py_None) {
    const PyRef split = PyRef::Steal(nf::SplitScopeNameFromSuffixes(defined.get()));
    if (!split) return -1;
    // The three pointers are borrowed from the split tuple, which goes at the end of this block;
    // that is why subs is put into a PyRef of its own before then.
    PyObject *base, *index, *subs;
    if (!PyArg_ParseTuple(split.get(), "OOO", &base, &index, &subs)) return -1;
    // The index stays in the name and the place for subscripts is left empty: the parts Box, 0 and
    // [int] give Box|0|, while [int] goes to fSubscripts.
    no_subscripts = PyRef::Steal(PyUnicode_FromFormat("%U|%S|", base, index));
    subscripts = PyRef::Borrow(subs);
    if (!no_subscripts) return -1;
  }
  // The definitions are copied into a new set, so any iterable of hashable items will do and the
  // caller's own set stays separate from the record's.
  PyObject* const all = PySet_New(arg[1]);
  if (!all) return -1;
  SetRef(self->fAllSingles, all);
  // The two base lists take no argument: passing None is just the way to get a new empty list for
  // each, to be replaced later by the setters or by ShareAllBases.
  if (!TakeList(self->fRawTree, arg[3], "raw_tree") ||
      !TakeList(self->fResolvedBaseList, arg[4], "resolved_base_list") ||
      !TakeList(self->fOrderedTypeVars, arg[5], "ordered_type_vars") ||
      !TakeList(self->fPyiOrderedTypeVars, arg[6], "pyi_ordered_type_vars") ||
      !TakeList(self->fImmediateBaseList, Py_None, "") || !TakeList(self->fAllBaseDetailsList, Py_None, "")) {
    return -1;
  }
  self->fIsGenericClass = flags[0];
  self->fIsGenericSubClass = flags[1];
  SetRef(self->fDefinedScopeName, NewRef(defined.get()));
  SetRef(self->fNoSubscriptsDefinedScopeName, NewRef(no_subscripts.get()));
  SetRef(self->fSubscripts, NewRef(subscripts.get()));
  SetRef(self->fPrimarySingle, NewRef(primary));
  self->fFinalized = false;
  // Starts true because SetImmediateBaseClassList can only clear it; a class without bases thus
  // counts as fully resolved.
  self->fAllBasesResolved = true;
  SetRef(self->_fTypeVarSubstitutionDict, NewNone());
  SetRef(self->_fPyiTypeVarSubstitutionDict, NewNone());
  SetRef(self->_fTypingSupport, NewRef(support));
  PyObject* const loc_cache =
      support == Py_None ? Py_None : PyObject_GetAttrString(support, "_fLocCache");
  if (!loc_cache) return -1;
  // The attribute read has already given a new reference, which the field takes over, while the
  // None chosen above is borrowed and needs one made. The cache is read once, here, so the record
  // does not follow a later change of the support's attribute.
  SetRef(self->_fLocCache, support == Py_None ? NewNone() : loc_cache);
  return 0;
}

PyObject* DetailsNew(PyTypeObject* type, PyObject*, PyObject*) {
  PyObject* const obj = type->tp_alloc(type, 0);
  if (!obj) return nullptr;
  ClassDetails* const self = vorn::As<ClassDetails>(obj);
  // Set on creation and not in DetailsInit, because the script methods call through ops and would
  // otherwise meet a null table on an object made by __new__ alone.
  self->ops = &kDetailsOps;
  // all_bases_rest, lookup_key, base_records and own_scopes are left out on purpose and stay null
  // from the allocation. Null is how they say "not set": IsCurrent, for one, takes a non-null
  // base_records to be a list and reads its size unchecked, so None there would break it.
  for (PyObject** field :
       {&self->fDefinedScopeName, &self->fNoSubscriptsDefinedScopeName, &self->fSubscripts, &self->fPrimarySingle,
        &self->fAllSingles, &self->fOrderedTypeVars, &self->fPyiOrderedTypeVars, &self->fRawTree,
        &self->fResolvedBaseList, &self->fImmediateBaseList, &self->fAllBaseDetailsList,
        &self->_fTypeVarSubstitutionDict, &self->_fPyiTypeVarSubstitutionDict, &self->_fTypingSupport,
        &self->_fLocCache}) {
    *field = NewNone();
  }
  self->fAllBasesResolved = true;
  return obj;
}

PyObject* DetailsRepr(PyObject* self) {
  return PyUnicode_FromFormat("CClassDetailsImpl(%R)", Obj(vorn::As<ClassDetails>(self)->fPrimarySingle));
}

// ---- script faces ----

ClassDetails* Self(PyObject* self) { return vorn::As<ClassDetails>(self); }

constexpr vorn::Params kSetOrderedParams{"_SetOrderedTypeVars", {"ordered_type_vars", "pyi_ordered_type_vars"}};

PyObject* PySetOrderedTypeVars(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  if (!kSetOrderedParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  // The setters report through an int: a negative status becomes null with the error already set,
  // anything else becomes None.
  return vorn::NewNoneOrNull(Self(self)->ops->_SetOrderedTypeVars(Self(self), arg[0], arg[1]));
}

constexpr vorn::Params kSetGenericParams{"_SetIsGenericClass", {"is_generic_class", "is_generic_sub_class"}};

PyObject* PySetIsGenericClass(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  if (!kSetGenericParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  const int generic = PyObject_IsTrue(arg[0]);
  // When the first truth test has raised, the second is skipped, since no more Python code may run
  // with an error pending; the -1 then lets one check cover both.
  const int sub = generic < 0 ? -1 : PyObject_IsTrue(arg[1]);
  if (sub < 0) return nullptr;
  return vorn::NewNoneOrNull(Self(self)->ops->_SetIsGenericClass(Self(self), generic, sub));
}

constexpr vorn::Params kSetImmediateParams{"_SetImmediateBaseClassList", {"immediate_base_list"}};

PyObject* PySetImmediateBaseClassList(PyObject* self, PyObject* list) {
  return vorn::NewNoneOrNull(Self(self)->ops->_SetImmediateBaseClassList(Self(self), list));
}

constexpr vorn::Params kSetAllBasesParams{"_SetAllBaseDetailsList", {"all_base_details_list"}};

PyObject* PySetAllBaseDetailsList(PyObject* self, PyObject* list) {
  return vorn::NewNoneOrNull(Self(self)->ops->_SetAllBaseDetailsList(Self(self), list));
}

PyObject* PyFinalize(PyObject* self, PyObject*) { return vorn::NewNoneOrNull(Self(self)->ops->_Finalize(Self(self))); }

constexpr vorn::Params kNameMatchesParams{"_NameMatches", {"loc", "cls_name", "no_subscript_match"}};
constexpr vorn::Params kFindMatchingParams{"_FindMatchingDetails", {"loc", "cls_name", "no_subscript_match"}};

// Shared by the two name look-ups, which differ only in the method name their params carry. It
// checks cls_name and the flag but passes loc on as it came. False means that an error is set.
bool UnpackNameArgs(const vorn::Params<3>& params, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                    PyObject* (&arg)[3], int& no_subscript_match) {
  if (!params.Unpack(args, nargs, kwnames, arg)) return false;
  if (!PyUnicode_Check(arg[1])) {
    PyErr_Format(PyExc_TypeError, "Argument 'cls_name' has incorrect type (expected str, got %.200s)",
                 Py_TYPE(arg[1])->tp_name);
    return false;
  }
  no_subscript_match = PyObject_IsTrue(arg[2]);
  return no_subscript_match >= 0;
}

PyObject* PyNameMatches(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[3];
  int no_subscripts = 0;
  if (!UnpackNameArgs(kNameMatchesParams, args, nargs, kwnames, arg, no_subscripts)) return nullptr;
  const int answer = Self(self)->ops->_NameMatches(Self(self), arg[0], arg[1], no_subscripts);
  // The answer has three states: negative is an error and gives null, 0 and 1 become False and
  // True.
  return answer < 0 ? nullptr : PyBool_FromLong(answer);
}

PyObject* PyFindMatchingDetails(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[3];
  int no_subscripts = 0;
  if (!UnpackNameArgs(kFindMatchingParams, args, nargs, kwnames, arg, no_subscripts)) return nullptr;
  return Self(self)->ops->_FindMatchingDetails(Self(self), arg[0], arg[1], no_subscripts);
}

// fAllBaseDetailsList is missing here because its value may first have to be put together from
// shared ancestry; it is read through kDetailsGetSet instead.
PyMemberDef kDetailsMembers[] = {
    vorn::Member<&ClassDetails::fIsGenericClass>("fIsGenericClass",
                                                 "The class is one of typing's generic base classes."),
    vorn::Member<&ClassDetails::fIsGenericSubClass>("fIsGenericSubClass", "The class is or derives from such a class."),
    vorn::Member<&ClassDetails::fDefinedScopeName>("fDefinedScopeName",
                                                   "The scope name the class defines, subscripts included."),
    vorn::Member<&ClassDetails::fNoSubscriptsDefinedScopeName>("fNoSubscriptsDefinedScopeName",
                                                               "That scope name without subscripts, with an index."),
    vorn::Member<&ClassDetails::fSubscripts>("fSubscripts", "The subscripts of a specialised class, or None."),
    vorn::Member<&ClassDetails::fPrimarySingle>("fPrimarySingle", "The primary definition."),
    vorn::Member<&ClassDetails::fAllSingles>("fAllSingles", "Every definition of the class."),
    vorn::Member<&ClassDetails::fOrderedTypeVars>("fOrderedTypeVars",
                                                  "The type variables in the order subscripts bind them."),
    vorn::Member<&ClassDetails::fPyiOrderedTypeVars>("fPyiOrderedTypeVars", "The same for code in stubs."),
    vorn::Member<&ClassDetails::fRawTree>("fRawTree", "Kept from construction."),
    vorn::Member<&ClassDetails::fResolvedBaseList>("fResolvedBaseList", "Kept from construction."),
    vorn::Member<&ClassDetails::fImmediateBaseList>("fImmediateBaseList",
                                                    "The immediate bases: (name, record or None) pairs."),
    vorn::Member<&ClassDetails::fFinalized>("fFinalized", "Whether the record is complete."),
    vorn::Member<&ClassDetails::fAllBasesResolved>("fAllBasesResolved", "Whether every base could be resolved."),
    vorn::Member<&ClassDetails::_fTypeVarSubstitutionDict>("_fTypeVarSubstitutionDict",
                                                           "Memo of the type-variable substitution."),
    vorn::Member<&ClassDetails::_fPyiTypeVarSubstitutionDict>("_fPyiTypeVarSubstitutionDict",
                                                              "The same memo for stubs."),
    vorn::Member<&ClassDetails::_fTypingSupport>("_fTypingSupport", "The typing support that built the record."),
    vorn::Member<&ClassDetails::_fLocCache>("_fLocCache", "That typing support's location cache."),
    vorn::kMembersEnd};

// Each script reader gets a list of its own: changing it changes no record.
// The native readers only read, and take the record's list itself.
PyObject* GetAllBaseDetailsList(PyObject* self, void*) {
  const PyRef list = PyRef::Steal(AllBaseDetails(Self(self)));
  // Compared after the call, because AllBaseDetails may just have stored the list it returns. Only
  // the record's own list needs a copy; a long one, gathered and not kept, already belongs to this
  // reader alone.
  if (list && PyList_Check(list.get()) && list.get() == Obj(Self(self)->fAllBaseDetailsList)) {
    return PyList_GetSlice(list.get(), 0, PY_SSIZE_T_MAX);
  }
  return list.NewRef();
}

PyGetSetDef kDetailsGetSet[] = {
    vorn::GetSet<&GetAllBaseDetailsList>("fAllBaseDetailsList", "The records of all bases, in search order."),
    vorn::kGetSetEnd};

// Records take part in reference cycles: a record holds its typing support, whose cache holds the
// record. The collector sees only the fields named in DetailsRefs, so a new reference field must
// be added there, and also to the loop in DetailsNew unless null is to mean unset.
PyType_Slot kDetailsSlots[] = {
    vorn::DocSlot("CClassDetailsImpl", kInitParams, " The details of one class "),
    {Py_tp_new, vorn::SlotFn<&DetailsNew>},
    {Py_tp_init, vorn::SlotFn<&DetailsInit>},
    {Py_tp_dealloc, vorn::SlotFn<&DetailsRefs::Dealloc>},
    {Py_tp_traverse, vorn::SlotFn<&DetailsRefs::Traverse>},
    {Py_tp_clear, vorn::SlotFn<&DetailsRefs::Clear>},
    {Py_tp_repr, vorn::SlotFn<&DetailsRepr>},
    {Py_tp_members, kDetailsMembers},
    {Py_tp_getset, kDetailsGetSet},
    {0, nullptr}};

PyType_Spec kDetailsSpec{.name = "zorezive.typesolver.CClassDetailsImpl",
                         .basicsize = sizeof(ClassDetails),
                         .flags = vorn::kFinalGcTypeFlags,
                         .slots = kDetailsSlots};

PyMethodDef kDetailsRecordRows[] = {
    vorn::Method<&PySetOrderedTypeVars>(kSetOrderedParams, "Sets the type variables (copied)."),
    vorn::Method<&PySetIsGenericClass>(kSetGenericParams, "Sets the two generic flags."),
    vorn::MethodO<&PySetImmediateBaseClassList>(kSetImmediateParams, "Sets the immediate bases and their flags."),
    vorn::MethodO<&PySetAllBaseDetailsList>(kSetAllBasesParams, "Sets the records of all bases."),
    vorn::MethodNoArgs<&PyFinalize>("_Finalize", "Marks the record complete."),
    vorn::Method<&PyFindMatchingDetails>(kFindMatchingParams, "This record or the base record of the class, or None."),
    vorn::Method<&PyNameMatches>(kNameMatchesParams, "Whether the named class is this record's class."),
    vorn::kMethodsEnd};

}  // namespace

// A record keeps its bases in one of two forms: the whole list, with all_bases_rest null, or a
// start of the list plus the base whose ancestry continues it. For a chain D, C, object, D may
// hold an empty list and (C), and the walk gives C, then object. The result may be the record's
// own list, so callers must not change it. Null means an error.
PyObject* AllBaseDetails(api::ClassDetailsObject* d) {
  if (!d->all_bases_rest) return NewRef(Obj(d->fAllBaseDetailsList));
  PyRef list = PyRef::Steal(PyList_New(0));
  if (!list || WalkAllBases(d, [&](PyObject* record) { return PyList_Append(list.get(), record); }) < 0) {
    return nullptr;
  }
  // A short list is kept, so that it is not walked again; a long one would
  // make the records of a deep hierarchy quadratic.
  if (PyList_GET_SIZE(list.get()) <= kKeptAllBasesLength) {
    // The two fields form one state: the list is the whole of the bases only while all_bases_rest
    // is null, so storing the full list and clearing the rest belong together.
    SetRef(d->fAllBaseDetailsList, list.NewRef());
    Py_CLEAR(d->all_bases_rest);
  }
  return list.release();
}

// Puts the record into the shared form. Both new objects are made before either field is touched,
// so running out of memory leaves the record as it was. The settled and bases_end_with_object
// marks are left to the caller.
int ShareAllBases(api::ClassDetailsObject* d, PyObject* base) {
  PyObject* const none_before = PyList_New(0);
  PyObject* const rest = none_before ? PyTuple_Pack(1, base) : nullptr;
  if (!rest) {
    // Reached when either allocation failed, so the list may be null here.
    Py_XDECREF(none_before);
    return -1;
  }
  SetRef(d->fAllBaseDetailsList, none_before);
  SetRef(d->all_bases_rest, rest);
  return 0;
}

// Joins the rows of this file with those of the specialisation, by script name; a name in the list
// must be spelt as in its row. The table is static because Python's method objects point into it
// and do not copy the rows.
PyMethodDef* ClassDetailsRows() {
  static PyMethodDef* const rows = typing::RowsInOrder(
      {kDetailsRecordRows, typing::kSpecializeRows},
      {"_SetOrderedTypeVars", "_SetIsGenericClass", "_SetImmediateBaseClassList", "_SetAllBaseDetailsList",
       "_Finalize", "SpecializeSingle", "_FindMatchingDetails", "_NameMatches", "Specialize",
       "_SpecializeWithGivenSubscripts", "_SpecializeScopeName", "_GetTypeVarSubstitionDict",
       "_BuildTypeVarSubstitionDict"});
  return rows;
}

int AddClassDetailsClass(PyObject* module) {
  PyTypeObject* const type = vorn::AddHeapType(module, &kDetailsSpec);
  // The global state takes over the reference to the type. NewRecord calls the class through it,
  // so this must have run before the first class lookup.
  gState->class_details_class = PyRef::Steal(reinterpret_cast<PyObject*>(type));
  return type ? vorn::binding::PublishOpTable(type, &kDetailsOps) : -1;
}

}  // namespace zorezive::typesolver
