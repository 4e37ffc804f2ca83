// The node walker's visit of case clauses.
#include "zorezive/treeprobe/walker.h"

namespace zorezive::treeprobe {

int VisitCaseStmt(CNodeWalker*, PyObject*) { return NotBuilt("_VisitCaseStmt"); }

}  // namespace zorezive::treeprobe
