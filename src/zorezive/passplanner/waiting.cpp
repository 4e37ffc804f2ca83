// Requests for remote locations wait until the location and each of its
// parent directories are inspected; a scan whose scanner waits for remote
// data steps out of the single queues until the data arrives.
#include <Python.h>

#include "common/args.h"
#include "common/methods.h"
#include "zorezive/passplanner/passplanner.h"
#include "zorezive/passplanner/wrap.h"

namespace zorezive::passplanner {

namespace {

// Keeps held-back requests in two containers on the queue: a default dict from a location to a
// recency map of the requests waiting on it, and a set of requests waiting for data.
// AddItemWaitingForInspect fills the dict; CBLocationsNowReady then either passes a location's
// requests on to the scan queues or files them again under a parent that is not ready.
// CBInspectFailed drops whole dict entries, while StartWaitingForData and FinishedWaitingForData
// move a request into and out of the set. A request is a tuple with its location in field 0, scan
// name in field 2 and priority in field 3.
PyRef AllParentDirs(PyObject* loc) {
  const PyRef dirs =
      PyRef::Steal(PyObject_CallMethodOneArg(gState->location.get(), gState->name_all_parent_dirs.get(), loc));
  if (!dirs) return dirs;
  return PyRef::Steal(PySequence_List(dirs.get()));
}

// Whether the request's location is among locs and its scan name passes
// the filter (None passes all): 1, 0 or -1.
int ItemMatches(PyObject* item, PyObject* locs, PyObject* scan_name_set) {
  // A location outside locs, or a failed lookup, settles the answer before the scan name is looked
  // at.
  const int here = PySet_Contains(locs, PyTuple_GET_ITEM(item, 0));
  if (here <= 0 || scan_name_set == Py_None) return here;
  return PySet_Contains(scan_name_set, PyTuple_GET_ITEM(item, 2));
}

}  // namespace

PyObject* GetWaitingCount(Q* self) {
  // Counts locations, not the requests under them: two locations holding five requests plus one
  // data wait give 3.
  return PyLong_FromSsize_t(PyDict_GET_SIZE(self->_fWaitingForInspectByLoc) +
                            PySet_GET_SIZE(self->_fScanItemsWaitingForData));
}

PyObject* AddItemWaitingForInspect(Q* self, PyObject* inspect_loc, PyObject* item, int add_parents) {
  if (add_parents) {
    // Inspection of the parents is started before the request is recorded, so a failure here
    // leaves no new entry behind.
    const PyRef dirs = AllParentDirs(inspect_loc);
    if (!dirs) return nullptr;
    const PyRef started = PyRef::Steal(
        PyObject_CallMethodOneArg(self->_fLocationDataCache, gState->name_start_inspection.get(), dirs.get()));
    if (!started) return nullptr;
  }
  // Indexing the default dict makes the location's map when it has none.
  const PyRef map_obj = PyRef::Steal(PyObject_GetItem(self->_fWaitingForInspectByLoc, inspect_loc));
  if (!map_obj) return nullptr;
  // The map's operations are called through the cast pointer below, so the type has to be
  // established first.
  if (!PyObject_TypeCheck(map_obj.get(), rm::CRecencyMapType)) {
    PyErr_SetString(PyExc_TypeError, "a waiting entry must be a CRecencyMap");
    return nullptr;
  }
  rm::CRecencyMap* const map = vorn::As<rm::CRecencyMap>(map_obj.get());
  // The map serves as an ordered set: the request is the key and the value is just None, so adding
  // an equal request again keeps one entry.
  if (map->ops->Set(map, item, Py_None, 0) < 0) return nullptr;
  Py_RETURN_NONE;
}

int RemoveWaitingForLocations(Q* self, PyObject* loc_set, PyObject* scan_name_set) {
  // Works on a copy of the entries because emptied locations are deleted from the dict inside the
  // loop.
  const PyRef entries = PyRef::Steal(PyDict_Items(self->_fWaitingForInspectByLoc));
  if (!entries) return -1;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(entries.get()); ++i) {
    PyObject* const inspect_loc = PyTuple_GET_ITEM(PyList_GET_ITEM(entries.get(), i), 0);
    PyObject* const map_obj = PyTuple_GET_ITEM(PyList_GET_ITEM(entries.get(), i), 1);
    rm::CRecencyMap* const map = vorn::As<rm::CRecencyMap>(map_obj);
    const PyRef keys = RecencyKeys(map_obj);
    if (!keys) return -1;
    for (Py_ssize_t j = 0; j < PyList_GET_SIZE(keys.get()); ++j) {
      PyObject* const item = PyList_GET_ITEM(keys.get(), j);
      // Tests the request's own location, not the key it is filed under. CBLocationsNowReady may
      // have moved a request for a file under one of its parent directories, so every map has to
      // be searched.
      const int match = ItemMatches(item, loc_set, scan_name_set);
      if (match < 0) return -1;
      if (!match) continue;
      const PyRef popped = PyRef::Steal(map->ops->pop(map, item, Py_None));
      if (!popped) return -1;
    }
    // An emptied map must go, or GetWaitingCount would still count its location.
    if (map->ops->length(map) == 0 && PyDict_DelItem(self->_fWaitingForInspectByLoc, inspect_loc) < 0) return -1;
  }
  const PyRef data_items = PyRef::Steal(PySequence_List(self->_fScanItemsWaitingForData));
  if (!data_items) return -1;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(data_items.get()); ++i) {
    PyObject* const item = PyList_GET_ITEM(data_items.get(), i);
    const int match = ItemMatches(item, loc_set, scan_name_set);
    if (match < 0 || (match && PySet_Discard(self->_fScanItemsWaitingForData, item) < 0)) return -1;
  }
  return 0;
}

