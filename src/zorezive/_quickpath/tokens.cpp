// Token functions: the type of a token text, the token texts of a line and
// the end of one token, all over the byte tokenizer.
#include <algorithm>
#include <cstring>
#include <utility>

#include "common/args.h"
#include "common/methods.h"
#include "common/pyref.h"
#include "zorezive/_quickpath/quickpath.h"
#include "zorezive/textkit/textkit_api.h"

namespace zorezive::_quickpath {
namespace {

using parsetools::kPython3_0_0_Ops;
using vorn::PyRef;
namespace textkit = zorezive::textkit_api;

// The UTF-8 bytes of an exact bytes or str object, or nullptr with an
// exception set.
const char* Utf8Data(PyObject* s) {
  return PyBytes_Check(s) ? PyBytes_AS_STRING(s) : PyUnicode_AsUTF8(s);
}

// s.encode("utf_8") for a str (or anything with an encode method); the bytes
// themselves for exact bytes. A new reference, or nullptr with TypeError.
PyRef TokenizeInput(PyObject* s) {
  if (PyBytes_Check(s)) {
    if (!vorn::CheckExactArg(s, &PyBytes_Type, false)) return {};
    return PyRef::Borrow(s);
  }
  if (s == Py_None) {
    PyErr_SetString(PyExc_TypeError, "expected bytes, NoneType found");
    return {};
  }
  PyRef b = PyRef::Steal(PyObject_CallMethod(s, "encode", "s", "utf_8"));
  if (b && !vorn::CheckExactArg(b.get(), &PyBytes_Type, false)) return {};
  return b;
}

// The end of the token that begins at start of the length bytes at text:
// start plus the token's end within the window that starts there. A start
// past the end gives the end (the window is empty).
Py_ssize_t OneTokenEnd(const char* text, Py_ssize_t length, Py_ssize_t start) {
  if (start > length) return length;
  const Py_ssize_t window = std::max<Py_ssize_t>(start, 0);
  parsetools::TokState state;
  parsetools::InitTokState(&state);
  parsetools::SrcBuffer buf;
  // Positions are 32-bit: one token never needs more of the text than that.
  const Py_ssize_t limit = std::min<Py_ssize_t>(length, window + parsetools::kMaxWindowSize);
  parsetools::InitSrcBuffer(&buf, 0, text + window, text + limit);
  parsetools::NextToken(kPython3_0_0_Ops, &state, &buf);
  return start + (state.end_pos != -1 ? state.end_pos : limit - window);
}

// GetTokenEnd without the error reporting: -1 with an exception set.
Py_ssize_t TokenEndOrError(PyObject* s, Py_ssize_t start) {
  if (PyBytes_CheckExact(s)) return OneTokenEnd(PyBytes_AS_STRING(s), PyBytes_GET_SIZE(s), start);
  if (!PyUnicode_CheckExact(s)) {
    if (s == Py_None) {
      PyErr_SetString(PyExc_TypeError, "object of type 'NoneType' has no len()");
    } else {
      vorn::RaiseExpected(PyBytes_Check(s) ? "bytes" : "unicode", s);
    }
    return -1;
  }
  Py_ssize_t ulen = 0;
  const char* const u = PyUnicode_AsUTF8AndSize(s, &ulen);
  if (!u) return -1;
  if (ulen == PyUnicode_GET_LENGTH(s)) return OneTokenEnd(u, ulen, start);  // all ASCII
  const Py_ssize_t ustart = textkit::Utf8Len(s, 0, start);
  if (ustart < 0) return -1;
  return textkit::CharOffsetForUtf8Offset(s, OneTokenEnd(u, ulen, ustart));
}

// Gathers the tokens of one text so that their list is made once at its
// final size: most lines hold a few tokens, and appending one by one grows
// the list by reallocating. A long text goes into the list chunk by chunk.
class TokenListBuilder {
 public:
  TokenListBuilder() = default;
  TokenListBuilder(const TokenListBuilder&) = delete;
  TokenListBuilder& operator=(const TokenListBuilder&) = delete;
  ~TokenListBuilder() {
    for (int i = 0; i < count_; ++i) Py_DECREF(pending_[i]);
  }

  // Takes over a new reference. False with an exception set.
  bool Add(PyObject* token) {
    if (count_ == kChunk && !Flush()) {
      Py_DECREF(token);
      return false;
    }
    pending_[count_++] = token;
    return true;
  }

  // The list of every token added, or nullptr with an exception set.
  PyObject* Finish() { return Flush() ? list_.release() : nullptr; }

 private:
  static constexpr int kChunk = 64;

  bool Flush() {
    PyRef chunk = PyRef::Steal(PyList_New(count_));
    if (!chunk) return false;
    for (int i = 0; i < count_; ++i) PyList_SET_ITEM(chunk.get(), i, pending_[i]);
    count_ = 0;
    if (!list_) {
      list_ = std::move(chunk);
      return true;
    }
    return PyList_SetSlice(list_.get(), PY_SSIZE_T_MAX, PY_SSIZE_T_MAX, chunk.get()) == 0;
  }

