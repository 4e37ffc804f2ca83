// The handler record (one connection) and the emission stack item (one
// running emission), and the list bookkeeping shared by every disconnect.
#include <cstddef>

#include "common/args.h"
#include "common/module.h"
#include "vornbase/destroyable/destroyable.h"

namespace vornbase::destroyable {

using vorn::PyRef;

PyTypeObject* gHandlerRecordType = nullptr;
PyTypeObject* gEmissionStackItemType = nullptr;

namespace {

// ---- field access: every object field holds a reference, None when empty ----

template <class T>
PyObject*& Field(PyObject* self, std::size_t offset) {
  return *reinterpret_cast<PyObject**>(reinterpret_cast<char*>(reinterpret_cast<T*>(self)) + offset);
}

PyObject* GetRecordField(PyObject* self, void* offset) {
  PyObject* const value = Field<CHandlerRecord>(self, reinterpret_cast<std::size_t>(offset));
  Py_INCREF(value);
  return value;
}

// Deleting a field from a script stores None.
int SetRecordField(PyObject* self, PyObject* value, void* offset) {
  PyObject* const stored = value ? value : Py_None;
  Py_INCREF(stored);
  vorn::SetRef(Field<CHandlerRecord>(self, reinterpret_cast<std::size_t>(offset)), stored);
  return 0;
}

int SetRecordExtra(PyObject* self, PyObject* value, void* offset) {
  if (value && !vorn::CheckExactArg(value, &PyTuple_Type, true)) return -1;
  return SetRecordField(self, value, offset);
}

void* Offset(std::size_t offset) { return reinterpret_cast<void*>(offset); }

PyGetSetDef kRecordGetSet[] = {
    {"signal_name", GetRecordField, SetRecordField, nullptr, Offset(offsetof(CHandlerRecord, signal_name))},
    {"proc", GetRecordField, SetRecordField, nullptr, Offset(offsetof(CHandlerRecord, proc))},
    {"extra", GetRecordField, SetRecordExtra, nullptr, Offset(offsetof(CHandlerRecord, extra))},
    {"cls", GetRecordField, SetRecordField, nullptr, Offset(offsetof(CHandlerRecord, cls))},
    {"while_alive", GetRecordField, SetRecordField, nullptr, Offset(offsetof(CHandlerRecord, while_alive))},
    {nullptr, nullptr, nullptr, nullptr, nullptr}};

PyObject* AllocRecord(PyTypeObject* type, PyObject* signal_name, PyObject* proc, PyObject* extra, PyObject* cls) {
  PyObject* const self = type->tp_alloc(type, 0);
  if (!self) return nullptr;
  CHandlerRecord* const rec = AsRecord(self);
  PyObject* const values[] = {signal_name, proc, extra, cls, Py_None};
  PyObject** const slots[] = {&rec->signal_name, &rec->proc, &rec->extra, &rec->cls, &rec->while_alive};
  for (int i = 0; i < 5; ++i) {
    Py_INCREF(values[i]);
    *slots[i] = values[i];
  }
  return self;
}

PyObject* RecordNew(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  static const char* kwlist[] = {"signal_name", "proc", "extra", "cls", nullptr};
  PyObject *signal_name, *proc, *extra, *cls;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OOOO:_CHandlerRecord", const_cast<char**>(kwlist), &signal_name,
                                   &proc, &extra, &cls)) {
    return nullptr;
  }
  if (!vorn::CheckExactArg(extra, &PyTuple_Type, true)) return nullptr;
  return AllocRecord(type, signal_name, proc, extra, cls);
}

int RecordTraverse(PyObject* self, visitproc visit, void* arg) {
  CHandlerRecord* const rec = AsRecord(self);
  Py_VISIT(Py_TYPE(self));
  Py_VISIT(rec->signal_name);
  Py_VISIT(rec->proc);
  Py_VISIT(rec->extra);
  Py_VISIT(rec->cls);
  Py_VISIT(rec->while_alive);
  return 0;
}

int RecordClear(PyObject* self) {
  CHandlerRecord* const rec = AsRecord(self);
  for (PyObject** slot : {&rec->signal_name, &rec->proc, &rec->extra, &rec->cls, &rec->while_alive}) {
    Py_INCREF(Py_None);
    vorn::SetRef(*slot, Py_None);
  }
  return 0;
}

void DeallocGC(PyObject* self, inquiry clear_fields) {
  PyTypeObject* const type = Py_TYPE(self);
  PyObject_GC_UnTrack(self);
  clear_fields(self);
  type->tp_free(self);
  if (type->tp_flags & Py_TPFLAGS_HEAPTYPE) Py_DECREF(type);
}

