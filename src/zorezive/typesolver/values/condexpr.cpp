// The reader of version expressions (see condexpr.h). One pass: each rule
// reads its tokens and, while its part of the expression is live, computes
// its value; an operand that a decided "and" or "or" skips is read without
// being evaluated, so a name there is no failure but bad syntax still is.
#include "zorezive/typesolver/values/condexpr.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "common/pyref.h"

namespace zorezive::typesolver {

namespace {

using vorn::PyRef;

// An integer literal longer than this is refused (the interpreter's own
// limit on decimal conversions): its conversion would not be linear.
constexpr std::size_t kMaxIntegerLiteral = 4300;

enum class Kind { kEnd, kName, kNumber, kString, kOp, kBad };

struct Token {
  Kind kind = Kind::kEnd;
  std::string_view text;
};

bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool IsNameStart(unsigned char c) {
  const unsigned char lower = c | 0x20;
  return c == '_' || (lower >= 'a' && lower <= 'z') || c >= 0x80;
}
bool IsNameChar(unsigned char c) { return IsNameStart(c) || IsDigit(c); }

// The one- and two-character operators the grammar reads; any other
// punctuation is a token no rule accepts.
constexpr std::string_view kTwoCharOps[] = {"==", "!=", "<=", ">=", "<>", "**", "//", ":=", "->", "<<", ">>"};

class Lexer {
 public:
  Lexer(const char* text, Py_ssize_t length) : p_(text), end_(text + length) {}

  Token Next() {
    SkipBlank();
    if (p_ >= end_) return {Kind::kEnd, {}};
    const char* const start = p_;
    const unsigned char c = static_cast<unsigned char>(*p_);
    if (IsNameStart(c)) {
      while (p_ < end_ && IsNameChar(static_cast<unsigned char>(*p_))) ++p_;
      if (p_ < end_ && (*p_ == '\'' || *p_ == '"') && p_ - start <= 2 && IsStringPrefix(start, p_)) {
        return String(start);
      }
      return {Kind::kName, {start, static_cast<std::size_t>(p_ - start)}};
    }
    if (IsDigit(c) || (c == '.' && p_ + 1 < end_ && IsDigit(static_cast<unsigned char>(p_[1])))) {
      while (p_ < end_ && (IsNameChar(static_cast<unsigned char>(*p_)) || *p_ == '.')) ++p_;
      return {Kind::kNumber, {start, static_cast<std::size_t>(p_ - start)}};
    }
    if (c == '\'' || c == '"') return String(start);
    if (p_ + 1 < end_) {
      const std::string_view two(p_, 2);
      for (std::string_view op : kTwoCharOps) {
        if (two == op) {
          p_ += 2;
          return {Kind::kOp, two};
        }
      }
    }
    ++p_;
    return {Kind::kOp, {start, 1}};
  }

 private:
  void SkipBlank() {
    while (p_ < end_) {
      const char c = *p_;
      if (c == ' ' || c == '\t' || c == '\f' || c == '\n' || c == '\r') {
        ++p_;
      } else if (c == '\\' && p_ + 1 < end_ && (p_[1] == '\n' || p_[1] == '\r')) {
        p_ += 2;
      } else {
        return;
      }
    }
  }

  static bool IsStringPrefix(const char* begin, const char* end) {
    for (const char* q = begin; q < end; ++q) {
      if (!std::strchr("rRuUbBfF", *q)) return false;
    }
    return true;
  }

  // A string literal from its prefix at start to its closing quote; kBad
  // when it does not end.
  Token String(const char* start) {
    const char quote = *p_;
    const bool triple = end_ - p_ >= 3 && p_[1] == quote && p_[2] == quote;
    p_ += triple ? 3 : 1;
    while (p_ < end_) {
      const char c = *p_;
      if (c == '\\') {
        p_ += 2;
        continue;
      }
      if (c == quote) {
        if (!triple) {
          ++p_;
          return {Kind::kString, {start, static_cast<std::size_t>(p_ - start)}};
        }
        if (end_ - p_ >= 3 && p_[1] == quote && p_[2] == quote) {
          p_ += 3;
          return {Kind::kString, {start, static_cast<std::size_t>(p_ - start)}};
        }
      } else if ((c == '\n' || c == '\r') && !triple) {
        break;
      }
      ++p_;
    }
    p_ = end_;
    return {Kind::kBad, {}};
  }

