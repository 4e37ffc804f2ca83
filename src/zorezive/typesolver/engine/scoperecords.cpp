// Scope records on demand: GetNestRecord reads a scope's record from the
// record cache, has missing scopes scanned by the pass planner within the
// inference's end time (or, with scanning forbidden, builds missing
// instance scopes from stored records), and records in the context what it
// could not get.
//
// A primary scan that did not run leaves the context incomplete whether or
// not scanning was allowed: "out-of-time" once the deadline has passed,
// "cannot-scan" otherwise; a scope the scan found not to exist is no
// incompleteness. A record a walk of one of its lines left partial (it
// stopped at a limit) marks the context "too-many-terms" at each read.
#include "common/args.h"
#include "common/methods.h"
#include "common/types.h"
#include "zorezive/namefacts/namefacts_api.h"
#include "zorezive/typesolver/typesolver.h"

namespace zorezive::typesolver {

namespace {

bool IsRecord(PyObject* value) { return value == Py_None || PyObject_TypeCheck(value, nr::NestRecordClass); }

// The answer of `who`, which must be a CNestRecord or None (TypeError).
PyRef CheckedRecord(PyObject* answer, const char* who) {
  PyRef held = PyRef::Steal(answer);
  if (held && !IsRecord(held.get())) {
    PyErr_Format(PyExc_TypeError, "%.100s answered %.200s, not a CNestRecord or None", who,
                 Py_TYPE(held.get())->tp_name);
    return PyRef();
  }
  return held;
}

struct Reader {
  nr::InfoCacheObject* cache;
  PyObject* loc;
  PyObject* scope;
  int merge_secondary;

