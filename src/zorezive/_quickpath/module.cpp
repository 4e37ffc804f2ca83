// zorezive._quickpath: token functions and the byte-tokenizer cursor, the
// sorted info-bytes merge and small primitives, time budgets and the logger,
// and searches of logical-line lists. The module and its set-up.
#include "common/binding.h"
#include "common/methods.h"
#include "common/module.h"
#include "common/pyref.h"
#include "zorezive/_quickpath/quickpath.h"
#include "zorezive/textkit/textkit_api.h"

namespace zorezive::_quickpath {

// Sets up the _quickpath extension module when Python imports it. PyInit__quickpath passes the
// joined method rows to DefineModule, and gInfo names ExecQuickpath as the step that fills the
// module. That step sets the pointers the public header's helpers go through, binds the textkit
// and parsetools.stanza entries, then adds the token constants, the classes and the exported
// entries. The clock comes last, so TimeFunc stays None while the earlier steps run.
vorn::ModuleState<State> gState;

namespace {

using vorn::PyRef;
namespace api = _quickpath_api;
namespace table = parsetools::stanza_table;

constexpr char kModuleDoc[] =
    "Token functions over the byte tokenizer, the byte-tokenizer cursor, the sorted info-bytes merge, time "
    "budgets, the logger and searches of logical-line lists.";

// The token-type function of the logical-line parser module's table.
int BindStanzaTable() {
  const PyRef stanza = vorn::Import("parsetools.stanza");
  if (!stanza) return -1;
  const PyRef capsule = PyRef::Steal(PyObject_CallMethod(stanza.get(), table::kGetTableFunction, nullptr));
  if (!capsule) return -1;
  // PyCapsule_GetPointer compares the capsule's name and fails with an exception on a mismatch, so
  // a table published under another name is refused before it is indexed.
  void* const* const entries = static_cast<void* const*>(PyCapsule_GetPointer(capsule.get(), table::kCapsuleName));
  if (!entries) return -1;
  gStanzaTokenType = reinterpret_cast<table::TokenTypeFn>(entries[table::kTokenType]);
  if (!gStanzaTokenType) {
    PyErr_Format(PyExc_ImportError, "%s has no token-type function", table::kCapsuleName);
    return -1;
  }
  return 0;
}

// Collects the names in a separate dict and merges them in one update, so a failure while building
// an entry leaves the module's namespace without a partial set.
int AddTokenIds(PyObject* module) {
  const PyRef ids = PyRef::Steal(PyDict_New());
  if (!ids) return -1;
  for (int i = 0; i < parsetools::kTokenIdNameCount; ++i) {
    const parsetools::TokenIdName& entry = parsetools::kTokenIdNames[i];
    const PyRef name = PyRef::Steal(PyUnicode_FromFormat("kTokenId_%s", entry.name));
    const PyRef value = PyRef::Steal(PyLong_FromLong(entry.id));
    if (!name || !value || PyDict_SetItem(ids.get(), name.get(), value.get()) < 0) return -1;
  }
  return PyDict_Update(PyModule_GetDict(module), ids.get());
}

int ExecQuickpath(PyObject* module) {
  // The inline helpers of the public header reach this module's own entries.
  api::TimeFunc = &TimeFunc;
  api::FindStringEndNonNested = FindStringEndNonNested;
  vorn::SetRef(TimeFunc, vorn::NewNone());

  if (textkit_api::Bind() < 0) return -1;
  const PyRef time = vorn::Import("time");
  // traceback only has to be importable, and its reference is dropped at once; time is held for
  // the clock lookup below.
  if (!time || !vorn::Import("traceback")) return -1;
  if (BindStanzaTable() < 0 || AddTokenIds(module) < 0) return -1;
  if (AddBytesTokenizerClass(module) < 0 || AddLoggerClass(module) < 0) return -1;
  if (!VORN_EXPORT_ENTRIES(module, ZOREZIVE_QUICKPATH_ENTRIES)) return -1;

  PyObject* const clock = PyObject_GetAttrString(time.get(), "time");
  if (!clock) return -1;
  // SetRef takes over the new reference in clock, so there is nothing to release here.
  vorn::SetRef(TimeFunc, clock);
  return 0;
}

vorn::ModuleInfo gInfo{
    .qualified_name = api::kModuleName, .short_name = "_quickpath", .exec = ExecQuickpath, .state = &gState};

}  // namespace
}  // namespace zorezive::_quickpath

PyMODINIT_FUNC PyInit__quickpath() {
  using namespace zorezive::_quickpath;
  return vorn::DefineModule<gInfo>(kModuleDoc,
                                   vorn::JoinRows({kTokenRows, kTimeRows, kPrimitiveRows, kStanzaListRows}));
}
