// Questions about one logical line, the lines above a scope definition, or a
// scope name: IsScopeDef, IsAsyncDef, FindDecoratorLogicals,
// LogicalContainsLineno and ParentScope.
#include <Python.h>

#include "common/args.h"
#include "common/methods.h"
#include "zorezive/nestsweep/nestsweep.h"

namespace zorezive::nestsweep {

namespace {

// The token types FindDecoratorLogicals tells apart.
constexpr int kAtToken = 50;
constexpr int kCommentToken = 202;

// Null means the line is some other object, to be read through Python attributes; no exception is
// set. Most questions below use this to choose between direct field access and the slower lookup.
st::CStanza* AsStanza(PyObject* line) {
  return PyObject_TypeCheck(line, st::CStanzaType) ? vorn::As<st::CStanza>(line) : nullptr;
}

PyRef Attr(PyObject* obj, const char* name) { return PyRef::Steal(PyObject_GetAttrString(obj, name)); }

// The integer attribute of a line that is no CStanza.
bool IntAttr(PyObject* line, const char* name, int64_t* out) {
  // The output is written only on success. As -1 can be a real value, the exception state decides
  // whether the conversion failed.
  const PyRef value = Attr(line, name);
  if (!value) return false;
  const long long n = PyLong_AsLongLong(value.get());
  if (n == -1 && PyErr_Occurred()) return false;
  *out = n;
  return true;
}

// The first token text of a line: empty when the line has none (no error),
// or with an error set.
PyRef FirstToken(PyObject* line, bool* failed) {
  *failed = false;
  // The direct path covers a non-empty tuple. Anything else in fToks, an empty tuple included,
  // falls through to the generic path, which also works for other sequences.
  if (st::CStanza* const stanza = AsStanza(line)) {
    if (PyTuple_Check(stanza->fToks) && PyTuple_GET_SIZE(stanza->fToks) > 0) {
      return PyRef::Borrow(PyTuple_GET_ITEM(stanza->fToks, 0));
    }
  }
  const PyRef toks = Attr(line, "fToks");
  if (!toks) {
    *failed = true;
    return toks;
  }
  const int truth = PyObject_IsTrue(toks.get());
  // An empty token sequence gives a null result with failed left false, which the caller must tell
  // apart from an error.
  if (truth <= 0) {
    *failed = truth < 0;
    return PyRef();
  }
  PyRef first = PyRef::Steal(PySequence_GetItem(toks.get(), 0));
  if (!first) *failed = true;
  return first;
}

}  // namespace

// A null result means the attribute lookup failed and its exception is set.
PyRef LineType(PyObject* line) {
  if (st::CStanza* const stanza = AsStanza(line)) return PyRef::Borrow(stanza->fType);
  return Attr(line, "fType");
}

// Returns false with an exception set when the level cannot be read, and then leaves the output
// untouched.
bool LineIndent(PyObject* line, int64_t* indent) {
  if (st::CStanza* const stanza = AsStanza(line)) {
    *indent = stanza->fIndentLevel;
    return true;
  }
  return IntAttr(line, "fIndentLevel", indent);
}

// Identity settles the common case without a call; otherwise equality decides. The answer is 1, 0
// or -1 for a comparison that raised.
int TypeIs(PyObject* type, PyObject* constant) {
  if (type == constant) return 1;
  return PyObject_RichCompareBool(type, constant, Py_EQ);
}

// Mirrors Python's error messages for None and for an index past the end. In a list a negative
// index is an error too and does not count from the back.
PyRef ItemAt(PyObject* list, Py_ssize_t i) {
  if (list == Py_None) {
    PyErr_SetString(PyExc_TypeError, "'NoneType' object is not subscriptable");
    return PyRef();
  }
  if (PyList_Check(list)) {
    if (i < 0 || i >= PyList_GET_SIZE(list)) {
      PyErr_SetString(PyExc_IndexError, "list index out of range");
      return PyRef();
    }
    return PyRef::Borrow(PyList_GET_ITEM(list, i));
  }
  return PyRef::Steal(PySequence_GetItem(list, i));
}

int IsScopeDef(PyObject* line) {
  const PyRef type = LineType(line);
  if (!type) return -1;
  const int is_class = TypeIs(type.get(), *st::kClassDef);
  // Returns at once for a match and for an error, so the second comparison runs only after a clear
  // no.
  if (is_class != 0) return is_class;
  return TypeIs(type.get(), *st::kFunctionDef);
}

int IsComment(PyObject* line) {
  const PyRef type = LineType(line);
  return type ? TypeIs(type.get(), *st::kComment) : -1;
}

// Looks IsScopeDef up in the module dictionary on each call, so a replacement installed there by a
// script is used. While the entry is still the built-in function, the C++ version is called
// directly.
int CallIsScopeDef(PyObject* line) {
  State& s = *gState;
  PyObject* const found = PyDict_GetItemWithError(s.module_dict.get(), s.name_is_scope_def.get());
  if (found == s.is_scope_def.get()) return IsScopeDef(line);
  // A missing entry sets no exception by itself, so NameError is raised here, as Python would for
  // an unknown global.
  if (!found) {
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_NameError, "name 'IsScopeDef' is not defined");
    return -1;
  }
  // The dictionary only lends its reference, and the called function could replace the entry while
  // it runs.
  const PyRef held = PyRef::Borrow(found);
  const PyRef answer = PyRef::Steal(PyObject_CallOneArg(held.get(), line));
  return answer ? PyObject_IsTrue(answer.get()) : -1;
}

