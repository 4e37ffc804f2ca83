// The module's parsing functions: expression text to a parse tree (through
// the analysis manager's stub analyzer), a display of string literals to its
// strings, and argument-list text to argument records by hand.
//
// _ParseOneArg takes only a lone "=" as the keyword separator (not part of
// "==", "!=", "<=", ">=" or ":="), and in a def parameter only a ":" before
// that "=" as the hint separator: 'a == b' is a positional argument and
// 'f=lambda: 0' the name 'f' with the value 'lambda: 0'.
#include <string>

#include "common/args.h"
#include "common/methods.h"
#include "zorezive/_quickpath/_quickpath_api.h"
#include "zorezive/namefacts/namefacts_api.h"
#include "zorezive/textkit/textkit_api.h"
#include "zorezive/typesolver/typesolver.h"

namespace zorezive::typesolver {

namespace {

namespace qp = _quickpath_api;
namespace tk = textkit_api;

// The module comes out of the state's module dict on each call as a borrowed reference, so callers
// must not release it. A missing entry gives null.
PyObject* Treeprobe() { return PyDict_GetItemString(gState->module_dict.get(), "treeprobe"); }

// Looks the class up by name at run time. A missing module, a missing class or a failing instance
// check all count as "no" and leave no exception set, so callers can branch on the result without
// an error check.
bool IsInstanceOf(PyObject* obj, const char* treeprobe_class) {
  PyObject* const module = Treeprobe();
  const PyRef cls = module ? PyRef::Steal(PyObject_GetAttrString(module, treeprobe_class)) : PyRef();
  if (!cls) {
    PyErr_Clear();
    return false;
  }
  const int is = PyObject_IsInstance(obj, cls.get());
  if (is < 0) PyErr_Clear();
  return is > 0;
}

// The tokens of a text as str.
PyRef TokenList(PyObject* text) {
  // PySequence_Fast below takes whatever iterable the tokenizer returns and gives indexed access.
  // The result is a fresh list, which ParseArgsToNodes relies on because it merges tokens in
  // place.
  const PyRef tokens = PyRef::Steal(qp::Tokenize(text, nullptr));
  if (!tokens) return PyRef();
  const PyRef seq = PyRef::Steal(PySequence_Fast(tokens.get(), "Tokenize must give a sequence"));
  PyRef list = seq ? PyRef::Steal(PyList_New(PySequence_Fast_GET_SIZE(seq.get()))) : PyRef();
  if (!list) return PyRef();
  for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(seq.get()); ++i) {
    PyObject* const token = tk::AsStr(PySequence_Fast_GET_ITEM(seq.get(), i), 0, tk::kToEnd);
    if (!token) return PyRef();
    // PyList_SET_ITEM takes over the reference to the token, so it is not released here. Slots not
    // yet filled are null, which the list's own cleanup accepts if the function returns early.
    PyList_SET_ITEM(list.get(), i, token);
  }
  return list;
}

// Fetched anew for each parse. Null means the lookup failed, and both callers pass that on as
// their own failure.
PyRef StubAnalyzer() {
  State& s = *gState;
  return RegistryAnalysisMgrPath({&s.name_pyi_logical_analyzer});
}

// The position of the first "=" outside brackets and strings that is not
// part of "==", "!=", "<=", ">=" or ":=", or -1.
Py_ssize_t LoneEquals(const std::string& text) {
  // Bracket kinds are not told apart: one counter serves all three, as only "outside all brackets"
  // matters. For "f(x=1)" the "=" sits at depth 1 and the result is -1; for "x='a=b'" it is 1,
  // since the quoted "=" is skipped.
  int depth = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"' || c == '\'') {
      const char quote = c;
      for (++i; i < text.size() && text[i] != quote; ++i) {
        // A backslash also skips the character after it, so an escaped quote does not end the
        // string. An unclosed string runs to the end of the text and the search gives -1.
        if (text[i] == '\\') ++i;
      }
      continue;
    }
    if (c == '(' || c == '[' || c == '{') ++depth;
    if (c == ')' || c == ']' || c == '}') --depth;
    if (c != '=' || depth != 0) continue;
    const char before = i > 0 ? text[i - 1] : '\0';
    const char after = i + 1 < text.size() ? text[i + 1] : '\0';
    // Both neighbours are needed: in "a==b" the first "=" is rejected by the character after it
    // and the second by the one before it. In "a<=b" the "<" before it decides.
    if (after == '=' || before == '=' || before == '!' || before == '<' || before == '>' || before == ':') continue;
    return static_cast<Py_ssize_t>(i);
  }
  return -1;
}

