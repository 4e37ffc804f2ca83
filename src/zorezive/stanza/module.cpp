// zorezive.stanza: logical-line records and their line types.
#include "common/methods.h"
#include "common/module.h"
#include "common/pyref.h"
#include "zorezive/stanza/stanza.h"

namespace zorezive::stanza {

// Builds the module in one exec pass that runs from imports to classes to parser registration.
// ExecStanza fills the shared gState, copies the parser's names into the module and adds the line
// types and record classes. Last, it hands the finished record class to the parser. Each step
// returns -1 on failure, which ends the pass with the exception set.
vorn::ModuleState<State> gState;

namespace {

using vorn::PyRef;

constexpr char kDoc[] =
    "Logical lines of Python source: CStanza records, their line types and predicates over them.";

// Names re-exported from parsetools.stanza for the script layer.
constexpr const char* kParserNames[] = {"COMMENT_TOKEN",    "CreateStanzaParser",  "kFunctionAttribKind",
                                        "kClassAttribKind", "kGenericAttribKind", "kImportedAttribKind",
                                        "GetIdForTokenStart"};

int AddModuleAttr(PyObject* module, const char* attr, const char* module_name) {
  return vorn::AddObject(module, attr, vorn::Import(module_name).release());
}

int TakeParserNames(PyObject* module, PyObject* parser) {
  for (const char* name : kParserNames) {
    PyObject* const value = PyObject_GetAttrString(parser, name);
    if (!value) {
      // Replaces the lookup's AttributeError, so a missing name fails as a from-import would.
      PyErr_Format(PyExc_ImportError, "cannot import name '%s' from 'parsetools.stanza'", name);
      return -1;
    }
    if (vorn::AddObject(module, name, value) < 0) return -1;
  }
  return 0;
}

int ExecStanza(PyObject* module) {
  // GetTokenString looks up kErrorTokenPrefix in this dictionary on each call that skips the
  // prefix, so rebinding the module's name takes effect.
  gState->module_dict = PyRef::Borrow(PyModule_GetDict(module));
  if (BindTextModules() < 0) return -1;

  const PyRef parser = vorn::Import("parsetools.stanza");
  // The module gets its own reference because parser is still used below.
  if (!parser || vorn::AddObject(module, "_stanza", parser.NewRef()) < 0) return -1;
  if (TakeParserNames(module, parser.get()) < 0) return -1;
  if (AddModuleAttr(module, "_quickpath", "zorezive._quickpath") < 0) return -1;
  if (AddModuleAttr(module, "textkit", "zorezive.textkit") < 0) return -1;

  // AddStanzaClass must come before the registration below, which reads gState->stanza_class;
  // registering last also means an earlier failure leaves the parser's create function unchanged.
  if (SetUpLineTypes(module) < 0 || AddPairBufferClass(module) < 0 || AddPackedPositionsClass(module) < 0 ||
      AddStanzaClass(module) < 0) return -1;

  // The parser makes its logical lines as CStanza records from now on.
  const PyRef ignored = PyRef::Steal(
      PyObject_CallMethod(parser.get(), "SetLogicalCreateFunction", "O", gState->stanza_class.get()));
  return ignored ? 0 : -1;
}

vorn::ModuleInfo gInfo{
    .qualified_name = stanza_api::kModuleName, .short_name = "stanza", .exec = ExecStanza, .state = &gState};

}  // namespace
}  // namespace zorezive::stanza

PyMODINIT_FUNC PyInit_stanza() {
  using namespace zorezive::stanza;
  return vorn::DefineModule<gInfo>(kDoc, kLineTypeRows);
}
