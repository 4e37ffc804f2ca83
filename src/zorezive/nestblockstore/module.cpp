// zorezive.nestblockstore: keeps the scope names of a file's logical lines
// right after each edit and reports the scopes an edit touched
// (CChangeFinder), and serves the bodies and defining lines of scopes
// (CNestBlockStore).
#include "common/methods.h"
#include "common/module.h"
#include "zorezive/nestblockstore/finder.h"
#include "zorezive/nestblockstore/nestblockstore.h"

namespace zorezive::nestblockstore {

// Sets the module up on import: binds the native interfaces it depends on, fills gState with the
// modules and interned names used for lookups by name, then adds the two classes and a constant.
// The order matters, because the classes' code relies on the bindings and on gState. A step that
// fails ends the setup with -1.
vorn::ModuleState<State> gState;

namespace {

using vorn::Interned;
using vorn::Import;

PyDoc_STRVAR(kModuleDoc,
             "Scope names of a file's logical lines kept right after each edit, and the bodies and\n"
             "defining lines of its scopes.");

int ExecNestblockstore(PyObject* module) {
  if (textkit::Bind() < 0 || _quickpath_api::Bind() < 0 || stanza::Bind() < 0 || namefacts::Bind() < 0 ||
      destroyable::Bind() < 0) {
    return -1;
  }
  State& s = *gState;
  s.quickpath = Import(_quickpath_api::kModuleName);
  s.namefacts = Import(namefacts::kModuleName);
  s.index_for_lineno = Interned("IndexForLineno");
  s.find_index_of_logical = Interned("FindIndexOfLogical");
  s.leaf_scope_name_has_index = Interned("LeafScopeNameHasIndex");
  // The five results are tested together, before a class exists that could use an empty reference.
  if (!s.quickpath || !s.namefacts || !s.index_for_lineno || !s.find_index_of_logical ||
      !s.leaf_scope_name_has_index) {
    return -1;
  }
  // The finder's methods come from four tables; a row missing from them does not appear on the
  // class.
  if (AddChangeFinderClass(module, vorn::JoinRows({kFinderRows, kPassesRows, kIndicesRows, kRescanRows})) < 0 ||
      AddNestBlockStoreClass(module) < 0) {
    return -1;
  }
  return vorn::AddObject(module, "_kNotFound", vorn::NewNone());
}

vorn::ModuleInfo gInfo{.qualified_name = "zorezive.nestblockstore",
                       .short_name = "nestblockstore",
                       .exec = ExecNestblockstore,
                       .state = &gState};

}  // namespace

}  // namespace zorezive::nestblockstore

// CPython finds this entry by name: PyInit_ plus the last part of the module's dotted name.
PyMODINIT_FUNC PyInit_nestblockstore() {
  namespace here = zorezive::nestblockstore;
  return vorn::DefineModule<here::gInfo>(here::kModuleDoc, here::kLinesRows);
}
