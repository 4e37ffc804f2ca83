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

// Only an exact str is typed in place; anything else takes the entry's road,
// which refuses a str subclass.
int TokenTypeOf(PyObject* text) {
  return PyUnicode_CheckExact(text) ? _quickpath_api::TokenTypeOfText(text) : _quickpath_api::GetTokenType(text, 0, 0);
}

}  // namespace zorezive::stanza
