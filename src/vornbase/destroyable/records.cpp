// The handler record (one connection) and the emission stack item (one
// running emission), and the list bookkeeping shared by every disconnect.
#include <cstddef>

#include "common/args.h"
#include "common/methods.h"
#include "common/module.h"
#include "common/types.h"
#include "vornbase/destroyable/destroyable.h"

namespace vornbase::destroyable {

using vorn::PyRef;

namespace {

using RecordRefs = NoneFields<CHandlerRecord, &CHandlerRecord::signal_name, &CHandlerRecord::proc,
                              &CHandlerRecord::extra, &CHandlerRecord::cls, &CHandlerRecord::while_alive>;
using ItemRefs =
    NoneFields<CEmissionStackItem, &CEmissionStackItem::obj, &CEmissionStackItem::signal_name,
               &CEmissionStackItem::handlers>;

// ---- field access: every object field holds a reference, None when empty ----

// Getter and setter rows rather than member rows: deleting a field must
// store None (the layout promises no nullptr), and two fields take one type
// only. The rows carry the field's offset as their closure.
PyObject*& Field(PyObject* self, void* offset) {
  // Returns a reference to the field, so one function serves both reading and writing. The offset
  // must come from offsetof on a PyObject* member of self's own struct; nothing checks it here.
  return *reinterpret_cast<PyObject**>(reinterpret_cast<char*>(self) + reinterpret_cast<std::size_t>(offset));
}

// Needs no null test because the layout keeps None in an empty field.
PyObject* GetField(PyObject* self, void* offset) { return vorn::NewRef(Field(self, offset)); }

// Deleting a field from a script stores None.
int SetField(PyObject* self, PyObject* value, void* offset) {
  // Python calls a setter with a null value for del. The new reference is taken before the old one
  // is released, so assigning a field its current value works.
  vorn::SetRef(Field(self, offset), vorn::NewRef(value ? value : Py_None));
  return 0;
}

// A field that holds only a tuple, a list, or None.
template <PyTypeObject* Type>
int SetFieldOf(PyObject* self, PyObject* value, void* offset) {
  // The exact type is required, so a subclass of tuple or list is refused, while None passes. A
  // deletion skips the check and goes on to store None.
  if (value && !vorn::CheckExactArg(value, Type, true)) return -1;
  return SetField(self, value, offset);
}

template <auto Set = &SetField>
PyGetSetDef FieldRow(const char* name, std::size_t offset) {
  // The row is built with the accessors first and its closure set afterwards; Python hands that
  // closure back as the offset argument of GetField and the setter.
  PyGetSetDef row = vorn::GetSet<&GetField, Set>(name, nullptr);
  row.closure = reinterpret_cast<void*>(offset);
  return row;
}

PyGetSetDef kRecordGetSet[] = {FieldRow("signal_name", offsetof(CHandlerRecord, signal_name)),
                               FieldRow("proc", offsetof(CHandlerRecord, proc)),
                               FieldRow<&SetFieldOf<&PyTuple_Type>>("extra", offsetof(CHandlerRecord, extra)),
                               FieldRow("cls", offsetof(CHandlerRecord, cls)),
                               FieldRow("while_alive", offsetof(CHandlerRecord, while_alive)),
                               vorn::kGetSetEnd};

// Shared by the script constructor and NewRecord. Allocation is the only step that can fail, so a
// half-filled record is not returned.
PyObject* AllocRecord(PyTypeObject* type, PyObject* signal_name, PyObject* proc, PyObject* extra, PyObject* cls) {
  PyObject* const self = type->tp_alloc(type, 0);
  if (!self) return nullptr;
  CHandlerRecord* const rec = AsRecord(self);
  // The two arrays run in parallel, so their order must match. while_alive has no argument and
  // starts as None. Plain assignment is enough because tp_alloc zeroes the memory and there is no
  // old reference to drop.
  PyObject* const values[] = {signal_name, proc, extra, cls, Py_None};
  PyObject** const slots[] = {&rec->signal_name, &rec->proc, &rec->extra, &rec->cls, &rec->while_alive};
  for (int i = 0; i < 5; ++i) *slots[i] = vorn::NewRef(values[i]);
  return self;
}

constexpr vorn::Params kRecordParams{"_CHandlerRecord", {"signal_name", "proc", "extra", "cls"}};

PyObject* RecordNew(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  PyObject* arg[4];
  if (!kRecordParams.Unpack(args, kwargs, arg)) return nullptr;
  // Only extra has a fixed type, a tuple or None; the other three fields accept any object.
  // NewRecord bypasses this check, so native callers must pass a suitable extra themselves.
  if (!vorn::CheckExactArg(arg[2], &PyTuple_Type, true)) return nullptr;
  return AllocRecord(type, arg[0], arg[1], arg[2], arg[3]);
}

// There is no tp_init: RecordNew sets every field, so calling __init__ on an existing record does
// not reset it.
PyType_Slot kRecordSlots[] = {
    vorn::DocSlot("_CHandlerRecord", kRecordParams,
                  "One connection of a handler to a signal; the connection's handle."),
    {Py_tp_new, vorn::SlotFn<&RecordNew>},
    {Py_tp_dealloc, vorn::SlotFn<&RecordRefs::Dealloc>},
    {Py_tp_traverse, vorn::SlotFn<&RecordRefs::Traverse>},
    {Py_tp_clear, vorn::SlotFn<&RecordRefs::Clear>},
    {Py_tp_getset, kRecordGetSet},
    {0, nullptr}};
// The record classes keep the names scripts and messages have always shown.
PyType_Spec kRecordSpec{.name = "destroyable._CHandlerRecord",
                        .basicsize = sizeof(CHandlerRecord),
                        .flags = vorn::kFinalGcTypeFlags,
                        .slots = kRecordSlots};

// ---- emission stack item ----

CEmissionStackItem* AsItem(PyObject* obj) { return vorn::As<CEmissionStackItem>(obj); }

PyObject* GetStopped(PyObject* self, void*) { return PyBool_FromLong(AsItem(self)->stopped); }

// The field is a C int and has no None state, so deletion is refused. Any object is accepted by
// its truth value: assigning [] stores 0 and "x" stores 1. If the truth test raises, the old value
// stays.
int SetStopped(PyObject* self, PyObject* value, void*) {
  if (!value) {
    PyErr_SetString(PyExc_AttributeError, "cannot delete stopped");
    return -1;
  }
  const int truth = PyObject_IsTrue(value);
  if (truth < 0) return -1;
  AsItem(self)->stopped = truth;
  return 0;
}

PyGetSetDef kItemGetSet[] = {
    FieldRow("obj", offsetof(CEmissionStackItem, obj)),
    FieldRow("signal_name", offsetof(CEmissionStackItem, signal_name)),
    FieldRow<&SetFieldOf<&PyList_Type>>("handlers", offsetof(CEmissionStackItem, handlers)),
    vorn::GetSet<&GetStopped, &SetStopped>("stopped", nullptr),
    vorn::kGetSetEnd};

// Keeps a reference to the given list and not a copy, so changes made to that list during the
// emission show through the item.
PyObject* AllocItem(PyTypeObject* type, PyObject* obj, PyObject* signal_name, PyObject* handlers) {
  PyObject* const self = type->tp_alloc(type, 0);
  if (!self) return nullptr;
  CEmissionStackItem* const item = AsItem(self);
  item->obj = vorn::NewRef(obj);
  item->signal_name = vorn::NewRef(signal_name);
  item->handlers = vorn::NewRef(handlers);
  item->stopped = 0;
  return self;
}

constexpr vorn::Params kItemParams{"_CEmissionStackItem", {"obj", "signal_name", "handlers"}};

PyObject* ItemNew(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  PyObject* arg[3];
  if (!kItemParams.Unpack(args, kwargs, arg)) return nullptr;
  if (!vorn::CheckExactArg(arg[2], &PyList_Type, true)) return nullptr;
  return AllocItem(type, arg[0], arg[1], arg[2]);
}

PyType_Slot kItemSlots[] = {
    vorn::DocSlot("_CEmissionStackItem", kItemParams, "One running emission on the emission stack."),
    {Py_tp_new, vorn::SlotFn<&ItemNew>},
    {Py_tp_dealloc, vorn::SlotFn<&ItemRefs::Dealloc>},
    {Py_tp_traverse, vorn::SlotFn<&ItemRefs::Traverse>},
    {Py_tp_clear, vorn::SlotFn<&ItemRefs::Clear>},
    {Py_tp_getset, kItemGetSet},
    {0, nullptr}};
PyType_Spec kItemSpec{.name = "destroyable._CEmissionStackItem",
                      .basicsize = sizeof(CEmissionStackItem),
                      .flags = vorn::kFinalGcTypeFlags,
                      .slots = kItemSlots};

}  // namespace

// Must run before any record or item is made or checked, as NewRecord, NewStackItem and
// CheckRecordArg take the classes from the state.
int AddRecordClasses(PyObject* module) {
  gState->handler_record_class = PyRef::Steal(reinterpret_cast<PyObject*>(vorn::AddHeapType(module, &kRecordSpec)));
  if (!gState->handler_record_class) return -1;
  gState->emission_stack_item_class =
      PyRef::Steal(reinterpret_cast<PyObject*>(vorn::AddHeapType(module, &kItemSpec)));
  return gState->emission_stack_item_class ? 0 : -1;
}

// The arguments are borrowed and the record takes its own references. Returns a new reference, or
// null with an error set.
PyObject* NewRecord(PyObject* signal_name, PyObject* proc, PyObject* extra, PyObject* cls) {
  return AllocRecord(vorn::AsType(gState->handler_record_class), signal_name, proc, extra, cls);
}

PyObject* NewStackItem(PyObject* obj, PyObject* signal_name, PyObject* handlers) {
  return AllocItem(vorn::AsType(gState->emission_stack_item_class), obj, signal_name, handlers);
}

// With allow_none false, None is refused like any other wrong type. Callers rely on this check
// before AsRecord reads the C fields.
bool CheckRecordArg(PyObject* record, bool allow_none) {
  return vorn::CheckNamedArg(record, vorn::AsType(gState->handler_record_class), "record", allow_none);
}

// Returns 1 when the record was removed, 0 when it was not in the map, and -2 with an error set.
// Test for a negative value, not for -1.
int RemoveFromDict(PyObject* map, PyObject* record) {
  if (!PyDict_Check(map)) {
    PyErr_Format(PyExc_TypeError, "Expected dict, got %.200s", Py_TYPE(map)->tp_name);
    return -2;
  }
  // Tested ahead of the type check so that None gives the AttributeError of a Python attribute
  // access and not a TypeError.
  if (record == Py_None) {
    PyErr_SetString(PyExc_AttributeError, "'NoneType' object has no attribute 'signal_name'");
    return -2;
  }
  if (!CheckRecordArg(record, false)) return -2;
  // Held separately because removing the record from its list may free it, and the name is still
  // needed to delete the key. The lookup may also run script code that changes the record or the
  // map.
  const PyRef signal_name = PyRef::Borrow(AsRecord(record)->signal_name);
  const PyRef handlers = PyRef::Borrow(PyDict_GetItemWithError(map, signal_name.get()));
  if (!handlers) return PyErr_Occurred() ? -2 : 0;
  if (!PyList_Check(handlers.get())) {
    PyErr_Format(PyExc_TypeError, "Expected list, got %.200s", Py_TYPE(handlers.get())->tp_name);
    return -2;
  }
  // Matches by identity, so of two connections with the same handler only the given one goes. With
  // [a, b, c] and b, the match is at i = 1 and the slice from 1 to 2 is deleted, leaving [a, c].
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(handlers.get()); ++i) {
    if (PyList_GET_ITEM(handlers.get(), i) != record) continue;
    if (PyList_SetSlice(handlers.get(), i, i + 1, nullptr) < 0) return -2;
    // An emptied list is taken out with its key: removing a from {"moved": [a]} leaves {}.
    if (PyList_GET_SIZE(handlers.get()) == 0 && PyDict_DelItem(map, signal_name.get()) < 0) return -2;
    return 1;
  }
  return 0;
}

