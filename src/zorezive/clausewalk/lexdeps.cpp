// The statement reader's use of lexfeed's tokenizer, through its table.
#include "common/args.h"
#include "common/pyref.h"
#include "common/types.h"
#include "zorezive/clausewalk/clausewalk.h"
#include "zorezive/lexfeed/lexfeed_api.h"

namespace zorezive::clausewalk {

namespace {

using lexfeed_api::CTokenizer;

CTokenizer* AsTokenizer(PyObject* tokenizer) { return vorn::As<CTokenizer>(tokenizer); }

}  // namespace

// Has to succeed before the other functions here are used: they go through lexfeed's table and
// type, and NewPythonTokenizer reads the module kept in gState.
int BindLexfeed() {
  if (lexfeed_api::Bind() < 0) return -1;
  gState->lexfeed_module = vorn::Import(lexfeed_api::kModuleName);
  return gState->lexfeed_module ? 0 : -1;
}

PyObject* NewPythonTokenizer() {
  using vorn::PyRef;
  PyObject* const lexfeed = gState->lexfeed_module.get();
  // Looked up again for every reader, so rebinding CPythonTokenizer or kDefaultOperators in
  // lexfeed affects readers constructed afterwards.
  const PyRef factory = PyRef::Steal(PyObject_GetAttrString(lexfeed, "CPythonTokenizer"));
  if (!factory) return nullptr;
  const PyRef operators = PyRef::Steal(PyObject_GetAttrString(lexfeed, "kDefaultOperators"));
  if (!operators) return nullptr;
  // With no text to start from, the reader's first NextToken finds nothing and GetToken loads the
  // first line.
  const PyRef empty = PyRef::Steal(PyBytes_FromStringAndSize(nullptr, 0));
  if (!empty) return nullptr;
  PyRef tokenizer = PyRef::Steal(PyObject_CallFunctionObjArgs(factory.get(), empty.get(), operators.get(), nullptr));
  if (!tokenizer) return nullptr;
  // The reader reads the tokenizer's fields directly: it must be one.
  if (!PyObject_TypeCheck(tokenizer.get(), lexfeed_api::CTokenizerType)) {
    vorn::RaiseExpected("CTokenizer", tokenizer.get());
    return nullptr;
  }
  return tokenizer.release();
}

// The tokenizer must come from NewPythonTokenizer; the reader's CheckInitialised turns away a None
// before calling this.
int SetFragment(PyObject* tokenizer, PyObject* fragment) {
  return lexfeed_api::CTokenizerOpsTable->SetFragment(AsTokenizer(tokenizer), fragment);
}

// On 0 the fragment is used up, and GetToken then asks for another line.
int NextToken(PyObject* tokenizer) { return lexfeed_api::CTokenizerOpsTable->NextToken(AsTokenizer(tokenizer)); }

PyObject* GetCurrentToken(PyObject* tokenizer) {
  return lexfeed_api::CTokenizerOpsTable->GetCurrentToken(AsTokenizer(tokenizer));
}

// While this is false, GetToken with join set keeps appending pieces, which is how a token
// spanning several lines becomes one.
bool TokenComplete(PyObject* tokenizer) { return AsTokenizer(tokenizer)->fComplete != 0; }

int32_t TokenType(PyObject* tokenizer) { return static_cast<int32_t>(AsTokenizer(tokenizer)->fTokType); }

}  // namespace zorezive::clausewalk
