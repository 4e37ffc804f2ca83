// The scans done for each file: a text of the scan names, sorted and joined
// by ",", kept by the file's entry and written with its records; the scan
// coordinator marks scans done and asks for the texts of many files.
#include <Python.h>

#include "common/args.h"
#include "common/methods.h"
#include "zorezive/nestrecord/cache.h"

namespace zorezive::nestrecord::cache {
namespace {

// The names of a scans-done text as a set.
PyRef DoneNames(PyObject* scans_done) {
  if (!PyUnicode_Check(scans_done) || PyUnicode_GET_LENGTH(scans_done) == 0) return PyRef::Steal(PySet_New(nullptr));
  const PyRef comma = PyRef::Steal(PyUnicode_FromString(","));
  const PyRef pieces = comma ? PyRef::Steal(PyUnicode_Split(scans_done, comma.get(), -1)) : PyRef();
  return pieces ? PyRef::Steal(PySet_New(pieces.get())) : PyRef();
}

PyRef SortedText(PyObject* names) {
  const PyRef sorted = PyRef::Steal(PySequence_List(names));
  if (!sorted || PyList_Sort(sorted.get()) < 0) return PyRef();
  const PyRef comma = PyRef::Steal(PyUnicode_FromString(","));
  return comma ? PyRef::Steal(PyUnicode_Join(comma.get(), sorted.get())) : PyRef();
}

}  // namespace

PyRef ScansDoneWithout(PyObject* scans_done, PyObject* names) {
  const PyRef done = DoneNames(scans_done);
  if (!done) return PyRef();
  const PyRef iter = PyRef::Steal(PyObject_GetIter(names));
  if (!iter) return PyRef();
  while (const PyRef name = PyRef::Steal(PyIter_Next(iter.get()))) {
    if (PySet_Discard(done.get(), name.get()) < 0) return PyRef();
  }
  return PyErr_Occurred() ? PyRef() : SortedText(done.get());
}

namespace {

// 1 when the scan's mark is as asked, 0 when a scan asked to be marked done
// lacks a record the cache refused as made from a text the file no longer
// holds (it is left not done, for the caller to scan the file again), -1.
int ChangeScansDone(Cache* self, PyObject* loc, PyObject* scan_name, int done) {
  const PyRef entry = GetEntry(self, loc, true);
  if (!entry) return -1;
  if (done && AsEntry(entry)->fStaleRecordRefused) {
    AsEntry(entry)->fStaleRecordRefused = false;
    return 0;
  }
  const PyRef names = DoneNames(AsEntry(entry)->fScansDone);
  if (!names) return -1;
  const int present = PySet_Contains(names.get(), scan_name);
  if (present < 0) return -1;
  if (present == done) return 1;
  if ((done ? PySet_Add(names.get(), scan_name) : PySet_Discard(names.get(), scan_name)) < 0) return -1;
  const PyRef text = SortedText(names.get());
  return text && EntryOps(AsEntry(entry)).SetScansDone(AsEntry(entry), text.get()) >= 0 ? 1 : -1;
}

constexpr vorn::Params kChangeParams{"ChangeScansDone", {"loc", "scan_name", "done"}};

PyObject* PyChangeScansDone(Cache* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[3];
  if (!kChangeParams.Unpack(args, nargs, kwnames, a)) return nullptr;
  if (!PyUnicode_Check(a[1])) {
    vorn::RaiseExpected("str", a[1]);
    return nullptr;
  }
  const int done = PyObject_IsTrue(a[2]);
  const int marked = done < 0 ? -1 : ChangeScansDone(self, a[0], a[1], done);
  if (marked < 0) return nullptr;
  return PyBool_FromLong(marked);
}

// Files held at the asked time answer from memory; the others are asked
// from the database, in one call.
constexpr vorn::Params kScansDoneParams{"GetScansDoneForMultipleFiles", {"loc_mtime_dict"}};

PyObject* PyGetScansDoneForMultipleFiles(Cache* self, PyObject* loc_mtime_dict) {
  if (loc_mtime_dict == Py_None) {
    PyErr_SetString(PyExc_AttributeError, "'NoneType' object has no attribute 'items'");
    return nullptr;
  }
  if (!vorn::CheckNamedArg(loc_mtime_dict, &PyDict_Type, "loc_mtime_dict", false)) return nullptr;
  PyRef result = PyRef::Steal(PyDict_New());
  const PyRef query = PyRef::Steal(PyDict_New());
  if (!result || !query) return nullptr;
  const Py_ssize_t size = PyDict_GET_SIZE(loc_mtime_dict);
  PyObject *loc, *mtime;
  for (Py_ssize_t pos = 0; PyDict_Next(loc_mtime_dict, &pos, &loc, &mtime);) {
    const PyRef held_loc = PyRef::Borrow(loc), asked = PyRef::Borrow(mtime);
    const PyRef entry = PyRef::Borrow(PyDict_GetItemWithError(self->_fPerFileDict, loc));
    if (!entry && PyErr_Occurred()) return nullptr;
    int same = 0;
    if (entry) {
      const PyRef held = PyRef::Steal(PyFloat_FromDouble(AsEntry(entry)->disk_mtime));
      same = held ? PyObject_RichCompareBool(held.get(), asked.get(), Py_EQ) : -1;
    }
    if (same < 0) return nullptr;
    if (PyDict_SetItem(same ? result.get() : query.get(), held_loc.get(),
                       same ? AsEntry(entry)->fScansDone : asked.get()) < 0) {
      return nullptr;
    }
    if (PyDict_GET_SIZE(loc_mtime_dict) != size) {
      PyErr_SetString(PyExc_RuntimeError, "dictionary changed size during iteration");
      return nullptr;
    }
  }
  if (PyDict_GET_SIZE(query.get()) > 0) {
    const PyRef db = Database(self);
    const PyRef stored = db ? PyRef::Steal(PyObject_CallMethod(db.get(), "GetScansDone", "O", query.get())) : PyRef();
    if (!stored) return nullptr;
    if (!PyDict_Check(stored.get())) {
      vorn::RaiseExpected("dict", stored.get());
      return nullptr;
    }
    if (PyDict_Update(result.get(), stored.get()) < 0) return nullptr;
  }
  return result.release();
}

}  // namespace

const PyMethodDef kScansRows[] = {
    vorn::Method<&PyChangeScansDone>(kChangeParams,
                                     "Mark a whole-file scan done or not; false when a scan of a file that "
                                     "changed while it ran is left not done."),
    vorn::MethodO<&PyGetScansDoneForMultipleFiles>(kScansDoneParams, "{loc: scans-done text} of the files."),
    vorn::kMethodsEnd};

}  // namespace zorezive::nestrecord::cache