int ClearHandler(PyObject* record) {
  if (record == Py_None) {
    PyErr_SetString(PyExc_AttributeError, "'NoneType' object has no attribute 'while_alive'");
    return -1;
  }
  if (!CheckRecordArg(record, false)) return -1;
  // Ending the link can run code that drops the last outside reference, and the fields are still
  // written afterwards.
  const PyRef keep = PyRef::Borrow(record);
  // The result is kept and returned at the end rather than acted on here, so a failure still lets
  // the fields be cleared.
  const int linked = ClearWhileAlive(record);
  // A cleared record is never called again, even when ending its link failed.
  CHandlerRecord* const rec = AsRecord(record);
  vorn::SetRef(rec->proc, vorn::NewNone());
  PyObject* const empty = PyTuple_New(0);
  if (!empty) return -1;
  // extra becomes an empty tuple and not None, so it can still be read as an argument tuple.
  // signal_name is left as it is.
  vorn::SetRef(rec->extra, empty);
  vorn::SetRef(rec->cls, vorn::NewNone());
  return linked;
}

// Needs a pending error and consumes it. On success no error is left; a result of -1 means that
// the logging itself failed, and that new error replaces the first.
int LogPendingException(PyObject* message, PyObject* arg) {
  PyObject *type, *value, *tb;
  // Fetching clears the error indicator, which must be done before more Python code is called. The
  // three references now belong to this function, and each may be null.
  PyErr_Fetch(&type, &value, &tb);
  PyErr_NormalizeException(&type, &value, &tb);
  // A fetched traceback is separate from the exception object; attaching it lets a log handler
  // that reads only the value see it too.
  if (tb && value) PyException_SetTraceback(value, tb);
  const PyRef exc_info = PyRef::Steal(
      PyTuple_Pack(3, type ? type : Py_None, value ? value : Py_None, tb ? tb : Py_None));
  Py_XDECREF(type);
  Py_XDECREF(value);
  Py_XDECREF(tb);
  if (!exc_info) return -1;
  // Looked up on each call, so a replaced logging.exception takes effect.
  const PyRef log = PyRef::Steal(PyObject_GetAttr(gState->logging_module.get(), Name(&Names::exception)));
  if (!log) return -1;
  // With arg, logging formats message % arg. Without it, the message is logged as it stands, so a
  // percent sign in it is harmless.
  const PyRef args = PyRef::Steal(arg ? PyTuple_Pack(2, message, arg) : PyTuple_Pack(1, message));
  const PyRef kwargs = PyRef::Steal(PyDict_New());
  // The exception is passed explicitly because it was fetched and is not being handled in an
  // except block, so logging would not find it through sys.exc_info().
  if (!args || !kwargs || PyDict_SetItem(kwargs.get(), Name(&Names::exc_info), exc_info.get()) < 0) return -1;
  const PyRef result = PyRef::Steal(PyObject_Call(log.get(), args.get(), kwargs.get()));
  return result ? 0 : -1;
}

}  // namespace vornbase::destroyable