PyObject* CBLocationsNowReady(Q* self, PyObject* data, PyObject* ready_set) {
  (void)data;
  // Holds a reference to the dict for the whole call, since the calls below can run other code.
  const PyRef waiting = PyRef::Borrow(self->_fWaitingForInspectByLoc);
  const PyRef taken = PyRef::Steal(PyList_New(0));
  const PyRef iter = PyRef::Steal(PyObject_GetIter(ready_set));
  if (!taken || !iter) return nullptr;
  // Only collects the locations that have waiting requests; the dict is changed in the second
  // loop.
  while (PyRef loc = PyRef::Steal(PyIter_Next(iter.get()))) {
    const int has = PyDict_Contains(waiting.get(), loc.get());
    if (has < 0 || (has && PyList_Append(taken.get(), loc.get()) < 0)) return nullptr;
  }
  // PyIter_Next returns null both at the end and on an error; only this check tells them apart.
  if (PyErr_Occurred()) return nullptr;
  if (PyList_GET_SIZE(taken.get()) == 0) Py_RETURN_NONE;
  // (scan name, priority) -> pairs, keys in order of first insertion.
  const PyRef groups = PyRef::Steal(PyDict_New());
  if (!groups) return nullptr;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(taken.get()); ++i) {
    PyObject* const loc = PyList_GET_ITEM(taken.get(), i);
    const PyRef map_obj = PyRef::Steal(PyObject_GetItem(waiting.get(), loc));
    // The entry leaves the dict before any parent is asked about, so requests filed again below go
    // into a live map and not the one being emptied. From here on, the items list keeps them
    // alive.
    if (!map_obj || PyDict_DelItem(waiting.get(), loc) < 0) return nullptr;
    const PyRef items = RecencyKeys(map_obj.get());
    const PyRef dirs = AllParentDirs(loc);
    if (!items || !dirs) return nullptr;
    bool held_back = false;
    for (Py_ssize_t d = 0; d < PyList_GET_SIZE(dirs.get()) && !held_back; ++d) {
      PyObject* const dir = PyList_GET_ITEM(dirs.get(), d);
      const PyRef answer = IsLocationReady(self, dir);
      if (!answer) return nullptr;
      const int ready = PyObject_IsTrue(answer.get());
      if (ready < 0) return nullptr;
      if (ready) continue;
      for (Py_ssize_t j = 0; j < PyList_GET_SIZE(items.get()); ++j) {
        // Passes 0 for add_parents: the requests only change the location they wait on, and no
        // inspection is started here.
        const PyRef moved = PyRef::Steal(AddItemWaitingForInspect(self, dir, PyList_GET_ITEM(items.get(), j), 0));
        if (!moved) return nullptr;
      }
      // One unready directory is enough to hold the requests back, so they are filed under the
      // first one found and not under several.
      held_back = true;
    }
    if (held_back) continue;
    for (Py_ssize_t j = 0; j < PyList_GET_SIZE(items.get()); ++j) {
      PyObject* const item = PyList_GET_ITEM(items.get(), j);
      // Requests sharing scan name and priority go out in one call: three requests under two
      // different keys lead to two AddReadyScanPairs calls.
      const PyRef key = PyRef::Steal(PyTuple_Pack(2, PyTuple_GET_ITEM(item, 2), PyTuple_GET_ITEM(item, 3)));
      if (!key) return nullptr;
      PyObject* pairs = PyDict_GetItemWithError(groups.get(), key.get());
      if (!pairs) {
        if (PyErr_Occurred()) return nullptr;
        const PyRef fresh = PyRef::Steal(PyList_New(0));
        if (!fresh || PyDict_SetItem(groups.get(), key.get(), fresh.get()) < 0) return nullptr;
        // The pointer outlives fresh because the dict now holds its own reference to the list.
        pairs = fresh.get();
      }
      const PyRef pair = PyRef::Steal(PyTuple_Pack(2, PyTuple_GET_ITEM(item, 0), PyTuple_GET_ITEM(item, 1)));
      if (!pair || PyList_Append(pairs, pair.get()) < 0) return nullptr;
    }
  }
  PyObject* key = nullptr;
  PyObject* pairs = nullptr;
  Py_ssize_t pos = 0;
  while (PyDict_Next(groups.get(), &pos, &key, &pairs)) {
    const PyRef added = PyRef::Steal(
        AddReadyScanPairs(self, pairs, PyTuple_GET_ITEM(key, 0), PyTuple_GET_ITEM(key, 1), Py_None));
    if (!added) return nullptr;
  }
  Py_RETURN_NONE;
}

