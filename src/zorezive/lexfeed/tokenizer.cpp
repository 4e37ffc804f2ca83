// The fragment tokenizers: the abstract CTokenizer and CPythonTokenizer.
//
// A caller sets a fragment (usually one physical line) and calls NextToken
// until it returns false; the fields then describe each token in turn. The
// Python tokenizer reads the fragment's bytes in place through three
// pointers and allocates nothing per character.
#include <Python.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <utility>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/args.h"
#include "common/binding.h"
#include "common/methods.h"
#include "common/override.h"
#include "common/pyref.h"
#include "common/types.h"
#include "zorezive/lexfeed/charclass.h"
#include "zorezive/lexfeed/lexfeed.h"
#include "zorezive/lexfeed/opsearch.h"
#include "zorezive/lexfeed/tokenbytes.h"

namespace zorezive::lexfeed {

using namespace lexfeed_api;
using vorn::PyRef;

namespace {

PyObject* AsObject(CTokenizer* self) { return &self->ob_base; }
CTokenizer* AsTokenizer(PyObject* self) { return vorn::As<CTokenizer>(self); }
CPythonTokenizer* AsPython(CTokenizer* self) { return vorn::As<CPythonTokenizer>(AsObject(self)); }
PythonTokenizerObject* AsPrivate(CPythonTokenizer* self) { return vorn::As<PythonTokenizerObject>(AsObject(&self->base)); }
bool IsPythonTokenizer(CTokenizer* self) {
  return PyObject_TypeCheck(AsObject(self), vorn::AsType(gState->python_tokenizer_class));
}

// ---- the script views of the token fields ----
//
// A view of a value up to 256 is the interpreter's own cached integer. From
// 3.11 on those never die (statically allocated, with a reference count
// that never reaches zero), so a view holds one without a reference of its
// own: keeping the views current then writes no reference count per token,
// which the script loop reading them pays for in time. Other values are
// integers the view owns, marked in `owned_views`.
#if PY_VERSION_HEX >= 0x030B0000
constexpr bool kViewsBorrowCachedInts = true;
#else
constexpr bool kViewsBorrowCachedInts = false;
#endif

// Sets the view `bit` of self to the integer `value`, from the cached
// integers in `small` up to 256, so that nothing is made. False with an
// error set.
inline bool SetIntView(PythonTokenizerObject* self, PyObject*& view, unsigned bit, Py_ssize_t value,
                       const SmallInts& small) {
  PyObject* number;
  bool owned;
  if (static_cast<std::size_t>(value) < small.size()) {
    number = small[static_cast<std::size_t>(value)].get();
    owned = !kViewsBorrowCachedInts;
    if (owned) Py_INCREF(number);
  } else {
    number = PyLong_FromSsize_t(value);
    if (!number) return false;
    owned = true;
  }
  PyObject* const old = view;
  const bool old_owned = (self->owned_views & bit) != 0;
  view = number;
  self->owned_views = owned ? self->owned_views | bit : self->owned_views & ~bit;
  if (old_owned) Py_DECREF(old);
  return true;
}

// SyncTokenViews for any values; 0, or -1 with an error set.
[[gnu::noinline]] int SyncAnyTokenViews(PythonTokenizerObject* self, const CTokenizer* tok) {
  const SmallInts& small = gState->small_ints;
  const bool synced =
      SetIntView(self, self->tok_type_view, kTypeView, static_cast<Py_ssize_t>(tok->fTokType), small) &&
      SetIntView(self, self->tok_start_view, kStartView, tok->fTokStart, small) &&
      SetIntView(self, self->tok_end_view, kEndView, tok->fTokEnd, small);
  return synced ? 0 : -1;
}

// The views set from a token's values when all three are cached integers
// and no view owns its object (every token of a line under 256 bytes): three
// borrowed integers replace three borrowed ones, with nothing to release.
// False, and nothing changed, otherwise.
inline bool BorrowCachedViews(PythonTokenizerObject* self, tTokenType type, Py_ssize_t start, Py_ssize_t end) {
  const SmallInts& small = gState->small_ints;
  // One test for all four: an owned view's bit lands above 255.
  static_assert(std::tuple_size_v<SmallInts> == 257, "an owned view's bit must land past the cached integers");
  if (!kViewsBorrowCachedInts ||
      (static_cast<std::size_t>(self->owned_views) << 8 | static_cast<std::size_t>(type) |
       static_cast<std::size_t>(start) | static_cast<std::size_t>(end)) >= small.size() - 1) {
    return false;
  }
  self->tok_type_view = small[type].get();
  self->tok_start_view = small[static_cast<std::size_t>(start)].get();
  self->tok_end_view = small[static_cast<std::size_t>(end)].get();
  return true;
}

// Brings the views of a CPythonTokenizer in line with its fields; 0, or -1
// with an error set.
inline int SyncTokenViews(CTokenizer* tok) {
  PythonTokenizerObject* const self = AsPrivate(AsPython(tok));
  if (BorrowCachedViews(self, tok->fTokType, tok->fTokStart, tok->fTokEnd)) return 0;
  return SyncAnyTokenViews(self, tok);
}

// Drops what the views own (at dealloc; integers form no cycles, so the
// collector's clear leaves them).
void ReleaseViews(PythonTokenizerObject* self) noexcept {
  PyObject** const views[] = {&self->tok_type_view, &self->tok_start_view, &self->tok_end_view};
  const unsigned bits[] = {kTypeView, kStartView, kEndView};
  for (int i = 0; i < 3; ++i) {
    PyObject* const view = *views[i];
    *views[i] = nullptr;
    if (self->owned_views & bits[i]) Py_XDECREF(view);
  }
  self->owned_views = 0;
}

// ---- the base tokenizer ----

int BaseSetFragment(CTokenizer* self, PyObject* fragment) {
  vorn::SetRef(self->fFragment, vorn::NewRef(fragment));
  self->fComplete = 1;
  self->fTokType = ERRORTOKEN;
  return 0;
}

int BaseNextToken(CTokenizer*) {
  PyErr_SetNone(PyExc_NotImplementedError);
  return -1;
}

PyObject* BaseGetCurrentToken(CTokenizer*) {
  PyErr_SetNone(PyExc_NotImplementedError);
  return nullptr;
}

// ---- cursor primitives ----
//
// The readers below move a local cursor and hand back where they stopped;
// the object's cursor is stored once per token. (Stored at every byte, it
// would be written and read back through memory each time: a char store
// may alias it.)

// The kind of an ASCII byte where a token may start.
enum ByteClass : unsigned char {
  kBlankByte,  // space, tab
  kSpaceByte,  // vertical tab, form feed: whitespace stepped over like blanks
  // The two kinds that may start an operator, and the two that may start a
  // name, stand next to each other: the small reader tells each pair by one
  // compare.
  kOtherByte,  // an operator's first byte, or no token's
  kDotByte,    // a number when a digit follows, else an operator
  kLineEndByte,
  kDigitByte,
  kLetterByte,  // a name's first byte: letters and '_'
  kPrefixByte,  // b, u, f, r in either case: a name, or a string prefix
  kQuoteByte,
  kHashByte,
  kHighByte,  // 0x80 and above: decoded
};

constexpr std::array<ByteClass, 256> kByteClasses = [] {
  std::array<ByteClass, 256> table{};
  for (int c = 0; c < 256; ++c) {
    const auto b = static_cast<unsigned char>(c);
    ByteClass kind = kOtherByte;
    if (b >= 0x80) {
      kind = kHighByte;
    } else if (b == ' ' || b == '\t') {
      kind = kBlankByte;
    } else if (b == '\x0b' || b == '\x0c') {
      kind = kSpaceByte;
    } else if (b == '\n' || b == '\r') {
      kind = kLineEndByte;
    } else if (IsAsciiDigit(b)) {
      kind = kDigitByte;
    } else if (b == '.') {
      kind = kDotByte;
    } else if (b == 'b' || b == 'u' || b == 'f' || b == 'r' || b == 'B' || b == 'U' || b == 'F' || b == 'R') {
      kind = kPrefixByte;
    } else if (b == '_' || IsAsciiLetter(b)) {
      kind = kLetterByte;
    } else if (b == '\'' || b == '"') {
      kind = kQuoteByte;
    } else if (b == '#') {
      kind = kHashByte;
    }
    table[c] = kind;
  }
  return table;
}();

// ASCII bytes that go on a name: letters, digits and '_'.
constexpr std::array<bool, 128> kNameBytes = [] {
  std::array<bool, 128> table{};
  for (int c = 0; c < 128; ++c) {
    const auto b = static_cast<unsigned char>(c);
    table[c] = b == '_' || IsAsciiLetter(b) || IsAsciiDigit(b);
  }
  return table;
}();

Py_ssize_t Offset(const CPythonTokenizer* self, const char* p) { return p - self->_fFragmentStartPtr; }

// One character on from p, never past end.
inline const char* StepFrom(const char* p, const char* end) {
  const Py_ssize_t left = end - p;
  const Py_ssize_t width = Utf8StepWidth(static_cast<unsigned char>(*p));
  return p + (width < left ? width : left);
}

void StepChar(CPythonTokenizer* self) { self->_fNextPtr = StepFrom(self->_fNextPtr, self->_fFragmentEndPtr); }

bool AtEnd(const CPythonTokenizer* self) { return self->_fNextPtr >= self->_fFragmentEndPtr; }

// A fragment is the data of a bytes object, which stands well over sixteen
// bytes into the object (its header comes first): a 16-byte block that ends
// at the fragment's end lies inside the object even when the fragment is
// shorter, so blocks are read back from the end instead of byte by byte.
static_assert(offsetof(PyBytesObject, ob_sval) >= 16);

// The first byte from p on, before end, that `block_stops` marks in a
// 16-byte block (bit i for byte i) or `byte_stops` tells, else end. The
// block at p, or the last sixteen bytes of the fragment when fewer are
// left; bytes before p are dropped from what it marks.
template <class BlockStops, class ByteStops>
inline const char* FirstStop(const char* p, const char* end, BlockStops block_stops, ByteStops byte_stops) {
#if defined(__SSE2__)
  static_cast<void>(byte_stops);
  while (p < end) {
    // How far the block starts before p: a plain maximum, which compiles to
    // no branch (whether a token ends near the line's end is unpredictable).
    const Py_ssize_t short_by = 16 - (end - p);
    const Py_ssize_t back = short_by > 0 ? short_by : 0;
    const unsigned hits = block_stops(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p - back))) >> back;
    if (hits != 0) return p + __builtin_ctz(hits);
    p += 16 - back;
  }
#else
  static_cast<void>(block_stops);
  while (p < end && !byte_stops(static_cast<unsigned char>(*p))) ++p;
#endif
  return p;
}

