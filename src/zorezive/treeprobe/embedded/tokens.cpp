// Which tokens of a logical line hold code, and where each starts: the
// f-strings, the type comments and the string literals that stand where an
// annotation stands (after the ":" of an annotated name, or after "->").
#include <algorithm>
#include <vector>

#include "parsetools/bytetok.h"
#include "zorezive/_quickpath/_quickpath_api.h"
#include "zorezive/stanza/stanza_api.h"
#include "zorezive/treeprobe/access/access.h"
#include "zorezive/treeprobe/embedded/embedded.h"

namespace zorezive::treeprobe {

using vorn::PyRef;
using stanza_api::CStanza;

namespace {

constexpr char kErrorTokenPrefix[] = "<errortoken> ";
constexpr Py_ssize_t kErrorTokenPrefixLen = sizeof(kErrorTokenPrefix) - 1;

bool RaiseNoField(const char* field) {
  PyErr_Format(PyExc_AttributeError, "'NoneType' object has no attribute '%.30s'", field);
  return false;
}

// The mark of a token the tokenizer failed to read.
bool HasErrorPrefix(PyObject* text) {
  if (PyUnicode_GET_LENGTH(text) < kErrorTokenPrefixLen) return false;
  for (Py_ssize_t i = 0; i < kErrorTokenPrefixLen; ++i) {
    if (PyUnicode_READ_CHAR(text, i) != static_cast<Py_UCS4>(kErrorTokenPrefix[i])) return false;
  }
  return true;
}

// Line continuations and comments, which the annotation test passes over.
bool IsSkipped(PyObject* text) { return FirstCharIs(text, '\\') || FirstCharIs(text, '#'); }

// The index of the nearest token before `from` (included) that is no line
// continuation or comment, or -1.
Py_ssize_t PreviousCodeToken(PyObject* toks, Py_ssize_t from) {
  while (from >= 0 && IsSkipped(PyTuple_GET_ITEM(toks, from))) --from;
  return from;
}

int TokenType(PyObject* text) {
  const int type = _quickpath_api::GetTokenType(text, 0, 0);
  return type == -1 && PyErr_Occurred() ? kTruthFailed : type;
}

// Whether fContext of a node is the integer tok_i.
bool ContextIs(PyObject* node, Py_ssize_t tok_i) {
  PyObject* const context = AsNode(node)->fContext;
  if (!PyLong_Check(context)) return false;
  const Py_ssize_t value = PyLong_AsSsize_t(context);
  if (value == -1 && PyErr_Occurred()) {
    PyErr_Clear();  // too large for any token index
    return false;
  }
  return value == tok_i;
}

bool HasAnnotationColon(PyObject* node, Py_ssize_t tok_i) {
  if (IsA(node, Roster::kAnnotatedAssignNode)) {
    PyObject* const colon = ChildOf(node, 0);
    if (colon && ContextIs(colon, tok_i)) return true;
  } else if (IsA(node, Roster::kFunctionParameterDef)) {
    PyObject* const colon = ChildOf(node, 1);
    if (colon && TextIs(colon, ":") && ContextIs(colon, tok_i)) return true;
  }
  const Py_ssize_t n = NativeCount(node);
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* const child = ChildOf(node, i);
    if (NativeCount(child) > 0 && HasAnnotationColon(child, tok_i)) return true;
  }
  return false;
}

// The texts before the string token, without line continuations and
// comments, followed by an empty literal in place of the string.
PyRef TokensUpToString(PyObject* toks, Py_ssize_t tok_i) {
  PyRef list = PyRef::Steal(PyList_New(0));
  if (!list) return list;
  for (Py_ssize_t i = 0; i < tok_i; ++i) {
    PyObject* const text = PyTuple_GET_ITEM(toks, i);
    if (TextEquals(text, "\\") || FirstCharIs(text, '#')) continue;
    if (PyList_Append(list.get(), text) < 0) return PyRef();
  }
  const PyRef empty_literal = PyRef::Steal(PyUnicode_FromString("\"\""));
  if (!empty_literal || PyList_Append(list.get(), empty_literal.get()) < 0) return PyRef();
  return list;
}

// On a def line: the string stands directly inside the parameter list
// when exactly one bracket, a parenthesis, is open before it.
int InsideDefParameters(PyObject* list) {
  const Py_ssize_t n = PyList_GET_SIZE(list);
  if (n < 5) return 0;
  PyObject* const before_name = PyList_GET_ITEM(list, n - 4);
  if (!TextEquals(before_name, ",") && !TextEquals(before_name, "(")) return 0;
  Py_ssize_t depth = 0, parens = 0;
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* const text = PyList_GET_ITEM(list, i);
    if (TextEquals(text, "(")) {
      ++depth;
      ++parens;
    } else if (TextEquals(text, ")")) {
      --depth;
      --parens;
    } else if (TextEquals(text, "[") || TextEquals(text, "{")) {
      ++depth;
    } else if (TextEquals(text, "]") || TextEquals(text, "}")) {
      --depth;
    }
  }
  return depth == 1 && parens == 1;
}

