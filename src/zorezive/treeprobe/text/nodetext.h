// The node-to-text converter for the module's own callers (the walkers):
// making one and calling its operations through its table.
#pragma once

#include "zorezive/treeprobe/treeprobe.h"

namespace zorezive::treeprobe {

using api::CNodeToTextConverterImpl;
using api::CNodeToTextConverterImplOps;

// Registers CNodeToTextConverter and CNodeToTextConverterImpl. 0, or -1.
int AddConverterClasses(PyObject* module);

// A new CNodeToTextConverterImpl with the three options; nullptr with an
// error set.
PyObject* NewNodeToTextConverter(bool include_bracket_text, bool include_string_contents, bool include_arg_text);

inline const CNodeToTextConverterImplOps& ConverterOps(PyObject* converter) {
  return *static_cast<const CNodeToTextConverterImplOps*>(vorn::As<CNodeToTextConverterImpl>(converter)->base.ops);
}

// The text of a node (bytes, a new reference), None when it cannot be
// written under the options, nullptr with an error set. `converter` is a
// CNodeToTextConverterImpl.
inline PyObject* TextForNode(PyObject* converter, PyObject* node, bool dotted_name_only = false,
                             bool discard_simple_parens = true, bool literal_only = false,
                             bool add_parens_if_operator = false) {
  return ConverterOps(converter).TextForNode(vorn::As<CNodeToTextConverterImpl>(converter), node, dotted_name_only,
                                             discard_simple_parens, literal_only, add_parens_if_operator);
}

// The text of a head followed by some of its trailers (a list of CTrailer).
inline PyObject* TextForAtomPlusTrailers(PyObject* converter, PyObject* atom, PyObject* trailers,
                                         bool dotted_name_only = false, bool discard_simple_parens = true,
                                         bool literal_only = false) {
  return ConverterOps(converter).TextForAtomPlusTrailers(vorn::As<CNodeToTextConverterImpl>(converter), atom, trailers,
                                                         dotted_name_only, discard_simple_parens, literal_only);
}

}  // namespace zorezive::treeprobe
