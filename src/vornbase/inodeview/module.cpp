// vornbase.inodeview: file status of many files in one call and directory
// listings. Module set-up, method table and docstrings.
#include "common/args.h"
#include "common/methods.h"
#include "vornbase/inodeview/inodeview.h"

namespace vornbase::inodeview {

vorn::ModuleState<State> gState;

namespace {

using vorn::PyRef;

PyObject* PyStatFileSeq(PyObject* module, PyObject* const* args, Py_ssize_t nargs) {
  if (!vorn::CheckPositional("StatFileSeq", nargs, nullptr, 3, 3)) return nullptr;
  return StatFileSeq(module, args[0], args[1], args[2]);
}

PyObject* PyStatAndCompareFileSeq(PyObject* module, PyObject* const* args, Py_ssize_t nargs) {
  if (!vorn::CheckPositional("StatAndCompareFileSeq", nargs, nullptr, 4, 4)) return nullptr;
  return StatAndCompareFileSeq(module, args[0], args[1], args[2], args[3]);
}

// An int argument read as a flag.
bool AsFlag(PyObject* arg, bool* flag) {
  const long value = PyLong_AsLong(arg);
  if (value == -1 && PyErr_Occurred()) return false;
  *flag = value != 0;
  return true;
}

// The two arguments after include_hidden are accepted and ignored.
PyObject* PyListFilesAndDirs(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  if (!vorn::CheckPositional("ListFilesAndDirs", nargs, nullptr, 3, 5)) return nullptr;
  bool recurse, include_hidden;
  if (!AsFlag(args[1], &recurse) || !AsFlag(args[2], &include_hidden)) return nullptr;
  return ListFilesAndDirs(args[0], recurse, include_hidden);
}

PyDoc_STRVAR(kStatFileSeqDoc,
             "StatFileSeq(file_seq, spec, default, /) -> list\n\n"
             "One value per file of file_seq (str or bytes paths), in order: spec\n"
             "applied to the file's status, or default when it cannot be read.");
PyDoc_STRVAR(kStatAndCompareFileSeqDoc,
             "StatAndCompareFileSeq(file_seq, spec, default, old_val_seq, /) -> list\n\n"
             "(file, new value, old value) for each file whose value differs from\n"
             "its old one (default past the end of old_val_seq), in order.");
PyDoc_STRVAR(kListFilesAndDirsDoc,
             "ListFilesAndDirs(directory, recurse, include_hidden[, unused, unused], /) -> (files, dirs)\n\n"
             "The paths under directory, split into files and directories; with\n"
             "recurse, each subdirectory (not a link to one) is listed right after\n"
             "its own entry.");

PyMethodDef kFunctions[] = {
    vorn::Method<&PyStatFileSeq>("StatFileSeq", kStatFileSeqDoc),
    vorn::Method<&PyStatAndCompareFileSeq>("StatAndCompareFileSeq", kStatAndCompareFileSeqDoc),
    vorn::Method<&PyListFilesAndDirs>("ListFilesAndDirs", kListFilesAndDirsDoc),
    vorn::kMethodsEnd};

PyDoc_STRVAR(kDoc,
             "File status of many files in one call, optionally only of those that\n"
             "changed, and listings of directory trees.\n\n"
             "A value selector is HIDDEN (the hidden flag), 8 (st_mtime as a\n"
             "float), another int n (item n of the status) or a tuple of them.");

int ExecInodeview(PyObject* module) {
  gState->name_stat = PyRef::Steal(PyUnicode_InternFromString("stat"));
  gState->name_st_mtime = PyRef::Steal(PyUnicode_InternFromString("st_mtime"));
  if (!gState->name_stat || !gState->name_st_mtime) return -1;
  const PyRef os = PyRef::Steal(PyImport_ImportModule("os"));
  if (!os) return -1;
  if (PyModule_AddIntConstant(module, "HIDDEN", kHidden) < 0) return -1;
  if (vorn::AddObject(module, "stat", PyObject_GetAttrString(os.get(), "stat")) < 0) return -1;
  return vorn::AddObject(module, "lstat", PyObject_GetAttrString(os.get(), "lstat"));
}

vorn::ModuleInfo gInfo{
    .qualified_name = "vornbase.inodeview", .short_name = "inodeview", .exec = ExecInodeview, .state = &gState};

}  // namespace

}  // namespace vornbase::inodeview

PyMODINIT_FUNC PyInit_inodeview() {
  using namespace vornbase::inodeview;
  return vorn::DefineModule<gInfo>(kDoc, kFunctions);
}
