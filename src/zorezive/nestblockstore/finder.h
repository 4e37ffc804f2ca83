// CChangeFinder: its layout and the operations its passes share.
//
// The finder is at rest between FindChanges calls (the sets and the map are
// None, the positions -1, the map's end 0) and running inside one; every
// operation below runs only while it is running, on the list it was built on.
#pragma once

#include <Python.h>

#include "common/types.h"
#include "zorezive/nestblockstore/nestblockstore.h"

namespace zorezive::nestblockstore {

struct ChangeFinder {
  destroyable::CDestroyable base;
  PyObject* _fLogicalList;              // list, or None after destruction
  PyObject* _fCurrentClassChanges;      // set of str, or None
  PyObject* _fCurrentFunctionChanges;   // set of str, or None
  PyObject* _fCurrentContentsChanges;   // set of str; not None exactly while running
  PyObject* _fScopesSeen;               // dict: containing scope + bare leaf -> highest index
  Py_ssize_t _fEndIndexForScopesSeen;   // the map counts the scope starts below this position
  Py_ssize_t _fNextChangeIndex;         // next position the added-lines pass visits; rescans stop there
  Py_ssize_t _fLastProcessedIndex;      // last position the added-lines pass handled
  Py_ssize_t _fLastAddedScopeIndentLevel;  // pending indent of handled scope starts, or -1
};

inline ChangeFinder* AsFinder(PyObject* self) { return vorn::As<ChangeFinder>(self); }

// The number of lines; -1 with TypeError for a list of None.
Py_ssize_t ListLength(const ChangeFinder* self);
PyRef FinderLineAt(const ChangeFinder* self, Py_ssize_t i);

// ---- the whole-list pass and scope starts (finder.cpp) ----

int FindChangesEntireListAdded(ChangeFinder* self);
// The local name of the scope start carrying scope_index (None for a
// negative index or a line without local name).
PyRef GetLeafScopeWithIndex(PyObject* line, Py_ssize_t scope_index);

// ---- removed and added lines (passes.cpp) ----

PyRef ProcessRemovedLogicals(ChangeFinder* self, PyObject* removed_list);
int ProcessAddedLogicals(ChangeFinder* self, PyObject* added_list, PyObject* indicies_to_check);
int ProcessNonDedentedComment(ChangeFinder* self, PyObject* line, Py_ssize_t i);
// Never fails: a failure inside is reported as unraisable.
Py_ssize_t ProcessDedentedComments(ChangeFinder* self, Py_ssize_t first_comment_i);

// ---- change records and scope indices (indices.cpp) ----

// old_containing and old_leaf may be None.
int LogicalInScopeChanged(ChangeFinder* self, PyObject* line, PyObject* scope_name, PyObject* old_containing,
                          PyObject* old_leaf);
// 1 when a name changed, 0 when not, -1.
int SetLogicalScopeNames(ChangeFinder* self, PyObject* line, PyObject* scope_name, PyObject* local_name);
int UpdateScopesSeen(ChangeFinder* self, Py_ssize_t end_i);
int PropagateScopeIndexChangeForward(ChangeFinder* self, PyObject* old_name, PyObject* new_name, Py_ssize_t start_i,
                                     Py_ssize_t end_i);
// These two never fail: a failure is reported as unraisable and gives 0.
Py_ssize_t FindScopeIndexForLogical(ChangeFinder* self, PyObject* line, Py_ssize_t i);
Py_ssize_t UpdateScopesSeenWithStartScopeLogical(ChangeFinder* self, PyObject* line, PyObject* containing,
                                                 bool no_index_in_existing_name);

// ---- containing scopes and the forward rescan (rescan.cpp) ----

int ScanForwardForChangedScopes(ChangeFinder* self, Py_ssize_t i);
int UpdateLogicalScopeName(ChangeFinder* self, PyObject* line, Py_ssize_t i, PyObject* scope_name);
int UpdateContainingScope(ChangeFinder* self, PyObject* line, Py_ssize_t i, PyObject* scope_name);
// The name, None when an earlier code line has none yet; empty with an error set.
PyRef FindScopeNameContainingLogical(ChangeFinder* self, Py_ssize_t i);

// ---- method rows of CChangeFinder, by the file that implements them ----

extern PyMethodDef kFinderRows[];   // finder.cpp
extern PyMethodDef kPassesRows[];   // passes.cpp
extern PyMethodDef kIndicesRows[];  // indices.cpp
extern PyMethodDef kRescanRows[];   // rescan.cpp

// Shared argument conversions of the script-visible forms.
bool ArgPosition(PyObject* value, Py_ssize_t* out);
bool ArgLine(PyObject* value);
bool ArgScopeName(PyObject* value, const char* name);

}  // namespace zorezive::nestblockstore
