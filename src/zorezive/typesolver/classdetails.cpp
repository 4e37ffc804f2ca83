// CClassDetailsImpl: what the typing support keeps for one class: its
// definitions, the scope name it defines (with the subscripts of a
// specialised class), its type variables and the records of its bases.
// Until specialisation lands, specialising a definition through a record
// gives the definition itself.
#include "common/args.h"
#include "common/binding.h"
#include "common/methods.h"
#include "common/types.h"
#include "zorezive/namefacts/namefacts_api.h"
#include "zorezive/typesolver/typesolver.h"

namespace zorezive::typesolver {

namespace {

using ClassDetails = api::ClassDetailsObject;

// The definition as specialised for this class: itself, until
// specialisation lands.
PyObject* SpecializeSingle(ClassDetails*, PyObject* single) { return NewRef(single); }

// The setters the class-details lookup fills a record through.
int SetOrderedTypeVars(ClassDetails* self, PyObject* ordered, PyObject* pyi_ordered) {
  // PySequence_List builds a new list from any iterable, so the record keeps its own copies and
  // later changes to the caller's sequences do not reach it. SetRef takes over the new reference,
  // which is why neither list is released here.
  PyObject* const first = PySequence_List(ordered);
  if (!first) return -1;
  SetRef(self->fOrderedTypeVars, first);
  PyObject* const second = PySequence_List(pyi_ordered);
  if (!second) return -1;
  SetRef(self->fPyiOrderedTypeVars, second);
  return 0;
}

// Two plain stores that cannot fail; the 0 fits the int result by which the neighbouring setters
// report failure.
int SetIsGenericClass(ClassDetails* self, int is_generic_class, int is_generic_sub_class) {
  self->fIsGenericClass = is_generic_class;
  self->fIsGenericSubClass = is_generic_sub_class;
  return 0;
}

// Only ever clears fAllBasesResolved and only ever sets fIsGenericSubClass.
int SetImmediateBaseClassList(ClassDetails* self, PyObject* list) {
  // The record shares this list with the caller instead of copying it, so a later change to the
  // list shows in the record, while the flags worked out below do not follow.
  SetRef(self->fImmediateBaseList, NewRef(list));
  const PyRef iter = PyRef::Steal(PyObject_GetIter(list));
  if (!iter) return -1;
  while (const PyRef item = PyRef::Steal(PyIter_Next(iter.get()))) {
    PyObject *name, *base;
    // name and base are borrowed from the pair, so they may be used only while item is alive, that
    // is, within this pass of the loop.
    if (!PyArg_ParseTuple(item.get(), "OO", &name, &base)) return -1;
    if (base == Py_None) {
      self->fAllBasesResolved = false;
      continue;
    }
    if (!PyObject_TypeCheck(base, vorn::AsType(gState->class_details_class))) continue;
    const ClassDetails* const record = vorn::As<ClassDetails>(base);
    // Both flags are inherited from the base's record as it stands now, so a base has to be filled
    // before the classes that derive from it. With the pairs (A, record) and (B, None), where A's
    // record is a generic subclass with all its bases resolved, this class ends up with
    // fIsGenericSubClass true and fAllBasesResolved false.
    if (!record->fAllBasesResolved) self->fAllBasesResolved = false;
    if (record->fIsGenericSubClass) self->fIsGenericSubClass = true;
  }
  // PyIter_Next gives null both at the end and on failure; the pending exception tells the two
  // apart.
  return PyErr_Occurred() ? -1 : 0;
}

// Like the immediate list, this one is shared with the caller and not copied.
int SetAllBaseDetailsList(ClassDetails* self, PyObject* list) {
  SetRef(self->fAllBaseDetailsList, NewRef(list));
  return 0;
}

// The entries are matched to the fields of ClassDetailsOps by position, so their order has to
// follow that struct; the trailing comments name the slots that have no function of their own yet.
const api::ClassDetailsOps kDetailsOps{
    SetOrderedTypeVars,
    SetIsGenericClass,
    SetImmediateBaseClassList,
    SetAllBaseDetailsList,
    NotYet<kSupportOwner>,  // _Finalize
    SpecializeSingle,
    NotYet<kSupportOwner>,  // _FindMatchingDetails
    NotYet<kSupportOwner>,  // _NameMatches
    NotYet<kSupportOwner>,  // Specialize
    NotYet<kSupportOwner>,  // _SpecializeWithGivenSubscripts
    NotYet<kSupportOwner>,  // _SpecializeScopeName
    NotYet<kSupportOwner>,  // _GetTypeVarSubstitionDict
    NotYet<kSupportOwner>,  // _BuildTypeVarSubstitionDict
};

using DetailsRefs =
    vorn::RefFields<ClassDetails, &ClassDetails::fDefinedScopeName, &ClassDetails::fNoSubscriptsDefinedScopeName,
                    &ClassDetails::fSubscripts, &ClassDetails::fPrimarySingle, &ClassDetails::fAllSingles,
                    &ClassDetails::fOrderedTypeVars, &ClassDetails::fPyiOrderedTypeVars, &ClassDetails::fRawTree,
                    &ClassDetails::fResolvedBaseList, &ClassDetails::fImmediateBaseList,
                    &ClassDetails::fAllBaseDetailsList, &ClassDetails::_fTypeVarSubstitutionDict,
                    &ClassDetails::_fPyiTypeVarSubstitutionDict, &ClassDetails::_fTypingSupport,
                    &ClassDetails::_fLocCache>;

// DetailsInit reads its arguments by position: arg[0] to arg[8] follow the order of these names,
// so a name added or moved here shifts the indexes used there.
constexpr vorn::Params kInitParams{"__init__",
                                   {"primary_single", "all_singles", "typing_support", "raw_tree=None",
                                    "resolved_base_list=None", "ordered_type_vars=None",
                                    "pyi_ordered_type_vars=None", "is_generic=False", "is_generic_subclasss=False"},
                                   3};

// Sets the TypeError and returns false, so that a bool function can refuse and return in one
// statement.
bool Refuse(PyObject* value, const char* expected, const char* name) {
  PyErr_Format(PyExc_TypeError, "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)", name,
               expected, Py_TYPE(value)->tp_name);
  return false;
}

// A list argument: the list itself, or a new empty list for None.
bool TakeList(PyObject*& field, PyObject* value, const char* name) {
  // The type is checked before the field is touched, so a refused value leaves the old list in
  // place. A list that is accepted stays shared with the caller.
  value = Obj(value);
  if (value != Py_None && !PyList_Check(value)) return Refuse(value, "list", name);
  PyObject* const list = value == Py_None ? PyList_New(0) : NewRef(value);
  if (!list) return false;
  SetRef(field, list);
  return true;
}

// Checks the primary definition, the typing support and the flags, and works out the scope names,
// before the first field changes; a failure up to that point leaves the record as it was. The
// lists are checked one by one as they are stored, so a wrong one stops with the earlier fields
// already replaced.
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
    // An argument that was left out keeps the 0; a truth test that raises gives a negative result
    // and ends the construction.
    if (arg[7 + i] && (flags[i] = PyObject_IsTrue(arg[7 + i])) < 0) return -1;
  }
  const PyRef defined = PyRef::Steal(PyObject_CallMethod(primary, "GetDefinedScopeName", nullptr));
  if (!defined) return -1;
  // If the primary definition defines no scope name, all three values stay None.
  PyRef no_subscripts = defined, subscripts = PyRef::Borrow(Py_None);
  if (defined.get() != Py_None) {
    const PyRef split = PyRef::Steal(nf::SplitScopeNameFromSuffixes(defined.get()));
    if (!split) return -1;
    PyObject *base, *index, *subs;
    if (!PyArg_ParseTuple(split.get(), "OOO", &base, &index, &subs)) return -1;
    // Puts the index back on the name without the subscripts: base "object" and index 0 give
    // "object|0|", the very text by which the class lookup recognises the builtin object class.
    no_subscripts = PyRef::Steal(PyUnicode_FromFormat("%U|%S|", base, index));
    subscripts = PyRef::Borrow(subs);
    if (!no_subscripts) return -1;
  }
  // The set is a copy of the iterable passed in, so the record does not follow later changes to
  // the caller's collection.
  PyObject* const all = PySet_New(arg[1]);
  if (!all) return -1;
  SetRef(self->fAllSingles, all);
  // The last two lists have no constructor argument. They start empty and are filled by the
  // setters or by the class lookup once the bases are known.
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
  // A record without bases has no unresolved one, so the flag starts true and is cleared when a
  // base turns out to be None.
  self->fAllBasesResolved = true;
  SetRef(self->_fTypeVarSubstitutionDict, NewNone());
  SetRef(self->_fPyiTypeVarSubstitutionDict, NewNone());
  SetRef(self->_fTypingSupport, NewRef(support));
  // PyObject_GetAttrString returns a new reference, but the Py_None chosen here is a borrowed one.
  // That is why the store below asks NewNone for a reference of its own in that case: SetRef takes
  // over whatever it is given.
  PyObject* const loc_cache =
      support == Py_None ? Py_None : PyObject_GetAttrString(support, "_fLocCache");
  if (!loc_cache) return -1;
  SetRef(self->_fLocCache, support == Py_None ? NewNone() : loc_cache);
  return 0;
}

