// _CTypingGenericSupport: the engine's companion for what the typing module
// adds to inference. Here: its construction, fields and reaction to import
// changes, the generic-class test, the operation table and the helpers its
// areas share (the predicates, special forms and typing calls have files
// of their own; the class-details lookup is in classlookup.cpp).
//
// The engine builds one before its other supports and destroys it; the
// support owns the class-details cache, which watches class signals and so
// is destroyed with it.
#include <string_view>
#include <vector>

#include "common/args.h"
#include "common/binding.h"
#include "common/methods.h"
#include "common/types.h"
#include "zorezive/namefacts/namefacts_api.h"
#include "zorezive/textkit/textkit_api.h"
#include "zorezive/typesolver/typing/classtree.h"
#include "zorezive/typesolver/typing/typing.h"

namespace zorezive::typesolver {

namespace typing {

// ---- shared helpers ----

namespace {

// Sets the TypeError and returns false, so that a check can be written as a test followed by ||
// and this call.
bool Refuse(PyObject* value, const char* expected, const char* name) {
  PyErr_Format(PyExc_TypeError, "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)", name, expected,
               Py_TYPE(value)->tp_name);
  return false;
}

// Gives null without setting an exception when the field holds something else, such as the None
// that TypingNew puts there. Each caller decides whether that is an error or has a plain answer.
nf::LocationCacheObject* CacheOrNull(PyObject* cache_field) {
  PyObject* const cache = Obj(cache_field);
  return PyObject_TypeCheck(cache, nf::LocationCacheType) ? vorn::As<nf::LocationCacheObject>(cache)
                                                          : nullptr;
}

// A meaning without a location (None) is in no file of any kind.
nf::LocationCacheObject* CacheFor(PyObject* cache_field, PyObject* loc) {
  return loc == Py_None ? nullptr : CacheOrNull(cache_field);
}

// Maps the failure value of namefacts to -1, the value callers here test for; other answers pass
// unchanged.
int Truth(int answer) { return answer == nf::kTruthFailed ? -1 : answer; }

// The view points into the buffer of the object itself and copies nothing. For a str, keep holds
// the object that owns the UTF-8 data; for bytes, the caller must keep the object alive while it
// uses the view. An object of another type gives an empty view.
std::string_view View(PyObject* text, PyRef& keep) {
  if (PyBytes_Check(text)) return {PyBytes_AS_STRING(text), static_cast<size_t>(PyBytes_GET_SIZE(text))};
  if (!PyUnicode_Check(text)) return {};
  Py_ssize_t size = 0;
  const char* const data = PyUnicode_AsUTF8AndSize(text, &size);
  if (!data) {
    // A str with lone surrogates has no UTF-8 form. It is treated as empty text, and the error is
    // cleared because the callers return a plain bool and have no way to report it.
    PyErr_Clear();
    return {};
  }
  keep = PyRef::Borrow(text);
  return {data, static_cast<size_t>(size)};
}

}  // namespace

bool CheckSingleArg(PyObject* value, const char* name) {
  return IsSingle(value) || Refuse(value, "zorezive.namefacts.CSingleResolvedInfo", name);
}

bool CheckTermArg(PyObject* value, const char* name) {
  return IsTerm(value) || Refuse(value, "zorezive.namefacts.CFullyScopedName", name);
}

bool CheckContextArg(PyObject* value, const char* name) {
  return vorn::CheckInstanceArg(value, vorn::AsType(gState->context_class), name);
}

// For callers that can't go on without the cache: unlike CacheOrNull, this sets an AttributeError
// before it returns null.
nf::LocationCacheObject* LocCache(Typing* self) {
  nf::LocationCacheObject* const cache = CacheOrNull(self->_fLocCache);
  if (!cache) PyErr_SetString(PyExc_AttributeError, "the typing support has no location cache");
  return cache;
}

int IsTypingLoc(PyObject* cache_field, PyObject* loc) {
  nf::LocationCacheObject* const cache = CacheFor(cache_field, loc);
  // Without a cache, or with None as the location, the answer is a plain 0 and not an error. The
  // two predicates below follow the same rule.
  return cache ? Truth(cache->ops()->IsTypingLoc(cache, loc)) : 0;
}

int IsBuiltinLoc(PyObject* cache_field, PyObject* loc) {
  nf::LocationCacheObject* const cache = CacheFor(cache_field, loc);
  return cache ? Truth(cache->ops()->IsBuiltinLoc(cache, loc)) : 0;
}

int IsPyiLoc(PyObject* cache_field, PyObject* loc) {
  nf::LocationCacheObject* const cache = CacheFor(cache_field, loc);
  return cache ? Truth(cache->ops()->IsPyiLocation(cache, loc)) : 0;
}

int ArePrimaryLocsEquivalent(PyObject* cache_field, PyObject* loc1, PyObject* loc2) {
  nf::LocationCacheObject* const cache = CacheOrNull(cache_field);
  // Without a cache only equal locations count as equivalent. The comparison also gives 1, 0 or
  // -1, so callers see the same three outcomes on both paths.
  if (!cache) return PyObject_RichCompareBool(loc1, loc2, Py_EQ);
  return Truth(cache->ops()->ArePrimaryLocsEquivalent(cache, loc1, loc2));
}

PyObject* TypingLoc(PyObject* cache_field) {
  nf::LocationCacheObject* const cache = CacheOrNull(cache_field);
  // There is no neutral answer for a missing location, so here a missing cache is an error, unlike
  // in the predicates above.
  if (!cache) {
    PyErr_SetString(PyExc_AttributeError, "the typing support has no location cache");
    return nullptr;
  }
  return cache->ops()->GetTypingLoc(cache);
}

// The field is None between TypingNew and a successful __init__, so the type is checked before the
// cast. The pointer returned carries no new reference.
EngineObject* EngineOf(Typing* self) {
  PyObject* const engine = Obj(self->_fEngine);
  if (PyObject_TypeCheck(engine, vorn::AsType(gState->engine_class))) return vorn::As<EngineObject>(engine);
  PyErr_SetString(PyExc_AttributeError, "the typing support has no engine");
  return nullptr;
}

PyObject* ResolveTerm(Typing* self, PyObject* term, PyObject* ctx) {
  EngineObject* const e = EngineOf(self);
  // When there is no engine, EngineOf has already set the error, so null is simply passed on.
  return e ? e->ops()->base.Resolve(&e->base, term, Obj(ctx), 1) : nullptr;
}

// Fills name, index and subscripts from one scope name. False means that an exception is set, and
// the fields should then not be read.
bool SplitName::Of(PyObject* scope_name) {
  const PyRef split = PyRef::Steal(nf::SplitScopeNameFromSuffixes(scope_name));
  // Only an IndexError is turned into an answer; another exception leaves through the test below
  // with its error still set.
  if (!split && PyErr_ExceptionMatches(PyExc_IndexError)) {
    // Unbalanced brackets (text from an analysed file): a name of its own,
    // equal to no class name.
    PyErr_Clear();
    name = PyRef::Borrow(scope_name);
    index = PyRef::Steal(PyLong_FromLong(0));
    subscripts = PyRef::Borrow(Py_None);
    return static_cast<bool>(index);
  }
  if (!split) return false;
  // The shape is checked first because the PyTuple_GET_ITEM macros below check neither the type
  // nor the size.
  if (!PyTuple_Check(split.get()) || PyTuple_GET_SIZE(split.get()) != 3) {
    PyErr_SetString(PyExc_TypeError, "SplitScopeNameFromSuffixes must give a triple");
    return false;
  }
  // The tuple is released when split goes out of scope, so the three fields need references of
  // their own.
  name = PyRef::Borrow(PyTuple_GET_ITEM(split.get(), 0));
  index = PyRef::Borrow(PyTuple_GET_ITEM(split.get(), 1));
  subscripts = PyRef::Borrow(PyTuple_GET_ITEM(split.get(), 2));
  return true;
}

// Accepts str and bytes alike. An object that is not text has an empty view and so matches no
// prefix except the empty one.
bool StartsWith(PyObject* text, std::string_view prefix) {
  PyRef keep;
  const std::string_view v = View(text, keep);
  return v.size() >= prefix.size() && v.compare(0, prefix.size(), prefix) == 0;
}

bool EndsWith(PyObject* text, std::string_view suffix) {
  PyRef keep;
  const std::string_view v = View(text, keep);
  // The size test must come first: the sizes are unsigned, so for a text shorter than the suffix
  // the subtraction would wrap to a huge offset.
  return v.size() >= suffix.size() && v.compare(v.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool TextEquals(PyObject* text, std::string_view value) {
  // View gives an empty view for an object that is not text, so without this test such an object
  // would equal an empty value.
  if (!PyBytes_Check(text) && !PyUnicode_Check(text)) return false;
  PyRef keep;
  return View(text, keep) == value;
}

bool TextIsOneOf(PyObject* text, std::initializer_list<std::string_view> values) {
  for (const std::string_view value : values) {
    if (TextEquals(text, value)) return true;
  }
  return false;
}

// Tells whether the last part of a scope name carries a "|" outside brackets: 1 for yes, 0 for no,
// -1 with an exception set.
int LeafHasIndex(PyObject* scope_name) {
  const PyRef leaf = PyRef::Steal(nf::LeafScopeName(scope_name));
  if (!leaf) return -1;
  // The separator must have the type of the leaf, since bytes and str are searched by different
  // functions.
  const PyRef bar = PyBytes_Check(leaf.get()) ? PyRef::Steal(PyBytes_FromString("|")) : vorn::Interned("|");
  if (!bar) return -1;
  const Py_ssize_t at = PyBytes_Check(leaf.get()) ? nf::NonNestedFindBytes(leaf.get(), bar.get(), 0, nf::kFindToEnd, 0)
                                                  : nf::NonNestedFind(leaf.get(), bar.get(), 0, nf::kFindToEnd, 0);
  // The failure value is tested on its own before the sign is looked at, so an error is not
  // mistaken for "not found".
  if (at == nf::kIndexFailed) return -1;
  return at >= 0 ? 1 : 0;
}

// Joins first and the parts starting at index from with dots. With "a", the parts x, y, z and from
// 1, the result is "a.y.z". An empty first is left out, so the result gets no leading dot; parts
// must be a list, as it is read with unchecked macros.
PyObject* JoinParts(PyObject* first, PyObject* parts, Py_ssize_t from) {
  const Py_ssize_t n = PyList_GET_SIZE(parts);
  PyRef list = PyRef::Steal(PyList_New(0));
  if (!list) return nullptr;
  if (PyObject_Length(first) != 0 && PyList_Append(list.get(), first) < 0) return nullptr;
  for (Py_ssize_t i = from; i < n; ++i) {
    if (PyList_Append(list.get(), PyList_GET_ITEM(parts, i)) < 0) return nullptr;
  }
  const PyRef dot = vorn::Interned(".");
  return dot ? PyUnicode_Join(dot.get(), list.get()) : nullptr;
}

PyObject* CallNamefacts(const char* name, std::initializer_list<PyObject*> args) {
  // The module is looked up at each call and the reference is borrowed, so it must not be released
  // here.
  PyObject* const module = PyDict_GetItemString(gState->module_dict.get(), "namefacts");
  if (!module) {
    PyErr_SetString(PyExc_ImportError, "typesolver has not imported namefacts");
    return nullptr;
  }
  const PyRef fn = PyRef::Steal(PyObject_GetAttrString(module, name));
  if (!fn) return nullptr;
  // A call may pass at most eight arguments, the size of this array; the loop below does not count
  // them.
  PyObject* argv[8];
  size_t n = 0;
  for (PyObject* arg : args) argv[n++] = arg;
  return PyObject_Vectorcall(fn.get(), argv, n, nullptr);
}

PyObject* NewSingle(PyObject* ibytes, PyObject* loc, PyObject* scope_name, PyObject* conditional) {
  return reinterpret_cast<PyObject*>(nf::SingleResolvedInfo(ibytes, loc, scope_name, conditional));
}

// Adds the items one at a time, so when one fails, those before it stay in the set.
int AddAllTo(PyObject* set, PyObject* iterable) {
  const PyRef iter = PyRef::Steal(PyObject_GetIter(iterable));
  if (!iter) return -1;
  while (const PyRef item = PyRef::Steal(PyIter_Next(iter.get()))) {
    if (PySet_Add(set, item.get()) < 0) return -1;
  }
  // PyIter_Next returns null both at the end and on an error; only the pending exception tells the
  // two apart.
  return PyErr_Occurred() ? -1 : 0;
}

// Builds one bytes object from the prefix and the texts: bytes are copied as they are, a str is
// encoded as UTF-8. The prefix "a:" with b"b" and "é" gives five bytes, as é takes two.
PyObject* JoinUtf8(std::string_view prefix, std::initializer_list<PyObject*> texts) {
  std::string bytes(prefix);
  for (PyObject* text : texts) {
    if (PyBytes_Check(text)) {
      bytes.append(PyBytes_AS_STRING(text), PyBytes_GET_SIZE(text));
      continue;
    }
    if (!PyUnicode_Check(text)) {
      PyErr_Format(PyExc_TypeError, "Not bytes or unicode: %R", text);
      return nullptr;
    }
    Py_ssize_t size = 0;
    const char* const data = PyUnicode_AsUTF8AndSize(text, &size);
    // Unlike View, this reports text that can't be encoded, because leaving it out would give a
    // wrong result without notice.
    if (!data) return nullptr;
    bytes.append(data, size);
  }
  return PyBytes_FromStringAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size()));
}

// Merges the method tables into one, with the rows named in order first and the rest after them in
// area order. The rows B, A, C with the order A, B come out as A, B, C. A name in order that
// matches no row is passed over.
PyMethodDef* RowsInOrder(std::initializer_list<const PyMethodDef*> areas, std::initializer_list<const char*> order) {
  auto* const rows = new std::vector<PyMethodDef>();  // read by the interpreter until the process ends
  std::vector<const PyMethodDef*> all;
  for (const PyMethodDef* area : areas) {
    for (const PyMethodDef* row = area; row->ml_name; ++row) all.push_back(row);
  }
  std::vector<bool> taken(all.size(), false);
  for (const char* name : order) {
    for (size_t i = 0; i < all.size(); ++i) {
      if (!taken[i] && std::string_view(all[i]->ml_name) == name) {
        // The row is copied by value, but its name and doc pointers still refer to the area's
        // strings, which must therefore live as long as the type.
        rows->push_back(*all[i]);
        taken[i] = true;
      }
    }
  }
  for (size_t i = 0; i < all.size(); ++i) {
    if (!taken[i]) rows->push_back(*all[i]);
  }
  // The interpreter finds the end of the table by this empty row. It is also the last insertion,
  // so the pointer returned below is not invalidated by a later growth of the vector.
  rows->push_back(PyMethodDef{});
  return rows->data();
}

}  // namespace typing

namespace {

using namespace typing;

// Forwards to the base table, so destroying through the operation table adds no step of its own.
// The class-details cache is destroyed by _destroy_impl.
PyObject* InheritedDestroy(ds::CDestroyable* self, int look_for_override) {
  return ds::CDestroyableTable->destroy(self, look_for_override);
}

// Stores a new reference in the field and takes over its ownership. A null leaves the field as it
// was and gives false, with the exception of the failed call still set.
bool Take(PyObject*& field, PyObject* owned) {
  if (!owned) return false;
  SetRef(field, owned);
  return true;
}

using TypingSupportRefs =
    vorn::RefFieldsOver<Typing, vorn::BoundBase<&ds::CDestroyableType>, &Typing::_fEngine, &Typing::_fAnalysisFactory,
                        &Typing::_fInfoCache, &Typing::_fClassDetailsCache, &Typing::_fBuiltinNames,
                        &Typing::_fLocCache, &Typing::_fSpecialFormNames>;

constexpr const char* kSpecialFormNames[] = {"Optional", "Union", "Literal", "Callable", "Tuple",
                                             "Type",     "ClassVar", "Any",  "TypeVar"};

// The handler of "import-resolution-changed": the builtins' names of the
// manager the registry holds now. A failure leaves the names as they were
// (the emission logs it).
PyObject* OnImportResolutionChanged(PyObject* self, PyObject*) {
  // self is the support and not a module, because __init__ passes it to PyCFunction_New as the
  // bound object. The arguments of the signal are ignored.
  State& s = *gState;
  PyRef names = RegistryAnalysisMgrPath({&s.name_py_config, &s.name_builtins_set});
  if (!names) return nullptr;
  SetRef(vorn::As<Typing>(self)->_fBuiltinNames, names.release());
  return NewNone();
}

// This must have static storage, since the function object made from it keeps a pointer to the
// definition and does not copy it.
PyMethodDef kTypingImportChangedHandler = {"on_import_resolution_changed", OnImportResolutionChanged, METH_VARARGS,
                                           nullptr};

// Declared ahead because TypingNew installs the table, while its definition needs the functions
// that come later.
extern const api::TypingGenericSupportOps kTypingOps;

PyObject* TypingNew(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  PyObject* const obj = ds::CDestroyableType->tp_new(type, args, kwargs);
  if (!obj) return nullptr;
  Typing* const self = vorn::As<Typing>(obj);
  // The table is set here and not in __init__, so an object whose __init__ has not run or has
  // failed can still dispatch its operations.
  self->base.ops = &kTypingOps.base;
  // No field may stay null, as the helpers read them without a null test. They are assigned
  // directly because a fresh object holds no old references to release. A new reference field must
  // be added here as well as to TypingSupportRefs.
  for (PyObject** field : {&self->_fEngine, &self->_fAnalysisFactory, &self->_fInfoCache, &self->_fClassDetailsCache,
                           &self->_fBuiltinNames, &self->_fLocCache, &self->_fSpecialFormNames}) {
    *field = NewNone();
  }
  return obj;
}

constexpr vorn::Params kTypingSupportInitParams{"__init__", {"engine", "ana_mgr"}};

// Sets the fields first and connects the signal handler last. A failure on the way returns -1 and
// leaves the fields already set in place; the others still hold None.
int TypingSupportInit(PyObject* obj, PyObject* args, PyObject* kwargs) {
  PyObject* arg[2];
  if (!kTypingSupportInitParams.Unpack(args, kwargs, arg)) return -1;
  // The base initialiser gets an empty argument tuple, since engine and ana_mgr are used up by
  // this class.
  if (!vorn::CheckInstanceArg(arg[0], vorn::AsType(gState->engine_class), "engine") ||
      ds::CDestroyableType->tp_init(obj, gState->empty_tuple.get(), nullptr) < 0) {
    return -1;
  }
  Typing* const self = vorn::As<Typing>(obj);
  PyObject* const mgr = arg[1];
  SetRef(self->_fEngine, NewRef(arg[0]));
  // ana_mgr is not checked by type; it only has to offer these three attributes, and the first one
  // missing ends the construction with its error. The builtins' names start as an empty set, which
  // the signal handler replaces.
  if (!Take(self->_fAnalysisFactory, PyObject_GetAttrString(mgr, "fAnalysisFactory")) ||
      !Take(self->_fLocCache, PyObject_GetAttrString(mgr, "fLocCache")) ||
      !Take(self->_fInfoCache, PyObject_GetAttrString(mgr, "fInfoCache")) ||
      !Take(self->_fBuiltinNames, PyFrozenSet_New(nullptr))) {
    return -1;
  }
  PyObject* const forms = PySet_New(nullptr);
  // Take passes the ownership to the field, and the raw pointer forms stays usable in the loop
  // because the field keeps the set alive. A failed PySet_New is caught here too.
  if (!Take(self->_fSpecialFormNames, forms)) return -1;
  for (const char* name : kSpecialFormNames) {
    const PyRef text = vorn::Interned(name);
    if (!text || PySet_Add(forms, text.get()) < 0) return -1;
  }
  PyRef cache = MakeContextCache("ClassDetailsCache", 20000);
  if (!cache || !Take(self->_fClassDetailsCache, cache.release())) return -1;
  // The handler is bound to this object, so the signal reaches the right support. By now all
  // fields are set, and a signal that comes at once finds the object complete.
  const PyRef handler = PyRef::Steal(PyCFunction_New(&kTypingImportChangedHandler, obj));
  const PyRef record =
      handler ? PyRef::Steal(PyObject_CallMethod(self->_fAnalysisFactory, "connect_while_alive", "sOO",
                                                 "import-resolution-changed", handler.get(), obj))
              : PyRef();
  // The connection record is only tested for success; this function's reference to it ends here.
  return record ? 0 : -1;
}

PyObject* PyTypingDestroyImpl(PyObject* self, PyObject*) {
  // Only the cache is destroyed. The fields keep their references, which are released when the
  // object is cleared or deallocated.
  return vorn::NewNoneOrNull(DestroyObject(vorn::As<Typing>(self)->_fClassDetailsCache));
}

// ---- IsGenericClass ----

constexpr std::string_view kGenericWords[] = {"Generic", "Tuple", "Callable", "Optional", "Protocol", "_Protocol"};

// A cheap first filter that lets too much through: both "Tuple[int]" and "TupleLike" pass, and the
// exact tests in IsGenericClass sort them out.
bool StartsWithGenericWord(PyObject* name) {
  for (const std::string_view word : kGenericWords) {
    if (StartsWith(name, word)) return true;
  }
  return false;
}

bool IsGenericWord(PyObject* name) {
  for (const std::string_view word : kGenericWords) {
    if (TextEquals(name, word)) return true;
  }
  return false;
}

// Whether the class is one of the typing module's generic base classes:
// the text test first, the location only for a name that may be one.
int IsGenericClass(Typing* self, PyObject* cls_single) {
  // An object that is no single record is answered with 0 here, while the script-level wrapper
  // refuses it with a TypeError.
  if (!IsSingle(cls_single)) return 0;
  SingleObj* const r = AsSingle(cls_single);
  const PyRef name = PyRef::Steal(r->ops->GetDefinedScopeName(r));
  if (!name) return -1;
  if (!StartsWithGenericWord(name.get())) return 0;
  const int typing = IsTypingLoc(self->_fLocCache, LocOf(cls_single));
  // Returns both a plain no (0) and a failure (-1); only a positive answer goes on.
  if (typing <= 0) return typing;
  if (IsGenericWord(name.get())) return 1;
  // A name with a suffix fails the exact test above, so the bare name is compared as well:
  // "Tuple[int]" matches as Tuple, while "TupleLike" has no suffix to lose and gives 0.
  SplitName split;
  if (!split.Of(name.get())) return -1;
  return IsGenericWord(split.name.get()) ? 1 : 0;
}

constexpr vorn::Params kIsGenericClassParams{"IsGenericClass", {"cls_single"}};

PyObject* PyIsGenericClass(PyObject* self, PyObject* cls_single) {
  if (!CheckSingleArg(cls_single, "cls_single")) return nullptr;
  const int answer = IsGenericClass(vorn::As<Typing>(self), cls_single);
  // A negative answer means that an exception is set, and it must become null: PyBool_FromLong
  // would turn -1 into True.
  return answer < 0 ? nullptr : PyBool_FromLong(answer);
}

// ---- the class-details lookup's faces (its operations are in classlookup.cpp) ----

constexpr vorn::Params kRemoveRedundantSinglesParams{"RemoveRedundantSingles", {"resolved"}};

PyObject* PyRemoveRedundantSingles(PyObject* self, PyObject* resolved) {
  auto* const s = vorn::As<Typing>(self);
  // The argument is handed on without a type check, so the operation itself has to deal with
  // whatever object a script passes.
  return vorn::NewNoneOrNull(s->ops()->RemoveRedundantSingles(s, resolved));
}

constexpr vorn::Params kGetClassDetailsParams{"GetClassDetails", {"single_or_resolved", "ctx"}};
constexpr vorn::Params kGetClassDetailsByNameParams{"GetClassDetailsByName", {"loc", "cls_name", "ctx"}};

PyObject* PyGetClassDetails(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  // Only ctx is checked here, because the first argument may be a single record or a resolved set;
  // telling them apart is left to the operation.
  if (!kGetClassDetailsParams.Unpack(args, nargs, kwnames, arg) || !CheckContextArg(arg[1], "ctx")) return nullptr;
  auto* const s = vorn::As<Typing>(self);
  return s->ops()->GetClassDetails(s, arg[0], Obj(arg[1]));
}

PyObject* PyGetClassDetailsByName(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[3];
  if (!kGetClassDetailsByNameParams.Unpack(args, nargs, kwnames, arg) || !CheckContextArg(arg[2], "ctx")) {
    return nullptr;
  }
  auto* const s = vorn::As<Typing>(self);
  // The location and the class name go on unchecked; only ctx has been tested by this point.
  return s->ops()->GetClassDetailsByName(s, arg[0], arg[1], Obj(arg[2]));
}

PyMemberDef kTypingSupportMembers[] = {
    vorn::Member<&Typing::_fEngine>("_fEngine", "The engine that built this support, or None."),
    vorn::Member<&Typing::_fAnalysisFactory>("_fAnalysisFactory", "The analysis manager's factory."),
    vorn::Member<&Typing::_fInfoCache>("_fInfoCache", "The scope record cache, or None."),
    vorn::Member<&Typing::_fClassDetailsCache>("_fClassDetailsCache", "The class-details cache."),
    vorn::Member<&Typing::_fBuiltinNames>("_fBuiltinNames", "The names the builtins module defines."),
    vorn::Member<&Typing::_fLocCache>("_fLocCache", "The location cache, or None."),
    vorn::Member<&Typing::_fSpecialFormNames>("_fSpecialFormNames", "The names of the special forms."),
    vorn::kMembersEnd};

// Deallocation, traversal and clearing all work from the field list in TypingSupportRefs. A
// reference field missing from that list would leak and be invisible to the garbage collector.
PyType_Slot kTypingSupportSlots[] = {
    vorn::DocSlot("_CTypingGenericSupport", kTypingSupportInitParams, " Support for the typing module "),
    {Py_tp_new, vorn::SlotFn<&TypingNew>},
    {Py_tp_init, vorn::SlotFn<&TypingSupportInit>},
    {Py_tp_dealloc, vorn::SlotFn<&TypingSupportRefs::Dealloc>},
    {Py_tp_traverse, vorn::SlotFn<&TypingSupportRefs::Traverse>},
    {Py_tp_clear, vorn::SlotFn<&TypingSupportRefs::Clear>},
    {Py_tp_members, kTypingSupportMembers},
    {0, nullptr}};

PyType_Spec kTypingSupportSpec{.name = "zorezive.typesolver._CTypingGenericSupport",
                               .basicsize = sizeof(Typing),
                               .flags = vorn::kFinalGcTypeFlags,
                               .slots = kTypingSupportSlots};

// The operation table, in slot order. The class-details lookup, base-class
// tree, ordered type variables, typing subscripts and literal matching
// answer from classlookup.cpp as far as they stand.
const api::TypingGenericSupportOps kTypingOps{
    {InheritedDestroy},
    IsGenericClass,
    IsTypingPyiDummyVariable,
    classtree::FindOrderedTypeVars,
    IsTypeVar,
    DoesSingleAllowAnything,
    IsAny,
    IsSpecializedTupleInstanceSingle,
    IsSingleResolvedAny,
    GetSpecialFormName,
    IsSingleAnyStr,
    IsAnything,
    classtree::GetBaseNameList,
    classtree::GetClassDetailsSet,
    RemoveRedundantSingles,
    classtree::GetClassDetailsForInstance,
    classtree::GetClassDetailsSetForInstances,
    FindAllClsOrDefSingles,
    GetClassDetails,
    GetClassDetailsByName,
    classtree::FindImmediateBaseList,
    classtree::FindSingleImmediateBase,
    classtree::AreAllSubscriptsTypeVars,
    SpecializeDefSingle,
    classtree::ResolveTypingGetItem,
    classtree::ResolveGetItemForSpecialForm,
    IsSpecialFormHintSingle,
    IsSpecialForm,
    IsSpecialFormName,
    ExpandSpecialForm,
    GetSpecialFormInfo,
    GetSingleForSpecialFormName,
    GetTypeVarConstructorGeneratedHintArgs,
    GetNameFromTypeVarConstructorHint,
    GetResolvedForTypingPrimitiveCall,
};

// The order of the rows here has no effect on those named in TypingSupportRows, which sorts them
// by name.
PyMethodDef kTypingSetupRows[] = {
    vorn::MethodO<&PyIsGenericClass>(kIsGenericClassParams, "Whether the class is one of typing's generic bases."),
    vorn::MethodO<&PyRemoveRedundantSingles>(kRemoveRedundantSinglesParams,
                                            "Removes the records a primary location also defines."),
    vorn::Method<&PyGetClassDetails>(kGetClassDetailsParams, "The class details of the class meant, or None."),
    vorn::Method<&PyGetClassDetailsByName>(kGetClassDetailsByNameParams,
                                           "The class details of the named class, or None."),
    vorn::MethodNoArgs<&PyTypingDestroyImpl>("_destroy_impl", "Destroys the class-details cache."),
    vorn::kMethodsEnd};

}  // namespace

// The table is built at the first call and kept in a function static, so later calls return the
// same pointer. Names are compared literally: each must be spelt just as in its row, or that row
// moves to the end.
PyMethodDef* TypingSupportRows() {
  // The operation table's order, then the methods that exist only at
  // script level.
  static PyMethodDef* const rows = RowsInOrder(
      {kTypingSetupRows, kPredicateRows, kSpecialFormRows, kTypingCallRows, classtree::kClassLookupRows,
       classtree::kBaseTreeRows, classtree::kTypeVarRows, classtree::kSubscriptRows, classtree::kLiteralRows},
      {"IsGenericClass", "IsTypingPyiDummyVariable", "_FindOrderedTypeVars", "IsTypeVar", "DoesSingleAllowAnything",
       "IsAny", "IsSpecializedTupleInstanceSingle", "IsSingleResolvedAny", "GetSpecialFormName", "IsSingleAnyStr",
       "IsAnything", "_GetBaseNameList", "GetClassDetailsSet", "RemoveRedundantSingles", "GetClassDetailsForInstance",
       "GetClassDetailsSetForInstances", "_FindAllClsOrDefSingles", "GetClassDetails", "GetClassDetailsByName",
       "_FindImmediateBaseList", "_AreAllSubscriptsTypeVars", "SpecializeDefSingle", "ResolveTypingGetItem",
       "_ResolveGetItemForSpecialForm", "IsSpecialFormHintSingle", "IsSpecialForm", "ExpandSpecialForm",
       "GetSingleForSpecialFormName", "_GetTypeVarCanstructorGeneratedHintArgs",
       "_GetNameFromTypeVarConstructorHint", "GetResolvedForTypingPrimitiveCall", "_destroy_impl",
       "_FindAllBasesFromDetails", "_IsBuiltinObjectClass", "_PrefixSingleExprForNewScope", "_PrefixSubscripts",
       "GetMatchingLiterals"});
  return rows;
}

int AddTypingSupportClass(PyObject* module) {
  PyTypeObject* const type =
      vorn::AddHeapType(module, &kTypingSupportSpec, reinterpret_cast<PyObject*>(ds::CDestroyableType));
  // The class is stored before its result is tested. If the creation failed, the state holds null
  // and -1 is returned, and no operation table is published.
  gState->typing_support_class = PyRef::Steal(reinterpret_cast<PyObject*>(type));
  return type ? vorn::binding::PublishOpTable(type, &kTypingOps) : -1;
}

// Whether the name in loc is a typing special form, and the record that
// stands for it, for the engine's record access. An engine without its
// typing support (used before construction) knows no special forms.
int TypingIsSpecialFormName(PyObject* support, PyObject* loc, PyObject* name) {
  // The type test must come before the cast, since support may be None or another object that has
  // no operation table to call.
  if (!PyObject_TypeCheck(support, vorn::AsType(gState->typing_support_class))) return 0;
  auto* const s = vorn::As<Typing>(support);
  return s->ops()->IsSpecialFormName(s, loc, name);
}

PyObject* TypingGetSpecialFormInfo(PyObject* support, PyObject* loc, PyObject* name) {
  // Gives None and not null, because null would tell the caller that an exception is set.
  if (!PyObject_TypeCheck(support, vorn::AsType(gState->typing_support_class))) return NewNone();
  auto* const s = vorn::As<Typing>(support);
  return s->ops()->GetSpecialFormInfo(s, loc, name);
}

}  // namespace zorezive::typesolver