  // One read; needs_scan a dict or nullptr.
  PyRef Read(PyObject* needs_scan) const {
    const auto* ops = reinterpret_cast<const nr::InfoCacheOps*>(cache->base.ops);
    return CheckedRecord(ops->GetNestRecord(cache, loc, scope, merge_secondary, needs_scan), "the record cache");
  }
};

// The registry's analysis manager's pass planner.
PyRef PassPlanner() {
  return RegistryAnalysisMgrPath({&gState->name_pass_planner});
}

PyRef PrimaryScanName(PyObject* planner) {
  const PyRef mgr = PyRef::Steal(PyObject_GetAttrString(planner, "fAnaMgr"));
  return mgr ? PyRef::Steal(PyObject_GetAttrString(mgr.get(), "fPrimaryScanName")) : PyRef();
}

// Whether the scans listed for `key` in the map include the primary scan;
// any key when key is nullptr. 1, 0 or -1.
int ListsPrimaryScan(PyObject* needs_scan, PyObject* key, PyObject* primary) {
  if (key) {
    PyObject* const scans = PyDict_GetItemWithError(needs_scan, key);
    if (!scans) return PyErr_Occurred() ? -1 : 0;
    return PySequence_Contains(scans, primary);
  }
  PyObject *k, *scans;
  for (Py_ssize_t pos = 0; PyDict_Next(needs_scan, &pos, &k, &scans);) {
    const PyRef keep = PyRef::Borrow(scans);
    const int found = PySequence_Contains(scans, primary);
    if (found != 0) return found;
  }
  return 0;
}

int MarkCannotScan(ContextImpl* ctx) { return MarkAsIncomplete(ctx, gState->cannot_scan.get(), 1); }

bool DoesNotExist(PyObject* record) {
  return record != Py_None && vorn::As<nr::NestRecordObject>(record)->does_not_exist;
}

// A record one of whose lines a walk left partial (it stopped at a limit)
// lacks names or meanings: what is read from it is cut short, and the
// context says so with the reason of a limit reached. A record incomplete
// only for a line left for later (the one under edit) gives no reason: the
// line is analysed once the edit moves on. The mark is made at each read,
// so an answer rebuilt from the record cache, or from a record scanned
// again in a later run, carries it as well. It goes through isolations, as
// a deadline's does: an instance scope or a base class is read in an
// isolated context, which would keep it from the asker.
int MarkIfRecordCutShort(ContextImpl* ctx, PyObject* record) {
  if (record == Py_None) return 0;
  if (nr::IncompleteKind(vorn::As<nr::NestRecordObject>(record)) != nr::kIncompleteWalkCutShort) return 0;
  return MarkAsIncomplete(ctx, gState->too_many_terms.get(), 0);
}

// The record when scanning is forbidden: instance scopes it lacks are built
// without scanning, and a primary scan still missing marks ctx cannot-scan.
PyRef WithoutScanning(EngineObject* self, const Reader& reader, PyRef answer, PyObject* needs_scan,
                      PyObject* planner, ContextImpl* ctx) {
  const PyRef keys = PyRef::Steal(PyDict_Keys(needs_scan));
  const PyRef wanted = keys ? PyRef::Steal(PyTuple_Pack(2, reader.loc, reader.scope)) : PyRef();
  const PyRef end_time = wanted ? PyRef::Steal(PyFloat_FromDouble(ctx->end_time)) : PyRef();
  if (!end_time) return PyRef();
  bool other_built = false;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(keys.get()); ++i) {
    PyObject* const key = PyList_GET_ITEM(keys.get(), i);
    if (!PyTuple_Check(key) || PyTuple_GET_SIZE(key) != 2) continue;
    const int instance = nf::IsInstanceScope(PyTuple_GET_ITEM(key, 1));
    if (instance < 0) return PyRef();
    if (!instance) continue;
    const PyRef built = CheckedRecord(PyObject_CallMethod(planner, "BuildInstanceScopeNoScanning", "OOO",
                                                          PyTuple_GET_ITEM(key, 0), PyTuple_GET_ITEM(key, 1),
                                                          end_time.get()),
                                      "the pass planner");
    if (!built) return PyRef();
    if (built.get() == Py_None) continue;
    if (PyDict_DelItem(needs_scan, key) < 0) return PyRef();
    if (DoesNotExist(built.get())) continue;
    const int same = PyObject_RichCompareBool(key, wanted.get(), Py_EQ);
    if (same < 0) return PyRef();
    if (same) {
      answer = built;
    } else {
      other_built = true;
    }
  }
  if (other_built && !(answer = reader.Read(nullptr))) return PyRef();
  if (PyDict_GET_SIZE(needs_scan) == 0) return answer;
  if (self->_fDbgLogCacheMisses) {
    const PyRef text = PyRef::Steal(PyObject_Repr(needs_scan));
    if (!text || PrintLine(text.get()) < 0) return PyRef();
  }
  const PyRef new_map = PyRef::Steal(PyDict_New());
  if (!new_map || !(answer = reader.Read(new_map.get()))) return PyRef();
  if (AddToNeedsScan(ctx, needs_scan) < 0) return PyRef();
  const PyRef primary = PrimaryScanName(planner);
  if (!primary) return PyRef();
  const int missing = ListsPrimaryScan(new_map.get(), nullptr, primary.get());
  if (missing < 0 || (missing && MarkCannotScan(ctx) < 0)) return PyRef();
  return answer;
}

// The context of a primary scan that did not run: out of time once the
// deadline has passed, else cannot-scan.
int MarkScanMissing(ContextImpl* ctx) {
  const int late = OutOfTime(ctx);
  if (late != 0) return late < 0 ? -1 : 0;
  return MarkCannotScan(ctx);
}

// The record when scanning is allowed: the scans it lacks are run now, within
// ctx's deadline, and the record read again; those that could not run are
// left in ctx's needs-scan set.
PyRef WithScanning(const Reader& reader, PyRef answer, PyObject* needs_scan, PyObject* planner, ContextImpl* ctx) {
  const PyRef wanted = PyRef::Steal(PyTuple_Pack(2, reader.loc, reader.scope));
  const PyRef primary = wanted ? PrimaryScanName(planner) : PyRef();
  if (!primary) return PyRef();
  const PyRef again = PyRef::Steal(PyObject_CallMethod(planner, "TryToScanDictNow", "OOOd", reader.loc,
                                                       reader.scope, needs_scan, ctx->end_time));
  const int read_again = again ? PyObject_IsTrue(again.get()) : -1;
  if (read_again < 0) return PyRef();
  if (!read_again) {
    const int missing = ListsPrimaryScan(needs_scan, wanted.get(), primary.get());
    if (missing < 0 || (missing && MarkScanMissing(ctx) < 0) || AddToNeedsScan(ctx, needs_scan) < 0) return PyRef();
    return answer;
  }
  const PyRef new_map = PyRef::Steal(PyDict_New());
  if (!new_map || !(answer = reader.Read(new_map.get()))) return PyRef();
  if (DoesNotExist(answer.get())) return PyRef::Borrow(Py_None);
  // What is still missing (derived scans are queued, not run now) is what a
  // complete answer still needs.
  if (PyDict_GET_SIZE(new_map.get()) > 0 && AddToNeedsScan(ctx, new_map.get()) < 0) return PyRef();
  const int missing = ListsPrimaryScan(new_map.get(), wanted.get(), primary.get());
  if (missing < 0 || (missing && MarkScanMissing(ctx) < 0)) return PyRef();
  return answer;
}

// Whether the location waits for an inspection that has not run.
int NotInspectedYet(PyObject* loc) {
  // Looked up at each call: the script layer may replace the function.
  const PyRef is_async = PyRef::Steal(
      PyObject_CallMethodOneArg(gState->location_module.get(), gState->name_is_async_inspect_location.get(), loc));
  const int async = is_async ? PyObject_IsTrue(is_async.get()) : -1;
  if (async <= 0) return async;
  const PyRef inspected = PyRef::Steal(PyObject_GetAttr(loc, gState->name_inspect_time.get()));
  const PyRef zero = inspected ? PyRef::Steal(PyLong_FromLong(0)) : PyRef();
  return zero ? PyObject_RichCompareBool(inspected.get(), zero.get(), Py_LE) : -1;
}

}  // namespace

