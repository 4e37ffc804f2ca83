// vornbase.inodeview: file status of many files in one call and directory
// listings. Module set-up.
#include "common/methods.h"
#include "vornbase/inodeview/inodeview.h"

namespace vornbase::inodeview {

// Shared by the module's files: ExecInodeview fills it at import, and FileValue and ApplyIndex in
// statseq.cpp read it for the files they handle.
vorn::ModuleState<State> gState;

namespace {

using vorn::PyRef;

PyDoc_STRVAR(kDoc,
             "File status of many files in one call, optionally only of those that\n"
             "changed, and listings of directory trees.\n\n"
             "A value selector is HIDDEN (the hidden flag), 8 (st_mtime as a\n"
             "float), another int n (item n of the status) or a tuple of them.");

int ExecInodeview(PyObject* module) {
  gState->name_stat = vorn::Interned("stat");
  gState->name_st_mtime = vorn::Interned("st_mtime");
  if (!gState->name_stat || !gState->name_st_mtime) return -1;
  const PyRef os = vorn::Import("os");
  if (!os) return -1;
  if (PyModule_AddIntConstant(module, "HIDDEN", kHidden) < 0) return -1;
  // Kept apart from the module attribute `stat`, which a script may replace. FileValue compares
  // the two by identity: while they are the same object it uses the system's answer directly,
  // otherwise it calls the replacement.
  gState->os_stat = PyRef::Steal(PyObject_GetAttrString(os.get(), "stat"));
  if (!gState->os_stat) return -1;
  // The extra reference is for the module, so replacing the attribute leaves the state's own
  // object alive.
  if (vorn::AddObject(module, "stat", Py_NewRef(gState->os_stat.get())) < 0) return -1;
  return vorn::AddObject(module, "lstat", PyObject_GetAttrString(os.get(), "lstat"));
}

vorn::ModuleInfo gInfo{
    .qualified_name = "vornbase.inodeview", .short_name = "inodeview", .exec = ExecInodeview, .state = &gState};

}  // namespace

}  // namespace vornbase::inodeview

PyMODINIT_FUNC PyInit_inodeview() {
  using namespace vornbase::inodeview;
  return vorn::DefineModule<gInfo>(kDoc, vorn::JoinRows({kStatSeqRows, kListingRows}));
}
