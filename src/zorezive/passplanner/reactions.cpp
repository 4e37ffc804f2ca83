// CPassPlanner's reactions to the environment: a suspended module file
// cache pauses scanning; edits, buffer changes and files changed on disk
// drop the changed files' completion times that hold back repeated scans
// and the counts that bound their derived scans run while nothing changes;
// a moved active line requeues the file's incomplete scopes; a stopped
// remote server and a change of import resolution. The handlers are made per planner and
// connected by its constructor.
#include <Python.h>

#include "common/args.h"
#include "common/knownhash.h"
#include "common/methods.h"
#include "zorezive/passplanner/planner.h"
#include "zorezive/passplanner/scans.h"

namespace zorezive::passplanner {

int DropEntry(PyObject* dict, PyObject* key) {
  if (!PyDict_Check(dict)) {
    PyErr_SetString(PyExc_TypeError, "expected a dict");
    return -1;
  }
  return vorn::DictDiscard(dict, key) < 0 ? -1 : 0;
}

void ForgetDerivedScansCounted(P* self) {
  if (PyDict_Check(self->derived_scans_since_change)) PyDict_Clear(self->derived_scans_since_change);
  if (PyDict_Check(self->changed_unsettled)) PyDict_Clear(self->changed_unsettled);
}

// The counts bound the derived scans that keep asking for each other while
// no file changes. A changed file's own scopes start afresh at the change,
// and so do the scans of other files that read what changed: a scan of the
// changed file queues them (its primary scan the readers of its records,
// its derived scan the scopes it derives into), until its whole-file
// derived scan has finished. A reader that had reached the bound would
// otherwise be dropped and keep records made from the file's old text for
// good. Each reader starts afresh once for each change: started again at
// every request, two scopes that keep asking for each other through the
// changed file would never meet the bound, and the run would not end.
int ForgetDerivedScansCountedOfAll(P* self, PyObject* locs) {
  if (PyDict_Check(self->changed_unsettled)) {
    const PyRef iter = PyRef::Steal(PyObject_GetIter(locs));
    if (!iter) return -1;
    while (const PyRef loc = PyRef::Steal(PyIter_Next(iter.get()))) {
      const PyRef restarted = PyRef::Steal(PySet_New(nullptr));
      if (!restarted || PyDict_SetItem(self->changed_unsettled, loc.get(), restarted.get()) < 0) return -1;
    }
    if (PyErr_Occurred()) return -1;
  }
  PyObject* const counted = self->derived_scans_since_change;
  if (!PyDict_Check(counted) || PyDict_GET_SIZE(counted) == 0) return 0;
  const PyRef triples = PyRef::Steal(PyDict_Keys(counted));
  if (!triples) return -1;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(triples.get()); ++i) {
    PyObject* const triple = PyList_GET_ITEM(triples.get(), i);
    const int changed = PySet_Contains(locs, PyTuple_GET_ITEM(triple, 0));
    if (changed < 0 || (changed && PyDict_DelItem(counted, triple) < 0)) return -1;
  }
  return 0;
}

int ForgetDerivedScansCountedOf(P* self, PyObject* loc) {
  const PyRef one = PyRef::Steal(PyTuple_Pack(1, loc));
  const PyRef locs = one ? PyRef::Steal(PyFrozenSet_New(one.get())) : PyRef();
  return locs ? ForgetDerivedScansCountedOfAll(self, locs.get()) : -1;
}

int ForgetCountsOfReaders(P* self, PyObject* pairs) {
  PyObject* const changed = self->changed_unsettled;
  PyObject* const counted = self->derived_scans_since_change;
  if (!PyDict_Check(changed) || PyDict_GET_SIZE(changed) == 0 || !PyDict_Check(counted) ||
      PyDict_GET_SIZE(counted) == 0) {
    return 0;
  }
  // Only the scan running now reads the changed file: a request made
  // between two slices (a query's) is not one of its readers, whatever
  // file an unfinished scan left active.
  PyObject* const running = self->fActiveScanItem;
  if (!running || running == Py_None) return 0;
  const PyRef item = PyRef::Borrow(running);
  PyObject* const scanned = ItemField(item.get(), 0);
  if (!scanned) return -1;
  PyObject* const restarted = PyDict_GetItemWithError(changed, scanned);
  if (!restarted) return PyErr_Occurred() ? -1 : 0;
  const PyRef held = PyRef::Borrow(restarted);
  const PyRef derived = Attr(self->fAnaMgr, "fDerivedScanName");
  const PyRef iter = derived ? PyRef::Steal(PyObject_GetIter(pairs)) : PyRef();
  if (!iter) return -1;
  while (const PyRef pair = PyRef::Steal(PyIter_Next(iter.get()))) {
    // What is not a pair fails when the requests are queued.
    if (!PyTuple_Check(pair.get()) || PyTuple_GET_SIZE(pair.get()) != 2) continue;
    // The changed file's own scopes started afresh at the change.
    const int own = Same(PyTuple_GET_ITEM(pair.get(), 0), scanned);
    if (own != 0) {
      if (own < 0) return -1;
      continue;
    }
    const PyRef triple = PyRef::Steal(
        PyTuple_Pack(3, PyTuple_GET_ITEM(pair.get(), 0), PyTuple_GET_ITEM(pair.get(), 1), derived.get()));
    const int again = triple ? PySet_Contains(held.get(), triple.get()) : -1;
    if (again != 0) {
      if (again < 0) return -1;
      continue;
    }
    if (PySet_Add(held.get(), triple.get()) < 0 || vorn::DictDiscard(counted, triple.get()) < 0) return -1;
  }
  return PyErr_Occurred() ? -1 : 0;
}

