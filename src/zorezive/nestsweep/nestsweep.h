// Internal declarations of zorezive.nestsweep, shared by its source files.
//
// Results: functions answering an object give a PyRef that is empty with an
// exception set on failure; those answering "none" give 0 or -1; truth
// answers are 1 or 0, or -1 with an exception set.
#pragma once

#include <Python.h>

#include <cstdint>
#include <unordered_map>

#include "common/module.h"
#include "common/pyref.h"
#include "common/types.h"
#include "vornbase/destroyable/destroyable_api.h"
#include "zorezive/_quickpath/_quickpath_api.h"
#include "zorezive/namefacts/namefacts_api.h"
#include "zorezive/nestrecord/nestrecord_api.h"
#include "zorezive/nestsweep/nestsweep_api.h"
#include "zorezive/stanza/stanza_api.h"
#include "zorezive/textkit/textkit_api.h"
#include "zorezive/treeprobe/treeprobe_api.h"
#include "zorezive/typesolver/typesolver_api.h"

namespace zorezive::nestsweep {

namespace api = nestsweep_api;
namespace ds = vornbase::destroyable_api;
namespace nr = nestrecord_api;
namespace qp = _quickpath_api;
namespace st = stanza_api;
using vorn::PyRef;

// Slots of the table of literal names (a power of two, well above the number
// of distinct names the scanners use).
inline constexpr size_t kLiteralNameSlots = 512;
// Slots of the table of name texts the primary scanners decode (a power of two).
inline constexpr size_t kNameTextSlots = 2048;

// What the module owns.
struct State {
  PyRef module_dict;  // the module's namespace (borrowed from the module)
  // The module's classes.
  PyRef scanner_class;         // CScanner
  PyRef stack_item_class;      // _CScopeStackItem
  PyRef block_store_class;     // CNestBlockStore
  PyRef per_file_class;        // _CPerFileInfo
  PyRef scanner_base_class;    // _CScannerBase
  PyRef finder_class;          // _CScopeBodyFinder
  PyRef named_constant_class;  // CNamedConstant
  PyRef single_scanner_class;      // CSingleScopePrimaryScanner
  PyRef whole_file_scanner_class;  // CWholeFilePrimaryScanner
  // The module's own IsScopeDef function object: the finder calls the native
  // test while the namespace still holds it.
  PyRef is_scope_def;
  // Module objects reached by attribute at each call.
  PyRef singleton;
  PyRef vgtk;
  PyRef typesolver;
  PyRef namefacts;
  PyRef nestblockstore;
  PyRef utils;
  PyRef package;  // zorezive
  // Markers and the free list, never visible to scripts.
  PyRef no_value;          // _kNoValue
  PyRef no_value_logical;  // _kNoValueLogical
  PyRef free_list;         // _gStackItemFreeList
  // Interned names.
  PyRef name_is_scope_def;                 // "IsScopeDef"
  PyRef name_get_full_name_for_scope_def;  // "GetFullNameForScopeDef"
  PyRef name_get_analysis_for_loc;         // "GetAnalysisForLoc"
  PyRef name_get_singletons;               // "GetSingletons"
  PyRef name_emit;                         // "emit"
  PyRef name_scan_state_changed;           // "scan-state-changed"
  PyRef name_destroy;                      // "destroy"
  PyRef name_update_from_cache;            // "UpdateFromCache"
  PyRef name_logical_cache;                // "fLogicalCache"
  PyRef name_logical_list;                 // "_fLogicalList"
  PyRef name_scope_def_for_full_name;      // "_GetScopeDefForFullName"
  PyRef name_index_for_lineno;             // "_IndexForLineno"
  PyRef name_connect_while_alive;          // "connect_while_alive"
  PyRef name_active_lineno_changed;        // "active-edit-lineno-changed"
  PyRef name_active_edit_lineno;           // "fActiveEditLineno"
  PyRef name_lineno_handler;               // "_CB_ActiveEditLinenoChanged"
  PyRef name_cache_size;                   // "kCacheSize"
  // The primary scanners' attribute and method names, interned once each and
  // found again by the address of their literal (primary_util.h).
  struct LiteralName {
    const char* literal;
    PyRef name;
  };
  LiteralName literal_names[kLiteralNameSlots];
  // The str of each ASCII name text the scanners decoded last, by a hash of
  // its bytes (single.cpp: NameText).
  PyRef name_texts[kNameTextSlots];
  // Definition records a nested scope built from its def or class line in a
  // whole-file scan (nested scopes end first), kept by the line until the
  // scope around it builds the record for the bound name from the same line
  // (single.cpp).
  struct DefMemo {
    PyRef line;  // holds the key's object
    PyRef toks;
    PyRef prefix;
    PyRef scope_name;
    PyRef decorators;      // tuple of the decorator lines
    PyRef decorator_toks;  // tuple of their tokens
    PyRef record;
    bool is_def = false;
  };
  std::unordered_map<PyObject*, DefMemo> def_memos;
};
// Drops the kept definition records (a whole-file scan ends or is destroyed).
void ForgetDefRecords();
extern vorn::ModuleState<State> gState;

// The five scan states (exported by address; made at import).
extern PyObject* kReadyToScan;
extern PyObject* kWaitingForData;
extern PyObject* kFinishedScanning;
extern PyObject* kTimedOut;
extern PyObject* kScanAbandoned;

// The time margin of the secondary scanners (seconds).
inline constexpr double kExtraTime = 0.05;

// ---- logical lines (lines.cpp) ----

// The line's fType, fIndentLevel and fFirstLine: read off a CStanza, or by
// attribute from anything else. Empty / false with an error set.
PyRef LineType(PyObject* line);
bool LineIndent(PyObject* line, int64_t* indent);
// Whether the line type equals the constant (interned: identity first).
int TypeIs(PyObject* type, PyObject* constant);
// IsScopeDef of the module's namespace (the native test while it holds the
// module's own function). 1, 0 or -1.
int CallIsScopeDef(PyObject* line);
int IsScopeDef(PyObject* line);
int IsComment(PyObject* line);
int IsAsyncDef(PyObject* scope_def);
PyRef FindDecoratorLogicals(Py_ssize_t scope_i, PyObject* logical_list);
int LogicalContainsLineno(PyObject* logical, Py_ssize_t lineno);
// The entry at i of a list (IndexError "list index out of range" beyond it;
// TypeError "'NoneType' object is not subscriptable" for None).
PyRef ItemAt(PyObject* list, Py_ssize_t i);
extern PyMethodDef kLinesRows[];

// ---- scope stack items (stackitem.cpp) ----

struct StackItem {
  PyObject_HEAD
  PyObject* scope_name;          // str or None
  PyObject* scope_def;           // CStanza or None
  PyObject* decorator_logicals;  // list
  PyObject* body;                // list
  PyObject* scanner;             // a scanner or None
  PyObject* child_method_list;   // list
  int is_async_def;
  PyObject* containing_class_def;
  bool released;  // on the free list: released once, however often asked
};
int ClearStackItem(StackItem* item);
PyRef NewStackItem();
int DelStackItem(PyObject* item);
int AddStackItemClass(PyObject* module);
extern PyMethodDef kStackItemRows[];

// ---- the scanners (scanner.cpp) ----

struct ScannerBaseObject;
struct ScannerBaseOps {
  api::ScannerOps base;
  PyObject* (*_SetScanState)(ScannerBaseObject* self, PyObject* state, int look_for_override);
};
struct ScannerBaseObject {
  api::ScannerObject base;
  PyObject* fScanState;
  bool _fScanCalled;
  PyObject* _fLog;
};
int AddScannerClass(PyObject* module);
int AddScannerBaseClass(PyObject* module);

// ---- the scope body finder (finder.cpp) ----

int AddFinderClass(PyObject* module);
// The body of the scope defined at scope_def_i (-1: the module's top level)
// of the list, found in top-scope-only mode: a new list, None when the finder
// completed no scope.
PyRef FindTopScopeBody(PyObject* logical_list, Py_ssize_t scope_def_i);
// For the whole-file scanner, when finder is exactly a _CScopeBodyFinder (no
// script class can change them): ProcessNextLogical's answer (a new
// reference, or nullptr with an error set), and fCompletedScopeList or
// _fScopeStack (borrowed; nullptr when the field is empty). For anything else
// both answer nullptr without an error, and the caller asks by name.
PyObject* FinderNextLogical(PyObject* finder);
PyObject* FinderList(PyObject* finder, bool completed);

// ---- the scope body cache (blockstore.cpp) ----

int AddBlockStoreClass(PyObject* module);
// kCacheSize, set on the class by the module-level code.
int SetBlockStoreCacheSize(PyObject* cls);

// ---- the per-file scan state (perfile.cpp) ----

int AddPerFileClass(PyObject* module);
// Fields of the per-file state read directly (borrowed) when per_file is
// exactly a _CPerFileInfo; nullptr (no error set) for anything else, which
// is then asked by attribute.
PyObject* PerFileAnalyzer(PyObject* per_file);   // fPGenAnalyzer
PyObject* PerFileInfoCache(PyObject* per_file);  // fInfoCache

// ---- the constants (states.cpp) ----

// _kNoValue, _kNoValueLogical, the free list, kCacheSize, CNamedConstant and
// the five states, in the module-level code's order.
int MakeModuleObjects(PyObject* module);
int ExportStates(PyObject* module);

}  // namespace zorezive::nestsweep
