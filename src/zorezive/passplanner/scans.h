// What the scan execution's files share: the scanner states, logging,
// closures over per-call state and the rows of each area.
#pragma once

#include <Python.h>

#include "zorezive/passplanner/planner.h"

namespace zorezive::passplanner {

// A scanner state compared by identity with nestsweep's constants.
enum class ScanState { kReady, kWaiting, kFinished, kTimedOut, kAbandoned, kOther };
// The state object's kind; kOther for anything else; false with an error.
bool ClassifyState(PyObject* state, ScanState* out);

// The planner's operation table.
inline const PlannerOps* Ops(P* self) { return reinterpret_cast<const PlannerOps*>(self->base.ops); }

// namefacts.<name>, a new reference.
PyRef Namefacts(const char* name);

// print(text, value) on standard output: 0, or -1.
int PrintWith(const char* text, PyObject* value);

// Calls the scanner's Scan with the end time and reads the state it answers.
PyRef RunScan(PyObject* scanner, double end_time, ScanState* state);
// nestsweep.<name>, read afresh so that tests can put their own in place.
PyRef Nestsweep(const char* name);
// self.fLog(text, args...): 0, or -1.
int Log(P* self, const char* text, std::initializer_list<PyObject*> args);
// A callable that runs def with `state` as its first argument (a tuple the
// callable keeps until it is released).
PyRef Closure(PyMethodDef* def, PyObject* state);
// scanner.destroy(): 0, or -1.
int DestroyScanner(PyObject* scanner);
// The float value of a script argument; false with an error.
bool AsSeconds(PyObject* value, double* out);
// Whether a == b (==): 1, 0 or -1.
int Same(PyObject* a, PyObject* b);

// Whether the location's file is Python source by its name or its first
// bytes (utils.IsPythonSource): 1, 0 or -1.
int IsSourceFile(PyObject* loc);
// The location's parent directory, a new reference.
PyRef ParentDir(PyObject* loc);

// Destroys a scanner however the caller leaves (a scanner taken out of its
// map, or one made for a single call), so that a failure on the way does not
// leave it connected to its file. An error already set is kept.
class OwnedScanner {
 public:
  explicit OwnedScanner(PyObject* scanner) : scanner_(PyRef::Borrow(scanner)) {}
  OwnedScanner(const OwnedScanner&) = delete;
  OwnedScanner& operator=(const OwnedScanner&) = delete;
  ~OwnedScanner() {
    if (!scanner_) return;
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    if (DestroyScanner(scanner_.get()) < 0) {
      if (type) PyErr_Clear();
      else PyErr_Fetch(&type, &value, &tb);
    }
    PyErr_Restore(type, value, tb);
  }
  // Destroys it now: 0, or -1.
  int Destroy() {
    const PyRef scanner = std::move(scanner_);
    return DestroyScanner(scanner.get());
  }

 private:
  PyRef scanner_;
};

// Operations without a slot in the table.
PyObject* WaitForScannerToBeReady(P* self, PyObject* scanner, PyObject* scan_item);
PyObject* CheckWholeFiles(P* self, double end_time);
// Whether scans are still to run: the freshness checks still queued are
// made first, until end_time (a check that finds a file current leaves no
// scan, one that does not leaves its file's scans queued); a request set
// aside to wait does not count. 1, 0 or -1.
int ScansToRun(P* self, double end_time);
PyObject* GetModtimes(P* self, PyObject* loc_seq, PyObject* completion_cb, PyObject* force);
PyObject* LocationsNotExamined(P* self, PyObject* loc_list, PyObject* completion_cb);
PyObject* AddImportEquivsToQueue(P* self, PyObject* imported_equivs, PyObject* dirloc, PyObject* priority);
// Whether scan_name is one of the names of a scans-done text: 1, 0 or -1.
int ScanDone(PyObject* text, PyObject* scan_name);
// Notes what the freshness check found a present file lacking, from its
// scans-done text (None: the file has no row): 0 or -1.
int NoteOwedWholeScans(P* self, PyObject* loc, PyObject* scans_done);
// Whether the file owes its whole-file scan of scan_name in this run: 1, 0
// or -1.
int OwesWholeScan(P* self, PyObject* loc, PyObject* scan_name);
// Whether scopes scanned one by one may mark loc's scan done: the file owes
// no whole-file scan of it and has not changed since the check met it
// (MarkAfterLastScope). 1, 0 or -1.
int ScopesMayMark(P* self, PyObject* loc, PyObject* scan_name);
// Queues for whole-file primary scans (through the freshness checks) the
// files of locs not examined in this run, or changed since they were.
PyObject* QueueNotExamined(P* self, PyObject* locs, PyObject* priority);

extern PyMethodDef kScanLoopRows[];
extern PyMethodDef kPrimaryRows[];
extern PyMethodDef kFreshnessRows[];
extern PyMethodDef kImportRows[];
extern PyMethodDef kInstanceRows[];

}  // namespace zorezive::passplanner
