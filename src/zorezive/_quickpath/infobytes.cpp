// The merge of two sorted info-bytes compounds, and the end of a string
// literal for the separator scan.
#include <algorithm>
#include <cstring>
#include <memory>

#include "common/args.h"
#include "common/pyref.h"
#include "zorezive/_quickpath/quickpath.h"

namespace zorezive::_quickpath {
namespace {

using vorn::PyRef;

// Outputs below this size are built on the stack.
constexpr Py_ssize_t kStackBufferSize = 4000;

// Fills out for the record that starts at pos; returns out->end (-1 when
// pos is at or past the end, -2 with an exception set).
Py_ssize_t GetNextInfoBytes(tNonNestedStruct* s, Py_ssize_t pos, tInfoBytesSlice* out) {
  out->text = s->text;
  out->text_len = s->text_len;
  out->start = pos;
  if (pos >= s->text_len) {
    out->end = -1;
    return -1;
  }
  s->pos = pos;
  Py_ssize_t e = _quickpath_api::FindNextNonNestedStruct(s);
  if (e == -2) return -2;
  if (e == -1) e = s->text_len;
  out->end = e;
  return e;
}

// Byte order, a record that is a prefix of another first.
int CompareRecords(const tInfoBytesSlice& a, const tInfoBytesSlice& b) {
  const Py_ssize_t alen = a.end - a.start;
  const Py_ssize_t blen = b.end - b.start;
  const int c = std::memcmp(a.text + a.start, b.text + b.start, static_cast<size_t>(std::min(alen, blen)));
  if (c != 0) return c;
  return (alen > blen) - (alen < blen);
}

// Appends bytes to a buffer of fixed capacity.
class OutBuffer {
 public:
  OutBuffer(char* data, Py_ssize_t capacity) : data_(data), capacity_(capacity) {}

  int Write(const char* p, Py_ssize_t n) {
    if (vorn::AssertionsEnabled() && size_ + n > capacity_) {
      PyErr_SetNone(PyExc_AssertionError);
      return -1;
    }
    std::memcpy(data_ + size_, p, static_cast<size_t>(n));
    size_ += n;
    return 0;
  }
  int Separator() { return size_ > 0 ? Write(";", 1) : 0; }
  PyObject* Result() const { return PyBytes_FromStringAndSize(data_, size_); }

 private:
  char* data_;
  Py_ssize_t capacity_;
  Py_ssize_t size_ = 0;
};

int JoinSortedInfoBytesToBuffer(PyObject* info1, PyObject* info2, OutBuffer* out) {
  const PyRef sep = PyRef::Steal(PyBytes_FromStringAndSize(";", 1));
  if (!sep) return -1;
  tNonNestedStruct s1, s2;
  if (_quickpath_api::InitNonNestedStruct(&s1, info1, sep.get()) < 0 ||
      _quickpath_api::InitNonNestedStruct(&s2, info2, sep.get()) < 0) {
    return -1;
  }
  tInfoBytesSlice r1, r2;
  Py_ssize_t e1 = GetNextInfoBytes(&s1, 0, &r1);
  Py_ssize_t e2 = GetNextInfoBytes(&s2, 0, &r2);
  while (e1 >= 0 && e2 >= 0) {
    const int order = CompareRecords(r1, r2);
    const tInfoBytesSlice& smaller = order <= 0 ? r1 : r2;
    if (out->Separator() < 0 || out->Write(smaller.text + smaller.start, smaller.end - smaller.start) < 0) return -1;
    if (order <= 0) e1 = GetNextInfoBytes(&s1, r1.end + 1, &r1);
    if (order >= 0) e2 = GetNextInfoBytes(&s2, r2.end + 1, &r2);
  }
  if (e1 == -2 || e2 == -2) return -1;
  const tInfoBytesSlice* const rest = e1 >= 0 ? &r1 : e2 >= 0 ? &r2 : nullptr;
  if (rest) {
    if (out->Separator() < 0 || out->Write(rest->text + rest->start, rest->text_len - rest->start) < 0) return -1;
  }
  return 0;
}

Py_ssize_t LenOf(PyObject* info) {
  if (info == Py_None) {
    PyErr_SetString(PyExc_TypeError, "object of type 'NoneType' has no len()");
    return -1;
  }
  // The merge reads the bytes themselves: a subclass's own __len__ must not
  // size the output buffer.
  if (PyBytes_Check(info)) return PyBytes_GET_SIZE(info);
  return PyObject_Length(info);
}

}  // namespace

Py_ssize_t FindStringEndNonNested(tNonNestedStruct* s, Py_ssize_t pos) {
  // A position past the end is at the end: no window of negative size.
  if (pos > s->text_len) return s->text_len;
  const Py_ssize_t window = std::max<Py_ssize_t>(pos, 0);
  const Py_ssize_t limit = std::min<Py_ssize_t>(s->text_len, window + parsetools::kMaxWindowSize);
  parsetools::TokState state;
  parsetools::InitTokState(&state);
  parsetools::SrcBuffer buf;
  parsetools::InitSrcBuffer(&buf, 0, s->text + window, s->text + limit);
  parsetools::NextToken(parsetools::kPython3_0_0_Ops, &state, &buf);
  return pos + (state.end_pos != -1 ? state.end_pos : limit - window);
}

PyObject* JoinSortedInfoBytes(PyObject* info1, PyObject* info2) {
  const Py_ssize_t len1 = LenOf(info1);
  if (len1 < 0) return nullptr;
  if (len1 == 0) {
    Py_INCREF(info2);
    return info2;
  }
  const Py_ssize_t len2 = LenOf(info2);
  if (len2 < 0) return nullptr;
  if (len2 == 0) {
    Py_INCREF(info1);
    return info1;
  }
  const Py_ssize_t capacity = len1 + len2 + 1;
  if (capacity < kStackBufferSize) {
    char local[kStackBufferSize];
    OutBuffer out(local, capacity);
    return JoinSortedInfoBytesToBuffer(info1, info2, &out) < 0 ? nullptr : out.Result();
  }
  const std::unique_ptr<char[]> heap(new (std::nothrow) char[static_cast<size_t>(capacity)]);
  if (!heap) return PyErr_NoMemory();
  OutBuffer out(heap.get(), capacity);
  return JoinSortedInfoBytesToBuffer(info1, info2, &out) < 0 ? nullptr : out.Result();
}

}  // namespace zorezive::_quickpath