  const char* p_;
  const char* end_;
};

// ---- string literals ----

void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {  // lone surrogates too, read back with "surrogatepass"
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

int HexValue(char c) {
  if (IsDigit(static_cast<unsigned char>(c))) return c - '0';
  const char lower = static_cast<char>(c | 0x20);
  return lower >= 'a' && lower <= 'f' ? lower - 'a' + 10 : -1;
}

// Exactly `count` hex digits at p (within end) read into *cp.
bool ReadHex(const char* p, const char* end, int count, uint32_t* cp) {
  if (end - p < count) return false;
  uint32_t value = 0;
  for (int i = 0; i < count; ++i) {
    const int digit = HexValue(p[i]);
    if (digit < 0) return false;
    value = value * 16 + static_cast<uint32_t>(digit);
  }
  *cp = value;
  return true;
}

// The escapes of a non-raw body appended to out as UTF-8; false for an
// escape the interpreter would refuse.
bool DecodeEscapes(const char* p, const char* end, std::string& out) {
  while (p < end) {
    if (*p != '\\') {
      out += *p++;
      continue;
    }
    if (++p >= end) return false;
    const char c = *p++;
    uint32_t cp = 0;
    switch (c) {
      case '\n': break;
      case '\r': if (p < end && *p == '\n') ++p; break;
      case '\\': case '\'': case '"': out += c; break;
      case 'a': out += '\a'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'v': out += '\v'; break;
      case 'x': case 'u': case 'U': {
        const int digits = c == 'x' ? 2 : c == 'u' ? 4 : 8;
        if (!ReadHex(p, end, digits, &cp) || cp > 0x10FFFF) return false;
        p += digits;
        AppendUtf8(out, cp);
        break;
      }
      case 'N': {
        // A character by name: the interpreter's escape decoder reads this
        // one escape (plain ASCII, so it warns about nothing).
        if (p >= end || *p != '{') return false;
        const char* const close = static_cast<const char*>(std::memchr(p, '}', end - p));
        if (!close) return false;
        const std::string escape = "\\N" + std::string(p, close + 1);
        p = close + 1;
        const PyRef ch = PyRef::Steal(PyUnicode_DecodeUnicodeEscape(escape.data(), escape.size(), "strict"));
        if (!ch) return false;
        Py_ssize_t size = 0;
        const char* const utf8 = PyUnicode_AsUTF8AndSize(ch.get(), &size);
        if (!utf8) return false;
        out.append(utf8, size);
        break;
      }
      default:
        if (c >= '0' && c <= '7') {
          cp = static_cast<uint32_t>(c - '0');
          for (int i = 0; i < 2 && p < end && *p >= '0' && *p <= '7'; ++i) cp = cp * 8 + static_cast<uint32_t>(*p++ - '0');
          AppendUtf8(out, cp);
        } else {
          out += '\\';  // an unknown escape stands for itself
          out += c;
        }
    }
  }
  return true;
}

// The str value of a string literal token; empty (no error set) for one
// that is not a str literal of the supported forms.
PyRef StringValue(std::string_view token) {
  std::size_t i = 0;
  bool raw = false;
  bool unicode = false;
  for (; token[i] != '\'' && token[i] != '"'; ++i) {
    const char c = static_cast<char>(token[i] | 0x20);
    if (c == 'r') {
      raw = true;
    } else if (c == 'u') {
      unicode = true;
    } else {
      return PyRef();  // bytes and formatted strings are not values here
    }
  }
  if (raw && unicode) return PyRef();
  const char quote = token[i];
  const std::size_t width = token.size() - i >= 6 && token[i + 1] == quote && token[i + 2] == quote ? 3 : 1;
  const char* const begin = token.data() + i + width;
  const char* const end = token.data() + token.size() - width;
  std::string text;
  if (raw) {
    text.assign(begin, end);
  } else if (!DecodeEscapes(begin, end, text)) {
    return PyRef();
  }
  return PyRef::Steal(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "surrogatepass"));
}

// ---- the reader ----

bool IsSequence(PyObject* v) { return PyTuple_Check(v) || PyList_Check(v) || PyUnicode_Check(v); }

enum class CompareOp { kNone, kEq, kNe, kLt, kLe, kGt, kGe, kIn, kNotIn, kIs, kIsNot };

// The reserved words of the language: a name token spelled so is never a
// name.
bool IsKeyword(std::string_view word) {
  static constexpr std::string_view kKeywords[] = {
      "False", "None",   "True",    "and",   "as",   "assert", "async",  "await",    "break",
      "class", "continue", "def",   "del",   "elif", "else",   "except", "finally",  "for",
      "from",  "global", "if",      "import", "in",  "is",     "lambda", "nonlocal", "not",
      "or",    "pass",   "raise",   "return", "try", "while",  "with",   "yield"};
  for (std::string_view keyword : kKeywords) {
    if (word == keyword) return true;
  }
  return false;
}

class Reader {
 public:
  Reader(const char* text, Py_ssize_t length) : lexer_(text, length) { tok_ = lexer_.Next(); }