// The first ":" outside brackets and strings before `end`, or -1.
Py_ssize_t ColonBefore(const std::string& text, Py_ssize_t end) {
  // A negative `end`, which is what LoneEquals gives when it finds nothing, means the whole text
  // is searched. With 'f=lambda: 0' the end is 1, so only "f" is scanned and the lambda's colon is
  // not seen.
  int depth = 0;
  const std::size_t stop = end < 0 ? text.size() : static_cast<std::size_t>(end);
  for (std::size_t i = 0; i < stop; ++i) {
    const char c = text[i];
    if (c == '"' || c == '\'') {
      const char quote = c;
      for (++i; i < stop && text[i] != quote; ++i) {
        if (text[i] == '\\') ++i;
      }
      continue;
    }
    if (c == '(' || c == '[' || c == '{') ++depth;
    if (c == ')' || c == ']' || c == '}') --depth;
    if (c == ':' && depth == 0) return static_cast<Py_ssize_t>(i);
  }
  return -1;
}

// Text of nothing but whitespace gives an empty string; without that early return, substr would be
// called with npos as its start and throw.
std::string Strip(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t\r\n\f\v") - first + 1);
}

// Keeps "absent" apart from "empty": the value of "x=" is an empty str, while an argument with no
// "=" in a def has None. Returns a new reference, or null on failure.
PyObject* TextOrNone(bool present, const std::string& text) {
  return present ? PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())) : NewNone();
}

// The value of a string literal; a bytes literal (which the literal reader
// does not take) gives the bytes of its text read as a str literal.
PyRef BytesAwareValue(PyObject* literal) {
  PyRef value = PyRef::Steal(nf::ObjectForStringLiteral(literal));
  // Three outcomes leave here at once: a failure (null), a value that was read, and None for
  // something that is not str text. Only a None for a str goes on to the bytes check.
  if (!value || value.get() != Py_None || !PyUnicode_Check(literal)) return value;
  const Py_ssize_t n = PyUnicode_GET_LENGTH(literal);
  Py_ssize_t quote = 0;
  bool is_bytes = false;
  std::string prefix;
  // Splits the literal's prefix at its first quote and drops the b, keeping other letters: rb'x'
  // becomes prefix "r" and rest "'x'", so the raw meaning survives when r'x' is read as a str
  // literal.
  for (; quote < n; ++quote) {
    const Py_UCS4 c = PyUnicode_READ_CHAR(literal, quote);
    if (c == '\'' || c == '"') break;
    if (c == 'b' || c == 'B') {
      is_bytes = true;
    } else {
      prefix += static_cast<char>(c);
    }
  }
  // Without a "b" before the quote, or without any quote, the text is no bytes literal and the
  // None from the first read stands.
  if (!is_bytes || quote >= n) return value;
  const PyRef rest = PyRef::Steal(PyUnicode_Substring(literal, quote, n));
  const PyRef head = rest ? PyRef::Steal(PyUnicode_FromString(prefix.c_str())) : PyRef();
  const PyRef text = head ? PyRef::Steal(PyUnicode_Concat(head.get(), rest.get())) : PyRef();
  const PyRef as_str = text ? PyRef::Steal(nf::ObjectForStringLiteral(text.get())) : PyRef();
  if (!as_str) return PyRef();
  if (!PyUnicode_Check(as_str.get())) return value;
  // surrogateescape turns lone surrogates in the range U+DC80 to U+DCFF back into single bytes,
  // where plain UTF-8 encoding would raise.
  return PyRef::Steal(PyUnicode_AsEncodedString(as_str.get(), "utf-8", "surrogateescape"));
}

}  // namespace

