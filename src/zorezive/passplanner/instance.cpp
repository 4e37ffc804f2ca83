// Instance scopes: their records are assembled from the class's record and
// its methods' records, either from what the record cache holds (queuing
// scans of what is missing) or through the engine, which scans at once.
#include <Python.h>

#include "common/args.h"
#include "common/methods.h"
#include "zorezive/passplanner/scans.h"

namespace zorezive::passplanner {

namespace {

// Assembles the record of an instance scope from its class's record and the records of the methods
// the class lists. BuildInstanceScopeNoScanning reads the cache alone: when a method's record is
// missing it queues a scan and returns None, and it hands a missing class to WithoutClassRecord.
// TryToScanInstanceScopeNow has the engine scan the class and then its methods against one
// deadline, reading each result back through OwnRecord. Both get the method names from
// MethodScopes and build with CreateInstInfo. An assembled record enters the cache unless the
// deadline passed while the methods were being scanned.
PyRef CallNamefacts(const char* fn, std::initializer_list<PyObject*> args) {
  PyObject* const module = ImportedModule("namefacts");
  return module ? CallMethod(module, fn, args) : PyRef();
}

// Whether the name is an instance scope name: 1, or 0 when it is not (an
// AssertionError is raised then unless assertions are off), or -1.
int CheckInstanceName(PyObject* scope_name) {
  const PyRef is_instance = CallNamefacts("IsInstanceScope", {scope_name});
  const int truth = is_instance ? PyObject_IsTrue(is_instance.get()) : -1;
  // Both 1 and -1 are final answers; only a definite "no" goes on to the assertion.
  if (truth != 0) return truth;
  const PyRef flags = Attr(gState->sys.get(), "flags");
  // Follows Python's own assert statement, which is off when sys.flags.optimize is not 0 (the -O
  // option). The caller then gets 0 and answers None.
  const PyRef optimize = flags ? Attr(flags.get(), "optimize") : PyRef();
  const int optimized = optimize ? PyObject_IsTrue(optimize.get()) : -1;
  if (optimized < 0) return -1;
  if (!optimized) {
    PyErr_Format(PyExc_AssertionError, "not an instance scope name: %R", scope_name);
    return -1;
  }
  return 0;
}

// The scope names of the class's methods, in the order of its members.
PyRef MethodScopes(PyObject* cls_info) {
  const PyRef scopes = PyRef::Steal(PyList_New(0));
  const PyRef equivs = scopes ? Attr(cls_info, "type_equivs") : PyRef();
  const PyRef values = equivs ? CallMethod(equivs.get(), "values", {}) : PyRef();
  const PyRef iter = values ? PyRef::Steal(PyObject_GetIter(values.get())) : PyRef();
  const PyRef method = iter ? Namefacts("kMethodPrefix") : PyRef();
  const PyRef unbound = method ? Namefacts("kUnboundMethodPrefix") : PyRef();
  const PyRef kinds = unbound ? PyRef::Steal(PyTuple_Pack(2, method.get(), unbound.get())) : PyRef();
  const PyRef semicolon = kinds ? PyRef::Steal(PyBytes_FromString(";")) : PyRef();
  if (!semicolon) return PyRef();
  while (const PyRef ibytes = PyRef::Steal(PyIter_Next(iter.get()))) {
    // Looks at the whole entry first, so members without a method are skipped before anything is
    // split or unpacked.
    const PyRef contains = CallNamefacts("InfoContains", {ibytes.get(), kinds.get()});
    const int has = contains ? PyObject_IsTrue(contains.get()) : -1;
    if (has < 0) return PyRef();
    if (!has) continue;
    const PyRef parts = CallNamefacts("NonNestedSplit", {ibytes.get(), semicolon.get()});
    const PyRef each = parts ? PyRef::Steal(PyObject_GetIter(parts.get())) : PyRef();
    if (!each) return PyRef();
    while (const PyRef part = PyRef::Steal(PyIter_Next(each.get()))) {
      const PyRef starts = CallMethod(part.get(), "startswith", {kinds.get()});
      const int truth = starts ? PyObject_IsTrue(starts.get()) : -1;
      if (truth < 0) return PyRef();
      if (!truth) continue;
      const PyRef def = CallNamefacts("UnpackDefInfoStr", {part.get()});
      const PyRef name = def ? Attr(def.get(), "scope_name") : PyRef();
      if (!name || PyList_Append(scopes.get(), name.get()) < 0) return PyRef();
      // Each member gives at most one scope, that of its first part with a method prefix; later
      // parts of the same entry are not looked at.
      break;
    }
    if (PyErr_Occurred()) return PyRef();
  }
  if (PyErr_Occurred()) return PyRef();
  return scopes;
}

// A does-not-exist record of the scope.
PyRef DoesNotExist(P* self, PyObject* loc, PyObject* scope_name, PyObject* disk_mtime) {
  PyObject* const nr = ImportedModule("nestrecord");
  const PyRef primary = nr ? Attr(self->fAnaMgr, "fPrimaryScanName") : PyRef();
  const PyRef key_class = primary ? Attr(nr, "CNestRecordKey") : PyRef();
  const PyRef record_class = key_class ? Attr(nr, "CNestRecord") : PyRef();
  const PyRef key = record_class ? PyRef::Steal(PyObject_CallFunctionObjArgs(key_class.get(), loc, scope_name,
                                                                             primary.get(), loc, scope_name, nullptr))
                                 : PyRef();
  const PyRef empty = key ? PyRef::Steal(PyBytes_FromString("")) : PyRef();
  if (!empty) return PyRef();
  return PyRef::Steal(PyObject_CallFunctionObjArgs(record_class.get(), key.get(), empty.get(), disk_mtime, Py_False,
                                                   Py_True, nullptr));
}

PyRef CreateInstInfo(PyObject* cls_info, PyObject* methods, PyObject* scan_name) {
  const PyRef create = Nestsweep("CreateClassInstInfo");
  return create ? PyRef::Steal(PyObject_CallFunctionObjArgs(create.get(), cls_info, methods, scan_name, nullptr))
                : PyRef();
}

// The record of a scope as its own file holds it: the primary record merged
// with the file's derived records, without the files that speak for the same
// module (its stub, a stub's module). An instance record is stored under its
// class's file and lists what that file says, as the whole-file scan builds
// it; merged with a stub, it would hold the stub's members or not depending
// on which of the two files was scanned first, and would not be rebuilt when
// the stub changes.
PyRef OwnRecord(PyObject* cache, PyObject* loc, PyObject* scope_name) {
  // The third argument, False, keeps the merge out; TryToScanInstanceScopeNow leaves it off when
  // it reads back the record it returns. A scope without a record gives None, which the callers
  // test for.
  return CallMethod(cache, "GetNestRecord", {loc, scope_name, Py_False});
}

PyObject* QueueOne(P* self, PyObject* loc, PyObject* scope_name) {
  // Succeeds with None rather than the queue's result, so to the caller of
  // BuildInstanceScopeNoScanning a queued scan reads as "no record yet".
  const PyRef pairs = PyRef::Steal(Py_BuildValue("[(OO)]", loc, scope_name));
  const PyRef queued = pairs ? PyRef::Steal(Ops(self)->AddPairsToPrimaryQueue(self, pairs.get(), 1, Py_None))
                             : PyRef();
  return queued ? vorn::NewNone() : nullptr;
}

// An instance scope whose class has no record.
PyObject* WithoutClassRecord(P* self, PyObject* loc, PyObject* cls_name) {
  // Asks the enclosing scope's record about the class. There are three outcomes: the enclosing
  // scope has no record and is queued; it lists a class of that name, which is queued; or it lists
  // none, and does-not-exist records are stored for both the class and the instance scope.
  PyObject* const cache = self->_fInfoCache;
  const PyRef split = CallNamefacts("ParentAndLeafScopeNames", {cls_name});
  PyRef parts[2];
  if (!split || !UnpackPair(split.get(), parts)) return nullptr;
  const PyRef parent_info = OwnRecord(cache, loc, parts[0].get());
  if (!parent_info) return nullptr;
  if (parent_info.get() == Py_None) return QueueOne(self, loc, parts[0].get());
  // type_equivs is looked up by the bare name, so suffixes on the leaf scope name are taken off
  // first.
  const PyRef bare = CallNamefacts("SplitScopeNameFromSuffixes", {parts[1].get()});
  const PyRef bare_name = bare ? PyRef::Steal(PySequence_GetItem(bare.get(), 0)) : PyRef();
  const PyRef equivs = bare_name ? Attr(parent_info.get(), "type_equivs") : PyRef();
  const PyRef entry = equivs ? CallMethod(equivs.get(), "get", {bare_name.get()}) : PyRef();
  if (!entry) return nullptr;
  if (entry.get() != Py_None) {
    const PyRef class_prefix = Namefacts("kClassPrefix");
    // For a bytes entry this is a substring search, so the prefix is found in any part of the
    // entry, not just the first.
    const int is_class = class_prefix ? PySequence_Contains(entry.get(), class_prefix.get()) : -1;
    if (is_class < 0) return nullptr;
    if (is_class) return QueueOne(self, loc, cls_name);
  }
  // Both records carry the enclosing record's disk_mtime, because that record is the evidence that
  // the class is absent.
  const PyRef mtime = Attr(parent_info.get(), "disk_mtime");
  const PyRef cls_record = mtime ? DoesNotExist(self, loc, cls_name, mtime.get()) : PyRef();
  const PyRef stored = cls_record ? CallMethod(cache, "AddNestRecord", {cls_record.get()}) : PyRef();
  const PyRef instance_name = stored ? CallNamefacts("GetInstanceNameForClass", {cls_name}) : PyRef();
  const PyRef record = instance_name ? DoesNotExist(self, loc, instance_name.get(), mtime.get()) : PyRef();
  const PyRef stored_too = record ? CallMethod(cache, "AddNestRecord", {record.get()}) : PyRef();
  return stored_too ? record.NewRef() : nullptr;
}

}  // namespace

// Returns the record, None when a scan was queued or the name check gave 0, or null on error. The
// last parameter has no name because this route runs no scan that a deadline could limit; it keeps
// the signature equal to that of TryToScanInstanceScopeNow, so Row can treat both alike.
PyObject* BuildInstanceScopeNoScanning(P* self, PyObject* loc, PyObject* scope_name, double) {
  const int instance = CheckInstanceName(scope_name);
  if (instance <= 0) return instance < 0 ? nullptr : vorn::NewNone();
  PyObject* const cache = self->_fInfoCache;
  const PyRef cls_name = CallNamefacts("GetClassForInstanceName", {scope_name});
  const PyRef cls_info = cls_name ? OwnRecord(cache, loc, cls_name.get()) : PyRef();
  if (!cls_info) return nullptr;
  if (cls_info.get() == Py_None) return WithoutClassRecord(self, loc, cls_name.get());
  const PyRef scopes = MethodScopes(cls_info.get());
  const PyRef methods = scopes ? PyRef::Steal(PyList_New(0)) : PyRef();
  const PyRef missing = methods ? PyRef::Steal(PyList_New(0)) : PyRef();
  if (!missing) return nullptr;
  // Goes through all methods before queuing, so one request covers everything missing. With three
  // methods and two of them cached, one pair is queued and None is returned.
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(scopes.get()); ++i) {
    PyObject* const method_scope = PyList_GET_ITEM(scopes.get(), i);
    const PyRef method = OwnRecord(cache, loc, method_scope);
    if (!method) return nullptr;
    if (method.get() != Py_None) {
      if (PyList_Append(methods.get(), method.get()) < 0) return nullptr;
      continue;
    }
    const PyRef pair = PyRef::Steal(PyTuple_Pack(2, loc, method_scope));
    if (!pair || PyList_Append(missing.get(), pair.get()) < 0) return nullptr;
  }
  // A single missing method is enough to give up: a record built now would lack that method's
  // part, and it would be stored.
  if (PyList_GET_SIZE(missing.get()) > 0) {
    const PyRef queued = PyRef::Steal(Ops(self)->AddPairsToPrimaryQueue(self, missing.get(), 1, Py_None));
    return queued ? vorn::NewNone() : nullptr;
  }
  const PyRef registry = Registry();
  const PyRef mgr = registry ? Attr(registry.get(), "fAnalysisMgr") : PyRef();
  const PyRef scan_name = mgr ? Attr(mgr.get(), "fPrimaryScanName") : PyRef();
  const PyRef record = scan_name ? CreateInstInfo(cls_info.get(), methods.get(), scan_name.get()) : PyRef();
  const PyRef stored = record ? CallMethod(cache, "AddNestRecord", {record.get()}) : PyRef();
  return stored ? record.NewRef() : nullptr;
}