// Other lines: parse the tokens up to the string and look for the colon.
int ParsesAsAnnotation(CEmbeddedCodeOps* self, PyObject* list) {
  auto* const parser = vorn::As<CPGenParserImpl>(self->_fPGenParser);
  const PyRef tree = PyRef::Steal(parser->ops->ParseTokenListToNode(parser, list, 1));
  if (!tree) {
    if (!PyErr_ExceptionMatches(sprout_api::ParseErrorClass)) return kTruthFailed;
    PyErr_Clear();  // incomplete source up to the string: no annotation
    return 0;
  }
  if (tree.get() == Py_None) return 0;
  const int found = self->ops->_IsTypeHintColon(self, tree.get(), PyList_GET_SIZE(list) - 2);
  const PyRef discarded = PyRef::Steal(parser->ops->DiscardNode(parser, tree.get()));
  return discarded ? found : kTruthFailed;
}

// Positions of a line's tokens in the source: the rows of fLineText with
// their line ends, walked once. The tokens come in order, so each position
// is counted on from the one before; one asked for out of order counts again
// from the start.
//
// A line made from code that sits inside a source row (an f-string field, an
// annotation in quotes) has its first row's columns counted from that row's
// start while its text begins with the code: its first token, placed behind
// the text's leading blanks, tells where in the row the text starts.
class Rows {
 public:
  explicit Rows(CStanza* logical) : logical_(logical) {}

  // The position of the token at (row, UTF-8 column) of the logical line.
  PyObject* PositionOf(Py_ssize_t row, Py_ssize_t column) {
    if (!rows_ && !Split()) return nullptr;
    const Py_ssize_t n = PyList_GET_SIZE(rows_.get());
    if (row < 0) return NewPosInfo({logical_->fFirstLine, 0, 0});
    if (row == 0 && row < n && column <= start_) {
      // Before the text itself: the blanks in front of the code are one column each.
      const Py_ssize_t col = column > 0 ? column : 0;
      return NewPosInfo({logical_->fFirstLine, col, col});
    }
    const Py_ssize_t wanted = row == 0 ? column - start_ : column;
    if (row < row_ || (row == row_ && row < n && wanted < bytes_)) Restart();
    for (; row_ < row && row_ < n; ++row_) {
      PyObject* const text = PyList_GET_ITEM(rows_.get(), row_);
      AdvancePos(pos_, text, index_, PyUnicode_GET_LENGTH(text));
      index_ = bytes_ = 0;
    }
    if (column <= 0 || row >= n) return NewPosInfo(pos_);
    PyObject* const text = PyList_GET_ITEM(rows_.get(), row);
    const int kind = PyUnicode_KIND(text);
    const void* const data = PyUnicode_DATA(text);
    const Py_ssize_t length = PyUnicode_GET_LENGTH(text);
    Py_ssize_t index = index_, bytes = bytes_;
    for (; index < length && bytes < wanted; ++index) bytes += Utf8Width(PyUnicode_READ(kind, data, index));
    TextPos at = pos_;
    AdvancePos(at, text, index_, index);
    // A "\r" counted alone may be the first half of a "\r\n" line end: the
    // next position counts from the row's start again, as a whole would.
    if (index == 0 || PyUnicode_READ(kind, data, index - 1) != '\r') {
      pos_ = at;
      index_ = index;
      bytes_ = bytes;
    }
    return NewPosInfo(at);
  }

 private:
  bool Split() {
    PyObject* const text = logical_->fLineText;
    if (PyUnicode_Check(text)) {
      rows_ = PyRef::Steal(PyUnicode_Splitlines(text, 1));
    } else {
      rows_ = PyRef::Steal(PyList_New(0));  // no text: positions count from the line's start
    }
    if (!rows_) return false;
    start_ = TextStart();
    Restart();
    return true;
  }

  // The UTF-8 column of the first row at which fLineText starts.
  Py_ssize_t TextStart() const {
    if (PyList_GET_SIZE(rows_.get()) == 0 || stanza_api::PairCount(logical_) == 0) return 0;
    Py_ssize_t row = -1, column = -1;
    if (!stanza_api::PositionAt(logical_->fPositions, 0, row, column)) return 0;
    if (row != 0 || column <= 0) return 0;
    PyObject* const text = PyList_GET_ITEM(rows_.get(), 0);
    Py_ssize_t blanks = 0;
    while (blanks < PyUnicode_GET_LENGTH(text) && IsBlank(PyUnicode_READ_CHAR(text, blanks))) ++blanks;
    return column > blanks ? column - blanks : 0;
  }

