// Reads a record blob straight from its bytes: the token table becomes a
// list of byte ranges in the blob, and each string is built once from the
// ranges its references name, so that nothing is made per token reference.
// The checks are those of the octetpool reader the format is written for:
// anything damaged or over the decode budget is a ValueError.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "common/pyref.h"
#include "zorezive/nestrecord/nestrecord.h"
#include "zorezive/nestrecord/tokentable.h"

namespace zorezive::nestrecord {
namespace {

struct Range {
  const char* data;
  size_t size;
};

// The objects made for one token of the blob being read, each made when a
// string first asks for it and shared by every later string that is that
// token alone (a record names the same word in several fields).
struct Made {
  PyObject* bytes = nullptr;  // owned, or nullptr
  PyObject* text = nullptr;   // owned, or nullptr
};

// Room for entries that are written before they are read: it only grows,
// and is neither zero filled nor copied when it does (a blob's entries are
// all written anew).
template <class T>
class Room {
 public:
  T* data() const { return data_.get(); }
  size_t size() const { return size_; }
  T& operator[](size_t i) const { return data_[i]; }

  // Room for at least n entries; false with MemoryError set.
  bool Reserve(size_t n) {
    if (n <= size_) return true;
    const size_t grown = std::max(n, size_ + size_ / 2);
    T* const fresh = new (std::nothrow) T[grown];
    if (!fresh) {
      PyErr_NoMemory();
      return false;
    }
    data_.reset(fresh);
    size_ = grown;
    return true;
  }

  void Release() {
    data_.reset();
    size_ = 0;
  }

 private:
  std::unique_ptr<T[]> data_;
  size_t size_ = 0;
};

// The reader's working memory, kept from one blob to the next so that a
// read allocates nothing but its objects. Between reads every entry of
// `made` is empty, so that a read clears only the entries it filled.
struct Scratch {
  Room<Range> tokens;            // the token table, as ranges of the blob
  std::vector<Made> made;        // per token, what was made of it
  std::vector<uint32_t> filled;  // the tokens whose entry of `made` is set
  Room<uint32_t> pieces;         // the token indexes of the string being read
  std::string joined;
  bool busy = false;
};

class BlobReader {
 public:
  static constexpr size_t kRoomKept = size_t{1} << 16;

  BlobReader(PyObject* blob, Scratch& scratch)
      : at_(reinterpret_cast<const unsigned char*>(PyBytes_AS_STRING(blob))),
        end_(at_ + PyBytes_GET_SIZE(blob)),
        budget_left_(kDecodeBudgetFloor + kDecodeBudgetPerBlobByte * static_cast<uint64_t>(PyBytes_GET_SIZE(blob))),
        tokens_(scratch.tokens),
        made_(scratch.made),
        filled_(scratch.filled),
        pieces_(scratch.pieces),
        joined_(scratch.joined) {}

  ~BlobReader() {
    for (const uint32_t i : filled_) {
      Made& made = made_[i];
      Py_CLEAR(made.bytes);
      Py_CLEAR(made.text);
    }
    filled_.clear();
    // The room kept follows the largest blob read; an unusually large one
    // does not keep its room.
    if (pieces_.size() > kRoomKept) pieces_.Release();
    if (tokens_.size() > kRoomKept) {
      tokens_.Release();
      std::vector<Made>().swap(made_);
    }
  }

  BlobReader(const BlobReader&) = delete;
  BlobReader& operator=(const BlobReader&) = delete;

  // An integer; false with ValueError set. The one-byte form (every small
  // count and most token references) is read inline.
  [[gnu::always_inline]] bool ReadInt(uint64_t* out) {
    if (at_ != end_ && *at_ >= 0x80) {
      *out = *at_++ - 0x80u;
      return true;
    }
    return ReadLongInt(out);
  }