int SettledChangeOf(P* self, PyObject* loc) {
  return PyDict_Check(self->changed_unsettled) ? DropEntry(self->changed_unsettled, loc) : 0;
}

namespace {

P* Planner(PyObject* self) { return vorn::As<P>(self); }

PyObject* OnModCacheSuspend(PyObject* self, PyObject*) {
  Planner(self)->fWaitingForRemote = true;
  Py_RETURN_NONE;
}

PyObject* OnModCacheUnsuspend(PyObject* self, PyObject*) {
  Planner(self)->fWaitingForRemote = false;
  Py_RETURN_NONE;
}

PyObject* OnModified(PyObject* self, PyObject* ana) {
  P* const planner = Planner(self);
  const PyRef loc = Attr(ana, "fLocation");
  if (!loc || DropEntry(planner->fMTimeAtLastCheck, loc.get()) < 0 ||
      DropEntry(planner->fLastScanCompleted, loc.get()) < 0 || DropEntry(planner->owed_whole_scans, loc.get()) < 0 ||
      ForgetPartialOf(planner, loc.get()) < 0 || ForgetDerivedScansCountedOf(planner, loc.get()) < 0) {
    return nullptr;
  }
  Py_RETURN_NONE;
}

constexpr vorn::Params kExternalModParams{"on_external_mod", {"savable_mgr", "mod_dict"}};

PyObject* OnExternalMod(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  if (!kExternalModParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  P* const planner = Planner(self);
  const PyRef changed = PyRef::Steal(PySequence_List(arg[1]));
  if (!changed) return nullptr;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(changed.get()); ++i) {
    PyObject* const loc = PyList_GET_ITEM(changed.get(), i);
    if (DropEntry(planner->fLastScanCompleted, loc) < 0 || ForgetPartialOf(planner, loc) < 0) return nullptr;
  }
  // The counts of every changed file in one walk of the counts.
  const PyRef locs = PyRef::Steal(PyFrozenSet_New(changed.get()));
  if (!locs || ForgetDerivedScansCountedOfAll(planner, locs.get()) < 0) return nullptr;
  Py_RETURN_NONE;
}

// (text_cache, *ignored), text_cache also by keyword.
PyObject* OnBufferChange(PyObject* self, PyObject* args, PyObject* kwargs) {
  PyObject* text_cache = PyTuple_GET_SIZE(args) > 0 ? PyTuple_GET_ITEM(args, 0) : nullptr;
  if (kwargs && PyDict_GET_SIZE(kwargs) > 0) {
    PyObject* const by_name = PyDict_GetItemString(kwargs, "text_cache");
    if (!by_name || PyDict_GET_SIZE(kwargs) > 1) {
      PyErr_SetString(PyExc_TypeError, "on_buffer_change() got an unexpected keyword argument");
      return nullptr;
    }
    if (text_cache) {
      PyErr_SetString(PyExc_TypeError, "on_buffer_change() got multiple values for argument 'text_cache'");
      return nullptr;
    }
    text_cache = by_name;
  }
  if (!text_cache) {
    PyErr_SetString(PyExc_TypeError, "on_buffer_change() missing 1 required positional argument: 'text_cache'");
    return nullptr;
  }
  const PyRef loc = Attr(text_cache, "fLocation");
  if (!loc || DropEntry(Planner(self)->fLastScanCompleted, loc.get()) < 0 ||
      ForgetDerivedScansCountedOf(Planner(self), loc.get()) < 0) {
    return nullptr;
  }
  Py_RETURN_NONE;
}

PyObject* OnServerChanged(PyObject* self, PyObject*) {
  if (PySet_Clear(Planner(self)->_fRemoteLocationsReady) < 0) return nullptr;
  Py_RETURN_NONE;
}

PyObject* OnImportResolutionChanged(PyObject* self, PyObject*) {
  P* const planner = Planner(self);
  const PyRef config = Attr(planner->fAnaMgr, "fPyConfig");
  const PyRef path_locs = config ? Attr(config.get(), "python_path_locs") : PyRef();
  if (!path_locs) return nullptr;
  const Py_ssize_t length = PyObject_Size(path_locs.get());
  if (length < 0) return nullptr;
  if (length == 0) {
    if (planner->_fIdleProcId == Py_None) Py_RETURN_NONE;
    const PyRef removed = CallMethod(gState->vgtk.get(), "idle_remove", {planner->_fIdleProcId});
    if (!removed) return nullptr;
    vorn::SetRef(planner->_fIdleProcId, vorn::NewNone());
    if (Emit(planner, "end", {}) < 0) return nullptr;
    Py_RETURN_NONE;
  }
  Q* const queue = PlannerQueue(planner);
  if (!queue) return nullptr;
  if (Empty(queue, 1)) Py_RETURN_NONE;
  return ScheduleIdle(planner);
}

PyMethodDef kOnModCacheSuspend{"on_mod_cache_suspend", OnModCacheSuspend, METH_NOARGS, nullptr};
PyMethodDef kOnModCacheUnsuspend{"on_mod_cache_unsuspend", OnModCacheUnsuspend, METH_NOARGS, nullptr};
PyMethodDef kOnModified{"on_modified", OnModified, METH_O, nullptr};
PyMethodDef kOnExternalMod{"on_external_mod", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(OnExternalMod)),
                           METH_FASTCALL | METH_KEYWORDS, nullptr};