// Decides by which word comes first among the tokens of a function definition: "async def f" gives
// 1 at the first token, "def f" gives 0 there. None and lines of another type, classes included,
// give 0 without reading tokens.
int IsAsyncDef(PyObject* scope_def) {
  if (scope_def == Py_None) return 0;
  const PyRef type = LineType(scope_def);
  if (!type) return -1;
  const int is_def = TypeIs(type.get(), *st::kFunctionDef);
  if (is_def <= 0) return is_def;
  int64_t count = 0;
  st::CStanza* const stanza = AsStanza(scope_def);
  if (stanza) {
    count = stanza->fTokenCount;
  } else if (!IntAttr(scope_def, "fTokenCount", &count)) {
    return -1;
  }
  // For other line objects the bound method is fetched once, ahead of the loop.
  const PyRef get_string = stanza ? PyRef() : Attr(scope_def, "GetTokenString");
  if (!stanza && !get_string) return -1;
  for (int64_t i = 0; i < count; ++i) {
    const PyRef text = stanza ? PyRef::Steal(st::Ops->GetTokenString(stanza, i, 0))
                              : PyRef::Steal(PyObject_CallFunction(get_string.get(), "L", static_cast<long long>(i)));
    if (!text) return -1;
    if (!PyUnicode_Check(text.get())) continue;
    if (PyUnicode_CompareWithASCIIString(text.get(), "async") == 0) return 1;
    // Stops at def, so the parameters and whatever follows on the line are not searched.
    if (PyUnicode_CompareWithASCIIString(text.get(), "def") == 0) return 0;
  }
  return 0;
}

// Walks up from the line above scope_i and stops at the first line that is neither decorator,
// comment nor empty. For the lines x, @a, a comment, @b, def f and scope_i 4, it takes @b, passes
// the comment, takes @a and stops at x. With scope_i 0 or less the list is empty.
PyRef FindDecoratorLogicals(Py_ssize_t scope_i, PyObject* logical_list) {
  PyRef found = PyRef::Steal(PyList_New(0));
  if (!found) return found;
  for (Py_ssize_t i = scope_i - 1; i >= 0; --i) {
    const PyRef line = ItemAt(logical_list, i);
    if (!line) return line;
    bool failed = false;
    const PyRef first = FirstToken(line.get(), &failed);
    if (failed) return PyRef();
    // A line without tokens does not break the run of decorators.
    if (!first) continue;
    const int type = qp::GetTokenType(first.get(), 0, 0);
    if (type == -1 && PyErr_Occurred()) return PyRef();
    if (type == kCommentToken) continue;
    if (type != kAtToken) break;
    // The walk goes upwards, so inserting at the front restores source order.
    if (PyList_Insert(found.get(), 0, line.get()) < 0) return PyRef();
  }
  return found;
}

// The range is half open: a first line of 10 and a count of 3 cover 10, 11 and 12, but not 13.
// Returns -1 with an exception set if either number cannot be read.
int LogicalContainsLineno(PyObject* logical, Py_ssize_t lineno) {
  int64_t first = 0, count = 0;
  if (st::CStanza* const stanza = AsStanza(logical)) {
    first = stanza->fFirstLine;
    count = stanza->fLineCount;
  } else if (!IntAttr(logical, "fFirstLine", &first) || !IntAttr(logical, "fLineCount", &count)) {
    return -1;
  }
  return first <= lineno && lineno < first + count ? 1 : 0;
}

