// CNestRecordSerializer: writes the record blob and the scopes-seen blob and
// reads them back. Integers are variable-length with every byte 0x40 or
// above; strings are cut at a few punctuation bytes into tokens kept once
// each in a table at the front of the blob.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/args.h"
#include "common/methods.h"
#include "common/types.h"
#include "zorezive/nestrecord/nestrecord.h"
#include "zorezive/nestrecord/tokentable.h"

namespace zorezive::nestrecord {
namespace {

using Serializer = NestRecordSerializerObject;
// The token table is plain memory: only the deallocator lets it go.
using SerializerHooks = vorn::DeletesOwned<vorn::NoRefs, &Serializer::fTokens>;
using SerializerRefs =
    vorn::RefFieldsOver<Serializer, SerializerHooks, &Serializer::fWriteBuffer, &Serializer::fEncodedReader>;
const auto& Pool() { return *octetpool::WritableOctetPoolTable; }
const auto& Reader() { return *octetpool::EncodedOctetPoolReaderTable; }

// Token indexes stay below 2^30, so that twice an index plus one fits 32 bits.
constexpr Py_ssize_t kMaxTokens = Py_ssize_t{1} << 30;

// The bytes at which strings are cut into pieces.
constexpr std::array<bool, 256> kSeparators = [] {
  std::array<bool, 256> table{};
  for (const unsigned char c : {' ', '(', ')', ',', '.', '[', ']'}) table[c] = true;
  return table;
}();

bool IsSeparator(unsigned char c) { return kSeparators[c]; }

#if defined(__SSE2__)
// The separators among the sixteen bytes at p, as bits.
unsigned SeparatorBits(const char* p) {
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  __m128i hit = _mm_cmpeq_epi8(bytes, _mm_set1_epi8(' '));
  for (const char c : {'(', ')', ',', '.', '[', ']'}) hit = _mm_or_si128(hit, _mm_cmpeq_epi8(bytes, _mm_set1_epi8(c)));
  return static_cast<unsigned>(_mm_movemask_epi8(hit));
}
#endif

// ---- writing primitives (the operation table) ----

// The encoded form of an integer, at most 11 bytes; its length.
size_t EncodeInt(uint64_t value, unsigned char* out) {
  if (value < 128) {
    out[0] = static_cast<unsigned char>(0x80 + value);
    return 1;
  }
  size_t n = 0;
  for (;;) {
    const unsigned char group = value & 0x3F;
    value >>= 6;
    if (value == 0) {
      out[n++] = 0xC0 | group;
      return n;
    }
    out[n++] = 0x40 | group;
  }
}

// The write of an integer, inlined where pieces are written.
inline int AppendInt(Serializer* self, uint64_t value) {
  auto* const pool = self->fWriteBuffer;
  constexpr size_t kLongest = 11;
  if (pool->fLength + kLongest >= pool->fAllocatedSize && Pool().Grow(pool, pool->fLength + kLongest) < 0) return -1;
  pool->fLength += EncodeInt(value, pool->fBuffer + pool->fLength);
  return 0;
}

int WriteInt(Serializer* self, uint64_t value) { return AppendInt(self, value); }

// The index of a piece of text in the blob's token table.
[[gnu::always_inline]] inline int32_t PieceIndex(Serializer* self, std::string_view piece) {
  const int32_t index = self->fTokens->IndexOf(piece, static_cast<size_t>(kMaxTokens));
  if (index < 0) PyErr_SetString(PyExc_OverflowError, "too many distinct tokens in one blob");
  return index;
}

int32_t GetTokenIndex(Serializer* self, PyObject* token) {
  if (!PyBytes_Check(token)) {
    vorn::RaiseExpected("bytes", token);
    return -1;
  }
  return PieceIndex(self, {PyBytes_AS_STRING(token), static_cast<size_t>(PyBytes_GET_SIZE(token))});
}

// One piece: its token's index, doubled, plus the final flag.
[[gnu::always_inline]] inline int WritePiece(Serializer* self, const char* data, Py_ssize_t size, bool last) {
  const int32_t index = PieceIndex(self, {data, static_cast<size_t>(size)});
  if (index < 0) return -1;
  return AppendInt(self, 2 * static_cast<uint64_t>(index) + (last ? 1 : 0));
}

int WriteStr(Serializer* self, PyObject* s) {
  if (s == Py_None) {
    RaiseNoLen(s);
    return -1;
  }
  // Bytes and ASCII text are read in place; other text is encoded first.
  PyRef utf8;
  const char* data;
  Py_ssize_t n;
  if (PyBytes_CheckExact(s)) {
    data = PyBytes_AS_STRING(s);
    n = PyBytes_GET_SIZE(s);
  } else if (PyUnicode_CheckExact(s) && PyUnicode_IS_READY(s) && PyUnicode_IS_ASCII(s)) {
    data = reinterpret_cast<const char*>(PyUnicode_1BYTE_DATA(s));
    n = PyUnicode_GET_LENGTH(s);
  } else {
    utf8 = AsBytes(s);
    if (!utf8) return -1;
    data = PyBytes_AS_STRING(utf8.get());
    n = PyBytes_GET_SIZE(utf8.get());
  }
  Py_ssize_t run = 0;  // where the piece being read started
  // A separator ends the piece before it and is a piece of its own.
  auto at_separator = [&](Py_ssize_t i) __attribute__((always_inline)) {
    if (i > run && WritePiece(self, data + run, i - run, false) < 0) return false;
    if (WritePiece(self, data + i, 1, i == n - 1) < 0) return false;
    run = i + 1;
    return true;
  };
  Py_ssize_t block = 0;
#if defined(__SSE2__)
  if (n >= 16) {
    // Sixteen bytes at a time; the last sixteen of the string cover the
    // rest, their bytes already read masked off.
    for (; n - block >= 16; block += 16) {
      for (unsigned bits = SeparatorBits(data + block); bits != 0; bits &= bits - 1) {
        if (!at_separator(block + __builtin_ctz(bits))) return -1;
      }
    }
    if (block < n) {
      const Py_ssize_t last = n - 16;
      for (unsigned bits = SeparatorBits(data + last) & (0xFFFFu << (block - last)); bits != 0; bits &= bits - 1) {
        if (!at_separator(last + __builtin_ctz(bits))) return -1;
      }
      block = n;
    }
  }
#endif
  for (Py_ssize_t i = block; i < n; ++i) {
    if (IsSeparator(static_cast<unsigned char>(data[i])) && !at_separator(i)) return -1;
  }
  if (n > 0 && IsSeparator(static_cast<unsigned char>(data[n - 1]))) return 0;
  return WritePiece(self, data + run, n - run, true);
}

struct DictEntry {
  PyObject* key;    // borrowed: nothing below runs script code
  PyObject* value;  // borrowed
  const unsigned char* ascii;  // the key's characters when it is ASCII, else nullptr
  Py_ssize_t length;
  uint64_t head;  // an ASCII key's first eight bytes, the first most significant, zero past its end
};

// The first eight bytes of text as one number that orders as the bytes do.
uint64_t HeadOf(const unsigned char* text, Py_ssize_t length) {
  if (length >= 8) {
    const uint64_t word = bytewords::Load64(reinterpret_cast<const char*>(text));
    return std::endian::native == std::endian::little ? __builtin_bswap64(word) : word;
  }
  uint64_t head = 0;
  for (Py_ssize_t i = 0; i < length; ++i) head |= uint64_t{text[i]} << (56 - 8 * i);
  return head;
}

// Exact str keys in the order list.sort gives them (code point order):
// two ASCII keys are compared bytewise, inline, their heads first (keys
// differ early). Heads that differ order as the keys do: at the first byte
// they differ in, either both keys have that byte, or the shorter one ends
// there (its zero against the other's byte, which is not zero, as the heads
// differ) and is a prefix of the other.
bool KeyBefore(const DictEntry& a, const DictEntry& b) {
  if (a.ascii && b.ascii) {
    if (a.head != b.head) return a.head < b.head;
    const Py_ssize_t common = std::min(a.length, b.length);
    for (Py_ssize_t i = 0; i < common; ++i) {
      if (a.ascii[i] != b.ascii[i]) return a.ascii[i] < b.ascii[i];
    }
    return a.length < b.length;
  }
  return PyUnicode_Compare(a.key, b.key) < 0;  // cannot fail for two str
}

// The entries of a string map, in a buffer on the stack for the usual few.
class EntryBuffer {
 public:
  DictEntry* Reserve(size_t n) {
    if (n <= inline_.size()) return inline_.data();
    heap_.resize(n);
    return heap_.data();
  }

