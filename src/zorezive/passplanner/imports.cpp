// Import follow-ups: the modules that scanned code imports are queued for
// whole-file primary scans, once remote directories are inspected and the
// module file cache is not suspended.
#include <Python.h>

#include "common/args.h"
#include "common/methods.h"
#include "zorezive/passplanner/scans.h"

namespace zorezive::passplanner {

namespace {

// Turns import records into candidate module names, and those into queue requests for the files
// that provide them. AddImportEquivsToQueue collects the names and packs one state tuple that two
// callbacks share, InspectDone and ProcessLocs. InspectDone runs first and either calls
// ProcessLocs or leaves it connected to the file cache's "unsuspend" signal. The tuple's last item
// is a one-element list with the ProcessLocs callable in it, which lets that callback disconnect
// itself and mark itself as spent. ProcessLocs moves up files that are queued too late and passes
// unqueued ones to QueueNotExamined.
PyObject* AsObj(P* self) { return reinterpret_cast<PyObject*>(self); }
// The number of dots that start name: a relative module name's level.
Py_ssize_t LeadingDots(PyObject* name) {
  const Py_ssize_t size = PyUnicode_GET_LENGTH(name);
  Py_ssize_t dots = 0;
  while (dots < size && PyUnicode_READ_CHAR(name, dots) == '.') ++dots;
  return dots;
}

// Adds name to names when it is a module name: dotted identifiers, after
// leading dots when it may be relative (only a from-import's can be). A name
// read from a stored record may be anything, and only module names can be
// resolved.
int AddModuleName(PyObject* names, PyObject* name, bool relative) {
  const Py_ssize_t size = PyUnicode_GET_LENGTH(name);
  // A plain import keeps its leading dots in the text that is split, so ".m" gives "" and "m", and
  // the empty part rejects the name.
  const Py_ssize_t dots = relative ? LeadingDots(name) : 0;
  if (dots == size) return dots > 0 ? PySet_Add(names, name) : 0;  // the package ".", "..", ...
  const PyRef rest = PyRef::Steal(PyUnicode_Substring(name, dots, size));
  const PyRef dot = rest ? PyRef::Steal(PyUnicode_FromString(".")) : PyRef();
  const PyRef parts = dot ? PyRef::Steal(PyUnicode_Split(rest.get(), dot.get(), -1)) : PyRef();
  if (!parts) return -1;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(parts.get()); ++i) {
    // An empty string is no identifier, so "a..b", split into "a", "" and "b", is dropped here.
    // The 0 means skipped, not failed, and the caller goes on.
    if (!PyUnicode_IsIdentifier(PyList_GET_ITEM(parts.get(), i))) return 0;
  }
  return PySet_Add(names, name);
}

// The module that Python imports before name: "a.b" before "a.b.c", the
// package ".." before "..m". 1 with *parent set, 0 when there is none ("a",
// ".."), -1 on error.
int ParentModule(PyObject* name, PyRef* parent) {
  const Py_ssize_t size = PyUnicode_GET_LENGTH(name);
  const Py_ssize_t dots = LeadingDots(name);
  if (dots == size) return 0;
  // Searches backwards for the last dot, but not into the leading run: in "..a.b" the run ends at
  // 2 and the dot found is at 3, which gives "..a". The result -1 means no such dot, -2 an error.
  Py_ssize_t cut = PyUnicode_FindChar(name, '.', dots, size, -1);
  if (cut == -2) return -1;
  if (cut < 0) {
    if (dots == 0) return 0;
    // A single name after dots falls back to the dots alone: "..a" is cut at 2 and gives "..", for
    // which the next call returns 0.
    cut = dots;
  }
  *parent = PyRef::Steal(PyUnicode_Substring(name, 0, cut));
  return *parent ? 1 : -1;
}

// The text of part[start:end] (end < 0 counts from the end), decoded.
PyRef Body(PyObject* part, Py_ssize_t start, Py_ssize_t end_cut) {
  const Py_ssize_t size = PyBytes_GET_SIZE(part);
  // Keeps the length passed to the decoder from going negative when the part is shorter than start
  // and end_cut together, as with 3 bytes, start 2 and end_cut 2.
  if (size - end_cut < start) return PyRef::Steal(PyUnicode_FromString(""));
  // With "replace", bytes that are not UTF-8 become U+FFFD instead of raising. That character
  // cannot stand in an identifier, so AddModuleName then leaves such a name out.
  return PyRef::Steal(PyUnicode_DecodeUTF8(PyBytes_AS_STRING(part) + start, size - end_cut - start, "replace"));
}

// The module a from-import's body names with its imported name: "a.b c"
// gives "a.b.c", ".. m" gives "..m" (the submodule m of the package "..").
PyRef FromImportTarget(PyObject* body) {
  const Py_ssize_t size = PyUnicode_GET_LENGTH(body);
  const Py_ssize_t blank = PyUnicode_FindChar(body, ' ', 0, size, 1);
  if (blank == -2) return PyRef();
  if (blank < 0) return PyRef::Borrow(body);
  if (blank == 0) return PyRef::Steal(PyUnicode_FromString(""));  // no module: a damaged record
  const PyRef module = PyRef::Steal(PyUnicode_Substring(body, 0, blank));
  const PyRef name = module ? PyRef::Steal(PyUnicode_Substring(body, blank + 1, size)) : PyRef();
  if (!name) return PyRef();
  // A module made of dots alone gets no joining dot: ".." and "m" joined with one would read
  // "...m", which is a package one level further up.
  const bool bare_dots = blank > 0 && LeadingDots(module.get()) == blank;
  const PyRef joint = PyRef::Steal(PyUnicode_FromString(bare_dots ? "" : "."));
  const PyRef head = joint ? PyRef::Steal(PyUnicode_Concat(module.get(), joint.get())) : PyRef();
  return head ? PyRef::Steal(PyUnicode_Concat(head.get(), name.get())) : PyRef();
}

// The candidate module names of one record part: 0, or -1.
int CollectPart(PyObject* names, PyObject* part, PyObject* import_kind, PyObject* from_kind) {
  if (!PyBytes_Check(part)) return 0;
  const PyRef get_kind = Namefacts("GetInfoBytesKind");
  const PyRef kind = get_kind ? PyRef::Steal(PyObject_CallOneArg(get_kind.get(), part)) : PyRef();
  if (!kind) return -1;
  const int is_import = Same(kind.get(), import_kind);
  // A failed first comparison gives -1, which counts as true here, so the second one is not run
  // with an exception pending; the test below reports it.
  const int is_from = is_import ? 0 : Same(kind.get(), from_kind);
  if (is_import < 0 || is_from < 0) return -1;
  constexpr Py_ssize_t kPrefixLen = 2;
  if (is_import) {
    const PyRef name = Body(part, kPrefixLen, 0);
    return name ? AddModuleName(names, name.get(), false) : -1;
  }
  if (!is_from) return 0;
  const Py_ssize_t size = PyBytes_GET_SIZE(part);
  const char* const data = PyBytes_AS_STRING(part);
  // The minimum size of 4 keeps the tail " *" from overlapping the two prefix bytes. A body "a.b
  // *" loses its last two bytes and gives "a.b" alone, without its parents.
  if (size >= kPrefixLen + 2 && data[size - 2] == ' ' && data[size - 1] == '*') {
    const PyRef name = Body(part, kPrefixLen, 2);
    return name ? AddModuleName(names, name.get(), true) : -1;
  }
  // The imported name may be a submodule or just something defined in the module, and nothing here
  // tells which, so both readings become candidates: "a.b c" adds "a.b.c", then "a.b", then "a".
  const PyRef body = Body(part, kPrefixLen, 0);
  PyRef name = body ? FromImportTarget(body.get()) : PyRef();
  if (!name) return -1;
  // A name longer than the longest path names no file, and the walk over its
  // parents grows with the square of its length.
  constexpr Py_ssize_t kMaxModuleNameLength = 4096;
  if (PyUnicode_GET_LENGTH(name.get()) > kMaxModuleNameLength) return 0;
  // Each step drops one dotted part or the name that follows the dots, so
  // the walk ends.
  for (;;) {
    if (AddModuleName(names, name.get(), true) < 0) return -1;
    PyRef parent;
    const int more = ParentModule(name.get(), &parent);
    if (more <= 0) return more;
    name = std::move(parent);
  }
}

PyRef CandidateNames(PyObject* imported_equivs) {
  const PyRef names = PyRef::Steal(PySet_New(nullptr));
  const PyRef split = names ? Namefacts("NonNestedSplit") : PyRef();
  const PyRef import_kind = split ? Namefacts("kImportKind") : PyRef();
  const PyRef from_kind = import_kind ? Namefacts("kFromImportKind") : PyRef();
  const PyRef semicolon = from_kind ? PyRef::Steal(PyBytes_FromString(";")) : PyRef();
  const PyRef iter = semicolon ? PyRef::Steal(PyObject_GetIter(imported_equivs)) : PyRef();
  // Each step above runs only if the one before it succeeded, so a null iter stands for a failure
  // anywhere in the chain.
  if (!iter) return PyRef();
  while (const PyRef ibytes = PyRef::Steal(PyIter_Next(iter.get()))) {
    const PyRef parts =
        PyRef::Steal(PyObject_CallFunctionObjArgs(split.get(), ibytes.get(), semicolon.get(), nullptr));
    const PyRef each = parts ? PyRef::Steal(PyObject_GetIter(parts.get())) : PyRef();
    if (!each) return PyRef();
    while (const PyRef part = PyRef::Steal(PyIter_Next(each.get()))) {
      if (CollectPart(names.get(), part.get(), import_kind.get(), from_kind.get()) < 0) return PyRef();
    }
    // PyIter_Next gives null both at the end and on an error; only the pending exception tells
    // them apart. Without this test a broken iteration would pass for a short one.
    if (PyErr_Occurred()) return PyRef();
  }
  if (PyErr_Occurred()) return PyRef();
  return names;
}

// The continuation's state: (planner, dirloc, priority, factory, names,
// [process_locs or None]).
enum : Py_ssize_t { kPlanner, kDir, kPriority, kFactory, kNames, kSelfHolder };

P* PlannerOf(PyObject* state) { return vorn::As<P>(PyTuple_GET_ITEM(state, kPlanner)); }

// state: (planner, priority).
PyObject* ProcessNotExamined(PyObject* state, PyObject* locs) {
  // This state has its own two-item layout, so the priority is at index 1; the enum above is for
  // the state of the other two callbacks.
  P* const self = vorn::As<P>(PyTuple_GET_ITEM(state, 0));
  const PyRef pairs = PyRef::Steal(PyList_New(0));
  const PyRef iter = pairs ? PyRef::Steal(PyObject_GetIter(locs)) : PyRef();
  if (!iter) return nullptr;
  while (const PyRef loc = PyRef::Steal(PyIter_Next(iter.get()))) {
    const PyRef pair = PyRef::Steal(PyTuple_Pack(2, loc.get(), gState->wildcard.get()));
    if (!pair || PyList_Append(pairs.get(), pair.get()) < 0) return nullptr;
  }
  if (PyErr_Occurred()) return nullptr;
  if (PyList_GET_SIZE(pairs.get()) == 0) Py_RETURN_NONE;
  return Ops(self)->AddPairsToPrimaryQueue(self, pairs.get(), 0, PyTuple_GET_ITEM(state, 1));
}

PyMethodDef kNotExaminedDef = {"process_not_examined", reinterpret_cast<PyCFunction>(ProcessNotExamined), METH_O,
                               "Queues the imported files not examined since they changed."};

PyObject* ProcessLocs(PyObject* state, PyObject* abort) {
  P* const self = PlannerOf(state);
  PyObject* const holder = PyTuple_GET_ITEM(state, kSelfHolder);
  PyObject* const dirloc = PyTuple_GET_ITEM(state, kDir);
  PyObject* const priority = PyTuple_GET_ITEM(state, kPriority);
  // Runs at most once: off the signal, and the cycle through the holder ends.
  const PyRef me = PyRef::Borrow(PyList_GET_ITEM(holder, 0));
  // None means that an earlier call has already taken the work, and this one has nothing left to
  // do.
  if (me.get() == Py_None) Py_RETURN_NONE;
  // Emptied before anything else is called, so a nested call finds None and returns. The reference
  // in me keeps the callable at hand for the disconnect, which comes before the abort test so that
  // an aborted run leaves no connection either.
  if (PyList_SetItem(holder, 0, vorn::NewNone()) < 0) return nullptr;
  const PyRef cache = Attr(PyTuple_GET_ITEM(state, kFactory), "_fModFileCache");
  const PyRef off = cache ? CallMethod(cache.get(), "disconnect_by_func", {me.get()}) : PyRef();
  const int aborted = off ? PyObject_IsTrue(abort) : -1;
  if (aborted < 0) return nullptr;
  if (aborted) {
    return PrintWith("Skipping import equiv location processing due to remote agent abort:", dirloc) < 0
               ? nullptr
               : vorn::NewNone();
  }
  const PyRef locs = CallMethod(PyTuple_GET_ITEM(state, kFactory), "_FindPrimaryLocsForNames",
                                {PyTuple_GET_ITEM(state, kNames), dirloc, Py_False});
  const PyRef iter = locs ? PyRef::Steal(PyObject_GetIter(locs.get())) : PyRef();
  const PyRef primary = iter ? Attr(self->fAnaMgr, "fPrimaryScanName") : PyRef();
  const PyRef requeue = primary ? PyRef::Steal(PyList_New(0)) : PyRef();
  const PyRef not_queued = requeue ? PyRef::Steal(PyList_New(0)) : PyRef();
  Q* const queue = not_queued ? PlannerQueue(self) : nullptr;
  if (!queue) return nullptr;
  while (const PyRef loc = PyRef::Steal(PyIter_Next(iter.get()))) {
    const PyRef queued = PyRef::Steal(FindScanPriority(queue, loc.get(), gState->wildcard.get(), primary.get()));
    if (!queued) return nullptr;
    if (queued.get() == Py_None) {
      // Being absent from the queue does not say whether the file was examined before, so these go
      // through LocationsNotExamined instead of being queued outright.
      if (PyList_Append(not_queued.get(), loc.get()) < 0) return nullptr;
      continue;
    }
    // A larger number is a later turn. With priority 3, a file queued at 5 is requeued at 3, while
    // one queued at 3 or 2 keeps its place.
    const int later = PyObject_RichCompareBool(queued.get(), priority, Py_GT);
    if (later < 0) return nullptr;
    if (!later) continue;
    const PyRef pair = PyRef::Steal(PyTuple_Pack(2, loc.get(), gState->wildcard.get()));
    if (!pair || PyList_Append(requeue.get(), pair.get()) < 0) return nullptr;
  }
  if (PyErr_Occurred()) return nullptr;
  if (PyList_GET_SIZE(requeue.get()) > 0) {
    const PyRef added = PyRef::Steal(Ops(self)->AddPairsToPrimaryQueue(self, requeue.get(), 0, priority));
    if (!added) return nullptr;
  }
  if (PyList_GET_SIZE(not_queued.get()) == 0) Py_RETURN_NONE;
  return QueueNotExamined(self, not_queued.get(), priority);
}

PyObject* InspectDone(PyObject* state, PyObject* abort) {
  P* const self = PlannerOf(state);
  PyObject* const holder = PyTuple_GET_ITEM(state, kSelfHolder);
  const int aborted = PyObject_IsTrue(abort);
  if (aborted < 0) return nullptr;
  if (aborted) {
    // ProcessLocs will not run to empty the holder, so the cycle from state to holder to callable
    // and back to state is broken here.
    if (PyList_SetItem(holder, 0, vorn::NewNone()) < 0) return nullptr;
    return PrintWith("Skipping import equivs due to remote agent abort:", PyTuple_GET_ITEM(state, kDir)) < 0
               ? nullptr
               : vorn::NewNone();
  }
  // Holds its own reference, since ProcessLocs drops the holder's one while it runs.
  const PyRef process = PyRef::Borrow(PyList_GET_ITEM(holder, 0));
  const PyRef cache = Attr(PyTuple_GET_ITEM(state, kFactory), "_fModFileCache");
  const PyRef suspended = cache ? CallMethod(cache.get(), "_SuspendedForRemote", {}) : PyRef();
  const int waiting = suspended ? PyObject_IsTrue(suspended.get()) : -1;
  if (waiting < 0) return nullptr;
  // The signal has to pass exactly one argument, as ProcessLocs is a METH_O function and reads
  // that argument as the abort flag.
  if (waiting) {
    const PyRef signal = vorn::Interned("unsuspend");
    const PyRef done = signal ? CallMethod(cache.get(), "connect_while_alive", {signal.get(), process.get(), AsObj(self)})
                              : PyRef();
    return done ? vorn::NewNone() : nullptr;
  }
  return PyObject_CallOneArg(process.get(), Py_False);
}

PyMethodDef kProcessLocsDef = {"process_locs", reinterpret_cast<PyCFunction>(ProcessLocs), METH_O,
                               "Queues the imported modules' files."};
PyMethodDef kInspectDoneDef = {"import_equiv_inspect_done", reinterpret_cast<PyCFunction>(InspectDone), METH_O,
                               "Goes on once the importing directory is inspected."};

}  // namespace

