// CPassPlanner's needs-scan handler: the scans the record cache finds
// missing go first to the whole-file derived scan of their file when one
// runs or is under way, the rest into the queue at one priority, grouped by
// scan name.
#include <Python.h>

#include "common/args.h"
#include "common/methods.h"
#include "zorezive/passplanner/planner.h"
#include "zorezive/passplanner/scans.h"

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

// Whether the file's whole-file derived request is queued at the priority
// or a better one, so that the queue would take a request of one of its
// scopes at that priority for covered by it: 1, 0 or -1.
int WholeFileCovers(P* self, PyObject* loc, PyObject* derived, PyObject* priority) {
  Q* const queue = PlannerQueue(self);
  const PyRef queued = queue ? PyRef::Steal(FindScanPriority(queue, loc, gState->wildcard.get(), derived)) : PyRef();
  if (!queued) return -1;
  if (queued.get() == Py_None) return 0;
  return PyObject_RichCompareBool(queued.get(), priority, Py_LE);
}

// The whole-file derived scans under way besides the running one (a scan
// keeps its scanner between its slices, and other requests run in between)
// take the derived requests of their own files too. The queue would take
// such a request for covered by the file's whole-file request and drop it,
// though the scan may have passed that scope already (a primary scan run
// in between stored records the scope's derived record depends on): the
// scope would keep no derived record for good. A scanner whose whole-file
// request is not queued at the requests' priority or a better one is left
// alone: the queue keeps those requests. *requests becomes what the
// scanners hand back. 0 or -1.
int HandToScansUnderWay(P* self, PyObject* running, PyObject* priority, PyRef* requests) {
  PyObject* const scanners = self->fActiveSecondaryWholeFileScanners;
  if (!PyDict_Check(scanners) || PyDict_GET_SIZE(scanners) == 0) return 0;
  if (!PyAnySet_Check(requests->get()) && !PyList_Check(requests->get()) && !PyTuple_Check(requests->get())) {
    // Read twice below: an iterator is read once into a list.
    *requests = PyRef::Steal(PySequence_List(requests->get()));
    if (!*requests) return -1;
  }
  const PyRef derived = Attr(self->fAnaMgr, "fDerivedScanName");
  const PyRef takers = derived ? PyRef::Steal(PyList_New(0)) : PyRef();
  const PyRef iter = takers ? PyRef::Steal(PyObject_GetIter(requests->get())) : PyRef();
  if (!iter) return -1;
  while (const PyRef request = PyRef::Steal(PyIter_Next(iter.get()))) {
    // What is not a triple fails when the requests are queued.
    if (!PyTuple_Check(request.get()) || PyTuple_GET_SIZE(request.get()) != 3) continue;
    PyObject* const loc = PyTuple_GET_ITEM(request.get(), 0);
    const int is_derived = PyObject_RichCompareBool(PyTuple_GET_ITEM(request.get(), 2), derived.get(), Py_EQ);
    if (is_derived <= 0) {
      if (is_derived < 0) return -1;
      continue;
    }
    PyObject* const scanner = PyDict_GetItemWithError(scanners, loc);
    if (!scanner) {
      if (PyErr_Occurred()) return -1;
      continue;
    }
    const PyRef held = PyRef::Borrow(scanner);
    const int known = scanner == running ? 1 : PySequence_Contains(takers.get(), scanner);
    if (known != 0) {
      if (known < 0) return -1;
      continue;
    }
    const int covers = WholeFileCovers(self, loc, derived.get(), priority);
    if (covers < 0 || (covers && PyList_Append(takers.get(), scanner) < 0)) return -1;
  }
  if (PyErr_Occurred()) return -1;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(takers.get()); ++i) {
    const PyRef scanner = PyRef::Borrow(PyList_GET_ITEM(takers.get(), i));
    *requests = CallMethod(scanner.get(), "FilterNeedsScan", {requests->get()});
    if (!*requests) return -1;
  }
  return 0;
}

}  // namespace

PyObject* CBNeedsScanAdded(P* self, PyObject*, PyObject* needs_scan_added, PyObject* priority) {
  Q* const queue = PlannerQueue(self);
  if (!queue) return nullptr;
  PyRef requests = PyRef::Borrow(needs_scan_added);
  const PyRef scanner = PyRef::Borrow(RunningWholeFileDerivedScanner(self));
  if (PyErr_Occurred()) return nullptr;
  if (scanner) {
    requests = CallMethod(scanner.get(), "FilterNeedsScan", {needs_scan_added});
    if (!requests) return nullptr;
  }
  PyRef chosen = PyRef::Borrow(priority);
  PyRef chosen_primary = PyRef::Borrow(priority);
  if (priority == Py_None) {
    if (self->fActiveScanItem != Py_None) {
      PyObject* const inherited = ItemField(self->fActiveScanItem, 3);
      if (!inherited || !(chosen = InheritedPriority(inherited, false)) ||
          !(chosen_primary = InheritedPriority(inherited, true))) {
        return nullptr;
      }
    } else {
      chosen = chosen_primary = PyRef::Steal(PyLong_FromLongLong(kInteractivePriority));
      if (!chosen) return nullptr;
    }
  }
  if (HandToScansUnderWay(self, scanner.get(), chosen.get(), &requests) < 0) return nullptr;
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
  const PyRef derived = Attr(self->fAnaMgr, "fDerivedScanName");
  if (!derived) return nullptr;
  Py_ssize_t pos = 0;
  PyObject *scan_name, *pairs;
  while (PyDict_Next(groups.get(), &pos, &scan_name, &pairs)) {
    const int is_derived = Same(scan_name, derived.get());
    if (is_derived < 0 || (is_derived && ForgetCountsOfReaders(self, pairs) < 0)) return nullptr;
    PyObject* const at = is_derived ? chosen.get() : chosen_primary.get();
    const PyRef added = PyRef::Steal(AddScanPairs(queue, pairs, scan_name, at, Py_None));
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
