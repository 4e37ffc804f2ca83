// _CScopeStackItem: one scope the body finder walks (its name, defining
// line, decorators and body, and the whole-file scanner's working state),
// and the module-wide free list items are taken from and released to.
#include <Python.h>

#include "common/args.h"
#include "common/methods.h"
#include "zorezive/nestsweep/nestsweep.h"

namespace zorezive::nestsweep {

namespace {

using ItemRefs = vorn::RefFields<StackItem, &StackItem::scope_name, &StackItem::scope_def,
                                 &StackItem::decorator_logicals, &StackItem::body, &StackItem::scanner,
                                 &StackItem::child_method_list, &StackItem::containing_class_def>;

// Unchecked cast: callers pass either self from a slot or method of this type, or an object that
// DelStackItem has type-checked or NewStackItem took from the free list.
StackItem* AsItem(PyObject* obj) { return vorn::As<StackItem>(obj); }

// Empties a list field in place (a field a script replaced by something else
// is emptied as that object empties, by deleting every item).
int EmptyList(PyObject* list) {
  // A missing or None field counts as already empty, so this succeeds without touching anything.
  if (!list || list == Py_None) return 0;
  // Deleting the slice keeps the same list object, so whoever else holds it sees it become empty
  // too. A list of three lines has its slice 0 to 3 removed.
  if (PyList_Check(list)) return PyList_SetSlice(list, 0, PyList_GET_SIZE(list), nullptr);
  // Builds slice(None, None, None), which makes the next call the equivalent of del list[:]. A
  // type that does not support that deletion raises, and the result is -1.
  const PyRef all = PyRef::Steal(PySlice_New(nullptr, nullptr, nullptr));
  return all ? PyObject_DelItem(list, all.get()) : -1;
}

// The scanner's destroy: the first operation of its table when it is a
// CDestroyable, its method otherwise.
int DestroyScanner(PyObject* scanner) {
  // Both branches leave a new reference here, or null with the exception set, so one test at the
  // end covers both.
  PyRef done;
  if (PyObject_TypeCheck(scanner, ds::CDestroyableType)) {
    auto* const obj = vorn::As<ds::CDestroyable>(scanner);
    done = PyRef::Steal(obj->ops->destroy(obj, 1));
  } else {
    // Any other object is called by attribute lookup, so a class outside the CDestroyable
    // hierarchy works as long as it has the method.
    done = PyRef::Steal(PyObject_CallMethodNoArgs(scanner, gState->name_destroy.get()));
  }
  return done ? 0 : -1;
}

// Gives the item three separate new lists. If one allocation fails, the fields already set stay
// owned by the item and go away with it.
int MakeLists(StackItem* item) {
  for (PyObject** field : {&item->body, &item->decorator_logicals, &item->child_method_list}) {
    PyObject* const list = PyList_New(0);
    if (!list) return -1;
    vorn::SetRef(*field, list);
  }
  return 0;
}

// Takes no arguments. A new item is put through the same reset as a recycled one, so callers of
// NewStackItem cannot tell which they received.
PyObject* ItemNew(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  if (!vorn::CheckPositional("_CScopeStackItem", PyTuple_GET_SIZE(args), kwargs, 0, 0)) return nullptr;
  // tp_alloc zero-fills the object, so released starts false and the fields start null. Holding it
  // in a PyRef frees the partly built item on each early return below.
  PyRef self = PyRef::Steal(type->tp_alloc(type, 0));
  if (!self) return nullptr;
  StackItem* const item = AsItem(self.get());
  item->scanner = vorn::NewNone();
  item->scope_name = vorn::NewNone();
  item->scope_def = vorn::NewNone();
  item->containing_class_def = vorn::NewNone();
  // The scanner is None by now, so this reset destroys nothing; it mainly replaces the None scope
  // name with the module scope's name.
  if (MakeLists(item) < 0 || ClearStackItem(item) < 0) return nullptr;
  return self.release();
}

PyObject* GetScopeName(PyObject* self, void*) { return vorn::NewRefOrNone(AsItem(self)->scope_name); }

int SetScopeName(PyObject* self, PyObject* value, void*) {
  // Python passes null when the attribute is deleted, so del item.scope_name stores None.
  if (!value) value = Py_None;
  if (value != Py_None && !PyUnicode_Check(value)) {
    vorn::RaiseExpected("str", value);
    return -1;
  }
  vorn::SetRef(AsItem(self)->scope_name, vorn::NewRef(value));
  return 0;
}

// Resets the item without releasing it: the free list and the released flag are left alone, so the
// owner may keep using the item.
PyObject* PyClear(PyObject* self, PyObject*) {
  if (ClearStackItem(AsItem(self)) < 0) return nullptr;
  Py_RETURN_NONE;
}

PyMethodDef kItemMethods[] = {vorn::MethodNoArgs<&PyClear>("Clear", "Resets the item to an empty module scope."),
                              vorn::kMethodsEnd};

PyObject* GetIsAsync(PyObject* self, void*) { return PyBool_FromLong(AsItem(self)->is_async_def); }

PyGetSetDef kItemGetSets[] = {
    vorn::GetSet<&GetScopeName, &SetScopeName>("scope_name", "The scope's full name (str or None)."),
    vorn::GetSet<&GetIsAsync, nullptr>("is_async_def", "Whether scope_def is an async def (read-only)."),
    vorn::kGetSetEnd};

// Read-only views of the native fields, for inspection.
PyMemberDef kItemMembers[] = {
    vorn::Member<&StackItem::scope_def>("scope_def", "The scope's defining line, or None."),
    vorn::Member<&StackItem::decorator_logicals>("decorator_logicals", "The decorator lines above scope_def."),
    vorn::Member<&StackItem::body>("body", "The lines of the scope's body."),
    vorn::Member<&StackItem::scanner>("scanner", "The scanner of the scope during a whole-file scan."),
    vorn::Member<&StackItem::child_method_list>("child_method_list", "The finished records of a class's methods."),
    vorn::Member<&StackItem::containing_class_def>("containing_class_def", "The defining line of a method's class."),
    vorn::kMembersEnd};

// Dealloc, traverse and clear all work from the field list in ItemRefs. A new owned reference in
// StackItem has to be added there too, or it will leak and the cycle collector will not see it.
PyType_Slot kItemSlots[] = {vorn::DocSlot("_CScopeStackItem", "One scope found by the scope body finder."),
                            {Py_tp_new, vorn::SlotFn<&ItemNew>},
                            {Py_tp_dealloc, vorn::SlotFn<&ItemRefs::Dealloc>},
                            {Py_tp_traverse, vorn::SlotFn<&ItemRefs::Traverse>},
                            {Py_tp_clear, vorn::SlotFn<&ItemRefs::Clear>},
                            {Py_tp_methods, kItemMethods},
                            {Py_tp_members, kItemMembers},
                            {Py_tp_getset, kItemGetSets},
                            {0, nullptr}};

PyType_Spec kItemSpec{.name = "zorezive.nestsweep._CScopeStackItem",
                      .basicsize = sizeof(StackItem),
                      .flags = vorn::kFinalGcTypeFlags,
                      .slots = kItemSlots};

// ---- the free list ----

constexpr vorn::Params kDelParams{"_DelStackItem", {"item"}};

// On failure the PyRef is empty, so release() hands null to Python with the exception still set.
PyObject* PyNewStackItem(PyObject*, PyObject*) { return NewStackItem().release(); }

// Returns None both for a first release and for a repeated one.
PyObject* PyDelStackItem(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[1];
  if (!kDelParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  if (DelStackItem(arg[0]) < 0) return nullptr;
  Py_RETURN_NONE;
}

}  // namespace

// Returns 0, or -1 with an exception set. Steps run in order and stop at the first failure, so a
// failed reset can leave the name and defining line already reset while later fields keep their
// old contents.
int ClearStackItem(StackItem* item) {
  vorn::SetRef(item->scope_name, vorn::NewRef(*namefacts_api::kModuleScopeName));
  vorn::SetRef(item->scope_def, vorn::NewNone());
  item->is_async_def = 0;
  vorn::SetRef(item->containing_class_def, vorn::NewNone());
  if (EmptyList(item->body) < 0 || EmptyList(item->decorator_logicals) < 0) return -1;
  if (item->scanner && item->scanner != Py_None) {
    // Holds a reference of its own across the destroy call, which can run arbitrary code,
    // including code that replaces this field.
    const PyRef scanner = PyRef::Borrow(item->scanner);
    // On failure the field keeps its scanner, so a later reset tries to destroy it again.
    if (DestroyScanner(scanner.get()) < 0) return -1;
    vorn::SetRef(item->scanner, vorn::NewNone());
  }
  return EmptyList(item->child_method_list);
}

// Returns an owned, cleared item, or an empty PyRef with an exception set. The free list and the
// item class must both exist before the first call.
PyRef NewStackItem() {
  PyObject* const free_list = gState->free_list.get();
  const Py_ssize_t n = PyList_GET_SIZE(free_list);
  if (n > 0) {
    // Takes the last entry, so nothing has to shift: with three items, index 2 is taken and the
    // slice 2 to 3 deleted. The reference is taken first because the deletion drops the list's
    // own.
    PyRef item = PyRef::Borrow(PyList_GET_ITEM(free_list, n - 1));
    if (PyList_SetSlice(free_list, n - 1, n, nullptr) < 0) return PyRef();
    // Without this, DelStackItem would treat the item as still on the list and ignore its next
    // release.
    AsItem(item.get())->released = false;
    return item;
  }
  return PyRef::Steal(PyObject_CallNoArgs(gState->stack_item_class.get()));
}

// Releasing an item already on the free list changes nothing: two owners
// must never share one item.
int DelStackItem(PyObject* item) {
  // The type is checked before the cast because the argument can come straight from a script. None
  // gets an AttributeError, other wrong types a TypeError.
  if (!PyObject_TypeCheck(item, vorn::AsType(gState->stack_item_class))) {
    if (item == Py_None) {
      PyErr_SetString(PyExc_AttributeError, "'NoneType' object has no attribute 'Clear'");
    } else {
      PyErr_Format(PyExc_TypeError, "Argument 'item' has incorrect type (expected _CScopeStackItem, got %.200s)",
                   Py_TYPE(item)->tp_name);
    }
    return -1;
  }
  StackItem* const stack_item = AsItem(item);
  if (stack_item->released) return 0;
  // Clearing comes before the append, so an item whose reset fails never reaches the free list.
  if (ClearStackItem(stack_item) < 0) return -1;
  if (PyList_Append(gState->free_list.get(), item) < 0) return -1;
  // Set only once the list really holds the item. If the append fails, the item is cleared but
  // still counts as unreleased, and the release can be repeated.
  stack_item->released = true;
  return 0;
}

PyMethodDef kStackItemRows[] = {
    vorn::MethodNoArgs<&PyNewStackItem>("_NewStackItem", "A cleared item, from the free list when it has one."),
    vorn::Method<&PyDelStackItem>(kDelParams, "Clears the item and puts it on the free list (once)."),
    vorn::kMethodsEnd};

// The state keeps a reference to the class, which NewStackItem calls when the free list is empty
// and DelStackItem checks against.
int AddStackItemClass(PyObject* module) {
  PyTypeObject* const type = vorn::AddHeapType(module, &kItemSpec);
  if (!type) return -1;
  gState->stack_item_class = PyRef::Steal(reinterpret_cast<PyObject*>(type));
  return 0;
}

}  // namespace zorezive::nestsweep