// Sets the op table and puts None in each object field before __init__ runs, so an instance whose
// construction fails or never happens can still be read, printed and collected. tp_alloc hands out
// zeroed memory, so there is no old value to release and the fields are assigned directly. A new
// object field belongs in this list and in DetailsRefs, which serves traversal, clearing and
// deallocation.
PyObject* DetailsNew(PyTypeObject* type, PyObject*, PyObject*) {
  PyObject* const obj = type->tp_alloc(type, 0);
  if (!obj) return nullptr;
  ClassDetails* const self = vorn::As<ClassDetails>(obj);
  self->ops = &kDetailsOps;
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

constexpr vorn::Params kSpecializeSingleParams{"SpecializeSingle", {"single"}};

// Calls through the table rather than the function directly, so Python callers and users of the op
// table get the same behaviour.
PyObject* PySpecializeSingle(PyObject* self, PyObject* single) {
  return kDetailsOps.SpecializeSingle(vorn::As<ClassDetails>(self), single);
}

// A macro because the field is needed twice, as a pointer to member and as the text of its Python
// name.
#define DETAILS_MEMBER(field, doc) vorn::Member<&ClassDetails::field>(#field, doc)

PyMemberDef kDetailsMembers[] = {
    DETAILS_MEMBER(fIsGenericClass, "The class is one of typing's generic base classes."),
    DETAILS_MEMBER(fIsGenericSubClass, "The class is or derives from such a class."),
    DETAILS_MEMBER(fDefinedScopeName, "The scope name the class defines, subscripts included."),
    DETAILS_MEMBER(fNoSubscriptsDefinedScopeName, "That scope name without subscripts, with an index."),
    DETAILS_MEMBER(fSubscripts, "The subscripts of a specialised class, or None."),
    DETAILS_MEMBER(fPrimarySingle, "The primary definition."),
    DETAILS_MEMBER(fAllSingles, "Every definition of the class."),
    DETAILS_MEMBER(fOrderedTypeVars, "The type variables in the order subscripts bind them."),
    DETAILS_MEMBER(fPyiOrderedTypeVars, "The same for code in stubs."),
    DETAILS_MEMBER(fRawTree, "Kept from construction."),
    DETAILS_MEMBER(fResolvedBaseList, "Kept from construction."),
    DETAILS_MEMBER(fImmediateBaseList, "The immediate bases: (name, record or None) pairs."),
    DETAILS_MEMBER(fAllBaseDetailsList, "The records of all bases, in search order."),
    DETAILS_MEMBER(fFinalized, "Whether the record is complete."),
    DETAILS_MEMBER(fAllBasesResolved, "Whether every base could be resolved."),
    DETAILS_MEMBER(_fTypeVarSubstitutionDict, "Memo of the type-variable substitution."),
    DETAILS_MEMBER(_fPyiTypeVarSubstitutionDict, "The same memo for stubs."),
    DETAILS_MEMBER(_fTypingSupport, "The typing support that built the record."),
    DETAILS_MEMBER(_fLocCache, "That typing support's location cache."),
    vorn::kMembersEnd};

// The three garbage collection slots come from DetailsRefs, so a reference field left out there
// would be neither traversed nor released. The zero entry ends the table.
PyType_Slot kDetailsSlots[] = {
    vorn::DocSlot("CClassDetailsImpl", kInitParams, " The details of one class "),
    {Py_tp_new, vorn::SlotFn<&DetailsNew>},
    {Py_tp_init, vorn::SlotFn<&DetailsInit>},
    {Py_tp_dealloc, vorn::SlotFn<&DetailsRefs::Dealloc>},
    {Py_tp_traverse, vorn::SlotFn<&DetailsRefs::Traverse>},
    {Py_tp_clear, vorn::SlotFn<&DetailsRefs::Clear>},
    {Py_tp_repr, vorn::SlotFn<&DetailsRepr>},
    {Py_tp_members, kDetailsMembers},
    {0, nullptr}};

PyType_Spec kDetailsSpec{.name = "zorezive.typesolver.CClassDetailsImpl",
                         .basicsize = sizeof(ClassDetails),
                         .flags = vorn::kFinalGcTypeFlags,
                         .slots = kDetailsSlots};

}  // namespace

// The slots above have no method entry. This table stands outside the unnamed namespace, so other
// source files can name it.
PyMethodDef kClassDetailsRows[] = {
    vorn::MethodO<&PySpecializeSingle>(kSpecializeSingleParams, "The definition as specialised for this class."),
    vorn::kMethodsEnd};

// Has to run before any class lookup, since the lookup's type checks and its construction of
// records both go through gState->class_details_class. A failed creation gives a null type and -1.
int AddClassDetailsClass(PyObject* module) {
  PyTypeObject* const type = vorn::AddHeapType(module, &kDetailsSpec);
  gState->class_details_class = PyRef::Steal(reinterpret_cast<PyObject*>(type));
  return type ? vorn::binding::PublishOpTable(type, &kDetailsOps) : -1;
}

}  // namespace zorezive::typesolver
