// File status of sequences of files: one value per file, or the files whose
// value changed since the caller's last poll.
//
// The interpreter lock is released around the system stat of each file, so
// another thread may shrink the list or replace its items meanwhile (and so
// may a replaced `stat` or a comparison): the loops read the length again at
// every step and hold their own reference to every element they use.
#include <sys/stat.h>

#include "common/args.h"
#include "common/methods.h"
#include "vornbase/inodeview/inodeview.h"

namespace vornbase::inodeview {

using vorn::PyRef;

namespace {

PyRef InvalidSpecification() {
  PyErr_SetString(PyExc_TypeError, "Invalid return value specification");
  return {};
}

// The list itself, or a list copy of any other sequence.
PyRef AsList(PyObject* seq, const char* name) {
  if (PyList_Check(seq)) return PyRef::Borrow(seq);
  if (!PySequence_Check(seq)) {
    PyErr_Format(PyExc_TypeError, "%s must be a sequence", name);
    return {};
  }
  return PyRef::Steal(PySequence_List(seq));
}

// Bounds the depth of nested selectors like any recursive call.
class RecursionGuard {
 public:
  RecursionGuard() : entered_(Py_EnterRecursiveCall(" in a value selector") == 0) {}
  ~RecursionGuard() {
    if (entered_) Py_LeaveRecursiveCall();
  }
  bool entered() const { return entered_; }

 private:
  const bool entered_;
};

PyRef ApplySpecification(PyObject* spec, PyObject* status, bool hidden);

PyRef ApplyIndex(PyObject* spec, PyObject* status, bool hidden) {
  int overflow = 0;
  const long index = PyLong_AsLongAndOverflow(spec, &overflow);
  if (overflow) return InvalidSpecification();
  if (index == -1 && PyErr_Occurred()) return {};
  if (index == kHidden) return PyRef::Borrow(hidden ? Py_True : Py_False);
  // Item 8 would be the whole seconds; the attribute keeps the fraction.
  if (index == 8) return PyRef::Steal(PyObject_GetAttr(status, gState->name_st_mtime.get()));
  if (index < 0) return InvalidSpecification();
  PyRef item = PyRef::Steal(PySequence_GetItem(status, index));
  if (!item && PyErr_ExceptionMatches(PyExc_IndexError)) {
    PyErr_Clear();
    return InvalidSpecification();
  }
  return item;
}

PyRef ApplyTuple(PyObject* spec, PyObject* status, bool hidden) {
  const RecursionGuard guard;
  if (!guard.entered()) return {};
  const Py_ssize_t n = PyTuple_GET_SIZE(spec);
  PyRef values = PyRef::Steal(PyTuple_New(n));
  if (!values) return {};
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyRef value = ApplySpecification(PyTuple_GET_ITEM(spec, i), status, hidden);
    if (!value) return {};
    PyTuple_SET_ITEM(values.get(), i, value.release());
  }
  return values;
}

PyRef ApplySpecification(PyObject* spec, PyObject* status, bool hidden) {
  if (PyLong_Check(spec)) return ApplyIndex(spec, status, hidden);
  if (PyTuple_Check(spec)) return ApplyTuple(spec, status, hidden);
  return InvalidSpecification();
}

bool SystemStatSucceeds(const char* path) {
  struct stat status;
  int rc;
  Py_BEGIN_ALLOW_THREADS
  rc = ::stat(path, &status);
  Py_END_ALLOW_THREADS
  return rc == 0;
}

// The value of one file. A file the system cannot stat gets the default
// without reaching the replaceable `stat`, and so does one that `stat`
// answers with OSError.
PyRef FileValue(PyObject* module, PyObject* file, PyObject* spec, PyObject* default_value) {
  if (!PyUnicode_Check(file) && !PyBytes_Check(file)) {
    PyErr_SetString(PyExc_TypeError, "every element of seq must be a string");
    return {};
  }
  const PyRef path = FileSystemPath(file);
  if (!path) return {};
  const std::string_view bytes = BytesView(path.get());
  if (HasNul(bytes) || !SystemStatSucceeds(bytes.data())) return PyRef::Borrow(default_value);

  const PyRef stat_function = PyRef::Steal(PyObject_GetAttr(module, gState->name_stat.get()));
  if (!stat_function) return {};
  const PyRef status = PyRef::Steal(PyObject_CallOneArg(stat_function.get(), path.get()));
  if (!status) {
    if (!PyErr_ExceptionMatches(PyExc_OSError)) return {};
    PyErr_Clear();
    return PyRef::Borrow(default_value);
  }
  return ApplySpecification(spec, status.get(), IsHiddenPath(bytes));
}

// Python's `a != b`, without the identity shortcut of a plain compare.
int Differs(PyObject* a, PyObject* b) {
  const PyRef answer = PyRef::Steal(PyObject_RichCompare(a, b, Py_NE));
  return answer ? PyObject_IsTrue(answer.get()) : -1;
}

// ---- script-visible functions; `module` supplies the replaceable `stat` ----

constexpr vorn::Params kStatFileSeqParams{"StatFileSeq", {"file_seq", "spec", "default"}};
constexpr vorn::Params kStatAndCompareFileSeqParams{"StatAndCompareFileSeq",
                                                    {"file_seq", "spec", "default", "old_val_seq"}};

PyObject* StatFileSeq(PyObject* module, PyObject* file_seq, PyObject* spec, PyObject* default_value) {
  const PyRef files = AsList(file_seq, "file_seq");
  if (!files) return nullptr;
  PyRef values = PyRef::Steal(PyList_New(0));
  if (!values) return nullptr;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(files.get()); ++i) {
    const PyRef file = PyRef::Borrow(PyList_GET_ITEM(files.get(), i));
    const PyRef value = FileValue(module, file.get(), spec, default_value);
    if (!value || PyList_Append(values.get(), value.get()) < 0) return nullptr;
  }
  return values.release();
}