PyObject* ParseTextToNode(PyObject* text) {
  const PyRef subscript = vorn::Interned("[]");
  if (!subscript) return nullptr;
  // An empty subscript such as "x[]" is refused before any parsing and gives None. A match at 0 is
  // the empty list display itself, so the search restarts at 2, just past it, to look for a
  // further "[]".
  Py_ssize_t at = nf::NonNestedFind(text, subscript.get(), 0, nf::kFindToEnd, 0);
  if (at == 0) at = nf::NonNestedFind(text, subscript.get(), 2, nf::kFindToEnd, 0);
  // The failure code must be tested before the "found" test, so that an exception reaches the
  // caller and is not taken for a search result.
  if (at == nf::kIndexFailed) return nullptr;
  if (at >= 0) return NewNone();
  const PyRef tokens = TokenList(text);
  if (!tokens) return nullptr;
  if (PyList_GET_SIZE(tokens.get()) == 0) return NewNone();
  const PyRef analyzer = StubAnalyzer();
  if (!analyzer) return nullptr;
  PyObject* const node = PyObject_CallMethod(analyzer.get(), "ParseTokenListToNode", "OO", tokens.get(), Py_False);
  if (node) return node;
  // With Python's optimize flag set, a parse error is dropped and the caller sees None. Otherwise
  // the text and tokens are printed and the error is raised again, so callers must handle both
  // results.
  if (Py_OptimizeFlag) {
    PyErr_Clear();
    return NewNone();
  }
  PyObject *type, *value, *traceback;
  // The pending exception is set aside because formatting and printing run Python code, which must
  // not start with an error set. PyErr_Restore puts it back whatever became of the printing.
  PyErr_Fetch(&type, &value, &traceback);
  const PyRef first = PyRef::Steal(PyUnicode_FromFormat("Exception raised when trying to parse: %R", text));
  const PyRef second = first ? PyRef::Steal(PyUnicode_FromFormat("  token list: %R", tokens.get())) : PyRef();
  if (!second || PrintLine(first.get()) < 0 || PrintLine(second.get()) < 0) PyErr_Clear();
  PyErr_Restore(type, value, traceback);
  return nullptr;
}

PyObject* GetLiteralStringSeqFromParseNode(PyObject* node) {
  // None means "not a display of string literals" and null means an exception. Anything other than
  // a list or tuple display, or one element of another kind, gives None for the whole node, not a
  // partial result.
  if (!IsInstanceOf(node, "CAtom")) return NewNone();
  const PyRef bracket = PyRef::Steal(PyObject_CallMethod(node, "GetInitialBracket", nullptr));
  if (!bracket) return nullptr;
  const bool list = PyUnicode_Check(bracket.get()) && PyUnicode_CompareWithASCIIString(bracket.get(), "[") == 0;
  const bool tuple = PyUnicode_Check(bracket.get()) && PyUnicode_CompareWithASCIIString(bracket.get(), "(") == 0;
  if (!list && !tuple) return NewNone();
  const PyRef count_obj = PyRef::Steal(PyObject_CallMethod(node, "GetSubExprCount", nullptr));
  const Py_ssize_t count = count_obj ? PyLong_AsSsize_t(count_obj.get()) : -1;
  // PyLong_AsSsize_t gives -1 on failure, so this one test covers both a failed call and a count
  // that is not a usable integer.
  if (count < 0) return nullptr;
  PyRef values = PyRef::Steal(PyList_New(0));
  if (!values) return nullptr;
  for (Py_ssize_t i = 0; i < count; ++i) {
    const PyRef element = PyRef::Steal(PyObject_CallMethod(node, "GetSubExpr", "n", i));
    if (!element) return nullptr;
    if (!IsInstanceOf(element.get(), "CStringLiteral")) return NewNone();
    const PyRef text = PyRef::Steal(PyObject_GetAttrString(element.get(), "fText"));
    // Each literal goes through two steps, first DecodeStringLiteral and then BytesAwareValue, so
    // a bytes literal ends up as a bytes element among the str ones.
    const PyRef decoded = text ? PyRef::Steal(nf::DecodeStringLiteral(text.get())) : PyRef();
    const PyRef value = decoded ? BytesAwareValue(decoded.get()) : PyRef();
    if (!value || PyList_Append(values.get(), value.get()) < 0) return nullptr;
  }
  // The result has the type of the display: "(" gives a tuple, "[" the list itself, whose
  // reference passes to the caller. A display with no elements gives an empty one, not None.
  return tuple ? PyList_AsTuple(values.get()) : values.release();
}

