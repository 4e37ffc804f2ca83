// Class, typed literal, argument and decorator records, and the escaping
// that keeps ":" and ";" out of string-literal texts.
#include <string>
#include <string_view>

#include "common/args.h"
#include "common/methods.h"
#include "zorezive/namefacts/namefacts.h"

namespace zorezive::namefacts {
namespace {

// Each escape is four characters, a backslash followed by x3a or x3b; the doubled backslash is
// only C++ spelling. Neither contains ':' or ';', which is why encoded text can hold no bare
// separator. Encoding and decoding share these two constants, so changing one changes how already
// encoded texts are read.
constexpr std::string_view kEscapedColon = "\\x3a";
constexpr std::string_view kEscapedSemicolon = "\\x3b";

// The view borrows the object's buffer, so b has to outlive it. The macros do no type check: b
// must already be known to be bytes.
std::string_view BytesView(PyObject* b) { return {PyBytes_AS_STRING(b), static_cast<size_t>(PyBytes_GET_SIZE(b))}; }

// On failure the result is an empty PyRef with the Python exception set. Callers either test it or
// pass the null on through release().
PyRef BytesOf(std::string_view s) {
  return PyRef::Steal(PyBytes_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size())));
}

// The null error mode is strict decoding, so bytes that are not valid UTF-8 give
// UnicodeDecodeError and an empty PyRef.
PyRef TextOf(std::string_view s) {
  return PyRef::Steal(PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), nullptr));
}

// The UTF-8 of a text that must not be None: TypeError names what it is.
bool RequiredText(PyObject* value, const char* what, Utf8Text* out) {
  if (!GetUtf8Text(value, out)) return false;
  // A null data pointer is how None shows after a successful read. An empty text has data and size
  // 0, so it passes.
  if (out->data) return true;
  PyErr_Format(PyExc_TypeError, "%s must be bytes or str, not None", what);
  return false;
}

// The search resumes behind each match in the source text, so what was put in is never searched
// again. For "a:b" with ":" as from, the match at 1 appends "a" and the replacement, pos becomes
// 2, and the last round appends "b". The from text must not be empty: it would be found at pos
// without moving it, and the loop would not end.
std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  for (size_t pos = 0;;) {
    const size_t found = text.find(from, pos);
    out.append(text.substr(pos, found == std::string_view::npos ? std::string_view::npos : found - pos));
    if (found == std::string_view::npos) return out;
    out.append(to);
    pos = found + from.size();
  }
}

// kind prefix + decimal index, then one blank and the text when there is one.
PyObject* IndexedRecord(std::string_view prefix, Py_ssize_t index, const Utf8Text* text) {
  std::string out(prefix);
  out.append(std::to_string(index));
  // Prefix ":a", index 0 and text "foo" give ":a0 foo"; a null or None text gives ":a0". An empty
  // text still adds its blank, so a reader can tell it from no text.
  if (text && text->data) out.append(" ").append(text->view());
  return BytesOf(out).release();
}

// Both callers deal with None before they call this, so past the check they can take the bytes of
// the value directly.
bool ExactBytesOrNone(PyObject* value, const char* name) {
  return vorn::CheckNamedArg(value, &PyBytes_Type, name, true);
}

}  // namespace

// ---- class records ----