#if defined(__SSE2__)
// Bit i set where byte i of the block is not an ASCII name byte.
inline unsigned NotNameBytes(__m128i bytes) {
  const __m128i case_bit = _mm_set1_epi8(0x20);
  const __m128i underscore = _mm_set1_epi8('_');
  // Each range is moved to the bottom of the signed bytes (-128 on), so
  // that one compare tells a byte inside it; bytes from 0x80 land far
  // above and are none of them.
  const __m128i folded = _mm_or_si128(bytes, case_bit);
  const __m128i letter = _mm_cmplt_epi8(_mm_add_epi8(folded, _mm_set1_epi8(static_cast<char>(0x80 - 'a'))),
                                        _mm_set1_epi8(static_cast<char>(0x80 + 26)));
  const __m128i digit = _mm_cmplt_epi8(_mm_add_epi8(bytes, _mm_set1_epi8(static_cast<char>(0x80 - '0'))),
                                       _mm_set1_epi8(static_cast<char>(0x80 + 10)));
  const __m128i name = _mm_or_si128(_mm_or_si128(letter, digit), _mm_cmpeq_epi8(bytes, underscore));
  return ~static_cast<unsigned>(_mm_movemask_epi8(name)) & 0xFFFFu;
}

// Bit i set where byte i is a line end or from 0x80 (or, with a quote
// given, that quote).
inline unsigned LineEndsOrHighBytes(__m128i bytes) {
  const __m128i ends = _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n')), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\r')));
  return static_cast<unsigned>(_mm_movemask_epi8(ends) | _mm_movemask_epi8(bytes));
}

inline unsigned QuotesLineEndsOrHighBytes(__m128i bytes, char quote) {
  return LineEndsOrHighBytes(bytes) |
         static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(quote))));
}
#endif

// Past the ASCII name bytes (letters, digits, '_') at p.
inline const char* AsciiNameBytesFrom(const char* p, const char* end) {
  return FirstStop(
      p, end,
      [](auto bytes) {
#if defined(__SSE2__)
        return NotNameBytes(bytes);
#else
        return 0u;
#endif
      },
      [](unsigned char c) { return c >= 0x80 || !kNameBytes[c]; });
}

// Past the name characters at p; ASCII bytes are told apart without
// decoding.
[[gnu::always_inline]] inline const char* NameCharsFrom(const char* p, const char* end) {
  for (;;) {
    p = AsciiNameBytesFrom(p, end);
    if (p >= end || static_cast<unsigned char>(*p) < 0x80 || !Utf8IsNameCharAt(p, false)) return p;
    p = StepFrom(p, end);
  }
}

// Past a comment's characters, up to its line end.
const char* CommentCharsFrom(const char* p, const char* end) {
  for (;;) {
    // ASCII bytes other than line ends go on the comment a run at a time.
    p = FirstStop(
        p, end,
        [](auto bytes) {
#if defined(__SSE2__)
          return LineEndsOrHighBytes(bytes);
#else
          return 0u;
#endif
        },
        [](unsigned char c) { return c >= 0x80 || c == '\n' || c == '\r'; });
    if (p >= end || Utf8IsNewlineAt(p)) return p;
    p = StepFrom(p, end);
  }
}

// Past the spaces and tabs at p, a run at a time.
inline const char* SpacesAndTabsFrom(const char* p, const char* end) {
  return FirstStop(
      p, end,
      [](auto bytes) {
#if defined(__SSE2__)
        const __m128i blanks =
            _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\t')));
        return ~static_cast<unsigned>(_mm_movemask_epi8(blanks)) & 0xFFFFu;
#else
        return 0u;
#endif
      },
      [](unsigned char c) { return c != ' ' && c != '\t'; });
}

// Past the blanks at p: spaces, tabs and other whitespace but line ends.
[[gnu::noinline]] const char* SkipBlanksFrom(const char* p, const char* end) {
  for (;;) {
    p = SpacesAndTabsFrom(p, end);
    if (p >= end || Utf8IsNewlineAt(p) || !Utf8IsWhitespace(p)) return p;
    p = StepFrom(p, end);
  }
}

bool IsNumberByte(unsigned char c) {
  if (IsAsciiDigit(c) || c == '.') return true;
  switch (c | 0x20) {  // letters in either case
    case 'a': case 'b': case 'c': case 'd': case 'e': case 'f':
    case 'j': case 'l': case 'o': case 'x':
      return true;
    default:
      return false;
  }
}

// Past a number's bytes at p: digits, letters of bases, suffixes and
// exponents, dots, and a sign after an exponent's e.
[[gnu::noinline]] const char* NumberCharsFrom(const char* p, const char* start, const char* end) {
  while (p < end) {
    const auto c = static_cast<unsigned char>(*p);
    const bool exponent_sign = (c == '+' || c == '-') && p > start && (p[-1] | 0x20) == 'e';
    if (!IsNumberByte(c) && !exponent_sign) break;
    ++p;
  }
  return p;
}

// Past an error token at p: its first character always, so that every
// error token moves the cursor, then up to whitespace.
[[gnu::noinline]] const char* ErrorCharsFrom(const char* p, const char* end) {
  if (p < end) p = StepFrom(p, end);
  while (p < end && !Utf8IsWhitespace(p)) p = StepFrom(p, end);
  return p;
}

