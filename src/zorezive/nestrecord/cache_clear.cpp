// Clearing, discarding and trimming the record cache's records.
#include <Python.h>

#include "common/methods.h"
#include "zorezive/nestrecord/cache.h"

namespace zorezive::nestrecord::cache {
int TrimNotModified(Cache*, Py_ssize_t, Entry*) { return NotBuilt("__TrimNotModified"); }

int DiscardNestRecord(Cache*, Entry*, PyObject*, int, int) { return NotBuilt("__DiscardNestRecord"); }

int Clear(Cache* self) {
  if (Log(self, "CInfoCache.Clear() called", nullptr) < 0) return -1;
  const PyRef all = PyRef::Steal(PyFrozenSet_New(nullptr));
  const PyRef changed = PyRef::Steal(PyDict_New());
  if (!all || !changed || PySet_Add(all.get(), gState->star.get()) < 0) return -1;
  PyObject* loc = nullptr;
  PyObject* entry = nullptr;
  for (Py_ssize_t pos = 0; PyDict_Next(self->_fPerFileDict, &pos, &loc, &entry);) {
    if (PyDict_SetItem(changed.get(), loc, all.get()) < 0) return -1;
  }
  const PyRef args = PyRef::Steal(PyTuple_Pack(2, AsObject(self), changed.get()));
  if (!args || Emit(self, "scopes-modified", args.get()) < 0) return -1;
  PyObject* const fresh = PyDict_New();
  if (!fresh) return -1;
  vorn::SetRef(self->_fPerFileDict, fresh);
  for (PyObject* held : {AsObject(self->_fUsedScopesDict), AsObject(self->_fMergedInfoCache)}) {
    if (!PyRef::Steal(PyObject_CallMethod(held, "Clear", nullptr))) return -1;
  }
  return CrossOps(self).Clear(self->_fCrossFileData);
}

namespace {

PyObject* PyClear(Cache* self, PyObject*) { return Clear(self) < 0 ? nullptr : PyRef::Borrow(Py_None).release(); }

constexpr char kClearFilesName[] = "ClearFiles";
constexpr char kTrimTotalInfoCountName[] = "__TrimTotalInfoCount";
constexpr char kTrimNotModifiedName[] = "__TrimNotModified";
constexpr char kDiscardNestRecordName[] = "__DiscardNestRecord";
constexpr char kDbgCheckUsedScopesName[] = "__DbgCheckUsedScopes";

}  // namespace

PyMethodDef kClearMethods[] = {
    vorn::MethodNoArgs<&PyClear>("Clear", "Clear(): forget every record held in memory."),
    vorn::Method<&NotBuiltMethod<kClearFilesName>>("ClearFiles", nullptr),
    vorn::Method<&NotBuiltMethod<kTrimTotalInfoCountName>>("_CInfoCache__TrimTotalInfoCount", nullptr),
    vorn::Method<&NotBuiltMethod<kTrimNotModifiedName>>("_CInfoCache__TrimNotModified", nullptr),
    vorn::Method<&NotBuiltMethod<kDiscardNestRecordName>>("_CInfoCache__DiscardNestRecord", nullptr),
    vorn::Method<&NotBuiltMethod<kDbgCheckUsedScopesName>>("_CInfoCache__DbgCheckUsedScopes", nullptr),
    vorn::kMethodsEnd};

}  // namespace zorezive::nestrecord::cache