  // The tokenizer's blanks between tokens.
  static bool IsBlank(Py_UCS4 c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

  TextPos Origin() const { return {logical_->fFirstLine, start_, start_}; }

  void Restart() {
    row_ = index_ = bytes_ = 0;
    pos_ = Origin();
  }

  CStanza* const logical_;
  PyRef rows_;
  Py_ssize_t start_ = 0;  // where the text starts in its first row
  // The position reached: row, characters and UTF-8 bytes of that row's text.
  Py_ssize_t row_ = 0, index_ = 0, bytes_ = 0;
  TextPos pos_{};
};

bool QuoteAt(PyObject* text, Py_ssize_t i) {
  if (i >= PyUnicode_GET_LENGTH(text)) return false;
  const Py_UCS4 c = PyUnicode_READ_CHAR(text, i);
  return c == '\'' || c == '"';
}

bool IsQuote(Py_UCS4 c) { return c == '\'' || c == '"'; }

// Whether a token (a ready str) may hold code by its first characters, as
// HoldsCode reads them, or may carry the error prefix: most tokens are told
// apart here alone.
inline bool MayHoldCode(PyObject* text) {
  const Py_ssize_t length = PyUnicode_GET_LENGTH(text);
  if (length == 0) return false;
  const int kind = PyUnicode_KIND(text);
  const void* const data = PyUnicode_DATA(text);
  switch (PyUnicode_READ(kind, data, 0)) {
    case 'B': case 'F': case 'R': case 'U': case 'b': case 'f': case 'r': case 'u':
      // A literal's prefix has at most two letters: else a name.
      return (length > 1 && IsQuote(PyUnicode_READ(kind, data, 1))) ||
             (length > 2 && IsQuote(PyUnicode_READ(kind, data, 2)));
    case '#': case '\'': case '"': case kErrorTokenPrefix[0]:
      return true;
    default:
      return false;
  }
}

// The index of a line's first token that may hold code, read from its texts
// alone (fTokens pairs the same texts with their positions, as many as both
// have): the tokens before it hold none. -1 when no token may; 0 for
// anything but such a line.
Py_ssize_t FirstTokenThatMayHoldCode(PyObject* logical) {
  if (!PyObject_TypeCheck(logical, stanza_api::CStanzaType)) return 0;
  PyObject* const toks = AsStanza(logical)->fToks;
  const Py_ssize_t positions = stanza_api::PositionCount(AsStanza(logical)->fPositions);
  if (!PyTuple_Check(toks) || positions < 0) return 0;
  const Py_ssize_t n = std::min(PyTuple_GET_SIZE(toks), positions);
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* const text = PyTuple_GET_ITEM(toks, i);
    if (!PyUnicode_Check(text) || !PyUnicode_IS_READY(text) || MayHoldCode(text)) return i;
  }
  return -1;
}

// Whether token t (its error prefix dropped) at index i holds code.
int HoldsCode(CEmbeddedCodeOps* self, PyObject* logical, Py_ssize_t i, PyObject* t, PyObject* top_node) {
  const Py_UCS4 c = PyUnicode_READ_CHAR(t, 0);
  switch (c) {
    case 'B': case 'F': case 'R': case 'U': case 'b': case 'f': case 'r': case 'u': {
      // A literal's prefix has at most two letters: without a quote after
      // them the token is a name, which the tokenizer need not be asked.
      if (!QuoteAt(t, 1) && !QuoteAt(t, 2)) return 0;
      const int type = TokenType(t);
      if (type == kTruthFailed) return kTruthFailed;
      if (type == parsetools::kCOMMENT) return self->ops->IsCommentedTypeHint(self, t);
      if (type != parsetools::kSTRING) return 0;
      if (c == 'F' || c == 'R' || c == 'f' || c == 'r') {
        const int fstring = self->ops->IsFString(self, t);
        if (fstring != 0) return fstring;
      }
      return self->ops->_IsStringifiedTypeHintToken(self, logical, i, top_node);
    }
    case '#':
      return self->ops->IsCommentedTypeHint(self, t);
    case '\'': case '"':
      return self->ops->_IsStringifiedTypeHintToken(self, logical, i, top_node);
    default:
      return 0;
  }
}

}  // namespace