Py_ssize_t BackslashesBefore(const char* p, const char* start) {
  Py_ssize_t count = 0;
  for (; p > start && p[-1] == '\\'; --p) ++count;
  return count;
}

// Reads on in the open string from p up to its end or the fragment's;
// returns where it stopped. When the string ends, closes the string state,
// marks the token complete and sets `*closed`.
const char* StringCharsFrom(CPythonTokenizer* self, const char* p, bool* closed) {
  tStringState& state = self->_fStringState;
  const char* const start = self->_fFragmentStartPtr;
  const char* const end = self->_fFragmentEndPtr;
  const char quote = state.quote;
  const bool triple = state.is_triple;
  while (p < end) {
    // ASCII bytes that are neither the quote nor a line end go on the
    // string a run at a time.
    p = FirstStop(
        p, end,
        [quote](auto bytes) {
#if defined(__SSE2__)
          return QuotesLineEndsOrHighBytes(bytes, quote);
#else
          static_cast<void>(quote);
          return 0u;
#endif
        },
        [quote](unsigned char c) { return c >= 0x80 || c == '\n' || c == '\r' || c == static_cast<unsigned char>(quote); });
    if (p >= end) break;
    bool ends;
    if (*p == quote) {
      ends = !triple || (end - p > 2 && p[1] == quote && p[2] == quote);
    } else {
      ends = !triple && Utf8IsNewlineAt(p);
    }
    // Only a byte that would end the string needs the backslashes counted.
    if (ends && BackslashesBefore(p, start) % 2 != 0) ends = false;
    p = StepFrom(p, end);
    if (ends) {
      if (triple) p = StepFrom(StepFrom(p, end), end);
      state.quote = 0;
      self->base.fComplete = 1;
      *closed = true;
      return p;
    }
  }
  *closed = false;
  return p;
}

// ---- the Python tokenizer's operations ----

void _Advance(CPythonTokenizer* self) {
  if (self->_fNextPtr && !AtEnd(self)) StepChar(self);
}

Py_ssize_t _GetPrecedingBackSlashCount(CPythonTokenizer* self) {
  return BackslashesBefore(self->_fNextPtr, self->_fFragmentStartPtr);
}

// The code point n characters away from the cursor; stops at either end of
// the fragment.
Py_UCS4 PeekCodePoint(CPythonTokenizer* self, Py_ssize_t n) {
  const char* p = self->_fNextPtr;
  if (!p) return 0;
  for (; n > 0 && p < self->_fFragmentEndPtr; --n) p = StepFrom(p, self->_fFragmentEndPtr);
  for (; n < 0 && p > self->_fFragmentStartPtr; ++n) {
    do {
      --p;
    } while (p > self->_fFragmentStartPtr && static_cast<unsigned char>(*p) >= 0x80 &&
             static_cast<unsigned char>(*p) <= 0xBF);
  }
  return p < self->_fFragmentEndPtr ? Utf8Decode(p) : 0;
}

PyObject* _GetUtf8ForOperator(CPythonTokenizer* self, tTokenType type) {
  PyObject* const list = self->_fOperatorBytesList;
  if (static_cast<std::size_t>(type) >= static_cast<std::size_t>(PyList_GET_SIZE(list))) Py_RETURN_NONE;
  return vorn::NewRef(PyList_GET_ITEM(list, type));
}

int _ConsumeNumber(CPythonTokenizer* self) {
  self->_fNextPtr = NumberCharsFrom(self->_fNextPtr, self->_fFragmentStartPtr, self->_fFragmentEndPtr);
  return 1;
}

int _ConsumeString(CPythonTokenizer* self) {
  bool closed;
  self->_fNextPtr = StringCharsFrom(self, self->_fNextPtr, &closed);
  return closed ? 1 : 0;
}

int _ConsumeErrorToken(CPythonTokenizer* self) {
  self->_fNextPtr = ErrorCharsFrom(self->_fNextPtr, self->_fFragmentEndPtr);
  return 1;
}

// Whether c is one of `letters` (lower case) in either case.
bool IsPrefixLetter(char c, const char* letters) {
  const char lower = static_cast<char>(c | 0x20);
  if (lower < 'a' || lower > 'z') return false;
  for (; *letters; ++letters) {
    if (*letters == lower) return true;
  }
  return false;
}

// Recognises a string prefix (none, b, u, f, r, br, ur, fr, rb, rf, in
// either case) and its opening quote at p. On success opens the string
// state and returns the cursor past the opening quote(s); else nullptr.
[[gnu::noinline]] const char* OpenStringAt(CPythonTokenizer* self, const char* p, const char* end) {
  const ByteClass kind = kByteClasses[static_cast<unsigned char>(*p)];
  if (kind != kPrefixByte && kind != kQuoteByte) return nullptr;
  bool raw = false;
  auto lower = [](char c) { return static_cast<char>(c | 0x20); };
  if (kind == kPrefixByte) {
    const char first = lower(*p);
    raw = first == 'r';
    ++p;
    if (p < end && IsPrefixLetter(*p, "brf")) {
      const char second = lower(*p);
      const bool pair = (first == 'b' && second == 'r') || (first == 'u' && second == 'r') ||
                        (first == 'f' && second == 'r') || (first == 'r' && (second == 'b' || second == 'f'));
      if (pair) {
        raw = true;
        ++p;
      }
    }
  }
  if (p >= end || (*p != '\'' && *p != '"')) return nullptr;
  tStringState& state = self->_fStringState;
  state.quote = *p;
  state.is_raw = raw;
  state.is_triple = end - p > 2 && p[1] == *p && p[2] == *p;
  return p + (state.is_triple ? 3 : 1);
}

// Past an operator of the token's type at p, by the length of its type's
// text. False with AssertionError (assertions on) when the type has no
// usable text; with assertions off the token becomes an error token.
bool ConsumeOperator(CPythonTokenizer* self, const char*& p) {
  CTokenizer& tok = self->base;
  PyObject* const list = self->_fOperatorBytesList;
  // Borrowed: nothing here runs script code.
  PyObject* const text = static_cast<std::size_t>(tok.fTokType) < static_cast<std::size_t>(PyList_GET_SIZE(list))
                             ? PyList_GET_ITEM(list, tok.fTokType)
                             : Py_None;
  if (IsBytes(text) && PyBytes_GET_SIZE(text) > 0) {
    const Py_ssize_t left = self->_fFragmentEndPtr - p;
    const Py_ssize_t len = PyBytes_GET_SIZE(text);
    p += len < left ? len : left;
    return true;
  }
  if (vorn::AssertionsEnabled()) {
    PyErr_Format(PyExc_AssertionError, "No text for token type: %lu", static_cast<unsigned long>(tok.fTokType));
    tok.fComplete = 1;  // the next call starts afresh rather than "continuing" this token
    return false;
  }
  tok.fTokType = ERRORTOKEN;
  p = ErrorCharsFrom(p, self->_fFragmentEndPtr);
  return true;
}

// Whether tokens of the type are read by the length of the type's text (as
// ConsumeByType reads them).
constexpr bool IsOperatorType(tTokenType type) {
  return (type < NAME || type > NEWLINE) && type != ERRORTOKEN && type != COMMENT;
}

// Reads the token of the tokenizer's type from p (its first character, or
// where a string cut off by the last fragment goes on); sets `*complete`.
// False with an error set.
[[gnu::noinline]] bool ConsumeByType(CPythonTokenizer* self, const char*& p, int* complete) {
  const char* const end = self->_fFragmentEndPtr;
  *complete = 1;
  switch (self->base.fTokType) {
    case NAME:
      p = NameCharsFrom(StepFrom(p, end), end);
      return true;
    case NUMBER:
      p = NumberCharsFrom(StepFrom(p, end), self->_fFragmentStartPtr, end);
      return true;
    case STRING: {
      bool closed;
      p = StringCharsFrom(self, p, &closed);
      *complete = closed ? 1 : 0;
      return true;
    }
    case NEWLINE: {
      const char stepped = *p;
      p = StepFrom(p, end);
      if (p < end && stepped == '\r' && *p == '\n') ++p;
      return true;
    }
    case ERRORTOKEN:
      p = ErrorCharsFrom(p, end);
      return true;
    case COMMENT:
      p = CommentCharsFrom(StepFrom(p, end), end);
      return true;
    default:
      return ConsumeOperator(self, p);
  }
}

