#include "qtbridge/idle.h"

#include <QTimerEvent>
#include <algorithm>
#include <cstdarg>

#include "qtbridge/pycall.h"

using qtbridge::GilGuard;
using vorn::PyRef;

namespace {

// Sets a count or depth for a scope and puts the old value back after it.
class ScopedValue {
 public:
  ScopedValue(std::size_t& slot, std::size_t value) : slot_(slot), old_(slot) { slot_ = value; }
  ~ScopedValue() { slot_ = old_; }
  ScopedValue(const ScopedValue&) = delete;
  ScopedValue& operator=(const ScopedValue&) = delete;

 private:
  std::size_t& slot_;
  const std::size_t old_;
};

class ScopedCount {
 public:
  explicit ScopedCount(int& count) : count_(count) { ++count_; }
  ~ScopedCount() { --count_; }
  ScopedCount(const ScopedCount&) = delete;
  ScopedCount& operator=(const ScopedCount&) = delete;

 private:
  int& count_;
};

}  // namespace

// ---- the QObject ----

VGuiIdleCallbackSupport::VGuiIdleCallbackSupport(PyObject* on_remove)
    : callbacks_(std::make_shared<IdleCallbacks>(this, on_remove)) {}

VGuiIdleCallbackSupport::~VGuiIdleCallbackSupport() {
  qtbridge::GuardQtEntry([&] { callbacks_->Detach(); });
}

unsigned long long VGuiIdleCallbackSupport::AddCallback(PyObject* callable, int priority) {
  return callbacks_->AddCallback(callable, priority);
}

bool VGuiIdleCallbackSupport::RemoveCallback(unsigned long long id) {
  // The removal report may delete this object.
  const std::shared_ptr<IdleCallbacks> callbacks = callbacks_;
  return callbacks->RemoveCallback(id);
}

void VGuiIdleCallbackSupport::timerEvent(QTimerEvent* event) {
  // A callback may delete this object: the pass holds what it works on.
  const std::shared_ptr<IdleCallbacks> callbacks = callbacks_;
  const int timer_id = event->timerId();
  qtbridge::GuardQtEntry([&] { callbacks->RunPass(timer_id); });
}

// ---- the callbacks ----

IdleCallbacks::IdleCallbacks(QObject* owner, PyObject* on_remove)
    : owner_(owner), on_remove_(PyRef::Borrow(on_remove)) {}

void IdleCallbacks::Detach() {
  ResizeTimers(0);
  owner_ = nullptr;
  // Once the interpreter has ended nothing of Python's can be released, and
  // once its exit has begun they go with the process; letting go of them
  // touches nothing of Python's and needs no GIL.
  if (!Py_IsInitialized() || qtbridge::ExitStarted()) {
    LetGoOfCallables();
    return;
  }
  GilGuard gil;
  ClearCallables();
}

void IdleCallbacks::LetGoOfCallables() {
  static_cast<void>(on_remove_.release());
  for (const IdleList& list : lists_) {
    for (IdleInfo& entry : list->entries) static_cast<void>(entry.callable.release());
  }
  lists_.clear();
  priorities_.clear();
  static_cast<void>(exit_.release());
}

int IdleCallbacks::VisitCallables(visitproc visit, void* arg) const {
  if (on_remove_) {
    if (const int r = visit(on_remove_.get(), arg)) return r;
  }
  for (const IdleList& list : lists_) {
    for (const IdleInfo& entry : list->entries) {
      if (!entry.callable) continue;
      if (const int r = visit(entry.callable.get(), arg)) return r;
    }
  }
  return 0;
}

void IdleCallbacks::ClearCallables() {
  // Emptied before anything is released: a finalizer that runs meanwhile
  // finds no callable to call and no list to walk. (A pass under way keeps
  // its own list until it ends.)
  std::vector<IdleList> lists = std::move(lists_);
  PyRef on_remove = std::move(on_remove_);
  lists_.clear();
  priorities_.clear();
  // The callables still registered go with everything they hold; none is
  // called or reported.
  lists.clear();
  on_remove.reset();
}

