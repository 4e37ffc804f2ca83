// CWholeFileSecondaryScanner: the derived scan of every scope of a file, the
// module's scope first and the scopes each finished scope defines after it,
// one single-scope secondary scanner at a time; derived requests for its own
// file that arrive meanwhile join its list, with a limit per scope.
#include <Python.h>

#include "common/args.h"
#include "common/binding.h"
#include "common/methods.h"
#include "common/types.h"
#include "zorezive/nestsweep/secondary.h"
#include "zorezive/nestsweep/single.h"

namespace zorezive::nestsweep {

using namespace primary;

namespace {

// Rescans of one scope that a whole-file scan takes from requests.
constexpr long kMaxScansPerScope = 20;

// Runs the derived scan of one file in time slices. Scan takes names from the front of fToScan,
// and ScanOneScope builds a Secondary from the name's cached record, keeps it in _fActiveNestSweep
// while a slice ends midway, and destroys it once it has ended. A finished scope feeds the list
// with the scopes its record defines, and FilterNeedsScan feeds it with requests from outside.
// fToScan gives the order and fToScanSet tells whether a name is waiting, so both must hold the
// same names. __init__ has to run first, and the caller repeats Scan until it returns
// kFinishedScanning.
struct WholeSec {
  ScannerBaseObject base;
  PyObject* fLocation;
  PyObject* _fActiveNestSweep;
  PyObject* fToScan;
  PyObject* fToScanSet;
  PyObject* fScanCompletedCount;
  PyObject* _fSharedObjects;
  // Scope name -> the fPartial of its last scan, for the scopes whose last
  // scan stored records that rest on partial answers.
  PyObject* fPartialScopes;
  // Set as the last step of __init__. Until then the fields hold the None values that tp_new put
  // there, and code such as PyList_GET_SIZE(fToScan) would read None as a list, so Scan and the
  // script methods that use the list test this flag first.
  bool fReady;
};

// The base table has to stay the first member: the object stores a pointer to the innermost base
// part, and Ops() casts that same address back to the whole table.
struct WholeSecOps {
  ScannerBaseOps base;  // destroy, Scan, _SetScanState
  PyObject* (*__ScanOneScope)(WholeSec*, PyObject* scope_name, double end_time);
  PyObject* (*FilterNeedsScan)(WholeSec*, PyObject* needs_scan);
};

using WholeSecRefs =
    vorn::RefFieldsOver<WholeSec, vorn::BoundBase<&gScannerBaseType>, &WholeSec::fLocation,
                        &WholeSec::_fActiveNestSweep, &WholeSec::fToScan, &WholeSec::fToScanSet,
                        &WholeSec::fScanCompletedCount, &WholeSec::_fSharedObjects, &WholeSec::fPartialScopes>;

PyObject* AsObj(void* self) { return reinterpret_cast<PyObject*>(self); }
WholeSec* AsWholeSec(PyObject* self) { return vorn::As<WholeSec>(self); }
const WholeSecOps& Ops(WholeSec* self) { return *reinterpret_cast<const WholeSecOps*>(self->base.base.base.ops); }

// States are shared objects compared by identity. An abandoned scan counts as ended just like a
// finished one, so its scope is counted, its scanner destroyed and the next scope started.
bool Ended(PyObject* state) { return state == kFinishedScanning || state == kScanAbandoned; }

// Appends a scope name not yet waiting. 0 or -1.
int Queue(WholeSec* self, PyObject* scope_name) {
  // A name already waiting is left where it is, so several requests for one scope before its turn
  // lead to a single scan.
  const int waiting = PySet_Contains(self->fToScanSet, scope_name);
  if (waiting != 0) return waiting < 0 ? -1 : 0;
  return PyList_Append(self->fToScan, scope_name) < 0 ? -1 : PySet_Add(self->fToScanSet, scope_name);
}

// Queues the scopes the values of the record define.
int QueueDefinedScopes(WholeSec* self, PyObject* record) {
  // PyMapping_Values gives a list of its own, so the walk below does not depend on the record's
  // dict staying unchanged while the helper calls run.
  const PyRef equivs = GetAttr(record, "type_equivs");
  const PyRef values = equivs ? PyRef::Steal(PyMapping_Values(equivs.get())) : PyRef();
  if (!values) return -1;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(values.get()); ++i) {
    PyObject* const value = PyList_GET_ITEM(values.get(), i);
    // The test is made on the whole value first, so the values that define no scope, which need no
    // further work, are passed over without being split.
    const int defines = sec::Truth(NF("InfoDefinesScope", {value}));
    if (defines <= 0) {
      if (defines < 0) return -1;
      continue;
    }
    // One value may hold several records joined with ";", and each part is asked for its own scope
    // name. A value of two parts can therefore queue two scopes, one, or none, since a part that
    // answers None is skipped.
    const PyRef parts = sec::Split(value, ";");
    if (!parts) return -1;
    for (Py_ssize_t p = 0; p < PyList_GET_SIZE(parts.get()); ++p) {
      const PyRef name = NF("ScopeNameDefinedByInfo", {PyList_GET_ITEM(parts.get(), p)});
      if (!name) return -1;
      if (name.get() == Py_None) continue;
      // Names end up as keys of the set and the count dict and are passed on as scope names, so
      // anything but a str is refused here, before it can enter the list.
      if (!PyUnicode_Check(name.get())) {
        PyErr_Format(PyExc_TypeError, "a scope name to scan must be str, not %.200s", Py_TYPE(name.get())->tp_name);
        return -1;
      }
      if (Queue(self, name.get()) < 0) return -1;
    }
  }
  return 0;
}

// A scope without an entry counts as 0, so its first finished scan stores 1. FilterNeedsScan
// compares this number with kMaxScansPerScope.
int CountCompleted(WholeSec* self, PyObject* scope_name) {
  PyObject* const held = PyDict_GetItemWithError(self->fScanCompletedCount, scope_name);
  if (!held && PyErr_Occurred()) return -1;
  const long count = held ? PyLong_AsLong(held) : 0;
  if (count == -1 && PyErr_Occurred()) return -1;
  const PyRef next = PyRef::Steal(PyLong_FromLong(count + 1));
  return next ? PyDict_SetItem(self->fScanCompletedCount, scope_name, next.get()) : -1;
}

// Keeps what the scope's last scan says of its answers (fPartial): the
// owner reads which scopes' records rest on partial answers. 0 or -1.
int NotePartialScope(WholeSec* self, PyObject* scanner, PyObject* scope_name) {
  const PyRef partial = GetAttr(scanner, "fPartial");
  if (!partial) return -1;
  // The last scan decides: a partial answer replaces the earlier note, and a whole one (None)
  // removes it below. The entry is looked up before it is deleted because PyDict_DelItem raises
  // KeyError for a missing key.
  if (partial.get() != Py_None) return PyDict_SetItem(self->fPartialScopes, scope_name, partial.get());
  const int held = PyDict_Contains(self->fPartialScopes, scope_name);
  return held <= 0 ? held : PyDict_DelItem(self->fPartialScopes, scope_name);
}

// With no active scanner a new one is made for scope_name. With one in hand, scope_name does not
// choose what is scanned; it is just the key for the count and the partial note, so the caller
// must pass the name of the scope that is being resumed.
PyObject* ScanOneScope(WholeSec* self, PyObject* scope_name, double end_time) {
  if (self->_fActiveNestSweep == Py_None) {
    SharedObjects* const shared = vorn::As<SharedObjects>(self->_fSharedObjects);
    const PyRef record = CallMethod(shared->fInfoCache, "GetNestRecord", {self->fLocation, scope_name});
    if (!record) return nullptr;
    // Without a cached record there is nothing to derive from. The scope is reported as finished,
    // but it is not added to the completed count.
    if (record.get() == Py_None) return vorn::NewRef(kFinishedScanning);
    PyObject* const scanner = PyObject_CallFunctionObjArgs(AsObj(gSecondaryType), record.get(), self->base._fLog,
                                                           self->_fSharedObjects, nullptr);
    if (!scanner) return nullptr;
    // Stored before the scan starts, so that a slice that runs out of time leaves the scanner in
    // place for the next call to resume.
    vorn::SetRef(self->_fActiveNestSweep, scanner);
  }
  const PyRef scanner = PyRef::Borrow(self->_fActiveNestSweep);
  auto* const as_scanner = vorn::As<api::ScannerObject>(scanner.get());
  PyRef state = PyRef::Steal(api::Ops(as_scanner)->Scan(as_scanner, end_time, 1));
  if (!state) return nullptr;
  // The scope is not done: its scanner stays active and its name is already off the list, so the
  // next Scan must go through the resuming branch before it takes another name.
  if (!Ended(state.get())) return state.release();
  // The record and fPartial are read off the scanner, so the queueing, counting and noting come
  // before destroy. The record is read after the scan, when the scanner has finished with it.
  const PyRef record = GetAttr(scanner.get(), "fPrimaryInfo");
  if (!record || QueueDefinedScopes(self, record.get()) < 0 || CountCompleted(self, scope_name) < 0 ||
      NotePartialScope(self, scanner.get(), scope_name) < 0) {
    return nullptr;
  }
  const PyRef destroyed = CallMethod(scanner.get(), "destroy", {});
  if (!destroyed) return nullptr;
  vorn::SetRef(self->_fActiveNestSweep, vorn::NewNone());
  // An abandoned scan is also answered with kFinishedScanning, as the scope needs no more slices.
  return vorn::NewRef(kFinishedScanning);
}

// Each call first resumes the scope left midway, then takes names until the list is empty or the
// time is up. The clock is read after a scope ends and not before one starts, so a call with an
// end_time already past still makes one step. If time runs out just as the last scope ends, the
// answer is kTimedOut, and the next call finds the list empty and sets the finished state.
PyObject* Scan(api::ScannerObject* scanner, double end_time, int) {
  // The table hands its entry the base struct; the object is this class's (no PyObject* to cast).
  WholeSec* const self = reinterpret_cast<WholeSec*>(scanner);
  if (!self->fReady) {
    PyErr_SetString(PyExc_RuntimeError, "CWholeFileSecondaryScanner used before __init__");
    return nullptr;
  }
  const WholeSecOps& ops = Ops(self);
  if (self->_fActiveNestSweep != Py_None) {
    // The name of the resumed scope is no longer in the list, so it is taken from the record the
    // active scanner works on.
    const PyRef scope = GetAttr(self->_fActiveNestSweep, "fPrimaryInfo");
    const PyRef scope_name = scope ? GetAttr(scope.get(), "for_scope") : PyRef();
    PyRef state = scope_name ? PyRef::Steal(ops.__ScanOneScope(self, scope_name.get(), end_time)) : PyRef();
    if (!state) return nullptr;
    if (!Ended(state.get())) return state.release();
    // The resumed scope took this call's one step past the end: the next
    // scope waits for the next slice (starting it takes at least one pair,
    // whatever the time).
    if (qp::GetNowTime() >= end_time) return vorn::NewRef(kTimedOut);
  }
  while (PyList_GET_SIZE(self->fToScan) > 0) {
    // The name is held here because the list drops its own reference in the next step. It also
    // leaves the set before its scan begins, so a request for this scope that arrives during the
    // scan does not look like a waiting one and is queued again.
    const PyRef name = PyRef::Borrow(PyList_GET_ITEM(self->fToScan, 0));
    if (PyList_SetSlice(self->fToScan, 0, 1, nullptr) < 0 || PySet_Discard(self->fToScanSet, name.get()) < 0) {
      return nullptr;
    }
    PyRef state = PyRef::Steal(ops.__ScanOneScope(self, name.get(), end_time));
    if (!state) return nullptr;
    if (!Ended(state.get())) return state.release();
    if (qp::GetNowTime() >= end_time) return vorn::NewRef(kTimedOut);
  }
  const PyRef done = PyRef::Steal(ops.base._SetScanState(&self->base, kFinishedScanning, 1));
  return done ? vorn::NewRef(kFinishedScanning) : nullptr;
}

// Takes the requests that are derived scans of this file out of needs_scan and queues their scope
// names. The caller's set is never changed: when nothing is taken the same object comes back,
// otherwise a new set without the taken triples.
PyObject* FilterNeedsScan(WholeSec* self, PyObject* needs_scan) {
  const PyRef registry = CallMethod(gState->singleton.get(), "GetSingletons", {});
  const PyRef mgr = registry ? GetAttr(registry.get(), "fAnalysisMgr") : PyRef();
  const PyRef derived_name = mgr ? GetAttr(mgr.get(), "fDerivedScanName") : PyRef();
  const PyRef names = derived_name ? PyRef::Steal(PyList_New(0)) : PyRef();
  const PyRef taken = names ? PyRef::Steal(PyList_New(0)) : PyRef();
  const PyRef iter = taken ? PyRef::Steal(PyObject_GetIter(needs_scan)) : PyRef();
  if (!iter) return nullptr;
  while (PyRef triple = PyRef::Steal(PyIter_Next(iter.get()))) {
    if (!PyTuple_Check(triple.get()) || PyTuple_GET_SIZE(triple.get()) != 3) {
      PyErr_SetString(PyExc_ValueError, "a needs-scan item must be a (location, scope name, scan name) triple");
      return nullptr;
    }
    // The scan name is compared only when the location matches. Either comparison may run script
    // code and fail, so both results are checked for -1.
    const int here = PyObject_RichCompareBool(PyTuple_GET_ITEM(triple.get(), 0), self->fLocation, Py_EQ);
    const int derived = here > 0 ? PyObject_RichCompareBool(PyTuple_GET_ITEM(triple.get(), 2), derived_name.get(),
                                                            Py_EQ)
                                 : 0;
    if (here < 0 || derived < 0) return nullptr;
    if (!derived) continue;
    if (PyList_Append(names.get(), PyTuple_GET_ITEM(triple.get(), 1)) < 0 ||
        PyList_Append(taken.get(), triple.get()) < 0) {
      return nullptr;
    }
  }
  // PyIter_Next returns null both at the end and on an error, and this check tells the two apart.
  if (PyErr_Occurred()) return nullptr;
  if (PyList_GET_SIZE(names.get()) == 0) return vorn::NewRef(needs_scan);
  PyRef result = PyRef::Steal(PySet_New(needs_scan));
  if (!result) return nullptr;
  // All taken triples leave the result before their names are looked at, so a request dropped
  // below for too many scans is not handed back to the caller either.
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(taken.get()); ++i) {
    if (PySet_Discard(result.get(), PyList_GET_ITEM(taken.get(), i)) < 0) return nullptr;
  }
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(names.get()); ++i) {
    PyObject* const name = PyList_GET_ITEM(names.get(), i);
    const int waiting = PySet_Contains(self->fToScanSet, name);
    if (waiting < 0) return nullptr;
    if (waiting) continue;
    PyObject* const held = PyDict_GetItemWithError(self->fScanCompletedCount, name);
    if (!held && PyErr_Occurred()) return nullptr;
    const long count = held ? PyLong_AsLong(held) : 0;
    if (count == -1 && PyErr_Occurred()) return nullptr;
    // The first scan and 20 rescans are allowed: with 20 finished scans a request is still queued
    // and makes the 21st, and with 21 it is dropped with a printed line. Scopes queued by
    // QueueDefinedScopes do not pass this test.
    if (count > kMaxScansPerScope) {
      const PyRef url = GetAttr(self->fLocation, "fUrl");
      const PyRef url_text = url ? AsStr(url.get()) : PyRef();
      const PyRef slash = url_text ? sec::Text("/") : PyRef();
      // One split from the right leaves the file name as the last item: "a/b/c.py" gives "a/b" and
      // "c.py". A text without a slash is a list of one, so taking the last item works there too.
      const PyRef parts = slash ? PyRef::Steal(PyUnicode_RSplit(url_text.get(), slash.get(), 1)) : PyRef();
      if (!parts) return nullptr;
      const PyRef line = PyRef::Steal(PyUnicode_FromFormat(
          "Too many scans in %U: %U", PyList_GET_ITEM(parts.get(), PyList_GET_SIZE(parts.get()) - 1), name));
      const PyRef print = line ? vorn::Import("builtins") : PyRef();
      if (!print || !CallMethod(print.get(), "print", {line.get()})) return nullptr;
      continue;
    }
    if (!PyUnicode_Check(name)) {
      PyErr_Format(PyExc_TypeError, "a scope name to scan must be str, not %.200s", Py_TYPE(name)->tp_name);
      return nullptr;
    }
    if (Queue(self, name) < 0) return nullptr;
  }
  return result.release();
}