  // The token table at the front. Each token takes at least one byte.
  bool ReadTokens() {
    uint64_t count;
    if (!ReadInt(&count)) return false;
    // Indexes are kept in 32 bits: no blob holds that many tokens.
    if (count > Left() || count > UINT32_MAX) {
      return Fail("Invalid encoded byte string: token count exceeds buffer in ReadTokens");
    }
    if (!tokens_.Reserve(count)) return false;
    token_count_ = static_cast<size_t>(count);
    Range* const tokens = tokens_.data();
    for (uint64_t i = 0; i < count; ++i) {
      uint64_t length;
      if (!ReadInt(&length)) return false;
      if (length > Left()) return Fail("Invalid encoded byte string: buffer too short in ReadBytes");
      tokens[i] = {reinterpret_cast<const char*>(at_), static_cast<size_t>(length)};
      at_ += length;
    }
    // Entries of `made` are read before they are filled: new ones start empty.
    if (made_.size() < count) made_.resize(count);
    // A string has at most as many references as bytes are left, each
    // taking one at least: room for the longest, so that the references
    // are stored without a check each.
    return pieces_.Reserve(Left() + 1);
  }

  // The next string as bytes: a string of one token is that token's one
  // object, shared by the strings naming it; a longer one is made at its
  // final size and its pieces copied in.
  PyRef ReadBytes() {
    size_t count, size;
    if (!ReadPieces(&count, &size)) return PyRef();
    const uint32_t* const pieces = pieces_.data();
    if (count == 1) {
      Made& made = Entry(pieces[0]);
      if (!made.bytes) made.bytes = NewBytes(tokens_[pieces[0]]);
      return PyRef::Borrow(made.bytes);
    }
    PyRef joined = PyRef::Steal(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(size)));
    if (!joined) return joined;
    char* out = PyBytes_AS_STRING(joined.get());
    const Range* const tokens = tokens_.data();
    for (size_t i = 0; i < count; ++i) {
      const Range& piece = tokens[pieces[i]];
      bytewords::Copy(out, piece.data, piece.size);
      out += piece.size;
    }
    return joined;
  }

  // The next string as text: strict UTF-8, else with U+FFFD for each
  // invalid sequence. A string of one token is shared as its bytes are.
  PyRef ReadText() {
    size_t count, size;
    if (!ReadPieces(&count, &size)) return PyRef();
    if (count == 1) {
      Made& made = Entry(pieces_[0]);
      if (!made.text) made.text = Text(tokens_[pieces_[0]]);
      return PyRef::Borrow(made.text);
    }
    const std::string& joined = Joined(count, size);
    return Decode({joined.data(), joined.size()});
  }

  // A string map into d: text keys, bytes values. Each pair takes at least
  // two bytes (two references).
  bool ReadDictInto(PyObject* d) {
    uint64_t count;
    return ReadDictCount(&count) && ReadDictItems(d, count);
  }

  bool ReadDictCount(uint64_t* count) {
    if (!ReadInt(count)) return false;
    if (*count > Left() / 2) return Fail("Invalid encoded byte string: item count exceeds buffer in ReadStrDictInto");
    return true;
  }

  bool ReadDictItems(PyObject* d, uint64_t count) {
    for (uint64_t i = 0; i < count; ++i) {
      const PyRef key = ReadText();
      if (!key) return false;
      const PyRef value = ReadBytes();
      if (!value || PyDict_SetItem(d, key.get(), value.get()) < 0) return false;
    }
    return true;
  }

 private:
  static bool Fail(const char* message) {
    PyErr_SetString(PyExc_ValueError, message);
    return false;
  }

  uint64_t Left() const { return static_cast<uint64_t>(end_ - at_); }

