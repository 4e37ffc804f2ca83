// Cutting one token into parts: which token texts can hold code (f-strings,
// type comments), the fragments of an f-string's contents, and the state
// machine that turns fragments into string, expression, conversion and
// format parts, each with the position of its first character.
#include <vector>

#include "parsetools/bytetok.h"
#include "zorezive/_quickpath/_quickpath_api.h"
#include "zorezive/textkit/textkit_api.h"
#include "zorezive/treeprobe/embedded/embedded.h"

namespace zorezive::treeprobe {

using vorn::PyRef;

// ---- text positions ----

TextPos PosOf(PyObject* pos_info) {
  const auto* const pos = vorn::As<textkit_api::TextPosInfoObject>(pos_info);
  return {pos->lineno, pos->char_col, pos->utf8_col};
}

PyObject* NewPosInfo(const TextPos& pos) {
  return AsObject(textkit_api::TextPosInfo(pos.lineno, pos.char_col, pos.utf8_col));
}

// "\n" ends a line, and so does a "\r" that no "\n" follows in the range;
// "\r\n" is one line end whose "\r" counts as a column.
void AdvancePos(TextPos& pos, PyObject* text, Py_ssize_t start, Py_ssize_t end) {
  const int kind = PyUnicode_KIND(text);
  const void* const data = PyUnicode_DATA(text);
  for (Py_ssize_t i = start; i < end; ++i) {
    const Py_UCS4 c = PyUnicode_READ(kind, data, i);
    if (c == '\n' || (c == '\r' && (i + 1 == end || PyUnicode_READ(kind, data, i + 1) != '\n'))) {
      ++pos.lineno;
      pos.char_col = 0;
      pos.utf8_col = 0;
    } else {
      ++pos.char_col;
      pos.utf8_col += Utf8Width(c);
    }
  }
}

namespace {

bool IsQuote(Py_UCS4 c) { return c == '\'' || c == '"'; }

bool IsAsciiSpace(Py_UCS4 c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool IsDelimiter(Py_UCS4 c) {
  switch (c) {
    case '!': case '"': case '\'': case ':': case '=': case '[': case ']': case '{': case '}':
      return true;
    default:
      return false;
  }
}

// A read-only view of a str's characters.
class Chars {
 public:
  explicit Chars(PyObject* text)
      : kind_(PyUnicode_KIND(text)), data_(PyUnicode_DATA(text)), size_(PyUnicode_GET_LENGTH(text)) {}
  Py_UCS4 operator[](Py_ssize_t i) const { return PyUnicode_READ(kind_, data_, i); }
  Py_ssize_t size() const { return size_; }

 private:
  int kind_;
  const void* data_;
  Py_ssize_t size_;
};

bool ReadyText(PyObject* s) { return PyUnicode_READY(s) == 0; }

// A fragment: the characters [start, end) of the text, starting at pos.
struct Fragment {
  TextPos pos;
  Py_ssize_t start;
  Py_ssize_t end;
};

// The backslashes directly before index i, not looking before `begin`.
Py_ssize_t BackslashesBefore(const Chars& chars, Py_ssize_t begin, Py_ssize_t i) {
  Py_ssize_t count = 0;
  while (i - count > begin && chars[i - count - 1] == '\\') ++count;
  return count;
}

// Whether the "{" at i opens a named escape (\N{...}) of a non-raw literal.
bool OpensNamedEscape(const Chars& chars, Py_ssize_t begin, Py_ssize_t i) {
  return i - begin >= 2 && chars[i - 1] == 'N' && chars[i - 2] == '\\' &&
         BackslashesBefore(chars, begin, i - 2) % 2 == 0;
}

// The contents [begin, end) of an f-string cut at its delimiters; "!=" and
// runs of three equal quotes are single fragments.
std::vector<Fragment> FStringFragments(PyObject* text, Py_ssize_t begin, Py_ssize_t end, bool raw_string,
                                       TextPos pos) {
  const Chars chars(text);
  std::vector<Fragment> fragments;
  Py_ssize_t start = begin;
  Py_UCS4 previous = 0;  // no delimiter yet
  bool in_named_escape = false;
  for (Py_ssize_t i = begin; i < end; ++i) {
    const Py_UCS4 c = chars[i];
    if (!raw_string && in_named_escape) {
      if (c == '}') in_named_escape = false;  // its "}" is text too
      continue;
    }
    if (!IsDelimiter(c)) continue;
    if (!raw_string && c == '{' && OpensNamedEscape(chars, begin, i)) {
      in_named_escape = true;
      continue;
    }
    if (start < i) {
      fragments.push_back({pos, start, i});
      AdvancePos(pos, text, start, i);
    }
    const bool adjacent = i == start;
    if (previous == '!' && adjacent && c == '=') {
      fragments.back().end = i + 1;  // "!=" is no conversion
    } else if (IsQuote(c) && c == previous && adjacent && fragments.size() >= 3 &&
               fragments[fragments.size() - 2].end - fragments[fragments.size() - 2].start == 1 &&
               chars[fragments[fragments.size() - 2].start] == c) {
      fragments.pop_back();  // the two quotes before c and c: one triple quote
      fragments.back().end = i + 1;
    } else {
      fragments.push_back({pos, i, i + 1});
    }
    AdvancePos(pos, text, i, i + 1);
    previous = c;
    start = i + 1;
  }
  if (start < end) fragments.push_back({pos, start, end});
  return fragments;
}

// Appends to `result` a part of `kind` holding the characters [start, end)
// of text, its first character at pos.
bool AppendPart(PyObject* result, int kind, PyObject* text, Py_ssize_t start, Py_ssize_t end, const TextPos& pos) {
  const PyRef part_text = PyRef::Steal(PyUnicode_Substring(text, start, end));
  const PyRef pos_info = part_text ? PyRef::Steal(NewPosInfo(pos)) : PyRef();
  const PyRef part =
      pos_info ? PyRef::Steal(NewEmbeddedCodePart(kind, part_text.get(), pos_info.get(), Py_None)) : PyRef();
  return part && PyList_Append(result, part.get()) == 0;
}

// ---- the f-string state machine ----

// The quote a fragment opens or closes, one value for each of the four
// quotes; 0 for any other fragment.
unsigned QuoteBit(const Chars& chars, const Fragment& f) {
  const Py_ssize_t n = f.end - f.start;
  if ((n != 1 && n != 3) || !IsQuote(chars[f.start])) return 0;
  for (Py_ssize_t i = f.start + 1; i < f.end; ++i) {
    if (chars[i] != chars[f.start]) return 0;
  }
  return (chars[f.start] == '\'' ? 1u : 2u) << (n == 3 ? 2 : 0);
}

Py_ssize_t BracketBalance(const Chars& chars, const Fragment& f) {
  Py_ssize_t balance = 0;
  for (Py_ssize_t i = f.start; i < f.end; ++i) {
    switch (chars[i]) {
      case '(': case '[': case '{': ++balance; break;
      case ')': case ']': case '}': --balance; break;
      default: break;
    }
  }
  return balance;
}

class PartMachine {
 public:
  PartMachine(PyObject* text, bool exp_only, PyObject* result)
      : text_(text), chars_(text), exp_only_(exp_only), result_(result) {}

  bool Run(const std::vector<Fragment>& fragments) {
    for (size_t k = 0; k < fragments.size(); ++k) {
      const Fragment& f = fragments[k];
      if (take_next_) {
        part_end_ = f.end;
        take_next_ = false;
        continue;
      }
      if (part_start_ < 0) part_pos_ = f.pos;
      const Py_UCS4 c = f.end - f.start == 1 ? chars_[f.start] : 0;
      const int kind = NewKind(c, k + 1 < fragments.size() ? &fragments[k + 1] : nullptr);
      if (kind == kind_) {
        if (kind_ == kFStringExpressionPart) TrackNesting(f);
        if (part_start_ < 0) part_start_ = f.start;
        part_end_ = f.end;
        continue;
      }
      if (part_start_ >= 0 && (!exp_only_ || kind_ == kFStringExpressionPart) && !EmitLeaving()) return false;
      part_start_ = -1;
      depth_ = 0;
      kind_ = kind;
    }
    if (part_start_ >= 0 && (!exp_only_ || kind_ == kFStringExpressionPart)) {
      return Emit(kind_, part_start_, part_end_, part_pos_);
    }
    return true;
  }

 private:
  // The kind after fragment f (c is its character when it is one long).
  int NewKind(Py_UCS4 c, const Fragment* next) {
    const bool top_level = depth_ == 0 && open_quote_ == 0;
    switch (kind_) {
      case kStringPart:
        if (c != '{') return kind_;
        if (next && next->end - next->start == 1 && chars_[next->start] == '{') {
          take_next_ = true;  // "{{" stays literal text
          return kind_;
        }
        return kFStringExpressionPart;
      case kFStringExpressionPart:
        if (!top_level) return kind_;
        if (c == '}') {
          const int after = in_format_ ? kFormatPart : kStringPart;
          in_format_ = false;
          return after;
        }
        if (c == '!') return kConversionPart;
        if (c == ':') return kFormatPart;
        return kind_;
      case kConversionPart:
        if (c == ':') return kFormatPart;
        if (c == '}') return kStringPart;
        return kind_;
      case kFormatPart:
        if (c == '{') {
          in_format_ = true;
          return kFStringExpressionPart;
        }
        if (c == '}') return kStringPart;
        return kind_;
      default:
        return kind_;
    }
  }

  // Inside a string literal of the expression only its own closing quote
  // counts: other quotes and brackets there are the string's text.
  void TrackNesting(const Fragment& f) {
    const unsigned quote = QuoteBit(chars_, f);
    if (open_quote_ != 0) {
      if (quote == open_quote_) open_quote_ = 0;
    } else if (quote != 0) {
      open_quote_ = quote;
    } else {
      depth_ += BracketBalance(chars_, f);
    }
  }

  // The part collected in the kind being left. An expression that ends in
  // "=" (blanks may follow it) documents itself: the "=" and what follows
  // become a conversion part of their own.
  bool EmitLeaving() {
    if (kind_ == kFStringExpressionPart) {
      Py_ssize_t last = part_end_ - 1;
      while (last > part_start_ && IsAsciiSpace(chars_[last])) --last;
      if (last > part_start_ && chars_[last] == '=') {
        if (!Emit(kFStringExpressionPart, part_start_, last, part_pos_)) return false;
        if (exp_only_) return true;
        TextPos equal_pos = part_pos_;
        AdvancePos(equal_pos, text_, part_start_, last);
        return Emit(kConversionPart, last, part_end_, equal_pos);
      }
    }
    return Emit(kind_, part_start_, part_end_, part_pos_);
  }

  bool Emit(int kind, Py_ssize_t start, Py_ssize_t end, const TextPos& pos) {
    return AppendPart(result_, kind, text_, start, end, pos);
  }

  PyObject* const text_;
  const Chars chars_;
  const bool exp_only_;
  PyObject* const result_;

  int kind_ = kStringPart;
  Py_ssize_t part_start_ = -1;  // the part being collected: [part_start_, part_end_), or none
  Py_ssize_t part_end_ = -1;
  TextPos part_pos_;
  unsigned open_quote_ = 0;  // the quote of the string literal open in the expression, or 0
  Py_ssize_t depth_ = 0;
  bool in_format_ = false;
  bool take_next_ = false;
};

// Whether the prefix letters hold the ASCII letter `lower` in either case.
bool PrefixHas(const Chars& chars, Py_ssize_t prefix_end, Py_UCS4 lower) {
  for (Py_ssize_t i = 0; i < prefix_end; ++i) {
    if ((chars[i] | 0x20) == lower) return true;
  }
  return false;
}

}  // namespace

// ---- the operations ----

int IsFString(CEmbeddedCodeOps*, PyObject* s) {
  if (s == Py_None) {
    PyErr_SetString(PyExc_TypeError, "'NoneType' is not iterable");
    return kTruthFailed;
  }
  if (!ReadyText(s)) return kTruthFailed;
  const Chars chars(s);
  for (Py_ssize_t i = 0; i < chars.size() && i < 5; ++i) {
    const Py_UCS4 c = chars[i];
    if (IsQuote(c)) return 0;
    if (c == 'f' || c == 'F') {
      const int type = _quickpath_api::GetTokenType(s, 0, 0);
      if (type == -1 && PyErr_Occurred()) return kTruthFailed;
      return type == parsetools::kSTRING;
    }
  }
  return 0;
}

Py_ssize_t FindCommentedTypeHintOffset(CEmbeddedCodeOps*, PyObject* s) {
  if (s == Py_None) {
    PyErr_SetString(PyExc_TypeError, "object of type 'NoneType' has no len()");
    return kTruthFailed;
  }
  if (!ReadyText(s)) return kTruthFailed;
  const Chars chars(s);
  if (chars.size() == 0 || chars[0] != '#') return -1;
  static constexpr char kMarker[] = "type:";
  constexpr Py_ssize_t kMarkerLen = sizeof(kMarker) - 1;
  // Only whitespace may stand between "#" and the marker, so the marker is
  // the first non-blank text or absent.
  Py_ssize_t i = 1;
  while (i < chars.size() && Py_UNICODE_ISSPACE(chars[i])) ++i;
  if (chars.size() - i < kMarkerLen) return -1;
  for (Py_ssize_t k = 0; k < kMarkerLen; ++k) {
    if (chars[i + k] != static_cast<Py_UCS4>(kMarker[k])) return -1;
  }
  return i + kMarkerLen;
}

int IsCommentedTypeHint(CEmbeddedCodeOps* self, PyObject* s) {
  const Py_ssize_t offset = self->ops->_FindCommentedTypeHintOffset(self, s);
  if (offset == kTruthFailed) return kTruthFailed;
  return offset != -1;
}

PyObject* GetFStringFragmentList(CEmbeddedCodeOps*, PyObject* contents, int raw_string, PyObject* start_pos_info) {
  if (contents == Py_None) {
    PyErr_SetString(PyExc_TypeError, "'NoneType' is not iterable");
    return nullptr;
  }
  if (start_pos_info == Py_None) {
    PyErr_SetString(PyExc_AttributeError, "'NoneType' object has no attribute 'Copy'");
    return nullptr;
  }
  if (!ReadyText(contents)) return nullptr;
  const std::vector<Fragment> fragments =
      FStringFragments(contents, 0, PyUnicode_GET_LENGTH(contents), raw_string, PosOf(start_pos_info));
  PyRef result = PyRef::Steal(PyList_New(0));
  if (!result) return nullptr;
  for (const Fragment& f : fragments) {
    const PyRef pos = PyRef::Steal(NewPosInfo(f.pos));
    const PyRef text = pos ? PyRef::Steal(PyUnicode_Substring(contents, f.start, f.end)) : PyRef();
    const PyRef pair = text ? PyRef::Steal(PyTuple_Pack(2, pos.get(), text.get())) : PyRef();
    if (!pair || PyList_Append(result.get(), pair.get()) < 0) return nullptr;
  }
  return result.release();
}

namespace {

// Text with a lone surrogate (a file read with surrogate escapes) has no
// UTF-8 form, which reading its tokens needs: ValueError naming where the
// surrogate stands. False with the error set.
bool CheckNoLoneSurrogate(PyObject* s) {
  const int kind = PyUnicode_KIND(s);
  if (kind == PyUnicode_1BYTE_KIND) return true;
  const void* const data = PyUnicode_DATA(s);
  for (Py_ssize_t i = 0; i < PyUnicode_GET_LENGTH(s); ++i) {
    const Py_UCS4 c = PyUnicode_READ(kind, data, i);
    if (Py_UNICODE_IS_SURROGATE(c)) {
      PyErr_Format(PyExc_ValueError, "lone surrogate \\u%x at position %zd: the text has no UTF-8 form",
                   static_cast<int>(c), i);
      return false;
    }
  }
  return true;
}

}  // namespace

PyObject* RawPartList(CEmbeddedCodeOps* self, PyObject* s, int exp_only, PyObject* start_pos_info) {
  if (s == Py_None) {
    PyErr_SetString(PyExc_AttributeError, "'NoneType' object has no attribute 'startswith'");
    return nullptr;
  }
  if (!ReadyText(s) || !CheckNoLoneSurrogate(s)) return nullptr;
  const TextPos start = start_pos_info == Py_None ? TextPos{} : PosOf(start_pos_info);
  const Chars chars(s);
  PyRef result = PyRef::Steal(PyList_New(0));
  if (!result || chars.size() == 0) return result.release();

  if (chars[0] == '#') {
    const Py_ssize_t offset = self->ops->_FindCommentedTypeHintOffset(self, s);
    if (offset == kTruthFailed) return nullptr;
    if (offset == -1) return result.release();
    TextPos pos = start;
    AdvancePos(pos, s, 0, offset);
    return AppendPart(result.get(), kCommentedTypeHintPart, s, offset, chars.size(), pos) ? result.release()
                                                                                           : nullptr;
  }

  const int type = _quickpath_api::GetTokenType(s, 0, 0);
  if (type == -1 && PyErr_Occurred()) return nullptr;
  if (type != parsetools::kSTRING) return result.release();
  const QuoteSplit split = SplitPyQuotes(s, true);
  if (split.contents_start == 0) return result.release();  // no quote: no literal
  TextPos pos = start;
  AdvancePos(pos, s, 0, split.contents_start);
  if (!PrefixHas(chars, split.contents_start, 'f')) {
    return AppendPart(result.get(), kStringifiedAnnotationPart, s, split.contents_start, split.contents_end, pos)
               ? result.release()
               : nullptr;
  }
  const std::vector<Fragment> fragments = FStringFragments(s, split.contents_start, split.contents_end,
                                                           PrefixHas(chars, split.contents_start, 'r'), pos);
  PartMachine machine(s, exp_only, result.get());
  return machine.Run(fragments) ? result.release() : nullptr;
}

}  // namespace zorezive::treeprobe