namespace {

// ---- script-visible functions ----

PyObject* Truth(int answer) {
  if (answer < 0) return nullptr;
  return PyBool_FromLong(answer);
}

constexpr vorn::Params kIsAsyncDefParams{"IsAsyncDef", {"scope_def"}};
constexpr vorn::Params kIsScopeDefParams{"IsScopeDef", {"logical"}};
constexpr vorn::Params kFindDecoratorsParams{"FindDecoratorLogicals", {"scope_i", "logical_list"}};
constexpr vorn::Params kContainsParams{"LogicalContainsLineno", {"logical", "lineno"}};
constexpr vorn::Params kParentScopeParams{"ParentScope", {"name"}};

PyObject* PyIsAsyncDef(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[1];
  if (!kIsAsyncDefParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  return Truth(IsAsyncDef(arg[0]));
}

PyObject* PyIsScopeDef(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[1];
  if (!kIsScopeDefParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  return Truth(IsScopeDef(arg[0]));
}

PyObject* PyFindDecoratorLogicals(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  if (!kFindDecoratorsParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  const Py_ssize_t scope_i = vorn::AsSsize(arg[0]);
  if (scope_i == -1 && PyErr_Occurred()) return nullptr;
  if (!vorn::CheckNamedArg(arg[1], &PyList_Type, "logical_list", true)) return nullptr;
  return FindDecoratorLogicals(scope_i, arg[1]).release();
}

PyObject* PyLogicalContainsLineno(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  if (!kContainsParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  // None gets past this check, then raises AttributeError when its first line number is read.
  if (arg[0] != Py_None && !PyObject_TypeCheck(arg[0], st::CStanzaType)) {
    PyErr_Format(PyExc_TypeError, "Argument 'logical' has incorrect type (expected %.200s, got %.200s)",
                 st::CStanzaType->tp_name, Py_TYPE(arg[0])->tp_name);
    return nullptr;
  }
  const Py_ssize_t lineno = vorn::AsSsize(arg[1]);
  if (lineno == -1 && PyErr_Occurred()) return nullptr;
  return Truth(LogicalContainsLineno(arg[0], lineno));
}

// A plain text split: a dot inside brackets splits like any other.
PyObject* PyParentScope(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[1];
  if (!kParentScopeParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  PyObject* const name = arg[0];
  // The empty name is the module scope, which has no parent. It has to be caught before the split,
  // which would give one empty part and so an empty string as the answer.
  if (PyUnicode_Check(name) && PyUnicode_GET_LENGTH(name) == 0) Py_RETURN_NONE;
  const PyRef parts = PyRef::Steal(PyObject_CallMethod(name, "split", "s", "."));
  if (!parts) return nullptr;
  const Py_ssize_t n = PySequence_Size(parts.get());
  if (n < 0) return nullptr;
  // Drops the last part: "a.b.c" becomes "a.b", and "a" leaves no parts, so the join gives the
  // empty name of the module scope. The test on n keeps the end index from going negative.
  const PyRef kept = PyRef::Steal(PySequence_GetSlice(parts.get(), 0, n > 0 ? n - 1 : 0));
  const PyRef dot = kept ? PyRef::Steal(PyUnicode_FromString(".")) : PyRef();
  return dot ? PyUnicode_Join(dot.get(), kept.get()) : nullptr;
}

}  // namespace

// Defined outside the unnamed namespace, so other source files can refer to it. kMethodsEnd must
// remain the last row.
PyMethodDef kLinesRows[] = {
    vorn::Method<&PyIsScopeDef>(kIsScopeDefParams, "Whether the logical line opens a class or function scope."),
    vorn::Method<&PyParentScope>(kParentScopeParams,
                                 "The scope name without its last dotted part; None for the module scope."),
    vorn::Method<&PyFindDecoratorLogicals>(kFindDecoratorsParams,
                                           "The decorator lines directly above the line at scope_i, topmost first."),
    vorn::Method<&PyIsAsyncDef>(kIsAsyncDefParams, "Whether the line defines an async function."),
    vorn::Method<&PyLogicalContainsLineno>(kContainsParams,
                                           "Whether the physical line lineno lies within the logical line."),
    vorn::kMethodsEnd};

}  // namespace zorezive::nestsweep
