// Building and rewriting scope names: joining parts, appending an index and
// subscripts, giving every part an index, removing suffixes, specializing
// and instance names.
#include <algorithm>

#include "common/args.h"
#include "common/methods.h"
#include "zorezive/namefacts/namefacts.h"

namespace zorezive::namefacts {
namespace {

// Builds new scope names out of existing ones with Python string operations and exposes the
// results as a method table. Rewrites of single parts follow one path: cut the name at the dots
// outside brackets, replace items in that fresh list, then join it with ".". AppendScopeSuffixes
// and EnsureScopeNameIndicies call each other through IndexedPart; the recursion ends because a
// part that already holds "|" is passed over. The separator strings come from gState, which must
// be set up before a call. A null result means that a Python error is set, and callers pass it on
// at once.
PyRef Concat(PyObject* a, PyObject* b) { return PyRef::Steal(PyNumber_Add(a, b)); }

// text + "|" + str(index) + "|".
PyRef WithIndex(PyObject* text, PyObject* index) {
  // The index goes through str(), so an int need not be converted by the caller: "f" and 3 give
  // "f|3|". Each later step runs only if the one before it succeeded, and a failed step leaves r
  // null for the caller to test.
  const PyRef index_text = PyRef::Steal(PyObject_Str(index));
  if (!index_text) return {};
  PyRef r = Concat(text, gState->bar.get());
  if (r) r = Concat(r.get(), index_text.get());
  if (r) r = Concat(r.get(), gState->bar.get());
  return r;
}

bool EndsWithColon(PyObject* text) {
  // The length macro needs a real str, so None has to be ruled out before the call;
  // AppendScopeSuffixes does that with its size test. The length is tested before the read because
  // the last index of an empty text would be -1.
  const Py_ssize_t n = PyUnicode_GET_LENGTH(text);
  return n > 0 && PyUnicode_READ_CHAR(text, n - 1) == ':';
}

// Plain containment of one character in a str.
int ContainsChar(PyObject* text, Py_UCS4 c) {
  // PyUnicode_FindChar answers -2 for an error and -1 for "not found". The two are kept apart
  // here: -1 now means an error, otherwise the result is 0 or 1.
  const Py_ssize_t found = PyUnicode_FindChar(text, c, 0, PyUnicode_GET_LENGTH(text), 1);
  return found == -2 ? -1 : found >= 0;
}

// Raises AssertionError carrying `message` (nullptr: none); the callers
// test only while the interpreter's assertions are on. Gives no value.
PyObject* FailAssertion(PyObject* message) {
  if (message) {
    PyErr_SetObject(PyExc_AssertionError, message);
  } else {
    PyErr_SetNone(PyExc_AssertionError);
  }
  // The null result lets a caller write "return FailAssertion(...)" and both raise and leave in
  // one statement.
  return nullptr;
}

// The name part of SplitScopeNameFromSuffixes, and its subscripts.
bool NameAndSubscripts(PyObject* part, PyRef* name, PyRef* subscripts) {
  // The index, item 1 of the tuple, is dropped: IndexedPart puts in its own 0 and the removals
  // want none. A part without subscripts gives Py_None in *subscripts, not null, so callers
  // compare with Py_None. The items belong to the tuple, which is released on return, hence Borrow
  // and not Steal.
  const PyRef split = PyRef::Steal(SplitScopeNameFromSuffixes(part));
  if (!split) return false;
  *name = PyRef::Borrow(PyTuple_GET_ITEM(split.get(), 0));
  *subscripts = PyRef::Borrow(PyTuple_GET_ITEM(split.get(), 2));
  return true;
}

// One part without an index, rebuilt with index 0 (an instance part in the
// suffix form).
PyRef IndexedPart(PyObject* part) {
  // Traced examples: "C[int]" splits into "C" and "[int]" and comes back as "C|0|[int]". Both "C:"
  // and ":iC" are first reduced to "C" and come back as "C|0|:". An empty part stays empty, since
  // AppendScopeSuffixes returns an empty name untouched.
  const int instance = IsInstanceScope(part);
  if (instance == kTruthFailed) return {};
  // The class form is taken before the split because SplitScopeNameFromSuffixes would leave a
  // leading ":i" inside the name, and the index would then be put on the wrong form.
  PyRef cls = instance ? PyRef::Steal(GetClassForInstanceName(part)) : PyRef::Borrow(part);
  PyRef name, subscripts;
  if (!cls || !NameAndSubscripts(cls.get(), &name, &subscripts)) return {};
  const PyRef zero = PyRef::Steal(PyLong_FromLong(0));
  // With assertions on, AppendScopeSuffixes refuses a name that already has an index. The caller
  // meets this by passing over parts that contain "|".
  PyRef rebuilt = zero ? PyRef::Steal(AppendScopeSuffixes(name.get(), zero.get(), subscripts.get())) : PyRef();
  if (rebuilt && instance) rebuilt = PyRef::Steal(GetInstanceNameForClass(rebuilt.get()));
  return rebuilt;
}

// Whether any part of the converted name fails IsSingleScopeName.
int AnyPartNotSingle(PyObject* parts) {
  // Stops at the first part that fails: 1 for such a part, 0 when none fails, -1 with an error
  // set.
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(parts); ++i) {
    const int single = IsSingleScopeName(PyList_GET_ITEM(parts, i));
    if (single == kTruthFailed) return -1;
    if (!single) return 1;
  }
  return 0;
}

// Steps shared by the two removals: the converted name and its parts, or
// (with `done` set) the converted name to return as it is.
bool SplitForRemoval(PyObject* scope_name, PyObject* validate, PyRef* text, PyRef* parts, bool* done) {
  *text = AsText(scope_name);
  if (!*text) return false;
  // The size test also turns away None, which has no length, before the text is split.
  const Py_ssize_t n = PyObject_Size(text->get());
  if (n < 0) return false;
  *done = n == 0;
  // An empty name needs no rewriting; parts stays null here, so callers must look at done before
  // they touch it.
  if (*done) return true;
  *parts = PyRef::Steal(NonNestedSplit(text->get(), gState->dot.get(), 0, api::kSplitToEnd, 0));
  if (!*parts) return false;
  // A null validate counts as false, which covers an argument left out by the script caller. The
  // truth test can itself raise, hence the check for a negative value.
  const int check = validate ? PyObject_IsTrue(validate) : 0;
  if (check < 0) return false;
  if (check) {
    // With validation on, a name with a malformed part is not an error: done becomes true and the
    // caller hands back the converted text unchanged.
    const int bad = AnyPartNotSingle(parts->get());
    if (bad < 0) return false;
    *done = bad;
  }
  return true;
}

// The return value tells only whether the test could be made; the answer itself is in *result,
// which is -1 on failure.
bool HasPrefix(PyObject* text, PyObject* prefix, int* result) {
  if (PyUnicode_CheckExact(text) && PyUnicode_CheckExact(prefix)) {
    // The last argument, -1, asks for a match at the start of the text (1 would ask for the end).
    // The end bound is cut down to the real length by the call.
    const Py_ssize_t r = PyUnicode_Tailmatch(text, prefix, 0, PY_SSIZE_T_MAX, -1);
    *result = static_cast<int>(r);
    return r >= 0;
  }
  // Other types: the method's own answer or error (str and bytes do not mix).
  const PyRef answer = PyRef::Steal(PyObject_CallMethod(text, "startswith", "O", prefix));
  *result = answer ? PyObject_IsTrue(answer.get()) : -1;
  return *result >= 0;
}

// "a.b" of two str, made at its final size: the names of deeply nested
// scopes are long, and a first concatenation with the dot made a copy of
// the containing name only to copy it again.
PyObject* JoinWithDot(PyObject* a, PyObject* b) {
  // Joining "a.b" and "c" reserves 3 + 1 + 1 = 5 characters, copies "a.b" to 0, writes the dot at
  // 3 and copies "c" to 4. Both arguments must be exact str objects, which JoinTwoScopeNames
  // checks.
  const Py_ssize_t a_len = PyUnicode_GET_LENGTH(a);
  const Py_ssize_t b_len = PyUnicode_GET_LENGTH(b);
  // The new string needs storage wide enough for the wider of the two texts; the dot is ASCII and
  // so cannot raise this.
  const Py_UCS4 widest = std::max(PyUnicode_MAX_CHAR_VALUE(a), PyUnicode_MAX_CHAR_VALUE(b));
  PyRef joined = PyRef::Steal(PyUnicode_New(a_len + 1 + b_len, widest));
  if (!joined || PyUnicode_CopyCharacters(joined.get(), 0, a, 0, a_len) < 0) return nullptr;
  // Writing in place is allowed only because the string is new and nobody else holds it yet.
  PyUnicode_WRITE(PyUnicode_KIND(joined.get()), PyUnicode_DATA(joined.get()), a_len, '.');
  if (PyUnicode_CopyCharacters(joined.get(), a_len + 1, b, 0, b_len) < 0) return nullptr;
  return joined.release();
}

}  // namespace