PyObject* InheritedDestroy(ds::CDestroyable* self, int look_for_override) {
  return ds::CDestroyableTable->destroy(self, look_for_override);
}

// The base table is looked up at the time of the call through gScannerBaseType, so this constant
// table needs no pointer that is known only once the module has been set up.
PyObject* InheritedSetScanState(ScannerBaseObject* self, PyObject* state, int look_for_override) {
  const auto* const base = reinterpret_cast<const ScannerBaseOps*>(vorn::binding::OpTable(gScannerBaseType));
  return base ? base->_SetScanState(self, state, look_for_override) : nullptr;
}

// Filled by position, from the innermost base outwards: destroy, Scan, _SetScanState, then this
// class's two entries. A change in the order of a table struct has to be repeated here.
const WholeSecOps kWholeSecOps{{{{InheritedDestroy}, Scan}, InheritedSetScanState}, ScanOneScope, FilterNeedsScan};

PyObject* WholeSecNew(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  PyObject* const obj = gScannerBaseType->tp_new(type, args, kwargs);
  if (!obj) return nullptr;
  WholeSec* const self = AsWholeSec(obj);
  // The base's tp_new has run by now, so this pointer is the one that stays, and calls through the
  // table reach this class's functions.
  self->base.base.base.ops = &kWholeSecOps.base.base.base;
  for (PyObject** field : {&self->fLocation, &self->_fActiveNestSweep, &self->fToScan, &self->fToScanSet,
                           &self->fScanCompletedCount, &self->_fSharedObjects, &self->fPartialScopes}) {
    *field = vorn::NewNone();
  }
  return obj;
}

