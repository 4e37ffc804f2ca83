// Atoms with trailers (attribute, call and subscript chains) and the recording of a bound target with its value's equivalent.
#include "zorezive/treeprobe/walker.h"

namespace zorezive::treeprobe {

int VisitPower(CNodeWalker*, PyObject*) { return NotBuilt("_VisitPower"); }

int VisitAtomExpr(CNodeWalker*, PyObject*) { return NotBuilt("_VisitAtomExpr"); }

int VisitAtomPlusTrailers(CNodeWalker*, PyObject*, PyObject*) { return NotBuilt("_VisitAtomPlusTrailers"); }

int VisitCall(CNodeWalker*, PyObject*, PyObject*, PyObject*) { return NotBuilt("_VisitCall"); }

int AppendEquivNode(CNodeWalker*, PyObject*, PyObject*, PyObject*) { return NotBuilt("_AppendEquivNode"); }

int AppendSubscriptedEquivNode(CNodeWalker*, PyObject*, PyObject*, int32_t) { return NotBuilt("_AppendSubscriptedEquivNode"); }

int AddNodeInfoStr(CNodeWalker*, PyObject*, PyObject*) { return NotBuilt("_AddNodeInfoStr"); }

}  // namespace zorezive::treeprobe
