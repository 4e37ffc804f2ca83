// Names in load and store context: the context switches, name leaves, dotted names, comprehension clauses and named expressions.
#include "zorezive/treeprobe/walker.h"

namespace zorezive::treeprobe {

int VisitStoreContextNode(CNodeWalker*, PyObject*, int) { return NotBuilt("_VisitStoreContextNode"); }

int VisitLoadContextNode(CNodeWalker*, PyObject*) { return NotBuilt("_VisitLoadContextNode"); }

int VisitCompForNode(CNodeWalker*, PyObject*) { return NotBuilt("_VisitCompForNode"); }

int VisitNameLiteral(CNodeWalker*, PyObject*, PyObject*, PyObject*, int32_t) { return NotBuilt("_VisitNameLiteral"); }

int VisitDottedName(CNodeWalker*, PyObject*) { return NotBuilt("_VisitDottedName"); }

int ProcessLoadName(CNodeWalker*, PyObject*) { return NotBuilt("_ProcessLoadName"); }

int VisitNamedExpr(CNodeWalker*, PyObject*) { return NotBuilt("_VisitNamedExpr"); }

}  // namespace zorezive::treeprobe