constexpr vorn::Params kInitParams{"CWholeFileSecondaryScanner", {"loc", "log"}};

// Every new object is built before the first field is replaced, so a failure on the way leaves
// this class's fields as they were. Each step runs only if the one before it succeeded, and the
// last pointer alone tells whether all did.
int WholeSecInit(PyObject* obj, PyObject* args, PyObject* kwargs) {
  PyObject* arg[2];
  if (!kInitParams.Unpack(args, kwargs, arg)) return -1;
  const PyRef base_args = PyRef::Steal(PyTuple_Pack(1, arg[1]));
  if (!base_args || gScannerBaseType->tp_init(obj, base_args.get(), nullptr) < 0) return -1;
  PyRef shared = PyRef::Steal(PyObject_CallNoArgs(AsObj(gSharedObjectsType)));
  PyRef to_scan = shared ? PyRef::Steal(PyList_New(0)) : PyRef();
  const PyRef top = to_scan ? sec::Text("") : PyRef();
  PyRef to_scan_set = top ? PyRef::Steal(PySet_New(nullptr)) : PyRef();
  PyRef counts = to_scan_set ? PyRef::Steal(PyDict_New()) : PyRef();
  PyRef partial = counts ? PyRef::Steal(PyDict_New()) : PyRef();
  // The first name goes into the list and the set alike, so the two agree from the start.
  if (!partial || PyList_Append(to_scan.get(), top.get()) < 0 || PySet_Add(to_scan_set.get(), top.get()) < 0) {
    return -1;
  }
  WholeSec* const self = AsWholeSec(obj);
  vorn::SetRef(self->fLocation, vorn::NewRef(arg[0]));
  vorn::SetRef(self->_fActiveNestSweep, vorn::NewNone());
  vorn::SetRef(self->fToScan, to_scan.release());
  vorn::SetRef(self->fToScanSet, to_scan_set.release());
  vorn::SetRef(self->fScanCompletedCount, counts.release());
  vorn::SetRef(self->_fSharedObjects, shared.release());
  vorn::SetRef(self->fPartialScopes, partial.release());
  self->fReady = true;
  return 0;
}