PyObject* UnpackClassInfo(PyObject* ibytes) {
  if (ibytes == Py_None) {
    // None is refused either way, but the exception differs: with assertions on it is the failed
    // startswith lookup, with assertions off a TypeError.
    if (vorn::AssertionsEnabled()) {
      RaiseNoneAttribute("startswith");
    } else {
      PyErr_SetString(PyExc_TypeError, "expected bytes, NoneType found");
    }
    return nullptr;
  }
  if (!ExactBytesOrNone(ibytes, "ibytes")) return nullptr;
  const std::string_view b = BytesView(ibytes);
  // The prefix is verified only while assertions are on. With them off, the first two bytes are
  // skipped whatever they are.
  if (vorn::AssertionsEnabled() && b.substr(0, 2) != ":c") {
    PyErr_SetNone(PyExc_AssertionError);
    return nullptr;
  }
  const Py_ssize_t size = static_cast<Py_ssize_t>(b.size());
  // A record shorter than two bytes leaves an empty body instead of a start offset past the end,
  // which substr would answer with an exception.
  const Py_ssize_t body = size < 2 ? size : 2;
  const Py_ssize_t paren = FindInUtf8(b, "(", body, api::kFindToEnd, false);
  if (paren == kIndexFailed) return nullptr;
  // The bases count only when the record also ends with ')'. Without that, the whole rest is the
  // name, even if it holds a '('. A paren that was found proves b is not empty, so back() is
  // valid.
  const bool has_bases = paren >= 0 && b.back() == ')';
  const Py_ssize_t name_end = has_bases ? paren : size;
  // In ":cmod.Foo(Base)" the paren is at 9, so the name is the 7 bytes from 2, "mod.Foo", and the
  // bases are "(Base)". Each of the three steps runs only if the one before it succeeded, so the
  // single test of bases below catches a failure in any of them.
  const PyRef name = BytesOf(b.substr(body, name_end - body));
  const PyRef split = name ? PyRef::Steal(SplitScopeNameFromSuffixes(name.get())) : PyRef();
  const PyRef bases = split ? TextOf(has_bases ? b.substr(paren) : std::string_view()) : PyRef();
  if (!bases) return nullptr;
  // The items of split are borrowed and read without a bounds check, so split must be a tuple of
  // at least three. PyTuple_Pack takes its own references before split is released.
  return PyTuple_Pack(4, PyTuple_GET_ITEM(split.get(), 0), PyTuple_GET_ITEM(split.get(), 1),
                      PyTuple_GET_ITEM(split.get(), 2), bases.get());
}

// ---- typed literal records ----

PyObject* BuildLiteralInfo(PyObject* type_name, PyObject* literal) {
  // Type "int" with literal "5" gives ":tint|0|: 5". A type that already holds a '|' is taken to
  // carry its own suffix and is copied as it stands. A literal that is None or empty adds neither
  // blank nor text, so the two cannot be told apart when the record is unpacked.
  Utf8Text type, text;
  if (!RequiredText(type_name, "type_name", &type) || !GetUtf8Text(literal, &text)) return nullptr;
  std::string out(":t");
  out.append(type.view());
  if (type.view().find('|') == std::string_view::npos) out.append("|0|");
  out.push_back(':');
  if (text.size > 0) out.append(" ").append(text.view());
  return BytesOf(out).release();
}

PyObject* UnpackLiteralInfo(PyObject* info) {
  if (info == Py_None) {
    RaiseNoneAttribute("startswith");
    return nullptr;
  }
  if (!ExactBytesOrNone(info, "info")) return nullptr;
  const std::string_view b = BytesView(info);
  // A record of another kind is not an error: it gives (None, None), and callers can try any bytes
  // value.
  if (b.substr(0, 2) != ":t") return PyTuple_Pack(2, Py_None, Py_None);
  // The blank before the literal is the first one outside brackets and
  // quotes: a subscripted type such as list|0|[int, str] holds blanks.
  const Py_ssize_t blank = FindInUtf8(b, " ", 2, api::kFindToEnd, false);
  if (blank == kIndexFailed) return nullptr;
  // The byte before the blank (or the last byte) is the instance suffix.
  const size_t type_end = blank >= 0 ? static_cast<size_t>(blank) : b.size();
  // In ":tint|0|: 5" the blank is at 9, so the type is the 6 bytes from 2, "int|0|", without the
  // ':' at 8. The suffix added by BuildLiteralInfo therefore stays in the type text. The test for
  // more than 2 matters because type_end - 3 is unsigned and would wrap for the bare record ":t".
  const std::string_view type_text = type_end > 2 ? b.substr(2, type_end - 3) : std::string_view();
  // Only the exact type text "string" is renamed; "string|0|" is left as it is.
  const PyRef type = TextOf(type_text == "string" ? std::string_view("str") : type_text);
  if (!type) return nullptr;
  // No blank means no literal, given as None. A blank at the very end gives an empty text instead.
  if (blank < 0) return PyTuple_Pack(2, type.get(), Py_None);
  const PyRef literal = TextOf(b.substr(static_cast<size_t>(blank) + 1));
  return literal ? PyTuple_Pack(2, type.get(), literal.get()) : nullptr;
}

// ---- string-literal escaping ----

