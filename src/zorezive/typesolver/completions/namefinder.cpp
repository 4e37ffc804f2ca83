// CSingleScopeNameFinder: the names of one scope record that the scope
// defines, uses and imports from __future__, and the names with records of
// each kind, for the code warnings. The per-name walk is the completions
// builder's definedness walk, without resolving anything.
#include <cstring>

#include "common/args.h"
#include "common/binding.h"
#include "common/methods.h"
#include "common/types.h"
#include "zorezive/textkit/textkit_api.h"
#include "zorezive/typesolver/completions/completions.h"

namespace zorezive::typesolver {

namespace {

namespace tk = textkit_api;

struct NameFinder;

// The finder's calls go through this table: Python's Find checks its arguments, then the Find slot
// walks a record's names and hands each one it keeps to _MaybeAddSingleName, which asks
// _IsFromFutureImportName about from-imports. base has to stay the first member, because FinderNew
// stores its address in the object and ops() casts that address back to the whole table. Slots
// that return int give -1 with an error set.
struct NameFinderOps {
  ds::CDestroyableOps base;
  int (*Find)(NameFinder*, PyObject* info, int inst_names, PyObject* ctx);
  int (*_MaybeAddSingleName)(NameFinder*, PyObject* info, PyObject* name, PyObject* compound_ibytes,
                             PyObject* scope, PyObject* ctx);
  int (*_IsFromFutureImportName)(NameFinder*, PyObject* ibytes);  // 1, 0 or -1
};

// Results build up in the sets across Find calls, and nothing but __init__ empties them. base must
// come first so that the object can stand in for its base type. The object fields are None from
// FinderNew until __init__ puts the real containers in.
struct NameFinder {
  ds::CDestroyable base;
  PyObject* _fEngine;
  PyObject* fNamesUsed;
  PyObject* fDefinedNames;
  PyObject* fFromFutureNames;
  // The index is the kind byte taken as unsigned. An entry turns from None into a set when the
  // first name of that kind is filed.
  PyObject* _fNamesForKind;  // list of 256 entries, each None or a set
  bool _fIncludeDotted;
  bool _fIncludeSubscripted;
  bool _fIncludePrivate;
  // Starts as an empty set. Find tests it for each name that has passed the dotted, subscripted,
  // "return" and None checks, so names to be skipped have to be in it before Find runs.
  PyObject* _fNamesToSkip;

