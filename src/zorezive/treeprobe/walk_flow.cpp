// The node walker's visits of global, nonlocal, return, yield and except clauses.
#include "zorezive/treeprobe/walker.h"

namespace zorezive::treeprobe {

int VisitGlobalStmt(CNodeWalker*, PyObject*) { return NotBuilt("_VisitGlobalStmt"); }

int VisitNonlocalStmt(CNodeWalker*, PyObject*) { return NotBuilt("_VisitNonlocalStmt"); }

int VisitReturn(CNodeWalker*, PyObject*) { return NotBuilt("_VisitReturn"); }

int VisitYield(CNodeWalker*, PyObject*) { return NotBuilt("_VisitYield"); }

int VisitExceptClause(CNodeWalker*, PyObject*) { return NotBuilt("_VisitExceptClause"); }

}  // namespace zorezive::treeprobe
