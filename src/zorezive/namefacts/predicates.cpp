// Name and literal predicates: scope-suffixed single names, private names,
// argument placeholders, dotted slices, tuple literals, integer and float
// texts, redundant parentheses and import texts.
#include "common/args.h"
#include "common/methods.h"
#include "zorezive/namefacts/namefacts.h"

namespace zorezive::namefacts {
namespace {

// OrdAt with the truth convention's error value.
bool CharAt(PyObject* s, Py_ssize_t i, Py_ssize_t* out) {
  *out = textkit::OrdAt(s, i);
  // A character code is never negative, so a negative result can only mean that the read failed.
  // Callers then leave at once with their own error value and never compare *out.
  return *out >= 0;
}

// Whether text (a str) is a tuple literal; -2 with an exception set.
int DropParensStep(PyObject* text, PyRef* inner) {
  // One round of DropParens. It gives 1 with the shorter text in *inner, 0 when the parentheses
  // have to stay, and kTruthFailed on error; *inner is of use only after a 1. The caller has
  // already seen that text begins with "(", which is why the search can start behind it.
  const Py_ssize_t n = PyUnicode_GET_LENGTH(text);
  const Py_ssize_t close = NonNestedFind(text, gState->closing_paren.get(), 1, api::kFindToEnd, 0);
  if (close == kIndexFailed) return kTruthFailed;
  // The first unnested ")" after the opening one is its partner, and the pair encloses the whole
  // text only if that partner is the last character. In "(a)+(b)" it is found at 2 while n - 1 is
  // 6, so nothing is dropped.
  if (close < 0 || close != n - 1) return 0;
  // The parentheses of a tuple carry meaning: "(a, b)" and "()" stay as they are, while "((a, b))"
  // loses its outer pair, because its comma is nested and the outer pair is therefore no tuple.
  const int tuple = IsTupleLiteral(text);
  if (tuple != 0) return tuple == 1 ? 0 : kTruthFailed;
  const PyRef between = PyRef::Steal(PyUnicode_Substring(text, 1, n - 1));
  *inner = between ? PyRef::Steal(PyObject_CallMethod(between.get(), "strip", nullptr)) : PyRef();
  return *inner ? 1 : kTruthFailed;
}

// The length is tested first because stripping can leave an empty text: "(\n)" is no tuple by
// IsTupleLiteral's blanks, so DropParens reduces it to "".
bool StartsWithParen(PyObject* text) { return PyUnicode_GET_LENGTH(text) > 0 && PyUnicode_READ_CHAR(text, 0) == '('; }

}  // namespace

// Accepts a name alone, "x:", "x|3|" and "x|3|:", and nothing after these. start_pos and the
// lengths count UTF-8 bytes, not characters, since the tail is scanned through a raw pointer.
int IsSingleNameWithSuffixes(PyObject* b, Py_ssize_t start_pos) {
  const Py_ssize_t size = textkit::Utf8Len(b, 0, textkit::kToEnd);
  if (size < 0) return kTruthFailed;
  // The tail is read in place: a start outside the text is refused rather
  // than read.
  if (start_pos < 0 || start_pos > size) {
    PyErr_Format(PyExc_ValueError, "start_pos %zd is outside the text (0 to %zd)", start_pos, size);
    return kTruthFailed;
  }
  Utf8Text text;
  if (!GetUtf8Text(b, &text)) return kTruthFailed;
  const int type = quickpath::GetTokenType(b, start_pos, 0);
  // The tokenizer reports failure as -1, which has to become kTruthFailed here, the error value
  // this function's callers test for.
  if (type == -1) return kTruthFailed;
  if (type != parsetools::kNAME) return 0;
  const char* const tail = text.data + start_pos;
  const Py_ssize_t n = size - start_pos;
  // e is relative to tail, not to the whole text, so it is compared with n, the length of the
  // tail.
  const Py_ssize_t e = quickpath::GetTokenEndUtf8PtrAndLen(tail, n, 0);
  if (e >= n) return 1;
  if (tail[e] != '|') return tail[e] == ':' && e + 1 == n;
  // "|", digits, "|", then optionally ":".
  Py_ssize_t i = e + 1;
  // At least one digit is required, so "x||" is refused. Each read of tail[i] follows a test of i
  // against n, because the tail may end after any part of the suffix.
  if (i >= n || !quickpath::IsDigit(tail[i])) return 0;
  while (i < n && quickpath::IsDigit(tail[i])) ++i;
  if (i >= n || tail[i] != '|') return 0;
  ++i;
  // For "x|3|:" n is 5 and i is now 4: the colon is there and 4 + 1 equals n, so the answer is 1.
  // With "x|3|:y" n is 6 and the answer is 0.
  return i == n || (tail[i] == ':' && i + 1 == n);
}

int IsPrivateName(PyObject* name) {
  const PyRef text = AsText(name);
  if (!text) return kTruthFailed;
  if (text.get() == Py_None) {
    RaiseNoneAttribute("startswith");
    return kTruthFailed;
  }
  const Py_ssize_t n = PyUnicode_GET_LENGTH(text.get());
  const auto underscore = [&](Py_ssize_t i) { return PyUnicode_READ_CHAR(text.get(), i) == '_'; };
  // The length test must come first, as the reads at 0, 1, n - 1 and n - 2 all need two
  // characters.
  if (n < 2 || !underscore(0) || !underscore(1)) return 0;
  if (!underscore(n - 1) || !underscore(n - 2)) return 1;
  // The name also ends in two underscores. Below five characters the two pairs overlap or have
  // nothing between them, so the ending does not count: "____" is private, "__a__" is not.
  return n < 5;
}

int IsSemiPrivateName(PyObject* name, Py_ssize_t start_pos) {
  const Py_ssize_t n = PyObject_Size(name);
  if (n < 0) return kTruthFailed;
  // Both characters must exist before they are read; a lone "_" has n - 2 equal to -1 and gives 0
  // at position 0.
  if (start_pos > n - 2) return 0;  // fewer than two characters from start_pos
  Py_ssize_t c;
  if (!CharAt(name, start_pos, &c)) return kTruthFailed;
  if (c != '_') return 0;
  if (!CharAt(name, start_pos + 1, &c)) return kTruthFailed;
  return c != '_';
}

// An empty range, with start at or beyond end, gives 1 without reading s.
int AllDotsInSlice(PyObject* s, Py_ssize_t start, Py_ssize_t end) {
  for (Py_ssize_t i = start; i < end; ++i) {
    Py_ssize_t c;
    if (!CharAt(s, i, &c)) return kTruthFailed;
    if (c != '.') return 0;
  }
  return 1;
}

int IsTupleLiteral(PyObject* code) {
  const Py_ssize_t n = PyObject_Size(code);
  if (n < 0) return kTruthFailed;
  if (n < 2) return 0;
  Py_ssize_t c;
  if (!CharAt(code, 0, &c)) return kTruthFailed;
  if (c != '(') return 0;
  // Index -1 reads the last character.
  if (!CharAt(code, -1, &c)) return kTruthFailed;
  if (c != ')') return 0;
  bool only_blanks = true;
  // The loop stops at the first character that is neither a space nor a tab. For "()" it does not
  // run at all, so only_blanks stays true and the text counts as an empty tuple.
  for (Py_ssize_t i = 1; i < n - 1 && only_blanks; ++i) {
    if (!CharAt(code, i, &c)) return kTruthFailed;
    only_blanks = c == ' ' || c == '\t';
  }
  if (only_blanks) return 1;  // an empty tuple
  // Only a comma outside inner brackets makes a tuple: "(a,)" gives 1, "(f(a, b))" gives 0. The
  // search starts at 1 so that the outer parenthesis does not itself count as nesting.
  const Py_ssize_t comma = NonNestedFind(code, gState->comma.get(), 1, api::kFindToEnd, 0);
  if (comma == kIndexFailed) return kTruthFailed;
  return comma >= 0;
}

// Returns a new reference on every successful path, the fail value included. A null fail_value, as
// when the script caller omits it, means None. Only a failed conversion of the digits to a number
// yields the fail value; an argument that AsBytes rejects, or None, still raises.
PyObject* AsInt(PyObject* digits, PyObject* fail_value) {
  if (!fail_value) fail_value = Py_None;
  const PyRef b = AsBytes(digits);
  if (!b) return nullptr;
  if (b.get() == Py_None) {
    RaiseNoLen(Py_None);
    return nullptr;
  }
  // One byte is settled without the general conversion: "7" gives 7, and any other single byte
  // cannot be an integer.
  if (PyBytes_GET_SIZE(b.get()) == 1) {
    const char c = PyBytes_AS_STRING(b.get())[0];
    return quickpath::IsDigit(c) ? PyLong_FromLong(c - '0') : vorn::NewRef(fail_value);
  }
  // int(b) in base 10: blanks, a sign and underscores between digits.
  PyObject* const value = PyNumber_Long(b.get());
  if (value) return value;
  PyErr_Clear();  // any failure gives the fail value
  return vorn::NewRef(fail_value);
}

// Whether x spells a float and not an integer.
int IsFloat(PyObject* x) {
  PyRef text = AsText(x);
  if (!text) return kTruthFailed;
  if (text.get() == Py_None) {
    RaiseNoLen(Py_None);
    return kTruthFailed;
  }
  Py_ssize_t n = PyUnicode_GET_LENGTH(text.get());
  if (n == 0) return 0;
  const Py_UCS4 first = PyUnicode_READ_CHAR(text.get(), 0);
  if (first == '+' || first == '-') {
    text = PyRef::Steal(PyUnicode_Substring(text.get(), 1, n));
    if (!text) return kTruthFailed;
    n -= 1;
    // A lone sign is no float. A blank after the sign is refused here because the float conversion
    // skips leading blanks and would accept "- 1.5" once the sign is gone.
    if (n == 0 || Py_UNICODE_ISSPACE(PyUnicode_READ_CHAR(text.get(), 0))) return 0;
  }
  const PyRef digits = PyRef::Steal(PyObject_CallMethod(text.get(), "isdigit", nullptr));
  if (!digits) return kTruthFailed;
  // Digits alone, with or without the sign removed above, spell an integer: "-12" gives 0, while
  // "1e5" goes on to the conversion.
  if (digits.get() == Py_True) return 0;
  // float(text) == float(str(float(text))): every finite value and the
  // infinities; never a NaN. A failed conversion is no float.
  const PyRef value = PyRef::Steal(PyFloat_FromString(text.get()));
  const PyRef shown = value ? PyRef::Steal(PyObject_Str(value.get())) : PyRef();
  const PyRef again = shown ? PyRef::Steal(PyFloat_FromString(shown.get())) : PyRef();
  // A failure at any of the three steps leaves again null. Past this test value is set too, so
  // both can be read as doubles.
  if (!again) {
    PyErr_Clear();
    return 0;
  }
  return PyFloat_AS_DOUBLE(value.get()) == PyFloat_AS_DOUBLE(again.get());
}

// Drops redundant enclosing parentheses; the same object when none.
PyObject* DropParens(PyObject* s) {
  if (!vorn::CheckNamedArg(s, &PyUnicode_Type, "s", true)) return nullptr;
  if (s == Py_None) {
    RaiseNoneAttribute("startswith");
    return nullptr;
  }
  // text owns a reference throughout, so the caller gets a new reference even when s itself comes
  // back. Each round removes at least the two parentheses, so the loop ends: "((x))" becomes "(x)"
  // and then "x".
  PyRef text = PyRef::Borrow(s);
  while (StartsWithParen(text.get())) {
    PyRef inner;
    const int step = DropParensStep(text.get(), &inner);
    if (step == kTruthFailed) return nullptr;
    if (step == 0) break;
    text = std::move(inner);
  }
  return text.release();
}

// ---- script forms ----

namespace {

// The final 1 makes only the first argument required. An omitted second one arrives as null, which
// AsInt reads as None and SizeArg as 0.
constexpr vorn::Params kAsIntParams{"AsInt", {"digits", "fail_value"}, 1};
constexpr vorn::Params kIsFloatParams{"IsFloat", {"x"}};
constexpr vorn::Params kSingleNameParams{"IsSingleNameWithSuffixes", {"b", "start_pos"}};
constexpr vorn::Params kPrivateParams{"IsPrivateName", {"name"}};
constexpr vorn::Params kSemiPrivateParams{"IsSemiPrivateName", {"name", "start_pos=0"}, 1};
constexpr vorn::Params kAllDotsParams{"AllDotsInSlice", {"s", "start", "end"}};
constexpr vorn::Params kSplitImportParams{"SplitImportModFromAttrib", {"dotted_name"}};
constexpr vorn::Params kTupleLiteralParams{"IsTupleLiteral", {"code"}};
constexpr vorn::Params kIndexedArgParams{"IsIndexedArgName", {"s"}};
constexpr vorn::Params kDropParensParams{"_DropParens", {"s"}};

bool SizeArg(PyObject* value, Py_ssize_t* out) {
  *out = value ? vorn::AsSsize(value) : 0;
  // -1 is also a legitimate value, so only a pending exception tells a failed conversion from it.
  return !(*out == -1 && PyErr_Occurred());
}

PyObject* PyAsInt(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  if (!kAsIntParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  return AsInt(arg[0], arg[1]);
}

PyObject* PyIsFloat(PyObject*, PyObject* x) { return TruthObject(IsFloat(x)); }

PyObject* PyIsSingleNameWithSuffixes(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  Py_ssize_t start_pos;
  // The order matters: arg[1] is filled by Unpack, so SizeArg may look at it only after that
  // succeeded.
  if (!kSingleNameParams.Unpack(args, nargs, kwnames, arg) || !SizeArg(arg[1], &start_pos)) return nullptr;
  return TruthObject(IsSingleNameWithSuffixes(arg[0], start_pos));
}

PyObject* PyIsPrivateName(PyObject*, PyObject* name) { return TruthObject(IsPrivateName(name)); }

PyObject* PyIsSemiPrivateName(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  Py_ssize_t start_pos;
  if (!kSemiPrivateParams.Unpack(args, nargs, kwnames, arg) || !SizeArg(arg[1], &start_pos)) return nullptr;
  return TruthObject(IsSemiPrivateName(arg[0], start_pos));
}

PyObject* PyAllDotsInSlice(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[3];
  Py_ssize_t start, end;
  if (!kAllDotsParams.Unpack(args, nargs, kwnames, arg) || !SizeArg(arg[1], &start) || !SizeArg(arg[2], &end)) {
    return nullptr;
  }
  return TruthObject(AllDotsInSlice(arg[0], start, end));
}

PyObject* PyIsTupleLiteral(PyObject*, PyObject* code) { return TruthObject(IsTupleLiteral(code)); }

PyObject* PyIsIndexedArgName(PyObject*, PyObject* s) {
  Py_ssize_t c;
  if (!CharAt(s, 0, &c)) return nullptr;
  if (c != ':') Py_RETURN_FALSE;
  // The second character is read only after a leading ":", so "x" answers False without needing
  // one.
  if (!CharAt(s, 1, &c)) return nullptr;
  return PyBool_FromLong(c == kArgKind);
}

PyObject* PyDropParens(PyObject*, PyObject* s) { return DropParens(s); }

PyObject* PySplitImportModFromAttrib(PyObject*, PyObject* dotted_name) {
  // rfind as the value's own method: bytes refuse the str argument.
  const PyRef found = PyRef::Steal(PyObject_CallMethod(dotted_name, "rfind", "O", gState->dot.get()));
  if (!found) return nullptr;
  const Py_ssize_t dot = PyLong_AsSsize_t(found.get());
  // rfind answers -1 for a missing dot, so the exception check separates that from a failed
  // conversion.
  if (dot == -1 && PyErr_Occurred()) return nullptr;
  if (dot < 0) return PyTuple_Pack(2, dotted_name, Py_None);
  // Tells whether everything up to and including the last dot is dots, as in the relative import
  // "..x".
  const int relative = AllDotsInSlice(dotted_name, 0, dot + 1);
  if (relative == kTruthFailed) return nullptr;
  const Py_ssize_t n = PyObject_Size(dotted_name);
  if (n < 0) return nullptr;
  // A relative module keeps its last dot, as the dots are its whole name: "..x" has dot at 1 and
  // gives "..", while "a.b" gives "a".
  const PyRef module = PyRef::Steal(PySequence_GetSlice(dotted_name, 0, relative ? dot + 1 : dot));
  const PyRef attribute = module ? PyRef::Steal(PySequence_GetSlice(dotted_name, dot, n)) : PyRef();
  if (!attribute) return nullptr;
  return PyTuple_Pack(2, module.get(), attribute.get());
}

}  // namespace

// Method rows take the argument array with keyword names and unpack it through their Params;
// MethodO rows receive their single argument directly. New rows go before kMethodsEnd, which
// closes the table.
const PyMethodDef kPredicateRows[] = {
    vorn::Method<&PyAsInt>(kAsIntParams, "The integer a decimal text holds, or fail_value."),
    vorn::MethodO<&PyIsFloat>(kIsFloatParams, "Whether the text spells a float and not an integer."),
    vorn::Method<&PyIsSingleNameWithSuffixes>(
        kSingleNameParams, "Whether the UTF-8 text from start_pos is one name with an optional '|n|' and ':'."),
    vorn::MethodO<&PyIsPrivateName>(kPrivateParams, "Whether the name begins with '__' and does not end with '__'."),
    vorn::Method<&PyIsSemiPrivateName>(kSemiPrivateParams,
                                       "Whether exactly one underscore begins the name at start_pos."),
    vorn::Method<&PyAllDotsInSlice>(kAllDotsParams, "Whether s[start:end] holds nothing but '.'."),
    vorn::MethodO<&PySplitImportModFromAttrib>(kSplitImportParams,
                                               "(module, attribute or None): the import text split at its last '.'."),
    vorn::MethodO<&PyIsTupleLiteral>(kTupleLiteralParams,
                                     "Whether the code is a tuple in parentheses: empty, or with a comma outside "
                                     "brackets."),
    vorn::MethodO<&PyIsIndexedArgName>(kIndexedArgParams, "Whether s begins with ':a'."),
    vorn::MethodO<&PyDropParens>(kDropParensParams, "s without redundant enclosing parentheses."),
    vorn::kMethodsEnd};

}  // namespace zorezive::namefacts