  // An integer of more than one byte, or the end of the data.
  [[gnu::noinline]] bool ReadLongInt(uint64_t* out) {
    if (at_ == end_) return Fail("Invalid encoded byte string: buffer too short in ReadInt");
    const unsigned char first = *at_++;
    if (first >= 0x80) {
      *out = first - 0x80u;
      return true;
    }
    uint64_t value = first & 0x3Fu;
    for (unsigned shift = 6;; shift += 6) {
      if (at_ == end_) return Fail("Invalid encoded byte string: buffer too short in ReadInt");
      const unsigned char next = *at_++;
      const uint64_t group = next & 0x3Fu;
      // A group at shift 60 has room for 4 bits; none fits beyond that.
      if (shift >= 64 || (group >> (64 - shift)) != 0) return Fail("Invalid encoded byte string: integer too large in ReadInt");
      value |= group << shift;
      if (next >= 0x80) {
        *out = value;
        return true;
      }
    }
  }

  // The entry of a token, noted as filled the first time it is asked for
  // (its objects are made right after).
  Made& Entry(uint32_t index) {
    Made& made = made_[index];
    if (!made.bytes && !made.text) filled_.push_back(index);
    return made;
  }

  // A token as text: ASCII (names, nearly always) copied straight into a
  // new str, anything else decoded. A new reference, or nullptr.
  static PyObject* Text(const Range& range) {
    // The decoder hands out its shared one-character and empty strings.
    if (range.size < 2 || !IsAscii(range)) return Decode(range).release();
    PyObject* const text = PyUnicode_New(static_cast<Py_ssize_t>(range.size), 127);
    if (text) bytewords::Copy(reinterpret_cast<char*>(PyUnicode_1BYTE_DATA(text)), range.data, range.size);
    return text;
  }

  // Whether the bytes are all ASCII, read a word at a time (two overlapping
  // words cover the last sixteen bytes or fewer).
  static bool IsAscii(const Range& range) {
    const char* p = range.data;
    size_t n = range.size;
    uint64_t high = 0;
    for (; n > 16; p += 8, n -= 8) high |= bytewords::Load64(p);
    const bytewords::Cover cover = bytewords::CoverOf(p, n);
    return ((high | cover.first | cover.last) & 0x8080808080808080ull) == 0;
  }

  static PyObject* NewBytes(const Range& range) {
    return PyBytes_FromStringAndSize(range.data, static_cast<Py_ssize_t>(range.size));
  }

  static PyRef Decode(const Range& range) {
    PyObject* const text = PyUnicode_DecodeUTF8(range.data, static_cast<Py_ssize_t>(range.size), "strict");
    if (text) return PyRef::Steal(text);
    PyErr_Clear();
    return PyRef::Steal(PyUnicode_DecodeUTF8(range.data, static_cast<Py_ssize_t>(range.size), "replace"));
  }

  // The token indexes of the next string, up to the one flagged last, into
  // pieces_ (their count) with the bytes they join to (their size), each
  // charged to the decode budget.
  bool ReadPieces(size_t* count, size_t* size) {
    uint32_t* const pieces = pieces_.data();
    const Range* const tokens = tokens_.data();
    const size_t token_count = token_count_;
    size_t n = 0;
    uint64_t total = 0;
    for (;;) {
      uint64_t ref;
      if (!ReadInt(&ref)) return false;
      const uint64_t index = ref >> 1;
      if (index >= token_count) {
        PyErr_Format(PyExc_ValueError, "Bad token reference: = %llu, token list len = %zd",
                     static_cast<unsigned long long>(index), static_cast<Py_ssize_t>(token_count));
        return false;
      }
      // The sum stays far from overflowing: each token lies in the blob.
      total += tokens[index].size;
      if (total > budget_left_) {
        return Fail("Invalid encoded byte string: decoded size exceeds the blob's budget");
      }
      pieces[n++] = static_cast<uint32_t>(index);
      if (ref & 1) break;
    }
    budget_left_ -= total;
    *count = n;
    *size = static_cast<size_t>(total);
    return true;
  }

