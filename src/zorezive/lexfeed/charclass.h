// Character classes over raw UTF-8 bytes. The tokenizer never converts a
// fragment to text: it asks these routines what stands at a byte pointer.
//
// Every reader stops at the first byte that is not a continuation byte, and
// every fragment is a bytes object (zero-terminated), so a character cut off
// by the end of a fragment is never read past the terminator.
#pragma once

#include <Python.h>

namespace zorezive::lexfeed {

inline bool IsContinuation(unsigned char c) { return (c & 0x80) != 0; }

// The code point of the character at p; 0 for a stray continuation byte, a
// sequence cut short and the lead bytes 0xF8 to 0xFF. Overlong forms decode.
inline Py_UCS4 Utf8Decode(const char* p) {
  const auto* const u = reinterpret_cast<const unsigned char*>(p);
  const unsigned char c = u[0];
  if (c < 0x80) return c;
  if (c < 0xC0) return 0;
  if (c < 0xE0) {
    if (!IsContinuation(u[1])) return 0;
    return ((c & 0x1Fu) << 6) | (u[1] & 0x3Fu);
  }
  if (c < 0xF0) {
    if (!IsContinuation(u[1]) || !IsContinuation(u[2])) return 0;
    return ((c & 0x0Fu) << 12) | ((u[1] & 0x3Fu) << 6) | (u[2] & 0x3Fu);
  }
  if (c < 0xF8) {
    if (!IsContinuation(u[1]) || !IsContinuation(u[2]) || !IsContinuation(u[3])) return 0;
    return ((c & 0x07u) << 18) | ((u[1] & 0x3Fu) << 12) | ((u[2] & 0x3Fu) << 6) | (u[3] & 0x3Fu);
  }
  return 0;
}

// Bytes to step over the character whose first byte is c. A stray
// continuation byte counts as a two-byte lead, 0xF8 and above as three.
inline Py_ssize_t Utf8StepWidth(unsigned char c) {
  if (c < 0x80) return 1;
  if (c < 0xE0) return 2;
  if (c < 0xF0) return 3;
  if (c < 0xF8) return 4;
  return 3;
}

constexpr bool IsAsciiSpace(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }
constexpr bool IsAsciiDigit(unsigned char c) { return c >= '0' && c <= '9'; }
constexpr bool IsAsciiLetter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Code point 0 (a malformed sequence) is none of the classes below; an
// overlong form of an ASCII character is classed as that character.
inline bool Utf8IsWhitespace(const char* p) {
  const auto c = static_cast<unsigned char>(*p);
  if (c < 0x80) return IsAsciiSpace(c);
  return Py_UNICODE_ISSPACE(Utf8Decode(p));
}

inline bool Utf8IsAlpha(const char* p) {
  const Py_UCS4 cp = Utf8Decode(p);
  return cp != 0 && Py_UNICODE_ISALPHA(cp);
}

inline bool Utf8IsNameCharAt(const char* p, bool first) {
  const auto c = static_cast<unsigned char>(*p);
  if (c == '_') return true;
  if (c < 0x80) return IsAsciiLetter(c) || (!first && IsAsciiDigit(c));
  const Py_UCS4 cp = Utf8Decode(p);
  if (cp == 0) return false;
  if (Py_UNICODE_ISALPHA(cp)) return true;
  return !first && Py_UNICODE_ISDIGIT(cp);
}

inline bool Utf8IsNewlineAt(const char* p) { return *p == '\n' || *p == '\r'; }

// The exported native entry: the same test.
int Utf8IsNewline(const char* utf8_ptr);

}  // namespace zorezive::lexfeed
