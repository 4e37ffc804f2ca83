// CNestBlockStore: the bodies and defining lines of a file's scopes, found
// from the scope names on its logical lines and cached by scope name until
// the owner clears them.
#include <Python.h>

#include "common/args.h"
#include "common/binding.h"
#include "common/methods.h"
#include "common/types.h"
#include "zorezive/nestblockstore/nestblockstore.h"

namespace zorezive::nestblockstore {

namespace {

// The three caches are dicts only between StoreInit and PyDestroyImpl; before and after that they
// hold None, and the lookups go through CheckCache so that use outside that span raises TypeError.
// Bodies and defining lines depend on each other: GetBodyOfScope needs the defining line, and
// FindScopeDef needs the parent's body, so one lookup can fill entries for the enclosing scopes
// too. The base comes first so that a pointer to the object also serves as a pointer to its base
// part.
struct NestBlockStore {
  destroyable::CDestroyable base;
  PyObject* _fLogicalList;                 // list or None; never changed here
  PyObject* _fNestBlockStore;              // scope name -> body without comment and blank lines
  PyObject* _fScopeBodyWithCommentsCache;  // scope name -> body with them
  PyObject* _fScopeDefCache;               // scope name -> defining line; None counts as absent
};

NestBlockStore* AsStore(PyObject* self) { return vorn::As<NestBlockStore>(self); }

// The scope name as str (None names no scope: TypeError).
PyRef DecodedName(PyObject* scope_name) {
  if (scope_name == Py_None) {
    vorn::RaiseExpected("unicode", scope_name);
    return PyRef();
  }
  return PyRef::Steal(textkit::AsStr(scope_name, 0, textkit::kToEnd));
}

// A live cache (after destruction the caches are None).
bool CheckCache(PyObject* cache) {
  // The message is the one Python gives when None is subscripted, so a script sees the same error
  // as with a plain attribute lookup.
  if (PyDict_Check(cache)) return true;
  PyErr_SetString(PyExc_TypeError, "'NoneType' object is not subscriptable");
  return false;
}

// The cached value under name, or empty when absent or None (error set on failure).
PyRef Cached(PyObject* cache, PyObject* name) {
  if (!CheckCache(cache)) return PyRef();
  // The dict hands out a borrowed pointer; PyRef::Borrow adds a reference, so the value outlives a
  // later Clear or destroy.
  PyObject* const value = PyDict_GetItemWithError(cache, name);
  return value && value != Py_None ? PyRef::Borrow(value) : PyRef();
}

// Walks forward from the line after scope_def and keeps the lines that belong to that scope
// itself. With a definition at indent 0 and following indents 4 (a scope start), 8, 4, 0, it keeps
// both lines at 4, passes over the 8 and stops at the last 0. None stands for the module: the walk
// starts at index 0 with def_indent -1, so a line at indent 0 is inside.
PyRef FindBodyOfScopeDef(NestBlockStore* self, PyObject* scope_def, bool include_comments) {
  Py_ssize_t start = 0;
  int64_t def_indent = -1;
  if (scope_def != Py_None) {
    if (!CheckLine(scope_def, "fType")) return PyRef();
    if (!IsScopeStart(scope_def)) {
      PyErr_Format(PyExc_ValueError, "logical must start a scope: %R", scope_def);
      return PyRef();
    }
    const Py_ssize_t at = FindIndexOfLogical(self->_fLogicalList, scope_def);
    // kFailedIndex leaves at once with the error already set; any other negative index means the
    // line was not found, and the IndexError has to be raised here.
    if (at == kFailedIndex) return PyRef();
    if (at < 0) {
      PyErr_SetString(PyExc_IndexError, "scope defining logical is not in logical list");
      return PyRef();
    }
    start = at + 1;
    def_indent = IndentOf(scope_def);
  }
  // With scope_def None nothing above has touched the list, so this is where a store built with
  // None is turned away.
  if (!PyList_Check(self->_fLogicalList)) {
    PyErr_SetString(PyExc_TypeError, "object of type 'NoneType' has no len()");
    return PyRef();
  }
  PyRef body = PyRef::Steal(PyList_New(0));
  if (!body) return body;
  const Py_ssize_t n = PyList_GET_SIZE(self->_fLogicalList);
  int64_t nested_indent = -1;  // set while passing over a nested scope's own body
  for (Py_ssize_t i = start; i < n; ++i) {
    const PyRef line = LineAt(self->_fLogicalList, i);
    if (!line) return line;
    // Handled before the indent is looked at, so a comment at column 0 neither ends the scope nor
    // changes nested_indent. When comments are wanted, those inside a nested scope are kept too,
    // as are those between the last line of the body and the line that ends it.
    if (IsWhitespace(line.get())) {
      if (include_comments && PyList_Append(body.get(), line.get()) < 0) return PyRef();
      continue;
    }
    const int64_t indent = IndentOf(line.get());
    // The first real line at or left of the definition's indent belongs to an outer scope, so the
    // walk is over.
    if (indent <= def_indent) break;
    // Lines deeper than a nested scope's opener are that scope's own body, and GetBodyOfScope
    // finds them under the nested name.
    if (nested_indent != -1 && indent > nested_indent) continue;
    // Only a line outside nested bodies gets here. A nested opener is itself kept, since
    // FindScopeDef searches for it in this list; any other line resets the mark to -1, so deeper
    // lines after it, such as an indented block that opens no scope, stay in the body.
    nested_indent = IsScopeStart(line.get()) ? indent : -1;
    if (PyList_Append(body.get(), line.get()) < 0) return PyRef();
  }
  return body;
}

PyRef GetScopeDef(NestBlockStore* self, PyObject* scope_name);

// Read afresh after each call out: a destroy() there replaces the caches.
PyObject* BodyCache(const NestBlockStore* self, bool include_comments) {
  return include_comments ? self->_fScopeBodyWithCommentsCache : self->_fNestBlockStore;
}

// On a miss this calls GetScopeDef, which through FindScopeDef asks for the parent's body and so
// comes back here with a shorter name. The recursion ends at the empty name, whose definition is
// None. A later request gets the very same list, not a copy.
PyRef GetBodyOfScope(NestBlockStore* self, PyObject* scope_name, bool include_comments) {
  const PyRef name = DecodedName(scope_name);
  if (!name) return name;
  PyRef body = Cached(BodyCache(self, include_comments), name.get());
  // An empty result is either a miss or a failed lookup; only the pending error tells them apart.
  if (body || PyErr_Occurred()) return body;
  const PyRef scope_def = GetScopeDef(self, name.get());
  if (!scope_def) return scope_def;
  body = FindBodyOfScopeDef(self, scope_def.get(), include_comments);
  PyObject* const cache = BodyCache(self, include_comments);
  // A body that cannot be stored is not returned either: if the store was destroyed during the
  // search, the caller gets the TypeError from CheckCache.
  if (!body || !CheckCache(cache) || PyDict_SetItem(cache, name.get(), body.get()) < 0) return PyRef();
  return body;
}

// Searches the parent's direct lines in file order, so when two scopes in one parent share a name,
// the first one wins.
PyRef FindScopeDef(NestBlockStore* self, PyObject* scope_name) {
  const PyRef name = DecodedName(scope_name);
  if (!name) return name;
  // The empty name is the module, which has no defining line. Answering here, before any parent is
  // asked for, is what ends the recursion with GetBodyOfScope.
  if (PyUnicode_GET_LENGTH(name.get()) == 0) return PyRef::Borrow(Py_None);
  const PyRef parts = PyRef::Steal(namefacts::ParentAndLeafScopeNames(name.get()));
  if (!parts) return parts;
  PyObject* const parent = PyTuple_GET_ITEM(parts.get(), 0);
  PyObject* const leaf = PyTuple_GET_ITEM(parts.get(), 1);
  // Comments are left out because a defining line is never among them; the call also leaves the
  // parent's body in _fNestBlockStore for its other children.
  const PyRef body = GetBodyOfScope(self, parent, false);
  if (!body) return body;
  if (!PyList_Check(body.get())) {  // a cached body a caller replaced
    vorn::RaiseExpected("list", body.get());
    return PyRef();
  }
  // The size is read again on each pass because this is the cached list itself, which scripts can
  // get hold of and change.
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(body.get()); ++i) {
    PyObject* const line = PyList_GET_ITEM(body.get(), i);
    if (!CheckLine(line, "fLocalScopeName")) return PyRef();  // a cached body a caller changed
    PyObject* const local = LocalScopeNameOf(line);
    if (local == Py_None) continue;
    // The comparison has three outcomes: negative for an error, zero for different, positive for
    // equal.
    const int same = SameText(local, leaf);
    if (same < 0) return PyRef();
    if (same) return PyRef::Borrow(line);
  }
  PyErr_Format(PyExc_KeyError, "No logical found for scope name: %R", name.get());
  return PyRef();
}

// The None answer for the module is stored as well, but Cached reads None as absent, so the empty
// name goes to FindScopeDef each time, which answers it at once.
PyRef GetScopeDef(NestBlockStore* self, PyObject* scope_name) {
  const PyRef name = DecodedName(scope_name);
  if (!name) return name;
  PyRef scope_def = Cached(self->_fScopeDefCache, name.get());
  if (scope_def || PyErr_Occurred()) return scope_def;
  scope_def = FindScopeDef(self, name.get());
  if (!scope_def || !CheckCache(self->_fScopeDefCache) ||
      PyDict_SetItem(self->_fScopeDefCache, name.get(), scope_def.get()) < 0) {
    return PyRef();
  }
  return scope_def;
}

// Returns 0 whether or not the name was there: the KeyError for a missing key is cleared, and any
// other error, such as one from hashing, is passed on.
int DeleteIfPresent(PyObject* cache, PyObject* name) {
  if (!CheckCache(cache)) return -1;
  if (PyDict_DelItem(cache, name) == 0) return 0;
  if (!PyErr_ExceptionMatches(PyExc_KeyError)) return -1;
  PyErr_Clear();
  return 0;
}

// Drops only the exact names given: clearing a scope leaves the entries of its parent and of the
// scopes nested in it. The wildcard empties all three caches and ends the loop, so names after it
// are not looked at. If a name fails to convert, those before it are already gone.
int ClearScopes(NestBlockStore* self, PyObject* scope_names) {
  const PyRef names = PyRef::Steal(PySequence_Fast(scope_names, "scope_names must be a sequence"));
  if (!names) return -1;
  PyObject* const caches[] = {self->_fNestBlockStore, self->_fScopeBodyWithCommentsCache, self->_fScopeDefCache};
  for (Py_ssize_t k = 0; k < PySequence_Fast_GET_SIZE(names.get()); ++k) {
    const PyRef name = DecodedName(PySequence_Fast_GET_ITEM(names.get(), k));
    if (!name) return -1;
    const int all = SameText(name.get(), *namefacts::kWildcardScope);
    if (all < 0) return -1;
    if (all) {
      for (PyObject* const cache : caches) {
        if (!CheckCache(cache)) return -1;
        PyDict_Clear(cache);
      }
      return 0;
    }
    for (PyObject* const cache : caches) {
      if (DeleteIfPresent(cache, name.get()) < 0) return -1;
    }
  }
  return 0;
}

// ---- script-visible methods ----

constexpr vorn::Params kBodyParams{"GetBodyOfScope", {"scope_name", "include_comments=False"}, 1};
// The default in the text is not applied by Unpack: an omitted argument arrives as null, and
// PyClear builds the tuple itself.
constexpr vorn::Params kClearParams{"Clear", {"scope_names=('*',)"}, 0};
// Neither argument has a default, so PyFindBodyOfScopeDef uses both slots without a null test.
constexpr vorn::Params kFindBodyParams{"_FindBodyOfScopeDef", {"scope_def", "include_comments"}};

PyObject* PyGetBodyOfScope(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  if (!kBodyParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  const int include_comments = arg[1] ? PyObject_IsTrue(arg[1]) : 0;
  if (include_comments < 0) return nullptr;
  // An empty PyRef releases null, which tells the interpreter that an error is set.
  return GetBodyOfScope(AsStore(self), arg[0], include_comments).release();
}

PyObject* PyClear(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[1];
  if (!kClearParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  const PyRef names = arg[0] ? PyRef::Borrow(arg[0]) : PyRef::Steal(PyTuple_Pack(1, *namefacts::kWildcardScope));
  if (!names || ClearScopes(AsStore(self), names.get()) < 0) return nullptr;
  Py_RETURN_NONE;
}

constexpr vorn::Params kGetScopeDefParams{"GetScopeDef", {"scope_name"}};
constexpr vorn::Params kFindScopeDefParams{"_FindScopeDef", {"scope_name"}};

PyObject* PyGetScopeDef(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[1];
  if (!kGetScopeDefParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  return GetScopeDef(AsStore(self), arg[0]).release();
}

PyObject* PyFindScopeDef(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[1];
  if (!kFindScopeDefParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  return FindScopeDef(AsStore(self), arg[0]).release();
}

PyObject* PyFindBodyOfScopeDef(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  if (!kFindBodyParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  const int include_comments = PyObject_IsTrue(arg[1]);
  if (include_comments < 0) return nullptr;
  return FindBodyOfScopeDef(AsStore(self), arg[0], include_comments).release();
}

// The caches are replaced by None rather than emptied, so later lookups by name raise instead of
// filling them again. The logical list stays, so _FindBodyOfScopeDef still works, and a second
// call changes nothing.
PyObject* PyDestroyImpl(PyObject* self, PyObject*) {
  NestBlockStore* const store = AsStore(self);
  for (PyObject** cache : {&store->_fNestBlockStore, &store->_fScopeBodyWithCommentsCache, &store->_fScopeDefCache}) {
    vorn::SetRef(*cache, vorn::NewNone());
  }
  Py_RETURN_NONE;
}

// ---- the class ----

destroyable::CDestroyableOps gStoreOps{};  // the base's table, bound at import

// Fills the fields with None so that the methods and members find a real object even if __init__
// never runs or fails halfway.
PyObject* StoreNew(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  PyObject* const self = destroyable::CDestroyableType->tp_new(type, args, kwargs);
  if (!self) return nullptr;
  NestBlockStore* const store = AsStore(self);
  store->base.ops = &gStoreOps;
  for (PyObject** field : {&store->_fLogicalList, &store->_fNestBlockStore, &store->_fScopeBodyWithCommentsCache,
                           &store->_fScopeDefCache}) {
    *field = vorn::NewNone();
  }
  return self;
}

constexpr vorn::Params kInitParams{"CNestBlockStore", {"logical_list"}};

int StoreInit(PyObject* self, PyObject* args, PyObject* kwargs) {
  PyObject* arg[1];
  if (!kInitParams.Unpack(args, kwargs, arg) || !vorn::CheckNamedArg(arg[0], &PyList_Type, "logical_list", true)) {
    return -1;
  }
  // The base's init gets an empty tuple, because logical_list is meant for this class alone.
  const PyRef no_args = PyRef::Steal(PyTuple_New(0));
  if (!no_args || destroyable::CDestroyableType->tp_init(self, no_args.get(), nullptr) < 0) return -1;
  NestBlockStore* const store = AsStore(self);
  // The caller's list is shared, not copied: later edits to it are seen by new searches, while
  // bodies already cached stay as they were until Clear.
  vorn::SetRef(store->_fLogicalList, vorn::NewRef(arg[0]));
  // New dicts each time, so calling __init__ again starts with empty caches.
  for (PyObject** cache : {&store->_fNestBlockStore, &store->_fScopeBodyWithCommentsCache, &store->_fScopeDefCache}) {
    PyObject* const dict = PyDict_New();
    if (!dict) return -1;
    vorn::SetRef(*cache, dict);
  }
  return 0;
}

// The base's own slots traverse, clear and free its part.
using StoreRefs = vorn::RefFieldsOver<NestBlockStore, vorn::BoundBase<&destroyable::CDestroyableType>,
                                      &NestBlockStore::_fLogicalList, &NestBlockStore::_fNestBlockStore,
                                      &NestBlockStore::_fScopeBodyWithCommentsCache, &NestBlockStore::_fScopeDefCache>;

// None of these is marked vorn::kWritable: scripts can read the fields but not assign them, though
// they can still change a dict or list in place.
PyMemberDef kMembers[] = {
    vorn::Member<&NestBlockStore::_fLogicalList>("_fLogicalList", nullptr),
    vorn::Member<&NestBlockStore::_fNestBlockStore>("_fNestBlockStore", nullptr),
    vorn::Member<&NestBlockStore::_fScopeBodyWithCommentsCache>("_fScopeBodyWithCommentsCache", nullptr),
    vorn::Member<&NestBlockStore::_fScopeDefCache>("_fScopeDefCache", nullptr),
    vorn::kMembersEnd};

PyMethodDef kStoreRows[] = {
    vorn::Method<&PyGetBodyOfScope>(kBodyParams,
                                    "The lines directly in the scope (the cached list itself: do not change it)."),
    vorn::Method<&PyClear>(kClearParams, "Forgets the scopes named; '*' forgets all."),
    vorn::Method<&PyGetScopeDef>(kGetScopeDefParams, "The scope's defining line; None for the module."),
    vorn::Method<&PyFindScopeDef>(kFindScopeDefParams, "GetScopeDef without its cache."),
    vorn::Method<&PyFindBodyOfScopeDef>(kFindBodyParams, "The body of the scope scope_def opens, as a new list."),
    vorn::MethodNoArgs<&PyDestroyImpl>("_destroy_impl", "Drops the caches."),
    vorn::kMethodsEnd};

PyType_Slot kSlots[] = {
    vorn::DocSlot("CNestBlockStore", kInitParams,
                  "The bodies and defining lines of a file's scopes, cached by scope name."),
    {Py_tp_new, vorn::SlotFn<&StoreNew>},
    {Py_tp_init, vorn::SlotFn<&StoreInit>},
    {Py_tp_dealloc, vorn::SlotFn<&StoreRefs::Dealloc>},
    {Py_tp_traverse, vorn::SlotFn<&StoreRefs::Traverse>},
    {Py_tp_clear, vorn::SlotFn<&StoreRefs::Clear>},
    {Py_tp_methods, kStoreRows},
    {Py_tp_members, kMembers},
    {0, nullptr}};

PyType_Spec kSpec{.name = "zorezive.nestblockstore.CNestBlockStore",
                  .basicsize = sizeof(NestBlockStore),
                  .flags = vorn::kGcTypeFlags,
                  .slots = kSlots};

}  // namespace

// The base's table is copied before the class exists, because StoreNew gives each instance the
// address of gStoreOps.
int AddNestBlockStoreClass(PyObject* module) {
  gStoreOps = *destroyable::CDestroyableTable;
  PyTypeObject* const type =
      vorn::AddHeapType(module, &kSpec, reinterpret_cast<PyObject*>(destroyable::CDestroyableType));
  if (!type) return -1;
  gState->store_class = PyRef::Steal(reinterpret_cast<PyObject*>(type));
  return vorn::binding::PublishOpTable(type, &gStoreOps);
}

}  // namespace zorezive::nestblockstore