// The type of the operator at p: its row's, ERRORTOKEN when no row
// matches, and ENDMARKER (reported as unraisable) when the table is broken.
// The operator search reads the object's cursor, which is set to p. After
// it, script code may run: the unraisable hook, and the finalizers of the
// rows an index rebuilt by the search let go of. `*replaced` tells that it
// set another fragment, and p follows the cursor if it moved it.
tTokenType OperatorTypeAt(CPythonTokenizer* self, const char*& p, bool* replaced) {
  self->_fNextPtr = p;
  // Kept alive across that code, so that a fragment it sets cannot take the
  // old one's place in memory and pass for it.
  const PyRef fragment = PyRef::Borrow(self->base.fFragment);
  bool failed = false;
  PyRef dropped_rows;
  const tOperatorTableEntry* const row = FindOperatorRow(AsPrivate(self), &failed, dropped_rows);
  // Read while nothing has run: a finalizer may free the row.
  const tTokenType type = failed ? ENDMARKER : row ? row->type : ERRORTOKEN;
  if (failed) vorn::ReportUnraisable("zorezive.lexfeed.GetTypeFromTokStart");
  if (!dropped_rows && !failed) return type;
  dropped_rows.reset();
  *replaced = self->base.fFragment != fragment.get();
  p = self->_fNextPtr;
  return type;
}

// How a token reader answers its caller: the operation's status (1 for a
// token read, 0 for none left, -1 with an error set), or NextToken's script
// result made from it. Every road of the small reader then ends in its
// caller's own answer (by a tail call where it hands over to another
// reader), and the script method needs no call of its own around it.
struct StatusAnswer {
  using Type = int;
  static int Read() noexcept { return 1; }
  static int NoneLeft() noexcept { return 0; }
  static int FromStatus(CTokenizer*, int status) noexcept { return status; }
};

struct ScriptAnswer {
  using Type = PyObject*;
  static PyObject* Read() noexcept { return vorn::NewRef(Py_True); }
  static PyObject* NoneLeft() noexcept { return vorn::NewRef(Py_False); }
  // True, False, or nullptr with an error set, after which the views
  // follow what the fields became.
  static PyObject* FromStatus(CTokenizer* tok, int status) noexcept;
};

// SyncAnyTokenViews after a token was read, as the caller's answer. Its own
// function, so that the token readers reach it by a tail call and keep no
// stack frame of their own.
template <class Answer>
[[gnu::noinline]] typename Answer::Type AnswerAfterAnyViews(PythonTokenizerObject* self, CTokenizer* tok) noexcept;

// The token's fields once it is read from token_start to p, and their
// views, set from the values at hand; the answer for a token read (1), or
// for a failure (-1, with an error set). In line: every token ends here, and
// a call would save and restore what the reader holds in registers.
template <class Answer = StatusAnswer>
[[gnu::always_inline]] inline typename Answer::Type FinishToken(CPythonTokenizer* self, tTokenType type,
                                                                const char* token_start, const char* p, int complete) {
  CTokenizer* const tok = &self->base;
  const Py_ssize_t start = Offset(self, token_start);
  const Py_ssize_t end = Offset(self, p);
  self->_fNextPtr = p;
  tok->fTokType = type;
  tok->fTokStart = start;
  tok->fComplete = complete;
  tok->fTokEnd = end;
  PythonTokenizerObject* const views = AsPrivate(self);
  if (BorrowCachedViews(views, type, start, end)) return Answer::Read();
  return AnswerAfterAnyViews<Answer>(views, tok);
}

// Reads the token at p whose operator-table row gave `type`: a row's type is
// mostly an operator's, read by its text at once; any other by its kind.
int ReadRowToken(CPythonTokenizer* self, tTokenType type, const char* token_start, const char* p) {
  CTokenizer* const tok = &self->base;
  tok->fTokType = type;
  tok->fComplete = 0;
  int complete = 1;
  const bool read = IsOperatorType(type) ? ConsumeOperator(self, p) : ConsumeByType(self, p, &complete);
  if (!read) {
    self->_fNextPtr = token_start;
    return -1;
  }
  return FinishToken(self, tok->fTokType, token_start, p, complete);
}

// The text length of an operator type, as ReadFreshToken reads it, or 0
// when the type is not read by its text or has no usable text.
inline Py_ssize_t OperatorTextLength(const CPythonTokenizer* self, tTokenType type) {
  PyObject* const texts = self->_fOperatorBytesList;
  if (!IsOperatorType(type) || static_cast<std::size_t>(type) >= static_cast<std::size_t>(PyList_GET_SIZE(texts))) {
    return 0;
  }
  PyObject* const text = PyList_GET_ITEM(texts, type);
  return IsBytes(text) ? PyBytes_GET_SIZE(text) : 0;
}

// A token that starts at p (after the blanks): its type is told by its
// first byte, and read at once, except for operators, whose type comes from
// the table and which are read by that type.
int ReadFreshToken(CPythonTokenizer* self, const char* p, ByteClass kind) {
  const char* const end = self->_fFragmentEndPtr;
  const char* const token_start = p;
  tTokenType type;
  int complete = 1;
  switch (kind) {
    case kPrefixByte:
    case kQuoteByte:
      if (const char* const opened = OpenStringAt(self, p, end)) {
        bool closed;
        type = STRING;
        p = StringCharsFrom(self, opened, &closed);
        complete = closed ? 1 : 0;
        break;
      }
      type = NAME;
      p = NameCharsFrom(p + 1, end);
      break;
    case kLetterByte:
      type = NAME;
      p = NameCharsFrom(p + 1, end);
      break;
    case kDigitByte:
      type = NUMBER;
      p = NumberCharsFrom(p + 1, self->_fFragmentStartPtr, end);
      break;
    case kLineEndByte:
      type = NEWLINE;
      p = p + 1 < end && *p == '\r' && p[1] == '\n' ? p + 2 : p + 1;
      break;
    case kHashByte:
      type = COMMENT;
      p = CommentCharsFrom(p + 1, end);
      break;
    case kHighByte:
      if (Utf8IsAlpha(p)) {
        type = NAME;
        p = NameCharsFrom(StepFrom(p, end), end);
      } else {
        type = ERRORTOKEN;
        p = ErrorCharsFrom(p, end);
      }
      break;
    case kDotByte:
      if (p + 1 < end && IsAsciiDigit(p[1])) {
        type = NUMBER;
        p = NumberCharsFrom(p + 1, self->_fFragmentStartPtr, end);
        break;
      }
      [[fallthrough]];
    default: {
      tOperatorTableEntry* row;
      if (QuickOperatorRow(AsPrivate(self), p, end, &row)) {
        type = row ? row->type : ERRORTOKEN;
        // An operator's type is read by the length of its text, as
        // ConsumeOperator reads it when the text is usable.
        const Py_ssize_t len = OperatorTextLength(self, type);
        if (len > 0) {
          const Py_ssize_t left = end - p;
          p += len < left ? len : left;
          break;
        }
        // Anything else as the general road reads it.
        self->_fNextPtr = p;
        return ReadRowToken(self, type, token_start, p);
      }
      bool replaced = false;
      type = OperatorTypeAt(self, p, &replaced);
      if (replaced) {
        // The unraisable hook set another fragment: that one is read next.
        PyErr_SetString(PyExc_RuntimeError, "fragment replaced while reading a token");
        return -1;
      }
      return ReadRowToken(self, type, token_start, p);
    }
  }
  return FinishToken(self, type, token_start, p, complete);
}

