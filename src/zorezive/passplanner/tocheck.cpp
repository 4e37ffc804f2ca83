// __fWholeFilesToCheck kept in C until a script reads it (see tocheck.h).
#include "zorezive/passplanner/tocheck.h"

#include <algorithm>

#include "common/collectorpause.h"
#include "common/types.h"
#include "zorezive/_quickpath/_quickpath_api.h"

namespace zorezive::passplanner {

void WholeFilesToCheck::Add(std::vector<PyRef>* locs, PyObject* priority, bool first) {
  for (PyRef& loc : *locs) {
    const Entry entry{loc.release(), vorn::NewRef(priority)};
    if (first) {
      entries_.push_front(entry);
    } else {
      entries_.push_back(entry);
    }
  }
}

void WholeFilesToCheck::TakeFront(std::size_t n, std::vector<Entry>* out) {
  for (std::size_t i = 0; i < n && !entries_.empty(); ++i) {
    out->push_back(entries_.front());
    entries_.pop_front();
  }
}

void WholeFilesToCheck::Reset() {
  Clear();
  native_ = true;
}

void WholeFilesToCheck::Clear() {
  // Released once the queue is empty: a finalizer may read the field.
  std::deque<Entry> gone;
  gone.swap(entries_);
  for (const Entry& entry : gone) {
    Py_DECREF(entry.loc);
    Py_DECREF(entry.priority);
  }
}

int WholeFilesToCheck::Traverse(visitproc visit, void* arg) const {
  for (const Entry& entry : entries_) {
    Py_VISIT(entry.loc);
    Py_VISIT(entry.priority);
  }
  return 0;
}

namespace {

// The entries as the plain list holds them, a new list; empty on error.
// The pairs' allocations may run a collection, and with it finalizers: the
// entries must be the caller's own, or held still meanwhile.
template <typename Entries>
PyRef PlainPairs(const Entries& entries) {
  PyRef list = PyRef::Steal(PyList_New(static_cast<Py_ssize_t>(entries.size())));
  if (!list) return list;
  Py_ssize_t i = 0;
  for (const auto& entry : entries) {
    PyObject* const pair = Pair(entry.loc, entry.priority).release();
    if (!pair) return PyRef();
    PyList_SET_ITEM(list.get(), i++, pair);
  }
  return list;
}

// The held entries as the plain list holds them, a new list to which their
// references move; empty on error, the entries then keeping theirs. Walked
// in order: a double-ended queue finds an entry by position in several steps.
PyRef MovedPairs(const WholeFilesToCheck& held) {
  PyRef list = PyRef::Steal(PyList_New(static_cast<Py_ssize_t>(held.size())));
  if (!list) return list;
  Py_ssize_t i = 0;
  for (const auto& entry : held) {
    PyObject* const pair = PyTuple_New(2);
    if (!pair) {
      // The pairs made so far give their references back when the list goes.
      for (auto it = held.begin(); i > 0; ++it, --i) {
        Py_INCREF(it->loc);
        Py_INCREF(it->priority);
      }
      return PyRef();
    }
    PyTuple_SET_ITEM(pair, 0, entry.loc);
    PyTuple_SET_ITEM(pair, 1, entry.priority);
    PyList_SET_ITEM(list.get(), i++, pair);
  }
  return list;
}

void Release(std::vector<WholeFilesToCheck::Entry>* entries) {
  for (const auto& entry : *entries) {
    Py_DECREF(entry.loc);
    Py_DECREF(entry.priority);
  }
  entries->clear();
}

}  // namespace

PyObject* WholeFilesToCheckList(P* self) {
  WholeFilesToCheck* const held = self->whole_files;
  if (!self->initialized || !held || !held->native()) return vorn::NewRefOrNone(self->fWholeFilesToCheck);
  // The pairs are made with no collection running: a finalizer could
  // otherwise change the entries being moved, or (were they taken out
  // first) find the planner's queue empty. The collection the pairs set off
  // comes at the next allocation after.
  PyRef list;
  {
    const vorn::CollectorPause paused;
    list = MovedPairs(*held);
  }
  if (!list) return nullptr;
  // Nothing ran since the pairs were made: the entries are the list's now.
  held->BecomePlain();
  vorn::SetRef(self->fWholeFilesToCheck, list.NewRef());
  return list.NewRef();
}

int AnyWholeFilesToCheck(P* self) {
  WholeFilesToCheck* const held = self->whole_files;
  if (held && held->native()) return held->size() > 0;
  return PyList_Check(self->fWholeFilesToCheck) && PyList_GET_SIZE(self->fWholeFilesToCheck) > 0;
}

namespace {

// The plain field, checked to be a list (borrowed); nullptr with an error.
PyObject* PlainList(P* self) {
  PyObject* const list = self->fWholeFilesToCheck;
  if (!PyList_Check(list)) {
    PyErr_SetString(PyExc_TypeError, "__fWholeFilesToCheck must be a list");
    return nullptr;
  }
  return list;
}

}  // namespace

int NoteWholeFiles(P* self, std::vector<PyRef>* locs, PyObject* priority, int first) {
  std::vector<WholeFilesToCheck::Entry> entries;
  WholeFilesToCheck* const held = self->whole_files;
  const bool logged = _quickpath_api::LoggerMayWrite(self->fLog);
  if (logged || !held || !held->native()) {
    for (const PyRef& loc : *locs) entries.push_back({loc.get(), priority});
  }
  PyRef pairs;
  if (logged) {
    pairs = PlainPairs(entries);
    const PyRef message = pairs ? PyRef::Steal(PyUnicode_FromString("Added to __fWholeFilesToCheck: %r")) : PyRef();
    const PyRef logged =
        message ? PyRef::Steal(PyObject_CallFunctionObjArgs(self->fLog, message.get(), pairs.get(), nullptr))
                : PyRef();
    if (!logged) return -1;
  }
  if (held && held->native()) {
    held->Add(locs, priority, first);
    return 0;
  }
  PyObject* const list = PlainList(self);
  if (!list) return -1;
  // The list the logger was given stays as it was.
  pairs = pairs ? PyRef::Steal(PyList_GetSlice(pairs.get(), 0, PyList_GET_SIZE(pairs.get()))) : PlainPairs(entries);
  if (!pairs) return -1;
  if (!first) {
    const Py_ssize_t end = PyList_GET_SIZE(list);
    return PyList_SetSlice(list, end, end, pairs.get());
  }
  if (PyList_Reverse(pairs.get()) < 0) return -1;
  return PyList_SetSlice(list, 0, 0, pairs.get());
}

Py_ssize_t TakeWholeFiles(P* self, Py_ssize_t n, PyObject* locs, PyObject* priorities, bool want_chunk,
                          PyRef* chunk) {
  WholeFilesToCheck* const held = self->whole_files;
  std::vector<WholeFilesToCheck::Entry> taken;
  PyRef plain_chunk;
  if (held && held->native()) {
    held->TakeFront(static_cast<std::size_t>(n), &taken);
  } else {
    PyObject* const list = PlainList(self);
    if (!list) return -1;
    const Py_ssize_t m = std::min(n, PyList_GET_SIZE(list));
    plain_chunk = PyRef::Steal(PyList_GetSlice(list, 0, m));
    if (!plain_chunk || PyList_SetSlice(list, 0, m, nullptr) < 0) return -1;
    for (Py_ssize_t i = 0; i < m; ++i) {
      PyRef pair[2];
      if (!UnpackPair(PyList_GET_ITEM(plain_chunk.get(), i), pair)) return -1;
      taken.push_back({pair[0].release(), pair[1].release()});
    }
  }
  Py_ssize_t result = static_cast<Py_ssize_t>(taken.size());
  for (const auto& entry : taken) {
    if (PyDict_SetItem(priorities, entry.loc, entry.priority) < 0 || PyList_Append(locs, entry.loc) < 0) {
      result = -1;
      break;
    }
  }
  if (result >= 0 && want_chunk) {
    *chunk = plain_chunk ? std::move(plain_chunk) : PlainPairs(taken);
    if (!*chunk) result = -1;
  }
  Release(&taken);
  return result;
}

int ResetWholeFiles(P* self) {
  if (!self->whole_files) {
    const PyRef fresh = PyRef::Steal(PyList_New(0));
    if (!fresh) return -1;
    vorn::SetRef(self->fWholeFilesToCheck, fresh.NewRef());
    return 0;
  }
  // The plain list a script may hold keeps what it had; the field starts
  // anew, in C again, since nobody has seen the new one.
  vorn::SetRef(self->fWholeFilesToCheck, vorn::NewNone());
  self->whole_files->Reset();
  return 0;
}

}  // namespace zorezive::passplanner
