// Token types for token texts, answered with the byte tokenizer.
#include <cstring>
#include <type_traits>

#include "common/args.h"
#include "parsetools/bytetok.h"
#include "parsetools/stanza_table.h"
#include "stanza.h"

namespace parsetools::stanza {

int GetTokenTypeOfBytes(PyObject* tok, int skip_error_prefix) {
  if (!PyBytes_Check(tok)) {
    vorn::RaiseExpected("bytes", tok);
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
// to services this stand-in does not offer.
void* const* FunctionTable() {
  static_assert(std::is_same_v<decltype(&GetTokenTypeOfBytes), stanza_table::TokenTypeFn>);
  static void* table[stanza_table::kEntryCount] = {};
  void* const token_type = reinterpret_cast<void*>(GetTokenTypeOfBytes);
  table[stanza_table::kTokenTypeFirstEntry] = token_type;
  table[stanza_table::kTokenType] = token_type;
  return table;
}

}  // namespace parsetools::stanza