 private:
  std::array<DictEntry, 32> inline_;
  std::vector<DictEntry> heap_;
};

// The entries of an exact dict whose keys are all exact (ready) str, sorted,
// at the start of `entries`; false when some key is of another kind.
bool SortedStrEntries(PyObject* d, DictEntry* entries) {
  PyObject *key, *value;
  Py_ssize_t pos = 0;
  size_t n = 0;
  // The keys and values first, each asked of memory at once: the records of
  // a library lie far apart, and reading each key as it comes waits for
  // memory once a key.
  while (PyDict_Next(d, &pos, &key, &value)) {
    __builtin_prefetch(key);
    __builtin_prefetch(value);
    entries[n++] = {key, value, nullptr, 0, 0};
  }
  for (size_t i = 0; i < n; ++i) {
    DictEntry& entry = entries[i];
    PyObject* const k = entry.key;
    if (!PyUnicode_CheckExact(k) || !PyUnicode_IS_READY(k)) return false;
    entry.length = PyUnicode_GET_LENGTH(k);
    if (PyUnicode_IS_ASCII(k)) {
      entry.ascii = PyUnicode_1BYTE_DATA(k);
      entry.head = HeadOf(entry.ascii, entry.length);
    }
  }
  std::sort(entries, entries + n, [](const DictEntry& a, const DictEntry& b) { return KeyBefore(a, b); });
  return true;
}

int WriteEntry(Serializer* self, PyObject* key, PyObject* value) {
  if (!PyBytes_Check(value)) {
    vorn::RaiseExpected("bytes", value);
    return -1;
  }
  return WriteStr(self, key) < 0 || WriteStr(self, value) < 0 ? -1 : 0;
}

int WriteStrDict(Serializer* self, PyObject* d) {
  if (d == Py_None) return WriteInt(self, 0);
  if (!PyDict_Check(d)) {
    vorn::RaiseExpected("dict", d);
    return -1;
  }
  if (PyDict_CheckExact(d)) {
    // The common case, without a key list, its sort through the generic
    // comparison or a lookup per key.
    EntryBuffer buffer;
    const auto n = static_cast<size_t>(PyDict_GET_SIZE(d));
    DictEntry* const entries = buffer.Reserve(n);
    if (SortedStrEntries(d, entries)) {
      if (WriteInt(self, n) < 0) return -1;
      for (size_t i = 0; i < n; ++i) {
        if (WriteEntry(self, entries[i].key, entries[i].value) < 0) return -1;
      }
      return 0;
    }
  }
  const PyRef keys = PyRef::Steal(PyDict_Keys(d));
  if (!keys || PyList_Sort(keys.get()) < 0) return -1;
  const Py_ssize_t n = PyList_GET_SIZE(keys.get());
  if (WriteInt(self, static_cast<uint64_t>(n)) < 0) return -1;
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* const key = PyList_GET_ITEM(keys.get(), i);
    PyObject* const value = PyDict_GetItemWithError(d, key);  // borrowed
    if (!value) {
      if (!PyErr_Occurred()) PyErr_SetObject(PyExc_KeyError, key);
      return -1;
    }
    if (!PyBytes_Check(value)) {
      vorn::RaiseExpected("bytes", value);
      return -1;
    }
    const PyRef keep = PyRef::Borrow(value);
    if (WriteStr(self, key) < 0 || WriteStr(self, keep.get()) < 0) return -1;
  }
  return 0;
}

void Clear(Serializer* self) {
  Pool().Reset(self->fWriteBuffer);
  self->fTokens->Clear();
}

// The size of the token table: the tokens' count, then the length and bytes
// of each.
size_t TokenTableSize(const TokenTable& tokens) { return tokens.EncodedSize(); }

// Writes the token table, tokens in index order, at out; past its end.
unsigned char* WriteTokenTable(const TokenTable& tokens, unsigned char* out) {
  out += EncodeInt(tokens.size(), out);
  for (size_t i = 0; i < tokens.size(); ++i) {
    const std::string_view token = tokens[i];
    out += EncodeInt(token.size(), out);
    // Most tokens are a few bytes: copied a word or two at a time.
    bytewords::Copy(reinterpret_cast<char*>(out), token.data(), token.size());
    out += token.size();
  }
  return out;
}

int WriteTokens(Serializer* self) {
  auto* const pool = self->fWriteBuffer;
  const size_t size = TokenTableSize(*self->fTokens);
  if (pool->fLength + size >= pool->fAllocatedSize && Pool().Grow(pool, pool->fLength + size) < 0) return -1;
  WriteTokenTable(*self->fTokens, pool->fBuffer + pool->fLength);
  pool->fLength += size;
  return 0;
}

// The body written so far becomes a whole blob: token table, then body.
// The serializer is empty afterwards, also after a failure.
PyObject* FinishBlob(Serializer* self) {
  const size_t table = TokenTableSize(*self->fTokens);
  const auto* const pool = self->fWriteBuffer;
  PyObject* const blob = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(table + pool->fLength));
  if (blob) {
    auto* const out = reinterpret_cast<unsigned char*>(PyBytes_AS_STRING(blob));
    WriteTokenTable(*self->fTokens, out);
    if (pool->fLength != 0) std::memcpy(out + table, pool->fBuffer, pool->fLength);
  }
  Clear(self);
  return blob;
}

