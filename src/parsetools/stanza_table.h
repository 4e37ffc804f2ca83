// The native function table of the logical-line parser module
// parsetools.stanza, as its capsule "kStanzaFunctionTable" hands it out: the
// entry indexes by name, for the module that publishes the table and for
// every module that calls into it.
#pragma once

#include <Python.h>

#include <cstddef>

namespace parsetools::stanza_table {

// The name the capsule is requested under.
inline constexpr char kCapsuleName[] = "kStanzaFunctionTable";

// The parser module's function that hands out the capsule.
inline constexpr char kGetTableFunction[] = "GetDirectStanzaFunctionTable";

// Entries of the table. The token-type function stands in two places: the
// one _quickpath calls, and the first entry, where other callers have looked
// for it. The members in between belong to services callers here never use.
enum Entry : std::size_t {
  kTokenTypeFirstEntry = 0,
  kTokenType = 13,
  kEntryCount = 14,
};

// The token-type entry: the type id of the token at the start of tok (a
// bytes object), skipping the error-token prefix when skip_error_prefix is 1;
// -1 with an exception set.
using TokenTypeFn = int (*)(PyObject* tok, int skip_error_prefix);

}  // namespace parsetools::stanza_table