  const std::string& Joined(size_t count, size_t size) {
    joined_.clear();
    joined_.reserve(size);
    for (size_t i = 0; i < count; ++i) {
      const Range& piece = tokens_[pieces_[i]];
      joined_.append(piece.data, piece.size);
    }
    return joined_;
  }

  const unsigned char* at_;
  const unsigned char* const end_;
  uint64_t budget_left_;  // bytes the strings not yet read may still take
  Room<Range>& tokens_;
  size_t token_count_ = 0;  // the blob's tokens, at the front of tokens_
  std::vector<Made>& made_;
  std::vector<uint32_t>& filled_;
  Room<uint32_t>& pieces_;
  std::string& joined_;
};

// A string map read into a new dict; None (a new reference) when empty.
PyRef ReadOptionalDict(BlobReader& reader) {
  uint64_t count;
  if (!reader.ReadDictCount(&count)) return PyRef();
  if (count == 0) return PyRef::Borrow(Py_None);
  PyRef d = PyRef::Steal(PyDict_New());
  if (!d || !reader.ReadDictItems(d.get(), count)) return PyRef();
  return PyDict_GET_SIZE(d.get()) ? d : PyRef::Borrow(Py_None);
}

// The scratch memory while no other read holds it; a read entered again
// from inside another gets its own.
class ScratchLease {
 public:
  ScratchLease() : scratch_(gScratch.busy ? own_ : gScratch) { scratch_.busy = true; }
  ~ScratchLease() { scratch_.busy = false; }
  ScratchLease(const ScratchLease&) = delete;
  ScratchLease& operator=(const ScratchLease&) = delete;
  Scratch& get() { return scratch_; }

 private:
  static inline Scratch gScratch;
  Scratch own_;
  Scratch& scratch_;
};

}  // namespace

PyObject* DecodeRecordBlob(PyObject* key, PyObject* disk_mtime, int incomplete, PyObject* data) {
  if (!PyBytes_Check(data)) {
    vorn::CheckNamedArg(data, &PyBytes_Type, "s", false);
    return nullptr;
  }
  // The key lies anywhere in the heap: the line the record reads of it (the
  // reference count and the scope name's form) is asked of memory while the
  // token table is read.
  __builtin_prefetch(key);
  ScratchLease scratch;
  BlobReader reader(data, scratch.get());
  if (!reader.ReadTokens()) return nullptr;
  const PyRef scope_ibytes = reader.ReadBytes();
  if (!scope_ibytes) return nullptr;
  PyRef record = PyRef::Steal(AsObject(NewRecord(key, scope_ibytes.get(), disk_mtime, incomplete, false)));
  if (!record) return nullptr;
  NestRecordObject* const r = vorn::As<NestRecordObject>(record.get());
  r->walk_cut_short = incomplete == api::kIncompleteWalkCutShort;
  if (!reader.ReadDictInto(r->type_equivs)) return nullptr;
  PyRef domains = ReadOptionalDict(reader);
  PyRef inst = domains ? ReadOptionalDict(reader) : PyRef();
  PyRef inst_domains = inst ? ReadOptionalDict(reader) : PyRef();
  uint64_t does_not_exist = 0;
  if (!inst_domains || !reader.ReadInt(&does_not_exist)) return nullptr;
  vorn::SetRef(r->_domains, domains.release());
  vorn::SetRef(r->inst_type_equivs, inst.release());
  vorn::SetRef(r->_inst_domains, inst_domains.release());
  r->does_not_exist = does_not_exist != 0;
  // The maps read hold exact str keys and bytes values, which the
  // interpreter never tracks (nor a dict made by PyDict_New that holds only
  // such entries): without assertions, what FinishedBuilding has to do is
  // the shared set of merged keys.
  if (vorn::AssertionsEnabled()) {
    if (FinishedBuilding(r) < 0) return nullptr;
  } else {
    UntrackIfInert(r->merged_keys);
  }
  return record.release();
}

}  // namespace zorezive::nestrecord
