// The primary scanners' objects and tables, shared by single.cpp and
// wholefile.cpp.
#pragma once

#include <Python.h>

#include "zorezive/nestsweep/nestsweep.h"

namespace zorezive::nestsweep {

// _CScannerBase, the base the primary scanners derive from.
extern PyTypeObject* gScannerBaseType;

struct Single {
  ScannerBaseObject base;
  PyObject* fLocation;
  PyObject* fScopeName;
  PyObject* fAnalysis;  // _kNoValue until looked up
  PyObject* fPerFileInfo;
  PyObject* _fStackItem;
  PyObject* fScopeDef;
  PyObject* fContainingClassDef;
  PyObject* fDecoratorLogicals;
  PyObject* fBody;
  PyObject* fInfo;
  PyObject* _fInSimpleConditional;
  PyObject* fSelfDotName;
  PyObject* fTypeEquivs;
  PyObject* fInstTypeEquivs;
  PyObject* fDomains;
  PyObject* fFirstNameSet;
  PyObject* fFirstNameGet;
  PyObject* fFirstAttribSet;
  PyObject* fFirstTypeHintSet;
  bool _fPyiFile;
  bool fIsAsyncDef;
  bool fEntireScopeScanned;
  bool fFileDoesntExist;
  bool _fNotFound;
  bool fScopeDefScanned;
  bool fBodyLogicalsScanned;
  Py_ssize_t fLogicalIndex;
  Py_ssize_t fNotParsedCount;
  Py_ssize_t fWalkCutShortCount;  // of those, lines whose walk stopped at a limit
  bool fReady;  // __init__ ran
};

// The table of CSingleScopePrimaryScanner, in its fixed order. Timed
// operations answer 1 when time ran out, 0 when done, -1 on error.
struct SingleOps {
  ScannerBaseOps base;  // destroy, Scan, _SetScanState
  int (*__GetAnalysis)(Single*, double end_time);
  int (*_CB_LogicalCacheModified)(Single*, PyObject* logical_cache, PyObject* delta);
  int (*__GetScopeDef)(Single*, double end_time);
  PyRef (*_FindDecoratorLogicals)(Single*);
  int (*_GetBody)(Single*, double end_time);
  int (*__ScanDefiningScopeDef)(Single*, double end_time);
  int (*__ProcessSingleInfoStr)(Single*, PyObject* name, PyObject* istr);
  int (*__AddPerName)(Single*, PyObject* by_name_dict, PyObject* name, PyObject* single_equiv);
  int (*__FinalizeNameDict)(Single*, PyObject* by_name, PyObject* defined, PyObject* used, PyObject* hinted);
  int (*_TryAnalyzeSingleLogical)(Single*, PyObject* logical);
  int (*__ScanBodyLogicals)(Single*, double end_time);
  int (*_UpdateSimpleConditional)(Single*, PyObject* logical);
  int (*_IsSimpleCondition)(Single*, PyObject* tok_list);
  int (*_ScanSingleScopeDefInBody)(Single*, PyObject* logical, Py_ssize_t logical_i);
  PyRef (*_GetScopeDefInfoBytes)(Single*);
  PyRef (*_RewriteCommentInfo)(Single*, PyObject* logical, PyObject* name, PyObject* istr);
  PyRef (*_RewriteCommentInfoForMethod)(Single*, PyObject* logical, PyObject* name, PyObject* istr);
  int (*_AddStandardModuleNames)(Single*);
  int (*_AddToFirstDict)(Single*, PyObject* name, PyObject* first_dict);
  PyRef (*_FindDecoratorDottedName)(Single*, PyObject* logical);
  PyObject* (*SaveToInfoCache)(Single*, bool can_write);
};

int AddSingleScannerClass(PyObject* module);
int AddWholeFileScannerClass(PyObject* module);
int BindLineTypes();
// CreateClassInstInfo: the instance record of a class (a new reference).
PyObject* CreateClassInstInfo(PyObject* cls_info, PyObject* method_info_list, PyObject* scan_name);
extern PyMethodDef kInstanceRows[];

}  // namespace zorezive::nestsweep
