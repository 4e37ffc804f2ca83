// The node walker's visits of assignments, for-loop headers and with items, and the matching of targets with values.
#include "zorezive/treeprobe/walker.h"

namespace zorezive::treeprobe {

int VisitExprStmt(CNodeWalker*, PyObject*) { return NotBuilt("_VisitExprStmt"); }

int VisitAssignment(CNodeWalker*, PyObject*) { return NotBuilt("_VisitAssignment"); }

int VisitAugAssign(CNodeWalker*, PyObject*) { return NotBuilt("_VisitAugAssign"); }

int VisitAnnotatedAssign(CNodeWalker*, PyObject*) { return NotBuilt("_VisitAnnotatedAssign"); }

int VisitForStmt(CNodeWalker*, PyObject*) { return NotBuilt("_VisitForStmt"); }

int VisitWithItem(CNodeWalker*, PyObject*) { return NotBuilt("_VisitWithItem"); }

int ProcessTargets(CNodeWalker*, PyObject*, PyObject*, PyObject*) { return NotBuilt("_ProcessTargets"); }

}  // namespace zorezive::treeprobe
