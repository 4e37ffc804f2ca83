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
#include "common/recursion.h"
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

// A file's status: the result of the module's `stat`, or, while that is
// still os.stat, the system's answer itself, which os.stat would only read
// again and turn into the same numbers.
struct Status {
  PyObject* result;          // the status result, or nullptr
  const struct stat* raw;    // the system's answer when `result` is nullptr
  bool hidden;
};

// The number of items of os.stat's result as a sequence.
constexpr long kStatusItems = 10;

// Item `index` of os.stat's result, built as os.stat builds it.
PyRef RawItem(const struct stat& st, long index) {
  switch (index) {
    case 0: return PyRef::Steal(PyLong_FromLong(static_cast<long>(st.st_mode)));
    case 1: return PyRef::Steal(PyLong_FromUnsignedLongLong(static_cast<unsigned long long>(st.st_ino)));
    case 2: return PyRef::Steal(PyLong_FromLongLong(static_cast<long long>(st.st_dev)));
    case 3: return PyRef::Steal(PyLong_FromLong(static_cast<long>(st.st_nlink)));
    case 4:
      return PyRef::Steal(st.st_uid == static_cast<uid_t>(-1) ? PyLong_FromLong(-1)
                                                               : PyLong_FromUnsignedLong(st.st_uid));
    case 5:
      return PyRef::Steal(st.st_gid == static_cast<gid_t>(-1) ? PyLong_FromLong(-1)
                                                               : PyLong_FromUnsignedLong(st.st_gid));
    case 6: return PyRef::Steal(PyLong_FromLongLong(static_cast<long long>(st.st_size)));
    case 7: return PyRef::Steal(PyLong_FromLongLong(static_cast<long long>(st.st_atim.tv_sec)));
    case 8: return PyRef::Steal(PyLong_FromLongLong(static_cast<long long>(st.st_mtim.tv_sec)));
    default: return PyRef::Steal(PyLong_FromLongLong(static_cast<long long>(st.st_ctim.tv_sec)));
  }
}

// st_mtime as os.stat computes it: seconds plus nanoseconds in one double.
PyRef RawMtime(const struct stat& st) {
  return PyRef::Steal(PyFloat_FromDouble(st.st_mtim.tv_sec + st.st_mtim.tv_nsec * 1e-9));
}

PyRef ApplySpecification(PyObject* spec, const Status& status);

PyRef ApplyIndex(PyObject* spec, const Status& status) {
  int overflow = 0;
  const long index = PyLong_AsLongAndOverflow(spec, &overflow);
  if (overflow) return InvalidSpecification();
  if (index == -1 && PyErr_Occurred()) return {};
  if (index == kHidden) return PyRef::Borrow(status.hidden ? Py_True : Py_False);
  if (index < 0) return InvalidSpecification();
  if (!status.result) {
    if (index >= kStatusItems) return InvalidSpecification();
    // Item 8 would be the whole seconds; the attribute keeps the fraction.
    return index == 8 ? RawMtime(*status.raw) : RawItem(*status.raw, index);
  }
  if (index == 8) return PyRef::Steal(PyObject_GetAttr(status.result, gState->name_st_mtime.get()));
  PyRef item = PyRef::Steal(PySequence_GetItem(status.result, index));
  if (!item && PyErr_ExceptionMatches(PyExc_IndexError)) {
    PyErr_Clear();
    return InvalidSpecification();
  }
  return item;
}

PyRef ApplyTuple(PyObject* spec, const Status& status) {
  // Bounds the depth of nested selectors like any recursive call.
  const vorn::RecursiveCall guard(" in a value selector");
  if (!guard) return {};
  const Py_ssize_t n = PyTuple_GET_SIZE(spec);
  PyRef values = PyRef::Steal(PyTuple_New(n));
  if (!values) return {};
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyRef value = ApplySpecification(PyTuple_GET_ITEM(spec, i), status);
    if (!value) return {};
    PyTuple_SET_ITEM(values.get(), i, value.release());
  }
  return values;
}

PyRef ApplySpecification(PyObject* spec, const Status& status) {
  if (PyLong_Check(spec)) return ApplyIndex(spec, status);
  if (PyTuple_Check(spec)) return ApplyTuple(spec, status);
  return InvalidSpecification();
}

bool SystemStat(const char* path, struct stat* status) {
  int rc;
  Py_BEGIN_ALLOW_THREADS
  rc = ::stat(path, status);
  Py_END_ALLOW_THREADS
  return rc == 0;
}

// The value of one file. A file the system cannot stat gets the default
// without reaching the replaceable `stat`, and so does one that `stat`
// answers with OSError. While `stat` is os.stat, the one system call serves.
PyRef FileValue(PyObject* module, PyObject* file, PyObject* spec, PyObject* default_value) {
  if (!PyUnicode_Check(file) && !PyBytes_Check(file)) {
    PyErr_SetString(PyExc_TypeError, "every element of seq must be a string");
    return {};
  }
  const PyRef path = FileSystemPath(file);
  if (!path) return {};
  const std::string_view bytes = BytesView(path.get());
  struct stat raw;
  if (HasNul(bytes) || !SystemStat(bytes.data(), &raw)) return PyRef::Borrow(default_value);

  const PyRef stat_function = PyRef::Steal(PyObject_GetAttr(module, gState->name_stat.get()));
  if (!stat_function) return {};
  if (stat_function.get() == gState->os_stat.get())
    return ApplySpecification(spec, Status{nullptr, &raw, IsHiddenPath(bytes)});
  const PyRef status = PyRef::Steal(PyObject_CallOneArg(stat_function.get(), path.get()));
  if (!status) {
    if (!PyErr_ExceptionMatches(PyExc_OSError)) return {};
    PyErr_Clear();
    return PyRef::Borrow(default_value);
  }
  return ApplySpecification(spec, Status{status.get(), nullptr, IsHiddenPath(bytes)});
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