PyObject* QueueNotExamined(P* self, PyObject* locs, PyObject* priority) {
  const PyRef state = PyRef::Steal(PyTuple_Pack(2, AsObj(self), priority));
  const PyRef callback = state ? Closure(&kNotExaminedDef, state.get()) : PyRef();
  return callback ? LocationsNotExamined(self, locs, callback.get()) : nullptr;
}

PyObject* AddImportEquivsToQueue(P* self, PyObject* imported_equivs, PyObject* dirloc, PyObject* priority) {
  if (!self->_fAnalyzeFoundImports) Py_RETURN_NONE;
  const PyRef factory = Attr(self->fAnaMgr, "fAnalysisFactory");
  const PyRef names = factory ? CandidateNames(imported_equivs) : PyRef();
  if (!names) return nullptr;
  if (PySet_GET_SIZE(names.get()) == 0) Py_RETURN_NONE;
  // Starts as None because the callable cannot exist yet: it is bound to the state tuple, and the
  // tuple needs the holder.
  const PyRef holder = PyRef::Steal(Py_BuildValue("[O]", Py_None));
  // The order of the items must match the enum that the callbacks index by.
  const PyRef state = holder ? PyRef::Steal(PyTuple_Pack(6, AsObj(self), dirloc, priority, factory.get(),
                                                         names.get(), holder.get()))
                             : PyRef();
  const PyRef process = state ? Closure(&kProcessLocsDef, state.get()) : PyRef();
  const PyRef inspect_done = process ? Closure(&kInspectDoneDef, state.get()) : PyRef();
  // PyList_SetItem takes over a reference, hence NewRef. The slot must be filled before
  // inspect_done can run, since InspectDone calls whatever it finds there.
  if (!inspect_done || PyList_SetItem(holder.get(), 0, process.NewRef()) < 0) return nullptr;
  PyObject* const location = gState->location.get();
  const PyRef remote = CallMethod(location, "IsAsyncInspectLocation", {dirloc});
  const int is_remote = remote ? PyObject_IsTrue(remote.get()) : -1;
  if (is_remote < 0) return nullptr;
  // A local directory needs no wait: the same continuation runs at once, with abort false.
  if (!is_remote) return PyObject_CallOneArg(inspect_done.get(), Py_False);
  const PyRef parents = CallMethod(location, "AllParentDirs", {dirloc});
  const PyRef head = parents ? PyRef::Steal(PyTuple_Pack(1, dirloc)) : PyRef();
  const PyRef rest = head ? PyRef::Steal(PySequence_Tuple(parents.get())) : PyRef();
  // The directory itself comes first, then its parents. Both sides are tuples because a tuple can
  // be concatenated only with a tuple.
  const PyRef all = rest ? PyRef::Steal(PySequence_Concat(head.get(), rest.get())) : PyRef();
  const PyRef waited =
      all ? CallMethod(location, "_WaitForInspectMultiple", {all.get(), inspect_done.get()}) : PyRef();
  return waited ? vorn::NewNone() : nullptr;
}

namespace {

constexpr vorn::Params kImportParams{"__AddImportEquivsToQueue", {"imported_equivs", "dirloc", "priority"}};

PyObject* PyAddImports(P* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[3];
  if (!kImportParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  return AddImportEquivsToQueue(self, arg[0], arg[1], arg[2]);
}

}  // namespace

PyMethodDef kImportRows[] = {
    vorn::Method<&PyAddImports>(kImportParams, "Queues the modules that the import records name."),
    vorn::kMethodsEnd};

}  // namespace zorezive::passplanner
