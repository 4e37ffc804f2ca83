// CTypeHintWalker: the second walk of a logical line's tree, which records
// the hints of annotations and "# type:" comments as (name, ":y" hint)
// pairs on the line. hintwalker.cpp holds the class, the walk and its
// statement handlers, the recording and the hint parse; typecomments.cpp
// finds type comments, cuts their hint text out and handles the signature
// and parameter comments of a def.
//
// Operations that answer nothing return 0, or -1 with an exception set;
// object results are new references (None for "none"), or nullptr with an
// exception set. Object arguments are borrowed and never nullptr.
#pragma once

#include <Python.h>

#include <cstdint>

#include "zorezive/treeprobe/walk/walker.h"

namespace zorezive::treeprobe {

struct CTypeHintWalker {
  CDispatchWalker base;
  PyObject* _fNameConv;           // CNodeToTextConverterImpl, default options: target names
  PyObject* _fHintConv;           // CNodeToTextConverterImpl with bracket text and string contents: hints
  int32_t _fCommentHintCount;     // comment tokens of the line holding "type:"; 0 between walks
  PyObject* _fHintParser;         // CPGenParserImpl on the hint grammar
  PyObject* _fGeneralNodeWalker;  // CNodeWalker or None: records the names a comment hint uses
};

// The walker's operations, in slot order; the table begins with the base's.
struct TypeHintWalkerOps {
  CDispatchWalkerOps base;  // Walk (its own), _VisitNode (the base's)
  int (*_VisitFuncdefStmt)(CTypeHintWalker* self, PyObject* node);
  PyObject* (*_RewriteFuncdefCommentHint)(CTypeHintWalker* self, PyObject* hint);
  int (*_ProcessFuncdefComment)(CTypeHintWalker* self, PyObject* hint, Py_ssize_t tok_i, PyObject* funcdef_logical,
                                int is_arg);
  int (*_ProcessArgSpecificComment)(CTypeHintWalker* self, PyObject* arg);
  int (*_VisitForStmt)(CTypeHintWalker* self, PyObject* node);
  int (*_VisitWithStmt)(CTypeHintWalker* self, PyObject* node);
  int (*_VisitExprStmt)(CTypeHintWalker* self, PyObject* node);
  int (*_ProcessTarget)(CTypeHintWalker* self, PyObject* node, PyObject* target);
  int (*_ProcessNameAndHintNodes)(CTypeHintWalker* self, PyObject* name_node, PyObject* hint_node, int is_arg);
  // (hint text or None, token index of the comment or -1).
  PyObject* (*_FindEndingTypeComment)(CTypeHintWalker* self, PyObject* node);
  PyObject* (*_GetHintFromComment)(CTypeHintWalker* self, PyObject* comment);
  // The rows [first, end) a node covers.
  int (*_GetRowRange)(CTypeHintWalker* self, PyObject* node, Py_ssize_t* first, Py_ssize_t* end);
  // (comment text or None, token index or -1); logical None: the current line.
  PyObject* (*_FindComment)(CTypeHintWalker* self, Py_ssize_t row, PyObject* logical);
  PyObject* (*_GetHintInfoStr)(CTypeHintWalker* self, PyObject* node);
  int (*_AddSymInfo)(CTypeHintWalker* self, PyObject* name, PyObject* istr, int is_arg);
  PyObject* (*_ParseHint)(CTypeHintWalker* self, PyObject* hint, Py_ssize_t tok_i, int call_general_node_walker);
  int (*_RaiseHintSyntaxError)(CTypeHintWalker* self, Py_ssize_t tok_i, Py_ssize_t utf8_offset_in_hint);
  PyObject* (*_ParseFuncdefCommentHint)(CTypeHintWalker* self, PyObject* hint, Py_ssize_t tok_i);
};

inline const TypeHintWalkerOps& HintOps(CTypeHintWalker* self) {
  return *static_cast<const TypeHintWalkerOps*>(self->base.ops);
}

// Registers CTypeHintWalker (after CDispatchWalker and CNodeWalker). 0, or -1.
int AddTypeHintWalkerClass(PyObject* module);

// ---- typecomments.cpp: the operations of comments, by slot name ----

int GetRowRange(CTypeHintWalker* self, PyObject* node, Py_ssize_t* first, Py_ssize_t* end);
PyObject* FindComment(CTypeHintWalker* self, Py_ssize_t row, PyObject* logical);
PyObject* FindEndingTypeComment(CTypeHintWalker* self, PyObject* node);
PyObject* GetHintFromComment(CTypeHintWalker* self, PyObject* comment);
PyObject* RewriteFuncdefCommentHint(CTypeHintWalker* self, PyObject* hint);
PyObject* ParseFuncdefCommentHint(CTypeHintWalker* self, PyObject* hint, Py_ssize_t tok_i);
int ProcessFuncdefComment(CTypeHintWalker* self, PyObject* hint, Py_ssize_t tok_i, PyObject* funcdef_logical,
                          int is_arg);
int ProcessArgSpecificComment(CTypeHintWalker* self, PyObject* arg);

// ---- shared by the two files ----

// The parser driver of the walker, as its struct.
CPGenParserImpl* HintParser(CTypeHintWalker* self);

// Hands a hint tree back to the hint parser's pools, keeping an error that
// is already set (the first failure is the one to tell). Returns `result`,
// or -1 when the hand-back itself failed.
int DiscardHint(CTypeHintWalker* self, PyObject* tree, int result);

// Takes the ParseError being raised and reads the token index its context
// names, held to [0, count - 1] (0 when count is 0). False with another
// error set when the context cannot be read.
bool ParseErrorIndex(Py_ssize_t count, Py_ssize_t& index, Py_ssize_t* column = nullptr);

// Walks a node with the general node walker for the current line, so the
// names it uses are recorded there; AttributeError when the walker has none.
int WalkWithGeneralWalker(CTypeHintWalker* self, PyObject* node);

// The current logical line (borrowed; None between walks).
inline PyObject* CurrentLine(CTypeHintWalker* self) { return self->base._fLogical; }

}  // namespace zorezive::treeprobe