  PyObject* pending_[kChunk];
  int count_ = 0;
  PyRef list_;
};

}  // namespace

int GetTokenType(PyObject* s, Py_ssize_t start, int skip_error_prefix) {
  const Py_ssize_t n = textkit::Utf8Len(s, 0, textkit::kToEnd);
  if (n < 0) return -1;
  const char* const data = Utf8Data(s);
  if (!data) return -1;
  start = std::clamp<Py_ssize_t>(start, 0, n);
  const char* const first = data + start;
  const size_t len = strnlen(first, static_cast<size_t>(n - start));
  const PyRef tok = PyRef::Steal(PyBytes_FromStringAndSize(first, static_cast<Py_ssize_t>(len)));
  if (!tok) return -1;
  return gStanzaTokenType(tok.get(), skip_error_prefix ? 1 : 0);
}

PyObject* Tokenize(PyObject* s, PyObject* start_list) {
  const PyRef b = TokenizeInput(s);
  if (!b) return nullptr;
  if (start_list && !vorn::CheckNamedArg(start_list, &PyList_Type, "start_list", true)) return nullptr;
  const bool want_starts = start_list && start_list != Py_None;

  const char* const data = PyBytes_AS_STRING(b.get());
  const Py_ssize_t length = PyBytes_GET_SIZE(b.get());
  if (CheckWindowSize(length) < 0) return nullptr;
  TokenListBuilder tokens;
  parsetools::TokState state;
  parsetools::InitTokState(&state);
  parsetools::SrcBuffer buf;
  parsetools::InitSrcBuffer(&buf, 0, data, data + length);
  for (;;) {
    parsetools::NextToken(kPython3_0_0_Ops, &state, &buf);
    if (buf.done) break;
    const Py_ssize_t start = state.start_pos;
    const Py_ssize_t end = state.end_pos != -1 ? state.end_pos : length;
    PyObject* token;
    if (start == 0 && end == length) {
      token = b.NewRef();
    } else {
      if (end < start && vorn::AssertionsEnabled()) {
        PyErr_SetObject(PyExc_AssertionError, PyRef::Steal(Py_BuildValue("((Onn))", b.get(), start, end)).get());
        return nullptr;
      }
      token = PyBytes_FromStringAndSize(data + start, std::max<Py_ssize_t>(end - start, 0));
      if (!token) return nullptr;
    }
    if (!tokens.Add(token)) return nullptr;
    if (want_starts) {
      const PyRef pos = PyRef::Steal(PyLong_FromSsize_t(start));
      if (!pos || PyList_Append(start_list, pos.get()) < 0) return nullptr;
    }
  }
  return tokens.Finish();
}

Py_ssize_t GetTokenEnd(PyObject* s, Py_ssize_t start) {
  const Py_ssize_t end = TokenEndOrError(s, start);
  if (end < 0 && PyErr_Occurred()) {
    vorn::ReportUnraisable("zorezive._quickpath.GetTokenEnd");
    return 0;
  }
  return end;
}

Py_ssize_t GetTokenEndUtf8PtrAndLen(const char* text, Py_ssize_t length, Py_ssize_t start) {
  return OneTokenEnd(text, length, start);
}

namespace {

constexpr vorn::Params kGetTokenTypeParams{"GetTokenType", {"s", "start=0", "skip_error_prefix=False"}, 1};
constexpr vorn::Params kTokenizeParams{"Tokenize", {"s", "start_list=None"}, 1};
constexpr vorn::Params kGetTokenEndParams{"GetTokenEnd", {"s", "start"}};

PyObject* GetTokenTypeScript(PyObject* /*module*/, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[3];
  if (!kGetTokenTypeParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  const Py_ssize_t start = arg[1] ? vorn::AsSsize(arg[1]) : 0;
  if (start == -1 && PyErr_Occurred()) return nullptr;
  const int skip = arg[2] ? PyObject_IsTrue(arg[2]) : 0;
  if (skip < 0) return nullptr;
  const int id = GetTokenType(arg[0], start, skip);
  if (id == -1 && PyErr_Occurred()) return nullptr;
  return PyLong_FromLong(id);
}

PyObject* TokenizeScript(PyObject* /*module*/, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  if (!kTokenizeParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  return Tokenize(arg[0], arg[1] ? arg[1] : Py_None);
}

PyObject* GetTokenEndScript(PyObject* /*module*/, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  if (!kGetTokenEndParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  const Py_ssize_t start = vorn::AsSsize(arg[1]);
  if (start == -1 && PyErr_Occurred()) return nullptr;
  return PyLong_FromSsize_t(GetTokenEnd(arg[0], start));
}

}  // namespace

PyMethodDef kTokenRows[] = {
    vorn::Method<&GetTokenTypeScript>(
        kGetTokenTypeParams,
        "Type id of the token at byte offset start of s (bytes or str), as the logical-line parser sees it."),
    vorn::Method<&TokenizeScript>(
        kTokenizeParams,
        "The token texts of s (a str is encoded as UTF-8); start_list, when given, gets each token's byte offset."),
    vorn::Method<&GetTokenEndScript>(
        kGetTokenEndParams,
        "End of the token that begins at start: a byte offset for bytes, a character offset for str."),
    vorn::kMethodsEnd};

}  // namespace zorezive::_quickpath
