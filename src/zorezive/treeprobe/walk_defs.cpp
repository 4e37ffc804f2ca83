// The node walker's visits of def and class headers, parameters, lambdas and decorators.
#include "zorezive/treeprobe/walker.h"

namespace zorezive::treeprobe {

int VisitFuncdef(CNodeWalker*, PyObject*) { return NotBuilt("_VisitFuncdef"); }

int VisitParameters(CNodeWalker*, PyObject*) { return NotBuilt("_VisitParameters"); }

int ProcessDefiningArgList(CNodeWalker*, PyObject*) { return NotBuilt("_ProcessDefiningArgList"); }

int VisitLambdaExpr(CNodeWalker*, PyObject*) { return NotBuilt("_VisitLambdaExpr"); }

int ProcessLambdaDefiningArgList(CNodeWalker*, PyObject*) { return NotBuilt("_ProcessLambdaDefiningArgList"); }

int VisitSingleDecorator(CNodeWalker*, PyObject*) { return NotBuilt("_VisitSingleDecorator"); }

int VisitClassdef(CNodeWalker*, PyObject*) { return NotBuilt("_VisitClassdef"); }

}  // namespace zorezive::treeprobe
