// Token types for token texts, answered with the byte tokenizer.
#include <cstring>

#include "parsetools/bytetok.h"
#include "stanza.h"

namespace parsetools::stanza {

int GetTokenTypeOfBytes(PyObject* tok, int skip_error_prefix) {
  if (!PyBytes_Check(tok)) {
    PyErr_Format(PyExc_TypeError, "Expected %.16s, got %.200s", "bytes", Py_TYPE(tok)->tp_name);
    return -1;
  }
  const char* text = PyBytes_AS_STRING(tok);
  const char* const end = text + PyBytes_GET_SIZE(tok);
  const size_t prefix_len = sizeof kErrorTokenPrefix - 1;
  if (skip_error_prefix && static_cast<size_t>(end - text) >= prefix_len &&
      std::memcmp(text, kErrorTokenPrefix, prefix_len) == 0) {
    text += prefix_len;
  }
  if (text == end) return kENDMARKER;
  return GetIdForTokenStart(kPython3_0_0_Ops, text, end);
}

// Only the token-type entries are filled: the table's other members belong
// to services this stand-in does not offer. The same function sits in the
// first and the fourteenth slot, the two places importers have looked for it.
void* const* FunctionTable() {
  static void* table[14] = {};
  table[0] = table[13] = reinterpret_cast<void*>(GetTokenTypeOfBytes);
  return table;
}

}  // namespace parsetools::stanza