// Cuts the text at the positions from LoneEquals and ColonBefore, then strips each part. Parts
// that the text does not have become None in the record.
PyObject* ParseOneArg(PyObject* arg_text, PyObject* pos_index, int defining) {
  const PyRef str = PyRef::Steal(tk::AsStr(arg_text, 0, tk::kToEnd));
  if (!str) return nullptr;
  const char* const utf8 = str.get() == Py_None ? "" : PyUnicode_AsUTF8(str.get());
  if (!utf8) return nullptr;
  // Offsets from here on count UTF-8 bytes, not characters. This holds because the delimiters are
  // all ASCII and cannot occur inside a multi-byte sequence, so every cut falls between
  // characters.
  const std::string text = utf8;
  // "**" is tested first because "*" would match it too. The result is 0, 1 or 2 and serves both
  // as the length to skip and as the length of the prefix text.
  const std::size_t prefix_len = text.compare(0, 2, "**") == 0 ? 2 : (text.compare(0, 1, "*") == 0 ? 1 : 0);
  const Py_ssize_t eq = LoneEquals(text);
  bool has_name = false, has_hint = false, has_value = false;
  std::string name, hint, value;
  if (defining) {
    // For "x: int = 5", eq is 7 and colon is 1: the name is "x", the hint is the 5 bytes from 2, "
    // int ", and the value starts at 8. For "*args: int" the name is the 4 bytes from 1, "args".
    const Py_ssize_t colon = ColonBefore(text, eq);
    if (colon >= 0) {
      has_name = true;
      name = text.substr(prefix_len, colon - prefix_len);
      has_hint = true;
      hint = eq >= 0 ? text.substr(colon + 1, eq - colon - 1) : text.substr(colon + 1);
      if (eq >= 0) {
        has_value = true;
        value = text.substr(eq + 1);
      }
    } else if (eq >= 0) {
      has_name = has_value = true;
      name = text.substr(0, eq);
      value = text.substr(eq + 1);
    } else {
      has_name = true;
      name = text;
    }
  } else if (eq >= 0) {
    has_name = has_value = true;
    name = text.substr(0, eq);
    value = text.substr(eq + 1);
  } else {
    // A call argument without a lone "=" is positional: it has a value and no name, and its stars
    // move to the prefix, so "*rest" gives prefix "*" and value "rest".
    has_value = true;
    value = text.substr(prefix_len);
  }
  const PyRef name_obj = PyRef::Steal(TextOrNone(has_name, Strip(name)));
  const PyRef hint_obj = name_obj ? PyRef::Steal(TextOrNone(has_hint, Strip(hint))) : PyRef();
  const PyRef value_obj = hint_obj ? PyRef::Steal(TextOrNone(has_value, Strip(value))) : PyRef();
  const PyRef prefix = value_obj ? PyRef::Steal(prefix_len == 0 ? NewNone()
                                                                 : PyUnicode_FromStringAndSize(text.data(), prefix_len))
                                 : PyRef();
  // Each object above is built only if the one before it succeeded, so testing the last one covers
  // all four.
  if (!prefix) return nullptr;
  // The order of the arguments is fixed by the record class: name, position, prefix, hint, value.
  // The final null ends the variable argument list, so a null among the others would cut it short.
  return PyObject_CallFunctionObjArgs(reinterpret_cast<PyObject*>(nf::ArgTextInfoClass), name_obj.get(), pos_index,
                                      prefix.get(), hint_obj.get(), value_obj.get(), nullptr);
}

