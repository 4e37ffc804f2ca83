// CWholeFilePrimaryScanner: every scope of a file in one pass over its
// logical lines, nested scopes first, with each class's instance record; and
// CreateClassInstInfo, which assembles an instance record from the records of
// a class and its methods.
#include <Python.h>

#include <algorithm>

#include "common/args.h"
#include "common/binding.h"
#include "common/methods.h"
#include "common/types.h"
#include "zorezive/nestsweep/primary_util.h"
#include "zorezive/nestsweep/single.h"

namespace zorezive::nestsweep {

using namespace primary;

namespace {

// The base struct comes first, so a pointer to this object can be read as the base scanner or as a
// plain Python object without adjustment. WholeNew fills the object fields with Py_None, and the
// code tests for "not there yet" by comparing with Py_None, not with null.
struct Whole {
  ScannerBaseObject base;
  PyObject* fLocation;
  // Built by WholeInit from the location. The disk time the lines were matched with, the primary
  // scan name and the info cache are read from it.
  PyObject* fPerFileInfo;
  // Stays Py_None unless GetLogicalCache finds a non-ethereal analysis for the location.
  // PrepareLogicalList chooses its update call by this.
  PyObject* fAnalysis;
  // Either borrowed from the analysis or private to this scan; fDestroyLogicalCache tells which.
  PyObject* fLogicalCache;
  // Created by the first Scan that has its lines ready, then kept between calls, so a scan that
  // ran out of time goes on from the line it had reached.
  PyObject* _fBodyFinder;
  // True while this scan owns a cache it built itself. A cache that belongs to an analysis must
  // not be destroyed from here, as the analysis goes on using it.
  bool fDestroyLogicalCache;
  // Limits the cache update to one per scan: after it, news of the lines comes through
  // LogicalCacheModified.
  bool fUpdateFromCacheCalled;
  bool fReady;  // __init__ ran
};

// Table of operations the methods call each other through. The base table is the first member, so
// the pointer stored in the base object also points at this whole table, and Ops can cast it back.
struct WholeOps {
  ScannerBaseOps base;  // destroy, Scan, _SetScanState
  PyObject* (*__PrepareLogicalList)(Whole*, double end_time);
  PyRef (*__GetLogicalCache)(Whole*);
  int (*_CB_LogicalCacheModified)(Whole*, PyObject* lline_cache, PyObject* delta);
  int (*AbandonScan)(Whole*);
  PyRef (*GetMatchedDiskMTime)(Whole*);
  PyRef (*__GetClsItemOfLeafMethod)(Whole*, PyObject* scope_def);
  int (*_IsScopeDefForClsName)(Whole*, PyObject* scope_def, PyObject* maybe_cls_name);
  int (*_ScanCompletedScopes)(Whole*, double end_time);
  int (*_ScanSingleStackItem)(Whole*, PyObject* item, double end_time);
};

using WholeRefs = vorn::RefFieldsOver<Whole, vorn::BoundBase<&gScannerBaseType>, &Whole::fLocation,
                                      &Whole::fPerFileInfo, &Whole::fAnalysis, &Whole::fLogicalCache,
                                      &Whole::_fBodyFinder>;

PyObject* AsObj(void* self) { return reinterpret_cast<PyObject*>(self); }
Whole* AsWhole(PyObject* self) { return vorn::As<Whole>(self); }
// Valid because WholeNew stores the address of kWholeOps in the base's table pointer, and the base
// table sits at offset zero of WholeOps.
const WholeOps& Ops(Whole* self) { return *reinterpret_cast<const WholeOps*>(self->base.base.base.ops); }
// end_time is a moment on the clock of qp::GetNowTime, not a duration. Reaching it exactly already
// counts as out of time.
bool OutOfTime(double end_time) { return qp::GetNowTime() >= end_time; }

// Goes through the table with look_for_override set to 1. The result is a new reference, or null
// with an error, which callers take over with PyRef::Steal.
PyObject* SetState(Whole* self, PyObject* state) {
  return Ops(self).base._SetScanState(&self->base, state, 1);
}

int Destroy(PyObject* obj) {
  const PyRef done = CallMethod(obj, "destroy", {});
  return done ? 0 : -1;
}

// Prefers the logical lines of an existing analysis of the location and falls back to a cache of
// its own. It records the choice in fAnalysis and fDestroyLogicalCache as it goes. Each step of
// the chain runs if the one before it gave an object, so a single test at the end catches a
// failure anywhere in it.
PyRef GetLogicalCache(Whole* self) {
  const PyRef analysis_mod = vorn::Import("zorezive.analysis");
  const PyRef llinecache = analysis_mod ? vorn::Import("zorezive.llinecache") : PyRef();
  const PyRef registry = llinecache ? CallMethod(gState->singleton.get(), "GetSingletons", {}) : PyRef();
  const PyRef cache_mgr = registry ? GetAttr(registry.get(), "fCacheMgr") : PyRef();
  const PyRef ana = cache_mgr ? CallMethod(cache_mgr.get(), "GetAnalysis", {self->fLocation, Py_False}) : PyRef();
  const PyRef ana_class = ana ? GetAttr(analysis_mod.get(), "CZoReziveAnalysis") : PyRef();
  if (!ana_class) return PyRef();
  // Py_None here means "no analysis to share". It stays so when the manager returns None, an
  // object of another class, or an ethereal analysis.
  PyRef usable = PyRef::Borrow(Py_None);
  if (ana.get() != Py_None) {
    const int is_ana = PyObject_IsInstance(ana.get(), ana_class.get());
    if (is_ana < 0) return PyRef();
    if (is_ana) {
      // An ethereal analysis is passed over, and one that turns ethereal later abandons the scan
      // through the signal connected below.
      const PyRef ethereal = GetAttr(ana.get(), "fEthereal");
      const int is_ethereal = ethereal ? PyObject_IsTrue(ethereal.get()) : -1;
      if (is_ethereal < 0) return PyRef();
      if (!is_ethereal) usable = ana;
    }
  }
  // Stored even when it is Py_None, since PrepareLogicalList and the single-scope scanners read
  // fAnalysis next.
  vorn::SetRef(self->fAnalysis, vorn::NewRef(usable.get()));
  if (usable.get() != Py_None) {
    // Tied to the scanner's life: a plain connection would keep every
    // scanner the analysis ever served alive.
    const PyRef abandon = GetAttr(AsObj(self), "AbandonScan");
    const PyRef callback = abandon ? CallMethod(gState->vgtk.get(), "NoArgCallback", {abandon.get()}) : PyRef();
    const PyRef signal = callback ? PyRef::Steal(PyUnicode_FromString("etherealized")) : PyRef();
    if (!signal || !CallMethod(usable.get(), "connect_while_alive", {signal.get(), callback.get(), AsObj(self)})) {
      return PyRef();
    }
    return GetAttr(usable.get(), "fLogicalCache");
  }
  // No analysis to share: this scan builds a cache for the same location and takes on the duty of
  // destroying it.
  const PyRef cache_class = GetAttr(llinecache.get(), "CStanzaCache");
  const PyRef size = cache_class ? PyRef::Steal(PyLong_FromLong(300)) : PyRef();
  PyRef cache = size ? PyRef::Steal(PyObject_CallFunctionObjArgs(cache_class.get(), cache_mgr.get(), self->fLocation,
                                                                  size.get(), nullptr))
                     : PyRef();
  // Set after construction succeeded, so a failed call leaves nothing marked for destruction.
  if (cache) self->fDestroyLogicalCache = true;
  return cache;
}

// Gets the lines ready in steps that can be resumed: find the cache, connect to it, update it
// once, note its disk time. The result is a scan state, or kTimedOut, which is returned without
// being stored as the scanner's state. Scan goes on when it gets kReadyToScan.
PyObject* PrepareLogicalList(Whole* self, double end_time) {
  if (self->fLogicalCache == Py_None) {
    const PyRef cache = Ops(self).__GetLogicalCache(self);
    if (!cache) return nullptr;
    vorn::SetRef(self->fLogicalCache, vorn::NewRef(cache.get()));
    const PyRef handler = GetAttr(AsObj(self), "_CB_LogicalCacheModified");
    const PyRef signal = handler ? PyRef::Steal(PyUnicode_FromString("modified")) : PyRef();
    // Connected before the first update, so a change signalled while the update runs reaches the
    // handler too.
    if (!signal || !CallMethod(cache.get(), "connect_while_alive", {signal.get(), handler.get(), AsObj(self)})) {
      return nullptr;
    }
    // Stopping here loses nothing: the next call finds fLogicalCache set, skips this block and
    // goes straight to the update.
    if (OutOfTime(end_time)) return vorn::NewRef(kTimedOut);
  }
  // The update has been made, so the current state is the answer. This is also the way back in
  // after waiting for data, once LogicalCacheModified has set kReadyToScan.
  if (self->fUpdateFromCacheCalled) return vorn::NewRef(self->base.fScanState);
  // With an analysis, the update goes through it rather than directly to the cache it lent.
  const PyRef updated = self->fAnalysis != Py_None ? CallMethod(self->fAnalysis, "UpdateFromCache", {})
                                                   : CallMethod(self->fLogicalCache, "Update", {});
  if (!updated) return nullptr;
  // Set before the result is looked at, so a "not ready" answer is not asked for again; the
  // modified signal brings the scan back instead.
  self->fUpdateFromCacheCalled = true;
  const int ready = PyObject_IsTrue(updated.get());
  if (ready < 0) return nullptr;
  // While the state is kWaitingForData, Scan returns it at its first test and does no work.
  if (!ready) {
    const PyRef done = PyRef::Steal(SetState(self, kWaitingForData));
    return done ? vorn::NewRef(kWaitingForData) : nullptr;
  }
  // The disk time noted here is the one later modifications are compared with, to decide whether
  // the scanned lines still hold.
  const PyRef mtime = GetAttr(self->fLogicalCache, "fMatchedDiskMTime");
  if (!mtime || SetAttr(self->fPerFileInfo, "fMatchedDiskMTime", mtime.get()) < 0) return nullptr;
  if (OutOfTime(end_time)) return vorn::NewRef(kTimedOut);
  // The state is read afresh instead of assuming kReadyToScan, because a handler may have
  // abandoned the scan during the update.
  return vorn::NewRef(self->base.fScanState);
}

// Changes the state and releases nothing. Later Scan calls return kScanAbandoned at once, and the
// cache, finder and items are kept until the object is destroyed.
int AbandonScan(Whole* self) {
  const PyRef done = PyRef::Steal(SetState(self, kScanAbandoned));
  return done ? 0 : -1;
}

PyRef GetMatchedDiskMTime(Whole* self) { return GetAttr(self->fPerFileInfo, "fMatchedDiskMTime"); }

// Decides whether the scan can outlive a change to its lines. With a known disk time, it goes on
// if the new time is equal and the delta neither adds nor removes lines; otherwise it is
// abandoned. For example, known 100.0 with new 100.0 and an empty delta goes on, while one added
// line at the same time abandons.
int LogicalCacheModified(Whole* self, PyObject* lline_cache, PyObject* delta) {
  const PyRef known = GetAttr(self->fPerFileInfo, "fMatchedDiskMTime");
  const PyRef mtime = known ? GetAttr(lline_cache, "fMatchedDiskMTime") : PyRef();
  if (!mtime) return -1;
  // No disk time is known before the first successful update, so there is nothing to compare with:
  // the cache's time is adopted and the delta is not looked at.
  if (known.get() == Py_None) {
    if (SetAttr(self->fPerFileInfo, "fMatchedDiskMTime", mtime.get()) < 0) return -1;
  } else {
    const int same = PyObject_RichCompareBool(mtime.get(), known.get(), Py_EQ);
    const PyRef added = same >= 0 ? GetAttr(delta, "added") : PyRef();
    const PyRef removed = added ? GetAttr(delta, "removed") : PyRef();
    if (!removed) return -1;
    const int any_added = PyObject_IsTrue(added.get());
    const int any_removed = PyObject_IsTrue(removed.get());
    if (any_added < 0 || any_removed < 0) return -1;
    // Returns before the waiting test below, so an abandoned scan is not turned back to ready.
    if (!same || any_added || any_removed) return Ops(self).AbandonScan(self);
  }
  // The data a waiting scan lacked has arrived. The disk time is written first, so code that
  // reacts to the state change finds it in place.
  if (self->base.fScanState == kWaitingForData) {
    const PyRef current = GetAttr(self->fLogicalCache, "fMatchedDiskMTime");
    if (!current || SetAttr(self->fPerFileInfo, "fMatchedDiskMTime", current.get()) < 0) return -1;
    const PyRef done = PyRef::Steal(SetState(self, kReadyToScan));
    if (!done) return -1;
  }
  return 0;
}

// Returns 1 for a match, 0 for none and -1 for an error. The name a class line defines is its
// enclosing scope's name joined with its local name, and that must equal maybe_cls_name in full.
int IsScopeDefForClsName(Whole*, PyObject* scope_def, PyObject* maybe_cls_name) {
  if (scope_def == Py_None) return 0;
  const int is_class = LineTypeIs(scope_def, GetLineTypes()->class_def.get());
  if (is_class <= 0) return is_class;
  const PyRef local = GetAttr(scope_def, "fLocalScopeName");
  if (!local) return -1;
  // A line without a local name, or with an empty one, matches nothing. An empty string would pass
  // the suffix test below for every name.
  if (!PyUnicode_Check(local.get()) || PyUnicode_GET_LENGTH(local.get()) == 0) return 0;
  // A cheap filter before the joined name is built: the local name must be a suffix. A class
  // "Inner" is rejected at once for "Outer.Helper", but passes for "Outer.MyInner", which is why
  // the full comparison below is still needed.
  const int ends = PyUnicode_Tailmatch(maybe_cls_name, local.get(), 0, PY_SSIZE_T_MAX, 1);
  if (ends <= 0) return ends;
  const PyRef outer = GetAttr(scope_def, "fScopeName");
  const PyRef joined = outer ? NF("JoinTwoScopeNames", {outer.get(), local.get()}) : PyRef();
  return joined ? PyObject_RichCompareBool(joined.get(), maybe_cls_name, Py_EQ) : -1;
}

// The finder's fCompletedScopeList or _fScopeStack.
PyRef FinderField(PyObject* finder, bool completed) {
  // The finder's list gains a reference here, so both ways out give the caller a reference of its
  // own.
  PyObject* const known = FinderList(finder, completed);
  if (known) return PyRef::Borrow(known);
  return GetAttr(finder, completed ? "fCompletedScopeList" : "_fScopeStack");
}

// Finds the stack item of the class that directly holds a function, by matching the function's
// enclosing scope name against class lines. Py_None means the line is not a method: it is no
// function, sits at module level, or is nested in another function, whose name no class line
// matches. An empty result means an error.
PyRef GetClsItemOfLeafMethod(Whole* self, PyObject* scope_def) {
  if (scope_def == Py_None) return PyRef::Borrow(Py_None);
  const int is_def = LineTypeIs(scope_def, GetLineTypes()->function_def.get());
  if (is_def <= 0) return is_def < 0 ? PyRef() : PyRef::Borrow(Py_None);
  const PyRef cls_name = GetAttr(scope_def, "fScopeName");
  if (!cls_name) return PyRef();
  // An empty enclosing scope name is module level, so no class can hold the function.
  if (!PyUnicode_Check(cls_name.get()) || PyUnicode_GET_LENGTH(cls_name.get()) == 0) return PyRef::Borrow(Py_None);
  // Both lists are searched because the class may still be open on the stack while its method is
  // scanned, or may already be complete and waiting its turn.
  for (const bool completed : {true, false}) {
    const PyRef items = FinderField(self->_fBodyFinder, completed);
    // The finder's own list is walked in place (each item held while it is
    // looked at); anything else a script put there, as a copy.
    const PyRef fast =
        !items || PyList_CheckExact(items.get()) ? items : PyRef::Steal(PySequence_List(items.get()));
    if (!fast) return PyRef();
    // The size is read again on each turn, since the comparison can run Python code that changes
    // the list.
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(fast.get()); ++i) {
      const PyRef item = PyRef::Borrow(PyList_GET_ITEM(fast.get(), i));
      const int match =
          Ops(self)._IsScopeDefForClsName(self, vorn::As<StackItem>(item.get())->scope_def, cls_name.get());
      if (match < 0) return PyRef();
      if (match) return item;
    }
  }
  return PyRef::Borrow(Py_None);
}

// The item's scanner when it is exactly the native single-scope scanner and
// ready: its operations are called through its table, as its methods would
// call them (no script class can override them). Else nullptr.
Single* NativeSingle(PyObject* scanner) {
  if (Py_TYPE(scanner) != vorn::AsType(gState->single_scanner_class)) return nullptr;
  Single* const single = vorn::As<Single>(scanner);
  return single->fReady ? single : nullptr;
}

const SingleOps& SingleOpsOf(Single* single) {
  return *reinterpret_cast<const SingleOps*>(single->base.base.base.ops);
}

// Both routes give a new reference to a state. The native one passes end_time as a plain double
// and skips the method lookup and the float object.
PyRef ScanItemScanner(PyObject* scanner, Single* native, double end_time) {
  if (native) {
    auto* const obj = reinterpret_cast<api::ScannerObject*>(native);  // the scanner as its table's base struct
    return PyRef::Steal(api::Ops(obj)->Scan(obj, end_time, 0));
  }
  const PyRef end = PyRef::Steal(PyFloat_FromDouble(end_time));
  return end ? CallMethod(scanner, "Scan", {end.get()}) : PyRef();
}

// 1: out of time, 0: done, -1: error.
int ScanSingleStackItem(Whole* self, PyObject* item_obj, double end_time) {
  StackItem* const item = vorn::As<StackItem>(item_obj);
  const WholeOps& ops = Ops(self);
  // The scanner is stored on the item, so a scope that ran out of time resumes with the same
  // scanner and its progress.
  if (item->scanner == Py_None) {
    const PyRef cls_item = ops.__GetClsItemOfLeafMethod(self, item->scope_def);
    if (!cls_item) return -1;
    PyObject* const cls_def =
        cls_item.get() == Py_None ? Py_None : vorn::As<StackItem>(cls_item.get())->scope_def;
    // Set before the scanner is made, because the item is passed to its constructor and should be
    // complete by then.
    vorn::SetRef(item->containing_class_def, vorn::NewRef(cls_def));
    PyObject* const scanner = PyObject_CallFunctionObjArgs(gState->single_scanner_class.get(), self->fLocation,
                                                           item->scope_name, self->fAnalysis, self->fPerFileInfo,
                                                           item_obj, nullptr);
    if (!scanner) return -1;
    vorn::SetRef(item->scanner, scanner);
  }
  // Keeps the scanner alive during the calls below even if the item's field is replaced meanwhile.
  const PyRef scanner = PyRef::Borrow(item->scanner);
  Single* const native = NativeSingle(scanner.get());
  const PyRef state = ScanItemScanner(scanner.get(), native, end_time);
  if (!state) return -1;
  // States are compared by identity. Anything other than finished or abandoned, including waiting
  // for data, is reported as out of time, so the item stays in the list.
  if (state.get() != kFinishedScanning && state.get() != kScanAbandoned) return 1;
  const PyRef saved = native ? PyRef::Steal(SingleOpsOf(native).SaveToInfoCache(native, true))
                             : CallMethod(scanner.get(), "SaveToInfoCache", {Py_True});
  if (!saved) return -1;
  // An abandoned scope counts as dealt with: its scanner has saved to the info cache, but no
  // record goes to a class and no instance record is made.
  if (state.get() == kScanAbandoned) return 0;
  const PyRef info = native && native->fInfo ? PyRef::Borrow(native->fInfo) : GetAttr(scanner.get(), "fInfo");
  // Looked up again because the record must go to the class's stack item, while
  // containing_class_def keeps just its defining line.
  const PyRef cls_item = info ? ops.__GetClsItemOfLeafMethod(self, item->scope_def) : PyRef();
  if (!cls_item) return -1;
  if (cls_item.get() != Py_None) {
    // The record waits on the class's item until the class itself is scanned. Nested scopes
    // complete first, so by then the methods' records have gathered there.
    return PyList_Append(vorn::As<StackItem>(cls_item.get())->child_method_list, info.get());
  }
  // Without a defining line there is no class, so no instance record is due.
  if (item->scope_def == Py_None) return 0;
  const int is_class = LineTypeIs(item->scope_def, GetLineTypes()->class_def.get());
  // Functions outside a class end here with 0. An error from the type test passes out through the
  // same return.
  if (is_class <= 0) return is_class;
  const PyRef scan_name = GetAttr(self->fPerFileInfo, "fPrimaryScanName");
  // Sorts child_method_list in place while building the instance record.
  const PyRef inst =
      scan_name ? PyRef::Steal(CreateClassInstInfo(info.get(), item->child_method_list, scan_name.get())) : PyRef();
  const PyRef cache = inst ? GetAttr(self->fPerFileInfo, "fInfoCache") : PyRef();
  if (!cache) return -1;
  return CallMethod(cache.get(), "AddNestRecord", {inst.get(), Py_True}) ? 0 : -1;
}

// Works through the finder's completed scopes from the front until the list is empty. Returns 0
// when it is, 1 when time ran out and -1 on error.
int ScanCompletedScopes(Whole* self, double end_time) {
  const PyRef completed = FinderField(self->_fBodyFinder, true);
  if (!completed) return -1;
  // Items are removed from this very list, so a copy of some other sequence would not do.
  if (!PyList_Check(completed.get())) {
    PyErr_SetString(PyExc_TypeError, "fCompletedScopeList must be a list");
    return -1;
  }
  while (PyList_GET_SIZE(completed.get()) > 0) {
    const PyRef item = PyRef::Borrow(PyList_GET_ITEM(completed.get(), 0));
    const int late = Ops(self)._ScanSingleStackItem(self, item.get(), end_time);
    // The item is still at the front of the list here, so after a time-out the next call starts
    // with it again.
    if (late != 0) return late;
    // Taken off the list before DelStackItem recycles it, so the list does not hold an item that
    // is back in use elsewhere. The local reference keeps it alive in between.
    if (PyList_SetSlice(completed.get(), 0, 1, nullptr) < 0 || DelStackItem(item.get()) < 0) return -1;
  }
  return 0;
}

// One time slice of the scan. The state stays kReadyToScan when time runs out, and kTimedOut is
// just the return value, so the caller calls again and the work goes on from the kept finder, its
// lists and the scanners on the items.
PyObject* Scan(api::ScannerObject* scanner, double end_time, int) {
  // The table hands its entry the base struct; the object is this class's (no PyObject* to cast).
  Whole* const self = reinterpret_cast<Whole*>(scanner);
  if (!self->fReady) {
    PyErr_SetString(PyExc_RuntimeError, "CWholeFilePrimaryScanner used before __init__");
    return nullptr;
  }
  // Finished, abandoned and waiting scans answer with their state and do nothing more.
  if (self->base.fScanState != kReadyToScan) return vorn::NewRef(self->base.fScanState);
  const WholeOps& ops = Ops(self);
  const PyRef prepared = PyRef::Steal(ops.__PrepareLogicalList(self, end_time));
  if (!prepared) return nullptr;
  // Passes on kTimedOut as well as a waiting or abandoned state.
  if (prepared.get() != kReadyToScan) return vorn::NewRef(prepared.get());
  if (self->_fBodyFinder == Py_None) {
    const PyRef lines = GetAttr(self->fLogicalCache, "_fLogicalList");
    const PyRef minus_one = lines ? PyRef::Steal(PyLong_FromLong(-1)) : PyRef();
    PyObject* const finder =
        minus_one ? PyObject_CallFunctionObjArgs(gState->finder_class.get(), lines.get(), minus_one.get(), Py_False,
                                                 nullptr)
                  : nullptr;
    if (!finder) return nullptr;
    vorn::SetRef(self->_fBodyFinder, finder);
  }
  // Catches up on scopes an earlier call left behind before the finder moves on, which keeps
  // nested scopes ahead of those that contain them.
  int late = ops._ScanCompletedScopes(self, end_time);
  if (late < 0) return nullptr;
  if (late) return vorn::NewRef(kTimedOut);
  for (;;) {
    PyRef next = PyRef::Steal(FinderNextLogical(self->_fBodyFinder));
    // Null without an error means the direct call did not apply to this finder, so its Python
    // method is used. Null with an error set stops the scan below.
    if (!next && !PyErr_Occurred()) next = CallMethod(self->_fBodyFinder, "ProcessNextLogical", {});
    if (!next) return nullptr;
    // The finder has already taken this line. Scopes it completed stay in the list for the
    // catch-up at the start of the next call. Py_None, the end of the lines, skips this test.
    if (next.get() != Py_None && OutOfTime(end_time)) return vorn::NewRef(kTimedOut);
    // The call that reports the end completes the last scopes (the module's
    // among them): they are scanned before the pass ends.
    late = ops._ScanCompletedScopes(self, end_time);
    if (late < 0) return nullptr;
    if (late) return vorn::NewRef(kTimedOut);
    if (next.get() == Py_None) break;
  }
  // A private cache has served its purpose: its words are saved, then it is destroyed. An
  // analysis's cache is left alone. Clearing the flag keeps ReleaseAll from destroying the cache a
  // second time.
  if (self->fDestroyLogicalCache && self->fLogicalCache != Py_None) {
    if (!CallMethod(self->fLogicalCache, "SaveWordsToDb", {}) || Destroy(self->fLogicalCache) < 0) return nullptr;
    vorn::SetRef(self->fLogicalCache, vorn::NewNone());
    self->fDestroyLogicalCache = false;
  }
  const PyRef cache = GetAttr(self->fPerFileInfo, "fInfoCache");
  const PyRef locs = cache ? PyRef::Steal(PyList_New(1)) : PyRef();
  if (!locs) return nullptr;
  // PyList_SET_ITEM takes over a reference, so the location gets a new one. The records are
  // written for this one location.
  PyList_SET_ITEM(locs.get(), 0, vorn::NewRef(self->fLocation));
  if (!CallMethod(cache.get(), "WriteToDatabase", {locs.get()})) return nullptr;
  ForgetDefRecords();
  // The state changes after the database write, so whoever sees kFinishedScanning finds the
  // records written.
  const PyRef done = PyRef::Steal(SetState(self, kFinishedScanning));
  if (!done) return nullptr;
  return vorn::NewRef(self->base.fScanState);
}

// On "destroy": the per-file state goes, a private cache of an unfinished
// scan is destroyed unsaved, and the items the finder still holds go back to
// the free list with their scanners.
int ReleaseAll(Whole* self) {
  ForgetDefRecords();
  int result = 0;
  if (self->_fBodyFinder != Py_None) {
    for (const char* list_name : {"fCompletedScopeList", "_fScopeStack"}) {
      const PyRef items = GetAttr(self->_fBodyFinder, list_name);
      if (!items || !PyList_Check(items.get())) {
        result = -1;
        continue;
      }
      // A copy holds the items while the finder's list is emptied; they are recycled afterwards,
      // when the list no longer refers to them.
      const PyRef held = PyRef::Steal(PySequence_List(items.get()));
      if (!held || PyList_SetSlice(items.get(), 0, PyList_GET_SIZE(items.get()), nullptr) < 0) {
        result = -1;
        continue;
      }
      for (Py_ssize_t i = 0; i < PyList_GET_SIZE(held.get()); ++i) {
        if (DelStackItem(PyList_GET_ITEM(held.get(), i)) < 0) result = -1;
      }
    }
    // Destroyed after its lists are emptied, so it no longer holds recycled items.
    if (Destroy(self->_fBodyFinder) < 0) result = -1;
    vorn::SetRef(self->_fBodyFinder, vorn::NewNone());
  }
  // The flag is true just for a private cache that Scan has not yet saved and destroyed. A shared
  // cache merely loses this scanner's reference below.
  if (self->fDestroyLogicalCache && self->fLogicalCache != Py_None && Destroy(self->fLogicalCache) < 0) result = -1;
  vorn::SetRef(self->fLogicalCache, vorn::NewNone());
  self->fDestroyLogicalCache = false;
  if (self->fPerFileInfo != Py_None && Destroy(self->fPerFileInfo) < 0) result = -1;
  return result;
}

// Fills the base slot of this class's table by forwarding to the base table, passing
// look_for_override through unchanged.
PyObject* InheritedDestroy(ds::CDestroyable* self, int look_for_override) {
  return ds::CDestroyableTable->destroy(self, look_for_override);
}

PyObject* InheritedSetScanState(ScannerBaseObject* self, PyObject* state, int look_for_override) {
  // The base table is looked up at the time of the call, so kWholeOps can be a constant that does
  // not depend on the base being registered first.
  const auto* const base = reinterpret_cast<const ScannerBaseOps*>(vorn::binding::OpTable(gScannerBaseType));
  return base ? base->_SetScanState(self, state, look_for_override) : nullptr;
}

// The entries are matched by position, so their order must follow the declaration of WholeOps. The
// nested braces fill the inherited tables from the innermost outwards.
const WholeOps kWholeOps{{{{InheritedDestroy}, Scan}, InheritedSetScanState},
                         PrepareLogicalList,
                         GetLogicalCache,
                         LogicalCacheModified,
                         AbandonScan,
                         GetMatchedDiskMTime,
                         GetClsItemOfLeafMethod,
                         IsScopeDefForClsName,
                         ScanCompletedScopes,
                         ScanSingleStackItem};

// Lets the base allocate the object, then replaces its operation table and puts Py_None in this
// class's fields. Destroying or traversing an object whose __init__ never ran therefore meets
// proper objects.
PyObject* WholeNew(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  PyObject* const obj = gScannerBaseType->tp_new(type, args, kwargs);
  if (!obj) return nullptr;
  Whole* const self = AsWhole(obj);
  // Must follow the base's tp_new, so that this class's table is the one left in place.
  self->base.base.base.ops = &kWholeOps.base.base.base;
  for (PyObject** field :
       {&self->fLocation, &self->fPerFileInfo, &self->fAnalysis, &self->fLogicalCache, &self->_fBodyFinder}) {
    *field = vorn::NewNone();
  }
  return obj;
}

constexpr vorn::Params kInitParams{"CWholeFilePrimaryScanner", {"loc"}};

// Starts a fresh scan of one location. The base __init__ gets no arguments, since the location is
// this class's own. The per-file object is made before the other fields are touched, so a failure
// there returns early, and fReady comes last to open the methods.
int WholeInit(PyObject* obj, PyObject* args, PyObject* kwargs) {
  PyObject* arg[1];
  if (!kInitParams.Unpack(args, kwargs, arg)) return -1;
  const PyRef no_args = PyRef::Steal(PyTuple_New(0));
  if (!no_args || gScannerBaseType->tp_init(obj, no_args.get(), nullptr) < 0) return -1;
  Whole* const self = AsWhole(obj);
  PyObject* const per_file = PyObject_CallOneArg(gState->per_file_class.get(), arg[0]);
  if (!per_file) return -1;
  vorn::SetRef(self->fPerFileInfo, per_file);
  vorn::SetRef(self->fLocation, vorn::NewRef(arg[0]));
  vorn::SetRef(self->_fBodyFinder, vorn::NewNone());
  vorn::SetRef(self->fLogicalCache, vorn::NewNone());
  vorn::SetRef(self->fAnalysis, vorn::NewNone());
  self->fDestroyLogicalCache = false;
  self->fUpdateFromCacheCalled = false;
  self->fReady = true;
  return 0;
}

// ---- script-visible methods ----

// Methods of an object whose __init__ has not run raise instead of reading
// fields that are not there yet.
bool Ready(PyObject* self) {
  if (AsWhole(self)->fReady) return true;
  PyErr_Format(PyExc_RuntimeError, "%.200s object used before __init__", Py_TYPE(self)->tp_name);
  return false;
}

constexpr vorn::Params kScanParams{"Scan", {"end_time"}};
constexpr vorn::Params kPrepareParams{"__PrepareLogicalList", {"end_time"}};
constexpr vorn::Params kModifiedParams{"_CB_LogicalCacheModified", {"lline_cache", "delta"}};
constexpr vorn::Params kLeafParams{"__GetClsItemOfLeafMethod", {"scope_def"}};
constexpr vorn::Params kIsClsParams{"_IsScopeDefForClsName", {"scope_def", "maybe_cls_name"}};
constexpr vorn::Params kCompletedParams{"_ScanCompletedScopes", {"end_time"}};
constexpr vorn::Params kItemParams{"_ScanSingleStackItem", {"item", "end_time"}};

// PyFloat_AsDouble returns -1.0 on failure, but -1.0 is also a valid time, so the error indicator
// decides: a passed -1.0 is accepted, a string is not.
bool EndTime(PyObject* arg, double* out) {
  *out = PyFloat_AsDouble(arg);
  return !(*out == -1.0 && PyErr_Occurred());
}

// Turns the internal 1, 0 and -1 into True, False and a raised error. For the scanning methods,
// True means time ran out.
PyObject* Truth(int result) { return result < 0 ? nullptr : vorn::NewRef(result ? Py_True : Py_False); }

PyObject* PyScanM(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[1];
  double end = 0;
  if (!kScanParams.Unpack(args, nargs, kwnames, arg) || !EndTime(arg[0], &end)) return nullptr;
  // Arguments are unpacked first, so a wrong call reports its arguments even on an object that is
  // not initialised.
  if (!Ready(self)) return nullptr;
  return Scan(vorn::As<api::ScannerObject>(self), end, 0);
}

PyObject* PyPrepare(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[1];
  double end = 0;
  if (!kPrepareParams.Unpack(args, nargs, kwnames, arg) || !EndTime(arg[0], &end)) return nullptr;
  if (!Ready(self)) return nullptr;
  return Ops(AsWhole(self)).__PrepareLogicalList(AsWhole(self), end);
}

PyObject* PyGetCache(PyObject* self, PyObject*) {
  if (!Ready(self)) return nullptr;
  // release hands the reference to the interpreter; an empty result becomes null, with the error
  // already set.
  return Ops(AsWhole(self)).__GetLogicalCache(AsWhole(self)).release();
}

PyObject* PyModified(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  if (!kModifiedParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  if (!Ready(self)) return nullptr;
  if (Ops(AsWhole(self))._CB_LogicalCacheModified(AsWhole(self), arg[0], arg[1]) < 0) return nullptr;
  Py_RETURN_NONE;
}

// Run by destroy after "destroy" is emitted.
PyObject* PyDestroyImpl(PyObject* self, PyObject*) {
  if (ReleaseAll(AsWhole(self)) < 0) return nullptr;
  Py_RETURN_NONE;
}

PyObject* PyAbandon(PyObject* self, PyObject*) {
  if (!Ready(self)) return nullptr;
  if (Ops(AsWhole(self)).AbandonScan(AsWhole(self)) < 0) return nullptr;
  Py_RETURN_NONE;
}

PyObject* PyMTime(PyObject* self, PyObject*) {
  if (!Ready(self)) return nullptr;
  return Ops(AsWhole(self)).GetMatchedDiskMTime(AsWhole(self)).release();
}

// Guards the methods that walk the finder's lists. The finder appears once a Scan has got its
// lines ready, so calling them earlier raises AttributeError.
bool NeedsFinder(Whole* self) {
  if (self->_fBodyFinder != Py_None) return true;
  PyErr_SetString(PyExc_AttributeError, "the scan has no body finder yet");
  return false;
}

PyObject* PyLeaf(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[1];
  if (!kLeafParams.Unpack(args, nargs, kwnames, arg) || !NeedsFinder(AsWhole(self))) return nullptr;
  if (!Ready(self)) return nullptr;
  return Ops(AsWhole(self)).__GetClsItemOfLeafMethod(AsWhole(self), arg[0]).release();
}

PyObject* PyIsCls(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  if (!kIsClsParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  if (!Ready(self)) return nullptr;
  // The suffix test and comparison behind this call work on a str, so another type is turned away
  // here.
  if (!PyUnicode_Check(arg[1])) {
    PyErr_Format(PyExc_TypeError, "maybe_cls_name must be str, not %.200s", Py_TYPE(arg[1])->tp_name);
    return nullptr;
  }
  return Truth(Ops(AsWhole(self))._IsScopeDefForClsName(AsWhole(self), arg[0], arg[1]));
}

PyObject* PyCompleted(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[1];
  double end = 0;
  if (!kCompletedParams.Unpack(args, nargs, kwnames, arg) || !EndTime(arg[0], &end) || !NeedsFinder(AsWhole(self))) {
    return nullptr;
  }
  if (!Ready(self)) return nullptr;
  return Truth(Ops(AsWhole(self))._ScanCompletedScopes(AsWhole(self), end));
}

PyObject* PyItem(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  double end = 0;
  if (!kItemParams.Unpack(args, nargs, kwnames, arg) || !EndTime(arg[1], &end) || !NeedsFinder(AsWhole(self))) {
    return nullptr;
  }
  if (!Ready(self)) return nullptr;
  // The item is read as a StackItem struct from here on, so an object of another type must be
  // stopped before the call.
  if (!PyObject_TypeCheck(arg[0], vorn::AsType(gState->stack_item_class))) {
    PyErr_Format(PyExc_TypeError, "item must be _CScopeStackItem, not %.200s", Py_TYPE(arg[0])->tp_name);
    return nullptr;
  }
  return Truth(Ops(AsWhole(self))._ScanSingleStackItem(AsWhole(self), arg[0], end));
}

// Gives PrivateMethod the class name for Python's form of names with two leading underscores, as
// in _CWholeFilePrimaryScanner__GetLogicalCache below.
constexpr const char* kCls = "CWholeFilePrimaryScanner";

PyMethodDef kWholeMethods[] = {
    vorn::Method<&PyScanM>(kScanParams, "Scan until the end_time passes."),
    vorn::PrivateMethod<&PyPrepare>(kCls, kPrepareParams, "Reads the contents in as logical lines: a scan state."),
    vorn::MethodNoArgs<&PyGetCache>("_CWholeFilePrimaryScanner__GetLogicalCache",
                                    "Retrieve logical cache for fLocation"),
    vorn::Method<&PyModified>(kModifiedParams, "Handler of the logical-line cache's modified signal."),
    vorn::MethodNoArgs<&PyAbandon>("AbandonScan", "Abandon the scan."),
    vorn::MethodNoArgs<&PyDestroyImpl>("_destroy_impl",
                                       "Releases the per-file state, a private cache and the finder's items."),
    vorn::MethodNoArgs<&PyMTime>("GetMatchedDiskMTime", "The disk time the lines were matched with."),
    vorn::PrivateMethod<&PyLeaf>(kCls, kLeafParams, "The stack item of the class directly holding a method."),
    vorn::Method<&PyIsCls>(kIsClsParams, "Whether the line defines the class of that full name."),
    vorn::Method<&PyCompleted>(kCompletedParams, "Scan all completed scopes; whether time ran out."),
    vorn::Method<&PyItem>(kItemParams, "Scans one completed scope; whether time ran out."),
    vorn::kMethodsEnd};

// Dealloc, traverse and clear come from WholeRefs. A new object field has to be added there, or
// the garbage collector will not see it, and also to the loop in WholeNew that sets Py_None.
PyType_Slot kWholeSlots[] = {
    vorn::DocSlot("CWholeFilePrimaryScanner", kInitParams, "Builds the primary records of every scope of a file."),
    {Py_tp_new, vorn::SlotFn<&WholeNew>},
    {Py_tp_init, vorn::SlotFn<&WholeInit>},
    {Py_tp_dealloc, vorn::SlotFn<&WholeRefs::Dealloc>},
    {Py_tp_traverse, vorn::SlotFn<&WholeRefs::Traverse>},
    {Py_tp_clear, vorn::SlotFn<&WholeRefs::Clear>},
    {Py_tp_methods, kWholeMethods},
    {0, nullptr}};

PyType_Spec kWholeSpec{.name = "zorezive.nestsweep.CWholeFilePrimaryScanner",
                       .basicsize = sizeof(Whole),
                       .flags = vorn::kGcTypeFlags,
                       .slots = kWholeSlots};

// ---- instance records ----

PyRef MethodSortKey(PyObject* method_info) {
  const PyRef key = GetAttr(method_info, "key");
  return key ? GetAttr(key.get(), "for_scope") : PyRef();
}

// Pairs location and scope into a tuple, which serves as the dictionary key for one record in
// scope_seen_dict.
PyRef SeenKey(PyObject* record) {
  const PyRef key = GetAttr(record, "key");
  const PyRef loc = key ? GetAttr(key.get(), "for_loc") : PyRef();
  const PyRef scope = loc ? GetAttr(key.get(), "for_scope") : PyRef();
  return scope ? PyRef::Steal(PyTuple_Pack(2, loc.get(), scope.get())) : PyRef();
}

// Sorts the records in place by scope name, using tuples of name, index and record. The index
// settles ties, so records themselves are not compared and equal names keep their order: "C.b",
// "C.a", "C.a" at 0, 1, 2 come out as 1, 2, 0.
int SortMethods(PyObject* methods) {
  const Py_ssize_t n = PyList_GET_SIZE(methods);
  const PyRef decorated = PyRef::Steal(PyList_New(n));
  if (!decorated) return -1;
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* const record = PyList_GET_ITEM(methods, i);
    const PyRef key = MethodSortKey(record);
    const PyRef index = key ? PyRef::Steal(PyLong_FromSsize_t(i)) : PyRef();
    PyObject* const entry = index ? PyTuple_Pack(3, key.get(), index.get(), record) : nullptr;
    if (!entry) return -1;
    // The list takes over the new tuple's reference, so it is not released here.
    PyList_SET_ITEM(decorated.get(), i, entry);
  }
  if (PyList_Sort(decorated.get()) < 0) return -1;
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* const record = PyTuple_GET_ITEM(PyList_GET_ITEM(decorated.get(), i), 2);
    // PyList_SetItem drops the record that was in this place. The tuples still hold a reference to
    // it, so it survives until it is put back elsewhere.
    if (PyList_SetItem(methods, i, vorn::NewRef(record)) < 0) return -1;
  }
  return 0;
}

constexpr vorn::Params kInstParams{"CreateClassInstInfo", {"cls_info", "method_info_list", "scan_name"}};
constexpr vorn::Params kSortKeyParams{"_MethodInfoSortKey", {"method_info"}};

PyObject* PyCreateClassInstInfo(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[3];
  if (!kInstParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  if (arg[0] != Py_None && !PyObject_TypeCheck(arg[0], nr::NestRecordClass)) {
    PyErr_Format(PyExc_TypeError, "cls_info must be CNestRecord or None, not %.200s", Py_TYPE(arg[0])->tp_name);
    return nullptr;
  }
  // The list is sorted in place and read with list macros, so other sequences are refused. None
  // stands for no methods.
  if (arg[1] != Py_None && !PyList_Check(arg[1])) {
    PyErr_Format(PyExc_TypeError, "method_info_list must be list or None, not %.200s", Py_TYPE(arg[1])->tp_name);
    return nullptr;
  }
  return CreateClassInstInfo(arg[0], arg[1], arg[2]);
}

PyObject* PyMethodInfoSortKey(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[1];
  if (!kSortKeyParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  if (arg[0] != Py_None && !PyObject_TypeCheck(arg[0], nr::NestRecordClass)) {
    PyErr_Format(PyExc_TypeError, "method_info must be CNestRecord or None, not %.200s", Py_TYPE(arg[0])->tp_name);
    return nullptr;
  }
  return MethodSortKey(arg[0]).release();
}

}  // namespace

// Makes an empty record for the class's instance scope, notes its class in it, then merges in the
// class record and the methods' records. It returns a new reference or null with an error. A
// caller's method list comes back sorted by scope name.
PyObject* CreateClassInstInfo(PyObject* cls_info, PyObject* method_info_list, PyObject* scan_name) {
  const PyRef for_scope = GetAttr(cls_info, "for_scope");
  const PyRef inst_scope = for_scope ? NF("GetInstanceNameForClass", {for_scope.get()}) : PyRef();
  const PyRef cls_key = inst_scope ? GetAttr(cls_info, "key") : PyRef();
  const PyRef for_loc = cls_key ? GetAttr(cls_key.get(), "for_loc") : PyRef();
  if (!for_loc) return nullptr;
  // The instance record keeps the class's location but is filed under the instance scope name, so
  // it does not collide with the class's own record.
  const PyRef key = PyRef::Steal(PyObject_CallFunctionObjArgs(reinterpret_cast<PyObject*>(nr::NestRecordKeyClass),
                                                              for_loc.get(), inst_scope.get(), scan_name,
                                                              for_loc.get(), inst_scope.get(), nullptr));
  const PyRef ibytes = key ? GetAttr(cls_info, "scope_ibytes") : PyRef();
  if (!ibytes) return nullptr;
  if (!PyBytes_Check(ibytes.get())) {
    PyErr_Format(PyExc_TypeError, "the class record's scope_ibytes must be bytes, not %.200s",
                 Py_TYPE(ibytes.get())->tp_name);
    return nullptr;
  }
  // Drops the two leading bytes of the class's scope bytes, so the instance prefix can take their
  // place. Ten bytes give eight from offset 2. A single byte gives offset 1 and length 0, so short
  // input yields an empty rest instead of reading past the end.
  const PyRef rest = PyRef::Steal(PyBytes_FromStringAndSize(
      PyBytes_AS_STRING(ibytes.get()) + std::min<Py_ssize_t>(2, PyBytes_GET_SIZE(ibytes.get())),
      std::max<Py_ssize_t>(0, PyBytes_GET_SIZE(ibytes.get()) - 2)));
  const PyRef inst_prefix = rest ? NFConst("kInstancePrefix") : PyRef();
  const PyRef inst_bytes = inst_prefix ? Concat(inst_prefix.get(), rest.get()) : PyRef();
  const PyRef mtime = inst_bytes ? GetAttr(cls_info, "disk_mtime") : PyRef();
  const PyRef incomplete = mtime ? GetAttr(cls_info, "incomplete") : PyRef();
  if (!incomplete) return nullptr;
  PyRef record = PyRef::Steal(PyObject_CallFunctionObjArgs(reinterpret_cast<PyObject*>(nr::NestRecordClass),
                                                           key.get(), inst_bytes.get(), mtime.get(),
                                                           incomplete.get(), nullptr));
  if (!record) return nullptr;
  PyRef inst_equivs = GetAttr(record.get(), "inst_type_equivs");
  if (!inst_equivs) return nullptr;
  // A new record may have no dictionary yet. One is attached to the record, so the entry stored
  // below lands in the record itself.
  if (inst_equivs.get() == Py_None) {
    inst_equivs = PyRef::Steal(PyDict_New());
    if (!inst_equivs || SetAttr(record.get(), "inst_type_equivs", inst_equivs.get()) < 0) return nullptr;
  }
  const PyRef cls_prefix = NFConst("kClassPrefix");
  const PyRef scope_bytes = cls_prefix ? AsUtf8(for_scope.get()) : PyRef();
  const PyRef cls_bytes = scope_bytes ? Concat(cls_prefix.get(), scope_bytes.get()) : PyRef();
  const PyRef parent = cls_bytes ? NF("ParentScopeName", {for_scope.get()}) : PyRef();
  // Describes the class as the class prefix and its full scope name, placed in its parent scope,
  // with None passed as the location.
  const PyRef scoped = parent ? NF("PrefixWithLocationAndScope", {cls_bytes.get(), Py_None, parent.get()}) : PyRef();
  const PyRef head = scoped ? PyRef::Steal(PyBytes_FromString(":n;")) : PyRef();
  const PyRef cls_entry = head ? Concat(head.get(), scoped.get()) : PyRef();
  const PyRef cls_name = cls_entry ? PyRef::Steal(PyUnicode_FromString("__class__")) : PyRef();
  // Lets a lookup of __class__ on the instance lead back to the class. It is added before the
  // merge, so it goes in with the instance record.
  if (!cls_name || PyObject_SetItem(inst_equivs.get(), cls_name.get(), cls_entry.get()) < 0) return nullptr;
  const PyRef methods = method_info_list == Py_None ? PyRef::Steal(PyList_New(0)) : PyRef::Borrow(method_info_list);
  // Sorting first makes the merge order depend on scope names, not on the order in which the
  // scopes were completed.
  if (!methods || SortMethods(methods.get()) < 0) return nullptr;
  const PyRef others = PyRef::Steal(PyList_New(1));
  if (!others) return nullptr;
  PyList_SET_ITEM(others.get(), 0, vorn::NewRef(cls_info));
  const PyRef nestrecord = vorn::Import("zorezive.nestrecord");
  // The merge result replaces the bare record. The instance record comes first, then the class,
  // then the sorted methods.
  record = nestrecord ? CallMethod(nestrecord.get(), "MergeNestRecordSeq", {record.get(), others.get(), methods.get()})
                      : PyRef();
  const PyRef seen = record ? PyRef::Steal(PyDict_New()) : PyRef();
  const PyRef cls_seen = seen ? SeenKey(cls_info) : PyRef();
  // scope_seen_dict maps each contributing record's location and scope to its disk time, starting
  // with the class.
  if (!cls_seen || PyDict_SetItem(seen.get(), cls_seen.get(), mtime.get()) < 0) return nullptr;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(methods.get()); ++i) {
    PyObject* const method = PyList_GET_ITEM(methods.get(), i);
    const PyRef method_seen = SeenKey(method);
    const PyRef method_mtime = method_seen ? GetAttr(method, "disk_mtime") : PyRef();
    // Two methods with the same location and scope share one entry, and the later one in sort
    // order sets its time.
    if (!method_mtime || PyDict_SetItem(seen.get(), method_seen.get(), method_mtime.get()) < 0) return nullptr;
  }
  // Set on the merged record, so the sources listed are exactly the class and the methods given
  // here, whatever the merge left in that attribute.
  if (SetAttr(record.get(), "scope_seen_dict", seen.get()) < 0) return nullptr;
  return record.release();
}

PyMethodDef kInstanceRows[] = {
    vorn::Method<&PyCreateClassInstInfo>(kInstParams, "The instance record of a class, from its record and its "
                                                      "methods' records (the list is sorted in place)."),
    vorn::Method<&PyMethodInfoSortKey>(kSortKeyParams, "The scope name a method record sorts by."),
    vorn::kMethodsEnd};

// Needs gState->scanner_base_class to be set already, since it is the base of the new type. gState
// takes over the type's reference, and publishing the operation table comes last, with its result
// as the return value.
int AddWholeFileScannerClass(PyObject* module) {
  PyTypeObject* const type = vorn::AddHeapType(module, &kWholeSpec, gState->scanner_base_class.get());
  if (!type) return -1;
  gState->whole_file_scanner_class = PyRef::Steal(reinterpret_cast<PyObject*>(type));
  return vorn::binding::PublishOpTable(type, &kWholeOps);
}

}  // namespace zorezive::nestsweep
