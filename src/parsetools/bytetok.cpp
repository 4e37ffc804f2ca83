// Byte tokenizer: token boundaries and types over a window of UTF-8 bytes.
#include "parsetools/bytetok.h"

#include <Python.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>

namespace parsetools {

using std::ptrdiff_t;
namespace {

inline unsigned char ByteAt(const char* p) { return static_cast<unsigned char>(*p); }

inline int32_t PositionOf(const SrcBuffer* buf, const char* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p - buf->start) + static_cast<uint32_t>(buf->start_pos));
}

constexpr bool IsAsciiLetter(unsigned char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
constexpr bool IsAsciiDigit(unsigned char c) { return c >= '0' && c <= '9'; }
constexpr bool IsHexLetter(unsigned char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'f'; }
constexpr bool IsQuote(unsigned char c) { return c == '\'' || c == '"'; }
constexpr bool IsLineBreak(unsigned char c) { return c == '\n' || c == '\r'; }
constexpr bool IsBlank(unsigned char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }
constexpr unsigned char Lower(unsigned char c) { return IsAsciiLetter(c) ? (c | 0x20) : c; }

// What a token's first byte says about it, before any other byte is read.
enum class Lead : uint8_t {
  kOther,     // an operator or an error token: the operator table decides
  kBlank,     // skipped between tokens
  kName,      // "_" or an ASCII letter that cannot open a string literal
  kPrefix,    // b, u, r or f in either case: a string prefix or a name
  kQuote,
  kBreak,
  kDigit,
  kHash,
  kDot,       // a number when a digit follows, else an operator
  kNonAscii,  // a name when the character is alphabetic, else an error token
};

constexpr std::array<Lead, 256> kLeads = [] {
  std::array<Lead, 256> leads{};
  for (int c = 0; c < 256; ++c) {
    const auto b = static_cast<unsigned char>(c);
    Lead& lead = leads[b];
    if (b >= 0x80) {
      lead = Lead::kNonAscii;
    } else if (IsBlank(b)) {
      lead = Lead::kBlank;
    } else if (IsQuote(b)) {
      lead = Lead::kQuote;
    } else if (Lower(b) == 'b' || Lower(b) == 'u' || Lower(b) == 'r' || Lower(b) == 'f') {
      lead = Lead::kPrefix;
    } else if (b == '_' || IsAsciiLetter(b)) {
      lead = Lead::kName;
    } else if (IsLineBreak(b)) {
      lead = Lead::kBreak;
    } else if (IsAsciiDigit(b)) {
      lead = Lead::kDigit;
    } else if (b == '#') {
      lead = Lead::kHash;
    } else if (b == '.') {
      lead = Lead::kDot;
    }
  }
  return leads;
}();

// The ASCII bytes that continue a name.
constexpr std::array<bool, 256> kNameBytes = [] {
  std::array<bool, 256> name{};
  for (int c = 0; c < 128; ++c) {
    const auto b = static_cast<unsigned char>(c);
    name[b] = b == '_' || IsAsciiLetter(b) || IsAsciiDigit(b);
  }
  return name;
}();

// Steps over one character without passing end.
inline const char* StepChar(const char* p, const char* end) {
  return p + std::min<ptrdiff_t>(CharWidth(ByteAt(p)), end - p);
}

// Non-ASCII characters are classified through the interpreter's Unicode
// database; a broken sequence (code point 0) is neither.
bool StartsAlpha(const char* p, const char* end) {
  const uint32_t cp = GetFirstCodeUnit(p, end);
  return cp != 0 && Py_UNICODE_ISALPHA(cp);
}

bool StartsAlnum(const char* p, const char* end) {
  const uint32_t cp = GetFirstCodeUnit(p, end);
  return cp != 0 && (Py_UNICODE_ISALPHA(cp) || Py_UNICODE_ISNUMERIC(cp));
}

// Number of backslashes immediately before p, not looking before begin.
ptrdiff_t BackslashesBefore(const char* p, const char* begin) {
  const char* q = p;
  while (q > begin && q[-1] == '\\') --q;
  return p - q;
}

const char* NameEnd(const char* p, const char* end) {
  p = StepChar(p, end);
  while (p < end) {
    const unsigned char c = ByteAt(p);
    if (kNameBytes[c]) {
      ++p;
    } else if (c >= 0x80 && StartsAlnum(p, end)) {
      p = StepChar(p, end);
    } else {
      break;
    }
  }
  return p;
}

bool IsNumberBody(unsigned char c) {
  if (IsAsciiDigit(c) || IsHexLetter(c) || c == '.') return true;
  switch (c) {
    case 'J': case 'j': case 'L': case 'l': case 'O': case 'o': case 'X': case 'x':
      return true;
    default:
      return false;
  }
}

// The bytes a "_" may stand between in a number.
bool MayPrecedeUnderscore(unsigned char c) {
  return IsAsciiDigit(c) || IsHexLetter(c) || c == 'O' || c == 'o' || c == 'X' || c == 'x';
}

const char* NumberEnd(const char* p, const char* end) {
  ++p;
  while (p < end) {
    const unsigned char c = ByteAt(p);
    const unsigned char before = ByteAt(p - 1);
    if (IsNumberBody(c)) {
      ++p;
    } else if ((c == '+' || c == '-') && (before == 'e' || before == 'E')) {
      ++p;
    } else if (c == '_' && p + 1 < end && MayPrecedeUnderscore(before) &&
               (IsAsciiDigit(ByteAt(p + 1)) || IsHexLetter(ByteAt(p + 1)))) {
      ++p;
    } else {
      break;
    }
  }
  return p;
}

// What the token at text is, with what recognising it found out: for an
// operator, where its text ends; for a string literal, its opening quote.
struct TokenStart {
  int32_t id;
  const char* found = nullptr;
};

// The end of the bytes at p when they spell rest (NUL-terminated) within
// the window, else nullptr.
inline const char* MatchRest(const char* rest, const char* p, const char* end) {
  for (; *rest; ++rest, ++p) {
    if (p == end || *p != *rest) return nullptr;
  }
  return p;
}

// The operator of op_table at text. Its run holds the entries that begin
// with text's byte and the last one that matches wins (the longest), so the
// run is read from its end and the first match taken.
TokenStart FindOperator(const OpTable* op_table, const char* text, const char* end) {
  const OpRun run = op_table->by_first_byte[ByteAt(text)];
  const OpEntry* const entries = op_table->by_text + run.first;
  for (int i = run.count; i-- > 0;) {
    if (const char* after = MatchRest(entries[i].text + 1, text + 1, end)) return {entries[i].id, after};
  }
  return {kERRORTOKEN};
}

// The opening quote of a string literal starting at p (after a prefix of
// none, b, u, r, f, rb, ru, ur, br, fr or rf in any letter case), or nullptr.
const char* OpeningQuote(const char* p, const char* end) {
  const auto at = [&](ptrdiff_t i) -> unsigned char { return i < end - p ? Lower(ByteAt(p + i)) : 0; };
  const unsigned char c0 = at(0);
  if (IsQuote(c0)) return p;
  if (kLeads[c0] != Lead::kPrefix) return nullptr;
  const unsigned char c1 = at(1);
  if (IsQuote(c1)) return p + 1;
  if (!IsQuote(at(2))) return nullptr;
  const bool pair = (c0 == 'r' && (c1 == 'b' || c1 == 'u' || c1 == 'f')) || ((c0 == 'u' || c0 == 'b') && c1 == 'r') ||
                    (c0 == 'f' && c1 == 'r');
  return pair ? p + 2 : nullptr;
}

// Records the literal that opens at quote in state; returns its body.
const char* OpenString(TokState* state, const char* quote, const char* end) {
  const char q = *quote;
  state->id = kSTRING;
  state->quote_char = q;
  if (end - quote > 2 && quote[1] == q && quote[2] == q) {
    state->is_triple = 1;
    return quote + 3;
  }
  state->is_triple = 0;
  return quote + 1;
}

// The rules of GetIdForTokenStart in their order, decided by the first byte
// wherever it settles them; the operator table is searched once at most.
// Inlined so that NextToken's switch on the id folds into this one.
[[gnu::always_inline]] inline TokenStart ClassifyTokenStart(const OpTable* op_table, const char* text, const char* end) {
  switch (kLeads[ByteAt(text)]) {
    case Lead::kQuote:
      return {kSTRING, text};
    case Lead::kPrefix:
      if (const char* quote = OpeningQuote(text, end)) return {kSTRING, quote};
      return {kNAME};
    case Lead::kName:
      return {kNAME};
    case Lead::kBreak:
      return {kNEWLINE};
    case Lead::kDigit:
      return {kNUMBER};
    case Lead::kHash:
      return {kCOMMENT};
    case Lead::kDot:
      if (text + 1 < end && IsAsciiDigit(ByteAt(text + 1))) return {kNUMBER};
      break;
    case Lead::kNonAscii:
      if (StartsAlpha(text, end)) return {kNAME};
      break;
    case Lead::kBlank:
    case Lead::kOther:
      break;
  }
  return FindOperator(op_table, text, end);
}

// A single-quoted literal with no closing quote in a window that ends in a
// line break: an escaped break carries the literal on, otherwise the literal
// is an error token ending before the break.
const char* ConsumeBrokenSingleQuoted(TokState* state, const char* begin, const char* end) {
  const char* brk = end - 1;
  if (*brk == '\n' && end - 2 >= begin && end[-2] == '\r') brk = end - 2;
  if (brk == begin || BackslashesBefore(brk, begin) % 2 == 0) {
    state->id = kERRORTOKEN;
    state->complete = 1;
    return brk;
  }
  state->complete = 0;
  return end;
}

}  // namespace