PyObject* TryToScanInstanceScopeNow(P* self, PyObject* loc, PyObject* scope_name, double end_time) {
  const int instance = CheckInstanceName(scope_name);
  if (instance <= 0) return instance < 0 ? nullptr : vorn::NewNone();
  PyObject* const engine = self->_fTypeSolver;
  const PyRef cls_name = CallNamefacts("GetClassForInstanceName", {scope_name});
  const PyRef deadline = cls_name ? PyRef::Steal(PyFloat_FromDouble(end_time)) : PyRef();
  // One context serves the class and all its methods, so end_time limits the whole job and not
  // each scan.
  const PyRef ctx = deadline ? CallMethod(engine, "NewContext", {deadline.get()}) : PyRef();
  if (!ctx) return nullptr;
  // The engine scans what is missing; the record used is the file's own.
  const PyRef scanned = CallMethod(engine, "GetNestRecord", {loc, cls_name.get(), ctx.get()});
  const PyRef cls_info = scanned ? OwnRecord(self->_fInfoCache, loc, cls_name.get()) : PyRef();
  if (!cls_info) return nullptr;
  const PyRef late_at_class = CallMethod(ctx.get(), "OutOfTime", {});
  const int out = late_at_class ? PyObject_IsTrue(late_at_class.get()) : -1;
  if (out < 0) return nullptr;
  // Running out of time gives None even if the class record was found, as no method has been read
  // yet.
  if (cls_info.get() == Py_None || out) Py_RETURN_NONE;
  const PyRef scopes = MethodScopes(cls_info.get());
  const PyRef methods = scopes ? PyRef::Steal(PyList_New(0)) : PyRef();
  if (!methods) return nullptr;
  bool late = false;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(scopes.get()) && !late; ++i) {
    PyObject* const method_scope = PyList_GET_ITEM(scopes.get(), i);
    const PyRef scanned_method = CallMethod(engine, "GetNestRecord", {loc, method_scope, ctx.get()});
    const PyRef method = scanned_method ? OwnRecord(self->_fInfoCache, loc, method_scope) : PyRef();
    // A method that has no record after its scan is left out and does not stop the build, unlike
    // in BuildInstanceScopeNoScanning.
    if (!method || (method.get() != Py_None && PyList_Append(methods.get(), method.get()) < 0)) return nullptr;
    const PyRef out_of_time = CallMethod(ctx.get(), "OutOfTime", {});
    const int truth = out_of_time ? PyObject_IsTrue(out_of_time.get()) : -1;
    if (truth < 0) return nullptr;
    late = truth;
  }
  const PyRef scan_name = Attr(self->fAnaMgr, "fPrimaryScanName");
  const PyRef record = scan_name ? CreateInstInfo(cls_info.get(), methods.get(), scan_name.get()) : PyRef();
  if (!record) return nullptr;
  // The loop stops after the method during which time ran out: of three methods, a deadline passed
  // in the second leaves a record built from two at most. It is returned but not stored, so the
  // cache does not serve a partial record later.
  if (late) return record.NewRef();
  const PyRef stored = CallMethod(self->_fInfoCache, "AddNestRecord", {record.get()});
  // The caller gets the cache's merged view, whereas what was stored is the file's own record. If
  // the cache gives None, the record just built is returned.
  const PyRef merged = stored ? CallMethod(self->_fInfoCache, "GetNestRecord", {loc, scope_name}) : PyRef();
  if (!merged) return nullptr;
  return merged.get() != Py_None ? merged.NewRef() : record.NewRef();
}

