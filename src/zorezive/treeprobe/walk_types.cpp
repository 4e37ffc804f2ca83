// Type equivalents of value expressions: typed literals, string instances,
// plain equivalents and operator expressions, with element trailers.
#include "zorezive/treeprobe/walker.h"

namespace zorezive::treeprobe {

PyObject* TypeEquivForNode(CNodeWalker*, PyObject*, PyObject*) {
  NotBuilt("_TypeEquivForNode");
  return nullptr;
}

PyObject* TypeEquivForOperatorExpression(CNodeWalker*, PyObject*) {
  NotBuilt("_TypeEquivForOperatorExpression");
  return nullptr;
}

}  // namespace zorezive::treeprobe
