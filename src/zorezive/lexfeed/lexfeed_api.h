// What zorezive.lexfeed offers other native modules: the token-type
// numbering, the layouts of its operator rows and tokenizers, their
// operation tables and the exported native entries.
//
// An importer calls Bind() once while it executes; afterwards
// CTokenizerType, CTokenizerOpsTable and every entry below are filled. The
// operation table of CTokenizer dispatches on the object it is given: a
// CPythonTokenizer runs its own operations, and a script subclass that
// overrides SetFragment, NextToken or GetCurrentToken runs the override.
#pragma once

#include <Python.h>

#include <cstdint>

#include "common/binding.h"

namespace zorezive::lexfeed_api {

inline constexpr char kModuleName[] = "zorezive.lexfeed";

enum tTokenType : std::uint32_t {
  ENDMARKER = 0,
  NAME = 1,
  NUMBER = 2,
  STRING = 3,
  NEWLINE = 4,
  INDENT = 5,
  DEDENT = 6,
  LPAR = 7,
  RPAR = 8,
  LSQB = 9,
  RSQB = 10,
  COLON = 11,
  COMMA = 12,
  SEMI = 13,
  PLUS = 14,
  MINUS = 15,
  STAR = 16,
  SLASH = 17,
  VBAR = 18,
  AMPER = 19,
  LESS = 20,
  GREATER = 21,
  EQUAL = 22,
  DOT = 23,
  PERCENT = 24,
  BACKQUOTE = 25,
  LBRACE = 26,
  RBRACE = 27,
  EQEQUAL = 28,
  NOTEQUAL = 29,
  LESSEQUAL = 30,
  GREATEREQUAL = 31,
  TILDE = 32,
  CIRCUMFLEX = 33,
  LEFTSHIFT = 34,
  RIGHTSHIFT = 35,
  DOUBLESTAR = 36,
  PLUSEQUAL = 37,
  MINEQUAL = 38,
  STAREQUAL = 39,
  SLASHEQUAL = 40,
  PERCENTEQUAL = 41,
  AMPEREQUAL = 42,
  VBAREQUAL = 43,
  CIRCUMFLEXEQUAL = 44,
  LEFTSHIFTEQUAL = 45,
  RIGHTSHIFTEQUAL = 46,
  DOUBLESTAREQUAL = 47,
  DOUBLESLASH = 48,
  DOUBLESLASHEQUAL = 49,
  AT = 50,
  RARROW = 51,
  ELLIPSIS = 52,
  AWAIT = 53,
  ASYNC = 54,
  OP = 200,
  ERRORTOKEN = 201,
  COMMENT = 202,
  BACKSLASH = 203,
};

// One row of an operator table. `text_len` is fixed when the row is made;
// `text` may be replaced later (bytes or None).
struct tOperatorTableEntry {
  PyObject_HEAD
  PyObject* text;
  Py_ssize_t text_len;
  tTokenType type;
};

// The string a tokenizer is inside of, kept from one fragment to the next.
struct tStringState {
  char quote;  // 0x27 or 0x22 while a string is open, else 0
  int is_raw;
  int is_triple;
};

struct CTokenizer {
  PyObject_HEAD
  PyObject* fFragment;  // bytes or None
  int fComplete;        // false while the current token runs past the fragment
  tTokenType fTokType;
  Py_ssize_t fTokStart;  // byte offsets of the current token in the fragment
  Py_ssize_t fTokEnd;
};

struct CPythonTokenizer {
  CTokenizer base;
  const char* _fNextPtr;  // the next byte not yet read; null without a fragment
  const char* _fFragmentStartPtr;
  const char* _fFragmentEndPtr;
  tStringState _fStringState;
  // List of rows, sorted. Native code reads it as scripts do, through the
  // attribute: the tokenizer then knows that someone else may change it.
  PyObject* fSortedOpTable;
  PyObject* _fOperatorBytesList;   // list indexed by token type: bytes or None
};

// SetFragment: fragment is bytes or None; 0, or -1 with an error set.
// NextToken: 1 when a token was read, 0 when none is left, -1 on error.
// GetCurrentToken: new reference to bytes or None, or nullptr on error.
struct CTokenizerOps {
  int (*SetFragment)(CTokenizer* self, PyObject* fragment);
  int (*NextToken)(CTokenizer* self);
  PyObject* (*GetCurrentToken)(CTokenizer* self);
};

struct CPythonTokenizerOps {
  CTokenizerOps base;
  void (*_Advance)(CPythonTokenizer* self);
  PyObject* (*_GetUtf8ForOperator)(CPythonTokenizer* self, tTokenType type);  // new reference
  int (*_ConsumeNumber)(CPythonTokenizer* self);  // 1 when the token is complete
  int (*_ConsumeString)(CPythonTokenizer* self);
  int (*_ConsumeErrorToken)(CPythonTokenizer* self);
  Py_ssize_t (*_GetPrecedingBackSlashCount)(CPythonTokenizer* self);
  Py_UCS4 (*PeekCodePoint)(CPythonTokenizer* self, Py_ssize_t n);
};

// ---- exported entries ----
//
// Utf8IsNewline: nonzero when the character at utf8_ptr is a line feed or a
//   carriage return.
#define ZOREZIVE_LEXFEED_ENTRIES(X) \
  X(Function, Utf8IsNewline, "Utf8IsNewline", int(const char*), "int (char const *)")

VORN_DECLARE_ENTRIES(ZOREZIVE_LEXFEED_ENTRIES)

inline constexpr char kTokenizerClass[] = "CTokenizer";

// The class CTokenizer and its operation table (a new reference kept for the
// life of the process), filled by Bind().
inline PyTypeObject* CTokenizerType = nullptr;
inline const CTokenizerOps* CTokenizerOpsTable = nullptr;

// Imports zorezive.lexfeed and fills every entry above and the class; an
// importer calls it once. Returns 0, or -1 with the binding error set.
inline int Bind() {
  vorn::binding::Importer importer(kModuleName);
  if (!VORN_BIND_ENTRIES(importer, ZOREZIVE_LEXFEED_ENTRIES)) return -1;
  CTokenizerType = importer.TypeWithTable(kTokenizerClass, sizeof(CTokenizer), CTokenizerOpsTable);
  return CTokenizerType ? 0 : -1;
}

}  // namespace zorezive::lexfeed_api