PyObject* CBInspectFailed(Q* self, PyObject* loc_data_cache, PyObject* loc_set) {
  (void)loc_data_cache;
  // Narrowed to locations that have requests waiting, so failures nobody waits for print nothing.
  const PyRef failed = PyRef::Steal(PySet_New(nullptr));
  const PyRef iter = PyRef::Steal(PyObject_GetIter(loc_set));
  if (!failed || !iter) return nullptr;
  while (PyRef loc = PyRef::Steal(PyIter_Next(iter.get()))) {
    const int has = PyDict_Contains(self->_fWaitingForInspectByLoc, loc.get());
    if (has < 0 || (has && PySet_Add(failed.get(), loc.get()) < 0)) return nullptr;
  }
  if (PyErr_Occurred()) return nullptr;
  if (PySet_GET_SIZE(failed.get()) == 0) Py_RETURN_NONE;
  if (PrintLine("Inspect failed on locations so dropping them from scan queue: ", failed.get()) < 0) return nullptr;
  const PyRef locs = PyRef::Steal(PySequence_List(failed.get()));
  if (!locs) return nullptr;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(locs.get()); ++i) {
    if (PyDict_DelItem(self->_fWaitingForInspectByLoc, PyList_GET_ITEM(locs.get(), i)) < 0) {
      // The entry may have gone since it was collected, for instance while the message was
      // printed; that is already the wanted result.
      if (!PyErr_ExceptionMatches(PyExc_KeyError)) return nullptr;
      PyErr_Clear();
    }
  }
  Py_RETURN_NONE;
}

PyObject* StartWaitingForData(Q* self, PyObject* scan_item) {
  if (!ItemField(scan_item, 0)) return nullptr;
  const int waiting = PySet_Contains(self->_fScanItemsWaitingForData, scan_item);
  if (waiting < 0) return nullptr;
  // A second call for the same request must not try to take it out of the queues again.
  if (waiting) Py_RETURN_NONE;
  // RemoveScanTriple takes the first three fields as one tuple and the priority separately. It
  // runs before the set is changed, so a failed removal does not leave the request marked as
  // waiting.
  const PyRef triple = PyRef::Steal(PyTuple_GetSlice(scan_item, 0, 3));
  if (!triple || RemoveScanTriple(self, triple.get(), PyTuple_GET_ITEM(scan_item, 3)) < 0) return nullptr;
  if (PySet_Add(self->_fScanItemsWaitingForData, scan_item) < 0) return nullptr;
  Py_RETURN_NONE;
}

