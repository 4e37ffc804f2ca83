// CNamedTupleDefn: one named tuple's definition as the named-tuple support
// reads it from a class body, a call or a specialized class name: where it
// is defined, its class name, its field names and their hint texts (entry
// i of each list belongs together; the hint list may be shorter).
#include "common/args.h"
#include "common/methods.h"
#include "common/types.h"
#include "zorezive/typesolver/special/specialcased.h"

namespace zorezive::typesolver {

namespace {

using DefnRefs = vorn::RefFields<NamedTupleDefn, &NamedTupleDefn::loc, &NamedTupleDefn::cls_name,
                                 &NamedTupleDefn::field_name_list, &NamedTupleDefn::field_hint_list>;

// The order of these names fixes which element of arg[] each argument lands in, so DefnInit's
// indexes have to change along with it.
constexpr vorn::Params kDefnInitParams{"__init__", {"loc", "cls_name", "field_name_list", "field_hint_list"}};

// Fills the four fields with None, so an object whose __init__ has not run, or has failed, still
// holds a valid reference in each. NewNamedTupleDefn builds on this too.
PyObject* DefnNew(PyTypeObject* type, PyObject*, PyObject*) {
  PyObject* const obj = type->tp_alloc(type, 0);
  if (!obj) return nullptr;
  NamedTupleDefn* const self = vorn::As<NamedTupleDefn>(obj);
  self->loc = NewNone();
  self->cls_name = NewNone();
  self->field_name_list = NewNone();
  self->field_hint_list = NewNone();
  return obj;
}

int DefnInit(PyObject* obj, PyObject* args, PyObject* kwargs) {
  PyObject* arg[4];
  if (!kDefnInitParams.Unpack(args, kwargs, arg)) return -1;
  // The checks come before the first store, so a rejected argument leaves the object's earlier
  // values in place. loc is taken as it comes.
  if (!vorn::CheckNamedArg(arg[1], &PyUnicode_Type, "cls_name", true) ||
      !vorn::CheckNamedArg(arg[2], &PyList_Type, "field_name_list", true) ||
      !vorn::CheckNamedArg(arg[3], &PyList_Type, "field_hint_list", true)) {
    return -1;
  }
  NamedTupleDefn* const self = vorn::As<NamedTupleDefn>(obj);
  // The fields already hold references, None from DefnNew or the values of an earlier __init__
  // call, so they are replaced rather than plainly assigned.
  SetRef(self->loc, NewRef(arg[0]));
  SetRef(self->cls_name, NewRef(arg[1]));
  // The list itself is stored, not a copy, so later changes to it show in the definition.
  SetRef(self->field_name_list, NewRef(arg[2]));
  SetRef(self->field_hint_list, NewRef(arg[3]));
  return 0;
}

PyMemberDef kDefnMembers[] = {
    vorn::Member<&NamedTupleDefn::loc>("loc", "The location of the definition."),
    vorn::Member<&NamedTupleDefn::cls_name>("cls_name", "The class's scope name, or None."),
    vorn::Member<&NamedTupleDefn::field_name_list>("field_name_list", "The field names in order, or None."),
    vorn::Member<&NamedTupleDefn::field_hint_list>("field_hint_list", "The fields' hint texts in order, or None."),
    vorn::kMembersEnd};

// Dealloc, traverse and clear work from the field list in DefnRefs; an object field added to the
// struct has to be added there as well, or the garbage collector will not see it.
PyType_Slot kDefnSlots[] = {
    vorn::DocSlot("CNamedTupleDefn", kDefnInitParams, "The definition of one named tuple."),
    {Py_tp_new, vorn::SlotFn<&DefnNew>},
    {Py_tp_init, vorn::SlotFn<&DefnInit>},
    {Py_tp_dealloc, vorn::SlotFn<&DefnRefs::Dealloc>},
    {Py_tp_traverse, vorn::SlotFn<&DefnRefs::Traverse>},
    {Py_tp_clear, vorn::SlotFn<&DefnRefs::Clear>},
    {Py_tp_members, kDefnMembers},
    {0, nullptr}};

// Script classes may derive from it.
PyType_Spec kDefnSpec{.name = "zorezive.typesolver.CNamedTupleDefn",
                      .basicsize = sizeof(NamedTupleDefn),
                      .flags = vorn::kGcTypeFlags,
                      .slots = kDefnSlots};

}  // namespace

// No methods besides its constructor.
PyMethodDef kNamedTupleDefnRows[] = {vorn::kMethodsEnd};

// Instances of derived classes count too. The class must have been added by AddNamedTupleDefnClass
// first.
bool IsNamedTupleDefn(PyObject* obj) {
  return PyObject_TypeCheck(obj, vorn::AsType(gState->named_tuple_defn_class));
}

// Builds a definition without running __init__, so the arguments are not checked here. The caller
// keeps its own references, since new ones are stored.
PyObject* NewNamedTupleDefn(PyObject* loc, PyObject* cls_name, PyObject* names, PyObject* hints) {
  PyTypeObject* const type = vorn::AsType(gState->named_tuple_defn_class);
  PyObject* const obj = DefnNew(type, nullptr, nullptr);
  if (!obj) return nullptr;
  NamedTupleDefn* const self = vorn::As<NamedTupleDefn>(obj);
  SetRef(self->loc, NewRef(loc));
  SetRef(self->cls_name, NewRef(cls_name));
  SetRef(self->field_name_list, NewRef(names));
  SetRef(self->field_hint_list, NewRef(hints));
  return obj;
}

int AddNamedTupleDefnClass(PyObject* module) {
  PyTypeObject* const type = vorn::AddHeapType(module, &kDefnSpec);
  // On failure this stores an empty reference, and the return value below reports the error.
  gState->named_tuple_defn_class = PyRef::Steal(reinterpret_cast<PyObject*>(type));
  return type ? 0 : -1;
}

}  // namespace zorezive::typesolver
