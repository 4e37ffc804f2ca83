// Def records: the kind prefix, the def's scope name, its signature as the
// scanners write it and its decorators, ":mC|0|.f|0|(self)->int @property".
// Building them, reading them back into CDefInfo, splitting a signature,
// and the scope name that a class or def record defines.
#include <Python.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "common/args.h"
#include "common/methods.h"
#include "common/types.h"
#include "zorezive/namefacts/namefacts.h"

namespace zorezive::namefacts {
namespace {

// Used when a record has no usable parameter list. Being a literal, it can be viewed independently
// of any record, and its two characters pass the size test in UnpackDefInfoStr, so it is parsed as
// a list without parameters.
constexpr std::string_view kEmptySignature = "()";

// The view borrows the buffer of b and is valid only while the caller holds a reference to b. The
// length is explicit, so an embedded NUL does not cut it short.
std::string_view BytesView(PyObject* b) { return {PyBytes_AS_STRING(b), static_cast<size_t>(PyBytes_GET_SIZE(b))}; }

// The range is half-open and needs 0 <= start <= end: a smaller end would turn into a huge
// unsigned count, and a start past the end of b makes substr throw.
std::string_view Slice(std::string_view b, Py_ssize_t start, Py_ssize_t end) {
  return b.substr(static_cast<size_t>(start), static_cast<size_t>(end - start));
}

// A null value, meaning an argument that was not given, reads as false. The function's own result
// says only whether the truth test succeeded; false means an exception is set.
bool Truth(PyObject* value, bool* out) {
  const int truth = value ? PyObject_IsTrue(value) : 0;
  *out = truth > 0;
  return truth >= 0;
}

// substr shortens the range at the end of b, so an empty or one-byte record compares unequal
// instead of throwing.
bool IsDefPrefix(std::string_view b) {
  const std::string_view kind = b.substr(0, 2);
  return kind == ":d" || kind == ":m" || kind == ":U";
}

// The pieces of a def record, as offsets into it.
struct DefRecordLayout {
  // Equals the record's size when no parameter list follows the scope name, so that everything
  // after the kind is scope name.
  Py_ssize_t scope_end;  // the scope name is [kPrefixLen, scope_end)
  std::string_view signature;
  Py_ssize_t decorators_from = -1;  // where the search for decorators starts, -1 for none
};

// Finds the pieces of the record b. False with an exception set: an error
// of the search, or a record without a parameter list when assertions run.
bool ReadLayout(std::string_view b, PyObject* record, DefRecordLayout* out) {
  const Py_ssize_t size = static_cast<Py_ssize_t>(b.size());
  const Py_ssize_t prefix_len = kPrefixLen;
  // A scope name beginning with the typing-module symbol "()" is no list.
  const Py_ssize_t start = b.size() >= 4 && b.substr(2, 2) == "()" ? prefix_len + 2 : prefix_len;
  // Traced for ":mC|0|.f|0|(self)->int @property": open is 11, close is 16 and "@" is at 23. The
  // scope name ends at 11, the signature is [11, 22), which is "(self)->int", and the decorators
  // are searched from 22.
  const Py_ssize_t open = FindInUtf8(b, "(", start, api::kFindToEnd, false);
  if (open == kIndexFailed) return false;
  Py_ssize_t close = -1;
  if (open >= 0) {
    // This is the first ")" after the opening one and need not be its partner. For "(a=(1,
    // 2))->int" it is the inner one, which does no harm because the signature runs on to the blank
    // before "@" or to the end of the record.
    close = FindInUtf8(b, ")", open + 1, api::kFindToEnd, false);
    if (close == kIndexFailed) return false;
  }
  // An open below 3 would leave no byte for the scope name after the two-byte kind. When
  // assertions are off, such a record goes on and gets the empty signature below.
  if (vorn::AssertionsEnabled() && (open < 3 || close <= open)) {
    PyErr_Format(PyExc_AssertionError, "No signature in: %R", record);
    return false;
  }
  out->scope_end = open > prefix_len ? open : size;
  if (close <= open || open <= prefix_len) {
    out->signature = kEmptySignature;
    return true;
  }
  Py_ssize_t end = close + 1;
  if (end < size) {
    // The search starts behind the ")" found above, so an "@" before it, for instance in a default
    // value, is not taken for a decorator.
    const Py_ssize_t at = FindInUtf8(b, "@", end, api::kFindToEnd, false);
    if (at == kIndexFailed) return false;
    // The blank written before the first "@" belongs to no field.
    end = at < 0 ? size : at - 1;
    // Stays unset when no "@" was found; UnpackDefInfoStr then skips the decorator search
    // altogether.
    if (end < size) out->decorators_from = end;
  }
  out->signature = Slice(b, open, end);
  return true;
}

// The decorator texts, from the first "@" at or after `from`: each from just
// after its "@" up to the byte (the blank) before the next one, or to the
// end; not stripped.
PyRef Decorators(std::string_view b, Py_ssize_t from) {
  const Py_ssize_t size = static_cast<Py_ssize_t>(b.size());
  Py_ssize_t at = FindInUtf8(b, "@", from, api::kFindToEnd, false);
  if (at == kIndexFailed) return {};
  PyRef list = PyRef::Steal(PyList_New(0));
  while (list && at >= 0) {
    // For " @a @b" the first "@" is at 1 and the next at 4, so the text ends at 3 and is "a". The
    // last round finds no next one, takes "b" up to the end, and the -1 stored in at stops the
    // loop.
    const Py_ssize_t next = FindInUtf8(b, "@", at + 1, api::kFindToEnd, false);
    if (next == kIndexFailed) return {};
    const Py_ssize_t end = next < 0 ? size : next - 1;
    // Two adjacent "@" would put the end before the start; raising it to at + 1 gives an empty
    // text instead of a negative length.
    const PyRef text = Utf8ToText(Slice(b, at + 1, end < at + 1 ? at + 1 : end));
    if (!text || PyList_Append(list.get(), text.get()) < 0) return {};
    at = next;
  }
  return list;
}

// Builtins' __init__ and __new__ take every parameter by position.
int TakesAllByPosition(PyObject* scope_name) {
  const PyRef leaf = PyRef::Steal(LeafScopeName(scope_name));
  const PyRef split = leaf ? PyRef::Steal(SplitScopeNameFromSuffixes(leaf.get())) : PyRef();
  if (!split) return kTruthFailed;
  // Borrowed from split, which has to stay alive until both comparisons are done. Those
  // comparisons cannot fail, so the only error results come from the two calls above.
  PyObject* const name = PyTuple_GET_ITEM(split.get(), 0);
  return PyUnicode_CompareWithASCIIString(name, "__init__") == 0 ||
         PyUnicode_CompareWithASCIIString(name, "__new__") == 0;
}

// The return hint after "->", stripped; None without one or when empty.
PyRef ReturnHint(std::string_view signature) {
  // In "(self)->int" the arrow is at 6 and the hint starts at 8. Null is kept for errors alone; a
  // missing or blank hint is a reference to None, so callers can tell the two apart.
  const Py_ssize_t arrow = FindInUtf8(signature, "->", 0, api::kFindToEnd, false);
  if (arrow == kIndexFailed) return {};
  if (arrow < 0) return PyRef::Borrow(Py_None);
  PyRef hint = StrippedText(signature.substr(static_cast<size_t>(arrow) + 2));
  if (hint && PyUnicode_GET_LENGTH(hint.get()) == 0) return PyRef::Borrow(Py_None);
  return hint;
}

// ---- CDefInfo ----

using api::DefInfoObject;

constexpr int kDefFields = 6;  // prefix, scope_name, signature, decorators, arg_info_list, return_hint

// The order of fields must be that of slots and of kDefInfoParams, because NewDefInfoFromClass
// passes its unpacked arguments straight on. The object takes its own reference to each value and
// the caller keeps its own.
PyObject* NewDefInfo(PyTypeObject* type, PyObject* const (&fields)[kDefFields]) {
  PyObject* const obj = type->tp_alloc(type, 0);
  if (!obj) return nullptr;
  auto* const info = vorn::As<DefInfoObject>(obj);
  PyObject** const slots[kDefFields] = {&info->prefix,     &info->scope_name,    &info->signature,
                                        &info->decorators, &info->arg_info_list, &info->return_hint};
  for (int i = 0; i < kDefFields; ++i) *slots[i] = vorn::NewRef(fields[i]);
  return obj;
}

// The 4 is the number of required parameters, and the loop in NewDefInfoFromClass starts at the
// same index; change them together.
constexpr vorn::Params kDefInfoParams{
    "CDefInfo", {"prefix", "scope_name", "signature", "decorators", "arg_info_list", "return_hint"}, 4};

PyObject* NewDefInfoFromClass(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  PyObject* arg[kDefFields];
  if (!kDefInfoParams.Unpack(args, kwargs, arg)) return nullptr;
  // Unpack leaves an omitted optional argument null. It becomes None here, so the object holds a
  // real value in each field, as it does when UnpackDefInfoStr builds it.
  for (int i = 4; i < kDefFields; ++i) {
    if (!arg[i]) arg[i] = Py_None;
  }
  return NewDefInfo(type, arg);
}

PyObject* DefInfoRepr(PyObject* self) {
  const auto* const info = vorn::As<DefInfoObject>(self);
  return PyUnicode_FromFormat("CDefInfo(%R, %R, %R, %R, %R, %R)", info->prefix, info->scope_name, info->signature,
                              info->decorators, info->arg_info_list, info->return_hint);
}

using DefInfoRefs =
    vorn::RefFields<DefInfoObject, &DefInfoObject::prefix, &DefInfoObject::scope_name, &DefInfoObject::signature,
                    &DefInfoObject::decorators, &DefInfoObject::arg_info_list, &DefInfoObject::return_hint>;

PyMemberDef kDefInfoMembers[] = {vorn::Member<&DefInfoObject::prefix>("prefix", nullptr),
                                 vorn::Member<&DefInfoObject::scope_name>("scope_name", nullptr),
                                 vorn::Member<&DefInfoObject::signature>("signature", nullptr),
                                 vorn::Member<&DefInfoObject::decorators>("decorators", nullptr),
                                 vorn::Member<&DefInfoObject::arg_info_list>("arg_info_list", nullptr),
                                 vorn::Member<&DefInfoObject::return_hint>("return_hint", nullptr),
                                 vorn::kMembersEnd};

// The fields accept arbitrary objects and may form reference cycles, so the type needs the
// traverse and clear slots. A new object field must be added to DefInfoRefs as well, or the
// collector would not see it and dealloc would not release it.
PyType_Slot kDefInfoSlots[] = {
    {Py_tp_new, vorn::SlotFn<&NewDefInfoFromClass>},
    {Py_tp_dealloc, vorn::SlotFn<&DefInfoRefs::Dealloc>},
    {Py_tp_traverse, vorn::SlotFn<&DefInfoRefs::Traverse>},
    {Py_tp_clear, vorn::SlotFn<&DefInfoRefs::Clear>},
    {Py_tp_repr, vorn::SlotFn<&DefInfoRepr>},
    {Py_tp_members, kDefInfoMembers},
    vorn::DocSlot("CDefInfo", kDefInfoParams, "One def record read back by UnpackDefInfoStr."),
    {0, nullptr}};

PyType_Spec kDefInfoSpec{.name = "zorezive.namefacts.CDefInfo",
                         .basicsize = sizeof(DefInfoObject),
                         .flags = vorn::kGcTypeFlags,
                         .slots = kDefInfoSlots};

// ---- building ----

// Whether prefix equals one of the def kind prefixes. 1, 0 or -1.
int IsDefKindPrefix(PyObject* prefix) {
  // A comparison that raises gives -1, which leaves the loop just like a match does, so no further
  // comparison runs with an exception set.
  for (PyObject* const kind : {kMethodPrefix, kUnboundMethodPrefix, kFunctionPrefix}) {
    const int equal = PyObject_RichCompareBool(prefix, kind, Py_EQ);
    if (equal != 0) return equal;
  }
  return 0;
}

// Whether signature begins with "(": a str directly, anything else through
// its own startswith. 1, 0 or -1.
int OpensParameterList(PyObject* signature) {
  // An empty str gives 0 and ends in the caller's AssertionError. A bytes signature takes the
  // other path, where startswith with a str argument raises TypeError.
  if (PyUnicode_CheckExact(signature)) {
    return PyUnicode_GET_LENGTH(signature) > 0 && PyUnicode_READ_CHAR(signature, 0) == '(';
  }
  const PyRef starts = PyRef::Steal(PyObject_CallMethod(signature, "startswith", "s", "("));
  return starts ? PyObject_IsTrue(starts.get()) : -1;
}

// The checks made when assertions run: a def kind prefix, a parameter list,
// an index on the leaf of the scope name.
bool CheckDefParts(PyObject* prefix, PyObject* scope_name, PyObject* signature) {
  // Each check runs only if the one before gave exactly 1, so a 0 or a negative value falls
  // through to the end. A 0 has no exception yet and gets a bare AssertionError.
  int ok = IsDefKindPrefix(prefix);
  if (ok == 1) ok = OpensParameterList(signature);
  if (ok == 1) ok = LeafScopeNameHasIndex(scope_name);
  if (ok < 0) return false;  // -1 or kTruthFailed: the error is set
  if (!ok) PyErr_SetNone(PyExc_AssertionError);
  return ok;
}

// The prefix, scope name and signature as one record's bytes.
bool AppendHead(PyObject* prefix, PyObject* scope_name, PyObject* signature, std::string* out) {
  std::string body;  // the scope name and signature joined, as UTF-8
  // For two exact str values the UTF-8 forms are appended directly, which spares building the
  // joined str that the other branch needs.
  if (PyUnicode_CheckExact(scope_name) && PyUnicode_CheckExact(signature)) {
    Utf8Text scope, sig;
    if (!GetUtf8Text(scope_name, &scope) || !GetUtf8Text(signature, &sig)) return false;
    body.append(scope.view()).append(sig.view());
  } else {
    // Other values join as the interpreter joins them (str and bytes do not).
    const PyRef joined = PyRef::Steal(PyNumber_Add(scope_name, signature));
    Utf8Text text;
    if (!joined || !GetUtf8Text(joined.get(), &text)) return false;
    body.append(text.view());
  }
  if (PyBytes_Check(prefix)) {
    out->append(BytesView(prefix)).append(body);
    return true;
  }
  // A prefix of another type joins as the interpreter joins it with bytes;
  // only bytes make a record.
  const PyRef tail = PyRef::Steal(PyBytes_FromStringAndSize(body.data(), static_cast<Py_ssize_t>(body.size())));
  // The operand order matters, since the prefix's type decides how it joins. A str prefix raises
  // TypeError here, while a bytearray joins into another bytearray and is then refused by the
  // bytes check below.
  const PyRef head = tail ? PyRef::Steal(PyNumber_Add(prefix, tail.get())) : PyRef();
  if (!head) return false;
  if (!PyBytes_Check(head.get())) {
    vorn::RaiseExpected("bytes", head.get());
    return false;
  }
  out->append(BytesView(head.get()));
  return true;
}

// Writes the form that ReadLayout takes apart, so the two must change together. With assertions
// off the parts are not checked, and a record may be built that UnpackDefInfoStr cannot split into
// the same parts.
PyObject* BuildDefInfoStr(PyObject* prefix, PyObject* scope_name, PyObject* signature, PyObject* decorator_names) {
  if (vorn::AssertionsEnabled() && !CheckDefParts(prefix, scope_name, signature)) return nullptr;
  std::string out;
  if (!AppendHead(prefix, scope_name, signature, &out)) return nullptr;
  // Taking the size first means that decorator_names needs a length: a generator or None raises
  // TypeError here, after the head has been built.
  const Py_ssize_t count = PyObject_Size(decorator_names);
  if (count < 0) return nullptr;
  if (count > 0) {
    const PyRef it = PyRef::Steal(PyObject_GetIter(decorator_names));
    if (!it) return nullptr;
    while (const PyRef name = PyRef::Steal(PyIter_Next(it.get()))) {
      Utf8Text text;
      if (!GetUtf8Text(name.get(), &text)) return nullptr;
      // GetUtf8Text can succeed and still leave data null; the message shows that this is the None
      // case. Without this test None would add an empty decorator.
      if (!text.data) {
        PyErr_SetString(PyExc_TypeError, "can't concat NoneType to bytes");
        return nullptr;
      }
      // The blank is part of the format: ReadLayout and Decorators both step back one byte from an
      // "@" to leave it out.
      out.append(" @").append(text.view());
    }
    if (PyErr_Occurred()) return nullptr;
  }
  return PyBytes_FromStringAndSize(out.data(), static_cast<Py_ssize_t>(out.size()));
}

}  // namespace

// Gives a new reference, or null with an exception set. The last three arguments may be null,
// which counts as false. Without parse_args both arg_info_list and return_hint are None, even if
// the signature has parameters and a hint.
DefInfoObject* UnpackDefInfoStr(PyObject* info, PyObject* parse_args, PyObject* from_typeshed_pyi,
                                PyObject* is_builtins) {
  if (info == Py_None) {
    RaiseNoneAttribute("startswith");
    return nullptr;
  }
  // Owns the bytes that b and usually layout.signature point into, so it must live until the last
  // use of either, which is the parsing of the signature.
  const PyRef record = AsBytes(info);
  if (!record) return nullptr;
  const std::string_view b = BytesView(record.get());
  if (vorn::AssertionsEnabled() && !IsDefPrefix(b)) {
    PyErr_SetNone(PyExc_AssertionError);
    return nullptr;
  }
  DefRecordLayout layout;
  if (!ReadLayout(b, record.get(), &layout)) return nullptr;
  // A record shorter than two bytes, possible only when assertions are off, becomes the prefix as
  // a whole. ReadLayout has then set scope_end to the size, so the scope name is empty.
  const Py_ssize_t body = b.size() < 2 ? static_cast<Py_ssize_t>(b.size()) : kPrefixLen;
  const PyRef prefix = PyRef::Steal(PyBytes_FromStringAndSize(b.data(), body));
  const PyRef scope_name = prefix ? Utf8ToText(Slice(b, body, layout.scope_end)) : PyRef();
  const PyRef signature = scope_name ? Utf8ToText(layout.signature) : PyRef();
  if (!signature) return nullptr;
  // The container type varies: a list when decorators were found, an empty tuple when there are
  // none.
  const PyRef decorators =
      layout.decorators_from >= 0 ? Decorators(b, layout.decorators_from) : PyRef::Steal(PyTuple_New(0));
  if (!decorators) return nullptr;

  bool parse = false, from_pyi = false, builtins = false;
  if (!Truth(parse_args, &parse) || !Truth(from_typeshed_pyi, &from_pyi) || !Truth(is_builtins, &builtins)) {
    return nullptr;
  }
  PyRef arg_info_list = PyRef::Borrow(Py_None);
  PyRef return_hint = PyRef::Borrow(Py_None);
  if (parse && layout.signature.size() >= 2) {
    // The scope name is taken apart only for builtins; elsewhere the answer is 0 without that
    // work.
    const int all_pos_only = builtins ? TakesAllByPosition(scope_name.get()) : 0;
    if (all_pos_only == kTruthFailed) return nullptr;
    const PyRef sig_bytes = PyRef::Steal(
        PyBytes_FromStringAndSize(layout.signature.data(), static_cast<Py_ssize_t>(layout.signature.size())));
    arg_info_list =
        sig_bytes ? PyRef::Steal(TextArgInfoListForSignature(sig_bytes.get(), from_pyi, all_pos_only)) : PyRef();
    // The hint is read only after the parameters were parsed, so the one null test below catches a
    // failure of either step.
    return_hint = arg_info_list ? ReturnHint(layout.signature) : PyRef();
    if (!return_hint) return nullptr;
  }
  PyObject* const fields[kDefFields] = {prefix.get(),     scope_name.get(),    signature.get(),
                                        decorators.get(), arg_info_list.get(), return_hint.get()};
  // The class comes from gState, so AddDefInfoClass must have run before the first record is
  // unpacked.
  return vorn::As<DefInfoObject>(NewDefInfo(vorn::AsType(gState->def_info_class), fields));
}

namespace {

PyObject* SplitDefSignature(PyObject* signature) {
  const PyRef text = AsText(signature);
  if (!text) return nullptr;
  if (text.get() == Py_None) {
    RaiseNoneAttribute("startswith");
    return nullptr;
  }
  const Py_ssize_t n = PyUnicode_GET_LENGTH(text.get());
  // Text that does not open with "(" is no error: both results are None, and the same holds below
  // for a list that is never closed.
  if (n == 0 || PyUnicode_READ_CHAR(text.get(), 0) != '(') return PyTuple_Pack(2, Py_None, Py_None);
  // Starting at 1 leaves the opening parenthesis out of the nesting, so the first unnested ")" is
  // its partner. ReadLayout, by contrast, is content with the first ")" of any depth.
  const Py_ssize_t close = NonNestedFind(text.get(), gState->closing_paren.get(), 1, api::kFindToEnd, 0);
  if (close == kIndexFailed) return nullptr;
  if (close < 0) return PyTuple_Pack(2, Py_None, Py_None);
  const PyRef params = PyRef::Steal(PyUnicode_Substring(text.get(), 0, close + 1));
  const PyRef rest = params ? PyRef::Steal(PyUnicode_Substring(text.get(), close + 1, n)) : PyRef();
  const PyRef hint = rest ? StrippedStr(rest.get()) : PyRef();
  if (!hint) return nullptr;
  // The arrow is kept, unlike in ReturnHint: "(a) -> int" gives "(a)" and "-> int", and "(a)"
  // alone gives "(a)" and None.
  return PyTuple_Pack(2, params.get(), PyUnicode_GET_LENGTH(hint.get()) > 0 ? hint.get() : Py_None);
}

}  // namespace

PyObject* ScopeNameDefinedByInfo(PyObject* ibytes) {
  if (!PyBytes_Check(ibytes)) {
    PyErr_Format(PyExc_TypeError, "expected bytes, %.200s found", Py_TYPE(ibytes)->tp_name);
    return nullptr;
  }
  const signed char kind = api::GetInfoBytesKind(PyBytes_AS_STRING(ibytes));
  if (kind == kClassKind) {
    // A class record's scope name is put together from the three unpacked items. They are borrowed
    // from parts, which has to live through the call.
    const PyRef parts = PyRef::Steal(UnpackClassInfo(ibytes));
    if (!parts) return nullptr;
    return AppendScopeSuffixes(PyTuple_GET_ITEM(parts.get(), 0), PyTuple_GET_ITEM(parts.get(), 1),
                               PyTuple_GET_ITEM(parts.get(), 2));
  }
  if (api::IsDefKind(kind)) {
    // The three nulls read as false, so neither parameters nor return hint are parsed just to get
    // the scope name.
    const PyRef def = PyRef::Steal(reinterpret_cast<PyObject*>(UnpackDefInfoStr(ibytes, nullptr, nullptr, nullptr)));
    if (!def) return nullptr;
    // def releases the CDefInfo on return, so the scope name needs a reference of its own first.
    return vorn::NewRef(vorn::As<DefInfoObject>(def.get())->scope_name);
  }
  Py_RETURN_NONE;
}

// Follows the module setup convention of 0 for success and -1 with an exception set. gState must
// exist by then, because the class is stored there for UnpackDefInfoStr.
int AddDefInfoClass(PyObject* module) {
  gState->def_info_class = PyRef::Steal(reinterpret_cast<PyObject*>(vorn::AddHeapType(module, &kDefInfoSpec)));
  return gState->def_info_class ? 0 : -1;
}

// ---- script forms ----

namespace {

constexpr vorn::Params kBuildParams{"BuildDefInfoStr", {"prefix", "scope_name", "signature", "decorator_names"}};

PyObject* PyBuildDefInfoStr(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[4];
  if (!kBuildParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  return BuildDefInfoStr(arg[0], arg[1], arg[2], arg[3]);
}

// Only info is required; each argument left out counts as false.
constexpr vorn::Params kUnpackParams{
    "UnpackDefInfoStr", {"info", "parse_args", "from_typeshed_pyi=False", "is_builtins=False"}, 1};

PyObject* PyUnpackDefInfoStr(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[4];
  if (!kUnpackParams.Unpack(args, nargs, kwnames, arg) || !vorn::CheckNamedArg(arg[0], &PyBytes_Type, "info", true)) {
    return nullptr;
  }
  return reinterpret_cast<PyObject*>(UnpackDefInfoStr(arg[0], arg[1], arg[2], arg[3]));
}

constexpr vorn::Params kSplitParams{"SplitDefSignature", {"signature"}};

PyObject* PySplitDefSignature(PyObject*, PyObject* signature) { return SplitDefSignature(signature); }

constexpr vorn::Params kDefinedScopeParams{"ScopeNameDefinedByInfo", {"ibytes"}};

PyObject* PyScopeNameDefinedByInfo(PyObject*, PyObject* ibytes) {
  // None is let past the named check on purpose and fails in ScopeNameDefinedByInfo instead, with
  // "expected bytes, NoneType found".
  if (ibytes != Py_None && !vorn::CheckNamedArg(ibytes, &PyBytes_Type, "ibytes", true)) return nullptr;
  return ScopeNameDefinedByInfo(ibytes);
}

}  // namespace

const PyMethodDef kDefRecordRows[] = {
    vorn::Method<&PyBuildDefInfoStr>(kBuildParams,
                                     "The def record: prefix, scope name, signature, then ' @' and each decorator."),
    vorn::Method<&PyUnpackDefInfoStr>(
        kUnpackParams, "The parts of a def record (a CDefInfo); with parse_args, its parameters and return hint too."),
    vorn::MethodO<&PySplitDefSignature>(kSplitParams,
                                        "(parameters or None, return hint or None): the parameter list with its "
                                        "parentheses,\nand what follows it ('->' and the hint)."),
    vorn::MethodO<&PyScopeNameDefinedByInfo>(kDefinedScopeParams,
                                             "The scope name that a class or def record defines, or None."),
    vorn::kMethodsEnd};

}  // namespace zorezive::namefacts
