// CWritableOctetPool: an append-only byte buffer that starts in 4096 bytes
// of storage inside the object and grows by 4096 bytes of slack.
#include <cstring>

#include "common/args.h"
#include "common/binding.h"
#include "common/methods.h"
#include "common/module.h"
#include "common/types.h"
#include "zorezive/octetpool/octetpool.h"

namespace zorezive::octetpool {

using octetpool_api::kStaticBufferSize;

namespace {

int WriteByte(WritableOctetPoolObject* self, unsigned char b);
int Grow(WritableOctetPoolObject* self, size_t needed);

// One table for all pools, filled in slot order. It serves the ops pointer of each object and the
// publishing to importers.
const octetpool_api::WritableOctetPoolOps kOps{WriteByte, WriteStr, Grow, Reset, ToString};

// Must run on each new object before any operation, whichever way it was allocated. fBuffer then
// points into the object itself, so the struct cannot be copied byte by byte to another address.
void InitEmpty(WritableOctetPoolObject* self) {
  self->ops = &kOps;
  self->fBuffer = self->fStaticBuffer;
  self->fAllocatedSize = kStaticBufferSize;
  self->fLength = 0;
}

PyObject* NewFromClass(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  if (!vorn::CheckPositional("CWritableOctetPool", PyTuple_GET_SIZE(args), kwargs, 0, 0)) return nullptr;
  PyObject* const obj = type->tp_alloc(type, 0);
  if (obj) InitEmpty(vorn::As<WritableOctetPoolObject>(obj));
  return obj;
}

// By hand: the class holds no objects and is not in the collector, which
// the recipe's deallocator expects; it frees the heap block, if any.
void Dealloc(PyObject* obj) {
  auto* const self = vorn::As<WritableOctetPoolObject>(obj);
  // The pointer comparison tells who owns the storage: inline bytes go with the object, while a
  // block from Grow needs PyMem_Free to match its PyMem allocation.
  if (self->fBuffer != self->fStaticBuffer) PyMem_Free(self->fBuffer);
  vorn::DeallocPlainHeapObject(obj);
}

// ---- script-visible methods ----

constexpr vorn::Params kWriteByteParams{"WriteByte", {"b"}};
constexpr vorn::Params kWriteStrParams{"WriteStr", {"s"}};

PyObject* PyWriteByte(WritableOctetPoolObject* self, PyObject* arg) {
  const vorn::PyRef index = vorn::PyRef::Steal(PyNumber_Index(arg));
  if (!index) return nullptr;
  int overflow = 0;
  // Out-of-range values give -1 and set overflow to the sign, without an exception. An exception
  // here therefore means another failure.
  const long value = PyLong_AsLongAndOverflow(index.get(), &overflow);
  if (value == -1 && PyErr_Occurred()) return nullptr;
  if (overflow < 0 || (overflow == 0 && value < 0)) {
    PyErr_SetString(PyExc_OverflowError, "can't convert negative value to unsigned char");
    return nullptr;
  }
  // Checked before the cast, which would silently turn 256 into 0. 255 is the largest value
  // accepted.
  if (overflow > 0 || value > 255) {
    PyErr_SetString(PyExc_OverflowError, "value too large to convert to unsigned char");
    return nullptr;
  }
  if (WriteByte(self, static_cast<unsigned char>(value)) < 0) return nullptr;
  Py_RETURN_NONE;
}

PyObject* PyWriteStr(WritableOctetPoolObject* self, PyObject* s) {
  if (!vorn::CheckNamedArg(s, &PyBytes_Type, "s", false)) return nullptr;
  if (WriteStr(self, s) < 0) return nullptr;
  Py_RETURN_NONE;
}

PyObject* PyToString(WritableOctetPoolObject* self, PyObject*) { return ToString(self); }

PyObject* PyReset(WritableOctetPoolObject* self, PyObject*) {
  Reset(self);
  Py_RETURN_NONE;
}

PyMethodDef kMethods[] = {
    vorn::MethodO<&PyWriteByte>(kWriteByteParams, " Write a single byte to the buffer. "),
    vorn::MethodO<&PyWriteStr>(kWriteStrParams,
                               " Write bytes in python bytes instance; does not write terminating 0 byte. "),
    vorn::MethodNoArgs<&PyToString>("ToString", " Return new string with contents of buffer. "),
    vorn::MethodNoArgs<&PyReset>("Reset", " Reset fLength to 0; does not deallocate buffer. "),
    vorn::kMethodsEnd};

PyType_Slot kSlots[] = {vorn::DocSlot("CWritableOctetPool",
                                      " Simple class to write into potentially malloced byte array.  Starts\n"
                                      "  with a 4K static buffer and over allocates by 4K when buffer needs to\n"
                                      "  expand. "),
                        {Py_tp_new, vorn::SlotFn<&NewFromClass>},
                        {Py_tp_dealloc, vorn::SlotFn<&Dealloc>},
                        {Py_tp_methods, kMethods},
                        {0, nullptr}};

PyType_Spec kSpec{.name = "zorezive.octetpool.CWritableOctetPool",
                  .basicsize = sizeof(WritableOctetPoolObject),
                  .flags = vorn::kTypeFlags,
                  .slots = kSlots};

// On success the capacity is strictly greater than needed. A new pool returns at once for 4095,
// while 4096 moves it to a heap block of 8192 bytes. The block may move, so pointers into fBuffer
// taken earlier must not be used afterwards.
int Grow(WritableOctetPoolObject* self, size_t needed) {
  if (self->fAllocatedSize > needed) return 0;
  // Keeps the capacity within PY_SSIZE_T_MAX. The sum on the next line may wrap for a huge needed,
  // but it is used only when fits is true.
  const bool fits = needed <= static_cast<size_t>(PY_SSIZE_T_MAX) - kStaticBufferSize;
  const size_t capacity = needed + kStaticBufferSize;
  unsigned char* block = nullptr;
  if (fits && self->fBuffer == self->fStaticBuffer) {
    block = static_cast<unsigned char*>(PyMem_Malloc(capacity));
    // The inline storage is part of the object and cannot be passed to realloc, so the first
    // growth copies the written bytes by hand.
    if (block) std::memcpy(block, self->fStaticBuffer, self->fLength);
  } else if (fits) {
    // When realloc fails the old block stays valid, and fBuffer still points to it.
    block = static_cast<unsigned char*>(PyMem_Realloc(self->fBuffer, capacity));
  }
  // Reached with null both when the size does not fit and when the allocation failed.
  if (!block) {
    PyErr_SetString(PyExc_MemoryError, "malloc failed");
    return -1;
  }
  self->fBuffer = block;
  self->fAllocatedSize = capacity;
  return 0;
}

int WriteByte(WritableOctetPoolObject* self, unsigned char b) {
  // The test repeats Grow's own condition to spare the call for most bytes. At length 4094 the
  // byte still fits in a new pool; at 4095 the capacity goes to 8192 first, which keeps the length
  // below the capacity.
  if (self->fLength + 1 >= self->fAllocatedSize && Grow(self, self->fLength + 1) < 0) return -1;
  self->fBuffer[self->fLength++] = b;
  return 0;
}

}  // namespace

// Appends all of s or nothing: if Grow fails, contents and length are unchanged.
int WriteStr(WritableOctetPoolObject* self, PyObject* s) {
  if (!PyBytes_Check(s)) {
    vorn::CheckNamedArg(s, &PyBytes_Type, "s", false);
    return -1;
  }
  const size_t n = static_cast<size_t>(PyBytes_GET_SIZE(s));
  // Length and n are each at most PY_SSIZE_T_MAX, so their sum cannot wrap size_t. Grow may
  // replace fBuffer, so the target address is worked out after it.
  if (Grow(self, self->fLength + n) < 0) return -1;
  if (n != 0) std::memcpy(self->fBuffer + self->fLength, PyBytes_AS_STRING(s), n);
  self->fLength += n;
  return 0;
}

// A heap block is kept for reuse, so a pool that grew once does not allocate again for contents of
// the same size.
void Reset(WritableOctetPoolObject* self) { self->fLength = 0; }

// The length is passed explicitly, so zero bytes in the contents are kept, and later writes do not
// affect the returned object.
PyObject* ToString(WritableOctetPoolObject* self) {
  return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(self->fBuffer),
                                   static_cast<Py_ssize_t>(self->fLength));
}

// Allocates directly from the class in gState, so AddWritableOctetPoolClass must have succeeded
// before. This route skips NewFromClass and has to call InitEmpty itself.
WritableOctetPoolObject* NewWritableOctetPool() {
  PyTypeObject* const type = vorn::AsType(gState->writable_class);
  PyObject* const obj = type->tp_alloc(type, 0);
  if (!obj) return nullptr;
  auto* const self = vorn::As<WritableOctetPoolObject>(obj);
  InitEmpty(self);
  return self;
}

// gState takes over the type's reference, which NewWritableOctetPool later relies on.
int AddWritableOctetPoolClass(PyObject* module) {
  PyTypeObject* const type = vorn::AddHeapType(module, &kSpec);
  gState->writable_class = vorn::PyRef::Steal(reinterpret_cast<PyObject*>(type));
  return type ? vorn::binding::PublishOpTable(type, &kOps) : -1;
}

}  // namespace zorezive::octetpool
