// The code embedded in tokens: the replacement fields of f-strings, string
// literals that stand where an annotation stands, and the hints of type
// comments. CEmbeddedCodeOps finds such tokens in a logical line, cuts a
// token into parts (CEmbeddedCodePart) and turns each code part into
// logical lines of its own; StripPyQuotes splits a literal around its
// quotes.
#pragma once

#include <Python.h>

#include "zorezive/treeprobe/treeprobe.h"

namespace zorezive::treeprobe {

// The part kinds. The code kinds (those that get a logical line) are
// kFStringExpressionPart, kStringifiedAnnotationPart and
// kCommentedTypeHintPart.
enum PartKind : int {
  kFStringExpressionPart = 1,
  kStringPart = 2,
  kFormatPart = 3,
  kConversionPart = 4,  // "!r" and friends, and the "=" of a self-documenting field
  kStringifiedAnnotationPart = 5,
  kCommentedTypeHintPart = 6,
};

// One part of a token: a plain record; every field holds a value (None at
// most for exp_logical) once the record exists.
struct CEmbeddedCodePart {
  PyObject_HEAD
  PyObject* kind;         // int, one of PartKind
  PyObject* text;         // str
  PyObject* pos_info;     // _CTextPosInfo of the part's first character
  PyObject* exp_logical;  // CStanza or None
};

struct CEmbeddedCodeOps;

// Truth answers are 1, 0 or kTruthFailed; the offset is >= -1 or
// kTruthFailed; object results are new references or nullptr with an
// exception set.
struct EmbeddedCodeOpsTable {
  int (*IsFString)(CEmbeddedCodeOps* self, PyObject* s);
  int (*IsCommentedTypeHint)(CEmbeddedCodeOps* self, PyObject* s);
  Py_ssize_t (*_FindCommentedTypeHintOffset)(CEmbeddedCodeOps* self, PyObject* s);
  PyObject* (*_GetFStringFragmentList)(CEmbeddedCodeOps* self, PyObject* contents, int raw_string,
                                       PyObject* start_pos_info);
  PyObject* (*_RawPartList)(CEmbeddedCodeOps* self, PyObject* s, int exp_only, PyObject* start_pos_info);
  int (*_IsEmbeddedCodeKind)(CEmbeddedCodeOps* self, PyObject* kind);
  int (*_IsStringifiedTypeHintToken)(CEmbeddedCodeOps* self, PyObject* logical, Py_ssize_t tok_i,
                                     PyObject* top_node);
  int (*_IsTypeHintColon)(CEmbeddedCodeOps* self, PyObject* node, Py_ssize_t tok_i);  // never fails
  PyObject* (*_EmbeddedCodeTokenList)(CEmbeddedCodeOps* self, PyObject* logical, PyObject* top_node);
  PyObject* (*GetExpressionsInLogical)(CEmbeddedCodeOps* self, PyObject* logical, PyObject* top_node);
  PyObject* (*GetExpressionPartList)(CEmbeddedCodeOps* self, PyObject* tok_str, PyObject* scope_name,
                                     PyObject* start_pos_info);
  PyObject* (*_GetExpLogicals)(CEmbeddedCodeOps* self, PyObject* text, PyObject* start_pos_info);
  PyObject* (*GetPartList)(CEmbeddedCodeOps* self, PyObject* tok_str, int exp_only, PyObject* scope_name,
                           PyObject* start_pos_info);
  PyObject* (*GetExpPartForLogicalAndPos)(CEmbeddedCodeOps* self, PyObject* logical, Py_ssize_t lineno,
                                          Py_ssize_t utf8_col);
  PyObject* (*GetExpressionPartForPosInfo)(CEmbeddedCodeOps* self, PyObject* tok_str, PyObject* pos_info,
                                           PyObject* scope_name, PyObject* start_pos_info);
  PyObject* (*FindExpPartInPartList)(CEmbeddedCodeOps* self, PyObject* part_list, PyObject* pos_info);
};

struct CEmbeddedCodeOps {
  PyObject_HEAD
  const EmbeddedCodeOpsTable* ops;
  int kFStringExpressionPart;
  int kStringifiedAnnotationPart;
  int kCommentedTypeHintPart;
  int kStringPart;
  int kFormatPart;
  int kConversionPart;
  PyObject* _fPGenParser;  // CPGenParserImpl on the 3.8 grammar, for the annotation test
};

// The classes (borrowed; set by AddEmbeddedCode).
PyTypeObject* EmbeddedCodeOpsType();
PyTypeObject* EmbeddedCodePartType();

// Adds CEmbeddedCodePart and CEmbeddedCodeOps to the module
// (after CPGenParserImpl and the constants). 0, or -1 with an error set.
int AddEmbeddedCode(PyObject* module);

// A new part record; nullptr with an exception set.
PyObject* NewEmbeddedCodePart(int kind, PyObject* text, PyObject* pos_info, PyObject* exp_logical);

// ---- text positions (the rules of _CTextPosInfo.Advance) ----

struct TextPos {
  Py_ssize_t lineno = 0;
  Py_ssize_t char_col = 0;
  Py_ssize_t utf8_col = 0;
};

// The UTF-8 bytes of one character.
inline Py_ssize_t Utf8Width(Py_UCS4 c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }

TextPos PosOf(PyObject* pos_info);  // a _CTextPosInfo
PyObject* NewPosInfo(const TextPos& pos);
// Moves pos over the characters [start, end) of the str text.
void AdvancePos(TextPos& pos, PyObject* text, Py_ssize_t start, Py_ssize_t end);

// ---- quote stripping (quotes.cpp) ----

// Where the contents of a literal lie in its text: prefix letters and
// opening quotes before contents_start, closing quotes from contents_end.
// Text that is no string literal gives (0, length).
struct QuoteSplit {
  Py_ssize_t contents_start;
  Py_ssize_t contents_end;
};
// Over a str or bytes txt (the caller checks the type).
QuoteSplit SplitPyQuotes(PyObject* txt, bool unterminated_ok);
// The script-visible StripPyQuotes, joined into the module's functions.
extern PyMethodDef kQuoteRows[];

// ---- splitting one token (split.cpp) ----

int IsFString(CEmbeddedCodeOps* self, PyObject* s);
int IsCommentedTypeHint(CEmbeddedCodeOps* self, PyObject* s);
Py_ssize_t FindCommentedTypeHintOffset(CEmbeddedCodeOps* self, PyObject* s);
PyObject* GetFStringFragmentList(CEmbeddedCodeOps* self, PyObject* contents, int raw_string,
                                 PyObject* start_pos_info);
PyObject* RawPartList(CEmbeddedCodeOps* self, PyObject* s, int exp_only, PyObject* start_pos_info);

// ---- the tokens of a line that hold code (tokens.cpp) ----

int IsStringifiedTypeHintToken(CEmbeddedCodeOps* self, PyObject* logical, Py_ssize_t tok_i, PyObject* top_node);
int IsTypeHintColon(CEmbeddedCodeOps* self, PyObject* node, Py_ssize_t tok_i);
PyObject* EmbeddedCodeTokenList(CEmbeddedCodeOps* self, PyObject* logical, PyObject* top_node);

// ---- logical lines of code parts, lookup by position (parts.cpp) ----

int IsEmbeddedCodeKind(CEmbeddedCodeOps* self, PyObject* kind);
PyObject* GetExpressionsInLogical(CEmbeddedCodeOps* self, PyObject* logical, PyObject* top_node);
PyObject* GetExpressionPartList(CEmbeddedCodeOps* self, PyObject* tok_str, PyObject* scope_name,
                                PyObject* start_pos_info);
PyObject* GetExpLogicals(CEmbeddedCodeOps* self, PyObject* text, PyObject* start_pos_info);
PyObject* GetPartList(CEmbeddedCodeOps* self, PyObject* tok_str, int exp_only, PyObject* scope_name,
                      PyObject* start_pos_info);
PyObject* GetExpPartForLogicalAndPos(CEmbeddedCodeOps* self, PyObject* logical, Py_ssize_t lineno,
                                     Py_ssize_t utf8_col);
PyObject* GetExpressionPartForPosInfo(CEmbeddedCodeOps* self, PyObject* tok_str, PyObject* pos_info,
                                      PyObject* scope_name, PyObject* start_pos_info);
PyObject* FindExpPartInPartList(CEmbeddedCodeOps* self, PyObject* part_list, PyObject* pos_info);

}  // namespace zorezive::treeprobe