namespace {

constexpr vorn::Params kInstanceNowParams{"_TryToScanInstanceScopeNow", {"loc", "scope_name", "end_time"}};
constexpr vorn::Params kInstanceNoScanParams{"BuildInstanceScopeNoScanning", {"loc", "scope_name", "end_time"}};

// Shared entry point of both methods, with kNow choosing between them. end_time is converted in
// either case, so a value that AsSeconds refuses fails even for the route that ignores it. The
// call goes through the operations table and not straight to the functions above.
template <const auto& Params, bool kNow>
PyObject* Row(P* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[3];
  double end_time = 0;
  if (!Params.Unpack(args, nargs, kwnames, arg) || !AsSeconds(arg[2], &end_time)) return nullptr;
  return kNow ? Ops(self)->_TryToScanInstanceScopeNow(self, arg[0], arg[1], end_time)
              : Ops(self)->BuildInstanceScopeNoScanning(self, arg[0], arg[1], end_time);
}

}  // namespace

PyMethodDef kInstanceRows[] = {
    vorn::Method<&Row<kInstanceNowParams, true>>(kInstanceNowParams, "Builds an instance scope at once."),
    vorn::Method<&Row<kInstanceNoScanParams, false>>(kInstanceNoScanParams,
                                                     "An instance scope's record without scanning."),
    vorn::kMethodsEnd};

}  // namespace zorezive::passplanner