  // The truth of the whole text, or kConditionFailed.
  int Evaluate() {
    PyRef value;
    if (!Expression(true, &value) || tok_.kind != Kind::kEnd) return kConditionFailed;
    const int truth = PyObject_IsTrue(value.get());
    return truth < 0 ? kConditionFailed : truth;
  }

 private:
  void Advance() { tok_ = lexer_.Next(); }
  bool AtOp(std::string_view op) const { return tok_.kind == Kind::kOp && tok_.text == op; }
  bool AtWord(std::string_view word) const { return tok_.kind == Kind::kName && tok_.text == word; }
  bool Expect(std::string_view op) {
    if (!AtOp(op)) return false;
    Advance();
    return true;
  }

  // One more level of brackets or unary operators; false past the limit.
  bool Enter() { return ++depth_ <= kMaxConditionDepth; }
  void Leave() { --depth_; }

  // or_test: the first operand that decides, as Python gives it.
  bool Expression(bool live, PyRef* out) {
    PyRef value;
    if (!AndTest(live, &value)) return false;
    while (AtWord("or")) {
      Advance();
      if (live) {
        const int truth = PyObject_IsTrue(value.get());
        if (truth < 0) return false;
        if (truth) live = false;
      }
      PyRef right;
      if (!AndTest(live, &right)) return false;
      if (live) value = std::move(right);
    }
    *out = std::move(value);
    return true;
  }

  bool AndTest(bool live, PyRef* out) {
    PyRef value;
    if (!NotTest(live, &value)) return false;
    while (AtWord("and")) {
      Advance();
      if (live) {
        const int truth = PyObject_IsTrue(value.get());
        if (truth < 0) return false;
        if (!truth) live = false;
      }
      PyRef right;
      if (!NotTest(live, &right)) return false;
      if (live) value = std::move(right);
    }
    *out = std::move(value);
    return true;
  }

  bool NotTest(bool live, PyRef* out) {
    if (!AtWord("not")) return Comparison(live, out);
    Advance();
    if (!Enter()) return false;
    PyRef operand;
    if (!NotTest(live, &operand)) return false;
    Leave();
    if (live) {
      const int truth = PyObject_IsTrue(operand.get());
      if (truth < 0) return false;
      *out = PyRef::Borrow(truth ? Py_False : Py_True);
    }
    return true;
  }

  // The comparison operator at the current token (consumed), kNone when
  // there is none; false for "not" without "in".
  bool ReadCompareOp(CompareOp* op) {
    *op = CompareOp::kNone;
    if (tok_.kind == Kind::kOp) {
      static constexpr std::pair<std::string_view, CompareOp> kOps[] = {
          {"==", CompareOp::kEq}, {"!=", CompareOp::kNe}, {"<", CompareOp::kLt},
          {"<=", CompareOp::kLe}, {">", CompareOp::kGt},  {">=", CompareOp::kGe}};
      for (const auto& [text, which] : kOps) {
        if (tok_.text == text) *op = which;
      }
    } else if (AtWord("in")) {
      *op = CompareOp::kIn;
    } else if (AtWord("is")) {
      Advance();
      if (AtWord("not")) {
        Advance();
        *op = CompareOp::kIsNot;
      } else {
        *op = CompareOp::kIs;
      }
      return true;
    } else if (AtWord("not")) {
      Advance();
      if (!AtWord("in")) return false;
      *op = CompareOp::kNotIn;
    }
    if (*op != CompareOp::kNone) Advance();
    return true;
  }

  // "is": a list is only itself; the other values are constants, and the
  // same constant is one object, as the interpreter folds them: same type
  // and equal.
  static int Same(PyObject* left, PyObject* right) {
    if (left == right) return 1;
    if (Py_TYPE(left) != Py_TYPE(right) || PyList_Check(left)) return 0;
    return PyObject_RichCompareBool(left, right, Py_EQ);
  }

