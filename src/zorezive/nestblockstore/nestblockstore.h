// Internal declarations of zorezive.nestblockstore, shared by its source files.
//
// Results: functions answering an object give a PyRef that is empty with an
// exception set on failure; those answering "none" give 0 or -1; those
// answering a position or an index give a value >= 0, -1 for "none", or
// kFailedIndex with an exception set.
#pragma once

#include <Python.h>

#include "common/module.h"
#include "common/pyref.h"
#include "common/types.h"
#include "vornbase/destroyable/destroyable_api.h"
#include "zorezive/_quickpath/_quickpath_api.h"
#include "zorezive/namefacts/namefacts_api.h"
#include "zorezive/stanza/stanza_api.h"
#include "zorezive/textkit/textkit_api.h"

namespace zorezive::nestblockstore {

namespace destroyable = vornbase::destroyable_api;
namespace namefacts = namefacts_api;
namespace stanza = stanza_api;
namespace textkit = textkit_api;
using stanza::CStanza;
using vorn::PyRef;

inline constexpr Py_ssize_t kFailedIndex = -2;

// What the module owns.
struct State {
  // Modules whose functions are looked up at each call.
  PyRef quickpath;
  PyRef namefacts;
  PyRef finder_class;  // CChangeFinder
  PyRef store_class;   // CNestBlockStore
  // Interned names.
  PyRef index_for_lineno;           // "IndexForLineno"
  PyRef find_index_of_logical;      // "FindIndexOfLogical"
  PyRef leaf_scope_name_has_index;  // "LeafScopeNameHasIndex"
};
extern vorn::ModuleState<State> gState;

// ---- logical lines (lines.cpp) ----

// The entry at i of a list of logical lines, checked to be a CStanza: an
// owned reference, or empty with IndexError or TypeError set.
PyRef LineAt(PyObject* logical_list, Py_ssize_t i);
// A line given by a caller: a CStanza, else TypeError (AttributeError for
// None, as reading a field of None gives).
bool CheckLine(PyObject* obj, const char* field);

inline CStanza* AsStanza(PyObject* line) { return vorn::As<CStanza>(line); }
inline PyObject* ScopeNameOf(PyObject* line) { return AsStanza(line)->fScopeName; }
inline PyObject* LocalScopeNameOf(PyObject* line) { return AsStanza(line)->fLocalScopeName; }
inline int64_t IndentOf(PyObject* line) { return AsStanza(line)->fIndentLevel; }

bool IsClassLine(PyObject* line);
bool IsFunctionLine(PyObject* line);
inline bool IsScopeStart(PyObject* line) { return IsClassLine(line) || IsFunctionLine(line); }
bool IsWhitespace(PyObject* line);

// Both texts equal (None equals only None). 1, 0, or -1 with an error set.
int SameText(PyObject* a, PyObject* b);

// The line's SetScopeName and SetLocalScopeName, a script subclass's
// override included. 0 or -1.
int SetScopeName(PyObject* line, PyObject* name);
int SetLocalScopeName(PyObject* line, PyObject* name);

// ---- calls into the neighbouring modules ----

PyRef JoinScopeNames(PyObject* first, PyObject* second);
// The bare leaf and index of a local name (SplitScopeNameFromSuffixes).
bool SplitLeaf(PyObject* name, PyRef* bare, Py_ssize_t* index);
// bare followed by "|index|".
PyRef WithIndex(PyObject* bare, Py_ssize_t index);
// namefacts' LeafScopeNameHasIndex, looked up at call time. 1, 0 or -1.
int LeafHasIndex(PyObject* name);
// _quickpath's IndexForLineno and FindIndexOfLogical, looked up at call time.
Py_ssize_t IndexForLineno(PyObject* logical_list, int64_t lineno);
Py_ssize_t FindIndexOfLogical(PyObject* logical_list, PyObject* line);

// Full scope name of a scope start (None: the module). Empty with an error set.
PyRef FullNameForScopeDef(PyObject* line);
// The module function rows of lines.cpp.
extern PyMethodDef kLinesRows[];

// Sets AssertionError without a message; -1.
int FailAssertion();

// ---- the classes ----

// Makes CChangeFinder with the joined method rows of its files.
int AddChangeFinderClass(PyObject* module, PyMethodDef* methods);
int AddNestBlockStoreClass(PyObject* module);

}  // namespace zorezive::nestblockstore
