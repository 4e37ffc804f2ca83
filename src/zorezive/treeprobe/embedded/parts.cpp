// The code parts of a token or a logical line with logical lines of their
// own, placed at their source positions, and the innermost code part that
// covers a position.
#include "zorezive/stanza/stanza_api.h"
#include "zorezive/textkit/textkit_api.h"
#include "zorezive/treeprobe/embedded/embedded.h"

namespace zorezive::treeprobe {

using vorn::PyRef;
using stanza_api::CStanza;

namespace {

// Gives code inside tokens logical lines of its own and finds the innermost piece of code at a
// position. GetPartList parses each code part of a token and adds one record per logical line;
// after each record it asks GetExpressionsInLogical for the code nested in that line, which calls
// GetPartList again for each token found. This recursion yields a flat list with an outer part
// before the parts nested in it. FindExpPartInPartList depends on that order, as it keeps the last
// part that covers the position. The operations reach each other through self->ops.
CEmbeddedCodePart* AsPart(PyObject* obj) { return vorn::As<CEmbeddedCodePart>(obj); }

// Part lists can come from script code, so an item is checked before AsPart casts it.
bool CheckPart(PyObject* obj) {
  if (PyObject_TypeCheck(obj, EmbeddedCodePartType())) return true;
  vorn::RaiseExpected("CEmbeddedCodePart", obj);
  return false;
}

// Leaves no exception behind: a kind that is no int reads as 0, and one too large for long reads
// as -1 with the overflow error cleared. Neither is a PartKind value.
int KindOf(PyObject* part) {
  const long kind = PyLong_Check(AsPart(part)->kind) ? PyLong_AsLong(AsPart(part)->kind) : 0;
  if (kind == -1 && PyErr_Occurred()) PyErr_Clear();
  return static_cast<int>(kind);
}

// Strict order, so equal positions are not before each other. Covers therefore counts both ends of
// a line as covered.
bool Before(Py_ssize_t line_a, Py_ssize_t col_a, Py_ssize_t line_b, Py_ssize_t col_b) {
  return line_a < line_b || (line_a == line_b && col_a < col_b);
}

// Whether the logical line of a part covers (lineno, utf8_col); end gets
// the covered end, in file lines, when it does. False with no error when
// it does not.
bool Covers(PyObject* logical, Py_ssize_t lineno, Py_ssize_t utf8_col, Py_ssize_t& end_line, Py_ssize_t& end_col) {
  CStanza* const line = AsStanza(logical);
  if (lineno < line->fFirstLine || lineno >= line->fFirstLine + line->fLineCount) return false;
  // Pair i of the line's fTokens is (fToks[i], fPositions[i]).
  const Py_ssize_t count = stanza_api::PairCount(line);
  if (count == 0) return false;
  const Py_ssize_t rel_row = lineno - line->fFirstLine;
  Py_ssize_t row = 0, column = 0;
  if (!stanza_api::ReadPosition(line->fPositions, 0, row, column)) return false;
  if (Before(rel_row, utf8_col, row, column)) return false;
  PyObject* const text = PyTuple_GET_ITEM(line->fToks, count - 1);
  if (!PyUnicode_Check(text) || !stanza_api::ReadPosition(line->fPositions, count - 1, row, column) ||
      PyUnicode_READY(text) < 0) {
    return false;
  }
  // The end is found by walking the last token's text, which may itself span lines. If that token
  // is "name" at row 0, column 4, the end is column 8: column 8 is still covered and 9 is not.
  // char_col is not read here, hence the -1.
  TextPos end{row, -1, column};
  AdvancePos(end, text, 0, PyUnicode_GET_LENGTH(text));
  if (Before(end.lineno, end.utf8_col, rel_row, utf8_col)) return false;
  end_line = end.lineno + line->fFirstLine;
  end_col = end.utf8_col;
  return true;
}

// Looks utils up at each call, so a rebinding of the module attribute takes effect.
// PyDict_GetItemString returns null without an exception, so one is set here.
PyObject* ModuleUtils() {
  PyObject* const utils = PyDict_GetItemString(gState->module_dict.get(), "utils");  // borrowed
  if (!utils) PyErr_SetString(PyExc_AttributeError, "module 'zorezive.treeprobe' has no attribute 'utils'");
  return utils;
}

// Assigning to the empty slice [n, n) at the end appends all items of more in one step.
bool Extend(PyObject* list, PyObject* more) {
  const Py_ssize_t n = PyList_GET_SIZE(list);
  return PyList_SetSlice(list, n, n, more) == 0;
}

}  // namespace

// Compares by Python equality, so 1, 1.0 and True all match kFStringExpressionPart. A comparison
// that raises ends the search with kTruthFailed.
int IsEmbeddedCodeKind(CEmbeddedCodeOps*, PyObject* kind) {
  for (const long code_kind : {kFStringExpressionPart, kStringifiedAnnotationPart, kCommentedTypeHintPart}) {
    const PyRef value = PyRef::Steal(PyLong_FromLong(code_kind));
    const int equal = value ? PyObject_RichCompareBool(kind, value.get(), Py_EQ) : -1;
    if (equal < 0) return kTruthFailed;
    if (equal) return 1;
  }
  return 0;
}

PyObject* GetExpLogicals(CEmbeddedCodeOps*, PyObject* text, PyObject* start_pos_info) {
  if (PyUnicode_Check(text) && PyUnicode_GET_LENGTH(text) == 0) return PyList_New(0);
  Py_ssize_t first_lineno = 0;
  Py_ssize_t start_col = 0;
  if (start_pos_info != Py_None) {
    const TextPos start = PosOf(start_pos_info);
    first_lineno = start.lineno;
    start_col = start.utf8_col;
  }
  PyObject* const utils = ModuleUtils();
  const PyRef fn = utils ? PyRef::Steal(PyObject_GetAttrString(utils, "GetLogicalsFromText")) : PyRef();
  const PyRef args = fn ? PyRef::Steal(PyTuple_Pack(1, text)) : PyRef();
  // The text is parsed where it stands, from its column on: blanks put in
  // front of each piece instead would cost the square of a long line.
  const PyRef kwargs = args ? PyRef::Steal(Py_BuildValue("{s:n,s:O,s:n}", "first_lineno", first_lineno,
                                                         "copy_strings", Py_True, "start_col", start_col))
                            : PyRef();
  PyRef logicals = kwargs ? PyRef::Steal(PyObject_Call(fn.get(), args.get(), kwargs.get())) : PyRef();
  if (!logicals) return nullptr;
  // None is let through for the caller to judge. Anything else must be a real list, because
  // GetPartList reads it with the unchecked list macros.
  if (logicals.get() != Py_None && !PyList_Check(logicals.get())) {
    vorn::RaiseExpected("list", logicals.get());
    return nullptr;
  }
  return logicals.release();
}

PyObject* GetPartList(CEmbeddedCodeOps* self, PyObject* tok_str, int exp_only, PyObject* scope_name,
                      PyObject* start_pos_info) {
  const PyRef text = PyRef::Steal(textkit_api::AsStr(tok_str, 0, textkit_api::kToEnd));
  if (!text) return nullptr;
  const PyRef raw = PyRef::Steal(self->ops->_RawPartList(self, text.get(), exp_only, start_pos_info));
  PyRef result = raw ? PyRef::Steal(PyList_New(0)) : PyRef();
  if (!result) return nullptr;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(raw.get()); ++i) {
    PyObject* const part = PyList_GET_ITEM(raw.get(), i);
    CEmbeddedCodePart* const fields = AsPart(part);
    const int code = self->ops->_IsEmbeddedCodeKind(self, fields->kind);
    if (code == kTruthFailed) return nullptr;
    if (!code) {
      if (PyList_Append(result.get(), part) < 0) return nullptr;
      continue;
    }
    const PyRef logicals = PyRef::Steal(self->ops->_GetExpLogicals(self, fields->text, fields->pos_info));
    if (!logicals) return nullptr;
    if (logicals.get() == Py_None) {
      PyErr_SetString(PyExc_TypeError, "object of type 'NoneType' has no len()");
      return nullptr;
    }
    if (PyList_GET_SIZE(logicals.get()) == 0) {
      if (PyList_Append(result.get(), part) < 0) return nullptr;  // no code: the part keeps no line
      continue;
    }
    // Code that yields two logical lines gives two records with the same text and position but
    // different exp_logical. That is why new records are made and the raw part is not filled in.
    for (Py_ssize_t k = 0; k < PyList_GET_SIZE(logicals.get()); ++k) {
      PyObject* const line = PyList_GET_ITEM(logicals.get(), k);
      if (!PyObject_TypeCheck(line, stanza_api::CStanzaType)) {
        PyErr_Format(PyExc_TypeError, "Cannot convert %.200s to %.200s", Py_TYPE(line)->tp_name,
                     stanza_api::CStanzaType->tp_name);
        return nullptr;
      }
      // The scope name has to be set before the nested search below, because
      // GetExpressionsInLogical reads fScopeName from this line and hands it to the nested parts.
      if (scope_name != Py_None) {
        const PyRef done = PyRef::Steal(stanza_api::Ops->SetScopeName(AsStanza(line), scope_name));
        if (!done) return nullptr;
      }
      const int kind = KindOf(part);
      const PyRef with_line = PyRef::Steal(NewEmbeddedCodePart(kind, fields->text, fields->pos_info, line));
      if (!with_line || PyList_Append(result.get(), with_line.get()) < 0) return nullptr;
      const PyRef nested = PyRef::Steal(self->ops->GetExpressionsInLogical(self, line, Py_None));
      if (!nested || !Extend(result.get(), nested.get())) return nullptr;
    }
  }
  return result.release();
}