  // 1 or 0 for one comparison of two values, -1 when it fails.
  static int Compare(PyObject* left, CompareOp op, PyObject* right) {
    switch (op) {
      case CompareOp::kIs: return Same(left, right);
      case CompareOp::kIsNot: {
        const int same = Same(left, right);
        return same < 0 ? -1 : !same;
      }
      case CompareOp::kIn:
      case CompareOp::kNotIn: {
        if (!IsSequence(right) || (PyUnicode_Check(right) && !PyUnicode_Check(left))) return -1;
        const int found = PySequence_Contains(right, left);
        if (found < 0) return -1;
        return op == CompareOp::kIn ? found : !found;
      }
      default: break;
    }
    static constexpr int kRichOps[] = {0, Py_EQ, Py_NE, Py_LT, Py_LE, Py_GT, Py_GE};
    const PyRef result = PyRef::Steal(PyObject_RichCompare(left, right, kRichOps[static_cast<int>(op)]));
    return result ? PyObject_IsTrue(result.get()) : -1;
  }

  // comparison: chained as in Python, each middle operand read once.
  bool Comparison(bool live, PyRef* out) {
    PyRef left;
    if (!Unary(live, &left)) return false;
    PyRef result;
    bool chained = false;
    while (true) {
      CompareOp op;
      if (!ReadCompareOp(&op)) return false;
      if (op == CompareOp::kNone) break;
      chained = true;
      PyRef right;
      if (!Unary(live, &right)) return false;
      if (!live) continue;
      const int holds = Compare(left.get(), op, right.get());
      if (holds < 0) return false;
      result = PyRef::Borrow(holds ? Py_True : Py_False);
      if (!holds) live = false;
      left = std::move(right);
    }
    *out = chained ? std::move(result) : std::move(left);
    return true;
  }

  bool Unary(bool live, PyRef* out) {
    if (!AtOp("-")) return Postfix(live, out);
    Advance();
    if (!Enter()) return false;
    PyRef operand;
    if (!Unary(live, &operand)) return false;
    Leave();
    if (live) {
      if (!PyLong_Check(operand.get())) return false;
      *out = PyRef::Steal(PyNumber_Negative(operand.get()));
      if (!*out) return false;
    }
    return true;
  }

  // An operand of a subscript: absent (None) before ":" or "]".
  bool SliceBound(bool live, PyRef* out) {
    if (AtOp(":") || AtOp("]")) {
      if (live) *out = PyRef::Borrow(Py_None);
      return true;
    }
    return Expression(live, out);
  }

  static bool IsBound(PyObject* v) { return v == Py_None || PyLong_Check(v); }

  bool Subscript(bool live, PyRef* value) {
    Advance();  // "["
    if (!Enter()) return false;
    const bool no_lower = AtOp(":") || AtOp("]");
    PyRef lower;
    if (!SliceBound(live, &lower)) return false;
    PyRef key;
    if (AtOp(":")) {
      Advance();
      PyRef upper, step;
      if (!SliceBound(live, &upper)) return false;
      if (AtOp(":")) {
        Advance();
        if (!SliceBound(live, &step)) return false;
      } else if (live) {
        step = PyRef::Borrow(Py_None);
      }
      if (live) {
        if (!IsBound(lower.get()) || !IsBound(upper.get()) || !IsBound(step.get())) return false;
        key = PyRef::Steal(PySlice_New(lower.get(), upper.get(), step.get()));
        if (!key) return false;
      }
    } else {
      if (no_lower || (live && !PyLong_Check(lower.get()))) return false;
      key = std::move(lower);
    }
    if (!Expect("]")) return false;
    Leave();
    if (live) {
      if (!IsSequence(value->get())) return false;
      *value = PyRef::Steal(PyObject_GetItem(value->get(), key.get()));
      if (!*value) return false;
    }
    return true;
  }

  // The arguments of a call: read, never evaluated (a call that the
  // evaluation reaches fails).
  bool CallArguments() {
    Advance();  // "("
    if (!Enter()) return false;
    while (!AtOp(")")) {
      if (tok_.kind == Kind::kName && !IsKeyword(tok_.text)) {
        // A keyword argument is a name and "=" before the value.
        Lexer ahead = lexer_;
        const Token next = ahead.Next();
        if (next.kind == Kind::kOp && next.text == "=") {
          Advance();
          Advance();
        }
      }
      PyRef ignored;
      if (!Expression(false, &ignored)) return false;
      if (!AtOp(",")) break;
      Advance();
    }
    if (!Expect(")")) return false;
    Leave();
    return true;
  }