PyObject* StatAndCompareFileSeq(PyObject* module, PyObject* file_seq, PyObject* spec, PyObject* default_value,
                                PyObject* old_val_seq) {
  const PyRef files = AsList(file_seq, "file_seq");
  if (!files) return nullptr;
  const PyRef old_values = AsList(old_val_seq, "old_val_seq");
  if (!old_values) return nullptr;
  PyRef changed = PyRef::Steal(PyList_New(0));
  if (!changed) return nullptr;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(files.get()); ++i) {
    const PyRef file = PyRef::Borrow(PyList_GET_ITEM(files.get(), i));
    const PyRef value = FileValue(module, file.get(), spec, default_value);
    if (!value) return nullptr;
    // Read only now: the old list may have changed while the file was read.
    const PyRef old_value = PyRef::Borrow(i < PyList_GET_SIZE(old_values.get())
                                              ? PyList_GET_ITEM(old_values.get(), i)
                                              : default_value);
    const int differs = Differs(value.get(), old_value.get());
    if (differs < 0) return nullptr;
    if (!differs) continue;
    const PyRef entry = PyRef::Steal(PyTuple_Pack(3, file.get(), value.get(), old_value.get()));
    if (!entry || PyList_Append(changed.get(), entry.get()) < 0) return nullptr;
  }
  return changed.release();
}

PyObject* PyStatFileSeq(PyObject* module, PyObject* const* args, Py_ssize_t nargs) {
  PyObject* arg[3] = {};  // (filled by the unpacking; set here for the compiler's sake)
  if (!kStatFileSeqParams.UnpackPositional(args, nargs, arg)) return nullptr;
  return StatFileSeq(module, arg[0], arg[1], arg[2]);
}

PyObject* PyStatAndCompareFileSeq(PyObject* module, PyObject* const* args, Py_ssize_t nargs) {
  PyObject* arg[4] = {};  // (filled by the unpacking; set here for the compiler's sake)
  if (!kStatAndCompareFileSeqParams.UnpackPositional(args, nargs, arg)) return nullptr;
  return StatAndCompareFileSeq(module, arg[0], arg[1], arg[2], arg[3]);
}

}  // namespace

PyMethodDef kStatSeqRows[] = {
    vorn::Method<&PyStatFileSeq>(kStatFileSeqParams,
                                 "One value per file of file_seq (str or bytes paths), in order: spec\n"
                                 "applied to the file's status, or default when it cannot be read."),
    vorn::Method<&PyStatAndCompareFileSeq>(kStatAndCompareFileSeqParams,
                                           "(file, new value, old value) for each file whose value differs from\n"
                                           "its old one (default past the end of old_val_seq), in order."),
    vorn::kMethodsEnd};

}  // namespace vornbase::inodeview
