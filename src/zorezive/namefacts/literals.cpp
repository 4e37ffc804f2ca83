// Literal values and hint substitution. Literals are read with the
// interpreter's parser (ast, mode "eval") and a check that the expression
// is one constant: source text is never evaluated.
#include <cstring>

#include "common/args.h"
#include "common/methods.h"
#include "zorezive/namefacts/namefacts.h"

namespace zorezive::namefacts {
namespace {

using quickpath::BytesTokenizerObject;

// The body of ast.parse(source, mode="eval"), or nullptr with the parser's
// error set.
PyRef ParseExpression(PyObject* source) {
  const PyRef args = PyRef::Steal(PyTuple_Pack(1, source));
  const PyRef tree =
      args ? PyRef::Steal(PyObject_Call(gState->ast_parse.get(), args.get(), gState->eval_mode.get())) : PyRef();
  return tree ? PyRef::Steal(PyObject_GetAttrString(tree.get(), "body")) : PyRef();
}

// The body's value when it is a constant node; `is_constant` false otherwise.
bool ConstantValue(PyObject* body, bool* is_constant, PyRef* value) {
  const int constant = PyObject_IsInstance(body, gState->ast_constant.get());
  if (constant < 0) return false;
  *is_constant = constant == 1;
  if (!*is_constant) return true;
  *value = PyRef::Steal(PyObject_GetAttrString(body, "value"));
  return static_cast<bool>(*value);
}

PyObject* NotAConstant() {
  PyErr_SetString(PyExc_SyntaxError, "not a constant");
  return nullptr;
}

// The text of a quoted literal without escapes, read without the parser:
// the same quote at both ends and nowhere between, no backslash. Triple
// quotes and adjacent literals hold the quote inside, so they are parsed.
bool IsPlainQuoted(const char* data, Py_ssize_t n) {
  if (n < 4) return false;
  const char q = data[0];
  if ((q != '\'' && q != '"') || data[n - 1] != q) return false;
  const size_t inner = static_cast<size_t>(n - 2);
  return !std::memchr(data + 1, q, inner) && !std::memchr(data + 1, '\\', inner);
}

PyObject* ObjectForConstantLiteral(PyObject* s) {
  PyRef text = AsText(s);
  if (!text) return nullptr;
  if (text.get() == Py_None) {
    RaiseNoLen(Py_None);
    return nullptr;
  }
  const Py_ssize_t n = PyUnicode_GET_LENGTH(text.get());
  if (n == 0) return NotAConstant();
  // A sign in front of a longer text: "-" is remembered, "+" dropped.
  bool negate = false;
  if (n > 1) {
    const Py_UCS4 first = PyUnicode_READ_CHAR(text.get(), 0);
    if (first == '-' || first == '+') {
      negate = first == '-';
      text = PyRef::Steal(PyUnicode_Substring(text.get(), 1, n));
      if (!text) return nullptr;
    }
  }
  const PyRef body = ParseExpression(text.get());
  if (!body) return nullptr;
  bool is_constant = false;
  PyRef value;
  if (!ConstantValue(body.get(), &is_constant, &value)) return nullptr;
  if (!is_constant) return NotAConstant();
  if (!negate) return value.release();
  // int (bool included) and float negate; nothing else does.
  if (!PyLong_Check(value.get()) && !PyFloat_Check(value.get())) return NotAConstant();
  return PyNumber_Negative(value.get());
}

PyObject* SubstituteTypeHints(PyObject* hint, PyObject* mapping) {
  const PyRef b = AsBytes(hint);
  if (!b) return nullptr;
  const PyRef tok = NewTokenizer(b.get());
  if (!tok) return nullptr;
  BytesTokenizerObject* const cursor = vorn::As<BytesTokenizerObject>(tok.get());
  PyRef pieces;  // made at the first replacement
  Py_ssize_t copied_to = 0;
  while (!cursor->fDone) {
    const Py_ssize_t start = cursor->fStartPos;
    const Py_ssize_t end = cursor->fEndPos;
    const PyRef token = PyRef::Steal(textkit::AsStr(b.get(), start, end));
    if (!token) return nullptr;
    if (mapping == Py_None) {
      RaiseNoneAttribute("get");
      return nullptr;
    }
    PyObject* const value = PyDict_GetItemWithError(mapping, token.get());  // borrowed
    if (!value && PyErr_Occurred()) return nullptr;
    if (value && value != Py_None) {
      if (!PyUnicode_CheckExact(value)) {
        vorn::RaiseExpected("unicode", value);
        return nullptr;
      }
      if (!pieces) pieces = PyRef::Steal(PyList_New(0));
      const PyRef before = pieces ? PyRef::Steal(textkit::AsStr(b.get(), copied_to, start)) : PyRef();
      if (!before || PyList_Append(pieces.get(), before.get()) < 0 || PyList_Append(pieces.get(), value) < 0) {
        return nullptr;
      }
      copied_to = end;
    }
    if (cursor->ops->Next(cursor) < 0) return nullptr;
  }
  if (!pieces) return AsText(b.get()).release();
  const PyRef rest = PyRef::Steal(textkit::AsStr(b.get(), copied_to, textkit::kToEnd));
  if (!rest || PyList_Append(pieces.get(), rest.get()) < 0) return nullptr;
  return PyUnicode_Join(gState->empty.get(), pieces.get());
}

}  // namespace

PyObject* ObjectForStringLiteral(PyObject* s) {
  const PyRef b = AsBytes(s);
  if (!b) return nullptr;
  if (b.get() == Py_None) {
    RaiseNoLen(Py_None);
    return nullptr;
  }
  if (IsPlainQuoted(PyBytes_AS_STRING(b.get()), PyBytes_GET_SIZE(b.get()))) {
    return textkit::AsStr(b.get(), 1, -1);
  }
  const PyRef body = ParseExpression(b.get());
  if (!body) return nullptr;
  bool is_constant = false;
  PyRef value;
  if (!ConstantValue(body.get(), &is_constant, &value)) return nullptr;
  if (is_constant && PyUnicode_Check(value.get())) return value.release();
  Py_RETURN_NONE;
}

// ---- script forms ----

namespace {

constexpr vorn::Params kStringLiteralParams{"ObjectForStringLiteral", {"s"}};

PyObject* PyObjectForStringLiteral(PyObject*, PyObject* s) { return ObjectForStringLiteral(s); }

constexpr vorn::Params kConstantLiteralParams{"ObjectForConstantLiteral", {"s"}};

PyObject* PyObjectForConstantLiteral(PyObject*, PyObject* s) { return ObjectForConstantLiteral(s); }

constexpr vorn::Params kSubstituteParams{"SubstituteTypeHints", {"hint", "mapping", "multi_tok_mapping"}, 2};

PyObject* PySubstituteTypeHints(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[3];
  if (!kSubstituteParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  // multi_tok_mapping is accepted and has no effect.
  if (!vorn::CheckNamedArg(arg[1], &PyDict_Type, "mapping", true)) return nullptr;
  return SubstituteTypeHints(arg[0], arg[1]);
}

}  // namespace

const PyMethodDef kLiteralRows[] = {
    vorn::Method<&PySubstituteTypeHints>(kSubstituteParams,
                                         "Return source after substituting all tokens in mapping (str, or None)."),
    vorn::MethodO<&PyObjectForStringLiteral>(kStringLiteralParams, "The value of the string literal s, or None."),
    vorn::MethodO<&PyObjectForConstantLiteral>(
        kConstantLiteralParams, "The value of a constant literal, with an optional sign; SyntaxError otherwise."),
    vorn::kMethodsEnd};

}  // namespace zorezive::namefacts
