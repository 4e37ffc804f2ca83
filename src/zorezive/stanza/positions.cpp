// PackedPositions: a line's token positions as 32-bit (row, column) pairs,
// as the line parser hands them over. Native readers read them in place;
// the sequence face (length, items as new pairs) serves the readers that go
// through the sequence protocol.
#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/guard.h"
#include "common/pyref.h"
#include "common/types.h"
#include "zorezive/stanza/stanza.h"

namespace zorezive::stanza {

using stanza_api::PackedPositions;
using vorn::PyRef;

namespace {

Py_ssize_t PositionsLength(PyObject* self) { return Py_SIZE(self); }

// Position i as the pair the line parser makes for a line it hands over as
// objects: the small pairs (the rows and columns of ordinary code) are one
// object each, shared by every line, as the parser shares its own.
PyObject* PositionsItem(PyObject* self, Py_ssize_t i) {
  if (i < 0 || i >= Py_SIZE(self)) {
    PyErr_SetString(PyExc_IndexError, "position index out of range");
    return nullptr;
  }
  const int32_t* const pair = reinterpret_cast<const PackedPositions*>(self)->pairs + 2 * i;
  return gState->small_positions.Get(pair[0], pair[1]);
}

void DeallocPositions(PyObject* self) {
  PyTypeObject* const type = Py_TYPE(self);
  PyObject_Free(self);
  Py_DECREF(type);
}

PyType_Slot kPositionsSlots[] = {{Py_tp_dealloc, vorn::SlotFn<&DeallocPositions>},
                                 {Py_sq_length, vorn::SlotFn<&PositionsLength>},
                                 {Py_sq_item, vorn::SlotFn<&PositionsItem>},
                                 {0, nullptr}};

PyType_Spec kPositionsSpec{.name = "zorezive.stanza.PackedPositions",
                           .basicsize = static_cast<int>(offsetof(PackedPositions, pairs)),
                           .itemsize = static_cast<int>(2 * sizeof(int32_t)),
                           .flags = vorn::kFinalTypeFlags,
                           .slots = kPositionsSlots};

}  // namespace

int AddPackedPositionsClass(PyObject* module) {
  PyTypeObject* const type = vorn::NewInternalHeapType(module, &kPositionsSpec);
  gState->packed_positions_class = PyRef::Steal(reinterpret_cast<PyObject*>(type));
  if (!type) return -1;
  // The module's own readers (the record's fTokens, its attribute) use the
  // helpers of the interface too.
  Py_INCREF(type);
  Py_XSETREF(stanza_api::PackedPositionsType, type);
  return 0;
}

PyTypeObject* PackedPositionsClass() { return vorn::AsType(gState->packed_positions_class); }

PyObject* NewPackedPositions(const int32_t* pairs, Py_ssize_t count) {
  PyTypeObject* const type = PackedPositionsClass();
  const size_t size = offsetof(PackedPositions, pairs) + static_cast<size_t>(count) * 2 * sizeof(int32_t);
  PyObject* const obj = static_cast<PyObject*>(PyObject_Malloc(size));
  if (!obj) return PyErr_NoMemory();
  PyObject_InitVar(reinterpret_cast<PyVarObject*>(obj), type, count);  // takes a reference to the heap type
  if (count > 0) {
    std::memcpy(reinterpret_cast<PackedPositions*>(obj)->pairs, pairs, static_cast<size_t>(count) * 2 * sizeof(int32_t));
  }
  return obj;
}

}  // namespace zorezive::stanza
