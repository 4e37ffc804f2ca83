// The analyzer's look at the code embedded in a line's tokens: every
// f-string field and stringified annotation becomes a line of its own, is
// parsed and walked like source, and what its walks record moves up to the
// containing line. A piece that does not parse makes the containing line
// bad, with the error placed where the piece sits in the source.
#include "zorezive/stanza/stanza_api.h"
#include "zorezive/treeprobe/analyze/analyzer.h"
#include "zorezive/treeprobe/embedded/embedded.h"

namespace zorezive::treeprobe {

using vorn::PyRef;
using stanza_api::CStanza;

namespace {

const AnalyzerImplOps& OpsOf(CPGenAnalyzerImpl* self) { return *static_cast<const AnalyzerImplOps*>(self->ops); }

// The part's kind, or -1 with an error set when it is no int.
long KindOf(const CEmbeddedCodePart* part) {
  if (!PyLong_Check(part->kind)) {
    PyErr_Format(PyExc_TypeError, "part kind must be an int, not %.200s", Py_TYPE(part->kind)->tp_name);
    return -1;
  }
  return PyLong_AsLong(part->kind);
}

// The pieces of the line: the code parts of its tokens, nested ones
// included, in source order.
PyRef CodeParts(CPGenAnalyzerImpl* self, PyObject* logical, PyObject* tree) {
  CEmbeddedCodeOps* const ops = vorn::As<CEmbeddedCodeOps>(self->_fEmbeddedCodeOps);
  return PyRef::Steal(ops->ops->GetExpressionsInLogical(ops, logical, tree));
}

// Raises the SyntaxError of a piece that does not parse, taken from the
// ParseError being raised: located by the piece's own line (its column is
// right, since a piece's line keeps its source columns), with the line
// number counted from the containing line.
void RaisePieceSyntaxError(PyObject* logical, PyObject* piece, bool annotation) {
  PyObject *type, *value, *traceback;
  PyErr_Fetch(&type, &value, &traceback);
  PyErr_NormalizeException(&type, &value, &traceback);
  const PyRef parse_error = PyRef::Steal(value);
  Py_XDECREF(type);
  Py_XDECREF(traceback);
  const PyRef cleared = PyRef::Steal(stanza_api::Ops->ClearDerivedInfo(AsStanza(logical)));
  const PyRef context = cleared ? PyRef::Steal(PyObject_GetAttrString(parse_error.get(), "context")) : PyRef();
  const PyRef message = context ? PyRef::Steal(PyUnicode_FromString(
                                      annotation ? "invalid syntax in stringified type hint" : "invalid syntax"))
                                : PyRef();
  const PyRef located = message ? PyRef::Steal(CreateSyntaxError(message.get(), piece, context.get(), Py_None))
                                : PyRef();
  if (!located) return;
  const PyRef piece_lineno = PyRef::Steal(PyObject_GetAttrString(located.get(), "lineno"));
  const PyRef offset = piece_lineno ? PyRef::Steal(PyObject_GetAttrString(located.get(), "offset")) : PyRef();
  const PyRef text = offset ? PyRef::Steal(PyObject_GetAttrString(located.get(), "text")) : PyRef();
  const PyRef rows_before = text ? PyRef::Steal(PyLong_FromLongLong(AsStanza(piece)->fFirstLine -
                                                                    AsStanza(logical)->fFirstLine))
                                 : PyRef();
  const PyRef lineno = rows_before ? PyRef::Steal(PyNumber_Add(rows_before.get(), piece_lineno.get())) : PyRef();
  const PyRef error = lineno ? PyRef::Steal(PyObject_CallFunction(PyExc_SyntaxError, "O(sOOO)", message.get(),
                                                                   "<string>", lineno.get(), offset.get(),
                                                                   text.get()))
                             : PyRef();
  if (error) PyErr_SetObject(PyExc_SyntaxError, error.get());
}

// Appends the piece line's type equivalents, in order, to the containing
// line: pairs the analysis kept natively stay so. False with an error set.
bool CopyTypeEquivs(PyObject* piece, PyObject* logical) {
  PyObject* const equivs = AsStanza(piece)->fTypeEquivs;
  if (equivs == Py_None) return true;
  const PyRef seq = Py_TYPE(equivs) == stanza_api::PairBufferType
                        ? PyRef::Borrow(equivs)
                        : PyRef::Steal(PySequence_Fast(equivs, "type equivalents must be a sequence"));
  if (!seq) return false;
  for (Py_ssize_t i = 0; i < stanza_api::EquivCount(seq.get()); ++i) {
    PyObject *name = nullptr, *info = nullptr, *item = nullptr;
    stanza_api::EquivAt(seq.get(), i, &name, &info, &item);
    if (name) {
      if (stanza_api::Ops->AppendPlainPair(AsStanza(logical), 0, name, info) < 0) return false;
      continue;
    }
    if (!PyArg_ParseTuple(item, "OO", &name, &info)) return false;
    const PyRef appended = PyRef::Steal(stanza_api::Ops->AppendTypeEquiv(AsStanza(logical), name, info));
    if (!appended) return false;
  }
  return true;
}

// Analyses one piece as a line of its own. False with an error set.
bool InspectPiece(CPGenAnalyzerImpl* self, PyObject* logical, PyObject* piece, bool annotation, int in_async_def,
                  int first_in_def) {
  if (!PyObject_TypeCheck(piece, stanza_api::CStanzaType)) {
    PyErr_Format(PyExc_TypeError, "exp_logical must be %.200s, not %.200s", stanza_api::CStanzaType->tp_name,
                 Py_TYPE(piece)->tp_name);
    return false;
  }
  const PyRef inspected = PyRef::Steal(OpsOf(self)._InspectSingleLogical(self, piece, in_async_def, 1, first_in_def));
  if (!inspected) {
    if (PyErr_ExceptionMatches(sprout_api::ParseErrorClass)) RaisePieceSyntaxError(logical, piece, annotation);
    return false;
  }
  return CopyTypeEquivs(piece, logical);
}

// Whether the part's text runs over more than one row.
bool SpansRows(const CEmbeddedCodePart* part) {
  if (!PyUnicode_Check(part->text)) return false;
  const Py_ssize_t length = PyUnicode_GET_LENGTH(part->text);
  return PyUnicode_FindChar(part->text, '\n', 0, length, 1) >= 0 ||
         PyUnicode_FindChar(part->text, '\r', 0, length, 1) >= 0;
}

// An f-string field is one expression even when it runs over several rows,
// as if it stood in brackets (Python reads it so); cut at its line breaks
// it would make lines that do not parse, such as "3+" of {3+<newline>4}.
// The field's text in brackets, as one line at the field's place: the "("
// takes the column before the field's first character. Sets `line` to
// None when the text does not make exactly one line. False with an error
// set.
bool FieldAsOneLine(CEmbeddedCodeOps* ops, const CEmbeddedCodePart* part, PyRef& line) {
  TextPos pos = PosOf(part->pos_info);
  line = PyRef::Borrow(Py_None);
  if (pos.utf8_col < 1) return true;
  pos.utf8_col -= 1;
  pos.char_col = pos.char_col > 0 ? pos.char_col - 1 : 0;
  const PyRef text = PyRef::Steal(PyUnicode_FromFormat("(%U)", part->text));
  const PyRef start = text ? PyRef::Steal(NewPosInfo(pos)) : PyRef();
  const PyRef lines = start ? PyRef::Steal(ops->ops->_GetExpLogicals(ops, text.get(), start.get())) : PyRef();
  if (!lines) return false;
  if (PyList_Check(lines.get()) && PyList_GET_SIZE(lines.get()) == 1) {
    line = PyRef::Borrow(PyList_GET_ITEM(lines.get(), 0));
  }
  return true;
}

}  // namespace

PyObject* InspectEmbeddedExpressions(CPGenAnalyzerImpl* self, PyObject* logical, PyObject* node, int in_async_def,
                                     int first_in_def) {
  if (!PyObject_TypeCheck(logical, stanza_api::CStanzaType)) {
    PyErr_Format(PyExc_TypeError, "logical must be %.200s, not %.200s", stanza_api::CStanzaType->tp_name,
                 Py_TYPE(logical)->tp_name);
    return nullptr;
  }
  if (!PyObject_TypeCheck(self->_fEmbeddedCodeOps, EmbeddedCodeOpsType())) {
    PyErr_SetString(PyExc_TypeError, "the analyzer has no embedded-code operations");
    return nullptr;
  }
  const PyRef parts = CodeParts(self, logical, node);
  if (!parts) return nullptr;
  // Nearly every line has no code in its tokens: its empty list needs no iterator.
  if (PyList_CheckExact(parts.get()) && PyList_GET_SIZE(parts.get()) == 0) Py_RETURN_NONE;
  const PyRef iter = PyRef::Steal(PyObject_GetIter(parts.get()));
  if (!iter) return nullptr;
  CEmbeddedCodeOps* const ops = vorn::As<CEmbeddedCodeOps>(self->_fEmbeddedCodeOps);
  const CEmbeddedCodePart* joined = nullptr;  // the last field taken as one line
  while (PyObject* const item = PyIter_Next(iter.get())) {
    const PyRef owned = PyRef::Steal(item);
    if (!PyObject_TypeCheck(item, EmbeddedCodePartType())) {
      PyErr_Format(PyExc_TypeError, "expected %.200s, got %.200s", EmbeddedCodePartType()->tp_name,
                   Py_TYPE(item)->tp_name);
      return nullptr;
    }
    const CEmbeddedCodePart* const part = vorn::As<CEmbeddedCodePart>(item);
    if (part->exp_logical == Py_None) continue;
    const long kind = KindOf(part);
    if (kind == -1 && PyErr_Occurred()) return nullptr;
    if (kind == ops->kCommentedTypeHintPart) continue;  // type comments belong to the type-hint walker
    const bool annotation = kind == ops->kStringifiedAnnotationPart;
    PyRef piece = PyRef::Borrow(part->exp_logical);
    if (kind == ops->kFStringExpressionPart && SpansRows(part)) {
      // The lines of one field share its text and position: take the field
      // once, whole.
      if (joined && joined->text == part->text && joined->pos_info == part->pos_info) continue;
      PyRef whole;
      if (!FieldAsOneLine(ops, part, whole)) return nullptr;
      if (whole.get() != Py_None) {
        piece = whole;
        joined = part;
      }
    }
    if (!InspectPiece(self, logical, piece.get(), annotation, in_async_def, first_in_def)) return nullptr;
  }
  if (PyErr_Occurred()) return nullptr;
  Py_RETURN_NONE;
}

}  // namespace zorezive::treeprobe