bool Ready(PyObject* self) {
  if (AsWholeSec(self)->fReady) return true;
  PyErr_Format(PyExc_RuntimeError, "%.200s object used before __init__", Py_TYPE(self)->tp_name);
  return false;
}

constexpr vorn::Params kScanParams{"Scan", {"end_time"}};
constexpr vorn::Params kOneParams{"__ScanOneScope", {"scope_name", "end_time"}};
constexpr vorn::Params kFilterParams{"FilterNeedsScan", {"needs_scan"}};

PyObject* PyScan(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[1];
  if (!kScanParams.Unpack(args, nargs, kwnames, arg) || !Ready(self)) return nullptr;
  const double end = PyFloat_AsDouble(arg[0]);
  if (end == -1.0 && PyErr_Occurred()) return nullptr;
  return Scan(vorn::As<api::ScannerObject>(self), end, 0);
}

PyObject* PyOne(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  if (!kOneParams.Unpack(args, nargs, kwnames, arg) || !Ready(self)) return nullptr;
  if (!PyUnicode_Check(arg[0])) {
    PyErr_Format(PyExc_TypeError, "scope_name must be str, not %.200s", Py_TYPE(arg[0])->tp_name);
    return nullptr;
  }
  const double end = PyFloat_AsDouble(arg[1]);
  if (end == -1.0 && PyErr_Occurred()) return nullptr;
  return Ops(AsWholeSec(self)).__ScanOneScope(AsWholeSec(self), arg[0], end);
}

