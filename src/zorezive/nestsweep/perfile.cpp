// _CPerFileInfo: what the primary scanners of one file share. It takes the
// analysis manager's long-lived services once, looks the file's analysis up
// at most once, and keeps the line of the user's active edit current from
// the analysis's "active-edit-lineno-changed" signal.
#include <Python.h>

#include <climits>

#include "common/args.h"
#include "common/binding.h"
#include "common/methods.h"
#include "common/types.h"
#include "zorezive/nestsweep/nestsweep.h"

namespace zorezive::nestsweep {

namespace {

// The layout starts with the destroyable base, so one pointer serves as either type. Each object
// field holds an owned reference, and a field with nothing to offer holds None from construction
// on.
struct PerFile {
  ds::CDestroyable base;
  PyObject* fLocation;
  PyObject* fInfoCache;
  PyObject* fPGenAnalyzer;
  PyObject* fPrimaryScanName;
  PyObject* fNestBlockStore;
  // None both before the lookup and after one that found nothing; the flag below tells the two
  // apart.
  PyObject* _fAnalysis;
  bool _fAttemptedToGetAnalysis;
  // Set only once the handler is connected and the first line number is stored. Until then
  // _fActiveEditLineno is not given out as an answer.
  bool _fConnectedToActiveLinenoSignal;
  int _fActiveEditLineno;
  PyObject* fMatchedDiskMTime;
};

using PerFileRefs = vorn::RefFieldsOver<PerFile, vorn::BoundBase<&ds::CDestroyableType>, &PerFile::fLocation,
                                        &PerFile::fInfoCache, &PerFile::fPGenAnalyzer, &PerFile::fPrimaryScanName,
                                        &PerFile::fNestBlockStore, &PerFile::_fAnalysis, &PerFile::fMatchedDiskMTime>;

// Begins with the base's table, so the single ops pointer in the object works for code that knows
// only CDestroyable. New entries go at the end here and in kPerFileOps, in the same order.
struct PerFileOps {
  ds::CDestroyableOps base;
  PyObject* (*GetAnalysis)(PerFile* self);
  int (*GetActiveEditLineno)(PerFile* self);
  int (*_CB_ActiveEditLinenoChanged)(PerFile* self, PyObject* ana, PyObject* lineno);
};

PerFile* AsPerFile(PyObject* self) { return vorn::As<PerFile>(self); }
PyObject* AsObj(PerFile* self) { return reinterpret_cast<PyObject*>(self); }
// The cast holds because PerFileNew points base.ops at the first member of kPerFileOps.
const PerFileOps& Ops(PerFile* self) { return *reinterpret_cast<const PerFileOps*>(self->base.ops); }

// A line number as a 32-bit signed integer: TypeError for a non-integer,
// OverflowError beyond 32 bits.
bool AsLineno(PyObject* value, int* out) {
  if (!PyLong_Check(value)) {
    PyErr_Format(PyExc_TypeError, "an integer is required (got type %.200s)", Py_TYPE(value)->tp_name);
    return false;
  }
  const long n = PyLong_AsLong(value);
  // -1 is both a valid value and the error mark, so only a pending exception makes it a failure.
  if (n == -1 && PyErr_Occurred()) return false;
  // Matters where long has 64 bits: 2147483648 converts without error and is refused here. With a
  // 32-bit long, PyLong_AsLong has already raised OverflowError.
  if (n < INT_MIN || n > INT_MAX) {
    PyErr_SetString(PyExc_OverflowError, "value too large to convert to int");
    return false;
  }
  *out = static_cast<int>(n);
  return true;
}

// Returns a new reference, None when the file has no analysis. The first successful lookup is
// kept, a None result included, and later calls answer from the field.
PyObject* GetAnalysis(PerFile* self) {
  if (self->_fAttemptedToGetAnalysis) return vorn::NewRefOrNone(self->_fAnalysis);
  State& s = *gState;
  const PyRef loc = PyRef::Borrow(self->fLocation ? self->fLocation : Py_None);
  PyObject* const found = PyObject_CallMethodOneArg(s.utils.get(), s.name_get_analysis_for_loc.get(), loc.get());
  // The flag is still unset here, so a lookup that raised is tried again on the next call.
  if (!found) return nullptr;
  // The field takes a reference of its own; the one from the call goes to the caller.
  vorn::SetRef(self->_fAnalysis, vorn::NewRef(found));
  self->_fAttemptedToGetAnalysis = true;
  return found;
}

// The steps that may fail; the caller reports a failure.
int ConnectAndRead(PerFile* self) {
  State& s = *gState;
  const PyRef analysis = PyRef::Steal(Ops(self).GetAnalysis(self));
  if (!analysis) return -1;
  // No analysis is not an error: the connected flag stays false and the caller answers -1. The
  // next call comes through here again, at little cost, since GetAnalysis then answers from its
  // field.
  if (analysis.get() == Py_None) return 0;
  // Connected before the value is read, so no change between the two is lost.
  const PyRef handler = PyRef::Steal(PyObject_GetAttr(AsObj(self), s.name_lineno_handler.get()));
  // Each step runs only if the one before it succeeded, so the first exception stays set and the
  // single test of value at the end catches them all. The handler is fetched by name from the
  // object, so a script subclass's own method is the one connected.
  const PyRef connected =
      handler ? PyRef::Steal(PyObject_CallMethodObjArgs(analysis.get(), s.name_connect_while_alive.get(),
                                                        s.name_active_lineno_changed.get(), handler.get(),
                                                        AsObj(self), nullptr))
              : PyRef();
  const PyRef value =
      connected ? PyRef::Steal(PyObject_GetAttr(analysis.get(), s.name_active_edit_lineno.get())) : PyRef();
  int lineno = 0;
  if (!value || !AsLineno(value.get(), &lineno)) return -1;
  self->_fActiveEditLineno = lineno;
  // Set last, so a failure in any earlier step cannot make a stale line number look current.
  self->_fConnectedToActiveLinenoSignal = true;
  return 0;
}

// An error on the way is reported and answers -1 (no edit): 0 would mark the
// file's first line as being edited, and that line would never be analysed.
int GetActiveEditLineno(PerFile* self) {
  // Once connected, no script code runs here: the handler keeps the field up to date.
  if (self->_fConnectedToActiveLinenoSignal) return self->_fActiveEditLineno;
  if (ConnectAndRead(self) < 0) {
    vorn::ReportUnraisable("zorezive.nestsweep._CPerFileInfo.GetActiveEditLineno");
    return -1;
  }
  // ConnectAndRead also succeeds when there is no analysis, so the flag has to be tested again.
  return self->_fConnectedToActiveLinenoSignal ? self->_fActiveEditLineno : -1;
}

// The sending analysis is ignored. A value that is not a 32-bit integer raises and leaves the
// previous line in place. The connected flag is not touched, so a call made before connecting does
// not change what GetActiveEditLineno answers.
int ActiveEditLinenoChanged(PerFile* self, PyObject*, PyObject* lineno) {
  int value = 0;
  if (!AsLineno(lineno, &value)) return -1;
  self->_fActiveEditLineno = value;
  return 0;
}

// Looks the base's table up at call time: the pointer is filled by ds::Bind() while the module
// executes, too late for the constant table below.
PyObject* InheritedDestroy(ds::CDestroyable* self, int look_for_override) {
  return ds::CDestroyableTable->destroy(self, look_for_override);
}

const PerFileOps kPerFileOps{{InheritedDestroy}, GetAnalysis, GetActiveEditLineno, ActiveEditLinenoChanged};

// ---- construction ----

PyObject* PerFileNew(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  PyObject* const self = ds::CDestroyableType->tp_new(type, args, kwargs);
  if (!self) return nullptr;
  PerFile* const per_file = AsPerFile(self);
  // Must precede any call through Ops(), which reads this pointer as a PerFileOps.
  per_file->base.ops = &kPerFileOps.base;
  // Gives every field a real object even if __init__ is never run or fails halfway.
  for (PyObject** field : {&per_file->fLocation, &per_file->fInfoCache, &per_file->fPGenAnalyzer,
                           &per_file->fPrimaryScanName, &per_file->fNestBlockStore, &per_file->_fAnalysis,
                           &per_file->fMatchedDiskMTime}) {
    *field = vorn::NewNone();
  }
  per_file->_fActiveEditLineno = -1;
  return self;
}

// Accepts None and subclasses of the type. The value stays the caller's; on a mismatch the
// TypeError names the manager's field and both types.
bool CheckManagerField(PyObject* value, PyTypeObject* type, const char* name) {
  if (value == Py_None || PyObject_TypeCheck(value, type)) return true;
  PyErr_Format(PyExc_TypeError, "%.200s of the analysis manager must be %.200s or None, not %.200s", name,
               type->tp_name, Py_TYPE(value)->tp_name);
  return false;
}

// Whether the location's URL, lower-cased, ends with ".pyi". 1, 0 or -1.
int IsStubLocation(PyObject* loc) {
  // A URL ending in "/A.PYI" is lowered to "/a.pyi" and gives 1; one ending in "/a.py" gives 0. A
  // location without fUrl gives -1 with the AttributeError set.
  const PyRef url = PyRef::Steal(PyObject_GetAttrString(loc, "fUrl"));
  const PyRef lower = url ? PyRef::Steal(PyObject_CallMethod(url.get(), "lower", nullptr)) : PyRef();
  const PyRef ends = lower ? PyRef::Steal(PyObject_CallMethod(lower.get(), "endswith", "s", ".pyi")) : PyRef();
  return ends ? PyObject_IsTrue(ends.get()) : -1;
}

constexpr vorn::Params kInitParams{"_CPerFileInfo", {"loc"}};

// Fills the fields one by one from the analysis manager, so a failure leaves the earlier ones set
// and the rest as they were. The base initialiser gets an empty tuple, as loc is consumed here.
int PerFileInit(PyObject* self, PyObject* args, PyObject* kwargs) {
  PyObject* arg[1];
  if (!kInitParams.Unpack(args, kwargs, arg)) return -1;
  const PyRef no_args = PyRef::Steal(PyTuple_New(0));
  if (!no_args || ds::CDestroyableType->tp_init(self, no_args.get(), nullptr) < 0) return -1;
  State& s = *gState;
  const PyRef registry = PyRef::Steal(PyObject_CallMethodNoArgs(s.singleton.get(), s.name_get_singletons.get()));
  const PyRef mgr = registry ? PyRef::Steal(PyObject_GetAttrString(registry.get(), "fAnalysisMgr")) : PyRef();
  if (!mgr) return -1;
  PerFile* const per_file = AsPerFile(self);
  PyObject* const loc = arg[0];
  vorn::SetRef(per_file->fLocation, vorn::NewRef(loc));
  const PyRef info_cache = PyRef::Steal(PyObject_GetAttrString(mgr.get(), "fInfoCache"));
  if (!info_cache || !CheckManagerField(info_cache.get(), nr::InfoCacheClass, "fInfoCache")) return -1;
  vorn::SetRef(per_file->fInfoCache, vorn::NewRef(info_cache.get()));
  const int stub = IsStubLocation(loc);
  // Has to come before the choice below, where -1 would count as true and pick the .pyi analyzer.
  if (stub < 0) return -1;
  const PyRef analyzer =
      PyRef::Steal(PyObject_GetAttrString(mgr.get(), stub ? "fPyiLogicalAnalyzer" : "fLogicalAnalyzer"));
  if (!analyzer) return -1;
  // Unlike the two checked fields, an analyzer of another type is no error: the field becomes
  // None.
  const bool pgen = PyObject_TypeCheck(analyzer.get(), treeprobe_api::CPGenAnalyzerType);
  vorn::SetRef(per_file->fPGenAnalyzer, pgen ? vorn::NewRef(analyzer.get()) : vorn::NewNone());
  const PyRef scan_name = PyRef::Steal(PyObject_GetAttrString(mgr.get(), "fPrimaryScanName"));
  if (!scan_name) return -1;
  vorn::SetRef(per_file->fPrimaryScanName, vorn::NewRef(scan_name.get()));
  const PyRef store = PyRef::Steal(PyObject_GetAttrString(mgr.get(), "fNestBlockStore"));
  if (!store || !CheckManagerField(store.get(), vorn::AsType(s.block_store_class), "fNestBlockStore")) return -1;
  vorn::SetRef(per_file->fNestBlockStore, vorn::NewRef(store.get()));
  // Resets the lookup and signal state, so running __init__ again with another location does not
  // keep the former file's analysis.
  vorn::SetRef(per_file->_fAnalysis, vorn::NewNone());
  per_file->_fAttemptedToGetAnalysis = false;
  per_file->_fConnectedToActiveLinenoSignal = false;
  per_file->_fActiveEditLineno = -1;
  vorn::SetRef(per_file->fMatchedDiskMTime, vorn::NewNone());
  return 0;
}

// ---- script-visible methods ----

constexpr vorn::Params kChangedParams{"_CB_ActiveEditLinenoChanged", {"ana", "lineno"}};

PyObject* PyGetAnalysis(PyObject* self, PyObject*) { return Ops(AsPerFile(self)).GetAnalysis(AsPerFile(self)); }

PyObject* PyGetActiveEditLineno(PyObject* self, PyObject*) {
  // -1 is an ordinary result here and needs no error check, because failures were already reported
  // inside the call.
  return PyLong_FromLong(Ops(AsPerFile(self)).GetActiveEditLineno(AsPerFile(self)));
}

PyObject* PyActiveEditLinenoChanged(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  if (!kChangedParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  if (Ops(AsPerFile(self))._CB_ActiveEditLinenoChanged(AsPerFile(self), arg[0], arg[1]) < 0) return nullptr;
  Py_RETURN_NONE;
}

// The handler must stay listed under the exact name "_CB_ActiveEditLinenoChanged", since
// ConnectAndRead fetches it by that interned name.
PyMethodDef kPerFileMethods[] = {
    vorn::MethodNoArgs<&PyGetAnalysis>("GetAnalysis", "The file's source analysis object (looked up once), or None."),
    vorn::MethodNoArgs<&PyGetActiveEditLineno>("GetActiveEditLineno",
                                               "The line of the active edit in the file; -1 when there is none."),
    vorn::Method<&PyActiveEditLinenoChanged>(kChangedParams, "Handler of the analysis's active-edit-lineno-changed."),
    vorn::kMethodsEnd};

// Read-only views, for inspection.
PyMemberDef kPerFileMembers[] = {
    vorn::Member<&PerFile::fLocation>("fLocation", "The file."),
    vorn::Member<&PerFile::fInfoCache>("fInfoCache", "The record cache, or None."),
    vorn::Member<&PerFile::fPGenAnalyzer>("fPGenAnalyzer", "The logical-line analyzer for the file, or None."),
    vorn::Member<&PerFile::fPrimaryScanName>("fPrimaryScanName", "The scan name of primary records."),
    vorn::Member<&PerFile::fNestBlockStore>("fNestBlockStore", "The scope body cache, or None."),
    vorn::Member<&PerFile::_fActiveEditLineno>("_fActiveEditLineno", "The last known active edit line."),
    vorn::Member<&PerFile::fMatchedDiskMTime>("fMatchedDiskMTime", "The disk time the lines were matched with.",
                                              vorn::kWritable),
    vorn::kMembersEnd};

// Deallocation, traversal and clearing work from the field list of PerFileRefs. A new object field
// has to be added there too, or the garbage collector will not see it and its reference will not
// be released.
PyType_Slot kPerFileSlots[] = {vorn::DocSlot("_CPerFileInfo", kInitParams, "The scan state of one file."),
                               {Py_tp_new, vorn::SlotFn<&PerFileNew>},
                               {Py_tp_init, vorn::SlotFn<&PerFileInit>},
                               {Py_tp_dealloc, vorn::SlotFn<&PerFileRefs::Dealloc>},
                               {Py_tp_traverse, vorn::SlotFn<&PerFileRefs::Traverse>},
                               {Py_tp_clear, vorn::SlotFn<&PerFileRefs::Clear>},
                               {Py_tp_methods, kPerFileMethods},
                               {Py_tp_members, kPerFileMembers},
                               {0, nullptr}};

PyType_Spec kPerFileSpec{.name = "zorezive.nestsweep._CPerFileInfo",
                         .basicsize = sizeof(PerFile),
                         .flags = vorn::kGcTypeFlags,
                         .slots = kPerFileSlots};

}  // namespace

// The exact type test leaves subclasses to the attribute path. None is a real answer, meaning no
// analyzer, and differs from nullptr. The reference is borrowed, so a caller that keeps it beyond
// the object's life or another __init__ needs its own.
PyObject* PerFileAnalyzer(PyObject* per_file) {
  return Py_TYPE(per_file) == vorn::AsType(gState->per_file_class) ? AsPerFile(per_file)->fPGenAnalyzer : nullptr;
}

PyObject* PerFileInfoCache(PyObject* per_file) {
  return Py_TYPE(per_file) == vorn::AsType(gState->per_file_class) ? AsPerFile(per_file)->fInfoCache : nullptr;
}

// Needs ds::Bind() to have run, since the base type is read here.
int AddPerFileClass(PyObject* module) {
  PyTypeObject* const type =
      vorn::AddHeapType(module, &kPerFileSpec, reinterpret_cast<PyObject*>(ds::CDestroyableType));
  if (!type) return -1;
  // Kept for the exact type tests of the two readers above.
  gState->per_file_class = PyRef::Steal(reinterpret_cast<PyObject*>(type));
  return vorn::binding::PublishOpTable(type, &kPerFileOps);
}

}  // namespace zorezive::nestsweep