unsigned long long IdleCallbacks::AddCallback(PyObject* callable, int priority) {
  const Id id = next_id_++;
  FindIdlesForPriority(priority, true)->entries.push_back(IdleInfo{priority, id, 0, PyRef::Borrow(callable)});
  priorities_[id] = priority;
  // One timer per level up to the current one; extra timers left by an
  // earlier nested pass go.
  ResizeTimers(depth_ + 1);
  return id;
}

bool IdleCallbacks::RemoveCallback(unsigned long long id) {
  const auto found = priorities_.find(id);
  if (found == priorities_.end()) return false;
  const int priority = found->second;
  priorities_.erase(found);
  const IdleList list = FindIdlesForPriority(priority, false);
  if (!list) return false;
  const std::size_t index = FindIndexInIdlesForPriority(*list, id);
  if (index == list->entries.size() || list->entries[index].id != id) return false;
  // Called from Python: a Ctrl-C or SystemExit of the report comes out of
  // the call.
  if (PyRef exit = RemoveFromIdlesForPriority(list, index)) {
    GilGuard gil;
    qtbridge::RestorePendingExit(std::move(exit));
  }
  return true;
}

void IdleCallbacks::ResizeTimers(std::size_t n) {
  if (!owner_) return;  // detached: its timers are gone already
  while (timers_.size() > n) {
    owner_->killTimer(timers_.back());
    timers_.pop_back();
  }
  while (timers_.size() < n) timers_.push_back(owner_->startTimer(0, Qt::CoarseTimer));
}

IdleCallbacks::IdleList IdleCallbacks::FindIdlesForPriority(int priority, bool create) {
  const auto at = std::lower_bound(lists_.begin(), lists_.end(), priority,
                                   [](const IdleList& list, int p) { return list->priority < p; });
  if (at != lists_.end() && (*at)->priority == priority) return *at;
  if (!create) return nullptr;
  auto list = std::make_shared<IdleListForPriority>();
  list->priority = priority;
  lists_.insert(at, list);
  return list;
}

std::size_t IdleCallbacks::FindIndexInIdlesForPriority(const IdleListForPriority& list, Id id) {
  const auto at = std::lower_bound(list.entries.begin(), list.entries.end(), id,
                                   [](const IdleInfo& entry, Id wanted) { return entry.id < wanted; });
  return static_cast<std::size_t>(at - list.entries.begin());
}

// One timer event: the callbacks of the first priority that has any able to
// run, and no other priority.
void IdleCallbacks::RunPass(int timer_id) {
  if (blocked || depth_ >= timers_.size() || timers_[depth_] != timer_id) return;
  // The pass holds the interpreter lock throughout: the collector, in
  // whichever thread runs it, reads the lists under the lock.
  GilGuard gil;
  if (Cleared()) return;
  exit_.reset();
  const std::size_t depth = depth_;
  const ScopedValue nested(depth_, depth + 1);
  // An event loop nested inside a callback gets a timer of its own.
  ResizeTimers(depth + 2);
  for (std::size_t i = 0; i < lists_.size();) {
    const IdleList list = lists_[i];
    const int calls = CallIdlesForPriority(list);
    if (!MaybeRemoveIdlesForPriority(list)) ++i;
    if (calls != 0 || exit_ || Cleared()) break;
  }
  if (exit_) qtbridge::HandOnExit(std::move(exit_));
}