PyObject* JoinTwoScopeNames(PyObject* first, PyObject* second) {
  // An empty side drops out together with its dot, so "" and "b" give "b", not ".b". The second
  // name is looked at first, so two empty names give the first one as text. None fails in the size
  // call.
  const Py_ssize_t second_len = PyObject_Size(second);
  if (second_len < 0) return nullptr;
  if (second_len == 0) return AsText(first).release();
  const Py_ssize_t first_len = PyObject_Size(first);
  if (first_len < 0) return nullptr;
  if (first_len == 0) return AsText(second).release();
  const PyRef a = AsText(first);
  const PyRef b = a ? AsText(second) : PyRef();
  if (!b) return nullptr;
  // The direct copy is for exact str only. Other objects, such as those of a str subclass, go
  // through the addition operator, so that their own version of it is respected.
  if (PyUnicode_CheckExact(a.get()) && PyUnicode_CheckExact(b.get())) return JoinWithDot(a.get(), b.get());
  const PyRef with_dot = Concat(a.get(), gState->dot.get());
  return with_dot ? PyNumber_Add(with_dot.get(), b.get()) : nullptr;
}

namespace {

// The number of parts changes the rules. One part is returned as it is, without conversion to
// text; two go through JoinTwoScopeNames, which converts and drops either side when empty; three
// or more must already be str, or the join raises.
PyObject* JoinScopeNameParts(PyObject* const* parts, Py_ssize_t n) {
  if (n == 0) {
    if (vorn::AssertionsEnabled()) return FailAssertion(nullptr);
    return gState->empty.NewRef();
  }
  if (n == 1) return vorn::NewRef(parts[0]);
  if (n == 2) return JoinTwoScopeNames(parts[0], parts[1]);
  // All text; an empty first part drops out, later empty parts stay.
  const Py_ssize_t first_len = PyObject_Size(parts[0]);
  if (first_len < 0) return nullptr;
  // ("", "a", "b") gives "a.b", while ("a", "", "b") gives "a..b".
  const Py_ssize_t skip = first_len == 0 ? 1 : 0;
  const PyRef seq = PyRef::Steal(PyTuple_New(n - skip));
  if (!seq) return nullptr;
  // PyTuple_SET_ITEM takes over a reference, and the parts are only borrowed from the caller, so
  // each one needs a new reference.
  for (Py_ssize_t i = skip; i < n; ++i) PyTuple_SET_ITEM(seq.get(), i - skip, vorn::NewRef(parts[i]));
  return PyUnicode_Join(gState->dot.get(), seq.get());
}

}  // namespace

