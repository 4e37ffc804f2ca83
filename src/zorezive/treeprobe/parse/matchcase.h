// The hand parser of "match" and "case" lines, which the grammars do not
// know: its layout and operation table, shared by its two source files
// (matchcase.cpp: the lines, patterns.cpp: the pattern grammar) and the
// driver that owns one.
#pragma once

#include "zorezive/treeprobe/treeprobe.h"

namespace zorezive::treeprobe {

struct CMatchCaseStatementParser;

// The operation table, in slot order. Object results are new references
// (None for "not a match/case line"), or nullptr with an exception set;
// index searches answer -1 for "not found" and -2 with an exception set.
struct MatchCaseOps {
  Py_ssize_t (*_NonNestedFindTokenIndex)(CMatchCaseStatementParser* self, const char* text, Py_ssize_t start_i,
                                         Py_ssize_t end_i);
  PyObject* (*_RemoveSkipToks)(CMatchCaseStatementParser* self, PyObject* toks, PyObject* positions);
  PyObject* (*ParseMatchStmt)(CMatchCaseStatementParser* self, PyObject* toks, PyObject* positions);
  PyObject* (*_ParseMatchStmtImpl)(CMatchCaseStatementParser* self);
  PyObject* (*ParseCaseStmt)(CMatchCaseStatementParser* self, PyObject* toks, PyObject* positions);
  PyObject* (*_ParseCaseStmtImpl)(CMatchCaseStatementParser* self);
  PyObject* (*_NodeForPattern)(CMatchCaseStatementParser* self, Py_ssize_t start_i, Py_ssize_t end_i, int allow_as);
  PyObject* (*_NodeForClassPattern)(CMatchCaseStatementParser* self, Py_ssize_t start_i, Py_ssize_t end_i);
  PyObject* (*_NodeForDottedNameValue)(CMatchCaseStatementParser* self, Py_ssize_t start_i, Py_ssize_t end_i);
  PyObject* (*_NodeForNumberPattern)(CMatchCaseStatementParser* self, Py_ssize_t start_i, Py_ssize_t end_i);
  PyObject* (*_TokNode)(CMatchCaseStatementParser* self, Py_ssize_t tok_i);
  PyObject* (*_NodeForSequencePattern)(CMatchCaseStatementParser* self, Py_ssize_t start_i, Py_ssize_t end_i);
  PyObject* (*_NodeForMappingPattern)(CMatchCaseStatementParser* self, Py_ssize_t start_i, Py_ssize_t end_i);
  PyObject* (*_ParseExceptionAt)(CMatchCaseStatementParser* self, Py_ssize_t error_i);
};

struct CMatchCaseStatementParser {
  PyObject_HEAD
  const MatchCaseOps* ops;
  PyObject* _fPGenParser;   // the owning CPGenParserImpl
  PyObject* _fNodeFactory;  // the driver's CNodeFactory
  PyObject* _fToks;         // tuple of the line's tokens without skip tokens; None between parses
  PyObject* _fPositions;    // their positions; None between parses
  // The logical line as given (tokens and positions), and for each token of
  // _fToks its index in the line (None when nothing was dropped): the
  // subject and the guard are handed to the driver at the line's own token
  // indexes, so its nodes and errors point into the line. None between parses.
  PyObject* fLineToks;
  PyObject* fLinePositions;
  PyObject* fLineIndexes;
};

// The pattern operations (patterns.cpp).
PyObject* NodeForPattern(CMatchCaseStatementParser* self, Py_ssize_t start_i, Py_ssize_t end_i, int allow_as);
PyObject* NodeForClassPattern(CMatchCaseStatementParser* self, Py_ssize_t start_i, Py_ssize_t end_i);
PyObject* NodeForDottedNameValue(CMatchCaseStatementParser* self, Py_ssize_t start_i, Py_ssize_t end_i);
PyObject* NodeForNumberPattern(CMatchCaseStatementParser* self, Py_ssize_t start_i, Py_ssize_t end_i);
PyObject* NodeForSequencePattern(CMatchCaseStatementParser* self, Py_ssize_t start_i, Py_ssize_t end_i);
PyObject* NodeForMappingPattern(CMatchCaseStatementParser* self, Py_ssize_t start_i, Py_ssize_t end_i);
// The elements of a case pattern written without brackets ("case a, *b:").
PyObject* OpenSequencePattern(CMatchCaseStatementParser* self, Py_ssize_t start_i, Py_ssize_t end_i);

// ---- what both files use ----

// Token i of _fToks, borrowed; nullptr with IndexError (or TypeError when
// no line is being parsed) outside the line.
PyObject* TokAt(CMatchCaseStatementParser* self, Py_ssize_t i);
// Whether token i is `text`; -1 with an exception set.
int TokIs(CMatchCaseStatementParser* self, Py_ssize_t i, const char* text);
// The token type of token i (GetTokenType); -1 with an exception set.
int TokType(CMatchCaseStatementParser* self, Py_ssize_t i);
// Raises the ParseError of token i; always nullptr.
PyObject* FailAt(CMatchCaseStatementParser* self, Py_ssize_t i);
// A node of class cls made without a kind, holding `children` (a list it
// takes over); nullptr with an exception set.
PyObject* NewBuiltNode(Roster cls, vorn::PyRef children);

}  // namespace zorezive::treeprobe