int IdleCallbacks::CallIdlesForPriority(const IdleList& list) {
  if (list->entries.empty()) return 0;
  const ScopedCount pass(list->in_call);
  // Callbacks registered during this pass have larger ids and wait for a
  // later one.
  const Id last = list->entries.back().id;
  int calls = 0;
  std::size_t index = 0;
  // A call or a removal report may destroy the service: nothing runs on.
  while (index < list->entries.size() && !Cleared()) {
    IdleInfo& entry = list->entries[index];
    if (entry.id > last) break;
    if (entry.in_call) {  // running further out, in an enclosing loop
      ++index;
      continue;
    }
    const Id id = entry.id;
    ++entry.in_call;
    const bool keep = CallSingleIdle(entry.callable.get());
    ++calls;
    // The call may have added or removed entries: find this one again.
    index = FindIndexInIdlesForPriority(*list, id);
    if (index == list->entries.size() || list->entries[index].id != id) continue;  // it removed itself
    --list->entries[index].in_call;
    if (keep) {
      ++index;
    } else {
      PyRef exit = RemoveFromIdlesForPriority(list, index);
      if (exit && !exit_) exit_ = std::move(exit);
      index = FindIndexInIdlesForPriority(*list, id);
    }
    if (exit_) break;
  }
  return calls;
}

bool IdleCallbacks::CallSingleIdle(PyObject* callable) {
  GilGuard gil;
  // Held for the whole call: a callback that removes itself is otherwise
  // freed in the middle of its own call.
  const PyRef held = PyRef::Borrow(callable);
  Log("Calling idle: %R\n", held.get());
  const PyRef result = PyRef::Steal(PyObject_CallNoArgs(held.get()));
  const int truth = result ? PyObject_IsTrue(result.get()) : -1;
  if (truth < 0) {
    // A Ctrl-C or SystemExit ends the pass; it is handed on once the pass
    // is over, as the removal reports it makes still run Python code.
    if (PyRef exit = qtbridge::TakePendingExit()) exit_ = std::move(exit);
    qtbridge::PrintPendingError();
  }
  Log("Idle returned %d\n", truth);
  return truth > 0;
}

PyRef IdleCallbacks::RemoveFromIdlesForPriority(const IdleList& list_ref, std::size_t index) {
  // Held until done: the calls below run Python code that may remove the
  // last other callback of this priority, which would free the list.
  const IdleList list = list_ref;
  GilGuard gil;
  const Id id = list->entries[index].id;
  PyRef callable = std::move(list->entries[index].callable);
  list->entries.erase(list->entries.begin() + static_cast<std::ptrdiff_t>(index));
  priorities_.erase(id);
  const PyRef on_remove = on_remove_;
  PyRef exit;
  if (on_remove && on_remove.get() != Py_None) {
    const PyRef id_object = PyRef::Steal(PyLong_FromUnsignedLongLong(id));
    const PyRef result = PyRef::Steal(id_object ? PyObject_CallOneArg(on_remove.get(), id_object.get()) : nullptr);
    if (!result) {
      exit = qtbridge::TakePendingExit();
      qtbridge::PrintPendingError();
    }
  }
  callable.reset();
  MaybeRemoveIdlesForPriority(list);
  return exit;
}

bool IdleCallbacks::MaybeRemoveIdlesForPriority(const IdleList& list) {
  if (!list->entries.empty() || list->in_call != 0) return false;
  const auto at = std::find(lists_.begin(), lists_.end(), list);
  if (at == lists_.end()) return false;  // already taken out
  lists_.erase(at);
  if (lists_.empty()) ResizeTimers(0);
  return true;
}

void IdleCallbacks::Log(const char* format, ...) {
  if (!debug) return;
  GilGuard gil;
  std::va_list args;
  va_start(args, format);
  const PyRef message = PyRef::Steal(PyUnicode_FromFormatV(format, args));
  va_end(args);
  // Looked up after formatting, which may run a repr that replaces it.
  PyObject* const out = PySys_GetObject("stdout");
  if (!message) {
    qtbridge::PrintPendingError();
  } else if (out && out != Py_None && PyFile_WriteObject(message.get(), out, Py_PRINT_RAW) < 0) {
    qtbridge::PrintPendingError();
  }
}