  bool Postfix(bool live, PyRef* out) {
    PyRef value;
    if (!Atom(live, &value)) return false;
    while (true) {
      if (AtOp("[")) {
        if (!Subscript(live, &value)) return false;
      } else if (AtOp(".")) {
        Advance();
        if (tok_.kind != Kind::kName || IsKeyword(tok_.text) || live) return false;  // no attribute is ever read
        Advance();
      } else if (AtOp("(")) {
        if (!CallArguments() || live) return false;
      } else {
        break;
      }
    }
    *out = std::move(value);
    return true;
  }

  // The items of a tuple or list display up to its closing bracket, the
  // first already read; *had_comma tells a one-item tuple from parentheses.
  bool DisplayItems(bool live, PyRef first, std::string_view close, PyObject* items, bool* had_comma) {
    if (live && PyList_Append(items, first.get()) < 0) return false;
    *had_comma = false;
    while (AtOp(",")) {
      *had_comma = true;
      Advance();
      if (AtOp(close)) break;
      PyRef item;
      if (!Expression(live, &item)) return false;
      if (live && PyList_Append(items, item.get()) < 0) return false;
    }
    return Expect(close);
  }

  bool Display(bool live, PyRef* out) {
    const bool is_list = AtOp("[");
    const std::string_view close = is_list ? "]" : ")";
    Advance();
    if (!Enter()) return false;
    const PyRef items = PyRef::Steal(PyList_New(0));
    if (!items) return false;
    if (AtOp(close)) {
      Advance();
    } else {
      PyRef first;
      if (!Expression(live, &first)) return false;
      bool had_comma = false;
      if (!DisplayItems(live, first, close, items.get(), &had_comma)) return false;
      if (!is_list && !had_comma) {  // parentheses around one expression
        Leave();
        *out = std::move(first);
        return true;
      }
    }
    Leave();
    if (live) {
      *out = is_list ? items : PyRef::Steal(PyList_AsTuple(items.get()));
      if (!*out) return false;
    }
    return true;
  }

  bool Number(bool live, PyRef* out) {
    if (tok_.text.size() > kMaxIntegerLiteral) return false;
    const std::string digits(tok_.text);
    PyRef value = PyRef::Steal(PyLong_FromString(digits.c_str(), nullptr, 0));
    if (!value) return false;  // floats, imaginaries, old octals: not integers
    Advance();
    if (live) *out = std::move(value);
    return true;
  }

  bool Strings(bool live, PyRef* out) {
    PyRef value = StringValue(tok_.text);
    if (!value) return false;
    Advance();
    while (tok_.kind == Kind::kString) {  // adjacent literals join
      const PyRef more = StringValue(tok_.text);
      if (!more) return false;
      value = PyRef::Steal(PyUnicode_Concat(value.get(), more.get()));
      if (!value) return false;
      Advance();
    }
    if (live) *out = std::move(value);
    return true;
  }

  bool Atom(bool live, PyRef* out) {
    switch (tok_.kind) {
      case Kind::kNumber: return Number(live, out);
      case Kind::kString: return Strings(live, out);
      case Kind::kName: {
        PyObject* constant = nullptr;
        if (tok_.text == "None") {
          constant = Py_None;
        } else if (tok_.text == "True") {
          constant = Py_True;
        } else if (tok_.text == "False") {
          constant = Py_False;
        } else if (IsKeyword(tok_.text) || live) {
          return false;  // no name is ever looked up
        }
        Advance();
        if (live) *out = PyRef::Borrow(constant);
        return true;
      }
      case Kind::kOp:
        if (AtOp("(") || AtOp("[")) return Display(live, out);
        return false;
      default: return false;
    }
  }

  Lexer lexer_;
  Token tok_;
  int depth_ = 0;
};

}  // namespace

int EvaluateConditionText(const char* text, Py_ssize_t length) {
  PyObject *type, *value, *traceback;
  PyErr_Fetch(&type, &value, &traceback);
  const int truth = Reader(text, length).Evaluate();
  // Whatever the values raised on the way is a failed evaluation.
  PyErr_Clear();
  PyErr_Restore(type, value, traceback);
  return truth;
}

}  // namespace zorezive::typesolver