  const NameFinderOps* ops() const { return reinterpret_cast<const NameFinderOps*>(base.ops); }
};

constexpr Py_ssize_t kKindCount = 256;

// The base's destroy is looked up through ds::CDestroyableTable at call time, so the constant
// table below can be built without reading that pointer.
PyObject* InheritedDestroy(ds::CDestroyable* self, int look_for_override) {
  return ds::CDestroyableTable->destroy(self, look_for_override);
}

extern const NameFinderOps kFinderOps;

using FinderRefs =
    vorn::RefFieldsOver<NameFinder, vorn::BoundBase<&ds::CDestroyableType>, &NameFinder::_fEngine,
                        &NameFinder::fNamesUsed, &NameFinder::fDefinedNames, &NameFinder::fFromFutureNames,
                        &NameFinder::_fNamesForKind, &NameFinder::_fNamesToSkip>;

NameFinder* Self(PyObject* obj) { return vorn::As<NameFinder>(obj); }
// Record is used below only after the object has been checked against NestRecordClass; keep that
// order in new callers.
nr::NestRecordObject* Record(PyObject* obj) { return vorn::As<nr::NestRecordObject>(obj); }

// Names may be str or bytes, so both are searched; an object of another type counts as not holding
// the character.
bool Holds(PyObject* text, char c) {
  if (PyUnicode_Check(text)) return PyUnicode_FindChar(text, c, 0, PyUnicode_GET_LENGTH(text), 1) >= 0;
  if (PyBytes_Check(text)) return std::memchr(PyBytes_AS_STRING(text), c, PyBytes_GET_SIZE(text)) != nullptr;
  return false;
}

// Returns a borrowed reference that lives as long as the record's key. Only the exact text
// "for_loc" selects for_loc; other field names give for_scope. A key that is not a
// NestRecordKeyClass instance sets AttributeError and gives null.
PyObject* KeyField(PyObject* info, const char* field) {
  PyObject* const key = Obj(Record(info)->key);
  if (PyObject_TypeCheck(key, nr::NestRecordKeyClass)) {
    auto* const k = vorn::As<nr::NestRecordKeyObject>(key);
    return Obj(std::strcmp(field, "for_loc") == 0 ? k->for_loc : k->for_scope);
  }
  PyErr_Format(PyExc_AttributeError, "'NoneType' object has no attribute '%s'", field);
  return nullptr;
}

// Applies the cheap filters to each name of the record and passes the rest to _MaybeAddSingleName.
// The first failure ends the walk with -1, and names already filed stay in the sets.
int Find(NameFinder* self, PyObject* info, int inst_names, PyObject* ctx) {
  if (!PyObject_TypeCheck(info, nr::NestRecordClass)) {
    PyErr_SetString(PyExc_AttributeError, "'NoneType' object has no attribute 'type_equivs'");
    return -1;
  }
  nr::NestRecordObject* const r = Record(info);
  PyObject* const equivs = Obj(inst_names ? r->inst_type_equivs : r->type_equivs);
  // A record whose table is not a dict has no names to examine, which is success and not an error.
  if (!PyDict_Check(equivs)) return 0;
  PyObject* const for_scope = KeyField(info, "for_scope");
  if (!for_scope) return -1;
  PyRef scope = PyRef::Borrow(for_scope);
  // With inst_names the key's own scope is passed on unchanged. Otherwise a scope that names an
  // instance is replaced by its class, so the iterator made for each name is given the class
  // scope.
  if (!inst_names) {
    const int instance = nf::IsInstanceScope(for_scope);
    if (instance < 0) return -1;
    if (instance) scope = PyRef::Steal(nf::GetClassForInstanceName(for_scope));
    if (!scope) return -1;
  }
  // Walking a list copied from the dict keeps the loop valid if a call made for one name changes
  // the dict, and the pairs keep name and compound alive meanwhile.
  const PyRef items = PyRef::Steal(PyDict_Items(equivs));
  if (!items) return -1;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
    PyObject* const pair = PyList_GET_ITEM(items.get(), i);
    PyObject* const name = PyTuple_GET_ITEM(pair, 0);
    PyObject* const compound = PyTuple_GET_ITEM(pair, 1);
    // With _fIncludeDotted off, "a.b" is dropped here while "a" goes on; the next line does the
    // same for a name such as "a[0]".
    if (!self->_fIncludeDotted && Holds(name, '.')) continue;
    if (!self->_fIncludeSubscripted && Holds(name, '[')) continue;
    // The entry called "return" is not treated as a name of the scope, and an entry whose value is
    // None has no info to iterate over.
    if ((PyUnicode_Check(name) && PyUnicode_CompareWithASCIIString(name, "return") == 0) || compound == Py_None) {
      continue;
    }
    const int skip = PySequence_Contains(Obj(self->_fNamesToSkip), name);
    if (skip < 0) return -1;
    if (skip) continue;
    if (!self->_fIncludePrivate) {
      const int priv = nf::IsPrivateName(name);
      if (priv < 0) return -1;
      if (priv) continue;
    }
    // The record has its own say after the finder's settings, so a name that passes them all can
    // still be left out.
    const int filtered = r->ops->IsNameFilteredOut(r, name);
    if (filtered < 0) return -1;
    if (filtered) continue;
    if (self->ops()->_MaybeAddSingleName(self, info, name, compound, scope.get(), ctx) < 0) return -1;
  }
  return 0;
}

int AddTo(PyObject* set, PyObject* name) { return PySet_Add(set, name); }

// Walks the info entries of one name, filing it by kind on the way, while data collects what the
// engine needs to decide at the end where the name is defined.
int MaybeAddSingleName(NameFinder* self, PyObject* info, PyObject* name, PyObject* compound, PyObject* scope,
                       PyObject* ctx) {
  // The sets receive this text and not the name object that was passed in, so a name given as
  // bytes is filed in the same form as one given as str.
  const PyRef text = PyRef::Steal(tk::AsStr(name, 0, tk::kToEnd));
  if (!text) return -1;
  if (!PyObject_TypeCheck(info, nr::NestRecordClass)) {
    PyErr_SetString(PyExc_AttributeError, "'NoneType' object has no attribute 'key'");
    return -1;
  }
  PyObject* const for_loc = KeyField(info, "for_loc");
  if (!for_loc) return -1;
  PyObject* const engine = Obj(self->_fEngine);
  // The constructor's engine defaults to None, so a finder without an engine can exist. It fails
  // here, at the first name examined, and not when it is made.
  if (!IsEngine(engine)) {
    PyErr_SetString(PyExc_AttributeError, "'NoneType' object has no attribute '_IsDefinedProcessCurrentMatch'");
    return -1;
  }
  // PyFind does not check ctx, so this is where a wrong one is caught on that path. A Find that
  // keeps no name never gets this far.
  if (!vorn::CheckInstanceArg(Obj(ctx), vorn::AsType(gState->context_class), "ctx")) return -1;
  EngineObject* const e = vorn::As<EngineObject>(engine);
  const PyRef iter_obj = PyRef::Steal(InfoBytesIterFor(compound, for_loc, scope, engine, Obj(ctx), Py_None));
  if (!iter_obj) return -1;
  InfoBytesIter* const it = vorn::As<InfoBytesIter>(iter_obj.get());
  api::IsDefinedLoopData data{};
  // 0 means keep going, 1 means the entries ran out, and -1 means a call failed with its error
  // set. Setting -1 and then using continue also leaves the loop, through its condition.
  int status = 0;
  while (status == 0) {
    const int advanced = it->ops->AdvanceToNext(it);
    if (advanced <= 0) {
      status = advanced < 0 ? -1 : 1;
      break;
    }
    const char kind = it->ops->GetCurrentKind(it);
    // A __future__ import is filed as used and then goes on to the steps below, so it still counts
    // towards definedness and is filed under its kind too.
    if (kind == *nf::kFromImportKind) {
      const PyRef ibytes = PyRef::Steal(it->ops->GetCurrentInfoBytes(it));
      const int future = ibytes ? self->ops()->_IsFromFutureImportName(self, ibytes.get()) : -1;
      if (future < 0 || (future && (AddTo(self->fNamesUsed, text.get()) < 0 ||
                                    AddTo(self->fFromFutureNames, text.get()) < 0))) {
        status = -1;
        break;
      }
    }
    // A use says nothing about definition, so it skips the engine and the per-kind sets. The entry
    // for this kind therefore stays None in _fNamesForKind.
    if (kind == *nf::kGetKind) {
      if (AddTo(self->fNamesUsed, text.get()) < 0) status = -1;
      continue;
    }
    // The returned object is only tested for failure; what matters is what the engine records in
    // data for the final decision.
    const PyRef loc = PyRef::Steal(e->ops()->_IsDefinedProcessCurrentMatch(e, iter_obj.get(), for_loc, &data));
    if (!loc) {
      status = -1;
      break;
    }
    // Assignments and their type hints have been given to the engine by now, but they get no
    // per-kind set.
    if (kind == *nf::kSetKind || kind == *nf::kSetTypeHintKind) continue;
    // char may be signed, and the cast keeps the index within 0 to 255: a byte 0xE9 read as -23
    // becomes 233 and not a negative index.
    const unsigned char code = static_cast<unsigned char>(kind);
    PyObject* entry = PyList_GET_ITEM(self->_fNamesForKind, code);
    if (entry == Py_None) {
      PyObject* const fresh = PySet_New(nullptr);
      if (!fresh) {
        status = -1;
        break;
      }
      // PyList_SetItem takes over the reference to fresh, so entry is borrowed from the list from
      // here on.
      PyList_SetItem(self->_fNamesForKind, code, fresh);
      entry = fresh;
    }
    if (AddTo(entry, text.get()) < 0) status = -1;
  }
  if (status < 0) return -1;  // the interrupted iterator is dropped, not pooled
  // Done is called only once the iterator has run to its end, and before the engine's verdict is
  // asked for.
  if (it->ops->Done(it) < 0) return -1;
  const PyRef where = PyRef::Steal(e->ops()->_IsDefinedFromCompleteLoopData(e, text.get(), Obj(Record(info)->key),
                                                                            Py_None, &data));
  if (!where) return -1;
  // The comparison is by identity: the name counts as defined here only if the engine gives back
  // the very for_loc object of this record's key. A name defined at another location is left out.
  if (where.get() == for_loc && AddTo(self->fDefinedNames, text.get()) < 0) return -1;
  return 0;
}

// Tests for the from-import prefix followed by "__future__ ". That text is 11 bytes, its closing
// space included, so a module named "__future__x" does not match. The size is tested first, which
// keeps both comparisons inside the bytes.
int IsFromFutureImportName(NameFinder*, PyObject* ibytes) {
  if (!PyBytes_Check(ibytes)) {
    PyErr_Format(PyExc_AttributeError, "'%.200s' object has no attribute 'startswith'", Py_TYPE(ibytes)->tp_name);
    return -1;
  }
  const char* const data = PyBytes_AS_STRING(ibytes);
  const Py_ssize_t size = PyBytes_GET_SIZE(ibytes);
  const Py_ssize_t prefix = *nf::kPrefixLen;
  static constexpr char kFuture[] = "__future__ ";
  const Py_ssize_t future = sizeof(kFuture) - 1;
  return size >= prefix + future && std::memcmp(data, PyBytes_AS_STRING(*nf::kFromImportPrefix), prefix) == 0 &&
         std::memcmp(data + prefix, kFuture, future) == 0;
}

// The initializers are positional, so their order must follow the members of NameFinderOps.
const NameFinderOps kFinderOps{{InheritedDestroy}, Find, MaybeAddSingleName, IsFromFutureImportName};

PyObject* FinderNew(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  PyObject* const obj = ds::CDestroyableType->tp_new(type, args, kwargs);
  if (!obj) return nullptr;
  NameFinder* const self = Self(obj);
  // The base's tp_new has made the object, and its table is replaced by the finder's before a
  // method can be called on it. The fields are filled with None next, so they are valid even if
  // __init__ never runs.
  self->base.ops = &kFinderOps.base;
  for (PyObject** field : {&self->_fEngine, &self->fNamesUsed, &self->fDefinedNames, &self->fFromFutureNames,
                           &self->_fNamesForKind, &self->_fNamesToSkip}) {
    *field = NewNone();
  }
  return obj;
}

constexpr vorn::Params kInitParams{"__init__", {"engine=None"}, 0};

// Calling __init__ again starts the finder afresh: new empty sets, new kind entries and all three
// include flags back to true. The base's initializer gets an empty argument tuple, as engine is
// handled here.
int FinderInit(PyObject* obj, PyObject* args, PyObject* kwargs) {
  PyObject* a[1];
  if (!kInitParams.Unpack(args, kwargs, a)) return -1;
  if (!vorn::CheckInstanceArg(a[0], vorn::AsType(gState->engine_class), "engine") ||
      ds::CDestroyableType->tp_init(obj, gState->empty_tuple.get(), nullptr) < 0) {
    return -1;
  }
  NameFinder* const self = Self(obj);
  for (PyObject** set : {&self->fNamesUsed, &self->fDefinedNames, &self->fFromFutureNames, &self->_fNamesToSkip}) {
    PyObject* const fresh = PySet_New(nullptr);
    if (!fresh) return -1;
    SetRef(*set, fresh);
  }
  SetRef(self->_fEngine, NewRef(Obj(a[0])));
  PyObject* const kinds = PyList_New(kKindCount);
  if (!kinds) return -1;
  // PyList_New leaves its entries null, so each is filled before the list is stored in the object.
  for (Py_ssize_t i = 0; i < kKindCount; ++i) PyList_SET_ITEM(kinds, i, NewNone());
  SetRef(self->_fNamesForKind, kinds);
  self->_fIncludeDotted = self->_fIncludeSubscripted = self->_fIncludePrivate = true;
  return 0;
}

// Methods need what __init__ makes.
bool Ready(NameFinder* self) {
  // _fNamesForKind is the last object field that __init__ sets, so finding a list there means that
  // the sets were made too.
  if (PyList_Check(Obj(self->_fNamesForKind))) return true;
  PyErr_SetString(PyExc_RuntimeError, "CSingleScopeNameFinder.__init__ was not called");
  return false;
}

PyObject* NoneOr(int status) { return status < 0 ? nullptr : NewNone(); }

constexpr vorn::Params kFindParams{"Find", {"info", "inst_names", "ctx"}};
PyObject* PyFind(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[3];
  if (!kFindParams.Unpack(args, nargs, kwnames, a) || !Ready(Self(self)) ||
      !vorn::CheckInstanceArg(a[0], nr::NestRecordClass, "info")) {
    return nullptr;
  }
  const int inst = PyObject_IsTrue(a[1]);
  if (inst < 0) return nullptr;
  return NoneOr(Self(self)->ops()->Find(Self(self), a[0], inst, a[2]));
}

// Gives the stored set itself and not a copy, so a caller that changes it changes the finder.
// Codes outside the list, negative ones included, give None. A kind that is not an integer raises
// TypeError, and one too large for Py_ssize_t raises OverflowError.
PyObject* NamesForKind(NameFinder* self, PyObject* kind) {
  const Py_ssize_t code = PyNumber_AsSsize_t(kind, PyExc_OverflowError);
  if (code == -1 && PyErr_Occurred()) return nullptr;
  PyObject* const kinds = self->_fNamesForKind;
  if (code < 0 || code >= PyList_GET_SIZE(kinds)) return NewNone();
  return NewRef(PyList_GET_ITEM(kinds, code));
}

constexpr vorn::Params kForKindParams{"GetNamesForKind", {"kind"}};
PyObject* PyForKind(PyObject* self, PyObject* kind) {
  if (!Ready(Self(self))) return nullptr;
  return NamesForKind(Self(self), kind);
}

constexpr vorn::Params kForKindsParams{"GetNamesForKinds", {"kind", "*kinds"}, 1};
// kind by position or by name, the further kinds by position.
PyObject* PyForKinds(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // Keyword values follow the positional ones in args, so keyword k is at args[nargs + k].
  const Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
  PyObject* first = nargs > 0 ? args[0] : nullptr;
  for (Py_ssize_t k = 0; k < nkw; ++k) {
    PyObject* const key = PyTuple_GET_ITEM(kwnames, k);
    if (PyUnicode_CompareWithASCIIString(key, "kind") != 0) {
      PyErr_Format(PyExc_TypeError, "GetNamesForKinds() got an unexpected keyword argument '%U'", key);
      return nullptr;
    }
    // A positional argument has already filled kind, so naming it as well is an error. It follows
    // that a kind given by name is the only one in its call.
    if (first) {
      PyErr_SetString(PyExc_TypeError, "GetNamesForKinds() got multiple values for argument 'kind'");
      return nullptr;
    }
    first = args[nargs + k];
  }
  if (!first) {
    PyErr_SetString(PyExc_TypeError, "GetNamesForKinds() missing required argument 'kind' (pos 1)");
    return nullptr;
  }
  if (!Ready(Self(self))) return nullptr;
  PyRef result = PyRef::Steal(NamesForKind(Self(self), first));
  if (!result) return nullptr;
  // Tells whether result is a set made here. Take stored sets {x}, None, {y} and {z}: result is
  // first the finder's own {x}, None is passed over, {y} causes a new set {x, y} to be made, and
  // {z} is then added to that one in place. Updating without this flag would put y into the
  // finder's {x}. If only one kind has names, the stored set itself is returned.
  bool own = false;
  for (Py_ssize_t i = 1; i < nargs; ++i) {
    const PyRef names = PyRef::Steal(NamesForKind(Self(self), args[i]));
    if (!names) return nullptr;
    if (names.get() == Py_None) continue;
    if (result.get() == Py_None) {
      result = names;
    } else if (own) {
      if (_PySet_Update(result.get(), names.get()) < 0) return nullptr;
    } else {
      result = PyRef::Steal(PyNumber_Or(result.get(), names.get()));
      if (!result) return nullptr;
      own = true;
    }
  }
  return result.release();
}

constexpr vorn::Params kMaybeAddParams{"_MaybeAddSingleName", {"info", "name", "compound_ibytes", "scope", "ctx"}};
PyObject* PyMaybeAdd(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[5];
  if (!kMaybeAddParams.Unpack(args, nargs, kwnames, a) || !Ready(Self(self)) ||
      !vorn::CheckInstanceArg(a[0], nr::NestRecordClass, "info") ||
      !vorn::CheckInstanceArg(a[4], vorn::AsType(gState->context_class), "ctx")) {
    return nullptr;
  }
  return NoneOr(Self(self)->ops()->_MaybeAddSingleName(Self(self), a[0], a[1], a[2], a[3], a[4]));
}

constexpr vorn::Params kFutureParams{"_IsFromFutureImportName", {"ibytes"}};
// Needs no Ready check, since the test reads only ibytes and none of the finder's fields.
PyObject* PyFuture(PyObject* self, PyObject* ibytes) {
  const int future = Self(self)->ops()->_IsFromFutureImportName(Self(self), ibytes);
  return future < 0 ? nullptr : PyBool_FromLong(future);
}

PyMemberDef kFinderMembers[] = {
    vorn::Member<&NameFinder::_fEngine>("_fEngine", "The engine, or None."),
    vorn::Member<&NameFinder::fNamesUsed>("fNamesUsed", "Names used, and names imported from __future__."),
    vorn::Member<&NameFinder::fDefinedNames>("fDefinedNames", "Names defined at the record's own location."),
    vorn::Member<&NameFinder::fFromFutureNames>("fFromFutureNames", "Names imported from __future__."),
    vorn::Member<&NameFinder::_fNamesForKind>("_fNamesForKind", "The names with records of each kind code."),
    vorn::Member<&NameFinder::_fIncludeDotted>("_fIncludeDotted", "Dotted names are examined."),
    vorn::Member<&NameFinder::_fIncludeSubscripted>("_fIncludeSubscripted", "Subscripted names are examined."),
    vorn::Member<&NameFinder::_fIncludePrivate>("_fIncludePrivate", "Private names are examined."),
    vorn::Member<&NameFinder::_fNamesToSkip>("_fNamesToSkip", "Names Find passes over."),
    vorn::kMembersEnd};

PyType_Slot kFinderSlots[] = {
    vorn::DocSlot("CSingleScopeNameFinder", kInitParams,
                  "Used to find all names in a single scope.  For code warning scanner now\n"
                  "and later for _CCompletionsBuilder.  Names imported from __future__ are put among the\n"
                  "used names: they are not really used, but are not to be flagged as never used."),
    {Py_tp_new, vorn::SlotFn<&FinderNew>},
    {Py_tp_init, vorn::SlotFn<&FinderInit>},
    {Py_tp_dealloc, vorn::SlotFn<&FinderRefs::Dealloc>},
    {Py_tp_traverse, vorn::SlotFn<&FinderRefs::Traverse>},
    {Py_tp_clear, vorn::SlotFn<&FinderRefs::Clear>},
    {Py_tp_members, kFinderMembers},
    {0, nullptr}};

PyType_Spec kFinderSpec{.name = "zorezive.typesolver.CSingleScopeNameFinder",
                        .basicsize = sizeof(NameFinder),
                        .flags = vorn::kFinalGcTypeFlags,
                        .slots = kFinderSlots};

}  // namespace

PyMethodDef kNameFinderRows[] = {
    vorn::Method<&PyFind>(kFindParams, "Examines every name of one scope record."),
    vorn::Method<&PyMaybeAdd>(kMaybeAddParams, "Files one name under the sets it belongs to."),
    vorn::MethodO<&PyFuture>(kFutureParams, "Returns whether name is defined via from __future__ import name"),
    vorn::MethodO<&PyForKind>(kForKindParams, "Returns set of names for kind or None if there aren't any names"),
    vorn::Method<&PyForKinds>(kForKindsParams, "The names with records of any of the kinds, or None."),
    vorn::kMethodsEnd};

int AddNameFinderClass(PyObject* module) {
  PyTypeObject* const type =
      vorn::AddHeapType(module, &kFinderSpec, reinterpret_cast<PyObject*>(ds::CDestroyableType));
  // gState takes over the reference to the type. If making the type failed, the slot is left null
  // and the function returns -1.
  gState->name_finder_class = PyRef::Steal(reinterpret_cast<PyObject*>(type));
  return type ? vorn::binding::PublishOpTable(type, &kFinderOps) : -1;
}

}  // namespace zorezive::typesolver
