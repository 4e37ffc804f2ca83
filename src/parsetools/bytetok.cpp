// Byte tokenizer: token boundaries and types over a window of UTF-8 bytes.
#include "parsetools/bytetok.h"

#include <Python.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace parsetools {

using std::ptrdiff_t;
namespace {

inline unsigned char ByteAt(const char* p) { return static_cast<unsigned char>(*p); }

inline int32_t PositionOf(const SrcBuffer* buf, const char* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p - buf->start) + static_cast<uint32_t>(buf->start_pos));
}

inline bool IsAsciiLetter(unsigned char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
inline bool IsAsciiDigit(unsigned char c) { return c >= '0' && c <= '9'; }
inline bool IsHexLetter(unsigned char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'f'; }
inline bool IsQuote(unsigned char c) { return c == '\'' || c == '"'; }
inline bool IsLineBreak(unsigned char c) { return c == '\n' || c == '\r'; }
inline bool IsBlank(unsigned char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }
inline unsigned char Lower(unsigned char c) { return IsAsciiLetter(c) ? (c | 0x20) : c; }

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
    if (c == '_' || IsAsciiLetter(c) || IsAsciiDigit(c)) {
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

// The operator of op_table at text, or nullptr. The entries starting with the
// same byte stand together; the last one that matches wins (the longest).
const OpEntry* FindOperator(const OpTable* op_table, const char* text, const char* end) {
  const OpEntry* first = op_table->by_text;
  const OpEntry* const last = first + op_table->by_text_count;
  while (first < last && first->text[0] != *text) ++first;
  const OpEntry* found = nullptr;
  const size_t available = static_cast<size_t>(end - text);
  for (; first < last && first->text[0] == *text; ++first) {
    const size_t len = std::strlen(first->text);
    if (len <= available && std::memcmp(first->text, text, len) == 0) found = first;
  }
  return found;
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
  const auto at = [&](ptrdiff_t i) -> unsigned char { return i < end - p ? Lower(ByteAt(p + i)) : 0; };
  ptrdiff_t quote = -1;
  const unsigned char c0 = at(0), c1 = at(1), c2 = at(2);
  if (IsQuote(c0)) {
    quote = 0;
  } else if ((c0 == 'b' || c0 == 'u' || c0 == 'r' || c0 == 'f') && IsQuote(c1)) {
    quote = 1;
  } else if (IsQuote(c2) && ((c0 == 'r' && (c1 == 'b' || c1 == 'u')) || ((c0 == 'u' || c0 == 'b') && c1 == 'r') ||
                             (c0 == 'f' && c1 == 'r') || (c0 == 'r' && c1 == 'f'))) {
    quote = 2;
  }
  if (quote < 0) {
    state->id = kERRORTOKEN;
    state->quote_char = 0;
    state->is_triple = 0;
    return nullptr;
  }
  const char q = p[quote];
  state->id = kSTRING;
  state->quote_char = q;
  if (end - p > quote + 2 && p[quote + 1] == q && p[quote + 2] == q) {
    state->is_triple = 1;
    return p + quote + 3;
  }
  state->is_triple = 0;
  return p + quote + 1;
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
  TokState scratch;
  if (FindStringState(text, end, &scratch)) return kSTRING;
  const unsigned char c = ByteAt(text);
  if (c == '_' || IsAsciiLetter(c) || (c >= 0x80 && StartsAlpha(text, end))) return kNAME;
  if (IsLineBreak(c)) return kNEWLINE;
  if (IsAsciiDigit(c)) return kNUMBER;
  if (c == '#') return kCOMMENT;
  if (c == '.' && text + 1 < end && IsAsciiDigit(ByteAt(text + 1))) return kNUMBER;
  const OpEntry* const op = FindOperator(op_table, text, end);
  return op ? op->id : kERRORTOKEN;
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
    while (text < end && IsBlank(ByteAt(text))) ++text;
    if (text == end) {
      buf->next = end;
      buf->done = 1;
      return;
    }
    const int32_t id = GetIdForTokenStart(op_table, text, end);
    state->id = id;
    state->start_pos = PositionOf(buf, text);
    state->complete = 1;
    switch (id) {
      case kNAME:
        p = NameEnd(text, end);
        break;
      case kNUMBER:
        p = NumberEnd(text, end);
        break;
      case kSTRING:
        p = ConsumeString(state, buf, FindStringState(text, end, state));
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
      default: {
        const OpEntry* const op = FindOperator(op_table, text, end);
        if (op) {
          p = text + std::strlen(op->text);
        } else {
          state->id = kERRORTOKEN;
          p = StepChar(text, end);
        }
      }
    }
  }
  buf->next = std::min(p, end);
  if (p >= end || state->complete) state->end_pos = PositionOf(buf, buf->next);
}

}  // namespace parsetools
