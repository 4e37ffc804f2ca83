// _CCallableSupport: the class, its construction and destruction, its
// operation table and its script faces (which test their arguments' types
// before the operation runs). The operations live by area: overload
// groups, argument matching and call matching.
#include <cstring>

#include "common/args.h"
#include "common/binding.h"
#include "common/function.h"
#include "common/methods.h"
#include "common/types.h"
#include "zorezive/typesolver/overloads/callable.h"

namespace zorezive::typesolver {

namespace {

// Reads CDestroyableTable at the time of the call, so kCallableOps can be a constant that does not
// depend on the base's table when it is initialized.
PyObject* InheritedDestroy(ds::CDestroyable* self, int look_for_override) {
  return ds::CDestroyableTable->destroy(self, look_for_override);
}

// Declared ahead because CallableNew needs the table's address, while the definition further down
// needs the script faces' neighbours in place.
extern const api::CallableSupportOps kCallableOps;

using CallableRefs =
    vorn::RefFieldsOver<CallableSupport, vorn::BoundBase<&ds::CDestroyableType>, &CallableSupport::_fEngine,
                        &CallableSupport::_fTypingSupport, &CallableSupport::_fLocCache,
                        &CallableSupport::_fOverloadGroupCache>;

// The base's tp_new makes the object; this adds what must hold even if __init__ never runs, namely
// the operation table and None in each reference field.
PyObject* CallableNew(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  PyObject* const obj = ds::CDestroyableType->tp_new(type, args, kwargs);
  if (!obj) return nullptr;
  CallableSupport* const self = vorn::As<CallableSupport>(obj);
  // Replaces the table the object got from its base. The script faces call through ops(), so this
  // has to be in place before any method is used.
  self->base.ops = &kCallableOps.base;
  for (PyObject** field : {&self->_fEngine, &self->_fTypingSupport, &self->_fLocCache, &self->_fOverloadGroupCache}) {
    *field = NewNone();
  }
  return obj;
}

constexpr vorn::Params kInitParams{"__init__", {"engine", "typing_support"}};

// Either argument may be None, which gives a support whose EngineOf or TypingOf later fails with
// AttributeError. Running it again replaces the four references.
int CallableInit(PyObject* obj, PyObject* args, PyObject* kwargs) {
  PyObject* arg[2];
  if (!kInitParams.Unpack(args, kwargs, arg)) return -1;
  // The tests and the base's own init come before any field is written, so a wrong argument leaves
  // the object as it was.
  if (!vorn::CheckInstanceArg(arg[0], vorn::AsType(gState->engine_class), "engine") ||
      !vorn::CheckInstanceArg(arg[1], vorn::AsType(gState->typing_support_class), "typing_support") ||
      ds::CDestroyableType->tp_init(obj, gState->empty_tuple.get(), nullptr) < 0) {
    return -1;
  }
  CallableSupport* const self = vorn::As<CallableSupport>(obj);
  // SetRef takes over the reference it is given, hence NewRef for borrowed arguments and release()
  // for the cache below.
  SetRef(self->_fEngine, NewRef(arg[0]));
  SetRef(self->_fTypingSupport, NewRef(arg[1]));
  PyObject* const engine = arg[0];
  // Taken from the engine once, at construction: if the engine is given another location cache
  // afterwards, this support keeps the old one.
  SetRef(self->_fLocCache,
         NewRef(engine == Py_None ? Py_None : Obj(vorn::As<EngineObject>(engine)->_fLocCache)));
  // Made last. If it fails, __init__ reports the failure with the engine, typing support and
  // location cache already set.
  PyRef cache = MakeContextCache("OverloadGroupCache", 20000);
  if (!cache) return -1;
  SetRef(self->_fOverloadGroupCache, cache.release());
  return 0;
}

// The overload group cache is destroyed with the support: it watches class
// signals and would otherwise outlive the engine.
PyObject* PyDestroyImpl(PyObject* self, PyObject*) {
  // Ends only the cache. The references to the engine, the typing support and the location cache
  // stay until the object is cleared or deallocated.
  return vorn::NewNoneOrNull(DestroyObject(vorn::As<CallableSupport>(self)->_fOverloadGroupCache));
}

// ---- the script faces ----

CallableSupport* Self(PyObject* self) { return vorn::As<CallableSupport>(self); }

// None passes this test, so each face that uses it decides for itself what None means: PyGetIndex
// answers -1, PyPrimaryDef answers None and PyPerFileDef raises.
bool CheckSingle(PyObject* value, const char* name) {
  return vorn::CheckInstanceArg(value, nf::SingleResolvedInfoClass, name);
}
// Accepts None as well as a set or a subclass of set. A frozenset is refused, because PySet_Check
// does not cover it.
bool CheckSet(PyObject* value, const char* name) {
  if (value == Py_None || PySet_Check(value)) return true;
  PyErr_Format(PyExc_TypeError, "Argument '%.200s' has incorrect type (expected set, got %.200s)", name,
               Py_TYPE(value)->tp_name);
  return false;
}
bool CheckList(PyObject* value, const char* name) {
  if (value == Py_None || PyList_Check(value)) return true;
  PyErr_Format(PyExc_TypeError, "Argument '%.200s' has incorrect type (expected list, got %.200s)", name,
               Py_TYPE(value)->tp_name);
  return false;
}
bool CheckCtx(PyObject* value) { return vorn::CheckInstanceArg(value, vorn::AsType(gState->context_class), "ctx"); }
// None gets through here too and reaches the operation, so an operation that reads the record must
// still test it, as argument matching does with CheckMatchData.
bool CheckMatch(PyObject* value, const char* name = "match_data") {
  return vorn::CheckInstanceArg(value, vorn::AsType(gState->match_data_class), name);
}
bool CheckDetails(PyObject* value, const char* name) {
  return vorn::CheckInstanceArg(value, vorn::AsType(gState->class_details_class), name);
}

// Turns the three-way int of the operations into a script result; a negative value means an error
// is already set, so only nullptr is returned.
PyObject* Truth(int value) { return value < 0 ? nullptr : PyBool_FromLong(value); }

// The names listed here are the keyword names scripts may use, and their order is the order in
// which Unpack fills the array a, so the indexes used in the face depend on it.
constexpr vorn::Params kFindMatchingCallablesParams{"FindMatchingCallables",
                                                    {"callables", "arg_text", "mismatch_type_ok", "ctx"}};
PyObject* PyFindMatchingCallables(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[4];
  if (!kFindMatchingCallablesParams.Unpack(args, nargs, kwnames, a)) return nullptr;
  // Stricter than CheckSet: None is turned away here as well, so the operation can count on a real
  // set.
  if (!PySet_Check(a[0])) {
    PyErr_Format(PyExc_TypeError, "Argument 'callables' has incorrect type (expected set, got %.200s)",
                 Py_TYPE(a[0])->tp_name);
    return nullptr;
  }
  // Any object may be given as the flag. The truth test can run script code and fail, in which
  // case it gives -1 and the operation is not started.
  const int lenient = PyObject_IsTrue(a[2]);
  if (lenient < 0) return nullptr;
  // Calls go through the object's operation table and not straight to the function, as they do
  // between the operations themselves. The argument text and ctx are handed on untested.
  return Self(self)->ops()->FindMatchingCallables(Self(self), a[0], a[1], lenient, a[3]);
}

constexpr vorn::Params kFindOverloadGroupsParams{"FindOverloadGroups", {"resolved", "ctx"}};
PyObject* PyFindOverloadGroups(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[2];
  // Unpack has to come first: the array is uninitialized until it succeeds, and the short circuit
  // keeps the set test from reading it before then.
  if (!kFindOverloadGroupsParams.Unpack(args, nargs, kwnames, a) || !CheckSet(a[0], "resolved")) return nullptr;
  return Self(self)->ops()->FindOverloadGroups(Self(self), a[0], a[1]);
}

constexpr vorn::Params kGetOverloadGroupParams{"_GetOverloadGroup", {"single_seq", "ctx"}};
PyObject* PyGetOverloadGroup(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[2];
  // Only ctx is tested; single_seq goes to the operation as it came.
  if (!kGetOverloadGroupParams.Unpack(args, nargs, kwnames, a) || !CheckCtx(a[1])) return nullptr;
  return Self(self)->ops()->_GetOverloadGroup(Self(self), a[0], a[1]);
}

constexpr vorn::Params kGetIndexParams{"_GetIndexFromDefSingle", {"single"}};
PyObject* PyGetIndex(PyObject* self, PyObject* single) {
  if (!CheckSingle(single, "single")) return nullptr;
  // Answered here because the operation expects a single. The value is the same -1 that any single
  // other than a def gets.
  if (single == Py_None) return PyLong_FromLong(-1);
  const Py_ssize_t index = Self(self)->ops()->_GetIndexFromDefSingle(Self(self), single);
  // Since -1 is a proper answer, failure is signalled by -2, and this face must not test for a
  // negative value as the others do.
  return index == -2 ? nullptr : PyLong_FromSsize_t(index);
}

constexpr vorn::Params kAddPyiParams{"_AddPyiDefinedMethods", {"def_single", "all_singles", "ctx"}};
PyObject* PyAddPyi(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[3];
  if (!kAddPyiParams.Unpack(args, nargs, kwnames, a) || !CheckSingle(a[0], "def_single") ||
      !CheckList(a[1], "all_singles")) {
    return nullptr;
  }
  // With no def or no list there is nothing to extend, so the call succeeds without doing
  // anything.
  if (a[0] == Py_None || a[1] == Py_None) return NewNone();
  // The operation reports only success or failure; whatever it finds goes into the caller's
  // all_singles list.
  return vorn::NewNoneOrNull(Self(self)->ops()->_AddPyiDefinedMethods(Self(self), a[0], a[1], a[2]));
}

constexpr vorn::Params kPrimaryDefParams{"_OverloadForPrimaryDef", {"def_single", "ctx"}};
PyObject* PyPrimaryDef(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[2];
  if (!kPrimaryDefParams.Unpack(args, nargs, kwnames, a) || !CheckSingle(a[0], "def_single")) return nullptr;
  // No def means no overload, so None is passed back and not treated as an error.
  if (a[0] == Py_None) return NewNone();
  return Self(self)->ops()->_OverloadForPrimaryDef(Self(self), a[0], a[1]);
}

constexpr vorn::Params kPerFileDefParams{"_OverloadForPerFileDef", {"def_single", "ctx"}};
PyObject* PyPerFileDef(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[2];
  if (!kPerFileDefParams.Unpack(args, nargs, kwnames, a) || !CheckSingle(a[0], "def_single")) return nullptr;
  // Unlike PyPrimaryDef, this face refuses None with a TypeError, so a None result from it never
  // stems from a None argument.
  if (a[0] == Py_None) {
    PyErr_SetString(PyExc_TypeError, "an overload is made of a def single");
    return nullptr;
  }
  return Self(self)->ops()->_OverloadForPerFileDef(Self(self), a[0], a[1]);
}

constexpr vorn::Params kSliceParams{"_AnyBuiltinSliceInResolved", {"resolved", "find_class", "find_instance"}};
PyObject* PySlice(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[3];
  if (!kSliceParams.Unpack(args, nargs, kwnames, a) || !CheckSet(a[0], "resolved")) return nullptr;
  const int find_class = PyObject_IsTrue(a[1]);
  // If the first truth test failed, the second is skipped so that it does not run with an error
  // already set. One test of find_instance then covers both.
  const int find_instance = find_class < 0 ? -1 : PyObject_IsTrue(a[2]);
  if (find_instance < 0) return nullptr;
  return Truth(Self(self)->ops()->_AnyBuiltinSliceInResolved(Self(self), a[0], find_class, find_instance));
}

constexpr vorn::Params kParseInvokeArgsParams{"_ParseInvokeArgs", {"invoke_args", "match_data", "ctx"}};
PyObject* PyParseInvokeArgs(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[3];
  // Only the match record is tested for its type; the arguments and ctx are left to the operation.
  if (!kParseInvokeArgsParams.Unpack(args, nargs, kwnames, a) || !CheckMatch(a[1])) return nullptr;
  return Self(self)->ops()->_ParseInvokeArgs(Self(self), a[0], a[1], a[2]);
}

constexpr vorn::Params kFromGroupParams{"_FindMatchingFromOverloadGroup",
                                        {"overload_group", "trailer", "for_return_value", "ctx"}};
PyObject* PyFromGroup(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[4];
  if (!kFromGroupParams.Unpack(args, nargs, kwnames, a)) return nullptr;
  // The local holds for_return_value, which is passed on as 0 or 1.
  const int lenient = PyObject_IsTrue(a[2]);
  if (lenient < 0) return nullptr;
  return Self(self)->ops()->_FindMatchingFromOverloadGroup(Self(self), a[0], a[1], lenient, a[3]);
}

constexpr vorn::Params kTwoPlusParams{"_FindMatchingTwoPlusOverloads",
                                      {"overload_group", "trailer", "for_return_value", "ctx"}};
PyObject* PyTwoPlus(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[4];
  if (!kTwoPlusParams.Unpack(args, nargs, kwnames, a)) return nullptr;
  // Same handling as in PyFromGroup; the two operations have the same signature, so the table
  // entry called is the only thing that tells these faces apart.
  const int lenient = PyObject_IsTrue(a[2]);
  if (lenient < 0) return nullptr;
  return Self(self)->ops()->_FindMatchingTwoPlusOverloads(Self(self), a[0], a[1], lenient, a[3]);
}

constexpr vorn::Params kSpecializeParams{"_SpecializeDefsIfNeeded",
                                         {"overload_list", "trailer", "match_data", "ctx"}};
PyObject* PySpecialize(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[4];
  // Index 2 is match_data; the overload list and the trailer before it are passed on untested.
  if (!kSpecializeParams.Unpack(args, nargs, kwnames, a) || !CheckMatch(a[2])) return nullptr;
  return Self(self)->ops()->_SpecializeDefsIfNeeded(Self(self), a[0], a[1], a[2], a[3]);
}

constexpr vorn::Params kGetUnpackedDefInfoParams{"GetUnpackedDefInfo", {"single"}};
PyObject* PyGetUnpackedDefInfo(PyObject* self, PyObject* single) {
  // Takes any object: the operation reads a single directly and falls back on the ibytes and loc
  // attributes for anything else.
  return Self(self)->ops()->GetUnpackedDefInfo(Self(self), single);
}

constexpr vorn::Params kArgListParams{"_ArgListMatchOverload",
                                      {"overload", "match_data", "mismatch_type_ok", "new_typevar_bindings", "ctx"}};
PyObject* PyArgList(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[5];
  if (!kArgListParams.Unpack(args, nargs, kwnames, a)) return nullptr;
  // The flag is the only argument converted here. A match_data of the wrong type is refused inside
  // ArgListMatchOverload, which raises a TypeError before it reads the record.
  const int ok = PyObject_IsTrue(a[2]);
  if (ok < 0) return nullptr;
  return Self(self)->ops()->_ArgListMatchOverload(Self(self), a[0], a[1], ok, a[3], a[4]);
}

constexpr vorn::Params kSingleArgParams{"_MatchSingleArg",
                                        {"invoke_arg", "overload", "overload_arg", "match_data", "mismatch_type_ok",
                                         "new_typevar_bindings", "ctx"}};
PyObject* PySingleArg(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[7];
  if (!kSingleArgParams.Unpack(args, nargs, kwnames, a)) return nullptr;
  // Index 4 is mismatch_type_ok. Its place among the seven names matters, since the remaining
  // arguments are forwarded by fixed index around it.
  const int ok = PyObject_IsTrue(a[4]);
  if (ok < 0) return nullptr;
  return Self(self)->ops()->_MatchSingleArg(Self(self), a[0], a[1], a[2], a[3], ok, a[5], a[6]);
}

constexpr vorn::Params kIsInstanceParams{"_FindIsInstanceMatches", {"value_resolved", "hint_resolved", "ctx"}};
PyObject* PyIsInstance(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[3];
  if (!kIsInstanceParams.Unpack(args, nargs, kwnames, a)) return nullptr;
  // The two sets are not interchangeable: the first is read as instances and the second as
  // classes, so swapping them changes the answer.
  return Self(self)->ops()->_FindIsInstanceMatches(Self(self), a[0], a[1], a[2]);
}

constexpr vorn::Params kAddMatchingParams{"__AddMatchingDetails",
                                          {"cls_details", "to_match_with_set", "matching_set"}};
PyObject* PyAddMatching(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[3];
  // The operation iterates the second argument and adds to the third without looking at their
  // types, so both are tested here before it runs.
  if (!kAddMatchingParams.Unpack(args, nargs, kwnames, a) || !CheckDetails(a[0], "cls_details") ||
      !CheckSet(a[1], "to_match_with_set") || !CheckSet(a[2], "matching_set")) {
    return nullptr;
  }
  // Nothing to compare, so the count is 0. This comes before the test of matching_set, so a None
  // there raises only when there is something to match.
  if (a[0] == Py_None || a[1] == Py_None) return PyLong_FromLong(0);
  if (a[2] == Py_None) {
    PyErr_SetString(PyExc_TypeError, "matching_set must be a set to fill");
    return nullptr;
  }
  // The count is the number of targets matched, which can be greater than the number of entries
  // added to matching_set.
  const Py_ssize_t count = Self(self)->ops()->__AddMatchingDetails(Self(self), a[0], a[1], a[2]);
  return count < 0 ? nullptr : PyLong_FromSsize_t(count);
}

constexpr vorn::Params kFindTypeVarsParams{"_FindTypeVars", {"hint_term", "ctx"}};
PyObject* PyFindTypeVars(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[2];
  if (!kFindTypeVarsParams.Unpack(args, nargs, kwnames, a)) return nullptr;
  return Self(self)->ops()->_FindTypeVars(Self(self), a[0], a[1]);
}

constexpr vorn::Params kValueListParams{"_GetInvokeArgValueList", {"invoke_arg", "match_data", "ctx"}};
PyObject* PyValueList(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[3];
  if (!kValueListParams.Unpack(args, nargs, kwnames, a)) return nullptr;
  // A script receives the cached list itself, so changing it alters what the match record answers
  // next time.
  return Self(self)->ops()->_GetInvokeArgValueList(Self(self), a[0], a[1], a[2]);
}

constexpr vorn::Params kResolveArgParams{"_ResolveInvokeArg", {"invoke_arg", "match_data", "ctx"}};
PyObject* PyResolveArg(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[3];
  if (!kResolveArgParams.Unpack(args, nargs, kwnames, a)) return nullptr;
  // As with the value list, the set returned is the one held in the match record, not a copy.
  return Self(self)->ops()->_ResolveInvokeArg(Self(self), a[0], a[1], a[2]);
}

PyMemberDef kCallableMembers[] = {
    vorn::Member<&CallableSupport::_fEngine>("_fEngine", "The engine, or None."),
    vorn::Member<&CallableSupport::_fTypingSupport>("_fTypingSupport", "The engine's typing support, or None."),
    vorn::Member<&CallableSupport::_fLocCache>("_fLocCache", "The engine's location cache, or None."),
    vorn::Member<&CallableSupport::_fOverloadGroupCache>("_fOverloadGroupCache", "The overload group cache."),
    vorn::kMembersEnd};

// Dealloc, traverse and clear all come from CallableRefs. A new reference field has to be added to
// that list, or the collector will not see it and it will leak, and also to the loop in
// CallableNew that sets the fields to None.
PyType_Slot kCallableSlots[] = {
    vorn::DocSlot("_CCallableSupport", kInitParams, " Matching of calls to callables "),
    {Py_tp_new, vorn::SlotFn<&CallableNew>},
    {Py_tp_init, vorn::SlotFn<&CallableInit>},
    {Py_tp_dealloc, vorn::SlotFn<&CallableRefs::Dealloc>},
    {Py_tp_traverse, vorn::SlotFn<&CallableRefs::Traverse>},
    {Py_tp_clear, vorn::SlotFn<&CallableRefs::Clear>},
    {Py_tp_members, kCallableMembers},
    {0, nullptr}};

// The slots hold no method table: the methods are in kCallableSupportRows, which AnnotateMethod
// also searches. The basicsize must stay that of the whole struct, because the fields are reached
// through it.
PyType_Spec kCallableSpec{.name = "zorezive.typesolver._CCallableSupport",
                          .basicsize = sizeof(CallableSupport),
                          .flags = vorn::kFinalGcTypeFlags,
                          .slots = kCallableSlots};

// Filled by position, so the entries must keep the order of api::CallableSupportOps. The compiler
// does not catch every slip: OverloadForPrimaryDef and OverloadForPerFileDef have the same
// signature, and swapping them would build and call the wrong one.
const api::CallableSupportOps kCallableOps{
    {InheritedDestroy},
    FindMatchingCallables,
    FindOverloadGroups,
    GetOverloadGroup,
    GetIndexFromDefSingle,
    AddPyiDefinedMethods,
    OverloadForPrimaryDef,
    OverloadForPerFileDef,
    AnyBuiltinSliceInResolved,
    ParseInvokeArgs,
    FindMatchingFromOverloadGroup,
    FindMatchingTwoPlusOverloads,
    SpecializeDefsIfNeeded,
    GetUnpackedDefInfo,
    ArgListMatchOverload,
    MatchSingleArg,
    FindIsInstanceMatches,
    AddMatchingDetails,
    FindTypeVars,
    GetInvokeArgValueList,
    ResolveInvokeArg,
};

// Three faces carry annotations: republished with them.
int AnnotateMethod(PyObject* module, const char* name, const char* arg, const char* annotation) {
  // Reads the class from gState, so AddCallableSupportClass must have succeeded before this is
  // called.
  PyTypeObject* const type = vorn::AsType(gState->callable_support_class);
  // The loop relies on the closing row with a null ml_name; without it a name that is not in the
  // table would run past the end.
  for (PyMethodDef* row = kCallableSupportRows; row->ml_name; ++row) {
    if (std::strcmp(row->ml_name, name) != 0) continue;
    // Makes a dict with one entry, such as {"for_return_value": "bool"}. The annotation is a
    // string, so the class it names need not be looked up.
    const PyRef annotations = PyRef::Steal(Py_BuildValue("{s:s}", arg, annotation));
    const PyRef func = annotations ? PyRef::Steal(vorn::NewFunction(
                                         row, vorn::FunctionSpec{.module = module, .owner = type,
                                                                 .annotations = annotations.get()}))
                                   : PyRef();
    // Storing under the same name puts the annotated function in the class in place of the plain
    // method.
    return func ? vorn::StoreInClass(type, name, func.get()) : -1;
  }
  // Reached only when no row has this name, for example after a method was renamed in its Params
  // but not in AnnotateCallableSupportMethods.
  PyErr_Format(PyExc_SystemError, "no method %s to annotate", name);
  return -1;
}

}  // namespace

PyObject* GetUnpackedDefInfo(CallableSupport* self, PyObject* single) {
  PyRef ibytes, loc;
  signed char kind;
  // A single's fields are read straight from its struct, including its stored kind. Any other
  // object is asked for the attributes, and its kind is worked out from the bytes.
  if (IsSingle(single)) {
    auto* const s = AsSingle(single);
    kind = s->kind;
    ibytes = PyRef::Borrow(s->ibytes);
    loc = PyRef::Borrow(Obj(s->loc));
  } else {
    ibytes = PyRef::Steal(PyObject_GetAttrString(single, "ibytes"));
    loc = ibytes ? PyRef::Steal(PyObject_GetAttrString(single, "loc")) : PyRef();
    if (!loc) return nullptr;
    // PyBytes_AS_STRING makes no check of its own, so an attribute that is not bytes has to be
    // stopped here.
    if (!PyBytes_Check(ibytes.get())) {
      PyErr_Format(PyExc_TypeError, "a record must be bytes, not %.200s", Py_TYPE(ibytes.get())->tp_name);
      return nullptr;
    }
    kind = nf::GetInfoBytesKind(PyBytes_AS_STRING(ibytes.get()));
  }
  // Leaves early for anything that is not a def, before the location cache is asked.
  if (!nf::IsDefKind(kind)) return NewNone();
  // Both flags stay 0 when the record has no location or the support has no location cache; the
  // def is then unpacked as neither stub nor builtin.
  int stub = 0, builtins = 0;
  PyObject* const cache = Obj(self->_fLocCache);
  if (loc.get() != Py_None && cache != Py_None) {
    auto* const c = vorn::As<nf::LocationCacheObject>(cache);
    // The answer is stored and tested in one step: a negative value is a failure, and 0 or 1 is
    // kept for the unpacking below.
    if ((stub = c->ops()->IsPyiLocation(c, loc.get())) < 0) return nullptr;
    if ((builtins = c->ops()->IsBuiltinLoc(c, loc.get())) < 0) return nullptr;
  }
  return reinterpret_cast<PyObject*>(
      nf::UnpackDefInfoStr(ibytes.get(), Py_True, stub ? Py_True : Py_False, builtins ? Py_True : Py_False));
}

// The script faces, in the operation table's order.
PyMethodDef kCallableSupportRows[] = {
    vorn::Method<&PyFindMatchingCallables>(kFindMatchingCallablesParams,
                                           "The classes and the matching defs a call with these arguments selects."),
    vorn::Method<&PyFindOverloadGroups>(kFindOverloadGroupsParams, "The overload groups of the defs in the set."),
    vorn::Method<&PyGetOverloadGroup>(kGetOverloadGroupParams, "The cached overload group of the defs, or None."),
    vorn::MethodO<&PyGetIndex>(kGetIndexParams, "The scope index of a def single; -1 for any other."),
    vorn::Method<&PyAddPyi>(kAddPyiParams, "Adds the stub-declared versions of a method."),
    vorn::Method<&PyPrimaryDef>(kPrimaryDefParams, "The overload of a def from its best per-file version."),
    vorn::Method<&PyPerFileDef>(kPerFileDefParams, "One per-file def prepared for matching."),
    vorn::Method<&PySlice>(kSliceParams, "Whether the set holds the builtin slice class or a slice."),
    vorn::Method<&PyParseInvokeArgs>(kParseInvokeArgsParams, "The match record with the call's arguments parsed."),
    vorn::Method<&PyFromGroup>(kFromGroupParams, "The defs of the group the call selects, specialized."),
    vorn::Method<&PyTwoPlus>(kTwoPlusParams, "The overloads chosen and the match record."),
    vorn::Method<&PySpecialize>(kSpecializeParams, "The defs with their type variables bound, where needed."),
    vorn::MethodO<&PyGetUnpackedDefInfo>(kGetUnpackedDefInfoParams, "The unpacked record of a def single, or None."),
    vorn::Method<&PyArgList>(kArgListParams, "The score of the call's arguments against an overload."),
    vorn::Method<&PySingleArg>(kSingleArgParams, "The score of one argument against one parameter."),
    vorn::Method<&PyIsInstance>(kIsInstanceParams, "The argument's class details that match the hint's classes."),
    // Named as written, not mangled, as the engine's two private lookups are.
    vorn::Method<&PyAddMatching>(kAddMatchingParams, "Adds the class details when it matches targets; the count."),
    vorn::Method<&PyFindTypeVars>(kFindTypeVarsParams, "The type variables a hint names, or None."),
    vorn::Method<&PyValueList>(kValueListParams, "The literal values of an argument (cached)."),
    vorn::Method<&PyResolveArg>(kResolveArgParams, "The meanings of an argument (cached)."),
    vorn::MethodNoArgs<&PyDestroyImpl>("_destroy_impl", "Destroys the overload group cache."),
    vorn::kMethodsEnd};

int AddCallableSupportClass(PyObject* module) {
  PyTypeObject* const type =
      vorn::AddHeapType(module, &kCallableSpec, reinterpret_cast<PyObject*>(ds::CDestroyableType));
  // gState takes ownership of the type. If making it failed, a null is stored and the return below
  // gives -1 without publishing the table.
  gState->callable_support_class = PyRef::Steal(reinterpret_cast<PyObject*>(type));
  return type ? vorn::binding::PublishOpTable(type, &kCallableOps) : -1;
}

// Must run after AddCallableSupportClass. It stops at the first failure, so methods annotated
// before that keep their new functions.
int AnnotateCallableSupportMethods(PyObject* module) {
  if (AnnotateMethod(module, "_FindMatchingFromOverloadGroup", "for_return_value", "bool") < 0) return -1;
  if (AnnotateMethod(module, "_GetInvokeArgValueList", "match_data", "_CCallableMatchData") < 0) return -1;
  return AnnotateMethod(module, "_ResolveInvokeArg", "match_data", "_CCallableMatchData");
}

}  // namespace zorezive::typesolver