void InitSrcBuffer(SrcBuffer* buf, int32_t start_pos, const char* start, const char* end) {
  buf->start_pos = start_pos;
  buf->start = start;
  buf->end = end;
  buf->next = start;
  buf->done = 0;
}

void InitTokState(TokState* state) {
  state->id = 0;
  state->start_pos = -1;
  state->end_pos = -1;
  state->complete = 0;
  state->quote_char = 0;
  state->is_triple = 0;
}

uint32_t GetFirstCodeUnit(const char* p, const char* end) {
  if (p >= end) return 0;
  const unsigned char lead = ByteAt(p);
  if (lead < 0x80) return lead;
  int more;
  uint32_t cp;
  if ((lead & 0xE0) == 0xC0) {
    more = 1;
    cp = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    more = 2;
    cp = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    more = 3;
    cp = lead & 0x07;
  } else {
    return 0;  // a continuation byte or 0xF8 and above
  }
  if (end - p <= more) return 0;
  for (int i = 1; i <= more; ++i) {
    const unsigned char c = ByteAt(p + i);
    if ((c & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (c & 0x3F);
  }
  return cp;
}

const char* FindStringState(const char* p, const char* end, TokState* state) {
  const char* const quote = OpeningQuote(p, end);
  if (quote) return OpenString(state, quote, end);
  state->id = kERRORTOKEN;
  state->quote_char = 0;
  state->is_triple = 0;
  return nullptr;
}

const char* ConsumeString(TokState* state, const SrcBuffer* buf, const char* begin) {
  const char q = state->quote_char;
  const char* const end = buf->end;
  if (state->is_triple) {
    for (ptrdiff_t i = 2; i < end - begin; ++i) {
      if (begin[i] == q && begin[i - 1] == q && begin[i - 2] == q && BackslashesBefore(begin + i - 2, begin) % 2 == 0) {
        state->complete = 1;
        return begin + i + 1;
      }
    }
  } else {
    const char* p = begin;
    while (p < end) {
      const char* const found = static_cast<const char*>(std::memchr(p, q, static_cast<size_t>(end - p)));
      if (!found) break;
      if (BackslashesBefore(found, begin) % 2 == 0) {
        state->complete = 1;
        return found + 1;
      }
      p = found + 1;
    }
  }
  if (state->is_triple || begin == end || !IsLineBreak(ByteAt(end - 1))) {
    state->complete = 0;
    return end;
  }
  return ConsumeBrokenSingleQuoted(state, begin, end);
}

int32_t GetIdForTokenStart(const OpTable* op_table, const char* text, const char* end) {
  return ClassifyTokenStart(op_table, text, end).id;
}

void NextToken(const OpTable* op_table, TokState* state, SrcBuffer* buf) {
  const char* const end = buf->end;
  if (buf->next >= end) {
    buf->next = end;
    buf->done = 1;
    state->end_pos = PositionOf(buf, end);
    return;
  }
  const char* p;
  if (state->id == kSTRING && !state->complete) {
    p = ConsumeString(state, buf, buf->next);
  } else {
    const char* text = buf->next;
    while (text < end && kLeads[ByteAt(text)] == Lead::kBlank) ++text;
    if (text == end) {
      buf->next = end;
      buf->done = 1;
      return;
    }
    const TokenStart token = ClassifyTokenStart(op_table, text, end);
    state->id = token.id;
    state->start_pos = PositionOf(buf, text);
    state->complete = 1;
    switch (token.id) {
      case kNAME:
        p = NameEnd(text, end);
        break;
      case kNUMBER:
        p = NumberEnd(text, end);
        break;
      case kSTRING:
        p = ConsumeString(state, buf, OpenString(state, token.found, end));
        break;
      case kNEWLINE:
        p = text + ((*text == '\r' && text + 1 < end && text[1] == '\n') ? 2 : 1);
        break;
      case kCOMMENT:
        p = end;
        break;
      case kERRORTOKEN:
        p = StepChar(text, end);
        break;
      default:
        p = token.found;  // an operator: where its text ends
    }
  }
  buf->next = std::min(p, end);
  if (p >= end || state->complete) state->end_pos = PositionOf(buf, buf->next);
}

}  // namespace parsetools