// A field of a record: read directly from a CNestRecord, by attribute name
// from anything else.
PyRef RecordField(PyObject* record, PyObject* NestRecordObject::*field, const char* name) {
  if (IsRecord(record)) return PyRef::Borrow(OrNone(vorn::As<NestRecordObject>(record)->*field));
  return PyRef::Steal(PyObject_GetAttrString(record, name));
}

int WriteRecordBody(Serializer* self, PyObject* record) {
  const PyRef scope_ibytes = RecordField(record, &NestRecordObject::scope_ibytes, "scope_ibytes");
  if (!scope_ibytes) return -1;
  if (scope_ibytes.get() != Py_None && !PyBytes_Check(scope_ibytes.get())) {
    vorn::RaiseExpected("bytes", scope_ibytes.get());
    return -1;
  }
  if (WriteStr(self, scope_ibytes.get()) < 0) return -1;
  const struct {
    PyObject* NestRecordObject::*field;
    const char* name;
  } maps[] = {{&NestRecordObject::type_equivs, "type_equivs"},
              {&NestRecordObject::_domains, "_domains"},
              {&NestRecordObject::inst_type_equivs, "inst_type_equivs"},
              {&NestRecordObject::_inst_domains, "_inst_domains"}};
  if (IsRecord(record)) {
    // The maps are read in turn: asked of memory together.
    for (const auto& m : maps) __builtin_prefetch(vorn::As<NestRecordObject>(record)->*m.field);
  }
  for (const auto& m : maps) {
    const PyRef map = RecordField(record, m.field, m.name);
    if (!map || WriteStrDict(self, map.get()) < 0) return -1;
  }
  int does_not_exist;
  if (IsRecord(record)) {
    does_not_exist = vorn::As<NestRecordObject>(record)->does_not_exist;
  } else {
    const PyRef flag = PyRef::Steal(PyObject_GetAttrString(record, "does_not_exist"));
    does_not_exist = flag ? PyObject_IsTrue(flag.get()) : -1;
    if (does_not_exist < 0) return -1;
  }
  return WriteInt(self, does_not_exist ? 1 : 0);
}

