// CPassPlanner's needs-scan handler: the scans the record cache finds
// missing go first to the whole-file derived scan of their file when one
// runs, the rest into the queue at one priority, grouped by scan name.
#include <Python.h>

#include "common/args.h"
#include "common/methods.h"
#include "zorezive/passplanner/planner.h"

namespace zorezive::passplanner {

namespace {

// The running whole-file derived scanner, borrowed; nullptr without an
// error when none runs.
PyObject* RunningWholeFileDerivedScanner(P* self) {
  PyObject* const item = self->fActiveScanItem;
  if (!item || item == Py_None) return nullptr;
  PyObject* const scope_name = ItemField(item, 1);
  if (!scope_name) return nullptr;
  const int whole = PyObject_RichCompareBool(scope_name, gState->wildcard.get(), Py_EQ);
  if (whole <= 0) return nullptr;
  const PyRef derived = Attr(self->fAnaMgr, "fDerivedScanName");
  if (!derived) return nullptr;
  const int is_derived = PyObject_RichCompareBool(PyTuple_GET_ITEM(item, 2), derived.get(), Py_EQ);
  if (is_derived <= 0) return nullptr;
  PyObject* const scanners = self->fActiveSecondaryWholeFileScanners;
  if (!PyDict_Check(scanners)) return nullptr;
  return PyDict_GetItemWithError(scanners, PyTuple_GET_ITEM(item, 0));
}

}  // namespace

PyObject* CBNeedsScanAdded(P* self, PyObject*, PyObject* needs_scan_added, PyObject* priority) {
  Q* const queue = PlannerQueue(self);
  if (!queue) return nullptr;
  PyRef requests = PyRef::Borrow(needs_scan_added);
  PyObject* const scanner = RunningWholeFileDerivedScanner(self);
  if (PyErr_Occurred()) return nullptr;
  if (scanner) {
    const PyRef hold = PyRef::Borrow(scanner);
    requests = CallMethod(scanner, "FilterNeedsScan", {needs_scan_added});
    if (!requests) return nullptr;
  }
  PyRef chosen = PyRef::Borrow(priority);
  if (priority == Py_None) {
    if (self->fActiveScanItem != Py_None) {
      PyObject* const inherited = ItemField(self->fActiveScanItem, 3);
      if (!inherited) return nullptr;
      chosen = PyRef::Borrow(inherited);
    } else {
      chosen = PyRef::Steal(PyLong_FromLongLong(kInteractivePriority));
      if (!chosen) return nullptr;
    }
  }
  // Scan name -> pairs, in the order the scan names first come.
  const PyRef groups = PyRef::Steal(PyDict_New());
  const PyRef iter = groups ? PyRef::Steal(PyObject_GetIter(requests.get())) : PyRef();
  if (!iter) return nullptr;
  while (const PyRef request = PyRef::Steal(PyIter_Next(iter.get()))) {
    PyRef triple[3];
    if (!UnpackTriple(request.get(), triple)) return nullptr;
    PyObject* list = PyDict_GetItemWithError(groups.get(), triple[2].get());
    if (!list) {
      if (PyErr_Occurred()) return nullptr;
      const PyRef fresh = PyRef::Steal(PyList_New(0));
      if (!fresh || PyDict_SetItem(groups.get(), triple[2].get(), fresh.get()) < 0) return nullptr;
      list = fresh.get();
    }
    const PyRef pair = PyRef::Steal(PyTuple_Pack(2, triple[0].get(), triple[1].get()));
    if (!pair || PyList_Append(list, pair.get()) < 0) return nullptr;
  }
  if (PyErr_Occurred()) return nullptr;
  Py_ssize_t pos = 0;
  PyObject *scan_name, *pairs;
  while (PyDict_Next(groups.get(), &pos, &scan_name, &pairs)) {
    const PyRef added = PyRef::Steal(AddScanPairs(queue, pairs, scan_name, chosen.get(), Py_None));
    if (!added) return nullptr;
  }
  return ScheduleIdle(self);
}

namespace {

constexpr vorn::Params kNeedsScanParams{"_CB_NeedsScanAdded", {"info_cache", "needs_scan_added", "priority"}};

PyObject* PyNeedsScanAdded(P* self, PyObject* const* args, Py_ssize_t nargs) {
  PyObject* arg[3];
  if (!kNeedsScanParams.UnpackPositional(args, nargs, arg)) return nullptr;
  return CBNeedsScanAdded(self, arg[0], arg[1], arg[2]);
}

}  // namespace

PyMethodDef kNeedsScanRows[] = {
    vorn::Method<&PyNeedsScanAdded>(kNeedsScanParams, "Queues the scans the record cache reports missing."),
    vorn::kMethodsEnd};

}  // namespace zorezive::passplanner