// Example: "m.C:" with index 2 and "[int]" loses its colon, becomes "m.C|2|", then "m|0|.C|2|",
// then "m|0|.C|2|[int]" and at last "m|0|.C|2|[int]:". Earlier parts without an index get 0 on the
// way.
PyObject* AppendScopeSuffixes(PyObject* scope_name, PyObject* index, PyObject* subscripts) {
  PyRef name = AsText(scope_name);
  const PyRef subs = name ? AsText(subscripts) : PyRef();
  if (!subs) return nullptr;
  if (vorn::AssertionsEnabled()) {
    const int has_index = LeafScopeNameHasIndex(name.get());
    if (has_index == kTruthFailed) return nullptr;
    if (has_index) return FailAssertion(name.get());
  }
  const Py_ssize_t n = PyObject_Size(name.get());
  if (n < 0) return nullptr;
  // With an empty name the index and subscripts are dropped, since there is no part to hang them
  // on.
  if (n == 0) return name.release();
  const bool instance = EndsWithColon(name.get());
  if (instance) {
    // The colon has to come off before the index is added and go back on last, because it stands
    // behind both the index and the subscripts.
    name = PyRef::Steal(PyUnicode_Substring(name.get(), 0, n - 1));
    if (!name) return nullptr;
  }
  const PyRef indexed = WithIndex(name.get(), index);
  PyRef result = indexed ? PyRef::Steal(EnsureScopeNameIndicies(indexed.get())) : PyRef();
  if (result && subs.get() != Py_None) result = Concat(result.get(), subs.get());
  if (result && instance) result = Concat(result.get(), gState->colon.get());
  return result.release();
}

