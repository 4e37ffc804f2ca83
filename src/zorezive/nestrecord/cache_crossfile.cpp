// Queries across files: every import and every class found in the records
// of a list of files. Files the cache holds answer from memory; the others
// are asked from the analysis database in one call. No entry is made.
#include <Python.h>

#include <algorithm>
#include <cstring>

#include "common/args.h"
#include "common/methods.h"
#include "zorezive/namefacts/namefacts_api.h"
#include "zorezive/nestrecord/cache.h"

namespace zorezive::nestrecord::cache {
namespace {

namespace nf = namefacts_api;
using Record = api::NestRecordObject;


// Returns a new reference, empty with an error set on failure. Both callers walk the result with
// the unchecked list macros, so it must be a list.
PyRef SplitRecords(PyObject* ibytes) {
  return PyRef::Steal(nf::NonNestedSplit(ibytes, gState->semicolon_bytes.get(), 0, nf::kSplitToEnd, 0));
}

// The scope a def or class piece names: its bytes after the prefix up to
// the first "(", as text; nullptr without an error when it has no "(".
PyRef NamedScope(PyObject* piece) {
  const char* const bytes = PyBytes_AS_STRING(piece);
  const Py_ssize_t n = PyBytes_GET_SIZE(piece);
  const void* const paren = std::memchr(bytes, '(', static_cast<size_t>(n));
  if (!paren) return PyRef();
  const Py_ssize_t end = static_cast<const char*>(paren) - bytes;
  // The start is held back to the "(" so that the length is never negative. With a prefix length
  // of 4 and the "(" at offset 7, bytes 4 to 6 are taken; with the "(" at offset 2, start becomes
  // 2 and the slice is empty.
  const Py_ssize_t start = std::min(*nf::kPrefixLen, end);
  const PyRef slice = PyRef::Steal(PyBytes_FromStringAndSize(bytes + start, end - start));
  return slice ? AsText(slice.get()) : PyRef();
}

// The imports of the file's primary records, walking from the module scope
// into the scopes its def and class records name.
PyObject* InMemoryImports(Cache*, Entry* entry) {
  PyRef imports = PyRef::Steal(PyList_New(0));
  const PyRef to_examine = PyRef::Steal(PyList_New(0));
  const PyRef module_scope = PyRef::Steal(PyUnicode_FromString(""));
  if (!imports || !to_examine || !module_scope || PyList_Append(to_examine.get(), module_scope.get()) < 0) {
    return nullptr;
  }
  // The list is both queue and history: scopes found below are appended while it is walked, so its
  // size must be read again on each pass. The module scope is at index 0, and a class found in it
  // is examined only after all of the module's own records.
  for (Py_ssize_t next = 0; next < PyList_GET_SIZE(to_examine.get()); ++next) {
    const PyRef scope = PyRef::Borrow(PyList_GET_ITEM(to_examine.get(), next));
    PyObject* const found = PyDict_GetItemWithError(entry->primary_info_dict, scope.get());  // borrowed
    if (!found) {
      if (PyErr_Occurred()) return nullptr;
      // A scope that was named but has no primary record in the entry adds nothing; it is not read
      // from the database here.
      continue;
    }
    const PyRef record = PyRef::Borrow(found);
    PyObject* const equivs = vorn::As<Record>(record.get())->type_equivs;
    if (!PyDict_Check(equivs)) continue;
    // A list of the values holds its own references, so the bytes stay alive while the pieces are
    // examined, whatever happens to the dict.
    const PyRef values = PyRef::Steal(PyDict_Values(equivs));
    if (!values) return nullptr;
    for (Py_ssize_t v = 0; v < PyList_GET_SIZE(values.get()); ++v) {
      PyObject* const ibytes = PyList_GET_ITEM(values.get(), v);
      if (!PyBytes_Check(ibytes)) continue;
      const PyRef pieces = SplitRecords(ibytes);
      if (!pieces) return nullptr;
      for (Py_ssize_t p = 0; p < PyList_GET_SIZE(pieces.get()); ++p) {
        PyObject* const piece = PyList_GET_ITEM(pieces.get(), p);
        if (!PyBytes_Check(piece)) continue;
        const signed char kind = nf::GetInfoBytesKind(PyBytes_AS_STRING(piece));
        if (nf::IsDefKind(kind) || kind == *nf::kClassKind) {
          const PyRef named = NamedScope(piece);
          // An empty result has two meanings: with an error set the walk fails, without one the
          // piece had no "(" and is passed over.
          if (!named && PyErr_Occurred()) return nullptr;
          if (named && PyList_Append(to_examine.get(), named.get()) < 0) return nullptr;
        } else if (kind == *nf::kImportKind || kind == *nf::kFromImportKind) {
          // The scope in the item is the one whose record holds the import, which is the scope
          // being examined, not one that the piece names.
          const PyRef item = PyRef::Steal(PyTuple_Pack(3, entry->loc, scope.get(), piece));
          if (!item || PyList_Append(imports.get(), item.get()) < 0) return nullptr;
        }
      }
    }
  }
  return imports.release();
}

// The length is compared before the bytes, so that memcmp never reads past the end of a piece
// shorter than the prefix.
bool StartsWithClassPrefix(PyObject* piece) {
  PyObject* const prefix = *nf::kClassPrefix;
  return PyBytes_Check(piece) && PyBytes_GET_SIZE(piece) >= PyBytes_GET_SIZE(prefix) &&
         std::memcmp(PyBytes_AS_STRING(piece), PyBytes_AS_STRING(prefix), PyBytes_GET_SIZE(prefix)) == 0;
}

// The class records of the file's scopes held in memory, each read from
// the merged record of the scope's parent.
int AddClassesOfScope(Cache* self, Entry* entry, PyObject* name, PyObject* classes) {
  const PyRef split = PyRef::Steal(nf::ParentAndLeafScopeNames(name));
  if (!split) return -1;
  PyObject *parent = nullptr, *leaf = nullptr;
  if (!PyArg_UnpackTuple(split.get(), "ParentAndLeafScopeNames", 2, 2, &parent, &leaf)) return -1;
  const PyRef parent_info = PyRef::Steal(Ops(self).GetNestRecord(self, entry->loc, parent, 1, nullptr));
  if (!parent_info) return -1;
  if (parent_info.get() == Py_None) return 0;
  // The parent's type_equivs is looked up by the leaf name without its scope index, so the index
  // has to go before the lookup.
  const PyRef no_index = PyRef::Steal(nf::RemoveAllScopeIndicies(leaf, Py_False));
  if (!no_index) return -1;
  PyObject* const equivs = vorn::As<Record>(parent_info.get())->type_equivs;
  PyObject* const compound = PyDict_Check(equivs) ? PyDict_GetItemWithError(equivs, no_index.get()) : nullptr;
  // No compound can mean that type_equivs is no dict, that the name is absent, or that the lookup
  // failed; only the last sets an error and returns -1.
  if (!compound) return PyErr_Occurred() ? -1 : 0;
  if (!PyBytes_Check(compound)) return 0;
  const PyRef pieces = SplitRecords(compound);
  if (!pieces) return -1;
  for (Py_ssize_t p = 0; p < PyList_GET_SIZE(pieces.get()); ++p) {
    PyObject* const piece = PyList_GET_ITEM(pieces.get(), p);
    if (!StartsWithClassPrefix(piece)) continue;
    const PyRef item = PyRef::Steal(PyTuple_Pack(2, entry->loc, piece));
    if (!item || PyList_Append(classes, item.get()) < 0) return -1;
  }
  return 0;
}

PyObject* InMemoryClasses(Cache* self, Entry* entry) {
  PyRef classes = PyRef::Steal(PyList_New(0));
  const PyRef names =
      classes ? PyRef::Steal(PyObject_CallMethod(AsObject(entry), "GetScopeNamesInMemory", nullptr)) : PyRef();
  // Each step runs only if the one before it succeeded, so the single test of iter covers a
  // failure of any of the three.
  const PyRef iter = names ? PyRef::Steal(PyObject_GetIter(names.get())) : PyRef();
  if (!iter) return nullptr;
  while (PyRef name = PyRef::Steal(PyIter_Next(iter.get()))) {
    const int top = nf::IsTopLevelModuleScope(name.get());
    // A nonzero answer for the module scope, failure included, is carried over without asking the
    // second question. The failure test then comes before the skip, so that an error is not taken
    // for a scope to pass over.
    const int instance = top == 0 ? nf::IsInstanceScope(name.get()) : top;
    if (instance == nf::kTruthFailed) return nullptr;
    if (instance) continue;
    if (AddClassesOfScope(self, entry, name.get(), classes.get()) < 0) return nullptr;
  }
  // PyIter_Next gives null both at the end and on an error, so the error state decides which it
  // was.
  return PyErr_Occurred() ? nullptr : classes.release();
}

// The per-file entry of each location, or the location added to db_locs.
template <class Visit>
int ForEachHeld(Cache* self, PyObject* loc_seq, PyObject* db_locs, Visit visit) {
  const PyRef iter = PyRef::Steal(PyObject_GetIter(loc_seq));
  if (!iter) return -1;
  while (PyRef loc = PyRef::Steal(PyIter_Next(iter.get()))) {
    // With false no entry is made: an empty result without an error means that the cache does not
    // hold the file.
    const PyRef entry = GetEntry(self, loc.get(), false);
    if (!entry) {
      if (PyErr_Occurred() || PyList_Append(db_locs, loc.get()) < 0) return -1;
      continue;
    }
    if (visit(loc.get(), AsEntry(entry)) < 0) return -1;
  }
  return PyErr_Occurred() ? -1 : 0;
}

// Takes over the reference to more_owned, also on failure, and accepts null as the failed result
// of the call that made it. Callers can therefore pass a call's result straight in.
int ExtendWith(PyObject* list, PyObject* more_owned) {
  const PyRef more = PyRef::Steal(more_owned);
  if (!more) return -1;
  // Both bounds are clipped to the list's length, so this replaces an empty slice at the end: for
  // a list of 3 items, the slice 3:3.
  return PyList_SetSlice(list, PY_SSIZE_T_MAX, PY_SSIZE_T_MAX, more.get());
}

// The database's items for db_locs, appended as it gives them.
int ExtendFrom(Cache* self, PyObject* list, const char* query, PyObject* db_locs) {
  const PyRef db = Database(self);
  return db ? ExtendWith(list, PyObject_CallMethod(db.get(), query, "OO", db_locs, PrimaryScanName(self))) : -1;
}

constexpr vorn::Params kAllImportsParams{"GetAllImports", {"loc_seq"}};

PyObject* PyGetAllImports(Cache* self, PyObject* loc_seq) {
  PyRef imports = PyRef::Steal(PyList_New(0));
  const PyRef db_locs = PyRef::Steal(PyList_New(0));
  if (!imports || !db_locs) return nullptr;
  if (ForEachHeld(self, loc_seq, db_locs.get(), [&](PyObject*, Entry* entry) {
        return ExtendWith(imports.get(), InMemoryImports(self, entry));
      }) < 0) {
    return nullptr;
  }
  // When every location is held, db_locs stays empty and the database is not even fetched.
  if (PyList_GET_SIZE(db_locs.get()) > 0 && ExtendFrom(self, imports.get(), "GetAllImports", db_locs.get()) < 0) {
    return nullptr;
  }
  return imports.release();
}

constexpr vorn::Params kAllClassesParams{"GetAllClasses", {"loc_seq"}};

PyObject* PyGetAllClasses(Cache* self, PyObject* loc_seq) {
  PyRef classes = PyRef::Steal(PyList_New(0));
  const PyRef db_locs = PyRef::Steal(PyList_New(0));
  if (!classes || !db_locs) return nullptr;
  bool uniquify = false;
  const auto visit = [&](PyObject* loc, Entry* entry) {
    if (ExtendWith(classes.get(), InMemoryClasses(self, entry)) < 0) return -1;
    const PyRef unread = PyRef::Steal(PyObject_CallMethod(AsObject(entry), "GetScopeNamesNotInMemory", nullptr));
    const int any = unread ? PyObject_IsTrue(unread.get()) : -1;
    // Passes on 0 when all the scopes are in memory and -1 on an error; only a positive answer
    // goes on to ask the database as well.
    if (any <= 0) return any;
    uniquify = true;
    // This is the list to which ForEachHeld adds the files not held, so one query serves both
    // kinds.
    return PyList_Append(db_locs.get(), loc);
  };
  if (ForEachHeld(self, loc_seq, db_locs.get(), visit) < 0) return nullptr;
  if (PyList_GET_SIZE(db_locs.get()) > 0) {
    if (ExtendFrom(self, classes.get(), "GetAllClasses", db_locs.get()) < 0) return nullptr;
    // A partly loaded file is answered from both sources, so a class may come twice. If memory
    // gives (A, K) and the database gives (A, K) and (A, M), the set keeps two items. Sorting then
    // gives a fixed order, as a set has none; without such a file the items stay in the order they
    // were added.
    if (uniquify) {
      const PyRef distinct = PyRef::Steal(PySet_New(classes.get()));
      classes = distinct ? PyRef::Steal(PySequence_List(distinct.get())) : PyRef();
      if (!classes || PyList_Sort(classes.get()) < 0) return nullptr;
    }
  }
  return classes.release();
}

// The name is written out as Python mangles __GetAllInMemoryImports inside class CInfoCache, which
// is how script code of that class looks it up.
constexpr vorn::Params kInMemoryImportsParams{"_CInfoCache__GetAllInMemoryImports", {"per_file"}};

PyObject* PyInMemoryImports(Cache* self, PyObject* per_file) {
  // The argument comes from script code, so its type is checked before it is used as an entry; a
  // failed check returns null.
  return CheckEntryArg(per_file) ? InMemoryImports(self, vorn::As<Entry>(per_file)) : nullptr;
}

constexpr vorn::Params kInMemoryClassesParams{"_CInfoCache__GetAllInMemoryClasses", {"per_file"}};

PyObject* PyInMemoryClasses(Cache* self, PyObject* per_file) {
  return CheckEntryArg(per_file) ? InMemoryClasses(self, vorn::As<Entry>(per_file)) : nullptr;
}

}  // namespace

// The table is read up to its end row, so new rows must go before kMethodsEnd.
const PyMethodDef kCrossFileRows[] = {
    vorn::MethodO<&PyGetAllImports>(kAllImportsParams, "[(loc, scope name, import ibytes)] of the files."),
    vorn::MethodO<&PyGetAllClasses>(kAllClassesParams, "[(loc, class ibytes)] of the files."),
    vorn::MethodO<&PyInMemoryImports>(kInMemoryImportsParams, "The file's imports in memory."),
    vorn::MethodO<&PyInMemoryClasses>(kInMemoryClassesParams, "The file's classes in memory."),
    vorn::kMethodsEnd};

}  // namespace zorezive::nestrecord::cache
