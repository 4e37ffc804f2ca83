// Clearing, discarding and trimming the record cache's records.
#include <Python.h>

#include "common/args.h"
#include "common/methods.h"
#include "zorezive/nestrecord/cache.h"

namespace zorezive::nestrecord::cache {
namespace {

Py_ssize_t UsedScopes(Cache* self) { return recencymap_api::CRecencyMapTable->length(self->_fUsedScopesDict); }

}  // namespace

// The trims are opened by their bound tests; what they drop comes later.
int TrimNotModified(Cache* self, Py_ssize_t count, Entry*) {
  const Py_ssize_t used = UsedScopes(self);
  if (used < 0) return -1;
  return used < count ? 0 : NotBuilt("__TrimNotModified");
}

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

PyObject* PyTrimTotalInfoCount(Cache* self, PyObject* count_obj) {
  const Py_ssize_t count = PyNumber_AsSsize_t(count_obj, PyExc_OverflowError);
  if (count == -1 && PyErr_Occurred()) return nullptr;
  const Py_ssize_t used = UsedScopes(self);
  if (used < 0) return nullptr;
  if (used <= count) Py_RETURN_NONE;
  NotBuilt("__TrimTotalInfoCount");
  return nullptr;
}

constexpr vorn::Params kTrimNotModifiedParams{"__TrimNotModified", {"count", "per_file"}};

PyObject* PyTrimNotModified(Cache* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[2];
  if (!kTrimNotModifiedParams.Unpack(args, nargs, kwnames, a)) return nullptr;
  const Py_ssize_t count = PyNumber_AsSsize_t(a[0], PyExc_OverflowError);
  if (count == -1 && PyErr_Occurred()) return nullptr;
  if (!PyObject_TypeCheck(a[1], vorn::AsType(gState->per_file_class))) {
    vorn::RaiseExpected("_CPerFileEntry", a[1]);
    return nullptr;
  }
  if (Ops(self).TrimNotModified(self, count, reinterpret_cast<Entry*>(a[1])) < 0) return nullptr;
  Py_RETURN_NONE;
}

constexpr char kClearFilesName[] = "ClearFiles";
constexpr char kDiscardNestRecordName[] = "__DiscardNestRecord";
constexpr char kDbgCheckUsedScopesName[] = "__DbgCheckUsedScopes";

}  // namespace

PyMethodDef kClearMethods[] = {
    vorn::MethodNoArgs<&PyClear>("Clear", "Clear(): forget every record held in memory."),
    vorn::Method<&NotBuiltMethod<kClearFilesName>>("ClearFiles", nullptr),
    vorn::MethodO<&PyTrimTotalInfoCount>("_CInfoCache__TrimTotalInfoCount",
                                         "__TrimTotalInfoCount(count): keep at most count scopes in use"),
    vorn::Method<&PyTrimNotModified>("_CInfoCache__TrimNotModified",
                                     "__TrimNotModified(count, per_file): drop unmodified records down to count"),
    vorn::Method<&NotBuiltMethod<kDiscardNestRecordName>>("_CInfoCache__DiscardNestRecord", nullptr),
    vorn::Method<&NotBuiltMethod<kDbgCheckUsedScopesName>>("_CInfoCache__DbgCheckUsedScopes", nullptr),
    vorn::kMethodsEnd};

}  // namespace zorezive::nestrecord::cache
