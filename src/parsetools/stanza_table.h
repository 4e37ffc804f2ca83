// The native function table of the logical-line parser module
// parsetools.stanza, as its capsule "kStanzaFunctionTable" hands it out: the
// entry indexes by name, for the module that publishes the table and for
// every module that calls into it; and the native maker through which the
// parser makes its lines while the create function is a class that
// publishes one for itself.
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>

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

// ---- the native road from the parser to a record class ----
//
// The parser makes each logical line by calling the registered create
// function as create(indent, start_line, line_count, toks, positions,
// spaces_in_indent, tabs_in_indent, incomplete, line_text). A record class
// may also publish, for itself alone (vorn::binding::PublishClassEntry), a
// native maker that makes the very record that call would: while that class
// is the create function, the parser hands the fields over without making
// the argument objects or going through the call.

// The fields of one logical line, as the call's arguments would carry them.
// The objects are borrowed.
struct LineFields {
  Py_ssize_t indent;
  Py_ssize_t start_line;
  Py_ssize_t line_count;
  PyObject* toks;       // the token texts (a tuple or a list of str)
  PyObject* positions;  // their positions, the same kind of sequence; or nullptr:
  // the positions as position_count (row, column) pairs of 32-bit numbers at
  // position_pairs (row, column, row, column, ...), which the maker keeps
  // packed. Only the native road hands them over this way.
  const int32_t* position_pairs;
  Py_ssize_t position_count;
  bool spaces_in_indent;
  bool tabs_in_indent;
  bool incomplete;
  PyObject* line_text;  // str
};

// The maker: a new record, or nullptr with an exception set.
using MakeLineFn = PyObject* (*)(const LineFields* fields);

// Where the class publishes the maker, and the capsule's name.
inline constexpr char kLineMakerKey[] = "__vorn_linemaker__";
inline constexpr char kLineMakerCapsule[] = "parsetools.stanza.MakeLine";

}  // namespace parsetools::stanza_table