PyObject* FinishedWaitingForData(Q* self, PyObject* scan_item) {
  if (!ItemField(scan_item, 0)) return nullptr;
  const int waiting = PySet_Contains(self->_fScanItemsWaitingForData, scan_item);
  // A request that is not waiting is ignored, so it cannot be queued by a stray or repeated call.
  if (waiting <= 0) return waiting < 0 ? nullptr : vorn::NewNone();
  // Its fields are still read after the set has given up its reference.
  const PyRef hold = PyRef::Borrow(scan_item);
  if (PySet_Discard(self->_fScanItemsWaitingForData, scan_item) < 0) return nullptr;
  const PyRef pair = PyRef::Steal(PyTuple_Pack(2, PyTuple_GET_ITEM(scan_item, 0), PyTuple_GET_ITEM(scan_item, 1)));
  const PyRef pairs = pair ? PyRef::Steal(PyList_New(1)) : PyRef();
  if (!pairs) return nullptr;
  // PyList_SET_ITEM takes over a reference, hence the new one; pair releases its own at the end.
  PyList_SET_ITEM(pairs.get(), 0, pair.NewRef());
  // Goes through AddScanPairs, as readiness was not asked here; CBLocationsNowReady asks first and
  // uses AddReadyScanPairs.
  return AddScanPairs(self, pairs.get(), PyTuple_GET_ITEM(scan_item, 2), PyTuple_GET_ITEM(scan_item, 3), Py_None);
}

namespace {

constexpr vorn::Params kAddWaitingParams{"_AddItemWaitingForInspect", {"inspect_loc", "item", "add_parents=True"},
                                         2};

// Written by hand because QueueMethod would turn an omitted add_parents into None and pass it as
// an object, while the operation needs an int that defaults to 1.
PyObject* PyAddWaiting(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[3];
  if (!kAddWaitingParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  Q* const queue = ReadyQueue(self);
  if (!queue) return nullptr;
  int add_parents = 1;
  if (arg[2]) {
    add_parents = PyObject_IsTrue(arg[2]);
    if (add_parents < 0) return nullptr;
  }
  return AddItemWaitingForInspect(queue, arg[0], arg[1], add_parents);
}

// These lists are template arguments taken by reference in QueueRow, so they need static storage
// and cannot move into a function.
constexpr vorn::Params kNowReadyParams{"_CB_LocationsNowReady", {"data", "ready_set"}};
constexpr vorn::Params kInspectFailedParams{"_CB_InspectFailed", {"loc_data_cache", "loc_set"}};
constexpr vorn::Params kStartWaitParams{"StartWaitingForData", {"scan_item"}};
constexpr vorn::Params kFinishWaitParams{"FinishedWaitingForData", {"scan_item"}};

}  // namespace

// A true third template argument makes a row positional: passing scan_item by keyword raises
// TypeError. The end marker has to stay last.
PyMethodDef kWaitingRows[] = {
    QueueNoArgsRow<&GetWaitingCount>("GetWaitingCount", "Locations waiting for inspection plus data waits."),
    vorn::Method<&PyAddWaiting>(kAddWaitingParams, "Keeps the request waiting for the location's inspection."),
    QueueRow<&CBLocationsNowReady, kNowReadyParams>("Queues the requests of locations now ready."),
    QueueRow<&CBInspectFailed, kInspectFailedParams>("Drops the requests of locations whose inspection failed."),
    QueueRow<&StartWaitingForData, kStartWaitParams, true>("Sets the request aside while its scanner waits for data."),
    QueueRow<&FinishedWaitingForData, kFinishWaitParams, true>("Queues a request whose data arrived again."),
    vorn::kMethodsEnd};

}  // namespace zorezive::passplanner