PyObject* GetExpressionPartList(CEmbeddedCodeOps* self, PyObject* tok_str, PyObject* scope_name,
                                PyObject* start_pos_info) {
  return self->ops->GetPartList(self, tok_str, 1, scope_name, start_pos_info);
}

PyObject* GetExpressionsInLogical(CEmbeddedCodeOps* self, PyObject* logical, PyObject* top_node) {
  const PyRef tokens = PyRef::Steal(self->ops->_EmbeddedCodeTokenList(self, logical, top_node));
  PyRef result = tokens ? PyRef::Steal(PyList_New(0)) : PyRef();
  // Serves two cases: after a failure result is empty and nullptr is returned with the exception
  // set, while None for the tokens gives an empty list.
  if (!result || tokens.get() == Py_None) return result.release();
  PyObject* const scope_name = AsStanza(logical)->fScopeName;
  // seq stays alive through the loop and keeps the borrowed text and pos valid. Each item must be
  // a tuple of exactly two.
  const PyRef seq = PyRef::Steal(PySequence_Fast(tokens.get(), "the code tokens must be a sequence"));
  if (!seq) return nullptr;
  for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(seq.get()); ++i) {
    PyObject* text = nullptr;
    PyObject* pos = nullptr;
    if (!PyArg_ParseTuple(PySequence_Fast_GET_ITEM(seq.get(), i), "OO", &text, &pos)) return nullptr;
    const PyRef parts = PyRef::Steal(self->ops->GetPartList(self, text, 1, scope_name, pos));
    if (!parts || !Extend(result.get(), parts.get())) return nullptr;
  }
  return result.release();
}