// Example: "m.C[int].f|2|" becomes "m|0|.C|0|[int].f|2|".
PyObject* EnsureScopeNameIndicies(PyObject* scope_name) {
  const Py_ssize_t n = PyObject_Size(scope_name);
  if (n < 0) return nullptr;
  if (n == 0) return vorn::NewRef(scope_name);
  const PyRef parts = PyRef::Steal(SplitScopeNames(scope_name));
  if (!parts) return nullptr;
  bool changed = false;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(parts.get()); ++i) {
    PyObject* const part = PyList_GET_ITEM(parts.get(), i);
    const int has_bar = ContainsChar(part, '|');  // anywhere, subscripts included
    if (has_bar < 0) return nullptr;
    if (has_bar) continue;
    PyRef rebuilt = IndexedPart(part);
    if (!rebuilt) return nullptr;
    // PyList_SetItem takes over the new reference and releases the old item, so part must not be
    // used after this call.
    PyList_SetItem(parts.get(), i, rebuilt.release());
    changed = true;
  }
  // Returning the argument itself saves a join and keeps its type: a bytes name that needs no
  // change comes back as bytes, whereas a rebuilt one is str.
  if (!changed) return vorn::NewRef(scope_name);
  return PyUnicode_Join(gState->dot.get(), parts.get());
}

// Example: "m|0|.C|1|[int]" becomes "m.C". An instance colon is not removed, so "C|0|:" becomes
// "C:".
PyObject* RemoveAllScopeSuffixes(PyObject* scope_name, PyObject* validate) {
  PyRef text, parts;
  bool done = false;
  if (!SplitForRemoval(scope_name, validate, &text, &parts, &done)) return nullptr;
  if (done) return text.release();
  const Py_ssize_t count = PyList_GET_SIZE(parts.get());
  for (Py_ssize_t i = 0; i < count; ++i) {
    PyRef name, subscripts;
    if (!NameAndSubscripts(PyList_GET_ITEM(parts.get(), i), &name, &subscripts)) return nullptr;
    // A name with one part needs no join; the cleaned part is already the result.
    if (count == 1) return name.release();
    PyList_SetItem(parts.get(), i, name.release());
  }
  return PyUnicode_Join(gState->dot.get(), parts.get());
}