int IsTypeHintColon(CEmbeddedCodeOps*, PyObject* node, Py_ssize_t tok_i) {
  if (node == Py_None || !IsNode(node)) return 0;
  const bool found = HasAnnotationColon(node, tok_i);
  if (PyErr_Occurred()) {
    vorn::ReportUnraisable("zorezive.treeprobe.CEmbeddedCodeOps._IsTypeHintColon");
    return 0;
  }
  return found;
}

int IsStringifiedTypeHintToken(CEmbeddedCodeOps* self, PyObject* logical, Py_ssize_t tok_i, PyObject* top_node) {
  if (logical == Py_None) return RaiseNoField("fToks") ? 0 : kTruthFailed;
  PyObject* const toks = AsStanza(logical)->fToks;
  if (!PyTuple_Check(toks)) {
    vorn::RaiseExpected("tuple", toks);
    return kTruthFailed;
  }
  if (tok_i < 2 || tok_i >= PyTuple_GET_SIZE(toks)) return 0;
  const Py_ssize_t j = PreviousCodeToken(toks, tok_i - 1);
  if (j < 0) return 0;
  PyObject* const previous = PyTuple_GET_ITEM(toks, j);
  if (TextEquals(previous, "->")) return 1;
  if (!TextEquals(previous, ":") || j == 0) return 0;
  const Py_ssize_t k = PreviousCodeToken(toks, j - 1);
  if (k < 0) return 0;
  const int name_type = TokenType(PyTuple_GET_ITEM(toks, k));
  if (name_type != parsetools::kNAME) return name_type == kTruthFailed ? kTruthFailed : 0;
  if (top_node != Py_None) return self->ops->_IsTypeHintColon(self, top_node, j);

  const PyRef list = TokensUpToString(toks, tok_i);
  if (!list) return kTruthFailed;
  const int is_def = PyObject_RichCompareBool(AsStanza(logical)->fType, *stanza_api::kFunctionDef, Py_EQ);
  if (is_def < 0) return kTruthFailed;
  return is_def ? InsideDefParameters(list.get()) : ParsesAsAnnotation(self, list.get());
}

PyObject* EmbeddedCodeTokenList(CEmbeddedCodeOps* self, PyObject* logical, PyObject* top_node) {
  const Py_ssize_t first = logical != Py_None ? FirstTokenThatMayHoldCode(logical) : 0;
  if (first < 0) return NewNone();  // nearly every line
  if (logical == Py_None) {
    RaiseNoField("fTokens");
    return nullptr;
  }
  // The pairs of fTokens are read from the two tuples they are made of.
  CStanza* const line = AsStanza(logical);
  if (!line->fToks || !PyTuple_Check(line->fToks)) {  // a record never built: its fTokens is None
    PyErr_SetString(PyExc_TypeError, "fTokens must be a sequence");
    return nullptr;
  }
  // Held: the checks below may run script code.
  const PyRef toks = PyRef::Borrow(line->fToks), positions = PyRef::Borrow(line->fPositions);
  PyRef result;  // made with the first token taken
  Rows rows(line);
  const Py_ssize_t n = stanza_api::PairCount(line);
  for (Py_ssize_t i = first; i < n; ++i) {
    PyObject* const text = PyTuple_GET_ITEM(toks.get(), i);
    if (text == Py_None) continue;
    if (!PyUnicode_Check(text)) {
      vorn::RaiseExpected("unicode", text);
      return nullptr;
    }
    if (PyUnicode_IS_READY(text) && !MayHoldCode(text)) continue;
    PyRef t = PyRef::Borrow(text);
    if (HasErrorPrefix(text)) {
      t = PyRef::Steal(PyUnicode_Substring(text, kErrorTokenPrefixLen, PY_SSIZE_T_MAX));
      if (!t) return nullptr;
    }
    if (PyUnicode_READY(t.get()) < 0) return nullptr;
    if (PyUnicode_GET_LENGTH(t.get()) == 0) continue;
    const int taken = HoldsCode(self, logical, i, t.get(), top_node);
    if (taken == kTruthFailed) return nullptr;
    if (!taken) continue;
    Py_ssize_t row = 0, column = 0;
    if (!stanza_api::ReadPosition(positions.get(), i, row, column)) return nullptr;
    const PyRef pos = PyRef::Steal(rows.PositionOf(row, column));
    const PyRef entry = pos ? PyRef::Steal(PyTuple_Pack(2, t.get(), pos.get())) : PyRef();
    if (!entry) return nullptr;
    if (!result && !(result = PyRef::Steal(PyList_New(0)))) return nullptr;
    if (PyList_Append(result.get(), entry.get()) < 0) return nullptr;
  }
  return result ? result.release() : NewNone();
}

}  // namespace zorezive::treeprobe
