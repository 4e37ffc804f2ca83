// CEncodedOctetPoolReader: decodes the encoded byte format primitive by
// primitive. SetStr starts an input and reads its token table; the other
// reads then follow the record layout in sequence.
//
// The input may come from a damaged database: every count and length is
// checked against the bytes left before anything is allocated for it, and an
// integer may not grow past 64 bits.
#include <cstdint>

#include "common/args.h"
#include "common/binding.h"
#include "common/methods.h"
#include "common/module.h"
#include "common/types.h"
#include "zorezive/octetpool/octetpool.h"
#include "zorezive/textkit/textkit_api.h"

namespace zorezive::octetpool {

namespace {

using Reader = EncodedOctetPoolReaderObject;

// The scratch pool is owned like a buffer: it holds no objects and is not in
// the collector, so only the deallocator lets it go.
struct ReaderHooks : vorn::NoRefs {
  // The field is still null when NewFromClass fails before the pool was made; Py_CLEAR accepts
  // that.
  static void ReleaseOwned(PyObject* self) noexcept { Py_CLEAR(vorn::As<Reader>(self)->_fTempStrBuffer); }
};
using ReaderRefs = vorn::RefFieldsOver<Reader, ReaderHooks, &Reader::_fStr, &Reader::_fTokenList>;

int SetStr(Reader* self, PyObject* s);
uint64_t ReadInt(Reader* self);
int ReadTokens(Reader* self);
PyObject* ReadTokenizedStr(Reader* self);
PyObject* ReadBytes(Reader* self, uint64_t n);
PyObject* ReadStrDictInto(Reader* self, PyObject* d, int str_keys);

// Filled by position, so the order must follow the struct's slots. Both the ops pointer of a new
// reader and the table published to importers refer to this one object.
const octetpool_api::EncodedOctetPoolReaderOps kOps{SetStr,           ReadInt,   ReadTokens,
                                                    ReadTokenizedStr, ReadBytes, ReadStrDictInto};

constexpr uint64_t kReadIntFailed = UINT64_MAX;

// Before the first SetStr the cursor is null, as tp_alloc zeroed it. Counting that as no bytes
// left makes an early ReadInt fail with an ordinary ValueError.
uint64_t BytesLeft(const Reader* self) {
  return self->_fCurrPtr ? static_cast<uint64_t>(self->_fEndPtr - self->_fCurrPtr) : 0;
}

// Returns the failure mark with the exception set, so ReadInt can fail in a single return
// statement.
uint64_t FailReadInt(const char* why) {
  PyErr_Format(PyExc_ValueError, "Invalid encoded byte string: %s in ReadInt", why);
  return kReadIntFailed;
}

// ReadInt's failure mark is also a valid value: ask the error state.
bool ReadIntFailed(uint64_t value) { return value == kReadIntFailed && PyErr_Occurred(); }

// Decodes one integer, low bits first. A first byte of 0x80 or more is a whole value of seven
// bits: 0x85 gives 5. Otherwise each byte adds six bits and the one with the high bit set ends the
// number: 0x05 0x82 gives 5 + (2 << 6) = 133. In this longer form bit 0x40 is ignored. On failure
// the cursor stays behind the bytes already taken; it is not moved back.
uint64_t ReadInt(Reader* self) {
  if (BytesLeft(self) == 0) return FailReadInt("buffer too short");
  const unsigned char first = *self->_fCurrPtr++;
  if (first >= 0x80) return first - 0x80u;
  uint64_t value = first & 0x3Fu;
  // The loop has no condition of its own: it ends at a flagged byte, at the end of the input or
  // when the value outgrows 64 bits. Shifts 6 to 60 allow ten more bytes, so an integer takes at
  // most eleven.
  for (unsigned shift = 6;; shift += 6) {
    if (BytesLeft(self) == 0) return FailReadInt("buffer too short");
    const unsigned char next = *self->_fCurrPtr++;
    const uint64_t group = next & 0x3Fu;
    // A group at shift 60 has room for 4 bits; none fits beyond that.
    if (shift >= 64 || (group >> (64 - shift)) != 0) return FailReadInt("integer too large");
    value |= group << shift;
    if (next >= 0x80) return value;
  }
}

// Copies n raw bytes and moves the cursor past them. The comparison is made unsigned and before
// the cast, so a huge n is refused here; an n that passes is no larger than a pointer difference
// and fits Py_ssize_t.
PyObject* ReadBytes(Reader* self, uint64_t n) {
  if (n > BytesLeft(self)) {
    PyErr_SetString(PyExc_ValueError, "Invalid encoded byte string: buffer too short in ReadBytes");
    return nullptr;
  }
  // Zero bytes can be asked for before any SetStr, when the cursor is null, so this case does not
  // touch it.
  if (n == 0) return PyBytes_FromStringAndSize(nullptr, 0);
  PyObject* const result =
      PyBytes_FromStringAndSize(reinterpret_cast<const char*>(self->_fCurrPtr), static_cast<Py_ssize_t>(n));
  // The cursor moves only once the copy exists; a failed allocation leaves the position unchanged.
  if (result) self->_fCurrPtr += n;
  return result;
}

// Appends a token table to the tokens already there. Each token takes at
// least one byte (its length), so a count beyond the bytes left is damage.
int ReadTokens(Reader* self) {
  const uint64_t count = ReadInt(self);
  if (ReadIntFailed(count)) return -1;
  // Measured after the count itself was consumed: a count of 5 with 3 bytes left is refused before
  // the loop starts.
  if (count > BytesLeft(self)) {
    PyErr_SetString(PyExc_ValueError, "Invalid encoded byte string: token count exceeds buffer in ReadTokens");
    return -1;
  }
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t length = ReadInt(self);
    if (ReadIntFailed(length)) return -1;
    const vorn::PyRef token = vorn::PyRef::Steal(ReadBytes(self, length));
    // The list takes its own reference and token drops the local one. If a later token fails,
    // those already appended stay in the list.
    if (!token || PyList_Append(self->_fTokenList, token.get()) < 0) return -1;
  }
  return 0;
}

// The tokens named by references up to the one flagged last, joined. A
// string of one token is that token object itself.
PyObject* ReadTokenizedStr(Reader* self) {
  // The pool must be empty on entry, since tokens are appended to whatever it holds; the exits
  // below that may follow a write reset it.
  WritableOctetPoolObject* const pool = self->_fTempStrBuffer;
  for (bool first = true;; first = false) {
    const uint64_t ref = ReadInt(self);
    if (ReadIntFailed(ref)) break;
    // The low bit of a reference marks the last one and the rest is the index. With tokens "ab"
    // and "cd", the references 0 and 3 mean index 0 with more to come, then index 1 and stop,
    // giving "abcd".
    const uint64_t index = ref >> 1;
    const Py_ssize_t count = PyList_GET_SIZE(self->_fTokenList);
    // Compared as unsigned before the cast to Py_ssize_t, so a very large index cannot turn
    // negative. With an empty token list every reference is refused.
    if (index >= static_cast<uint64_t>(count)) {
      PyErr_Format(PyExc_ValueError, "Bad token reference: = %llu, token list len = %zd",
                   static_cast<unsigned long long>(index), count);
      break;
    }
    // A borrowed reference: the list keeps the token alive while its bytes are copied.
    PyObject* const token = PyList_GET_ITEM(self->_fTokenList, static_cast<Py_ssize_t>(index));
    const bool last = (ref & 1) != 0;
    if (first && last) return vorn::NewRef(token);
    if (WriteStr(pool, token) < 0) break;
    if (last) {
      // If the copy cannot be made, joined is null and is returned as the failure, after the pool
      // was emptied as usual.
      PyObject* const joined = ToString(pool);
      Reset(pool);
      return joined;
    }
  }
  // Leave no partial string behind for the next read.
  Reset(pool);
  return nullptr;
}

// An exact dict is written directly; anything else goes through PyObject_SetItem, so a subclass
// that overrides item assignment has its method called. None is turned away first to give this
// message. Neither call takes over the references to key and value.
int StoreItem(PyObject* d, PyObject* key, PyObject* value) {
  if (d == Py_None) {
    PyErr_SetString(PyExc_TypeError, "'NoneType' object is not subscriptable");
    return -1;
  }
  return PyDict_CheckExact(d) ? PyDict_SetItem(d, key, value) : PyObject_SetItem(d, key, value);
}

// Each pair takes at least two bytes (two references).
PyObject* ReadStrDictInto(Reader* self, PyObject* d, int str_keys) {
  // With a count of 0 the target is not touched, so even None is handed back without an error.
  const uint64_t count = ReadInt(self);
  if (ReadIntFailed(count)) return nullptr;
  // Dividing the bytes left avoids the overflow that doubling a large count could cause. With 7
  // bytes left, 3 pairs may follow but not 4.
  if (count > BytesLeft(self) / 2) {
    PyErr_SetString(PyExc_ValueError, "Invalid encoded byte string: item count exceeds buffer in ReadStrDictInto");
    return nullptr;
  }
  for (uint64_t i = 0; i < count; ++i) {
    // Pairs are stored as they are read: a failure leaves the earlier ones in d, and in a plain
    // dict a repeated key keeps its last value.
    vorn::PyRef key = vorn::PyRef::Steal(ReadTokenizedStr(self));
    if (!key) return nullptr;
    if (str_keys) {
      // Only the key is converted; the value below stays bytes. AsStr is a pointer that module
      // init fills, so that binding must have succeeded before this runs.
      key = vorn::PyRef::Steal(textkit_api::AsStr(key.get(), 0, textkit_api::kToEnd));
      if (!key) return nullptr;
    }
    const vorn::PyRef value = vorn::PyRef::Steal(ReadTokenizedStr(self));
    if (!value || StoreItem(d, key.get(), value.get()) < 0) return nullptr;
  }
  return vorn::NewRef(d);
}

// Starts a new input, which must open with a token table. A table without tokens is the single
// byte 0x80, whereas an empty input fails in ReadInt. The old input is dropped before the tokens
// are read, so a failure does not bring it back.
int SetStr(Reader* self, PyObject* s) {
  if (!PyBytes_Check(s)) {
    vorn::CheckNamedArg(s, &PyBytes_Type, "s", false);
    return -1;
  }
  // The three pointers below point into this object's bytes, so the reader must hold the reference
  // for as long as it uses them.
  vorn::SetRef(self->_fStr, vorn::NewRef(s));
  const auto* const start = reinterpret_cast<const unsigned char*>(PyBytes_AS_STRING(s));
  self->_fStartPtr = start;
  self->_fEndPtr = start + PyBytes_GET_SIZE(s);
  self->_fCurrPtr = start;
  Reset(self->_fTempStrBuffer);
  // Deletes the old tokens but keeps the list object. ReadTokens only appends, so without this the
  // new references would be resolved against the previous input's tokens.
  if (PyList_SetSlice(self->_fTokenList, 0, PyList_GET_SIZE(self->_fTokenList), nullptr) < 0) return -1;
  return ReadTokens(self);
}

// ---- object lifecycle ----

PyObject* NewFromClass(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  if (!vorn::CheckPositional("CEncodedOctetPoolReader", PyTuple_GET_SIZE(args), kwargs, 0, 0)) return nullptr;
  vorn::PyRef obj = vorn::PyRef::Steal(type->tp_alloc(type, 0));
  if (!obj) return nullptr;
  Reader* const self = vorn::As<Reader>(obj.get());
  self->ops = &kOps;
  self->_fStr = PyBytes_FromStringAndSize(nullptr, 0);
  // Needs the buffer class in gState, which is why module init adds that class before this one.
  self->_fTempStrBuffer = NewWritableOctetPool();
  self->_fTokenList = PyList_New(0);
  // The three results are checked together. On failure obj drops the half-built reader, so its
  // deallocator has to cope with null fields.
  if (!self->_fStr || !self->_fTempStrBuffer || !self->_fTokenList) return nullptr;
  return obj.release();
}

// ---- script-visible methods ----

constexpr vorn::Params kSetStrParams{"SetStr", {"s"}};
constexpr vorn::Params kReadBytesParams{"ReadBytes", {"n"}};
constexpr vorn::Params kReadStrDictIntoParams{"ReadStrDictInto", {"d", "str_keys"}};

PyObject* PySetStr(Reader* self, PyObject* s) {
  if (!vorn::CheckNamedArg(s, &PyBytes_Type, "s", false)) return nullptr;
  if (SetStr(self, s) < 0) return nullptr;
  Py_RETURN_NONE;
}

// An encoded UINT64_MAX comes back as a normal int; it counts as failure only when an exception is
// set.
PyObject* PyReadInt(Reader* self, PyObject*) {
  const uint64_t value = ReadInt(self);
  if (ReadIntFailed(value)) return nullptr;
  return PyLong_FromUnsignedLongLong(value);
}

PyObject* PyReadTokens(Reader* self, PyObject*) {
  if (ReadTokens(self) < 0) return nullptr;
  Py_RETURN_NONE;
}

PyObject* PyReadTokenizedStr(Reader* self, PyObject*) { return ReadTokenizedStr(self); }

PyObject* PyReadBytes(Reader* self, PyObject* arg) {
  const vorn::PyRef index = vorn::PyRef::Steal(PyNumber_Index(arg));
  if (!index) return nullptr;
  int overflow = 0;
  // A value too large for long long also gives -1, with overflow set to 1 and no exception. Hence
  // the tests below look at overflow before they call a value negative.
  const long long value = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
  if (value == -1 && PyErr_Occurred()) return nullptr;
  if (overflow < 0 || (overflow == 0 && value < 0)) {
    PyErr_SetString(PyExc_OverflowError, "can't convert negative value to unsigned PY_LONG_LONG");
    return nullptr;
  }
  // Converted again as unsigned to admit 2^63 to 2^64 - 1, which the signed conversion cannot
  // hold. Larger values raise OverflowError here.
  const unsigned long long n = PyLong_AsUnsignedLongLong(index.get());
  if (n == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return nullptr;
  return ReadBytes(self, n);
}

PyObject* PyReadStrDictInto(Reader* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  if (!kReadStrDictIntoParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  PyObject* const d = arg[0];
  if (!vorn::CheckNamedArg(d, &PyDict_Type, "d", true)) return nullptr;
  // Any object is accepted as str_keys and judged by its truth value; -1 means that the test
  // itself raised.
  const int truth = PyObject_IsTrue(arg[1]);
  if (truth < 0) return nullptr;
  return ReadStrDictInto(self, d, truth);
}

PyMethodDef kMethods[] = {
    vorn::MethodO<&PySetStr>(
        kSetStrParams, " Set the string to decode.  Clears any current string being decoded\n    and reads the tokens. "),
    vorn::MethodNoArgs<&PyReadInt>("ReadInt", " Read the next integer. "),
    vorn::MethodNoArgs<&PyReadTokens>("ReadTokens",
                                      " Read a token table and append its tokens to the token list. "),
    vorn::MethodNoArgs<&PyReadTokenizedStr>("ReadTokenizedStr", " Read the next string made of token references. "),
    vorn::MethodO<&PyReadBytes>(kReadBytesParams, " Read the given number of raw bytes. "),
    vorn::Method<&PyReadStrDictInto>(kReadStrDictIntoParams, " Read serialized dict and add contents to given dict. "),
    vorn::kMethodsEnd};

constexpr char kClassDoc[] =
    " Class to read encoded string as used by the analysis db cache.\n"
    "  \n"
    "  Designed so that all attributes are reset by the SetStr().  SetStr()\n"
    "  will read the tokens and set things up so that the various Read* methods\n"
    "  can be called in sequence.\n"
    "  \n"
    "  See the docstrings of CNestRecordSerializer for description of encoded\n"
    "  format\n"
    "  ";

PyType_Slot kSlots[] = {vorn::DocSlot("CEncodedOctetPoolReader", kClassDoc),
                        {Py_tp_new, vorn::SlotFn<&NewFromClass>},
                        {Py_tp_dealloc, vorn::SlotFn<&ReaderRefs::Dealloc>},
                        {Py_tp_traverse, vorn::SlotFn<&ReaderRefs::Traverse>},
                        {Py_tp_clear, vorn::SlotFn<&ReaderRefs::Clear>},
                        {Py_tp_methods, kMethods},
                        {0, nullptr}};

PyType_Spec kSpec{.name = "zorezive.octetpool.CEncodedOctetPoolReader",
                  .basicsize = sizeof(Reader),
                  .flags = vorn::kGcTypeFlags,
                  .slots = kSlots};

}  // namespace

// Creates the type and publishes kOps for importers. gState takes over the new reference, which
// keeps the type valid for the publishing call.
int AddEncodedOctetPoolReaderClass(PyObject* module) {
  PyTypeObject* const type = vorn::AddHeapType(module, &kSpec);
  gState->reader_class = vorn::PyRef::Steal(reinterpret_cast<PyObject*>(type));
  return type ? vorn::binding::PublishOpTable(type, &kOps) : -1;
}

}  // namespace zorezive::octetpool