PyObject* EncodeStringLiteral(PyObject* s) {
  Utf8Text text;
  if (!RequiredText(s, "s", &text)) return nullptr;
  // "a:b;c" becomes "a\x3ab\x3bc". The second pass cannot disturb the first, because the escape
  // for ':' holds no ';'.
  const std::string colons = ReplaceAll(text.view(), ":", kEscapedColon);
  return BytesOf(ReplaceAll(colons, ";", kEscapedSemicolon)).release();
}

PyObject* DecodeStringLiteral(PyObject* s) {
  Utf8Text text;
  if (!RequiredText(s, "s", &text)) return nullptr;
  // The passes do not feed each other: the first puts in only ':', which is not part of the other
  // escape, so it cannot complete a new one.
  const std::string colons = ReplaceAll(text.view(), kEscapedColon, ":");
  const std::string out = ReplaceAll(colons, kEscapedSemicolon, ";");
  // The result has the type of the input: bytes stay bytes, str comes back as str.
  // EncodeStringLiteral differs in this, since it gives bytes for both.
  return (PyBytes_Check(s) ? BytesOf(out) : TextOf(out)).release();
}

// ---- argument and decorator records ----

PyObject* BuildArgInfo(Py_ssize_t arg_i, PyObject* callable_name) {
  // callable_name may be None, which leaves just the prefix and the index. BuildDecoratorInfo
  // refuses None for its code instead.
  Utf8Text callable;
  if (!GetUtf8Text(callable_name, &callable)) return nullptr;
  return IndexedRecord(":a", arg_i, &callable);
}

PyObject* BuildDecoratorInfo(Py_ssize_t index, PyObject* code) {
  Utf8Text text;
  if (!RequiredText(code, "code", &text)) return nullptr;
  return IndexedRecord(":@", index, &text);
}

// ---- records read and written by scripts only ----