// ---- reading ----

uint64_t BytesLeft(const octetpool::EncodedOctetPoolReaderObject* reader) {
  return reader->_fCurrPtr ? static_cast<uint64_t>(reader->_fEndPtr - reader->_fCurrPtr) : 0;
}

// An integer from the reader; false with its ValueError set.
bool ReadInt(Serializer* self, uint64_t* out) {
  *out = Reader().ReadInt(self->fEncodedReader);
  return !(*out == UINT64_MAX && PyErr_Occurred());
}

// ---- the decode budget ----

// Counts the bytes a blob's strings decode to by walking their token
// references, before any string is built.
class DecodeBudget {
 public:
  explicit DecodeBudget(PyObject* blob)
      : left_(kDecodeBudgetFloor + kDecodeBudgetPerBlobByte * static_cast<uint64_t>(PyBytes_GET_SIZE(blob))) {}

  // Walks the tokenized string at the reader's position and charges its
  // length. False with ValueError set when damaged or over budget.
  bool ChargeStr(octetpool::EncodedOctetPoolReaderObject* reader) {
    const Py_ssize_t count = PyList_GET_SIZE(reader->_fTokenList);
    for (;;) {
      const uint64_t ref = Reader().ReadInt(reader);
      if (ref == UINT64_MAX && PyErr_Occurred()) return false;
      const uint64_t index = ref >> 1;
      if (index >= static_cast<uint64_t>(count)) {
        PyErr_Format(PyExc_ValueError, "Bad token reference: = %llu, token list len = %zd",
                     static_cast<unsigned long long>(index), count);
        return false;
      }
      const auto size = static_cast<uint64_t>(PyBytes_GET_SIZE(PyList_GET_ITEM(reader->_fTokenList, static_cast<Py_ssize_t>(index))));
      if (size > left_) {
        PyErr_SetString(PyExc_ValueError, "Invalid encoded byte string: decoded size exceeds the blob's budget");
        return false;
      }
      left_ -= size;
      if (ref & 1) return true;
    }
  }