// Dealloc must not leave Nones behind in freed memory: drop every field.
int RecordDropFields(PyObject* self) {
  CHandlerRecord* const rec = AsRecord(self);
  Py_CLEAR(rec->signal_name);
  Py_CLEAR(rec->proc);
  Py_CLEAR(rec->extra);
  Py_CLEAR(rec->cls);
  Py_CLEAR(rec->while_alive);
  return 0;
}

void RecordDealloc(PyObject* self) { DeallocGC(self, RecordDropFields); }

PyType_Slot kRecordSlots[] = {
    {Py_tp_doc, const_cast<char*>("One connection of a handler to a signal; the connection's handle.")},
    {Py_tp_new, reinterpret_cast<void*>(RecordNew)},
    {Py_tp_dealloc, reinterpret_cast<void*>(RecordDealloc)},
    {Py_tp_traverse, reinterpret_cast<void*>(RecordTraverse)},
    {Py_tp_clear, reinterpret_cast<void*>(RecordClear)},
    {Py_tp_getset, kRecordGetSet},
    {0, nullptr}};
PyType_Spec kRecordSpec{"destroyable._CHandlerRecord", sizeof(CHandlerRecord), 0,
                        Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC, kRecordSlots};

// ---- emission stack item ----

CEmissionStackItem* AsItem(PyObject* obj) { return reinterpret_cast<CEmissionStackItem*>(obj); }

PyObject* GetItemField(PyObject* self, void* offset) {
  PyObject* const value = Field<CEmissionStackItem>(self, reinterpret_cast<std::size_t>(offset));
  Py_INCREF(value);
  return value;
}

int SetItemField(PyObject* self, PyObject* value, void* offset) {
  PyObject* const stored = value ? value : Py_None;
  Py_INCREF(stored);
  vorn::SetRef(Field<CEmissionStackItem>(self, reinterpret_cast<std::size_t>(offset)), stored);
  return 0;
}

int SetItemHandlers(PyObject* self, PyObject* value, void* offset) {
  if (value && !vorn::CheckExactArg(value, &PyList_Type, true)) return -1;
  return SetItemField(self, value, offset);
}

PyObject* GetStopped(PyObject* self, void*) { return PyBool_FromLong(AsItem(self)->stopped); }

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
    {"obj", GetItemField, SetItemField, nullptr, Offset(offsetof(CEmissionStackItem, obj))},
    {"signal_name", GetItemField, SetItemField, nullptr, Offset(offsetof(CEmissionStackItem, signal_name))},
    {"handlers", GetItemField, SetItemHandlers, nullptr, Offset(offsetof(CEmissionStackItem, handlers))},
    {"stopped", GetStopped, SetStopped, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr}};

PyObject* AllocItem(PyTypeObject* type, PyObject* obj, PyObject* signal_name, PyObject* handlers) {
  PyObject* const self = type->tp_alloc(type, 0);
  if (!self) return nullptr;
  CEmissionStackItem* const item = AsItem(self);
  Py_INCREF(obj);
  item->obj = obj;
  Py_INCREF(signal_name);
  item->signal_name = signal_name;
  Py_INCREF(handlers);
  item->handlers = handlers;
  item->stopped = 0;
  return self;
}

PyObject* ItemNew(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  static const char* kwlist[] = {"obj", "signal_name", "handlers", nullptr};
  PyObject *obj, *signal_name, *handlers;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OOO:_CEmissionStackItem", const_cast<char**>(kwlist), &obj,
                                   &signal_name, &handlers)) {
    return nullptr;
  }
  if (!vorn::CheckExactArg(handlers, &PyList_Type, true)) return nullptr;
  return AllocItem(type, obj, signal_name, handlers);
}

int ItemTraverse(PyObject* self, visitproc visit, void* arg) {
  CEmissionStackItem* const item = AsItem(self);
  Py_VISIT(Py_TYPE(self));
  Py_VISIT(item->obj);
  Py_VISIT(item->signal_name);
  Py_VISIT(item->handlers);
  return 0;
}

int ItemClear(PyObject* self) {
  CEmissionStackItem* const item = AsItem(self);
  for (PyObject** slot : {&item->obj, &item->signal_name, &item->handlers}) {
    Py_INCREF(Py_None);
    vorn::SetRef(*slot, Py_None);
  }
  return 0;
}

int ItemDropFields(PyObject* self) {
  CEmissionStackItem* const item = AsItem(self);
  Py_CLEAR(item->obj);
  Py_CLEAR(item->signal_name);
  Py_CLEAR(item->handlers);
  return 0;
}

void ItemDealloc(PyObject* self) { DeallocGC(self, ItemDropFields); }