int ReadToken(CTokenizer* tok) {
  CPythonTokenizer* const self = AsPython(tok);
  const char* p = self->_fNextPtr;
  if (!p) {
    PyErr_SetString(PyExc_ValueError, "Fragment must be non-NULL");
    return -1;
  }
  if (!tok->fComplete) {
    // The token goes on from the last fragment.
    if (p >= self->_fFragmentEndPtr) return 0;
    const char* const token_start = p;
    int complete;
    if (!ConsumeByType(self, p, &complete)) {
      self->_fNextPtr = token_start;
      return -1;
    }
    return FinishToken(self, tok->fTokType, token_start, p, complete);
  }
  const char* const end = self->_fFragmentEndPtr;
  // Tokens are mostly apart by one space or none: one is stepped over
  // without a branch (the byte at the end is the bytes' terminator, never a
  // space), and the rarer blanks on the way to the token's class.
  p += *p == ' ';
  for (;;) {
    if (p >= end) {
      self->_fNextPtr = p;
      return 0;
    }
    const ByteClass kind = kByteClasses[static_cast<unsigned char>(*p)];
    if (kind > kSpaceByte && (kind != kHighByte || !Utf8IsWhitespace(p))) return ReadFreshToken(self, p, kind);
    p = SkipBlanksFrom(p, end);
  }
}

// A script's answer for a status: True, False, or nullptr (error set).
PyObject* BoolResult(int status) noexcept {
  if (status < 0) return nullptr;
  return vorn::NewRef(status ? Py_True : Py_False);
}

PyObject* ScriptAnswer::FromStatus(CTokenizer* tok, int status) noexcept {
  if (status < 0) SyncTokenViews(tok);
  return BoolResult(status);
}

template <class Answer>
[[gnu::noinline]] typename Answer::Type AnswerAfterAnyViews(PythonTokenizerObject* self, CTokenizer* tok) noexcept {
  return Answer::FromStatus(tok, SyncAnyTokenViews(self, tok) < 0 ? -1 : 1);
}

// ReadToken, as the caller's answer; reached by tail calls.
template <class Answer>
[[gnu::noinline]] typename Answer::Type AnswerReadToken(CTokenizer* tok) noexcept {
  return Answer::FromStatus(tok, ReadToken(tok));
}

// The operator at p whose row a private index gave, read by its type's text
// length as ReadToken reads it; any other case goes to ReadToken, which
// starts over.
template <class Answer>
[[gnu::always_inline]] inline typename Answer::Type FinishIndexedOperator(CPythonTokenizer* self,
                                                                          const tOperatorTableEntry* row,
                                                                          const char* p, const char* end) {
  const tTokenType type = row->type;
  const Py_ssize_t len = OperatorTextLength(self, type);
  if (len <= 0) return AnswerReadToken<Answer>(&self->base);
  const Py_ssize_t left = end - p;
  return FinishToken<Answer>(self, type, p, p + (len < left ? len : left), 1);
}

// An operator at p whose first byte starts several rows of a private index.
// The walk over them is out of ReadTokenQuick, which reaches it by a tail
// call: in line, the small reader would save and restore registers for
// every token.
template <class Answer>
[[gnu::noinline]] typename Answer::Type ReadWalkedOperator(CPythonTokenizer* self, const char* p,
                                                           const char* end) noexcept {
  const PythonTokenizerObject* const indexed = AsPrivate(self);
  const tOperatorTableEntry* const row =
      IndexedRowAt(indexed, indexed->index.ranges[static_cast<unsigned char>(*p)], p, end);
  return row ? FinishIndexedOperator<Answer>(self, row, p, end) : AnswerReadToken<Answer>(&self->base);
}

// ReadToken for the most frequent tokens: ASCII names, operators of a
// private packed table and line ends, after any spaces and tabs, read as
// ReadToken reads them, on roads that call nothing, so that no register is
// saved and restored per token. Anything else goes to ReadToken, which
// starts over: nothing is changed before that choice. Nothing on its roads
// throws.
template <class Answer>
[[gnu::always_inline]] inline typename Answer::Type ReadTokenQuick(CTokenizer* tok) noexcept {
  CPythonTokenizer* const self = AsPython(tok);
  const char* p = self->_fNextPtr;
  if (!p || !tok->fComplete) return AnswerReadToken<Answer>(tok);
  const char* const end = self->_fFragmentEndPtr;
  if (p >= end) return Answer::NoneLeft();
  // Tokens are mostly apart by one space or none: the byte after the first
  // (at most the bytes' terminator) is read with it, so that the class of
  // the token's first byte waits for one load, not for two in a row.
  const auto first = static_cast<unsigned char>(p[0]);
  const auto second = static_cast<unsigned char>(p[1]);
  const bool spaced = first == ' ';
  p += spaced;
  if (p >= end) {
    self->_fNextPtr = p;
    return Answer::NoneLeft();
  }
  ByteClass kind = kByteClasses[spaced ? second : first];
  if (kind == kBlankByte) {
    // A run of spaces and tabs (an indented line's first token): other
    // whitespace after it is left to ReadToken.
    p = SpacesAndTabsFrom(p + 1, end);
    if (p >= end) {
      self->_fNextPtr = p;
      return Answer::NoneLeft();
    }
    kind = kByteClasses[static_cast<unsigned char>(*p)];
  }
  const char* const token_start = p;
  tTokenType type;
  // The kinds are told by conditional branches, the most frequent first: a
  // jump through a table would wait for one more load before a wrong guess
  // of the kind is found out, and the kind is hard to guess.
  if (static_cast<unsigned>(kind - kLetterByte) <= kPrefixByte - kLetterByte) {
    p = AsciiNameBytesFrom(p + 1, end);
    // The byte the name stops at (at most the bytes' terminator): from 0x80
    // the name may go on; a quote after a name of one or two letters that
    // starts with a prefix letter may open a string with that prefix.
    // ReadToken tells both. (A quote stops a name, so a prefix is always
    // the whole name before it.)
    const auto stop = static_cast<unsigned char>(*p);
    if (stop >= 0x80 || ((stop == '\'' || stop == '"') && kind == kPrefixByte && p - token_start <= 2)) {
      return AnswerReadToken<Answer>(tok);
    }
    type = NAME;
  } else if (static_cast<unsigned>(kind - kOtherByte) <= kDotByte - kOtherByte) {
    if (kind == kDotByte && p + 1 < end && IsAsciiDigit(p[1])) return AnswerReadToken<Answer>(tok);
    const PythonTokenizerObject* const indexed = AsPrivate(self);
    if (!PrivateIndexHolds(indexed)) return AnswerReadToken<Answer>(tok);
    // A byte that starts one row of its own gives that row (IndexedRowAt);
    // a byte that starts several gives the row of the walk with one byte
    // left when the next byte goes on no longer row (p[1] is at most the
    // bytes' terminator). One test for both, so that which of the two a
    // byte is takes no branch; the rest is walked.
    const RowRange& range = indexed->index.ranges[static_cast<unsigned char>(*p)];
    const unsigned walks = IsLaterByte(indexed->index, static_cast<unsigned char>(p[1])) & range.later_byte_walks;
    if ((range.short_row == 0) | walks) return ReadWalkedOperator<Answer>(self, p, end);
    return FinishIndexedOperator<Answer>(
        self, vorn::As<tOperatorTableEntry>(PyTuple_GET_ITEM(indexed->index_rows, range.short_row - 1)), p, end);
  } else if (kind == kLineEndByte) {
    type = NEWLINE;
    p = p + 1 < end && *p == '\r' && p[1] == '\n' ? p + 2 : p + 1;
  } else {
    return AnswerReadToken<Answer>(tok);
  }
  return FinishToken<Answer>(self, type, token_start, p, 1);
}

int PythonNextToken(CTokenizer* tok) {
  // A token read has set its views; with no token left the fields keep
  // their values; after a failure the views follow what the fields became.
  const int status = ReadTokenQuick<StatusAnswer>(tok);
  if (status < 0) SyncTokenViews(tok);
  return status;
}

// The cursor reads the fragment the tokenizer holds, from its first byte.
void PointCursorAt(CPythonTokenizer* self, PyObject* fragment) {
  if (fragment == Py_None) {
    self->_fNextPtr = self->_fFragmentStartPtr = self->_fFragmentEndPtr = nullptr;
  } else {
    self->_fFragmentStartPtr = self->_fNextPtr = PyBytes_AS_STRING(fragment);
    self->_fFragmentEndPtr = self->_fFragmentStartPtr + PyBytes_GET_SIZE(fragment);
  }
}