  // A string map: its count, then a key and a value per entry. Each string
  // takes at least a byte, so a damaged count runs into the end of the blob.
  bool ChargeStrDict(octetpool::EncodedOctetPoolReaderObject* reader) {
    const uint64_t count = Reader().ReadInt(reader);
    if (count == UINT64_MAX && PyErr_Occurred()) return false;
    for (uint64_t i = 0; i < count; ++i) {
      if (!ChargeStr(reader) || !ChargeStr(reader)) return false;
    }
    return true;
  }

 private:
  uint64_t left_;  // bytes the strings not yet walked may still take
};

PyObject* ReadNestRecord(Serializer*, PyObject* key, PyObject* disk_mtime, int incomplete, PyObject* data) {
  PyObject* const record = DecodeRecordBlob(key, disk_mtime, incomplete, data);
  if (record || !PyErr_ExceptionMatches(PyExc_ValueError)) return record;
  // Damaged bytes are no record.
  PyErr_Clear();
  Py_RETURN_NONE;
}

const api::NestRecordSerializerOps kOps{ReadNestRecord, GetTokenIndex, WriteInt, WriteStr, WriteStrDict, Clear};

// ---- scopes-seen blob ----

// The scopes-seen body: one entry per location, in the order locations are
// first met, with the time of the location's last key.
int WriteScopesSeenBody(Serializer* self, PyObject* scopes_seen, PyObject* get_file_id_func) {
  const PyRef times = PyRef::Steal(PyDict_New());
  if (!times) return -1;
  PyObject *key, *mtime;
  Py_ssize_t pos = 0;
  while (PyDict_Next(scopes_seen, &pos, &key, &mtime)) {
    if (!PyTuple_Check(key)) {
      vorn::RaiseExpected("tuple", key);
      return -1;
    }
    if (PyTuple_GET_SIZE(key) != 2) {
      PyErr_Format(PyExc_ValueError, "expected a (location, scope name) pair, got %zd items", PyTuple_GET_SIZE(key));
      return -1;
    }
    const double t = PyFloat_AsDouble(mtime);
    if (t == -1.0 && PyErr_Occurred()) return -1;
    const PyRef as_float = PyRef::Steal(PyFloat_FromDouble(t));
    if (!as_float || PyDict_SetItem(times.get(), PyTuple_GET_ITEM(key, 0), as_float.get()) < 0) return -1;
  }
  if (WriteInt(self, static_cast<uint64_t>(PyDict_GET_SIZE(times.get()))) < 0) return -1;
  PyObject *loc, *t;
  pos = 0;
  while (PyDict_Next(times.get(), &pos, &loc, &t)) {
    const PyRef file_id = PyRef::Steal(PyObject_CallOneArg(get_file_id_func, loc));
    if (!file_id) return -1;
    if (file_id.get() == Py_None && vorn::AssertionsEnabled()) return FailAssertion() ? 0 : -1;
    if (!PyLong_Check(file_id.get())) {
      PyErr_Format(PyExc_TypeError, "file id must be an integer, not %.200s", Py_TYPE(file_id.get())->tp_name);
      return -1;
    }
    const unsigned long long id = PyLong_AsUnsignedLongLong(file_id.get());
    if (id == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return -1;
    const double value = PyFloat_AS_DOUBLE(t);
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    if (WriteInt(self, id) < 0 || WriteStr(self, gState->star_bytes.get()) < 0 || WriteInt(self, bits) < 0) return -1;
  }
  return 0;
}

constexpr vorn::Params kSerializeParams{"SerializeScopesSeenDict", {"scopes_seen_dict", "get_file_id_func"}};

PyObject* PySerializeScopesSeenDict(Serializer* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[2];
  if (!kSerializeParams.Unpack(args, nargs, kwnames, a)) return nullptr;
  if (a[0] == Py_None) return PyBytes_FromStringAndSize(nullptr, 0);
  if (!vorn::CheckNamedArg(a[0], &PyDict_Type, "scopes_seen_dict", false)) return nullptr;
  if (WriteScopesSeenBody(self, a[0], a[1]) < 0) {
    Clear(self);
    return nullptr;
  }
  return FinishBlob(self);
}

constexpr vorn::Params kDeserializeParams{"DeserializeScopesSeenDict", {"serialized", "get_location_func"}};

PyObject* PyDeserializeScopesSeenDict(Serializer* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[2];
  if (!kDeserializeParams.Unpack(args, nargs, kwnames, a)) return nullptr;
  PyObject* const serialized = a[0];
  if (serialized == Py_None || (PyBytes_Check(serialized) && PyBytes_GET_SIZE(serialized) == 0)) Py_RETURN_NONE;
  if (!vorn::CheckNamedArg(serialized, &PyBytes_Type, "serialized", false)) return nullptr;
  auto* const reader = self->fEncodedReader;
  if (Reader().SetStr(reader, serialized) < 0) return nullptr;
  uint64_t count;
  if (!ReadInt(self, &count)) return nullptr;
  // Each entry takes at least three bytes: the count cannot promise more.
  if (count > BytesLeft(reader) / 3) {
    PyErr_SetString(PyExc_ValueError, "Invalid encoded byte string: entry count exceeds buffer");
    return nullptr;
  }
  PyRef seen = PyRef::Steal(PyDict_New());
  if (!seen) return nullptr;
  DecodeBudget budget(serialized);
  for (uint64_t i = 0; i < count; ++i) {
    uint64_t id, bits;
    if (!ReadInt(self, &id)) return nullptr;
    const unsigned char* const scope_at = reader->_fCurrPtr;
    if (!budget.ChargeStr(reader)) return nullptr;
    reader->_fCurrPtr = scope_at;
    const PyRef scope = PyRef::Steal(Reader().ReadTokenizedStr(reader));
    if (!scope || !ReadInt(self, &bits)) return nullptr;
    const PyRef file_id = PyRef::Steal(PyLong_FromUnsignedLongLong(id));
    const PyRef loc = file_id ? PyRef::Steal(PyObject_CallOneArg(a[1], file_id.get())) : PyRef();
    if (!loc) return nullptr;
    if (loc.get() == Py_None) {
      const PyRef line = PyRef::Steal(PyTuple_Pack(1, PyRef::Steal(PyObject_Repr(file_id.get())).get()));
      if (!line || PrintFormatted("The loc is None when Deserializing seen dict: {}", line.get()) < 0) return nullptr;
      continue;
    }
    double value;
    std::memcpy(&value, &bits, sizeof value);
    const PyRef pair = PyRef::Steal(PyTuple_Pack(2, loc.get(), scope.get()));
    const PyRef mtime = PyRef::Steal(PyFloat_FromDouble(value));
    if (!pair || !mtime || PyDict_SetItem(seen.get(), pair.get(), mtime.get()) < 0) return nullptr;
  }
  return seen.release();
}

// ---- script-visible methods ----

constexpr vorn::Params kWriteIntParams{"WriteInt", {"value"}};

PyObject* PyWriteInt(Serializer* self, PyObject* value) {
  const unsigned long long v = PyLong_AsUnsignedLongLong(value);
  if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return nullptr;
  if (WriteInt(self, v) < 0) return nullptr;
  Py_RETURN_NONE;
}

PyObject* PyWriteTokens(Serializer* self, PyObject*) {
  if (WriteTokens(self) < 0) return nullptr;
  Py_RETURN_NONE;
}

constexpr vorn::Params kWriteNestRecordParams{"WriteNestRecord", {"record"}};

PyObject* PyWriteNestRecord(Serializer* self, PyObject* record) { return WriteNestRecord(self, record); }

PyObject* SerializerNew(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  const Py_ssize_t nargs = PyTuple_GET_SIZE(args);
  if (!vorn::CheckPositional("CNestRecordSerializer", nargs, kwargs, 0, 0)) return nullptr;  // takes no arguments
  PyRef obj = PyRef::Steal(type->tp_alloc(type, 0));
  if (!obj) return nullptr;
  Serializer* const self = vorn::As<Serializer>(obj.get());
  self->ops = &kOps;
  self->fEncodedReader = vorn::As<octetpool::EncodedOctetPoolReaderObject>(
      PyObject_CallNoArgs(AsObject(octetpool::EncodedOctetPoolReaderClass)));
  self->fWriteBuffer = vorn::As<octetpool::WritableOctetPoolObject>(
      PyObject_CallNoArgs(AsObject(octetpool::WritableOctetPoolClass)));
  self->fTokens = new (std::nothrow) TokenTable;
  if (!self->fTokens) PyErr_NoMemory();
  if (!self->fEncodedReader || !self->fWriteBuffer || !self->fTokens) return nullptr;
  return obj.release();
}

PyMemberDef kMembers[] = {
    vorn::Member<&Serializer::fWriteBuffer>("fWriteBuffer", "The buffer a blob is assembled in."),
    vorn::Member<&Serializer::fEncodedReader>("fEncodedReader", "The reader used for decoding."),
    vorn::kMembersEnd};

PyMethodDef kMethods[] = {
    vorn::MethodO<&PyWriteInt>(kWriteIntParams, "Write an unsigned integer (0 to 2**64-1) in its encoded form."),
    vorn::MethodNoArgs<&PyWriteTokens>("WriteTokens", "Write all tokens as sequence of strings."),
    vorn::MethodO<&PyWriteNestRecord>(kWriteNestRecordParams, "The record blob of a CNestRecord, as bytes."),
    vorn::Method<&PySerializeScopesSeenDict>(
        kSerializeParams, "The scopes-seen blob, as bytes: one entry per location, its file id, '*' and the bits\n"
                          "of its time."),
    vorn::Method<&PyDeserializeScopesSeenDict>(
        kDeserializeParams, "The map SerializeScopesSeenDict wrote, keyed by (location, b'*'), or None."),
    vorn::kMethodsEnd};

PyType_Slot kSlots[] = {
    {Py_tp_new, vorn::SlotFn<&SerializerNew>},
    {Py_tp_dealloc, vorn::SlotFn<&SerializerRefs::Dealloc>},
    {Py_tp_traverse, vorn::SlotFn<&SerializerRefs::Traverse>},
    {Py_tp_clear, vorn::SlotFn<&SerializerRefs::Clear>},
    {Py_tp_methods, kMethods},
    {Py_tp_members, kMembers},
    vorn::DocSlot("CNestRecordSerializer",
                  "Writes scope records and scopes-seen maps in the encoded byte format and\n"
                  "reads them back. Integers: below 128 one byte, the value plus 0x80; else\n"
                  "6-bit groups from the least significant, 0x40 plus the group, the last\n"
                  "0xC0 plus the group. Strings: pieces cut at ' ()[],.', each written as\n"
                  "twice its token's index plus 1 on the final piece. A blob is its token\n"
                  "table (count, then length and bytes of each token) followed by its body."),
    {0, nullptr}};

PyType_Spec kSpec{.name = "zorezive.nestrecord.CNestRecordSerializer",
                  .basicsize = sizeof(Serializer),
                  .flags = vorn::kGcTypeFlags,
                  .slots = kSlots};

}  // namespace

PyObject* WriteNestRecord(NestRecordSerializerObject* self, PyObject* record) {
  if (vorn::AssertionsEnabled() && !IsRecord(record)) {
    FailAssertion();
    return nullptr;
  }
  // A write that fails part way leaves nothing behind for the next one.
  if (WriteRecordBody(self, record) < 0) {
    Clear(self);
    return nullptr;
  }
  return FinishBlob(self);
}

int AddSerializerClass(PyObject* module) {
  PyTypeObject* const type = vorn::AddHeapType(module, &kSpec);
  gState->serializer_class = PyRef::Steal(AsObject(type));
  return type ? vorn::binding::PublishOpTable(type, &kOps) : -1;
}

}  // namespace zorezive::nestrecord
