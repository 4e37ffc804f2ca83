// A line's lists of equivalents: the (name, info) pairs analysis derives
// from it. The analysis appends texts it already holds; they are kept in a
// PairBuffer, without a tuple per pair or bytes per str name, until something
// asks for the list itself, which is then made exactly as appending each
// pair to it would have made it.
#include <Python.h>

#include <cstring>

#include "common/pyref.h"
#include "common/guard.h"
#include "common/types.h"
#include "zorezive/stanza/stanza.h"

namespace zorezive::stanza {

using stanza_api::PairBuffer;
using vorn::PyRef;
using vorn::SetRef;

namespace {

PairBuffer* AsBuffer(PyObject* obj) { return vorn::As<PairBuffer>(obj); }

bool IsBuffer(PyObject* obj) { return Py_TYPE(obj) == vorn::AsType(gState->pair_buffer_class); }

PyObject* NewBuffer() {
  PyTypeObject* const type = vorn::AsType(gState->pair_buffer_class);
  PyObject* const obj = static_cast<PyObject*>(PyObject_Malloc(sizeof(PairBuffer)));
  if (!obj) return PyErr_NoMemory();
  PyObject_Init(obj, type);  // takes a reference to the heap type
  PairBuffer* const buffer = AsBuffer(obj);
  buffer->count = 0;
  buffer->capacity = stanza_api::kInlinePairs;
  buffer->items = buffer->inline_items;
  buffer->list = nullptr;
  return obj;
}

void DeallocBuffer(PyObject* obj) {
  PairBuffer* const buffer = AsBuffer(obj);
  for (Py_ssize_t i = 0; i < 2 * buffer->count; ++i) Py_DECREF(buffer->items[i]);
  if (buffer->items != buffer->inline_items) PyMem_Free(buffer->items);
  Py_XDECREF(buffer->list);
  PyTypeObject* const type = Py_TYPE(obj);
  PyObject_Free(obj);
  Py_DECREF(type);
}

// Room for one more pair; false with MemoryError.
bool Reserve(PairBuffer* buffer) {
  if (buffer->count < buffer->capacity) return true;
  const Py_ssize_t capacity = 2 * buffer->capacity;
  if (capacity > PY_SSIZE_T_MAX / static_cast<Py_ssize_t>(2 * sizeof(PyObject*))) {
    PyErr_NoMemory();
    return false;
  }
  const size_t bytes = static_cast<size_t>(2 * capacity) * sizeof(PyObject*);
  PyObject** items;
  if (buffer->items == buffer->inline_items) {
    items = static_cast<PyObject**>(PyMem_Malloc(bytes));
    if (items) std::memcpy(items, buffer->inline_items, sizeof(buffer->inline_items));
  } else {
    items = static_cast<PyObject**>(PyMem_Realloc(buffer->items, bytes));
  }
  if (!items) {
    PyErr_NoMemory();
    return false;
  }
  buffer->items = items;
  buffer->capacity = capacity;
  return true;
}

// The list the buffer's pairs make, appended one by one as the analysis
// appended them.
PyObject* ListOf(const PairBuffer* buffer) {
  PyObject* list = vorn::NewNone();  // AppendTo makes the list at the first pair
  for (Py_ssize_t i = 0; i < buffer->count; ++i) {
    const PyRef name = PyRef::Steal(stanza_api::EquivNameBytes(buffer->items[2 * i]));
    const PyRef done = name ? PyRef::Steal(AppendTo(list, name.get(), buffer->items[2 * i + 1])) : PyRef();
    if (!done) {
      Py_DECREF(list);
      return nullptr;
    }
  }
  return list;
}

PyType_Slot kBufferSlots[] = {{Py_tp_dealloc, vorn::SlotFn<&DeallocBuffer>}, {0, nullptr}};

PyType_Spec kBufferSpec{.name = "zorezive.stanza.PairBuffer",
                        .basicsize = sizeof(PairBuffer),
                        .flags = vorn::kFinalTypeFlags,
                        .slots = kBufferSlots};

}  // namespace

int AddPairBufferClass(PyObject* module) {
  PyTypeObject* const type = vorn::NewInternalHeapType(module, &kBufferSpec);
  gState->pair_buffer_class = PyRef::Steal(reinterpret_cast<PyObject*>(type));
  return type ? 0 : -1;
}

PyTypeObject* PairBufferClass() { return vorn::AsType(gState->pair_buffer_class); }

// A list of equivalents starts out of the collector's walks: while only the
// record holds it and it holds only pairs of texts, no cycle can pass through
// it. A pair that could hold one, or handing the list out to a script (the
// attribute's getter), puts it back in the walks for good.
PyObject* AppendTo(PyObject*& list, PyObject* name, PyObject* ibytes) {
  if (list == Py_None) {
    PyObject* const fresh = PyList_New(0);
    if (!fresh) return nullptr;
    PyObject_GC_UnTrack(fresh);
    SetRef(list, fresh);
  }
  const PyRef pair = PyRef::Steal(PyTuple_Pack(2, name, ibytes));
  if (!pair) return nullptr;
  if (vorn::MayHoldCycle(name) || vorn::MayHoldCycle(ibytes)) {
    if (PyList_CheckExact(list) && !PyObject_GC_IsTracked(list)) PyObject_GC_Track(list);
  } else {
    PyObject_GC_UnTrack(pair.get());
  }
  if (PyList_Append(list, pair.get()) < 0) return nullptr;
  Py_RETURN_NONE;
}

int AppendPlainPairTo(PyObject*& field, PyObject* name, PyObject* info) {
  if (field == Py_None) {
    PyObject* const fresh = NewBuffer();
    if (!fresh) return -1;
    SetRef(field, fresh);
  } else if (!IsBuffer(field)) {
    const PyRef bytes = PyRef::Steal(stanza_api::EquivNameBytes(name));
    const PyRef done = bytes ? PyRef::Steal(AppendTo(field, bytes.get(), info)) : PyRef();
    return done ? 0 : -1;
  }
  PairBuffer* const buffer = AsBuffer(field);
  if (!Reserve(buffer)) return -1;
  buffer->items[2 * buffer->count] = vorn::NewRef(name);
  buffer->items[2 * buffer->count + 1] = vorn::NewRef(info);
  ++buffer->count;
  return 0;
}

int MakeEquivList(PyObject*& field) {
  if (!field || !IsBuffer(field)) return 0;
  PairBuffer* const buffer = AsBuffer(field);
  PyObject* const list = ListOf(buffer);
  if (!list) return -1;
  buffer->list = vorn::NewRef(list);
  SetRef(field, list);
  return 0;
}

}  // namespace zorezive::stanza