// A string cut off by the end of the previous fragment stays open: the next
// NextToken reads on in it from the new fragment's first byte. In line: a
// script loop calls it once a line.
[[gnu::always_inline]] inline int PythonSetFragment(CTokenizer* tok, PyObject* fragment) {
  const bool string_open = !tok->fComplete && tok->fTokType == STRING;
  BaseSetFragment(tok, fragment);
  if (string_open) {
    tok->fComplete = 0;
    tok->fTokType = STRING;
  }
  PointCursorAt(AsPython(tok), fragment);
  return SyncTokenViews(tok);
}

// The bytes of a token that is no operator, from the fragment.
[[gnu::noinline]] PyObject* AnyFragmentTokenBytes(CPythonTokenizer* self) noexcept {
  const CTokenizer* const tok = &self->base;
  PyObject* const fragment = tok->fFragment;
  if (!PyBytes_Check(fragment)) Py_RETURN_NONE;
  const Py_ssize_t size = PyBytes_GET_SIZE(fragment);
  const char* const data = PyBytes_AS_STRING(fragment);
  const auto start = static_cast<std::size_t>(tok->fTokStart);
  const auto end = static_cast<std::size_t>(tok->fTokEnd);
  // A token of this fragment: the offsets as they are.
  if (start < end && end <= static_cast<std::size_t>(size)) {
    return TokenBytes(AsPrivate(self), data + start, static_cast<Py_ssize_t>(end - start));
  }
  // Offsets left from an earlier fragment are clamped into this one.
  auto clamp = [size](Py_ssize_t v) { return v < 0 ? 0 : (v > size ? size : v); };
  const Py_ssize_t first = clamp(tok->fTokStart);
  const Py_ssize_t last = clamp(tok->fTokEnd);
  return TokenBytes(AsPrivate(self), data + first, last > first ? last - first : 0);
}

// AnyFragmentTokenBytes with the usual case in line: a token of the
// fragment (a bytes object) that fits the kept object handed out last.
[[gnu::always_inline]] inline PyObject* FragmentTokenBytes(CPythonTokenizer* self) {
  const CTokenizer* const tok = &self->base;
  PyObject* const fragment = tok->fFragment;
  const auto start = static_cast<std::size_t>(tok->fTokStart);
  const auto end = static_cast<std::size_t>(tok->fTokEnd);
  if (IsBytes(fragment) && start < end && end <= static_cast<std::size_t>(PyBytes_GET_SIZE(fragment))) {
    if (PyObject* const bytes =
            ReusedTokenBytes(AsPrivate(self), PyBytes_AS_STRING(fragment) + start, static_cast<Py_ssize_t>(end - start))) {
      return bytes;
    }
  }
  return AnyFragmentTokenBytes(self);
}

// The errors of GetCurrentToken, out of line (and, like the rest of its
// roads, throwing nothing, so that it reaches them by a tail call and keeps
// no stack frame): nullptr with TypeError for a text that is neither bytes
// nor None, and with the list's own IndexError for a type the list has no
// place for.
[[gnu::noinline]] PyObject* NotBytesText(PyObject* text) noexcept {
  vorn::CheckExactArg(text, &PyBytes_Type, true);
  return nullptr;
}

[[gnu::noinline]] PyObject* NoPlaceForType() noexcept {
  PyErr_SetString(PyExc_IndexError, "list index out of range");
  return nullptr;
}

// In line: the method's entry then makes no second call.
[[gnu::always_inline]] inline PyObject* PythonGetCurrentToken(CTokenizer* tok) {
  CPythonTokenizer* const self = AsPython(tok);
  PyObject* const list = self->_fOperatorBytesList;
  // The list has a place for every type of the table, and the table's
  // caller chose it: a type beyond it (with no table, every type) is an
  // index out of the list, as a lookup in it from a script would be.
  if (static_cast<std::size_t>(tok->fTokType) >= static_cast<std::size_t>(PyList_GET_SIZE(list))) {
    return NoPlaceForType();
  }
  // A type the table gives no text (a name, a number, ...) is the token's
  // own bytes. None is told by its address alone.
  PyObject* const text = PyList_GET_ITEM(list, tok->fTokType);
  if (text == Py_None) return FragmentTokenBytes(self);
  if (IsBytes(text)) return vorn::NewRef(text);
  return NotBytesText(text);
}

// ---- dispatch through the operation table ----

// A script subclass may override each of the three; the table reaches the
// override, else the operation of the object's own class.
vorn::Overridable gSetFragmentOp{"SetFragment"};
vorn::Overridable gNextTokenOp{"NextToken"};
vorn::Overridable gGetCurrentTokenOp{"GetCurrentToken"};

// The hot case: a plain CPythonTokenizer, which holds no script override.
bool IsExactPythonTokenizer(CTokenizer* self) {
  return Py_TYPE(self) == vorn::AsType(gState->python_tokenizer_class);
}

int VirtualSetFragment(CTokenizer* self, PyObject* fragment) {
  if (!vorn::CheckExactArg(fragment, &PyBytes_Type, true)) return -1;
  if (IsExactPythonTokenizer(self)) return PythonSetFragment(self, fragment);
  PyRef override_fn;
  if (!gSetFragmentOp.Find(AsObject(self), vorn::AsType(gState->tokenizer_class), override_fn)) return -1;
  if (override_fn) {
    const PyRef result = PyRef::Steal(PyObject_CallOneArg(override_fn.get(), fragment));
    return result ? 0 : -1;
  }
  return IsPythonTokenizer(self) ? PythonSetFragment(self, fragment) : BaseSetFragment(self, fragment);
}

int VirtualNextToken(CTokenizer* self) {
  if (IsExactPythonTokenizer(self)) return PythonNextToken(self);
  PyRef override_fn;
  if (!gNextTokenOp.Find(AsObject(self), vorn::AsType(gState->tokenizer_class), override_fn)) return -1;
  if (override_fn) {
    const PyRef result = PyRef::Steal(PyObject_CallNoArgs(override_fn.get()));
    return result ? PyObject_IsTrue(result.get()) : -1;
  }
  return IsPythonTokenizer(self) ? PythonNextToken(self) : BaseNextToken(self);
}

PyObject* VirtualGetCurrentToken(CTokenizer* self) {
  if (IsExactPythonTokenizer(self)) return PythonGetCurrentToken(self);
  PyRef override_fn;
  if (!gGetCurrentTokenOp.Find(AsObject(self), vorn::AsType(gState->tokenizer_class), override_fn)) return nullptr;
  if (override_fn) {
    PyRef result = PyRef::Steal(PyObject_CallNoArgs(override_fn.get()));
    if (!result || !vorn::CheckExactArg(result.get(), &PyBytes_Type, true)) return nullptr;
    return result.release();
  }
  return IsPythonTokenizer(self) ? PythonGetCurrentToken(self) : BaseGetCurrentToken(self);
}

const lexfeed_api::CTokenizerOps kTokenizerOps{VirtualSetFragment, VirtualNextToken, VirtualGetCurrentToken};

const lexfeed_api::CPythonTokenizerOps kPythonTokenizerOps{
    kTokenizerOps,      _Advance,           _GetUtf8ForOperator,         _ConsumeNumber,
    _ConsumeString,     _ConsumeErrorToken, _GetPrecedingBackSlashCount, PeekCodePoint};

// ---- script-visible methods ----

constexpr vorn::Params kSetFragmentParams{"SetFragment", {"fragment"}};

