// CPassPlanner's mirror of the helper process's queue: the locations it
// reports queued and no longer held keep _fLocsQueuedInHelper current.
#include <Python.h>

#include "common/methods.h"
#include "zorezive/passplanner/planner.h"

namespace zorezive::passplanner {

namespace {

P* Planner(PyObject* self) { return vorn::As<P>(self); }

PyObject* LocsAdded(PyObject* self, PyObject* locs) {
  const PyRef iter = PyRef::Steal(PyObject_GetIter(locs));
  if (!iter) return nullptr;
  PyObject* const held = Planner(self)->_fLocsQueuedInHelper;
  while (const PyRef loc = PyRef::Steal(PyIter_Next(iter.get()))) {
    if (PySet_Add(held, loc.get()) < 0) return nullptr;
  }
  if (PyErr_Occurred()) return nullptr;
  Py_RETURN_NONE;
}

// The report that empties the set closes the run: when the local queue ran
// empty first, the idle callback ended without "end" and only a new call
// can find that nothing is left.
PyObject* LocsRemoved(PyObject* self, PyObject* locs) {
  P* const planner = Planner(self);
  const PyRef iter = PyRef::Steal(PyObject_GetIter(locs));
  if (!iter) return nullptr;
  PyObject* const held = planner->_fLocsQueuedInHelper;
  bool removed = false;
  while (const PyRef loc = PyRef::Steal(PyIter_Next(iter.get()))) {
    const int gone = PySet_Discard(held, loc.get());
    if (gone < 0) return nullptr;
    removed = removed || gone;
  }
  if (PyErr_Occurred()) return nullptr;
  if (removed && PySet_GET_SIZE(held) == 0) return ScheduleIdle(planner);
  Py_RETURN_NONE;
}

PyMethodDef kLocsAdded{"locs_added", LocsAdded, METH_O, nullptr};
PyMethodDef kLocsRemoved{"locs_removed", LocsRemoved, METH_O, nullptr};

PyObject* UpdateForHelperProcess(P* self, PyObject*) {
  const PyRef daemon = Attr(self->fAnaMgr, "fDaemon");
  if (!daemon) return nullptr;
  if (daemon.get() == Py_None) Py_RETURN_NONE;
  const PyRef callback_obj = Attr(self->fAnaMgr, "fHelperCallbackObj");
  if (!callback_obj) return nullptr;
  const std::pair<PyMethodDef*, const char*> handlers[] = {{&kLocsRemoved, "scan-queue-locs-removed"},
                                                           {&kLocsAdded, "scan-queue-locs-added"}};
  for (const auto& [def, signal] : handlers) {
    const PyRef handler = BoundHandler(self, def);
    const PyRef wrapped = handler ? Adapted("NoObjCallback", handler.get()) : PyRef();
    if (!wrapped || ClassConnectWhileAlive(callback_obj.get(), signal, wrapped.get(), self) < 0) return nullptr;
  }
  Py_RETURN_NONE;
}

}  // namespace

PyMethodDef kHelperRows[] = {
    vorn::MethodNoArgs<&UpdateForHelperProcess>("_UpdateForHelperProcess",
                                                "Follows the helper process's reports of the locations it holds."),
    vorn::kMethodsEnd};

}  // namespace zorezive::passplanner
