// vornbase.inodeview: file status of many files in one call and directory
// listings. Module set-up, method table and docstrings.
#include <new>

#include "common/module.h"
#include "vornbase/inodeview/inodeview.h"

namespace vornbase::inodeview {

namespace {

using vorn::PyRef;

// C++ errors never reach the interpreter: the only one these calls can meet
// is a failed allocation.
template <class F>
PyObject* Guarded(F&& call) {
  try {
    return call();
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  }
}

PyObject* StatFileSeqFn(PyObject* module, PyObject* args) {
  PyObject *file_seq, *spec, *default_value;
  if (!PyArg_ParseTuple(args, "OOO:StatFileSeq", &file_seq, &spec, &default_value)) return nullptr;
  return Guarded([&] { return StatFileSeq(module, file_seq, spec, default_value); });
}

PyObject* StatAndCompareFileSeqFn(PyObject* module, PyObject* args) {
  PyObject *file_seq, *spec, *default_value, *old_val_seq;
  if (!PyArg_ParseTuple(args, "OOOO:StatAndCompareFileSeq", &file_seq, &spec, &default_value, &old_val_seq)) {
    return nullptr;
  }
  return Guarded([&] { return StatAndCompareFileSeq(module, file_seq, spec, default_value, old_val_seq); });
}

PyObject* ListFilesAndDirsFn(PyObject*, PyObject* args) {
  PyObject* directory;
  int recurse, include_hidden;
  PyObject *ignored1 = nullptr, *ignored2 = nullptr;
  if (!PyArg_ParseTuple(args, "Oii|OO:ListFilesAndDirs", &directory, &recurse, &include_hidden, &ignored1,
                        &ignored2)) {
    return nullptr;
  }
  return Guarded([&] { return ListFilesAndDirs(directory, recurse != 0, include_hidden != 0); });
}

PyDoc_STRVAR(kStatFileSeqDoc,
             "StatFileSeq(file_seq, spec, default) -> list\n\n"
             "One value per file of file_seq (str or bytes paths), in order: spec\n"
             "applied to the file's status, or default when it cannot be read.");
PyDoc_STRVAR(kStatAndCompareFileSeqDoc,
             "StatAndCompareFileSeq(file_seq, spec, default, old_val_seq) -> list\n\n"
             "(file, new value, old value) for each file whose value differs from\n"
             "its old one (default past the end of old_val_seq), in order.");
PyDoc_STRVAR(kListFilesAndDirsDoc,
             "ListFilesAndDirs(directory, recurse, include_hidden[, unused, unused]) -> (files, dirs)\n\n"
             "The paths under directory, split into files and directories; with\n"
             "recurse, each subdirectory (not a link to one) is listed right after\n"
             "its own entry.");

PyMethodDef kFunctions[] = {
    {"StatFileSeq", StatFileSeqFn, METH_VARARGS, kStatFileSeqDoc},
    {"StatAndCompareFileSeq", StatAndCompareFileSeqFn, METH_VARARGS, kStatAndCompareFileSeqDoc},
    {"ListFilesAndDirs", ListFilesAndDirsFn, METH_VARARGS, kListFilesAndDirsDoc},
    {nullptr, nullptr, 0, nullptr}};

PyDoc_STRVAR(kDoc,
             "File status of many files in one call, optionally only of those that\n"
             "changed, and listings of directory trees.\n\n"
             "A value specification is HIDDEN (the hidden flag), 8 (st_mtime as a\n"
             "float), another int n (item n of the status) or a tuple of them.");

int ExecInodeview(PyObject* module) {
  const PyRef os = PyRef::Steal(PyImport_ImportModule("os"));
  if (!os) return -1;
  if (PyModule_AddIntConstant(module, "HIDDEN", kHidden) < 0) return -1;
  if (vorn::AddObject(module, "stat", PyObject_GetAttrString(os.get(), "stat")) < 0) return -1;
  return vorn::AddObject(module, "lstat", PyObject_GetAttrString(os.get(), "lstat"));
}

vorn::ModuleInfo gInfo{"vornbase.inodeview", "inodeview", ExecInodeview};

}  // namespace

}  // namespace vornbase::inodeview

PyMODINIT_FUNC PyInit_inodeview() {
  using namespace vornbase::inodeview;
  return vorn::DefineModule<gInfo>(kDoc, kFunctions);
}