// The fragment argument of SetFragment, or nullptr with TypeError set.
PyObject* FragmentArg(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[1];
  if (!kSetFragmentParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  return vorn::CheckNamedArg(arg[0], &PyBytes_Type, "fragment", true) ? arg[0] : nullptr;
}

PyObject* TokenizerSetFragmentMethod(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* const fragment = FragmentArg(args, nargs, kwnames);
  if (!fragment) return nullptr;
  CTokenizer* const tok = AsTokenizer(self);
  BaseSetFragment(tok, fragment);
  if (IsPythonTokenizer(tok)) {
    // The base operation called on a cursor: the cursor must not go on
    // pointing into the bytes it no longer holds.
    PointCursorAt(AsPython(tok), fragment);
    if (SyncTokenViews(tok) < 0) return nullptr;
  }
  Py_RETURN_NONE;
}

PyObject* TokenizerNextTokenMethod(PyObject* self, PyObject*) { return BoolResult(BaseNextToken(AsTokenizer(self))); }

PyObject* TokenizerGetCurrentTokenMethod(PyObject* self, PyObject*) {
  return BaseGetCurrentToken(AsTokenizer(self));
}

PyObject* PythonSetFragmentMethod(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // One bytes object by position, as a loop over lines gives it, skips the
  // general unpacking.
  PyObject* const fragment = nargs == 1 && !kwnames && PyBytes_CheckExact(args[0]) ? args[0]
                                                                                    : FragmentArg(args, nargs, kwnames);
  if (!fragment) return nullptr;
  if (PythonSetFragment(AsTokenizer(self), fragment) < 0) return nullptr;
  Py_RETURN_NONE;
}

// PythonNextToken, answering True, False or nullptr from the reader itself.
PyObject* PythonNextTokenMethod(PyObject* self, PyObject*) noexcept {
  return ReadTokenQuick<ScriptAnswer>(AsTokenizer(self));
}

// Nothing on its roads throws: without the guard around it, its calls
// become tail calls and its usual roads keep no stack frame.
PyObject* PythonGetCurrentTokenMethod(PyObject* self, PyObject*) noexcept {
  return PythonGetCurrentToken(AsTokenizer(self));
}

// ---- construction ----

PyObject* TokenizerNew(PyTypeObject* type, PyObject*, PyObject*) {
  PyObject* const obj = type->tp_alloc(type, 0);
  if (!obj) return nullptr;
  CTokenizer* const self = AsTokenizer(obj);
  self->fFragment = vorn::NewNone();
  self->fComplete = 1;
  self->fTokType = ERRORTOKEN;
  return obj;
}

PyObject* PythonTokenizerNew(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  PyRef obj = PyRef::Steal(TokenizerNew(type, args, kwargs));
  if (!obj) return nullptr;
  CPythonTokenizer* const self = AsPython(AsTokenizer(obj.get()));
  self->fSortedOpTable = PyList_New(0);
  self->_fOperatorBytesList = PyList_New(0);
  if (!self->fSortedOpTable || !self->_fOperatorBytesList) return nullptr;
  if (SyncTokenViews(AsTokenizer(obj.get())) < 0) return nullptr;
  return obj.release();
}

using TokenizerRefs = vorn::RefFields<CTokenizer, &CTokenizer::fFragment>;
using PythonTokenizerRefs = vorn::RefFieldsOver<CPythonTokenizer, TokenizerRefs, &CPythonTokenizer::fSortedOpTable,
                                                &CPythonTokenizer::_fOperatorBytesList>;
// The views are released by hand (only some of them are references), and
// so are the kept token bytes.
struct PrivateHooks : PythonTokenizerRefs {
  static void ReleaseOwned(PyObject* self) noexcept {
    ReleaseViews(vorn::As<PythonTokenizerObject>(self));
    ReleaseTokenBytes(vorn::As<PythonTokenizerObject>(self));
  }
};
using PrivateRefs = vorn::RefFieldsOver<PythonTokenizerObject, PrivateHooks, &PythonTokenizerObject::index_rows>;

// The collector's walk leaves out a private table list (opsearch.cpp): it is
// untracked and in no cycle, and the walk must not hand it to scripts.
// Otherwise the walk of PrivateRefs, whose fields these are.
int PythonTokenizerTraverse(PyObject* self, visitproc visit, void* arg) {
  const PythonTokenizerObject* const obj = vorn::As<PythonTokenizerObject>(self);
  if (!obj->table_private) return PrivateRefs::Traverse(self, visit, arg);
  Py_VISIT(obj->pub.base.fFragment);
  Py_VISIT(obj->pub._fOperatorBytesList);
  Py_VISIT(obj->index_rows);
  Py_VISIT(reinterpret_cast<PyObject*>(Py_TYPE(self)));
  return 0;
}

int PythonTokenizerClear(PyObject* self) {
  ShareTable(vorn::As<PythonTokenizerObject>(self));
  return PrivateRefs::Clear(self);
}

int InitWithFragment(PyObject* self, PyObject* fragment) {
  if (!vorn::CheckExactArg(fragment, &PyBytes_Type, true)) return -1;
  return VirtualSetFragment(AsTokenizer(self), fragment);
}

constexpr vorn::Params kTokenizerParams{"__init__", {"fragment"}};
constexpr vorn::Params kPythonTokenizerParams{"__init__", {"fragment", "op_table=()"}, 1};

int TokenizerInit(PyObject* self, PyObject* args, PyObject* kwargs) {
  PyObject* arg[1];
  if (!kTokenizerParams.Unpack(args, kwargs, arg)) return -1;
  return InitWithFragment(self, arg[0]);
}

// Sorted copy of the table, and the operator text of each type.
int BuildOperatorTable(CPythonTokenizer* self, PyObject* op_table) {
  PyRef sorted = PyRef::Steal(PySequence_List(op_table));
  if (!sorted || PyList_Sort(sorted.get()) < 0) return -1;
  PyRef texts = PyRef::Steal(PyList_New(0));
  if (!texts) return -1;
  PyTypeObject* const entry_type = OperatorEntryType();
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(sorted.get()); ++i) {
    PyObject* const item = PyList_GET_ITEM(sorted.get(), i);
    if (!IsOperatorEntry(item, entry_type)) {
      PyErr_Format(PyExc_TypeError, "Expected tOperatorTableEntry, got %.200s", Py_TYPE(item)->tp_name);
      return -1;
    }
    const tOperatorTableEntry* const row = vorn::As<tOperatorTableEntry>(item);
    // The list has a place for every type up to the row's: a type beyond
    // the token numbering would cost one place per number (2**31 of them
    // for the type 2**31), so such a row is refused.
    if (row->type > BACKSLASH) {
      PyErr_Format(PyExc_ValueError, "operator type %u lies beyond the token types (at most %u)",
                   static_cast<unsigned>(row->type), static_cast<unsigned>(BACKSLASH));
      return -1;
    }
    while (static_cast<std::size_t>(PyList_GET_SIZE(texts.get())) <= static_cast<std::size_t>(row->type)) {
      if (PyList_Append(texts.get(), Py_None) < 0) return -1;
    }
    if (PyList_SetItem(texts.get(), row->type, vorn::NewRef(row->text)) < 0) return -1;
  }
  ShareTable(AsPrivate(self));
  // Both in place before the old ones go: a row's finalizer may read the
  // tokenizer.
  const PyRef old_table = PyRef::Steal(std::exchange(self->fSortedOpTable, sorted.release()));
  const PyRef old_texts = PyRef::Steal(std::exchange(self->_fOperatorBytesList, texts.release()));
  return 0;
}

int PythonTokenizerInit(PyObject* self, PyObject* args, PyObject* kwargs) {
  PyObject* arg[2];
  if (!kPythonTokenizerParams.Unpack(args, kwargs, arg)) return -1;
  if (InitWithFragment(self, arg[0]) < 0) return -1;
  if (!arg[1]) {
    const PyRef empty = PyRef::Steal(PyTuple_New(0));
    if (!empty) return -1;
    return BuildOperatorTable(AsPython(AsTokenizer(self)), empty.get());
  }
  return BuildOperatorTable(AsPython(AsTokenizer(self)), arg[1]);
}

// ---- script views of the fields ----

PyObject* PointerView(const char* p) {
  if (!p) Py_RETURN_NONE;
  return PyBytes_FromString(p);
}