// Splits at commas outside nesting and hands each stripped piece to ParseOneArg with its index as
// the position. An empty piece is still an argument here, except when it is the only one.
PyObject* ParseArgs(PyObject* args_text, int defining) {
  const PyRef comma = vorn::Interned(",");
  const PyRef pieces = comma ? PyRef::Steal(nf::NonNestedSplit(args_text, comma.get(), 0, nf::kSplitToEnd, 0))
                             : PyRef();
  const PyRef seq = pieces ? PyRef::Steal(PySequence_Fast(pieces.get(), "NonNestedSplit must give a list")) : PyRef();
  if (!seq) return nullptr;
  Py_ssize_t n = PySequence_Fast_GET_SIZE(seq.get());
  PyRef records = PyRef::Steal(PyList_New(0));
  // A trailing "," leaves an empty last piece, which the splitter drops.
  const PyRef stripped_all = records ? PyRef::Steal(PyObject_CallMethod(args_text, "rstrip", nullptr)) : PyRef();
  if (!stripped_all) return nullptr;
  const Py_ssize_t length = PyObject_Size(stripped_all.get());
  bool trailing_comma = false;
  if (length > 0) {
    const PyRef last = PyRef::Steal(PySequence_GetItem(stripped_all.get(), length - 1));
    if (!last) return nullptr;
    // Indexing a str gives a one-character str, while indexing bytes gives an int, so both forms
    // of the comma are checked.
    trailing_comma = (PyUnicode_Check(last.get()) && PyUnicode_CompareWithASCIIString(last.get(), ",") == 0) ||
                     (PyLong_Check(last.get()) && PyLong_AsLong(last.get()) == ',');
  }
  if (!records) return nullptr;
  for (Py_ssize_t i = 0; i < n; ++i) {
    const PyRef stripped = PyRef::Steal(PyObject_CallMethod(PySequence_Fast_GET_ITEM(seq.get(), i), "strip", nullptr));
    if (!stripped) return nullptr;
    // Blank text splits into a single blank piece; that means no arguments, so the list is
    // returned empty and not with one empty record.
    if (n == 1 && PyObject_Size(stripped.get()) == 0) return records.release();
    const PyRef index = PyRef::Steal(PyLong_FromSsize_t(i));
    const PyRef record = index ? PyRef::Steal(ParseOneArg(stripped.get(), index.get(), defining)) : PyRef();
    if (!record || PyList_Append(records.get(), record.get()) < 0) return nullptr;
  }
  // Adds the record for the empty piece after a final comma. For "a, b," split into "a" and "b", n
  // is 2 and the extra record has position 2. If the last piece is itself empty, the loop has
  // already recorded it and nothing is added.
  if (trailing_comma && n > 0) {
    const PyRef last_piece = PyRef::Steal(PySequence_GetItem(seq.get(), n - 1));
    const PyRef piece_text = last_piece ? PyRef::Steal(PyObject_CallMethod(last_piece.get(), "strip", nullptr)) : PyRef();
    if (!piece_text) return nullptr;
    if (PyObject_Size(piece_text.get()) > 0) {  // the splitter dropped the empty piece after the comma
      const PyRef empty = PyRef::Steal(PyUnicode_FromString(""));
      const PyRef index = empty ? PyRef::Steal(PyLong_FromSsize_t(n)) : PyRef();
      const PyRef record = index ? PyRef::Steal(ParseOneArg(empty.get(), index.get(), defining)) : PyRef();
      if (!record || PyList_Append(records.get(), record.get()) < 0) return nullptr;
    }
  }
  return records.release();
}

// One line for each problem of an argument text that did not parse.
void PrintParseFailure(PyObject* stripped, PyObject* exc, PyObject* defining, PyObject* tokens) {
  // All three lines are built before any is printed. The caller must have cleared the pending
  // exception first, and a line that fails is skipped, so reporting never replaces the caller's
  // result with an error.
  const PyRef lines[] = {
      PyRef::Steal(PyUnicode_FromFormat("Failed to parse arguments: %R", stripped)),
      PyRef::Steal(PyUnicode_FromFormat("  exc = %R", exc)),
      PyRef::Steal(PyUnicode_FromFormat("  defining = %R, token_list = %R", defining, tokens))};
  for (const PyRef& line : lines) {
    if (!line || PrintLine(line.get()) < 0) PyErr_Clear();
  }
}

// Hands a parse node to the named module function and returns that function's result as a new
// reference, which ParseArgsToNodes passes on unchanged.
PyObject* CallTreeprobe(const char* function, PyObject* arg) {
  PyObject* const module = Treeprobe();
  return module ? PyObject_CallMethod(module, function, "O", arg) : nullptr;
}

