// Compound info bytes (records joined by ";"): merging, writing a list of
// meanings as one compound, and the quick kind queries, which are plain
// substring searches and never parse a record.
#include <string_view>

#include "common/args.h"
#include "common/methods.h"
#include "zorezive/namefacts/namefacts.h"

namespace zorezive::namefacts {
namespace {

// Whether kind occurs anywhere in ibytes, with the interpreter's containment
// test (and its errors) for anything but two byte strings.
int Contains(PyObject* ibytes, PyObject* kind) {
  // Only exact bytes take the raw search. A bytes subclass goes through PySequence_Contains below,
  // so a containment test of its own still decides. An empty kind is found in every ibytes.
  if (PyBytes_CheckExact(ibytes) && PyBytes_CheckExact(kind)) {
    const std::string_view haystack(PyBytes_AS_STRING(ibytes), static_cast<size_t>(PyBytes_GET_SIZE(ibytes)));
    const std::string_view needle(PyBytes_AS_STRING(kind), static_cast<size_t>(PyBytes_GET_SIZE(kind)));
    return haystack.find(needle) != std::string_view::npos;
  }
  // Here the operand types decide the meaning: an int kind is looked up as a single byte value,
  // and a str kind against bytes raises TypeError. The -1 of a failed test becomes kTruthFailed,
  // the failure value that the callers in this namespace compare with.
  const int found = PySequence_Contains(ibytes, kind);
  return found < 0 ? kTruthFailed : found;
}

// Tests kinds in order and stops at the first result that is not 0, which may be a hit or
// kTruthFailed. A kind after a hit is not tested, so it cannot raise. With n of 0 nothing is read
// from kinds and the answer is 0.
int ContainsAny(PyObject* ibytes, PyObject* const* kinds, Py_ssize_t n) {
  for (Py_ssize_t i = 0; i < n; ++i) {
    const int found = Contains(ibytes, kinds[i]);
    if (found != 0) return found;
  }
  return 0;
}

// The one record of a meaning as it is to be read in the default location
// and scope: with the prefixes it needs, or its ibytes itself.
PyRef RecordForDefaults(PyObject* info, PyObject* default_loc, PyObject* default_scope_name) {
  // Each attribute is fetched only if the one before it was, so no call runs with an exception
  // already set, and the single test of ibytes covers a failure of any of the four.
  const PyRef loc = PyRef::Steal(PyObject_GetAttrString(info, "loc"));
  const PyRef scope_name = loc ? PyRef::Steal(PyObject_GetAttrString(info, "scope_name")) : PyRef();
  const PyRef conditional = scope_name ? PyRef::Steal(PyObject_GetAttrString(info, "conditional")) : PyRef();
  const PyRef ibytes = conditional ? PyRef::Steal(PyObject_GetAttrString(info, "ibytes")) : PyRef();
  if (!ibytes) return {};
  // Identical objects count as equal here without their own comparison being called. A comparison
  // that raises gives -1, which has to be caught before the value is used as a flag.
  const int loc_differs = PyObject_RichCompareBool(loc.get(), default_loc, Py_NE);
  if (loc_differs < 0) return {};
  const int scope_differs = PyObject_RichCompareBool(scope_name.get(), default_scope_name, Py_NE);
  if (scope_differs < 0) return {};
  // Nothing to add, so the ibytes object itself is handed back, with no copy and no type check.
  // Only a record that is about to be rebuilt is checked for bytes.
  if (!loc_differs && !scope_differs && conditional.get() == Py_None) return ibytes;
  if (!vorn::CheckExactArg(ibytes.get(), &PyBytes_Type, true)) return {};
  // None is passed for a part that equals its default, so a meaning that differs only in scope
  // gets no location. The condition is added last and therefore goes around the record with its
  // location and scope already in place.
  PyRef record = PyRef::Steal(PrefixWithLocationAndScope(ibytes.get(), loc_differs ? loc.get() : Py_None,
                                                         scope_differs ? scope_name.get() : Py_None));
  if (!record || conditional.get() == Py_None) return record;
  return PyRef::Steal(BuildConditionalInfo(conditional.get(), record.get()));
}

}  // namespace

// Both inputs must already be sorted, since the merge relies on it. No types are checked at this
// level; the script form does that before calling.
PyObject* JoinInfoBytes(PyObject* ibytes1, PyObject* ibytes2) {
  return quickpath::JoinSortedInfoBytes(ibytes1, ibytes2);
}

// Gives 1, 0 or kTruthFailed with the exception set. A bytes value must be recognised first
// because it is iterable too: walking b":m" would test the integers 58 and 109 instead of the
// two-byte prefix.
int InfoContains(PyObject* ibytes, PyObject* kinds) {
  if (PyBytes_Check(kinds)) return Contains(ibytes, kinds);
  if (PyList_CheckExact(kinds) || PyTuple_CheckExact(kinds)) {
    // A list may change while a containment test runs: walk a fixed copy.
    const PyRef items = PyRef::Steal(PySequence_Tuple(kinds));
    if (!items) return kTruthFailed;
    // For an empty list or tuple the address of item 0 is only formed, not read, because the count
    // passed with it is 0.
    return ContainsAny(ibytes, &PyTuple_GET_ITEM(items.get(), 0), PyTuple_GET_SIZE(items.get()));
  }
  // Sets, generators and other iterables are walked lazily. A hit ends the walk at once, so a
  // generator keeps its remaining items.
  const PyRef it = PyRef::Steal(PyObject_GetIter(kinds));
  if (!it) return kTruthFailed;
  while (const PyRef kind = PyRef::Steal(PyIter_Next(it.get()))) {
    const int found = Contains(ibytes, kind.get());
    if (found != 0) return found;
  }
  // PyIter_Next returns null both at the end and on an error; only the pending exception tells the
  // two apart.
  return PyErr_Occurred() ? kTruthFailed : 0;
}

// A plain substring test over the whole compound: a prefix in the middle of a record counts as
// much as one at its start.
int InfoDefinesScope(PyObject* ibytes) {
  PyObject* const kinds[] = {kClassPrefix, kFunctionPrefix, kMethodPrefix, kUnboundMethodPrefix};
  return ContainsAny(ibytes, kinds, 4);
}

namespace {

// The answer is inverted: 1 means that none of the four markers occurs, and 0 that at least one
// does. The failure value is singled out before the negation, which would otherwise turn it into a
// plain 0 with an exception still pending.
int InfoContainsEquiv(PyObject* ibytes) {
  PyObject* const kinds[] = {kSetPrefix, kGetPrefix, kNonlocalPrefix, kWithinExprPrefix};
  const int found = ContainsAny(ibytes, kinds, 4);
  return found == kTruthFailed ? kTruthFailed : !found;
}

// info_list: any iterable of values with loc, scope_name, conditional, ibytes.
PyObject* BuildInfoBytesForInfoList(PyObject* info_list, PyObject* default_loc, PyObject* default_scope_name) {
  const PyRef parts = PyRef::Steal(PyList_New(0));
  const PyRef it = parts ? PyRef::Steal(PyObject_GetIter(info_list)) : PyRef();
  if (!it) return nullptr;
  while (const PyRef info = PyRef::Steal(PyIter_Next(it.get()))) {
    // The first meaning that fails ends the whole build; the records gathered so far are released
    // with parts.
    const PyRef record = RecordForDefaults(info.get(), default_loc, default_scope_name);
    if (!record || PyList_Append(parts.get(), record.get()) < 0) return nullptr;
  }
  if (PyErr_Occurred()) return nullptr;
  // A single record is returned as the same object, without passing through join. An empty
  // info_list does reach join and gives empty bytes.
  if (PyList_GET_SIZE(parts.get()) == 1) return vorn::NewRef(PyList_GET_ITEM(parts.get(), 0));
  return PyObject_CallMethod(gState->semicolon_bytes.get(), "join", "(O)", parts.get());
}

// An iterator over the records of equivs that start with one of prefixes (a tuple).
PyObject* MatchingInfo(PyObject* equivs, PyObject* prefixes) {
  const Py_ssize_t n = PyTuple_GET_SIZE(prefixes);
  // A record that starts with a prefix also contains it, so a 0 here proves that nothing can match
  // and saves the split. A hit proves less: in b"x:m;:mC" the prefix b":m" occurs twice, but only
  // the second record starts with it.
  const int any = ContainsAny(equivs, &PyTuple_GET_ITEM(prefixes, 0), n);
  if (any == kTruthFailed) return nullptr;
  const PyRef matching = PyRef::Steal(PyList_New(0));
  if (!matching) return nullptr;
  if (any) {
    // Text splits at ";", byte strings at b";".
    const PyRef parts = PyRef::Steal(PyObject_CallMethod(
        equivs, "split", "(O)", PyBytes_Check(equivs) ? gState->semicolon_bytes.get() : gState->semicolon.get()));
    const PyRef seq = parts ? PyRef::Steal(PySequence_Fast(parts.get(), "split() did not give a list")) : PyRef();
    if (!seq) return nullptr;
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(seq.get()); ++i) {
      PyObject* const part = PySequence_Fast_GET_ITEM(seq.get(), i);
      // Passing the whole tuple makes one test per record, so a record that fits two prefixes is
      // still listed once, and the order of equivs is kept.
      const PyRef starts = PyRef::Steal(PyObject_CallMethod(part, "startswith", "(O)", prefixes));
      if (!starts) return nullptr;
      const int yes = PyObject_IsTrue(starts.get());
      if (yes < 0 || (yes && PyList_Append(matching.get(), part) < 0)) return nullptr;
    }
  }
  // The iterator holds its own reference to the list, which therefore outlives matching. Without a
  // match it is an iterator over an empty list, not None.
  return PyObject_GetIter(matching.get());
}

// ---- script forms ----

constexpr vorn::Params kJoinParams{"JoinInfoBytes", {"ibytes1", "ibytes2"}};

PyObject* PyJoinInfoBytes(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  if (!kJoinParams.Unpack(args, nargs, kwnames, arg) || !vorn::CheckNamedArg(arg[0], &PyBytes_Type, "ibytes1", true) ||
      !vorn::CheckNamedArg(arg[1], &PyBytes_Type, "ibytes2", true)) {
    return nullptr;
  }
  return JoinInfoBytes(arg[0], arg[1]);
}

constexpr vorn::Params kContainsParams{"InfoContains", {"ibytes", "kinds"}};

PyObject* PyInfoContains(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  if (!kContainsParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  return TruthObject(InfoContains(arg[0], arg[1]));
}

constexpr vorn::Params kDefinesScopeParams{"InfoDefinesScope", {"ibytes"}};

PyObject* PyInfoDefinesScope(PyObject*, PyObject* ibytes) { return TruthObject(InfoDefinesScope(ibytes)); }

constexpr vorn::Params kContainsEquivParams{"InfoContainsEquiv", {"ibytes"}};

PyObject* PyInfoContainsEquiv(PyObject*, PyObject* ibytes) { return TruthObject(InfoContainsEquiv(ibytes)); }

constexpr vorn::Params kBuildParams{"BuildInfoBytesForInfoList", {"info_list", "default_loc", "default_scope_name"}};

PyObject* PyBuildInfoBytesForInfoList(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[3];
  if (!kBuildParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  return BuildInfoBytesForInfoList(arg[0], arg[1], arg[2]);
}

// The 1 is the number of required parameters. The collected prefixes are taken from args directly,
// so arg[1] stays unused below.
constexpr vorn::Params kMatchingParams{"MatchingInfo", {"equivs", "*prefixes"}, 1};

PyObject* PyMatchingInfo(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  // A missing equivs has its own message.
  if (nargs < 1) {
    PyErr_SetString(PyExc_TypeError, "MatchingInfo() missing required argument 'equivs' (pos 1)");
    return nullptr;
  }
  PyObject* arg[2];
  if (!kMatchingParams.UnpackPositional(args, nargs, arg)) return nullptr;
  const PyRef prefixes = PyRef::Steal(PyTuple_New(nargs - 1));
  if (!prefixes) return nullptr;
  // PyTuple_SET_ITEM takes over a reference while args only lends its items, hence the NewRef.
  // With equivs alone the tuple is empty and MatchingInfo yields nothing.
  for (Py_ssize_t i = 1; i < nargs; ++i) PyTuple_SET_ITEM(prefixes.get(), i - 1, vorn::NewRef(args[i]));
  return MatchingInfo(arg[0], prefixes.get());
}

}  // namespace

// The one-argument forms are handed their argument directly and do not unpack, so their Params
// serve only these rows. kMethodsEnd has to stay last, as it ends the table.
const PyMethodDef kCompoundRows[] = {
    vorn::Method<&PyJoinInfoBytes>(kJoinParams,
                                   "Two sorted compounds merged into one sorted compound, a shared record once."),
    vorn::Method<&PyInfoContains>(kContainsParams,
                                  "Whether the prefix kinds (bytes), or any of an iterable of them, occurs in ibytes."),
    vorn::MethodO<&PyInfoDefinesScope>(kDefinesScopeParams, "Whether ibytes mentions a class or def record."),
    vorn::MethodO<&PyInfoContainsEquiv>(kContainsEquivParams,
                                        "Whether ibytes holds no set, get, nonlocal or within-expression marker."),
    vorn::Method<&PyBuildInfoBytesForInfoList>(kBuildParams,
                                               "The meanings as one compound read in default_loc and "
                                               "default_scope_name, each\nrecord with the prefixes it needs there; "
                                               "in list order, not sorted."),
    vorn::Method<&PyMatchingInfo>(kMatchingParams,
                                  "An iterator over the records of equivs (split at ';') that start with one of "
                                  "prefixes."),
    vorn::kMethodsEnd};

}  // namespace zorezive::namefacts