// Any set or frozenset is accepted. A frozenset with nothing to take comes back as it is, and one
// with matching requests comes back as a plain set.
PyObject* PyFilter(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[1];
  if (!kFilterParams.Unpack(args, nargs, kwnames, arg) || !Ready(self)) return nullptr;
  if (!PyAnySet_Check(arg[0])) {
    PyErr_Format(PyExc_TypeError, "needs_scan must be set, not %.200s", Py_TYPE(arg[0])->tp_name);
    return nullptr;
  }
  return Ops(AsWholeSec(self)).FilterNeedsScan(AsWholeSec(self), arg[0]);
}

// ScanOneScope destroys each scanner that ends and puts None in the field, so what is found here
// is a scope left midway by a slice or a failed step.
PyObject* PyDestroyImpl(PyObject* self, PyObject*) {
  WholeSec* const whole = AsWholeSec(self);
  if (whole->_fActiveNestSweep != Py_None && !CallMethod(whole->_fActiveNestSweep, "destroy", {})) return nullptr;
  Py_RETURN_NONE;
}

PyMethodDef kWholeSecMethods[] = {
    vorn::Method<&PyScan>(kScanParams, "Scans scopes until all are done or the end_time passes: the scan state."),
    vorn::PrivateMethod<&PyOne>("CWholeFileSecondaryScanner", kOneParams,
                                "Starts or resumes the derived scan of one scope: its scan state."),
    vorn::Method<&PyFilter>(kFilterParams, "Takes this file's derived requests: the set without them."),
    vorn::MethodNoArgs<&PyDestroyImpl>("_destroy_impl", "Destroys the active single-scope scanner."),
    vorn::kMethodsEnd};

