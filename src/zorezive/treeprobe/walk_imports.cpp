// The node walker's visits of import statements.
#include "zorezive/treeprobe/walker.h"

namespace zorezive::treeprobe {

int VisitImportNames(CNodeWalker*, PyObject*) { return NotBuilt("_VisitImportNames"); }

int VisitFromImport(CNodeWalker*, PyObject*) { return NotBuilt("_VisitFromImport"); }

}  // namespace zorezive::treeprobe
