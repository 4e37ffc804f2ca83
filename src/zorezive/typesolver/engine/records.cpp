// Stored records to resolved symbols, and import namespaces: one record to
// a CSingleResolvedInfo (its leading prefixes read, builtins and typing
// records placed in their modules), the module a name imported from a file
// denotes (memoised until import resolution changes), and what a dotted
// import name resolves to.
#include <cstring>

#include "common/args.h"
#include "common/methods.h"
#include "common/types.h"
#include "zorezive/_quickpath/_quickpath_api.h"
#include "zorezive/namefacts/namefacts_api.h"
#include "zorezive/textkit/textkit_api.h"
#include "zorezive/typesolver/typesolver.h"

namespace zorezive::typesolver {

namespace {

namespace tk = textkit_api;
namespace qp = _quickpath_api;

nf::SingleResolvedInfoObject* AsSingle(PyObject* obj) { return vorn::As<nf::SingleResolvedInfoObject>(obj); }
bool IsSingle(PyObject* obj) { return PyObject_TypeCheck(obj, nf::SingleResolvedInfoClass); }

// Compares raw bytes without looking at types, so both arguments must already be bytes objects.
// The length test comes first so that memcmp never reads past a short record, and an empty prefix
// matches.
bool StartsWith(PyObject* bytes, PyObject* prefix) {
  const Py_ssize_t n = PyBytes_GET_SIZE(prefix);
  return PyBytes_GET_SIZE(bytes) >= n && std::memcmp(PyBytes_AS_STRING(bytes), PyBytes_AS_STRING(prefix), n) == 0;
}

// Clamping the start to the length makes a too short input give empty bytes rather than a negative
// size. With 5 bytes and from 2 the result is the last 3; with 1 byte and from 2 it is empty.
PyRef Tail(PyObject* bytes, Py_ssize_t from) {
  const Py_ssize_t n = PyBytes_GET_SIZE(bytes);
  if (from > n) from = n;
  return PyRef::Steal(PyBytes_FromStringAndSize(PyBytes_AS_STRING(bytes) + from, n - from));
}

// The engine's location cache, or nullptr with AttributeError.
nf::LocationCacheObject* LocCacheOf(EngineObject* self) {
  PyObject* const cache = Obj(self->_fLocCache);
  if (cache != Py_None) return vorn::As<nf::LocationCacheObject>(cache);
  PyErr_SetString(PyExc_AttributeError, "'NoneType' object has no attribute 'GetBuiltinLoc'");
  return nullptr;
}

PyRef BuiltinLoc(EngineObject* self) {
  nf::LocationCacheObject* const cache = LocCacheOf(self);
  return cache ? PyRef::Steal(nf::GetBuiltinLoc(cache)) : PyRef();
}

PyRef TypingLoc(EngineObject* self) {
  nf::LocationCacheObject* const cache = LocCacheOf(self);
  return cache ? PyRef::Steal(cache->ops()->GetTypingLoc(cache)) : PyRef();
}

}  // namespace

// The loc, scope_name and condition arguments are starting values. With pop_leading set, leading
// prefixes of the record override them, and a location that is still None afterwards may be filled
// in from the kind of record. The result is built from whatever the four local references hold at
// the end.
PyObject* SingleResolvedInfo(EngineObject* self, PyObject* ibytes, PyObject* loc, PyObject* scope_name,
                             PyObject* condition, int pop_leading) {
  if (!PyBytes_Check(ibytes)) {
    PyErr_Format(PyExc_TypeError, "expected bytes, got %.200s", Py_TYPE(ibytes)->tp_name);
    return nullptr;
  }
  PyRef record = PyRef::Borrow(ibytes);
  PyRef location = PyRef::Borrow(Obj(loc));
  PyRef scope = PyRef::Borrow(Obj(scope_name));
  PyRef cond = PyRef::Borrow(Obj(condition));
  const Py_ssize_t kPrefix = *nf::kPrefixLen;
  if (pop_leading) {
    const PyRef split = PyRef::Steal(nf::PopLeadingPrefixes(ibytes));
    if (!split) return nullptr;
    if (!PyTuple_Check(split.get()) || PyTuple_GET_SIZE(split.get()) != 2) {
      PyErr_SetString(PyExc_TypeError, "PopLeadingPrefixes did not give a pair");
      return nullptr;
    }
    PyObject* const prefixes = PyTuple_GET_ITEM(split.get(), 0);
    // From here on the record is what follows the leading prefixes. It is used after split has
    // gone out of scope, so it needs a reference of its own.
    record = PyRef::Borrow(PyTuple_GET_ITEM(split.get(), 1));
    if (prefixes != Py_None) {
      // Prefixes apply in list order and a later one overwrites an earlier one. A specific-URL
      // prefix followed by a builtin-module prefix therefore ends with the builtin location and an
      // empty scope.
      for (Py_ssize_t i = 0; i < PyList_GET_SIZE(prefixes); ++i) {
        PyObject* const prefix = PyList_GET_ITEM(prefixes, i);
        if (StartsWith(prefix, *nf::kSpecificUrlPrefix)) {
          const PyRef encoded = Tail(prefix, kPrefix);
          location = encoded ? PyRef::Steal(LocationFromEncodedUrl(encoded.get())) : PyRef();
        } else if (StartsWith(prefix, *nf::kSpecificScopePrefix)) {
          const PyRef body = Tail(prefix, kPrefix);
          // The scope is decoded to str, while the condition in the next branch stays bytes.
          scope = body ? PyRef::Steal(tk::AsStr(body.get(), 0, PyBytes_GET_SIZE(body.get()))) : PyRef();
        } else if (PyBytes_GET_SIZE(prefix) >= 2 && std::memcmp(PyBytes_AS_STRING(prefix), ":I", 2) == 0) {
          cond = Tail(prefix, kPrefix);
        } else if (StartsWith(prefix, *nf::kBuiltinModulePrefix)) {
          location = BuiltinLoc(self);
          // The scope is emptied along with the change of location, because a scope name given for
          // the previous location would not apply in the builtins module.
          scope = gState->empty_str;
        } else if (StartsWith(prefix, *nf::kTypingModulePrefix)) {
          location = TypingLoc(self);
          scope = gState->empty_str;
        } else {
          // A prefix of another kind changes none of the three values, but it has already been
          // taken off the record and so does not reach the result.
          continue;
        }
        // One check serves all the branches above: a helper that fails leaves its reference empty
        // with the Python error set.
        if (!location || !scope || !cond) return nullptr;
      }
    }
  }
  // A location given by the caller or by a prefix wins. The record's own text is consulted just
  // when neither supplied one.
  if (location.get() == Py_None) {
    PyObject* const marker = *nf::kTypingModuleSymbolDot;
    const Py_ssize_t n = PyBytes_GET_SIZE(record.get());
    const Py_ssize_t marker_len = PyBytes_GET_SIZE(marker);
    const char* const data = PyBytes_AS_STRING(record.get());
    if ((StartsWith(record.get(), *nf::kTypeHintPrefix) || StartsWith(record.get(), *nf::kInferredTypeHintPrefix)) &&
        n >= kPrefix + marker_len && std::memcmp(data + kPrefix, PyBytes_AS_STRING(marker), marker_len) == 0) {
      location = TypingLoc(self);
      if (!location) return nullptr;
      // Cuts the typing marker out of the middle and keeps the kind prefix before it. Were the
      // prefix 2 bytes and the marker 7, a 13-byte record would keep its first 2 and last 4 bytes.
      PyRef rest = PyRef::Steal(PyBytes_FromStringAndSize(data, kPrefix));
      if (!rest) return nullptr;
      PyObject* joined = rest.release();
      // PyBytes_ConcatAndDel consumes the second object and sets joined to null on failure, also
      // when that second object could not be created, so the single test below covers both
      // allocations.
      PyBytes_ConcatAndDel(&joined, PyBytes_FromStringAndSize(data + kPrefix + marker_len, n - kPrefix - marker_len));
      if (!joined) return nullptr;
      record = PyRef::Steal(joined);
      scope = gState->empty_str;
    } else if (StartsWith(record.get(), *nf::kTypedLiteralPrefix)) {
      // The record itself stays as it is here; a typed literal gains just a location and an empty
      // scope.
      location = BuiltinLoc(self);
      if (!location) return nullptr;
      scope = gState->empty_str;
    }
  }
  return reinterpret_cast<PyObject*>(nf::SingleResolvedInfo(record.get(), location.get(), scope.get(), cond.get()));
}

// Returns a new reference to a location, or to None when the name denotes no module. The memo key
// pairs the name with the importing location, since the same name can resolve differently from
// another file.
PyObject* GetLocForNameInImportNamespace(EngineObject* self, PyObject* mod_name, PyObject* from_loc) {
  mod_name = Obj(mod_name);
  from_loc = Obj(from_loc);
  PyObject* const memo = Obj(self->_fPrimaryLocForImportName);
  if (!PyDict_Check(memo)) {
    PyErr_SetString(PyExc_AttributeError, "the engine has not been initialised");
    return nullptr;
  }
  const PyRef key = PyRef::Steal(PyTuple_Pack(2, mod_name, from_loc));
  if (!key) return nullptr;
  // A null result means either a miss or a failed lookup, which is why PyErr_Occurred is asked
  // before going on. A memoised None counts as a hit.
  PyObject* const known = PyDict_GetItemWithError(memo, key.get());
  if (known) return NewRef(known);
  if (PyErr_Occurred()) return nullptr;
  const PyRef factory = RegistryAnalysisMgrPath({&gState->name_analysis_factory});
  if (!factory) return nullptr;
  // Without an importing file the search gets None as its directory and is not marked as coming
  // from a stub.
  PyRef dir = PyRef::Borrow(Py_None);
  int stub = 0;
  if (from_loc != Py_None) {
    dir = PyRef::Steal(PyObject_CallMethod(from_loc, "GetParentDir", "O", Py_True));
    if (!dir) return nullptr;
    nf::LocationCacheObject* const cache = LocCacheOf(self);
    if (!cache || (stub = cache->ops()->IsPyiLocation(cache, from_loc)) < 0) return nullptr;
  }
  const PyRef locs = PyRef::Steal(PyObject_CallMethod(factory.get(), "GetAllLocsForName", "OOOO", mod_name,
                                                      dir.get(), Py_False, stub ? Py_True : Py_False));
  if (!locs) return nullptr;
  const PyRef seq = PyRef::Steal(PySequence_Fast(locs.get(), "GetAllLocsForName did not give a sequence"));
  if (!seq) return nullptr;
  // The first location wins: for [A, B] the answer is A, and for an empty sequence it is None. The
  // item is borrowed from seq, which has to live until the new reference is returned.
  PyObject* const found = PySequence_Fast_GET_SIZE(seq.get()) > 0 ? PySequence_Fast_GET_ITEM(seq.get(), 0) : Py_None;
  // None is stored too, so a name that was not found is not searched for again while the memo
  // lasts.
  if (PyDict_SetItem(memo, key.get(), found) < 0) return nullptr;
  return NewRef(found);
}

namespace {

PyObject* ModuleSingleSet(PyObject* loc) {
  const PyRef single = PyRef::Steal(
      reinterpret_cast<PyObject*>(nf::SingleResolvedInfo(*nf::kModulePrefix, loc, gState->empty_str.get(), Py_None)));
  if (!single) return nullptr;
  PyRef set = PyRef::Steal(PySet_New(nullptr));
  if (!set || PySet_Add(set.get(), single.get()) < 0) return nullptr;
  return set.release();
}

// Whether loc is a stub that describes no source file of its own.
int IsStubWithoutSource(EngineObject* self, PyObject* loc) {
  nf::LocationCacheObject* const cache = LocCacheOf(self);
  if (!cache) return -1;
  const int stub = cache->ops()->IsPyiLocation(cache, loc);
  // Passes on both 0 (not a stub) and -1 (error), so the primary location is fetched for stubs
  // alone.
  if (stub <= 0) return stub;
  const PyRef primary = PyRef::Steal(cache->ops()->GetPrimaryLocation(cache, loc));
  if (!primary) return -1;
  // A stub whose primary location is missing or is the stub itself has no separate source.
  return primary.get() == Py_None || qp::LocationsEqual(primary.get(), loc) ? 1 : 0;
}

// The modules that the dotted module name a.b stands for when only a stub
// describes it: Python finds such a module as the attribute b that the code
// of a sets (os sets os.path to posixpath or ntpath), so it is what a's
// attribute b resolves to. An empty set when the name is relative or
// undotted, when a stub of its own exists with a source, or when a's
// attribute is no module.
PyObject* ModulesOfParentAttribute(EngineObject* self, PyObject* loc, PyObject* module_name, PyObject* mod_loc,
                                   PyObject* ctx) {
  // This still empty set is also the answer for the early exits below, which the caller reads as
  // "use the module location directly".
  PyRef modules = PyRef::Steal(PySet_New(nullptr));
  if (!modules) return nullptr;
  const Py_ssize_t n = PyUnicode_GET_LENGTH(module_name);
  if (n == 0 || PyUnicode_READ_CHAR(module_name, 0) == '.') return modules.release();
  // Searches backwards for the last dot; -2 reports an error and -1 that there is none.
  const Py_ssize_t dot = PyUnicode_FindChar(module_name, '.', 0, n, -1);
  if (dot == -2) return nullptr;
  if (dot < 0) return modules.release();
  const int sourceless = IsStubWithoutSource(self, mod_loc);
  if (sourceless <= 0) return sourceless < 0 ? nullptr : modules.release();
  // Asks for the whole name again with its last part as an attribute. For a.b.c that resolves .c
  // in module a.b, which may come back here for a.b, so the module name loses one part per round
  // until it has no dot.
  const PyRef found = PyRef::Steal(self->ops()->ResolveInImportNamespace(self, loc, module_name, 1, ctx));
  const PyRef iter = found ? PyRef::Steal(PyObject_GetIter(found.get())) : PyRef();
  if (!iter) return nullptr;
  while (const PyRef single = PyRef::Steal(PyIter_Next(iter.get()))) {
    if (!IsSingle(single.get())) continue;
    nf::SingleResolvedInfoObject* const s = AsSingle(single.get());
    const int module = s->ops->IsModule(s);
    if (module < 0) return nullptr;
    // A module without a location is left out, because AttributeOfModules builds its terms from
    // the location.
    if (module && Obj(s->loc) != Py_None && PySet_Add(modules.get(), single.get()) < 0) return nullptr;
  }
  // PyIter_Next returns null both at the end and on error, so the error state decides between
  // them.
  return PyErr_Occurred() ? nullptr : modules.release();
}

// What the attribute (".name") of each module of the set resolves to.
PyObject* AttributeOfModules(EngineObject* self, PyObject* modules, PyObject* attribute, PyObject* ctx) {
  PyRef result = PyRef::Steal(PySet_New(nullptr));
  const PyRef iter = result ? PyRef::Steal(PyObject_GetIter(modules)) : PyRef();
  if (!iter) return nullptr;
  while (const PyRef single = PyRef::Steal(PyIter_Next(iter.get()))) {
    const PyRef term = PyRef::Steal(nf::FullyScopedName(Obj(AsSingle(single.get())->loc), gState->empty_str.get(),
                                                        attribute));
    const PyRef found = term ? PyRef::Steal(self->ops()->base.Resolve(&self->base, term.get(), ctx, 1)) : PyRef();
    // Answers are merged into one set, so a result reached through two modules appears once. A
    // failure for one module abandons the whole answer.
    if (!found || _PySet_Update(result.get(), found.get()) < 0) return nullptr;
  }
  return PyErr_Occurred() ? nullptr : result.release();
}

}  // namespace

// Finds the module's location first, then prefers what the parent's attribute gives, and otherwise
// answers with the module itself or resolves the attribute in it. An unknown module gives an empty
// set, while null means a Python error.
PyObject* ResolveInImportNamespace(EngineObject* self, PyObject* loc, PyObject* dotted_name, int last_is_attrib,
                                   PyObject* ctx) {
  PyRef own_ctx;
  ctx = Obj(ctx);
  if (ctx == Py_None) {
    // own_ctx keeps a context made here alive until the function returns; ctx merely points to it.
    own_ctx = PyRef::Steal(self->ops()->base.NewContext(&self->base, -1.0, 0, nullptr, 1));
    if (!own_ctx) return nullptr;
    ctx = own_ctx.get();
  }
  if (!IsContext(ctx)) {
    PyErr_Format(PyExc_TypeError, "Argument 'ctx' has incorrect type (expected %.200s, got %.200s)",
                 vorn::AsType(gState->context_class)->tp_name, Py_TYPE(ctx)->tp_name);
    return nullptr;
  }
  const PyRef name = PyRef::Steal(tk::AsStr(dotted_name, 0, PY_SSIZE_T_MAX));
  if (!name) return nullptr;
  PyRef module_name = name, attribute;
  if (last_is_attrib) {
    const Py_ssize_t n = PyUnicode_GET_LENGTH(name.get());
    const Py_ssize_t i = PyUnicode_FindChar(name.get(), '.', 0, n, -1);
    if (i == -2) return nullptr;
    if (i >= 0) {
      bool all_dots = true;
      // Tells a purely relative name from a dotted one. In "..x" the last dot is at 1 and all
      // before it are dots, so the module is ".." and the attribute ".x"; "a.b" gives "a" and
      // ".b".
      for (Py_ssize_t j = 0; j <= i && all_dots; ++j) all_dots = PyUnicode_READ_CHAR(name.get(), j) == '.';
      module_name = PyRef::Steal(PyUnicode_Substring(name.get(), 0, all_dots ? i + 1 : i));
      // The attribute keeps its leading dot, which the scoped term and the relative lookup further
      // down both rely on.
      attribute = PyRef::Steal(PyUnicode_Substring(name.get(), i, n));
      if (!module_name || !attribute) return nullptr;
    }
  }
  const PyRef mod_loc = PyRef::Steal(GetLocForNameInImportNamespace(self, module_name.get(), loc));
  if (!mod_loc) return nullptr;
  if (mod_loc.get() == Py_None) return PySet_New(nullptr);
  // Noted before resolving further, so the context lists this module even if the attribute then
  // resolves to nothing.
  if (AddScopeSeen(AsContext(ctx), mod_loc.get(), gState->empty_str.get()) < 0) return nullptr;
  PyRef through_parent = PyRef::Steal(ModulesOfParentAttribute(self, loc, module_name.get(), mod_loc.get(), ctx));
  if (!through_parent) return nullptr;
  if (PySet_GET_SIZE(through_parent.get()) > 0) {
    return attribute ? AttributeOfModules(self, through_parent.get(), attribute.get(), ctx) : through_parent.release();
  }
  if (!attribute) return ModuleSingleSet(mod_loc.get());
  const PyRef term = PyRef::Steal(nf::FullyScopedName(mod_loc.get(), gState->empty_str.get(), attribute.get()));
  if (!term) return nullptr;
  PyObject* const looked_for = AsContext(ctx)->fTermsLookedFor;
  // The term is already being looked for in this context, as when a package's own code imports its
  // submodule b by "from . import b". The branch below then tries the attribute as a submodule
  // instead of resolving the same term again.
  const int recursive = looked_for && PyAnySet_Check(looked_for) ? PySet_Contains(looked_for, term.get()) : 0;
  if (recursive < 0) return nullptr;
  if (recursive) {
    nf::LocationCacheObject* const cache = LocCacheOf(self);
    const PyRef names = cache ? PyRef::Steal(cache->ops()->GetImportNamesInPackage(cache, mod_loc.get())) : PyRef();
    if (!names) return nullptr;
    const int has_modules = PyObject_IsTrue(names.get());
    if (has_modules < 0) return nullptr;
    if (has_modules) {
      // With its leading dot the attribute is a relative import name, looked up from the package's
      // own location.
      const PyRef sub = PyRef::Steal(GetLocForNameInImportNamespace(self, attribute.get(), mod_loc.get()));
      if (!sub) return nullptr;
      return sub.get() == Py_None ? PySet_New(nullptr) : ModuleSingleSet(sub.get());
    }
  }
  // Also reached for a repeated term when the package lists no import names.
  return self->ops()->base.Resolve(&self->base, term.get(), ctx, 1);
}

}  // namespace zorezive::typesolver