PyMemberDef kWholeSecMembers[] = {
    vorn::Member<&WholeSec::_fSharedObjects>("_fSharedObjects", "The objects the scope scanners share."),
    vorn::Member<&WholeSec::fPartialScopes>("fPartialScopes",
                                            "Scope name -> fPartial of its last scan, for the scopes whose records "
                                            "rest on partial answers."),
    vorn::kMembersEnd};

// The object holds script objects that may lead back to it, so the type takes part in garbage
// collection, and traverse and clear cover the fields listed in WholeSecRefs. A new object field
// must be added there and in WholeSecNew.
PyType_Slot kWholeSecSlots[] = {
    vorn::DocSlot("CWholeFileSecondaryScanner", kInitParams, "The derived scan of every scope of a file."),
    {Py_tp_new, vorn::SlotFn<&WholeSecNew>},
    {Py_tp_init, vorn::SlotFn<&WholeSecInit>},
    {Py_tp_dealloc, vorn::SlotFn<&WholeSecRefs::Dealloc>},
    {Py_tp_traverse, vorn::SlotFn<&WholeSecRefs::Traverse>},
    {Py_tp_clear, vorn::SlotFn<&WholeSecRefs::Clear>},
    {Py_tp_methods, kWholeSecMethods},
    {Py_tp_members, kWholeSecMembers},
    {0, nullptr}};

PyType_Spec kWholeSecSpec{.name = "zorezive.nestsweep.CWholeFileSecondaryScanner",
                          .basicsize = sizeof(WholeSec),
                          .flags = vorn::kGcTypeFlags,
                          .slots = kWholeSecSlots};

}  // namespace

// Creating an object uses gScannerBaseType, which AddSingleScannerClass sets, so that class has to
// be added before the first whole-file scanner is made.
int AddSecondaryWholeClass(PyObject* module) {
  PyTypeObject* const type = vorn::AddHeapType(module, &kWholeSecSpec, gState->scanner_base_class.get());
  if (!type) return -1;
  return vorn::binding::PublishOpTable(type, &kWholeSecOps);
}

}  // namespace zorezive::nestsweep