// Works like RemoveAllScopeSuffixes, except that the subscripts are put back after the split:
// "m|0|.C|1|[int]" becomes "m.C[int]".
PyObject* RemoveAllScopeIndicies(PyObject* scope_name, PyObject* validate) {
  PyRef text, parts;
  bool done = false;
  if (!SplitForRemoval(scope_name, validate, &text, &parts, &done)) return nullptr;
  if (done) return text.release();
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(parts.get()); ++i) {
    PyRef name, subscripts;
    if (!NameAndSubscripts(PyList_GET_ITEM(parts.get(), i), &name, &subscripts)) return nullptr;
    if (subscripts.get() != Py_None) name = Concat(name.get(), subscripts.get());
    if (!name) return nullptr;
    PyList_SetItem(parts.get(), i, name.release());
  }
  return JoinScopeNameParts(PySequence_Fast_ITEMS(parts.get()), PyList_GET_SIZE(parts.get()));
}

PyObject* RemoveAllScopeNameSubscripts(PyObject* scope_name) {
  const Py_ssize_t n = PyObject_Size(scope_name);
  if (n < 0) return nullptr;
  // The plain search spares names without "[" the split and returns them as the same object. It
  // also raises for a non-empty bytes name, so the parts below are known to be str.
  const int has_lsqb = n == 0 ? 0 : PySequence_Contains(scope_name, gState->lsqb.get());
  if (has_lsqb < 0) return nullptr;
  if (!has_lsqb) return vorn::NewRef(scope_name);
  const PyRef parts = PyRef::Steal(NonNestedSplit(scope_name, gState->dot.get(), 0, api::kSplitToEnd, 0));
  if (!parts) return nullptr;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(parts.get()); ++i) {
    PyObject* const part = PyList_GET_ITEM(parts.get(), i);
    // The first "[" of a part opens its subscripts, and the part is cut there to its end:
    // "m|0|.C|1|[int].f" becomes "m|0|.C|1|.f".
    const Py_ssize_t lsqb = PyUnicode_FindChar(part, '[', 0, PyUnicode_GET_LENGTH(part), 1);
    if (lsqb == -2) return nullptr;
    if (lsqb < 0) continue;
    PyObject* const cut = PyUnicode_Substring(part, 0, lsqb);
    if (!cut) return nullptr;
    PyList_SetItem(parts.get(), i, cut);
  }
  return PyUnicode_Join(gState->dot.get(), parts.get());
}

// Example: "m.C.f" with "m.C[int]" finds the bracket at 3, checks that the scope begins with
// "m.C", and puts the remaining ".f" behind the specialized name, giving "m.C[int].f".
PyObject* SpecializeScopeName(PyObject* scope_name, PyObject* specialized_cls_name) {
  // With assertions on, the class name must hold "[" and the last part of the scope must have no
  // subscripts. With them off, a class name without an outer "[" simply leaves the scope as it
  // was.
  if (vorn::AssertionsEnabled()) {
    const int has_lsqb =
        specialized_cls_name == Py_None ? 0 : PySequence_Contains(specialized_cls_name, gState->lsqb.get());
    if (has_lsqb < 0) return nullptr;
    if (!has_lsqb) return FailAssertion(nullptr);
    const PyRef split = PyRef::Steal(SplitScopeNameFromSuffixes(scope_name));
    if (!split) return nullptr;
    if (PyTuple_GET_ITEM(split.get(), 2) != Py_None) return FailAssertion(nullptr);
  }
  const Py_ssize_t lsqb = NonNestedFind(specialized_cls_name, gState->lsqb.get(), 0, api::kFindToEnd, 0);
  if (lsqb == kIndexFailed) return nullptr;
  if (lsqb < 0) return vorn::NewRef(scope_name);
  const PyRef prefix = PyRef::Steal(PySequence_GetSlice(specialized_cls_name, 0, lsqb));
  if (!prefix) return nullptr;
  int starts = 0;
  if (!HasPrefix(scope_name, prefix.get(), &starts)) return nullptr;
  if (!starts) return vorn::NewRef(scope_name);
  const Py_ssize_t n = PyObject_Size(scope_name);
  if (n < 0) return nullptr;
  // The scope begins with the prefix, so its length is at least lsqb; when equal, the scope is the
  // class itself and nothing follows the subscripts.
  if (n == lsqb) return vorn::NewRef(specialized_cls_name);
  const PyRef rest = PyRef::Steal(PySequence_GetSlice(scope_name, lsqb, n));
  return rest ? PyNumber_Add(specialized_cls_name, rest.get()) : nullptr;
}

