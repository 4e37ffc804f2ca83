// The analyzer of logical lines CPGenAnalyzerImpl and the syntax errors it
// returns (analyzer.cpp, syntaxerror.cpp).
#pragma once

#include "zorezive/treeprobe/treeprobe.h"

namespace zorezive::treeprobe {

struct CPGenAnalyzerImpl {
  PyObject_HEAD
  const void* ops;            // AnalyzerImplOps
  PyObject* _fLogicalParser;  // CPGenParserImpl for the analysed version's grammar
  PyObject* __GetTime;        // time.time
  PyObject* _fNodeWalker;     // CNodeWalker
  PyObject* _fTypeHintWalker;   // CTypeHintWalker, or None while the module has none
  PyObject* _fEmbeddedCodeOps;  // CEmbeddedCodeOps, or None while the module has none
};

// The analyzer's operation table, in slot order. AnalyzeSingleLogical gives
// None or the exception object that says why the line is bad;
// _InspectSingleLogical gives True or fails (ParseError, SyntaxError,
// ValueError); _InspectEmbeddedExpressions gives None or fails.
struct AnalyzerImplOps {
  api::CPGenAnalyzerOps analyzer;  // convert (the converter's), AnalyzeSingleLogical
  PyObject* (*_InspectSingleLogical)(CPGenAnalyzerImpl* self, PyObject* logical, int in_async_def,
                                     int in_embedded_expression, int first_in_def);
  PyObject* (*_InspectEmbeddedExpressions)(CPGenAnalyzerImpl* self, PyObject* logical, PyObject* node,
                                           int in_async_def, int first_in_def);
};

// _InspectEmbeddedExpressions (embedded_lines.cpp): analyses the code
// embedded in the tokens of `logical` (f-string fields, stringified
// annotations) as lines of their own and copies their type equivalents up.
// None, or nullptr with an error set (SyntaxError for a piece that does not
// parse, located in the containing line).
PyObject* InspectEmbeddedExpressions(CPGenAnalyzerImpl* self, PyObject* logical, PyObject* node, int in_async_def,
                                     int first_in_def);

// Registers CPGenAnalyzerImpl. 0, or -1.
int AddAnalyzerImplClass(PyObject* module);

// The SyntaxError object (not raised) for `logical` (a CStanza) bad at the
// token whose index `context` is, or at the (row, column) pair `context`
// is; pos_info_in_tok (None or nullptr for none) is a _CTextPosInfo inside
// that token. nullptr with an error set.
PyObject* CreateSyntaxError(PyObject* msg, PyObject* logical, PyObject* context, PyObject* pos_info_in_tok);
// The script-visible CreateSyntaxError, joined into the module's functions.
extern PyMethodDef kSyntaxErrorRows[];

}  // namespace zorezive::treeprobe