// Unlike ParseArgs, this lets the real parser do the work by wrapping the text in a dummy call or
// def. An omitted `defining_arg` arrives as null and counts as false.
PyObject* ParseArgsToNodes(PyObject* args_text, PyObject* defining_arg) {
  const int defining = defining_arg ? PyObject_IsTrue(defining_arg) : 0;
  if (defining < 0) return nullptr;
  const PyRef stripped_raw = PyRef::Steal(PyObject_CallMethod(args_text, "strip", nullptr));
  const PyRef stripped = stripped_raw ? PyRef::Steal(tk::AsStr(stripped_raw.get(), 0, tk::kToEnd)) : PyRef();
  if (!stripped) return nullptr;
  // No text means no arguments, which is an empty list; None is kept for text that could not be
  // parsed into the expected shape.
  if (!PyUnicode_Check(stripped.get()) || PyUnicode_GET_LENGTH(stripped.get()) == 0) return PyList_New(0);
  // The parser needs a whole construct: "a, b=1" becomes "foo(a, b=1)", and with defining set "a:
  // int = 0" becomes "def foo(a: int = 0):". The name foo only fills the place and is not read
  // afterwards.
  const PyRef wrapped = PyRef::Steal(PyUnicode_FromFormat(defining ? "def foo(%U):" : "foo(%U)", stripped.get()));
  PyRef tokens = wrapped ? TokenList(wrapped.get()) : PyRef();
  if (!tokens) return nullptr;
  if (PyList_GET_SIZE(tokens.get()) == 0) return NewNone();
  // Indexed scope names ('Foo', '|', '0', '|') become one token.
  for (Py_ssize_t i = 0; i + 3 < PyList_GET_SIZE(tokens.get()); ++i) {
    // Points into the list's own storage, so it is good only until the slice is replaced below and
    // must be taken again on each pass.
    PyObject* const* t = &PyList_GET_ITEM(tokens.get(), i);
    const int first = qp::GetTokenType(t[0], 0, 0);
    const int third = first == 1 ? qp::GetTokenType(t[2], 0, 0) : 0;
    if (first < 0 || third < 0) return nullptr;
    if (first == 1 && third == 2 && PyUnicode_CompareWithASCIIString(t[1], "|") == 0 &&
        PyUnicode_CompareWithASCIIString(t[3], "|") == 0) {
      const PyRef joined = PyRef::Steal(PyUnicode_FromFormat("%U|%U|", t[0], t[2]));
      const PyRef one = joined ? PyRef::Steal(Py_BuildValue("[O]", joined.get())) : PyRef();
      // Four tokens become the single "Foo|0|", so the list shrinks by 3; the loop condition reads
      // the size afresh for that reason. The index stays on the joined token and then moves past
      // it.
      if (!one || PyList_SetSlice(tokens.get(), i, i + 4, one.get()) < 0) return nullptr;
    }
  }
  const PyRef analyzer = StubAnalyzer();
  if (!analyzer) return nullptr;
  const PyRef root = PyRef::Steal(
      PyObject_CallMethod(analyzer.get(), "ParseTokenListToNode", "OO", tokens.get(), Py_False));
  if (!root) {
    // Only ordinary errors are turned into a printed report and None. KeyboardInterrupt and
    // SystemExit do not derive from Exception and go on to the caller.
    if (!PyErr_ExceptionMatches(PyExc_Exception)) return nullptr;
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    // Makes the value a real exception instance, so that its repr in the report is meaningful.
    // PyErr_Fetch handed over the three references, hence the releases after printing.
    PyErr_NormalizeException(&type, &value, &traceback);
    PrintParseFailure(stripped.get(), value ? value : Py_None, defining_arg ? defining_arg : Py_False, tokens.get());
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(traceback);
    return NewNone();
  }
  if (defining) {
    // Text that parses to something other than a def, or to a def without a parameters node, gives
    // None.
    if (!IsInstanceOf(root.get(), "CFuncdefStmt")) return NewNone();
    const PyRef parameters = PyRef::Steal(PyObject_CallMethod(root.get(), "GetParameters", nullptr));
    if (!parameters) return nullptr;
    if (parameters.get() == Py_None) return NewNone();
    return CallTreeprobe("GetDefiningArgInfoList", parameters.get());
  }
  if (!IsInstanceOf(root.get(), "CAtomExpr")) return NewNone();
  const PyRef trailers = PyRef::Steal(PyObject_CallMethod(root.get(), "GetTrailers", nullptr));
  const Py_ssize_t count = trailers ? PyObject_Size(trailers.get()) : -1;
  if (count < 0) return nullptr;
  // The wrapper accounts for exactly one trailer. Text that closes the bracket itself, such as
  // "a)(b", wraps to "foo(a)(b)", which is no longer one argument list, so it gives None.
  if (count != 1) return NewNone();
  const PyRef trailer = PyRef::Steal(PySequence_GetItem(trailers.get(), 0));
  const PyRef open = trailer ? PyRef::Steal(PyObject_CallMethod(trailer.get(), "GetChildText", "i", 0)) : PyRef();
  const PyRef close = open ? PyRef::Steal(PyObject_CallMethod(trailer.get(), "GetChildText", "i", 1)) : PyRef();
  if (!close) return nullptr;
  // The first two children being "(" and ")" means nothing stands between them. That case is
  // answered here, since there is no argument node to hand on.
  if (PyUnicode_Check(open.get()) && PyUnicode_CompareWithASCIIString(open.get(), "(") == 0 &&
      PyUnicode_Check(close.get()) && PyUnicode_CompareWithASCIIString(close.get(), ")") == 0) {
    return PyList_New(0);
  }
  const PyRef nested = PyRef::Steal(PyObject_CallMethod(trailer.get(), "GetNestedNode", nullptr));
  if (!nested) return nullptr;
  if (nested.get() == Py_None) return NewNone();
  return CallTreeprobe("GetUsedArgInfoList", nested.get());
}