PyObject* GetInstanceNameForClass(PyObject* cls_name) {
  const PyRef name = AsText(cls_name);
  return name ? PyNumber_Add(name.get(), gState->colon.get()) : nullptr;
}

// "m.C.f" gives ("m.C.f:", "m.C:") if neither scope is a top-level module. The walk stops at such
// a module or at None, so the tuple holds zero, one or two names.
PyObject* InstanceScopesBuiltFrom(PyObject* scope_name) {
  PyRef names[2];
  Py_ssize_t count = 0;
  // The scope itself as a class, then its parent as the class of a method.
  PyRef scope = PyRef::Borrow(scope_name);
  while (count < 2 && scope.get() != Py_None) {
    const int top = api::IsTopLevelModuleScope(scope.get());
    if (top == api::kTruthFailed) return nullptr;
    if (top) break;
    names[count] = PyRef::Steal(GetInstanceNameForClass(scope.get()));
    if (!names[count++]) return nullptr;
    // The parent is looked up only while there is still room for a second name.
    if (count < 2 && !(scope = PyRef::Steal(ParentScopeName(scope.get())))) return nullptr;
  }
  PyObject* const built = PyTuple_New(count);
  if (!built) return nullptr;
  // release() hands each reference to the tuple, so the array has nothing left to free.
  for (Py_ssize_t i = 0; i < count; ++i) PyTuple_SET_ITEM(built, i, names[i].release());
  return built;
}

// ---- script forms ----

