// Call records and isinstance.
#include "zorezive/treeprobe/walker.h"

namespace zorezive::treeprobe {

// Nothing is matched or recorded here: both functions hand back what NotBuilt returns for their
// own names.
int ProcessFunctionCall(CNodeWalker*, PyObject*, PyObject*) { return NotBuilt("_ProcessFunctionCall"); }

int ProcessIsInstanceCall(CNodeWalker*, PyObject*) { return NotBuilt("_ProcessIsInstanceCall"); }

}  // namespace zorezive::treeprobe