PyObject* FindExpPartInPartList(CEmbeddedCodeOps*, PyObject* part_list, PyObject* pos_info) {
  if (!CheckInstanceArg(pos_info, textkit_api::TextPosInfoClass, "pos_info")) return nullptr;
  const PyRef iter = PyRef::Steal(PyObject_GetIter(part_list));
  if (!iter) return nullptr;
  PyRef found = PyRef::Borrow(Py_None);
  bool have_end = false;
  Py_ssize_t found_line = 0, found_col = 0;
  while (PyObject* const item = PyIter_Next(iter.get())) {
    const PyRef part = PyRef::Steal(item);
    if (!CheckPart(part.get())) return nullptr;
    // Assumes parts in source order. Say an outer part covers columns 3 to 20 of one line and a
    // nested one 10 to 12. For column 11 the outer part matches first, the nested one replaces it,
    // and a part starting at 22 lies behind 12 and ends the search.
    if (have_end) {
      const TextPos start = PosOf(AsPart(part.get())->pos_info);
      if (Before(found_line, found_col, start.lineno, start.utf8_col)) break;  // starts behind the match
    }
    PyObject* const logical = AsPart(part.get())->exp_logical;
    if (logical == Py_None) continue;
    // Raised only when a part with a logical line is reached; a list without one gives None even
    // for a missing position.
    if (pos_info == Py_None) {
      PyErr_SetString(PyExc_AttributeError, "'NoneType' object has no attribute 'lineno'");
      return nullptr;
    }
    const TextPos at = PosOf(pos_info);
    Py_ssize_t end_line = 0, end_col = 0;
    if (!Covers(logical, at.lineno, at.utf8_col, end_line, end_col)) {
      // Covers returns false both for "not covered" and for a failure, so the pending exception
      // tells them apart.
      if (PyErr_Occurred()) return nullptr;
      continue;
    }
    found = part;
    have_end = true;
    found_line = end_line;
    found_col = end_col;
  }
  // PyIter_Next returns null at the end and on an error alike.
  if (PyErr_Occurred()) return nullptr;
  return found.release();
}

PyObject* GetExpPartForLogicalAndPos(CEmbeddedCodeOps* self, PyObject* logical, Py_ssize_t lineno,
                                     Py_ssize_t utf8_col) {
  const PyRef parts = PyRef::Steal(self->ops->GetExpressionsInLogical(self, logical, Py_None));
  // The lookup compares only lines and UTF-8 columns, so char_col is given as -1.
  const PyRef pos = parts ? PyRef::Steal(NewPosInfo({lineno, -1, utf8_col})) : PyRef();
  if (!pos) return nullptr;
  return self->ops->FindExpPartInPartList(self, parts.get(), pos.get());
}

PyObject* GetExpressionPartForPosInfo(CEmbeddedCodeOps* self, PyObject* tok_str, PyObject* pos_info,
                                      PyObject* scope_name, PyObject* start_pos_info) {
  const PyRef parts = PyRef::Steal(self->ops->GetExpressionPartList(self, tok_str, scope_name, start_pos_info));
  if (!parts) return nullptr;
  const Py_ssize_t n = PyObject_Size(parts.get());
  if (n < 0) return nullptr;
  if (n == 0) return NewNone();
  return self->ops->FindExpPartInPartList(self, parts.get(), pos_info);
}

}  // namespace zorezive::treeprobe
