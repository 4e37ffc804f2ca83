// Operation tables of the node classes whose operations the module's own
// walkers and converter call natively (the expression classes that other
// modules bind are in treeprobe_api.h). Each table begins with its base's.
// Results follow the error channels of treeprobe_api.h: objects are new
// references or nullptr with an exception set, truth answers 1, 0 or
// kTruthFailed, counts never fail.
#pragma once

#include "zorezive/treeprobe/treeprobe_api.h"

namespace zorezive::treeprobe_api {

struct CStarExpressionOps {
  CExpressionOps expression;
  PyObject* (*GetStarredExpression)(CNode* self);
};

// ---- sequences and comprehension clauses ----

struct CTestListStarExprOps {
  CExpressionOps expression;
  int (*IsTuple)(CNode* self);
  int (*IsGenExpr)(CNode* self);
};

// A list display's content under the 2.7 grammar: a CNode, so its count and
// element operations are its own (count first), the index any object.
struct CListmakerNodeOps {
  CNodeOps node;
  int32_t (*GetSubExprCount)(CNode* self);
  PyObject* (*GetSubExpr)(CNode* self, PyObject* i);
};

struct CCompForNodeOps {
  CNodeOps node;
  int (*IsAsync)(CNode* self);
  PyObject* (*GetTargetNode)(CNode* self);
  PyObject* (*GetInNode)(CNode* self);
  PyObject* (*GetCompIterNode)(CNode* self);
};

// ---- attribute, call and subscript chains; unary and named expressions ----

struct CAtomExprOps {
  CExpressionOps expression;
  PyObject* (*GetPrefix)(CNode* self);
  PyObject* (*GetAtom)(CNode* self);
  PyObject* (*GetTrailers)(CNode* self);  // a new list
};

struct CPowerOps {
  CExpressionOps expression;
  PyObject* (*GetAtom)(CNode* self);
  PyObject* (*GetTrailers)(CNode* self);  // a new list
  PyObject* (*GetExponentNode)(CNode* self);
};

struct CFactorExprOps {
  CExpressionOps expression;
  PyObject* (*GetUnaryOperator)(CNode* self);
};

struct CNamedExprOps {
  CExpressionOps expression;
  PyObject* (*GetAssignedName)(CNode* self);
  PyObject* (*GetRightHandExpression)(CNode* self);
};

// ---- literals ----

struct CNumberLiteralOps {
  CExpressionOps expression;
  int (*IsFloat)(CNode* self);
  PyObject* (*GetNumericValue)(CNode* self);  // int, float or None
};

struct CStringLiteralOps {
  CExpressionOps expression;
  int (*IsUnicode)(CNode* self);
  int (*IsBytes)(CNode* self);
  PyObject* (*GetStringContents)(CNode* self);
  PyObject* (*GetStringValue)(CNode* self);
};

// ---- compound statement headers ----

struct CClassdefStmtOps {
  CNodeOps node;
  PyObject* (*GetClassName)(CNode* self);
  PyObject* (*GetBaseClassList)(CNode* self);  // list of CArgInfo
};

struct CFuncdefStmtOps {
  CNodeOps node;
  PyObject* (*GetFunctionName)(CNode* self);
  PyObject* (*GetParameters)(CNode* self);
  PyObject* (*GetReturnType)(CNode* self);
  PyObject* (*GetSuite)(CNode* self);
};

// CIfStmt and CMatchStmt.
struct CTestStmtOps {
  CNodeOps node;
  PyObject* (*GetTestExpression)(CNode* self);
};

struct CCaseStmtOps {
  CNodeOps node;
  PyObject* (*GetPattern)(CNode* self);
  PyObject* (*GetGuard)(CNode* self);
  PyObject* (*GetBody)(CNode* self);
};

struct CForStmtOps {
  CNodeOps node;
  PyObject* (*GetTarget)(CNode* self);
  PyObject* (*GetInExpression)(CNode* self);
  PyObject* (*GetBody)(CNode* self);
  PyObject* (*GetElseBody)(CNode* self);
};

struct CWithStmtOps {
  CNodeOps node;
  PyObject* (*GetWithItems)(CNode* self);  // a new list of CWithItem
};

struct CWithItemOps {
  CNodeOps node;
  PyObject* (*GetExpression)(CNode* self);
  PyObject* (*GetTarget)(CNode* self);
};

struct CExceptClauseOps {
  CNodeOps node;
  PyObject* (*GetExceptionType)(CNode* self);
  PyObject* (*GetTarget)(CNode* self);
};

struct CSingleDecoratorOps {
  CNodeOps node;
  PyObject* (*GetDottedName)(CNode* self);
  PyObject* (*GetUsedArgList)(CNode* self);  // list of CArgInfo
};

// The table a node carries, as the class's own table type.
template <class Ops>
const Ops* TableOf(CNode* node) {
  return reinterpret_cast<const Ops*>(node->ops);
}

}  // namespace zorezive::treeprobe_api