namespace {

constexpr vorn::Params kParseTextParams{"ParseTextToNode", {"text"}};
constexpr vorn::Params kParseArgsToNodesParams{"_ParseArgsToNodes", {"args_text", "defining=False"}, 1};

PyObject* PyParseArgsToNodes(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  if (!kParseArgsToNodesParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  // The raw object is passed on, null included, because ParseArgsToNodes does the truth test
  // itself and also prints the object as given when parsing fails.
  return ParseArgsToNodes(arg[0], arg[1]);
}
constexpr vorn::Params kLiteralSeqParams{"GetLiteralStringSeqFromParseNode", {"node"}};
constexpr vorn::Params kParseOneArgParams{"_ParseOneArg", {"arg_text", "pos_index", "defining"}};
constexpr vorn::Params kParseArgsParams{"_ParseArgs", {"args_text", "defining=False"}, 1};

PyObject* PyParseTextToNode(PyObject*, PyObject* text) { return ParseTextToNode(text); }
PyObject* PyLiteralSeq(PyObject*, PyObject* node) { return GetLiteralStringSeqFromParseNode(node); }

PyObject* PyParseOneArg(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[3];
  if (!kParseOneArgParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  // No null check is needed, as this parameter has no default. PyObject_IsTrue can run Python code
  // and gives -1 when that raises.
  const int defining = PyObject_IsTrue(arg[2]);
  return defining < 0 ? nullptr : ParseOneArg(arg[0], arg[1], defining);
}

PyObject* PyParseArgs(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  if (!kParseArgsParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  // An omitted `defining` leaves a null slot, which stands for the False shown in the signature.
  const int defining = arg[1] ? PyObject_IsTrue(arg[1]) : 0;
  return defining < 0 ? nullptr : ParseArgs(arg[0], defining);
}

}  // namespace

// Each row ties a wrapper to the Params object that names its parameters; the wrappers that call
// Unpack must use that same object, or the signature and the accepted arguments would differ. The
// end marker must stay last.
PyMethodDef kParsingRows[] = {
    vorn::MethodO<&PyParseTextToNode>(kParseTextParams, "The parse tree of an expression text, or None."),
    vorn::MethodO<&PyLiteralSeq>(kLiteralSeqParams, "The strings of a list or tuple display of string literals, or None."),
    vorn::Method<&PyParseArgsToNodes>(kParseArgsToNodesParams, "The parser's records of an argument text, or None."),
    vorn::Method<&PyParseOneArg>(kParseOneArgParams, "One argument's text as a CArgTextInfo."),
    vorn::Method<&PyParseArgs>(kParseArgsParams, "An argument list's text as CArgTextInfo records."),
    vorn::kMethodsEnd};

}  // namespace zorezive::typesolver
