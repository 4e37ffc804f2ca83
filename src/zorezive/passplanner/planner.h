// CPassPlanner: the scan coordinator. Its fields, its table of operations
// and the functions each area file defines. Operations give a new
// reference, or nullptr with an exception set.
#pragma once

#include <Python.h>

#include "common/methods.h"
#include "zorezive/passplanner/passplanner.h"

namespace zorezive::passplanner {

class WholeFilesToCheck;

struct PlannerObject {
  ds::CDestroyable base;
  // Script-visible fields, in declaration order. Names with two leading
  // underscores are kept as written; their C++ fields drop the underscores.
  PyObject* fAnaMgr;
  PyObject* _fInfoCache;
  PyObject* _fTypeSolver;
  PyObject* fPrefMgr;
  PyObject* fCacheMgr;
  PyObject* fSingletons;
  PyObject* _fScanQueue;
  PyObject* fActiveLoc;                         // __fActiveLoc
  PyObject* fActivePrimaryWholeFileScanners;    // __fActivePrimaryWholeFileScanners
  PyObject* fActivePrimarySingleNestsweeps;     // __fActivePrimarySingleNestsweeps
  PyObject* fActiveSecondaryWholeFileScanners;  // __fActiveSecondaryWholeFileScanners
  PyObject* fActiveSecondarySingleNestsweeps;   // __fActiveSecondarySingleNestsweeps
  PyObject* _fIncompleteScansByLoc;
  PyObject* _fCompletedScanCount;
  PyObject* _fIdleProcId;
  PyObject* fMTimeAtLastCheck;  // __fMTimeAtLastCheck
  int fIdlePriority;
  PyObject* fCompletedLocs;        // __fCompletedLocs
  PyObject* fStatusTimeout;        // __fStatusTimeout
  PyObject* fLastScanCompleted;    // __fLastScanCompleted
  PyObject* fWholeFilesToCheck;    // __fWholeFilesToCheck
  bool fQuitting;                  // __fQuitting
  bool _fAllBasicModuleQueued;
  bool _fAnalyzeFoundImports;
  PyObject* _fRemoteLocationsReady;
  PyObject* _fActiveScanNowTriples;
  PyObject* _fPendingScanNowTriples;
  PyObject* fActiveScanItem;
  PyObject* _fScanTripleCompletedCount;
  PyObject* fLog;
  double _fActiveIdleStart;
  double _fLastLogQueue;
  bool fWaitingForRemote;
  PyObject* _fLocsQueuedInHelper;
  PyObject* _fIdleToWriteToDatabase;
  // Not script-visible: the plain connections, as (emitter, handler record)
  // pairs, undone when the planner is destroyed.
  PyObject* plain_connections;
  // Not script-visible: location -> set of the scan names whose whole-file
  // scan the freshness check found the file lacking in this run, until one
  // of that name finishes (scanloop.cpp).
  PyObject* owed_whole_scans;
  // (location, scope name, scan name) -> the derived scans of the triple
  // the slice loop finished since its file last changed (scanloop.cpp).
  PyObject* derived_scans_since_change;
  // Not script-visible: location -> set of the reader triples whose counts
  // restarted since, for the files that changed and whose whole-file
  // derived scan has not finished since; a derived request of another file
  // that a scan of one of them queues starts its count afresh, once for
  // each change (reactions.cpp).
  PyObject* changed_unsettled;
  // The files whose scan raised an error since the planner was made, each
  // once, in the order they failed (scanloop.cpp).
  PyObject* failed_scans;
  // location -> {scope name: [times its derived scan was queued again, the
  // files of the scans its answers lacked]} for the scopes whose derived
  // records rest on partial answers; and location -> {scope name or "*": what the scanner said of its
  // answers} from a derived scan finished and not yet recorded
  // (partial.cpp).
  PyObject* partial_derived;
  PyObject* partial_pending;
  bool initialized;
  // __fWholeFilesToCheck while it is kept in C (tocheck.h); owned.
  WholeFilesToCheck* whole_files;
  // Whether a slice has frozen the collector's survivors, the seconds the
  // slices have run since the frozen objects were last given back, and
  // since the last collection before a slice (idle.cpp).
  bool froze_collector;
  double busy_since_thaw;
  double busy_since_collect;
};

using P = PlannerObject;

// Operation table of CPassPlanner, in slot order (after destroy).
struct PlannerOps {
  ds::CDestroyableOps base;
  PyObject* (*Quitting)(P* self);
  PyObject* (*_destroy_impl)(P* self);
  PyObject* (*GetStatus)(P* self);
  PyObject* (*_CB_ActiveEditLinenoChanged)(P* self, PyObject* ana, PyObject* new_lineno);
  PyObject* (*_CB_NeedsScanAdded)(P* self, PyObject* info_cache, PyObject* needs_scan_added, PyObject* priority);
  PyObject* (*TryToScanDictNow)(P* self, PyObject* for_loc, PyObject* for_scope, PyObject* needs_scan_dict,
                                double end_time);
  PyObject* (*TryToScanNow)(P* self, PyObject* loc, PyObject* scope_name, PyObject* scan_name_list, double end_time,
                            int do_secondary);
  PyObject* (*_TryToScanInstanceScopeNow)(P* self, PyObject* loc, PyObject* scope_name, double end_time);
  PyObject* (*BuildInstanceScopeNoScanning)(P* self, PyObject* loc, PyObject* scope_name, double end_time);
  PyObject* (*_QueueBasicModules)(P* self, double end_time);
  int (*QueuesEmpty)(P* self, int include_waiting);
  PyObject* (*AddParseablesToQueue)(P* self, PyObject* loc_seq, PyObject* priority);
  PyObject* (*AddPairsToPrimaryQueue)(P* self, PyObject* pairs, int first, PyObject* priority);
  PyObject* (*AddPairsToSecondaryQueue)(P* self, PyObject* pairs, int first, PyObject* priority);
  PyObject* (*_CB_QueueLocationsAdded)(P* self, PyObject* queue, PyObject* added);
  PyObject* (*_ScheduleIdle)(P* self);
  int (*LocationInPrimaryScanQueue)(P* self, PyObject* loc);
  int (*LocationInSecondaryScanQueue)(P* self, PyObject* loc);
  int (*LocationInScanQueues)(P* self, PyObject* loc);
  PyObject* (*RemoveLocationsFromQueue)(P* self, PyObject* loc_seq);
  PyObject* (*FlushQueue)(P* self);
  PyObject* (*_CB_DoIdleAnalysis)(P* self);
  PyObject* (*GetAnalysis)(P* self, PyObject* loc, PyObject* create);  // __GetAnalysis
  PyObject* (*DoScans)(P* self, double end_time);                      // __DoScans
  PyObject* (*_DoSingleScan)(P* self, PyObject* scan_item, double end_time);
  PyObject* (*DoPrimarySingleScopeScan)(P* self, PyObject* scan_item, double end_time);
  PyObject* (*DoPrimaryWholeFileScan)(P* self, PyObject* scan_item, double end_time);
  PyObject* (*DoSecondaryWholeFileScan)(P* self, PyObject* loc, double end_time);
  PyObject* (*DoSecondarySingleScopeScan)(P* self, PyObject* loc, PyObject* scope_name, double end_time);
  PyObject* (*_CB_UpdateStatus)(P* self);
  PyObject* (*EnsureStatusTimeout)(P* self);  // __EnsureStatusTimeout
  PyObject* (*_ScheduleWriteToDatabaseIdle)(P* self);
  PyObject* (*_CB_WriteToDatabase)(P* self);
};
extern const PlannerOps kPlannerOps;

int AddPlannerClass(PyObject* module);

// ---- helpers (planner.cpp) ----

// self.<name>(args...) / module.<name>(args...), new references.
PyRef CallMethod(PyObject* obj, const char* name, std::initializer_list<PyObject*> args);
// The attribute, a new reference.
PyRef Attr(PyObject* obj, const char* name);
// self.emit(signal, args...): 0, or -1.
int Emit(P* self, const char* signal, std::initializer_list<PyObject*> args);
// A module of the set-up's imports, by the name it is bound under (borrowed).
PyObject* ImportedModule(const char* name);
// A callable bound to the planner that runs fn (METH_NOARGS, METH_O or
// METH_VARARGS|METH_KEYWORDS by def).
PyRef BoundHandler(P* self, PyMethodDef* def);
// vgtk.<adapter>(callable): NoArgCallback or NoObjCallback.
PyRef Adapted(const char* adapter, PyObject* callable);
// The registry, a new reference.
PyRef Registry();
// obj.class_connect_while_alive(signal, handler, self).
int ClassConnectWhileAlive(PyObject* cls, const char* signal, PyObject* handler, P* self);
// The scan queue of the planner; nullptr with an error when it is none.
Q* PlannerQueue(P* self);
// Removes key from a dict field, if there (reactions.cpp): 0, or -1.
int DropEntry(PyObject* dict, PyObject* key);
// Forgets the derived scans counted since a file last changed (reactions.cpp).
void ForgetDerivedScansCounted(P* self);
// Forgets those of loc's scopes: loc changed. 0 or -1.
int ForgetDerivedScansCountedOf(P* self, PyObject* loc);
// Forgets those of the scopes of every file in the set locs. 0 or -1.
int ForgetDerivedScansCountedOfAll(P* self, PyObject* locs);
// The derived requests (pairs) of other files queued while a scan of a
// changed file runs read what changed: their counts start afresh, once for
// each change. 0 or -1.
int ForgetCountsOfReaders(P* self, PyObject* pairs);
// A whole-file derived scan of loc finished: the requests its later scans
// queue count on. 0 or -1.
int SettledChangeOf(P* self, PyObject* loc);
// Hands the error being raised to reflect.ReportCurrentException, with
// extra_msg (or none, nullptr) after its "Unexpected exception"; the error
// stays raised. 0, or -1 when the report itself failed (idle.cpp).
int ReportRaised(PyObject* extra_msg);
// Gives the objects the slices froze back to the collector (idle.cpp): 0, or
// -1.
int ThawCollector(P* self);

// ---- feeding and queries (feeding.cpp) ----
PyObject* QueueBasicModules(P* self, double end_time);
int QueuesEmpty(P* self, int include_waiting);
PyObject* AddParseablesToQueue(P* self, PyObject* loc_seq, PyObject* priority);
PyObject* AddPairsToPrimaryQueue(P* self, PyObject* pairs, int first, PyObject* priority);
PyObject* AddPairsToSecondaryQueue(P* self, PyObject* pairs, int first, PyObject* priority);
PyObject* CBQueueLocationsAdded(P* self, PyObject* queue, PyObject* added);
int LocationInPrimaryScanQueue(P* self, PyObject* loc);
int LocationInSecondaryScanQueue(P* self, PyObject* loc);
int LocationInScanQueues(P* self, PyObject* loc);
PyObject* RemoveLocationsFromQueue(P* self, PyObject* loc_seq);
PyObject* FlushQueue(P* self);
extern PyMethodDef kFeedingRows[];

// ---- reactions (reactions.cpp) ----
PyObject* CBActiveEditLinenoChanged(P* self, PyObject* ana, PyObject* new_lineno);
// Creates the constructor's handlers and connects them to the signals they
// react to; the plain ones are kept for destruction.
int ConnectReactions(P* self, PyObject* registry);
extern PyMethodDef kReactionRows[];

// ---- helper mirroring (helper.cpp) ----
extern PyMethodDef kHelperRows[];

// ---- idle scheduling (idle.cpp) ----
PyObject* GetStatus(P* self);
PyObject* ScheduleIdle(P* self);
PyObject* CBDoIdleAnalysis(P* self);
PyObject* CBUpdateStatus(P* self);
PyObject* EnsureStatusTimeout(P* self);
PyObject* ScheduleWriteToDatabaseIdle(P* self);
PyObject* CBWriteToDatabase(P* self);
extern PyMethodDef kIdleRows[];

// ---- needs-scan requests (needsscan.cpp) ----
PyObject* CBNeedsScanAdded(P* self, PyObject* info_cache, PyObject* needs_scan_added, PyObject* priority);
extern PyMethodDef kNeedsScanRows[];

// ---- scans a query runs at once (scannow.cpp) ----
PyObject* TryToScanDictNow(P* self, PyObject* for_loc, PyObject* for_scope, PyObject* needs_scan_dict,
                           double end_time);
PyObject* TryToScanNow(P* self, PyObject* loc, PyObject* scope_name, PyObject* scan_name_list, double end_time,
                       int do_secondary);
extern PyMethodDef kScanNowRows[];

// ---- the scan execution (scanloop.cpp, primary.cpp, instance.cpp) ----
PyObject* TryToScanInstanceScopeNow(P* self, PyObject* loc, PyObject* scope_name, double end_time);
PyObject* BuildInstanceScopeNoScanning(P* self, PyObject* loc, PyObject* scope_name, double end_time);
PyObject* GetAnalysis(P* self, PyObject* loc, PyObject* create);
PyObject* DoScans(P* self, double end_time);
PyObject* DoSingleScan(P* self, PyObject* scan_item, double end_time);
PyObject* DoPrimarySingleScopeScan(P* self, PyObject* scan_item, double end_time);
PyObject* DoPrimaryWholeFileScan(P* self, PyObject* scan_item, double end_time);
PyObject* DoSecondaryWholeFileScan(P* self, PyObject* loc, double end_time);
PyObject* DoSecondarySingleScopeScan(P* self, PyObject* loc, PyObject* scope_name, double end_time);

// ---- derived scans made from partial answers (partial.cpp) ----
// Keeps what a finished derived scanner of (loc, scope name or "*") says of
// its answers, until its completion is recorded. 0 or -1.
int KeepPartialOf(P* self, PyObject* loc, PyObject* scope_name, PyObject* scanner);
// At the completion of a derived scan: the scopes whose records rest on
// curable partial answers are held (*queued_again), their file not marked
// derived (queued again at the lowest priority when a retry may cure
// them); the others count as final. 0 or -1.
int SettlePartial(P* self, Q* queue, PyObject* loc, PyObject* scope_name, bool* queued_again);
// Drops what is known of the file's partial derived records (it changed). 0 or -1.
int ForgetPartialOf(P* self, PyObject* loc);
// Drops what is known of one scope's partial derived records (its request
// was dropped: they are final). 0 or -1.
int ForgetPartialScope(P* self, PyObject* loc, PyObject* scope_name);
// The run served every request: the files whose derived records rest on
// partial answers are marked derived, their records as whole as the run
// makes them, but for one that owes its whole-file scan (it failed) or
// changed since the check met it. 0 or -1.
int SettleHeldPartials(P* self);
// Whether a derived scan queued again for its partial answers must wait out
// the interval between two scans of its file: 1 while a scan of a file its
// answers lacked is itself set aside (it runs only after it), 0 when every
// one is done, -1.
int RetryMustWait(P* self, Q* queue, PyObject* loc, PyObject* scope_name);
// Whether the priority is that of a derived scan queued again for its
// partial answers: 1, 0 or -1.
int IsPartialRetry(PyObject* priority);
// Whether the request priority is the expected one (an int): 1, 0 or -1.
int IsPriority(PyObject* priority, int64_t expected);
// The priority a request queued by a running one inherits: that of the
// running one, but background for a scan made again, and for a primary scan
// one served later queues.
PyRef InheritedPriority(PyObject* priority, bool primary);
// Writes what the scan stored for other files, marks loc's scan_name done
// when mark is set, and writes loc: 1 when marked (or not to be), 0 when
// the record cache refused the mark, -1 (scanloop.cpp).
int WriteAndMark(P* self, PyObject* loc, PyObject* scan_name, bool mark);
extern PyMethodDef kPartialRows[];

}  // namespace zorezive::passplanner

// Rows taking the planner refuse one whose __init__ has not run.
template <>
struct vorn::InitState<zorezive::passplanner::PlannerObject> {
  static constexpr const char* kClass = "CPassPlanner";
  static bool Ready(const zorezive::passplanner::PlannerObject* self) { return self->initialized; }
};
