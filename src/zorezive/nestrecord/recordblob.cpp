// Reads a record blob straight from its bytes: the token table becomes a
// list of byte ranges in the blob, and each string is built once from the
// ranges its references name, so that nothing is made per token reference.
// The checks are those of the octetpool reader the format is written for:
// anything damaged or over the decode budget is a ValueError.
#include <cstring>
#include <string>
#include <vector>

#include "common/pyref.h"
#include "zorezive/nestrecord/nestrecord.h"

namespace zorezive::nestrecord {
namespace {

struct Range {
  const char* data;
  size_t size;
};

// The reader's working memory, kept from one blob to the next so that a
// read allocates nothing but its objects.
struct Scratch {
  std::vector<Range> tokens;  // the token table, as ranges of the blob
  std::vector<PyRef> shared;  // the bytes object of each token, once asked
  std::vector<size_t> pieces;
  std::string joined;
  bool busy = false;
};

class BlobReader {
 public:
  BlobReader(PyObject* blob, Scratch& scratch)
      : at_(reinterpret_cast<const unsigned char*>(PyBytes_AS_STRING(blob))),
        end_(at_ + PyBytes_GET_SIZE(blob)),
        budget_left_(kDecodeBudgetFloor + kDecodeBudgetPerBlobByte * static_cast<uint64_t>(PyBytes_GET_SIZE(blob))),
        tokens_(scratch.tokens),
        shared_(scratch.shared),
        pieces_(scratch.pieces),
        joined_(scratch.joined) {
    tokens_.clear();
    shared_.clear();
  }

  ~BlobReader() {
    tokens_.clear();
    shared_.clear();
  }

  BlobReader(const BlobReader&) = delete;
  BlobReader& operator=(const BlobReader&) = delete;

  // An integer; false with ValueError set.
  bool ReadInt(uint64_t* out) {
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

  // The token table at the front. Each token takes at least one byte.
  bool ReadTokens() {
    uint64_t count;
    if (!ReadInt(&count)) return false;
    if (count > Left()) return Fail("Invalid encoded byte string: token count exceeds buffer in ReadTokens");
    tokens_.reserve(count);
    for (uint64_t i = 0; i < count; ++i) {
      uint64_t length;
      if (!ReadInt(&length)) return false;
      if (length > Left()) return Fail("Invalid encoded byte string: buffer too short in ReadBytes");
      tokens_.push_back({reinterpret_cast<const char*>(at_), static_cast<size_t>(length)});
      at_ += length;
    }
    shared_.resize(tokens_.size());
    return true;
  }

  // The next string as bytes: a string of one token is that token's one
  // object, as the tokens of a table are shared by the strings naming them.
  PyRef ReadBytes() {
    if (!ReadPieces()) return PyRef();
    if (pieces_.size() == 1) {
      PyRef& shared = shared_[pieces_[0]];
      if (!shared) shared = PyRef::Steal(NewBytes(tokens_[pieces_[0]]));
      return shared;
    }
    size_t size = 0;
    for (const size_t i : pieces_) size += tokens_[i].size;
    PyRef joined = PyRef::Steal(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(size)));
    if (!joined) return joined;
    char* out = PyBytes_AS_STRING(joined.get());
    for (const size_t i : pieces_) {
      std::memcpy(out, tokens_[i].data, tokens_[i].size);
      out += tokens_[i].size;
    }
    return joined;
  }

  // The next string as text: strict UTF-8, else with U+FFFD for each
  // invalid sequence.
  PyRef ReadText() {
    if (!ReadPieces()) return PyRef();
    if (pieces_.size() == 1) return Decode(tokens_[pieces_[0]]);
    const std::string& joined = Joined();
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

  static PyObject* NewBytes(const Range& range) {
    return PyBytes_FromStringAndSize(range.data, static_cast<Py_ssize_t>(range.size));
  }

  static PyRef Decode(const Range& range) {
    PyObject* const text = PyUnicode_DecodeUTF8(range.data, static_cast<Py_ssize_t>(range.size), "strict");
    if (text) return PyRef::Steal(text);
    PyErr_Clear();
    return PyRef::Steal(PyUnicode_DecodeUTF8(range.data, static_cast<Py_ssize_t>(range.size), "replace"));
  }

  // The token indexes of the next string, up to the one flagged last, each
  // charged to the decode budget.
  bool ReadPieces() {
    pieces_.clear();
    for (;;) {
      uint64_t ref;
      if (!ReadInt(&ref)) return false;
      const uint64_t index = ref >> 1;
      if (index >= tokens_.size()) {
        PyErr_Format(PyExc_ValueError, "Bad token reference: = %llu, token list len = %zd",
                     static_cast<unsigned long long>(index), static_cast<Py_ssize_t>(tokens_.size()));
        return false;
      }
      const size_t size = tokens_[index].size;
      if (size > budget_left_) {
        return Fail("Invalid encoded byte string: decoded size exceeds the blob's budget");
      }
      budget_left_ -= size;
      pieces_.push_back(static_cast<size_t>(index));
      if (ref & 1) return true;
    }
  }

  const std::string& Joined() {
    joined_.clear();
    for (const size_t i : pieces_) joined_.append(tokens_[i].data, tokens_[i].size);
    return joined_;
  }

  const unsigned char* at_;
  const unsigned char* const end_;
  uint64_t budget_left_;  // bytes the strings not yet read may still take
  std::vector<Range>& tokens_;
  std::vector<PyRef>& shared_;
  std::vector<size_t>& pieces_;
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
  ScratchLease scratch;
  BlobReader reader(data, scratch.get());
  if (!reader.ReadTokens()) return nullptr;
  const PyRef scope_ibytes = reader.ReadBytes();
  if (!scope_ibytes) return nullptr;
  PyRef record = PyRef::Steal(AsObject(NewRecord(key, scope_ibytes.get(), disk_mtime, incomplete, false)));
  if (!record) return nullptr;
  NestRecordObject* const r = vorn::As<NestRecordObject>(record.get());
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
  if (FinishedBuilding(r) < 0) return nullptr;
  return record.release();
}

}  // namespace zorezive::nestrecord