PyObject* GetNestRecord(EngineObject* self, PyObject* loc, PyObject* scope_name, PyObject* ctx, int primary_only) {
  if (!Py_OptimizeFlag && scope_name == Py_None) {
    PyErr_SetNone(PyExc_AssertionError);
    return nullptr;
  }
  const PyRef specialized = PyRef::Steal(nf::GetSpecializedClassName(scope_name));
  if (!specialized) return nullptr;
  PyRef lookup_name = PyRef::Borrow(scope_name);
  if (specialized.get() != Py_None) {
    lookup_name = PyRef::Steal(nf::RemoveAllScopeNameSubscripts(scope_name));
    const int instance = lookup_name ? nf::IsInstanceScope(scope_name) : -1;
    if (instance < 0) return nullptr;
    if (instance && !(lookup_name = PyRef::Steal(nf::GetInstanceNameForClass(lookup_name.get())))) return nullptr;
  }
  PyRef context = PyRef::Borrow(Obj(ctx));
  if (context.get() == Py_None) {
    context = PyRef::Steal(self->ops()->base.NewContext(&self->base, -1.0, 0, nullptr, 1));
    if (!context) return nullptr;
  }
  if (!IsContext(context.get())) {
    PyErr_Format(PyExc_TypeError, "Argument 'ctx' has incorrect type (expected %.200s, got %.200s)",
                 vorn::AsType(gState->context_class)->tp_name, Py_TYPE(context.get())->tp_name);
    return nullptr;
  }
  ContextImpl* const c = AsContext(context.get());
  if (AddScopeSeen(c, loc, lookup_name.get()) < 0) return nullptr;
  const int waiting = NotInspectedYet(loc);
  if (waiting != 0) return waiting < 0 ? nullptr : NewNone();
  PyObject* const cache = Obj(self->_fInfoCache);
  if (cache == Py_None) {
    PyErr_SetString(PyExc_AttributeError, "'NoneType' object has no attribute 'GetNestRecord'");
    return nullptr;
  }
  const Reader reader{vorn::As<nr::InfoCacheObject>(cache), loc, lookup_name.get(), primary_only ? 0 : 1};
  const PyRef needs_scan = PyRef::Steal(PyDict_New());
  if (!needs_scan) return nullptr;
  PyRef answer = reader.Read(needs_scan.get());
  if (!answer) return nullptr;
  if (PyDict_GET_SIZE(needs_scan.get()) > 0) {
    const PyRef planner = PassPlanner();
    if (!planner) return nullptr;
    answer = c->fDontScan ? WithoutScanning(self, reader, std::move(answer), needs_scan.get(), planner.get(), c)
                          : WithScanning(reader, std::move(answer), needs_scan.get(), planner.get(), c);
    if (!answer) return nullptr;
  }
  if (MarkIfRecordCutShort(c, answer.get()) < 0) return nullptr;
  if (answer.get() == Py_None) {
    PyObject* const support = Obj(self->_fTypingGenericSupport);
    const int special = TypingIsSpecialFormName(support, loc, lookup_name.get());
    if (special < 0) return nullptr;
    if (special &&
        !(answer = CheckedRecord(TypingGetSpecialFormInfo(support, loc, lookup_name.get()), "the typing support"))) {
      return nullptr;
    }
  }
  if (answer.get() == Py_None || specialized.get() == Py_None) return answer.release();
  nr::NestRecordObject* const record = vorn::As<nr::NestRecordObject>(answer.get());
  nr::NestRecordObject* const copy = record->ops->Copy(record, 0, 1, 0, Py_None);
  if (!copy) return nullptr;
  PyRef made = PyRef::Steal(reinterpret_cast<PyObject*>(copy));
  if (nr::SetRecordRareField(copy, &nr::NestRecordRare::specialized_cls_name, NewRef(specialized.get())) < 0) {
    return nullptr;
  }
  return made.release();
}

}  // namespace zorezive::typesolver