PyObject* GetComplete(PyObject* self, void*) { return PyBool_FromLong(AsTokenizer(self)->fComplete); }
PyObject* GetTokType(PyObject* self, void*) { return PyLong_FromUnsignedLong(AsTokenizer(self)->fTokType); }
PyObject* GetNextPtr(PyObject* self, void*) { return PointerView(AsPython(AsTokenizer(self))->_fNextPtr); }
PyObject* GetStartPtr(PyObject* self, void*) { return PointerView(AsPython(AsTokenizer(self))->_fFragmentStartPtr); }
PyObject* GetEndPtr(PyObject* self, void*) { return PointerView(AsPython(AsTokenizer(self))->_fFragmentEndPtr); }

// The table list, which the holder may change: the tokenizer compares its
// rows again before each search from now on (opsearch.cpp).
PyObject* GetSortedOpTable(PyObject* self, void*) {
  PythonTokenizerObject* const obj = vorn::As<PythonTokenizerObject>(self);
  ShareTable(obj);
  PyObject* const table = obj->pub.fSortedOpTable;
  return vorn::NewRef(table ? table : Py_None);
}

PyObject* GetStringState(PyObject* self, void*) {
  const tStringState& s = AsPython(AsTokenizer(self))->_fStringState;
  return Py_BuildValue("{s:i,s:O,s:O}", "quote", static_cast<int>(static_cast<unsigned char>(s.quote)), "is_raw",
                       s.is_raw ? Py_True : Py_False, "is_triple", s.is_triple ? Py_True : Py_False);
}

PyMemberDef kTokenizerMembers[] = {
    vorn::Member<&CTokenizer::fFragment>("fFragment", "The fragment being tokenized."),
    vorn::Member<&CTokenizer::fTokStart>("fTokStart", "Byte offset of the current token."),
    vorn::Member<&CTokenizer::fTokEnd>("fTokEnd", "Byte offset just past the current token."), vorn::kMembersEnd};

PyGetSetDef kTokenizerGetSet[] = {
    vorn::GetSet<&GetComplete>("fComplete", "False while the current token runs past the fragment."),
    vorn::GetSet<&GetTokType>("fTokType", "Type of the current token."), vorn::kGetSetEnd};

// The token fields again, as the views the tokenizer keeps: reading one
// hands out the object it holds.
PyMemberDef kPythonTokenizerMembers[] = {
    vorn::Member<&PythonTokenizerObject::tok_type_view>("fTokType", "Type of the current token.", vorn::kUnsetRaises),
    vorn::Member<&PythonTokenizerObject::tok_start_view>("fTokStart", "Byte offset of the current token.",
                                                         vorn::kUnsetRaises),
    vorn::Member<&PythonTokenizerObject::tok_end_view>("fTokEnd", "Byte offset just past the current token.",
                                                       vorn::kUnsetRaises),
    vorn::Member<&CPythonTokenizer::_fOperatorBytesList>("_fOperatorBytesList", "Operator text by token type."),
    vorn::kMembersEnd};

PyGetSetDef kPythonTokenizerGetSet[] = {
    vorn::GetSet<&GetNextPtr>("_fNextPtr", "The bytes from the cursor on."),
    vorn::GetSet<&GetStartPtr>("_fFragmentStartPtr", "The bytes from the fragment start on."),
    vorn::GetSet<&GetEndPtr>("_fFragmentEndPtr", "The bytes from the fragment end on."),
    vorn::GetSet<&GetSortedOpTable>("fSortedOpTable", "The operator table, sorted."),
    vorn::GetSet<&GetStringState>("_fStringState", "The string being read."), vorn::kGetSetEnd};

PyMethodDef kTokenizerMethods[] = {
    vorn::Method<&TokenizerSetFragmentMethod>(kSetFragmentParams,
                                              "Makes `fragment` (bytes or None) the current fragment."),
    vorn::MethodNoArgs<&TokenizerNextTokenMethod>("NextToken", "Reads the next token."),
    vorn::MethodNoArgs<&TokenizerGetCurrentTokenMethod>("GetCurrentToken", "The bytes of the current token."),
    vorn::kMethodsEnd};

PyMethodDef kPythonTokenizerMethods[] = {
    vorn::Method<&PythonSetFragmentMethod>(kSetFragmentParams,
                                           "Makes `fragment` (bytes or None) the current fragment, cursor at its start."),
    vorn::MethodNoArgs<&PythonNextTokenMethod>("NextToken",
                                               "Reads the next token; False when the fragment holds no further token."),
    vorn::MethodNoArgs<&PythonGetCurrentTokenMethod>(
        "GetCurrentToken", "The current token: an operator's table text, otherwise its bytes in the fragment."),
    vorn::kMethodsEnd};

PyType_Slot kTokenizerSlots[] = {
    {Py_tp_new, vorn::SlotFn<&TokenizerNew>},
    {Py_tp_init, vorn::SlotFn<&TokenizerInit>},
    {Py_tp_dealloc, vorn::SlotFn<&TokenizerRefs::Dealloc>},
    {Py_tp_traverse, vorn::SlotFn<&TokenizerRefs::Traverse>},
    {Py_tp_clear, vorn::SlotFn<&TokenizerRefs::Clear>},
    {Py_tp_members, kTokenizerMembers},
    {Py_tp_getset, kTokenizerGetSet},
    {Py_tp_methods, kTokenizerMethods},
    vorn::DocSlot("CTokenizer", kTokenizerParams,
                  "Abstract fragment tokenizer: holds a fragment of UTF-8 source and describes its current token."),
    {0, nullptr}};

PyType_Spec kTokenizerSpec{.name = "zorezive.lexfeed.CTokenizer",
                           .basicsize = sizeof(CTokenizer),
                           .flags = vorn::kGcTypeFlags,
                           .slots = kTokenizerSlots};

PyType_Slot kPythonTokenizerSlots[] = {
    {Py_tp_new, vorn::SlotFn<&PythonTokenizerNew>},
    {Py_tp_init, vorn::SlotFn<&PythonTokenizerInit>},
    {Py_tp_dealloc, vorn::SlotFn<&PrivateRefs::Dealloc>},
    {Py_tp_traverse, vorn::SlotFn<&PythonTokenizerTraverse>},
    {Py_tp_clear, vorn::SlotFn<&PythonTokenizerClear>},
    {Py_tp_members, kPythonTokenizerMembers},
    {Py_tp_getset, kPythonTokenizerGetSet},
    {Py_tp_methods, kPythonTokenizerMethods},
    vorn::DocSlot("CPythonTokenizer", kPythonTokenizerParams,
                  "Splits fragments of Python source (UTF-8 bytes) into tokens, knowing operators through `op_table`."),
    {0, nullptr}};

PyType_Spec kPythonTokenizerSpec{.name = "zorezive.lexfeed.CPythonTokenizer",
                                 .basicsize = sizeof(PythonTokenizerObject),
                                 .flags = vorn::kGcTypeFlags,
                                 .slots = kPythonTokenizerSlots};

// Makes the class, keeps it in `slot` and publishes its operation table.
int AddTokenizerClass(PyObject* module, PyType_Spec* spec, PyObject* base, vorn::PyRef& slot, const void* ops) {
  PyTypeObject* const type = vorn::AddHeapType(module, spec, base);
  slot = PyRef::Steal(reinterpret_cast<PyObject*>(type));
  return type ? vorn::binding::PublishOpTable(type, ops) : -1;
}

}  // namespace

int AddTokenizerClasses(PyObject* module) {
  for (std::size_t i = 0; i < gState->small_ints.size(); ++i) {
    gState->small_ints[i] = PyRef::Steal(PyLong_FromSize_t(i));
    if (!gState->small_ints[i]) return -1;
  }
  if (AddTokenizerClass(module, &kTokenizerSpec, nullptr, gState->tokenizer_class, &kTokenizerOps) < 0) return -1;
  return AddTokenizerClass(module, &kPythonTokenizerSpec, gState->tokenizer_class.get(),
                           gState->python_tokenizer_class, &kPythonTokenizerOps);
}

}  // namespace zorezive::lexfeed