PyType_Slot kItemSlots[] = {
    {Py_tp_doc, const_cast<char*>("One running emission on the emission stack.")},
    {Py_tp_new, reinterpret_cast<void*>(ItemNew)},
    {Py_tp_dealloc, reinterpret_cast<void*>(ItemDealloc)},
    {Py_tp_traverse, reinterpret_cast<void*>(ItemTraverse)},
    {Py_tp_clear, reinterpret_cast<void*>(ItemClear)},
    {Py_tp_getset, kItemGetSet},
    {0, nullptr}};
PyType_Spec kItemSpec{"destroyable._CEmissionStackItem", sizeof(CEmissionStackItem), 0,
                      Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC, kItemSlots};

}  // namespace

int InitRecordTypes(PyObject* module) {
  gHandlerRecordType = vorn::AddHeapType(module, &kRecordSpec);
  if (!gHandlerRecordType) return -1;
  gEmissionStackItemType = vorn::AddHeapType(module, &kItemSpec);
  return gEmissionStackItemType ? 0 : -1;
}

PyObject* NewRecord(PyObject* signal_name, PyObject* proc, PyObject* extra, PyObject* cls) {
  return AllocRecord(gHandlerRecordType, signal_name, proc, extra, cls);
}

PyObject* NewStackItem(PyObject* obj, PyObject* signal_name, PyObject* handlers) {
  return AllocItem(gEmissionStackItemType, obj, signal_name, handlers);
}

bool CheckRecordArg(PyObject* record, bool allow_none) {
  return vorn::CheckNamedArg(record, gHandlerRecordType, "record", allow_none);
}

int RemoveFromDict(PyObject* map, PyObject* record) {
  if (!PyDict_Check(map)) {
    PyErr_Format(PyExc_TypeError, "Expected dict, got %.200s", Py_TYPE(map)->tp_name);
    return -2;
  }
  if (record == Py_None) {
    PyErr_SetString(PyExc_AttributeError, "'NoneType' object has no attribute 'signal_name'");
    return -2;
  }
  if (!CheckRecordArg(record, false)) return -2;
  const PyRef signal_name = PyRef::Borrow(AsRecord(record)->signal_name);
  const PyRef handlers = PyRef::Borrow(PyDict_GetItemWithError(map, signal_name.get()));
  if (!handlers) return PyErr_Occurred() ? -2 : 0;
  if (!PyList_Check(handlers.get())) {
    PyErr_Format(PyExc_TypeError, "Expected list, got %.200s", Py_TYPE(handlers.get())->tp_name);
    return -2;
  }
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(handlers.get()); ++i) {
    if (PyList_GET_ITEM(handlers.get(), i) != record) continue;
    if (PyList_SetSlice(handlers.get(), i, i + 1, nullptr) < 0) return -2;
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
  const PyRef keep = PyRef::Borrow(record);
  const int linked = ClearWhileAlive(record);
  // A cleared record is never called again, even when ending its link failed.
  CHandlerRecord* const rec = AsRecord(record);
  Py_INCREF(Py_None);
  vorn::SetRef(rec->proc, Py_None);
  PyObject* const empty = PyTuple_New(0);
  if (!empty) return -1;
  vorn::SetRef(rec->extra, empty);
  Py_INCREF(Py_None);
  vorn::SetRef(rec->cls, Py_None);
  return linked;
}

int LogPendingException(PyObject* message, PyObject* arg) {
  PyObject *type, *value, *tb;
  PyErr_Fetch(&type, &value, &tb);
  PyErr_NormalizeException(&type, &value, &tb);
  if (tb && value) PyException_SetTraceback(value, tb);
  const PyRef exc_info = PyRef::Steal(
      PyTuple_Pack(3, type ? type : Py_None, value ? value : Py_None, tb ? tb : Py_None));
  Py_XDECREF(type);
  Py_XDECREF(value);
  Py_XDECREF(tb);
  if (!exc_info) return -1;
  const PyRef log = PyRef::Steal(PyObject_GetAttr(gLoggingModule, gNames.exception));
  if (!log) return -1;
  const PyRef args = PyRef::Steal(arg ? PyTuple_Pack(2, message, arg) : PyTuple_Pack(1, message));
  const PyRef kwargs = PyRef::Steal(PyDict_New());
  if (!args || !kwargs || PyDict_SetItem(kwargs.get(), gNames.exc_info, exc_info.get()) < 0) return -1;
  const PyRef result = PyRef::Steal(PyObject_Call(log.get(), args.get(), kwargs.get()));
  return result ? 0 : -1;
}

}  // namespace vornbase::destroyable