PyMethodDef kOnBufferChange{"on_buffer_change",
                            reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(OnBufferChange)),
                            METH_VARARGS | METH_KEYWORDS, nullptr};
PyMethodDef kOnServerChanged{"on_server_changed", OnServerChanged, METH_NOARGS, nullptr};
PyMethodDef kOnImportResolutionChanged{"on_import_resolution_changed", OnImportResolutionChanged, METH_NOARGS,
                                       nullptr};

PyObject* AsObj(P* self) { return reinterpret_cast<PyObject*>(self); }

// A plain connection, kept so that destruction can undo it.
int ConnectPlain(P* self, PyObject* emitter, const char* signal, PyObject* handler) {
  const PyRef name = vorn::Interned(signal);
  const PyRef record = name ? CallMethod(emitter, "connect", {name.get(), handler}) : PyRef();
  if (!record) return -1;
  const PyRef pair = PyRef::Steal(PyTuple_Pack(2, emitter, record.get()));
  return pair ? PyList_Append(self->plain_connections, pair.get()) : -1;
}

int ConnectWhileAlive(P* self, PyObject* emitter, const char* signal, PyObject* handler) {
  const PyRef name = vorn::Interned(signal);
  const PyRef record = name ? CallMethod(emitter, "connect_while_alive", {name.get(), handler, AsObj(self)}) : PyRef();
  return record ? 0 : -1;
}

PyRef NoArg(P* self, PyMethodDef* def) {
  const PyRef handler = BoundHandler(self, def);
  return handler ? Adapted("NoArgCallback", handler.get()) : PyRef();
}

int ConnectRemote(P* self) {
  PyObject* const config = ImportedModule("config");
  const PyRef available = config ? Attr(config, "kAvailRemoteSupport") : PyRef();
  if (!available) return -1;
  const int remote = PyObject_IsTrue(available.get());
  if (remote <= 0) return remote;
  const PyRef module = vorn::Import("vornbase.remoteclient");
  const PyRef manager = module ? Attr(module.get(), "CRemoteServerManager") : PyRef();
  const PyRef handler = manager ? NoArg(self, &kOnServerChanged) : PyRef();
  return handler ? ClassConnectWhileAlive(manager.get(), "server-stopped", handler.get(), self) : -1;
}

}  // namespace

