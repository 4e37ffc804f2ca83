// Class, typed literal, argument and decorator records, and the escaping
// that keeps ":" and ";" out of string-literal texts.
#include <string>
#include <string_view>

#include "common/args.h"
#include "zorezive/namefacts/namefacts.h"

namespace zorezive::namefacts {
namespace {

constexpr std::string_view kEscapedColon = "\\x3a";
constexpr std::string_view kEscapedSemicolon = "\\x3b";

std::string_view BytesView(PyObject* b) {
  return {PyBytes_AS_STRING(b), static_cast<size_t>(PyBytes_GET_SIZE(b))};
}

PyRef BytesOf(std::string_view s) {
  return PyRef::Steal(PyBytes_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size())));
}

PyRef TextOf(std::string_view s) {
  return PyRef::Steal(PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), nullptr));
}

// The UTF-8 of a text that must not be None: TypeError names what it is.
bool RequiredText(PyObject* value, const char* what, Utf8Text* out) {
  if (!GetUtf8Text(value, out)) return false;
  if (out->data) return true;
  PyErr_Format(PyExc_TypeError, "%s must be bytes or str, not None", what);
  return false;
}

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
  if (text && text->data) out.append(" ").append(text->view());
  return BytesOf(out).release();
}

bool ExactBytesOrNone(PyObject* value, const char* name) {
  return vorn::CheckNamedArg(value, &PyBytes_Type, name, true);
}

}  // namespace

// ---- class records ----

PyObject* UnpackClassInfo(PyObject* ibytes) {
  if (ibytes == Py_None) {
    if (vorn::AssertionsEnabled()) {
      RaiseNoneAttribute("startswith");
    } else {
      PyErr_SetString(PyExc_TypeError, "expected bytes, NoneType found");
    }
    return nullptr;
  }
  if (!ExactBytesOrNone(ibytes, "ibytes")) return nullptr;
  const std::string_view b = BytesView(ibytes);
  if (vorn::AssertionsEnabled() && b.substr(0, 2) != ":c") {
    PyErr_SetNone(PyExc_AssertionError);
    return nullptr;
  }
  const Py_ssize_t size = static_cast<Py_ssize_t>(b.size());
  const Py_ssize_t body = size < 2 ? size : 2;
  const Py_ssize_t paren = FindInUtf8(b, "(", body, api::kFindToEnd, false);
  if (paren == kIndexFailed) return nullptr;
  const bool has_bases = paren >= 0 && b.back() == ')';
  const Py_ssize_t name_end = has_bases ? paren : size;
  const PyRef name = BytesOf(b.substr(body, name_end - body));
  const PyRef split = name ? PyRef::Steal(SplitScopeNameFromSuffixes(name.get())) : PyRef();
  const PyRef bases = split ? TextOf(has_bases ? b.substr(paren) : std::string_view()) : PyRef();
  if (!bases) return nullptr;
  return PyTuple_Pack(4, PyTuple_GET_ITEM(split.get(), 0), PyTuple_GET_ITEM(split.get(), 1),
                      PyTuple_GET_ITEM(split.get(), 2), bases.get());
}

// ---- typed literal records ----

PyObject* BuildLiteralInfo(PyObject* type_name, PyObject* literal) {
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
  if (b.substr(0, 2) != ":t") return PyTuple_Pack(2, Py_None, Py_None);
  // The blank before the literal is the first one outside brackets and
  // quotes: a subscripted type such as list|0|[int, str] holds blanks.
  const Py_ssize_t blank = FindInUtf8(b, " ", 2, api::kFindToEnd, false);
  if (blank == kIndexFailed) return nullptr;
  // The byte before the blank (or the last byte) is the instance suffix.
  const size_t type_end = blank >= 0 ? static_cast<size_t>(blank) : b.size();
  const std::string_view type_text = type_end > 2 ? b.substr(2, type_end - 3) : std::string_view();
  const PyRef type = TextOf(type_text == "string" ? std::string_view("str") : type_text);
  if (!type) return nullptr;
  if (blank < 0) return PyTuple_Pack(2, type.get(), Py_None);
  const PyRef literal = TextOf(b.substr(static_cast<size_t>(blank) + 1));
  return literal ? PyTuple_Pack(2, type.get(), literal.get()) : nullptr;
}

// ---- string-literal escaping ----

PyObject* EncodeStringLiteral(PyObject* s) {
  Utf8Text text;
  if (!RequiredText(s, "s", &text)) return nullptr;
  const std::string colons = ReplaceAll(text.view(), ":", kEscapedColon);
  return BytesOf(ReplaceAll(colons, ";", kEscapedSemicolon)).release();
}

PyObject* DecodeStringLiteral(PyObject* s) {
  Utf8Text text;
  if (!RequiredText(s, "s", &text)) return nullptr;
  const std::string colons = ReplaceAll(text.view(), kEscapedColon, ":");
  const std::string out = ReplaceAll(colons, kEscapedSemicolon, ";");
  return (PyBytes_Check(s) ? BytesOf(out) : TextOf(out)).release();
}

// ---- argument and decorator records ----

PyObject* BuildArgInfo(Py_ssize_t arg_i, PyObject* callable_name) {
  Utf8Text callable;
  if (!GetUtf8Text(callable_name, &callable)) return nullptr;
  return IndexedRecord(":a", arg_i, &callable);
}

PyObject* BuildDecoratorInfo(Py_ssize_t index, PyObject* code) {
  Utf8Text text;
  if (!RequiredText(code, "code", &text)) return nullptr;
  return IndexedRecord(":@", index, &text);
}

// ---- script forms ----

namespace {

constexpr vorn::Params kLiteralParams{"BuildLiteralInfo", {"type_name", "literal"}};
constexpr vorn::Params kArgParams{"BuildArgInfo", {"arg_i", "callable_name"}};
constexpr vorn::Params kDecoratorParams{"BuildDecoratorInfo", {"index", "code"}};

bool IndexArg(PyObject* value, Py_ssize_t* out) {
  *out = vorn::AsSsize(value);
  return !(*out == -1 && PyErr_Occurred());
}

}  // namespace

PyObject* PyUnpackClassInfo(PyObject*, PyObject* ibytes) { return UnpackClassInfo(ibytes); }

PyObject* PyBuildLiteralInfo(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  if (!kLiteralParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  return BuildLiteralInfo(arg[0], arg[1]);
}

PyObject* PyUnpackLiteralInfo(PyObject*, PyObject* info) { return UnpackLiteralInfo(info); }

PyObject* PyEncodeStringLiteral(PyObject*, PyObject* s) { return EncodeStringLiteral(s); }

PyObject* PyDecodeStringLiteral(PyObject*, PyObject* s) { return DecodeStringLiteral(s); }

PyObject* PyBuildArgInfo(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  Py_ssize_t arg_i;
  if (!kArgParams.Unpack(args, nargs, kwnames, arg) || !IndexArg(arg[0], &arg_i)) return nullptr;
  return BuildArgInfo(arg_i, arg[1]);
}

PyObject* PyBuildDecoratorInfo(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  Py_ssize_t index;
  if (!kDecoratorParams.Unpack(args, nargs, kwnames, arg) || !IndexArg(arg[0], &index)) return nullptr;
  return BuildDecoratorInfo(index, arg[1]);
}

}  // namespace zorezive::namefacts
