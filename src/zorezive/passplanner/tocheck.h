// __fWholeFilesToCheck kept in C until a script reads it.
//
// The planner's own paths (the primary feeding, the freshness check, the
// scan loop's test, the flush) work on a double-ended queue of (location,
// priority) held in C. The first read of the field by a script builds the
// list of pairs the plain field would hold, in the same order, and from
// then on the planner keeps that list, as before.
#pragma once

#include <Python.h>

#include <deque>
#include <vector>

#include "zorezive/passplanner/planner.h"

namespace zorezive::passplanner {

class WholeFilesToCheck {
 public:
  struct Entry {
    PyObject* loc;       // owned
    PyObject* priority;  // owned
  };
  WholeFilesToCheck() = default;
  WholeFilesToCheck(const WholeFilesToCheck&) = delete;
  WholeFilesToCheck& operator=(const WholeFilesToCheck&) = delete;
  ~WholeFilesToCheck() { Clear(); }

  bool native() const { return native_; }
  std::size_t size() const { return entries_.size(); }
  const Entry& operator[](std::size_t i) const { return entries_[i]; }
  Entry& operator[](std::size_t i) { return entries_[i]; }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }
  // The locations (their references taken), each with the priority: at the
  // front in reverse order for `first`, else at the back in order.
  void Add(std::vector<PyRef>* locs, PyObject* priority, bool first);
  // Moves the first n entries (their references) to out.
  void TakeFront(std::size_t n, std::vector<Entry>* out);
  // The plain list holds the entries from now on (their references moved
  // to it): empties the queue without releasing them.
  void BecomePlain() {
    entries_.clear();
    native_ = false;
  }
  // Empty and kept in C again (the plain list is no more the field's).
  void Reset();
  void Clear();
  int Traverse(visitproc visit, void* arg) const;

 private:
  std::deque<Entry> entries_;
  bool native_ = true;
};

// The field as scripts read it: the plain list, built at the first read
// (None before the planner is initialized). A new reference, or nullptr.
PyObject* WholeFilesToCheckList(P* self);
// Whether any file waits for the freshness check: 1, 0, or -1.
int AnyWholeFilesToCheck(P* self);
// Logs and adds the locations the queue newly took from one primary feed,
// each with the priority: 0, or -1.
int NoteWholeFiles(P* self, std::vector<PyRef>* locs, PyObject* priority, int first);
// Takes up to n entries from the front: each location goes into locs (a
// list) and priorities (location -> priority); *chunk gets the list of the
// pairs taken when `want_chunk` (else it stays empty). The number taken, or -1.
Py_ssize_t TakeWholeFiles(P* self, Py_ssize_t n, PyObject* locs, PyObject* priorities, bool want_chunk,
                          PyRef* chunk);
// What FlushQueue does to the field: a new, empty one.
int ResetWholeFiles(P* self);

}  // namespace zorezive::passplanner
