// The entries zorezive.stanza binds from textkit and _quickpath.
#include "zorezive/_quickpath/_quickpath_api.h"
#include "zorezive/stanza/stanza.h"
#include "zorezive/textkit/textkit_api.h"

namespace zorezive::stanza {

int BindTextModules() {
  if (textkit_api::Bind() < 0) return -1;
  return _quickpath_api::Bind();
}

PyObject* AsStr(PyObject* value) { return textkit_api::AsStr(value, 0, textkit_api::kToEnd); }

int TokenTypeOf(PyObject* text) { return _quickpath_api::TokenTypeOfText(text); }

}  // namespace zorezive::stanza
