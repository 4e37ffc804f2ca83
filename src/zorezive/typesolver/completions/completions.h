// The completions builder's layout and operation table, for the parts of
// the module that call back into a builder natively (the special-cased
// supports add their names through it), and the name finder's.
#pragma once

#include <Python.h>

#include "zorezive/typesolver/typesolver.h"

namespace zorezive::typesolver {

struct CompletionsBuilder;

// _CCompletionsBuilder's table, in slot order. Objects are new references;
// int results are 0 (or a truth) or -1 with an error set.
struct CompletionsBuilderOps {
  using Self = CompletionsBuilder;
  using O = PyObject*;
  ds::CDestroyableOps base;
  int (*Build)(Self*, O resolved, O ctx);
  O (*_FindInvocationKeywordArgs)(Self*, O reduced);  // a new set
  int (*_AddAllNamesFromResolved)(Self*, O resolved, long depth, O ctx);
  O (*GetCompletionsDict)(Self*);
  O (*_GetScopeIter)(Self*, O single_r, O ctx);  // a _CNestRecordIter or None
  int (*_AddToCompletionNames)(Self*, O info_iter, O ctx);
  int (*_AddNamesFromInfoBytesDict)(Self*, O info_iter, O info, int inst_names, int include_private, int imported,
                                    O ctx);
  // False (not added) or None.
  O (*_MaybeAddSingleName)(Self*, O info_iter, O info, O name, O compound_ibytes, int inst_names, O scope,
                           int imported, int from_base_cls, O ctx);
  int (*_AddFullyScopedToDicts)(Self*, O fully_scoped, O domains, O resolved);
  int (*_AddToDomainsFromSingleNameResolved)(Self*, O domains, O resolved);
};

// Object fields hold None (never nullptr) once the object exists.
struct CompletionsBuilder {
  ds::CDestroyable base;  // base.ops points at a CompletionsBuilderOps
  PyObject* _fEngine;
  PyObject* _fVisibleFrom;
  bool _fForAttrib;
  bool _fLeafOnly;
  bool _fInvocationKeywordArgsOnly;
  bool _fIncludeBuiltins;
  bool _fIncludeUsed;
  bool _fIncludePosOnlyArgs;
  PyObject* _fOnlyTheseNames;
  PyObject* _fFullyScopedDict;
  PyObject* _fResolvedDict;
  PyObject* _fCompletionsDict;

  const CompletionsBuilderOps* ops() const { return reinterpret_cast<const CompletionsBuilderOps*>(base.ops); }
};

int AddCompletionsBuilderClass(PyObject* module);  // completions.cpp
int AddNameFinderClass(PyObject* module);          // namefinder.cpp
extern PyMethodDef kCompletionsBuilderRows[], kNameFinderRows[];

}  // namespace zorezive::typesolver
