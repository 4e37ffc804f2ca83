// Parameters of a def signature: CArgTextInfo, one parameter (or one
// argument of a call), and the parsers that read a parameter list as the
// scanners write it, "(self,x: int=3,*args,y,**kw)".
#include <Python.h>

#include <cstddef>
#include <string_view>

#include "common/args.h"
#include "common/methods.h"
#include "common/types.h"
#include "zorezive/namefacts/namefacts.h"

namespace zorezive::namefacts {

using api::ArgTextInfoObject;

namespace {

// Code below matches fields by this order: NewArgTextInfo's slots, the defaults of the
// constructor, the current values in Replace and both Params name lists. CheckValue is handed
// index 4 as the value. A field added or moved must change in all of them together.
constexpr int kArgFields = 7;  // name, pos_index, prefix, type_hint, value, pos_only, kw_only

// The view borrows the buffer of b and must not outlive it. The macros check no type, so b has to
// be known as bytes before the call.
std::string_view BytesView(PyObject* b) { return {PyBytes_AS_STRING(b), static_cast<size_t>(PyBytes_GET_SIZE(b))}; }

// The constructor's check, made when assertions run: a value (a default or
// an argument's text) never keeps the star of a star argument.
bool CheckValue(PyObject* value) {
  // None means "no value" and passes. With assertions on, anything else must be a str or bytes
  // that is empty or starts with another character than "*"; an int, say, leaves ok false and
  // raises AssertionError.
  if (!vorn::AssertionsEnabled() || value == Py_None) return true;
  bool ok = false;
  if (PyUnicode_Check(value)) {
    ok = PyUnicode_GET_LENGTH(value) == 0 || PyUnicode_READ_CHAR(value, 0) != '*';
  } else if (PyBytes_Check(value)) {
    ok = PyBytes_GET_SIZE(value) == 0 || PyBytes_AS_STRING(value)[0] != '*';
  }
  if (!ok) PyErr_SetNone(PyExc_AssertionError);
  return ok;
}

// A new CArgTextInfo of `type` holding the seven fields (borrowed), in
// layout order.
PyObject* NewArgTextInfo(PyTypeObject* type, PyObject* const (&fields)[kArgFields]) {
  // Checked before the allocation, so a refused value leaves nothing to release.
  if (!CheckValue(fields[4])) return nullptr;
  PyObject* const obj = type->tp_alloc(type, 0);
  if (!obj) return nullptr;
  auto* const arg = vorn::As<ArgTextInfoObject>(obj);
  // Entry i here must be the home of fields[i]; the loop below pairs them by index alone.
  PyObject** const slots[kArgFields] = {&arg->name,  &arg->pos_index, &arg->prefix, &arg->type_hint,
                                        &arg->value, &arg->pos_only,  &arg->kw_only};
  // The record takes its own reference to each field, None included, so callers keep and release
  // theirs as before.
  for (int i = 0; i < kArgFields; ++i) *slots[i] = vorn::NewRef(fields[i]);
  return obj;
}

// A parameter record made by the parser.
PyObject* NewParameter(PyObject* name, Py_ssize_t pos_index, PyObject* prefix, PyObject* type_hint, PyObject* value,
                       bool pos_only, bool kw_only) {
  // Held only until the record has taken its own reference. A position of -1 stands for "none", as
  // for markers and star parameters.
  const PyRef index = PyRef::Steal(PyLong_FromSsize_t(pos_index));
  if (!index) return nullptr;
  PyObject* const fields[kArgFields] = {
      name, index.get(), prefix, type_hint, value, pos_only ? Py_True : Py_False, kw_only ? Py_True : Py_False};
  // The class comes from the module state, so AddArgTextInfoClass must have run before anything is
  // parsed.
  return NewArgTextInfo(vorn::AsType(gState->arg_text_info_class), fields);
}

// The "/" or "*" marker: no name, position or text.
PyObject* NewMarker(PyObject* prefix) { return NewParameter(Py_None, -1, prefix, Py_None, Py_None, false, false); }

// One parameter as the scanners write it: an optional "*" or "**", the name,
// an optional ":" and hint, an optional "=" and default.
PyObject* ParameterOfPart(std::string_view part, Py_ssize_t pos_index, bool kw_only, bool pos_only,
                          bool from_typeshed_pyi) {
  PyObject* prefix = Py_None;
  size_t name_start = 0;
  // The order of these tests matters: "**kw" also starts with "*", and a bare "*" would otherwise
  // be read as a star parameter with an empty name. The two markers return at once, so they carry
  // false flags even when the caller passed kw_only or pos_only as true.
  if (part.starts_with("**")) {
    prefix = gState->double_star.get();
    name_start = 2;
  } else if (part == "*") {
    return NewMarker(gState->star.get());
  } else if (part.starts_with("*")) {
    prefix = gState->star.get();
    name_start = 1;
  } else if (part == "/") {
    return NewMarker(gState->slash.get());
  }
  const Py_ssize_t size = static_cast<Py_ssize_t>(part.size());
  // The first token from the name's start; blanks before it stay in the name.
  const Py_ssize_t name_end = quickpath::GetTokenEndUtf8PtrAndLen(part.data(), size, name_start);
  PyRef name = Utf8ToText(part.substr(name_start, static_cast<size_t>(name_end) - name_start));
  if (!name) return nullptr;
  if (from_typeshed_pyi) {
    // Stubs mark positional-only parameters by a private name.
    const int is_private = IsPrivateName(name.get());
    // Failure is told apart first, so that an error is not taken for a yes or no.
    if (is_private == kTruthFailed) return nullptr;
    if (is_private) {
      // Drops the two leading characters, so a private "__x" is recorded as "x". The flag set
      // below overrides what the caller passed.
      name = PyRef::Steal(PyUnicode_Substring(name.get(), 2, PyUnicode_GET_LENGTH(name.get())));
      if (!name) return nullptr;
      pos_only = true;
    }
  }
  // A byte offset into part, so shortening the name above does not move it. For "x: int=3" it is
  // 1, the ":"; the "=" is found at 6, bytes 2 to 5 strip to the hint "int", and byte 7 on gives
  // the default "3".
  Py_ssize_t pos = name_end;
  PyRef hint = PyRef::Borrow(Py_None);
  // The ":" must stand right at the name's end, as must the "=" when there is no hint. Any other
  // byte there leaves both hint and default None.
  if (pos < size && part[static_cast<size_t>(pos)] == ':') {
    Py_ssize_t equals = FindInUtf8(part, "=", pos + 1, api::kFindToEnd, false);
    // An error is separated from "not found" before the test below, which makes the hint run to
    // the end of the part.
    if (equals == kIndexFailed) return nullptr;
    if (equals < 0) equals = size;
    // "x:=3" has nothing between the signs and keeps the hint None, while "x: =3" has a blank
    // there and gets an empty str.
    if (pos + 1 < equals) {
      hint = StrippedText(part.substr(static_cast<size_t>(pos) + 1, static_cast<size_t>(equals - pos - 1)));
      if (!hint) return nullptr;
    }
    // Now at the "=" or at the end of the part, so the test for a default serves parameters with
    // and without a hint.
    pos = equals;
  }
  PyRef value = PyRef::Borrow(Py_None);
  // An "=" that ends the part leaves the default None. Later signs belong to the text: "x=a==b"
  // gives "a==b".
  if (pos < size && part[static_cast<size_t>(pos)] == '=' && pos + 1 < size) {
    value = StrippedText(part.substr(static_cast<size_t>(pos) + 1));
    if (!value) return nullptr;
  }
  // Keyword-only and star parameters are recorded with position -1, whatever pos_index the caller
  // passed.
  const bool positional = !kw_only && prefix == Py_None;
  return NewParameter(name.get(), positional ? pos_index : -1, prefix, hint.get(), value.get(), pos_only, kw_only);
}

// ---- CArgTextInfo as scripts see it ----

constexpr vorn::Params kArgTextInfoParams{
    "CArgTextInfo", {"name", "pos_index", "prefix_in_def", "type_hint", "value", "pos_only=False", "kw_only=False"}, 2};
// No field is required here. The third one is called "prefix", like the attribute, where the
// constructor calls it "prefix_in_def".
constexpr vorn::Params kReplaceParams{
    "_replace", {"name", "pos_index", "prefix", "type_hint", "value", "pos_only", "kw_only"}, 0};

PyObject* NewArgTextInfoFromClass(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  PyObject* arg[kArgFields];
  if (!kArgTextInfoParams.Unpack(args, kwargs, arg)) return nullptr;
  // The first two have no default because the Params above make them required; a null must not
  // reach NewArgTextInfo, which takes a reference to every field.
  PyObject* const defaults[kArgFields] = {nullptr, nullptr, Py_None, Py_None, Py_None, Py_False, Py_False};
  for (int i = 0; i < kArgFields; ++i) {
    if (!arg[i]) arg[i] = defaults[i];
  }
  return NewArgTextInfo(type, arg);
}

// A new plain CArgTextInfo with the fields given replaced; a field not
// given keeps this record's value (None given is a value like any other).
PyObject* Replace(ArgTextInfoObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[kArgFields];
  if (!kReplaceParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  // Borrowed from self, which stays alive during the call; the new record takes its own
  // references. A kept value goes through CheckValue again like a new one.
  PyObject* const current[kArgFields] = {self->name,  self->pos_index, self->prefix, self->type_hint,
                                         self->value, self->pos_only,  self->kw_only};
  for (int i = 0; i < kArgFields; ++i) {
    if (!arg[i]) arg[i] = current[i];
  }
  return NewArgTextInfo(vorn::AsType(gState->arg_text_info_class), arg);
}

using ArgTextInfoRefs =
    vorn::RefFields<ArgTextInfoObject, &ArgTextInfoObject::name, &ArgTextInfoObject::pos_index,
                    &ArgTextInfoObject::prefix, &ArgTextInfoObject::type_hint, &ArgTextInfoObject::value,
                    &ArgTextInfoObject::pos_only, &ArgTextInfoObject::kw_only>;

PyMethodDef kArgTextInfoMethods[] = {
    vorn::Method<&Replace>(kReplaceParams,
                           "A new CArgTextInfo with the fields given replaced; a field not given keeps its value."),
    vorn::kMethodsEnd};

PyMemberDef kArgTextInfoMembers[] = {vorn::Member<&ArgTextInfoObject::name>("name", nullptr),
                                     vorn::Member<&ArgTextInfoObject::pos_index>("pos_index", nullptr),
                                     vorn::Member<&ArgTextInfoObject::prefix>("prefix", nullptr),
                                     vorn::Member<&ArgTextInfoObject::type_hint>("type_hint", nullptr),
                                     vorn::Member<&ArgTextInfoObject::value>("value", nullptr),
                                     vorn::Member<&ArgTextInfoObject::pos_only>("pos_only", nullptr),
                                     vorn::Member<&ArgTextInfoObject::kw_only>("kw_only", nullptr),
                                     vorn::kMembersEnd};

// The fields can hold arbitrary objects and so form cycles, hence traverse and clear beside
// dealloc. No tp_init is needed: object's accepts the arguments when a class overrides only
// tp_new.
PyType_Slot kArgTextInfoSlots[] = {
    {Py_tp_new, vorn::SlotFn<&NewArgTextInfoFromClass>},
    {Py_tp_dealloc, vorn::SlotFn<&ArgTextInfoRefs::Dealloc>},
    {Py_tp_traverse, vorn::SlotFn<&ArgTextInfoRefs::Traverse>},
    {Py_tp_clear, vorn::SlotFn<&ArgTextInfoRefs::Clear>},
    {Py_tp_methods, kArgTextInfoMethods},
    {Py_tp_members, kArgTextInfoMembers},
    vorn::DocSlot("CArgTextInfo", kArgTextInfoParams, "One parameter of a def signature, or one argument of a call."),
    {0, nullptr}};

PyType_Spec kArgTextInfoSpec{.name = "zorezive.namefacts.CArgTextInfo",
                             .basicsize = sizeof(ArgTextInfoObject),
                             .flags = vorn::kGcTypeFlags,
                             .slots = kArgTextInfoSlots};

}  // namespace

// Returns an empty PyRef with the exception set on failure. Malformed UTF-8 is no failure: it is
// decoded again with U+FFFD in place of the bad bytes.
PyRef Utf8ToText(std::string_view utf8) {
  const Py_ssize_t n = static_cast<Py_ssize_t>(utf8.size());
  PyObject* const text = PyUnicode_DecodeUTF8(utf8.data(), n, "strict");
  if (text) return PyRef::Steal(text);
  // Other errors, such as running out of memory, are passed on and not retried.
  if (!PyErr_ExceptionMatches(PyExc_UnicodeDecodeError)) return {};
  PyErr_Clear();
  return PyRef::Steal(PyUnicode_DecodeUTF8(utf8.data(), n, "replace"));
}

// The argument must be a str. "  int " gives start 2 and end 5, so "int"; text of blanks alone
// ends with start equal to end and gives an empty str. With nothing to strip, the same object is
// handed back without a copy.
PyRef StrippedStr(PyObject* text) {
  const Py_ssize_t n = PyUnicode_GET_LENGTH(text);
  Py_ssize_t start = 0, end = n;
  while (start < end && Py_UNICODE_ISSPACE(PyUnicode_READ_CHAR(text, start))) ++start;
  while (end > start && Py_UNICODE_ISSPACE(PyUnicode_READ_CHAR(text, end - 1))) --end;
  if (start == 0 && end == n) return PyRef::Borrow(text);
  return PyRef::Steal(PyUnicode_Substring(text, start, end));
}

// Decoding comes before stripping, so blanks outside ASCII, such as a no-break space, are removed
// too.
PyRef StrippedText(std::string_view utf8) {
  const PyRef text = Utf8ToText(utf8);
  return text ? StrippedStr(text.get()) : PyRef();
}

// ---- the parsers ----

namespace {

// arg_def_bytes: the bytes of one parameter (None: AttributeError).
PyObject* TextArgInfoForDefText(PyObject* arg_def_bytes, Py_ssize_t pos_index, bool kw_only, bool pos_only,
                                bool from_typeshed_pyi) {
  if (arg_def_bytes == Py_None) {
    RaiseNoneAttribute("startswith");
    return nullptr;
  }
  if (!PyBytes_Check(arg_def_bytes)) {
    PyErr_Format(PyExc_TypeError, "expected bytes, %.200s found", Py_TYPE(arg_def_bytes)->tp_name);
    return nullptr;
  }
  return ParameterOfPart(BytesView(arg_def_bytes), pos_index, kw_only, pos_only, from_typeshed_pyi);
}

}  // namespace

// Returns a new list, or null with an exception. For "(self,x: int=3,*args,y,**kw)" self gets
// position 0 and x gets 1; *args, y and **kw get -1 and are keyword-only, the star parameter
// itself included.
PyObject* TextArgInfoListForSignature(PyObject* signature, bool from_pyi_file, bool all_pos_only_args) {
  if (signature == Py_None) {
    RaiseNoLen(signature);
    return nullptr;
  }
  if (!PyBytes_Check(signature)) {
    PyErr_Format(PyExc_TypeError, "expected bytes, %.200s found", Py_TYPE(signature)->tp_name);
    return nullptr;
  }
  const std::string_view sig = BytesView(signature);
  // The ")" that closes the list opened at 0.
  const Py_ssize_t close = FindInUtf8(sig, ")", 1, static_cast<Py_ssize_t>(sig.size()), false);
  if (close == kIndexFailed) return nullptr;
  PyRef args = PyRef::Steal(PyList_New(0));
  // A signature without a closing ")" and an empty "()" both give an empty list. If the list could
  // not be made, release() returns null with the error still set.
  if (!args || close < 0 || close == 1) return args.release();

  const PyRef comma = PyRef::Steal(PyBytes_FromStringAndSize(",", 1));
  // The range 1 to close leaves out both parentheses. A failed comma leaves parts empty too, so
  // one test covers both errors.
  const PyRef parts = comma ? PyRef::Steal(NonNestedSplitBytes(signature, comma.get(), 1, close, 0)) : PyRef();
  if (!parts) return nullptr;
  const Py_ssize_t n = PyList_GET_SIZE(parts.get());
  // Parameters before the last "/" are positional-only.
  Py_ssize_t last_slash = -1;
  // A separate pass, because a parameter must know of a "/" that comes after it. In "(a,/,b)"
  // last_slash is 1: a is positional-only at position 0, and b is an ordinary parameter at
  // position 1. Without a "/" it stays -1 and no index is below it.
  for (Py_ssize_t i = 0; i < n; ++i) {
    if (BytesView(PyList_GET_ITEM(parts.get(), i)) == "/") last_slash = i;
  }
  Py_ssize_t pos_index = 0;
  bool kw_only = false;
  for (Py_ssize_t i = 0; i < n; ++i) {
    const std::string_view part = BytesView(PyList_GET_ITEM(parts.get(), i));
    // A trailing comma, as in "(a,)", can leave an empty part. Skipping it inside the loop keeps i
    // in step with last_slash, which counts empty parts too.
    if (part.empty()) continue;
    // A bare "*", "*args" or "**kw": what follows is keyword-only.
    if (part.front() == '*') kw_only = true;
    const PyRef arg =
        PyRef::Steal(ParameterOfPart(part, pos_index, kw_only, all_pos_only_args || i < last_slash, from_pyi_file));
    // The list takes its own reference, and on failure the partly filled list is released with
    // args.
    if (!arg || PyList_Append(args.get(), arg.get()) < 0) return nullptr;
    // Star parameters and the markers take no position.
    if (!kw_only && part != "/") ++pos_index;
  }
  return args.release();
}

// Needs gState to exist. The three strings are what ParameterOfPart stores as prefixes, so they
// must be in place before the first parse.
int AddArgTextInfoClass(PyObject* module) {
  State& s = *gState;
  s.star = vorn::Interned("*");
  s.double_star = vorn::Interned("**");
  s.slash = vorn::Interned("/");
  if (!s.star || !s.double_star || !s.slash) return -1;
  s.arg_text_info_class = PyRef::Steal(reinterpret_cast<PyObject*>(vorn::AddHeapType(module, &kArgTextInfoSpec)));
  return s.arg_text_info_class ? 0 : -1;
}

// ---- script forms ----

namespace {

constexpr vorn::Params kListParams{
    "_TextArgInfoListForSignature", {"signature", "from_pyi_file", "all_pos_only_args=False"}, 2};
constexpr vorn::Params kDefTextParams{"_TextArgInfoForDefText",
                                      {"arg_def_bytes", "pos_index", "kw_only", "pos_only", "from_typeshed_pyi"}};

// A null value, an optional argument left out, counts as false. Returns false when the truth test
// raised, with that exception set.
bool Truth(PyObject* value, bool* out) {
  const int truth = value ? PyObject_IsTrue(value) : 0;
  *out = truth > 0;
  return truth >= 0;
}

PyObject* PyTextArgInfoListForSignature(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[3];
  bool from_pyi = false, all_pos_only = false;
  // The chain stops at the first failure, so arg is read only after Unpack has filled it, and each
  // failing step leaves its own exception.
  if (!kListParams.Unpack(args, nargs, kwnames, arg) ||
      !vorn::CheckNamedArg(arg[0], &PyBytes_Type, "signature", true) || !Truth(arg[1], &from_pyi) ||
      !Truth(arg[2], &all_pos_only)) {
    return nullptr;
  }
  return TextArgInfoListForSignature(arg[0], from_pyi, all_pos_only);
}

PyObject* PyTextArgInfoForDefText(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[5];
  bool kw_only = false, pos_only = false, from_pyi = false;
  if (!kDefTextParams.Unpack(args, nargs, kwnames, arg) ||
      !vorn::CheckNamedArg(arg[0], &PyBytes_Type, "arg_def_bytes", true)) {
    return nullptr;
  }
  const Py_ssize_t pos_index = vorn::AsSsize(arg[1]);
  // -1 is also a valid position, so only a pending exception marks a failed conversion. It is
  // tested before the truth tests, which may run Python code and must not start with an exception
  // set.
  if ((pos_index == -1 && PyErr_Occurred()) || !Truth(arg[2], &kw_only) || !Truth(arg[3], &pos_only) ||
      !Truth(arg[4], &from_pyi)) {
    return nullptr;
  }
  return TextArgInfoForDefText(arg[0], pos_index, kw_only, pos_only, from_pyi);
}

}  // namespace

// Each row names the same Params its function unpacks with; the two must be changed together.
const PyMethodDef kSignatureRows[] = {
    vorn::Method<&PyTextArgInfoListForSignature>(
        kListParams, "A CArgTextInfo for each parameter of the list that opens the signature (bytes)."),
    vorn::Method<&PyTextArgInfoForDefText>(kDefTextParams, "The CArgTextInfo of one parameter's text."),
    vorn::kMethodsEnd};

}  // namespace zorezive::namefacts