namespace {

constexpr vorn::Params kAppendIndexParams{"AppendScopeIndex", {"scope_name", "index"}};
constexpr vorn::Params kAppendSuffixesParams{"AppendScopeSuffixes", {"scope_name", "index", "subscripts"}};
constexpr vorn::Params kEnsureIndiciesParams{"EnsureScopeNameIndicies", {"scope_name"}};
constexpr vorn::Params kRemoveSuffixesParams{"RemoveAllScopeSuffixes", {"scope_name", "validate=False"}, 1};
constexpr vorn::Params kRemoveIndiciesParams{"RemoveAllScopeIndicies", {"scope_name", "validate=False"}, 1};
constexpr vorn::Params kRemoveSubscriptsParams{"RemoveAllScopeNameSubscripts", {"scope_name"}};
constexpr vorn::Params kSpecializeParams{"SpecializeScopeName", {"scope_name", "specialized_cls_name"}};
constexpr vorn::Params kInstanceNameParams{"GetInstanceNameForClass", {"cls_name"}};
constexpr vorn::Params kJoinTwoParams{"JoinTwoScopeNames", {"first", "second"}};
constexpr vorn::Params kJoinParams{"JoinScopeNames", {"*parts"}, 0};

PyObject* PyAppendScopeIndex(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  if (!kAppendIndexParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  PyObject* const scope_name = arg[0];
  if (vorn::AssertionsEnabled()) {
    // The test is a plain search in the last part, so a "|" inside its subscripts raises too,
    // unlike the one in AppendScopeSuffixes, which looks outside brackets only.
    const PyRef leaf = PyRef::Steal(LeafScopeName(scope_name));
    const int has_bar = leaf ? PySequence_Contains(leaf.get(), gState->bar.get()) : -1;
    if (has_bar < 0) return nullptr;
    if (has_bar) return FailAssertion(nullptr);
  }
  const Py_ssize_t n = PyObject_Size(scope_name);
  if (n < 0) return nullptr;
  if (n == 0) return vorn::NewRef(scope_name);
  // "m.f" with index 2 becomes "m.f|2|" and then "m|0|.f|2|". The name is not converted to text
  // first, so a bytes name fails in the addition.
  const PyRef indexed = WithIndex(scope_name, arg[1]);
  return indexed ? EnsureScopeNameIndicies(indexed.get()) : nullptr;
}

PyObject* PyAppendScopeSuffixes(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[3];
  if (!kAppendSuffixesParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  return AppendScopeSuffixes(arg[0], arg[1], arg[2]);
}

// Functions with one parameter receive the object directly and have nothing to unpack.
PyObject* PyEnsureScopeNameIndicies(PyObject*, PyObject* scope_name) { return EnsureScopeNameIndicies(scope_name); }

PyObject* PyRemoveAllScopeSuffixes(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  if (!kRemoveSuffixesParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  return RemoveAllScopeSuffixes(arg[0], arg[1]);
}

PyObject* PyRemoveAllScopeIndicies(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  if (!kRemoveIndiciesParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  return RemoveAllScopeIndicies(arg[0], arg[1]);
}

PyObject* PyRemoveAllScopeNameSubscripts(PyObject*, PyObject* scope_name) {
  return RemoveAllScopeNameSubscripts(scope_name);
}

PyObject* PySpecializeScopeName(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  if (!kSpecializeParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  return SpecializeScopeName(arg[0], arg[1]);
}

PyObject* PyGetInstanceNameForClass(PyObject*, PyObject* cls_name) { return GetInstanceNameForClass(cls_name); }

PyObject* PyJoinTwoScopeNames(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  if (!kJoinTwoParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  return JoinTwoScopeNames(arg[0], arg[1]);
}

PyObject* PyJoinScopeNames(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  PyObject* named[1];  // no named parameter: every argument is a part
  if (!kJoinParams.UnpackPositional(args, nargs, named)) return nullptr;
  // The arguments stay owned by the caller; JoinScopeNameParts takes its own references to what it
  // keeps or returns.
  return JoinScopeNameParts(args, nargs);
}

}  // namespace

// The closing kMethodsEnd entry must stay last, because the interpreter reads such a table until
// it meets the end marker.
const PyMethodDef kScopeBuildRows[] = {
    vorn::Method<&PyAppendScopeIndex>(kAppendIndexParams,
                                      "scope_name with '|index|' appended and every part given an index."),
    vorn::Method<&PyAppendScopeSuffixes>(
        kAppendSuffixesParams, "scope_name with '|index|', the subscripts and any instance suffix ':' appended."),
    vorn::MethodO<&PyEnsureScopeNameIndicies>(kEnsureIndiciesParams,
                                              "The name with '|0|' given to every part without an index; the "
                                              "argument itself when\nevery part has one."),
    vorn::Method<&PyRemoveAllScopeSuffixes>(kRemoveSuffixesParams,
                                            "The name with the indexes and subscripts of every part removed."),
    vorn::Method<&PyRemoveAllScopeIndicies>(kRemoveIndiciesParams, "The name with the index of every part removed."),
    vorn::MethodO<&PyRemoveAllScopeNameSubscripts>(kRemoveSubscriptsParams, "The name without any subscripts."),
    vorn::Method<&PySpecializeScopeName>(
        kSpecializeParams, "scope_name with the subscripts of the specialized class put after its class part."),
    vorn::MethodO<&PyGetInstanceNameForClass>(kInstanceNameParams, "cls_name + ':', as str."),
    vorn::Method<&PyJoinTwoScopeNames>(kJoinTwoParams,
                                       "The two names joined with '.' (either alone when the other "
                                       "is empty)."),
    vorn::Method<&PyJoinScopeNames>(kJoinParams, "The parts joined with '.'."),
    vorn::kMethodsEnd};

}  // namespace zorezive::namefacts