int ConnectReactions(P* self, PyObject* registry) {
  const PyRef factory = Attr(self->fAnaMgr, "fAnalysisFactory");
  const PyRef mod_file_cache = factory ? Attr(factory.get(), "_fModFileCache") : PyRef();
  const PyRef suspend = mod_file_cache ? NoArg(self, &kOnModCacheSuspend) : PyRef();
  if (!suspend || ConnectWhileAlive(self, mod_file_cache.get(), "suspend", suspend.get()) < 0) return -1;
  const PyRef unsuspend = NoArg(self, &kOnModCacheUnsuspend);
  if (!unsuspend || ConnectWhileAlive(self, mod_file_cache.get(), "unsuspend", unsuspend.get()) < 0) return -1;
  PyObject* const analysis = ImportedModule("analysis");
  const PyRef ana_class = analysis ? Attr(analysis, "CZoReziveAnalysis") : PyRef();
  const PyRef modified = ana_class ? BoundHandler(self, &kOnModified) : PyRef();
  if (!modified || ClassConnectWhileAlive(ana_class.get(), "modified", modified.get(), self) < 0) return -1;
  const PyRef savable_mgr = Attr(registry, "fSavableMgr");
  const PyRef external = savable_mgr ? BoundHandler(self, &kOnExternalMod) : PyRef();
  if (!external || ConnectPlain(self, savable_mgr.get(), "external-files-changed", external.get()) < 0) return -1;
  PyObject* const textcache = ImportedModule("textcache");
  const PyRef text_class = textcache ? Attr(textcache, "CTextCache") : PyRef();
  const PyRef buffer = text_class ? BoundHandler(self, &kOnBufferChange) : PyRef();
  if (!buffer || ClassConnectWhileAlive(text_class.get(), "text-modified", buffer.get(), self) < 0) return -1;
  const PyRef lineno = Attr(AsObj(self), "_CB_ActiveEditLinenoChanged");
  if (!lineno || ClassConnectWhileAlive(ana_class.get(), "active-edit-lineno-changed", lineno.get(), self) < 0) {
    return -1;
  }
  if (ConnectRemote(self) < 0) return -1;
  const PyRef needs_scan = Attr(AsObj(self), "_CB_NeedsScanAdded");
  if (!needs_scan || ConnectPlain(self, self->_fInfoCache, "needs-scan-added", needs_scan.get()) < 0) return -1;
  const PyRef import_changed = NoArg(self, &kOnImportResolutionChanged);
  if (!import_changed || ConnectPlain(self, factory.get(), "import-resolution-changed", import_changed.get()) < 0) {
    return -1;
  }
  return 0;
}

PyObject* CBActiveEditLinenoChanged(P* self, PyObject* ana, PyObject* new_lineno) {
  const PyRef loc = Attr(ana, "fLocation");
  if (!loc) return nullptr;
  PyObject* const by_loc = self->_fIncompleteScansByLoc;
  if (!PyDict_Check(by_loc)) {
    PyErr_SetString(PyExc_TypeError, "_fIncompleteScansByLoc must be a dict");
    return nullptr;
  }
  // Looked up without the default dict inserting an entry.
  PyObject* const scopes = PyDict_GetItemWithError(by_loc, loc.get());
  if (!scopes) {
    if (PyErr_Occurred()) return nullptr;
    Py_RETURN_NONE;
  }
  const PyRef hold = PyRef::Borrow(scopes);
  const PyRef minus_one = PyRef::Steal(PyLong_FromLong(-1));
  if (!minus_one) return nullptr;
  const int moved = PyObject_RichCompareBool(new_lineno, minus_one.get(), Py_NE);
  if (moved < 0) return nullptr;
  PyRef spared;
  if (moved) {
    spared = CallMethod(ana, "FindScopeContainingLine", {new_lineno});
    if (!spared) return nullptr;
  }
  const PyRef pairs = PyRef::Steal(PyList_New(0));
  const PyRef iter = pairs ? PyRef::Steal(PyObject_GetIter(scopes)) : PyRef();
  if (!iter) return nullptr;
  while (const PyRef scope = PyRef::Steal(PyIter_Next(iter.get()))) {
    if (spared) {
      const int other = PyObject_RichCompareBool(scope.get(), spared.get(), Py_NE);
      if (other < 0) return nullptr;
      if (!other) continue;
    }
    const PyRef pair = PyRef::Steal(PyTuple_Pack(2, loc.get(), scope.get()));
    if (!pair || PyList_Append(pairs.get(), pair.get()) < 0) return nullptr;
  }
  if (PyErr_Occurred()) return nullptr;
  if (PyList_GET_SIZE(pairs.get()) == 0) Py_RETURN_NONE;
  if (DropEntry(self->fLastScanCompleted, loc.get()) < 0 || ForgetDerivedScansCountedOf(self, loc.get()) < 0) {
    return nullptr;
  }
  const PyRef interactive = PyRef::Steal(PyLong_FromLongLong(kInteractivePriority));
  if (!interactive) return nullptr;
  const PyRef queued = PyRef::Steal(AddPairsToPrimaryQueue(self, pairs.get(), 1, interactive.get()));
  if (!queued) return nullptr;
  Py_RETURN_NONE;
}

namespace {

constexpr vorn::Params kLinenoParams{"_CB_ActiveEditLinenoChanged", {"ana", "new_lineno"}};

PyObject* PyLinenoChanged(P* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  if (!kLinenoParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  return CBActiveEditLinenoChanged(self, arg[0], arg[1]);
}

}  // namespace

PyMethodDef kReactionRows[] = {
    vorn::Method<&PyLinenoChanged>(kLinenoParams,
                                   "Requeues the file's incomplete scopes but the one holding the new active line."),
    vorn::kMethodsEnd};

}  // namespace zorezive::passplanner