namespace {

PyObject* BuildClassInfo(PyObject* scope_name, PyObject* index, PyObject* subscripts, PyObject* base_text) {
  // The base text goes into the record unchanged, and UnpackClassInfo finds it by its outer
  // parentheses. This check holds callers to that form; an empty text or None passes as no bases.
  if (vorn::AssertionsEnabled() && base_text != Py_None) {
    Utf8Text bases;
    if (!GetUtf8Text(base_text, &bases)) return nullptr;
    const std::string_view b = bases.view();
    if (!b.empty() && (b.front() != '(' || b.back() != ')')) {
      PyErr_SetNone(PyExc_AssertionError);
      return nullptr;
    }
  }
  PyRef name = PyRef::Borrow(scope_name);
  // The subscripts are used only together with an index. With index None, or with a leaf that
  // already has an index, the scope name is kept and subscripts is ignored.
  if (index != Py_None) {
    const int has_index = LeafScopeNameHasIndex(scope_name);
    // A failed test has to be sorted out before has_index is read as yes or no.
    if (has_index == kTruthFailed) return nullptr;
    if (!has_index) name = PyRef::Steal(AppendScopeSuffixes(scope_name, index, subscripts));
    if (!name) return nullptr;
  }
  // The two texts join as they stand, so they must be of one type.
  const PyRef body = base_text == Py_None ? name : PyRef::Steal(PyNumber_Add(name.get(), base_text));
  Utf8Text text;
  if (!body || !GetUtf8Text(body.get(), &text)) return nullptr;
  std::string out(":c");
  out.append(text.view());
  return BytesOf(out).release();
}

PyObject* UnpackArgInfo(PyObject* ibytes) {
  const PyRef text = AsText(ibytes);
  if (!text) return nullptr;
  if (text.get() == Py_None) {
    RaiseNoneAttribute("startswith");
    return nullptr;
  }
  const Py_ssize_t n = PyUnicode_GET_LENGTH(text.get());
  if (vorn::AssertionsEnabled() &&
      (n < 2 || PyUnicode_READ_CHAR(text.get(), 0) != ':' || PyUnicode_READ_CHAR(text.get(), 1) != 'a')) {
    PyErr_SetNone(PyExc_AssertionError);
    return nullptr;
  }
  // A text shorter than two characters makes the range start at its end, so the search and the
  // substring both stay in bounds.
  const Py_ssize_t start = n < 2 ? n : 2;
  const Py_ssize_t blank = PyUnicode_FindChar(text.get(), ' ', start, n, 1);
  // PyUnicode_FindChar gives -1 for not found and -2 for an error. Only the second ends the call;
  // the first means the record has no callable.
  if (blank == -2) return nullptr;
  // In ":a0 foo" the blank is at 3, so the digits are "0" and the callable is "foo".
  const PyRef digits = PyRef::Steal(PyUnicode_Substring(text.get(), start, blank < 0 ? n : blank));
  const PyRef index = digits ? PyRef::Steal(AsInt(digits.get(), nullptr)) : PyRef();
  if (!index) return nullptr;
  if (blank < 0) return PyTuple_Pack(2, index.get(), Py_None);
  const PyRef callable = PyRef::Steal(PyUnicode_Substring(text.get(), blank + 1, n));
  return callable ? PyTuple_Pack(2, index.get(), callable.get()) : nullptr;
}

PyObject* GetLogicalIndexFromInfoBytes(PyObject* ibytes) {
  if (ibytes == Py_None) {
    RaiseNoneAttribute("startswith");
    return nullptr;
  }
  if (!vorn::CheckNamedArg(ibytes, &PyBytes_Type, "ibytes", false)) return nullptr;
  const std::string_view b = BytesView(ibytes);
  const std::string_view kind = b.substr(0, 2);
  // A kind that matches proves at least two bytes, so the substr(2) below cannot go out of range.
  // ":n3" gives 3, while ":n" and ":nx" give None.
  if (kind != ":n" && kind != ":g" && kind != ":H") Py_RETURN_NONE;
  // The interpreter's integer conversion: a sign, blanks around the digits
  // and underscores between them are taken; anything else gives None.
  const PyRef rest = BytesOf(b.substr(2));
  PyRef value =
      rest ? PyRef::Steal(PyObject_CallOneArg(reinterpret_cast<PyObject*>(&PyLong_Type), rest.get())) : PyRef();
  if (!value) {
    // Only ValueError, the conversion's answer to malformed digits, turns into None. Others, such
    // as a MemoryError from making rest, are passed on.
    if (!PyErr_ExceptionMatches(PyExc_ValueError)) return nullptr;
    PyErr_Clear();
    Py_RETURN_NONE;
  }
  return value.release();
}

PyObject* BuildTypingExprForInferredTypeHint(PyObject* name) {
  if (!PyBytes_Check(name)) {
    PyErr_Format(PyExc_TypeError, "can't concat %.100s to bytes", Py_TYPE(name)->tp_name);
    return nullptr;
  }
  // "List" becomes "().List"; UnpackTypingExprFromInferredTypeHint takes the same three bytes off
  // again.
  std::string out("().");
  out.append(BytesView(name));
  return BytesOf(out).release();
}

PyObject* UnpackTypingExprFromInferredTypeHint(PyObject* info) {
  if (!vorn::CheckNamedArg(info, &PyBytes_Type, "info", false)) return nullptr;
  const std::string_view b = BytesView(info);
  if (b.substr(0, 3) != "().") Py_RETURN_NONE;
  return BytesOf(b.substr(3)).release();
}

int IsNamedTypingSymbol(PyObject* ibytes, PyObject* sym, Py_ssize_t start) {
  if (!vorn::CheckNamedArg(ibytes, &PyBytes_Type, "ibytes", false) ||
      !vorn::CheckNamedArg(sym, &PyBytes_Type, "sym", false)) {
    return kTruthFailed;
  }
  const std::string_view b = BytesView(ibytes);
  const std::string_view s = BytesView(sym);
  // A negative start counts from the end, as slicing does.
  const Py_ssize_t size = static_cast<Py_ssize_t>(b.size());
  // For a size of 8, a start of -3 becomes 5 and a start of -20 becomes 0.
  if (start < 0) start = start + size < 0 ? 0 : start + size;
  const auto begins_with = [&](Py_ssize_t at, std::string_view what) {
    // The bound comes first because string_view::substr throws for a position past the end. Such a
    // start simply does not match.
    return at <= size && b.substr(static_cast<size_t>(at)).substr(0, what.size()) == what;
  };
  // With sym "List", both "List[int]" and "().List[int]" match at 0. This is a prefix test: what
  // follows sym is not looked at.
  return begins_with(start, s) || (begins_with(start, "().") && begins_with(start + 3, s));
}

PyObject* GetFirstArgList(PyObject* ibytes) {
  if (ibytes == Py_None) Py_RETURN_NONE;
  if (!vorn::CheckNamedArg(ibytes, &PyBytes_Type, "ibytes", false)) return nullptr;
  // An expression without any '(' is answered here, before the work of splitting it into trailers.
  const Py_ssize_t open = FindInUtf8(BytesView(ibytes), "(", 0, api::kFindToEnd, false);
  if (open == kIndexFailed) return nullptr;
  if (open < 0) Py_RETURN_NONE;
  const PyRef trailers = PyRef::Steal(SplitTrailers(ibytes));
  if (!trailers) return nullptr;
  // The scan starts at item 1, so a '(' that opens item 0 is not taken for a call. Subscripts and
  // other trailers are passed over until one starts with '('.
  for (Py_ssize_t i = 1; i < PyList_GET_SIZE(trailers.get()); ++i) {
    const PyRef trailer = AsBytes(PyList_GET_ITEM(trailers.get(), i));
    if (!trailer) return nullptr;
    const std::string_view t = BytesView(trailer.get());
    if (t.empty() || t.front() != '(') continue;
    const size_t close = t.rfind(')');
    // The range leaves out both parentheses: in "(a, b)" it runs from 1 to 5 and gives "a" and "
    // b". If there is no ')', it runs to the end of the trailer.
    const Py_ssize_t end = static_cast<Py_ssize_t>(close == std::string_view::npos ? t.size() : close);
    const PyRef comma = BytesOf(",");
    return comma ? NonNestedSplitBytes(trailer.get(), comma.get(), 1, end, 0) : nullptr;
  }
  Py_RETURN_NONE;
}

// ---- script forms ----

bool IndexArg(PyObject* value, Py_ssize_t* out) {
  *out = vorn::AsSsize(value);
  // -1 is also a valid index, so only a pending exception tells a failed conversion from it.
  return !(*out == -1 && PyErr_Occurred());
}

constexpr vorn::Params kUnpackClassParams{"UnpackClassInfo", {"ibytes"}};

PyObject* PyUnpackClassInfo(PyObject*, PyObject* ibytes) { return UnpackClassInfo(ibytes); }

constexpr vorn::Params kLiteralParams{"BuildLiteralInfo", {"type_name", "literal"}};

PyObject* PyBuildLiteralInfo(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  if (!kLiteralParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  return BuildLiteralInfo(arg[0], arg[1]);
}

constexpr vorn::Params kUnpackLiteralParams{"UnpackLiteralInfo", {"info"}};

PyObject* PyUnpackLiteralInfo(PyObject*, PyObject* info) { return UnpackLiteralInfo(info); }

constexpr vorn::Params kEncodeParams{"EncodeStringLiteral", {"s"}};

PyObject* PyEncodeStringLiteral(PyObject*, PyObject* s) { return EncodeStringLiteral(s); }

constexpr vorn::Params kDecodeParams{"DecodeStringLiteral", {"s"}};

PyObject* PyDecodeStringLiteral(PyObject*, PyObject* s) { return DecodeStringLiteral(s); }

constexpr vorn::Params kArgParams{"BuildArgInfo", {"arg_i", "callable_name"}};

PyObject* PyBuildArgInfo(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  Py_ssize_t arg_i;
  // The index is converted only after unpacking succeeded, since arg is not filled in otherwise.
  if (!kArgParams.Unpack(args, nargs, kwnames, arg) || !IndexArg(arg[0], &arg_i)) return nullptr;
  return BuildArgInfo(arg_i, arg[1]);
}

constexpr vorn::Params kDecoratorParams{"BuildDecoratorInfo", {"index", "code"}};

PyObject* PyBuildDecoratorInfo(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  Py_ssize_t index;
  if (!kDecoratorParams.Unpack(args, nargs, kwnames, arg) || !IndexArg(arg[0], &index)) return nullptr;
  return BuildDecoratorInfo(index, arg[1]);
}

constexpr vorn::Params kClassParams{"BuildClassInfo", {"scope_name", "index", "subscripts", "base_text"}};

PyObject* PyBuildClassInfo(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[4];
  if (!kClassParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  return BuildClassInfo(arg[0], arg[1], arg[2], arg[3]);
}

constexpr vorn::Params kUnpackArgParams{"UnpackArgInfo", {"ibytes"}};

PyObject* PyUnpackArgInfo(PyObject*, PyObject* ibytes) { return UnpackArgInfo(ibytes); }

constexpr vorn::Params kLogicalIndexParams{"GetLogicalIndexFromInfoBytes", {"ibytes"}};

PyObject* PyGetLogicalIndexFromInfoBytes(PyObject*, PyObject* ibytes) { return GetLogicalIndexFromInfoBytes(ibytes); }

constexpr vorn::Params kBuildTypingParams{"BuildTypingExprForInferredTypeHint", {"name"}};

PyObject* PyBuildTypingExprForInferredTypeHint(PyObject*, PyObject* name) {
  return BuildTypingExprForInferredTypeHint(name);
}

constexpr vorn::Params kUnpackTypingParams{"UnpackTypingExprFromInferredTypeHint", {"info"}};

PyObject* PyUnpackTypingExprFromInferredTypeHint(PyObject*, PyObject* info) {
  return UnpackTypingExprFromInferredTypeHint(info);
}

// The first two parameters are required. An omitted start leaves arg[2] null, which is why it is
// tested before conversion and start is preset to 0.
constexpr vorn::Params kTypingSymbolParams{"IsNamedTypingSymbol", {"ibytes", "sym", "start=0"}, 2};

PyObject* PyIsNamedTypingSymbol(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[3];
  Py_ssize_t start = 0;
  if (!kTypingSymbolParams.Unpack(args, nargs, kwnames, arg) || (arg[2] && !IndexArg(arg[2], &start))) {
    return nullptr;
  }
  return TruthObject(IsNamedTypingSymbol(arg[0], arg[1], start));
}

constexpr vorn::Params kFirstArgListParams{"GetFirstArgList", {"ibytes"}};

PyObject* PyGetFirstArgList(PyObject*, PyObject* ibytes) { return GetFirstArgList(ibytes); }

}  // namespace

// Functions of one parameter are entered with MethodO and get the object itself; those with more
// use Method and unpack an argument vector through their Params. The closing row ends the table
// and has to stay last.
const PyMethodDef kRecordRows[] = {
    vorn::MethodO<&PyUnpackClassInfo>(
        kUnpackClassParams, "(scope_name, index, subscripts or None, bases text): the parts of a class record."),
    vorn::Method<&PyBuildLiteralInfo>(kLiteralParams,
                                      "The typed literal record of an instance of type_name, with the literal's text."),
    vorn::MethodO<&PyUnpackLiteralInfo>(kUnpackLiteralParams,
                                        "(type text or None, literal text or None): the parts of a typed literal "
                                        "record;\nthe literal keeps its escapes."),
    vorn::MethodO<&PyEncodeStringLiteral>(kEncodeParams,
                                          "The text (bytes) with ':' and ';' escaped as \\x3a and \\x3b."),
    vorn::MethodO<&PyDecodeStringLiteral>(kDecodeParams,
                                          "The text (bytes or str) with the escapes of EncodeStringLiteral undone."),
    vorn::Method<&PyBuildArgInfo>(kArgParams, "The argument record of parameter arg_i."),
    vorn::Method<&PyBuildDecoratorInfo>(kDecoratorParams, "The record of the index'th decorator."),
    vorn::Method<&PyBuildClassInfo>(kClassParams,
                                    "The class record; index and subscripts go on a leaf without an index."),
    vorn::MethodO<&PyUnpackArgInfo>(kUnpackArgParams,
                                    "(index or None, callable text or None): the parts of an argument record."),
    vorn::MethodO<&PyGetLogicalIndexFromInfoBytes>(kLogicalIndexParams,
                                                   "The index of a set, get or set-type-hint record (int), or None."),
    vorn::MethodO<&PyBuildTypingExprForInferredTypeHint>(kBuildTypingParams,
                                                         "The typing-module member name, marked (bytes)."),
    vorn::MethodO<&PyUnpackTypingExprFromInferredTypeHint>(
        kUnpackTypingParams, "What follows the typing-module marker '().' (bytes), or None."),
    vorn::Method<&PyIsNamedTypingSymbol>(kTypingSymbolParams,
                                         "Whether ibytes begins at start with sym, bare or as a typing-module member."),
    vorn::MethodO<&PyGetFirstArgList>(
        kFirstArgListParams,
        "The argument texts (a list of bytes) of the first call in an expression, not stripped; or None."),
    vorn::kMethodsEnd};

}  // namespace zorezive::namefacts
