// VGuiIdleCallbackSupport: Python callables run by priority whenever the
// event loop is idle, also inside event loops nested in one of them.
#pragma once

#include <Python.h>

#include <QObject>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "common/pyref.h"

// The callbacks, their lists and timers, and the passes that run them. The
// QObject below drives it; each pass and each removal under way holds it as
// well, so that a callback or a removal report that deletes the QObject
// (drops its last Python reference, or sip.delete) leaves it whole until
// that pass or removal ends.
class IdleCallbacks {
 public:
  // Timers are started on `owner`, which must forward their events to
  // RunPass and call Detach before it dies.
  IdleCallbacks(QObject* owner, PyObject* on_remove);
  IdleCallbacks(const IdleCallbacks&) = delete;
  IdleCallbacks& operator=(const IdleCallbacks&) = delete;

  unsigned long long AddCallback(PyObject* callable, int priority);
  bool RemoveCallback(unsigned long long id);
  int VisitCallables(visitproc visit, void* arg) const;
  void ClearCallables();
  // The owner is going: its timers stop and nothing is called any more.
  // The Python objects it held are released, or, once the interpreter has
  // begun its exit (see qtbridge::ExitStarted) or ended, let go of unreleased.
  void Detach();
  void RunPass(int timer_id);

  bool blocked = false;
  bool debug = false;

 private:
  using Id = std::uint64_t;

  struct IdleInfo {
    int priority;
    Id id;
    int in_call;  // nonzero while the callable runs
    vorn::PyRef callable;
  };

  // The callbacks of one priority, in registration (id) order. It lives as
  // long as it holds an entry or a pass runs over it; whoever works on it
  // across a call into Python holds it.
  struct IdleListForPriority {
    int priority;
    int in_call = 0;  // passes running over it
    std::vector<IdleInfo> entries;
  };
  using IdleList = std::shared_ptr<IdleListForPriority>;

  // Cleared by the collector or detached: nothing is called any more.
  bool Cleared() const { return !on_remove_; }
  // Drops every Python reference without releasing it.
  void LetGoOfCallables();
  void ResizeTimers(std::size_t n);
  IdleList FindIdlesForPriority(int priority, bool create);
  static std::size_t FindIndexInIdlesForPriority(const IdleListForPriority& list, Id id);
  int CallIdlesForPriority(const IdleList& list);
  bool CallSingleIdle(PyObject* callable);
  // The KeyboardInterrupt or SystemExit of the removal report, taken out
  // (see qtbridge::TakePendingExit), or a null reference.
  vorn::PyRef RemoveFromIdlesForPriority(const IdleList& list, std::size_t index);
  bool MaybeRemoveIdlesForPriority(const IdleList& list);
  void Log(const char* format, ...);

  QObject* owner_;  // null once detached
  vorn::PyRef on_remove_;
  std::size_t depth_ = 0;
  std::vector<int> timers_;
  std::vector<IdleList> lists_;  // ascending priority, one per priority
  std::map<Id, int> priorities_;  // id -> priority of each registered callback
  Id next_id_ = 1;
  // The KeyboardInterrupt or SystemExit a callback or a removal report of
  // the pass raised: the pass calls no other, and it is raised again once
  // the pass is over.
  vorn::PyRef exit_;
};

class VGuiIdleCallbackSupport : public QObject {
  Q_OBJECT

 public:
  // `on_remove` is told the id of every callback removed.
  explicit VGuiIdleCallbackSupport(PyObject* on_remove);
  ~VGuiIdleCallbackSupport() override;

  // Registers any object (called later without arguments) at `priority`,
  // a smaller number first; answers its id, 1 for the first one.
  unsigned long long AddCallback(PyObject* callable, int priority);
  // True when a registered callback was removed (and reported).
  bool RemoveCallback(unsigned long long id);

  // The collector's view of the Python objects the service keeps: visits
  // on_remove and each registered callable, and drops them all (everything
  // emptied before anything is released). Need the lock.
  int VisitCallables(visitproc visit, void* arg) const { return callbacks_->VisitCallables(visit, arg); }
  void ClearCallables() { callbacks_->ClearCallables(); }

  void SetBlocked(bool blocked) { callbacks_->blocked = blocked; }
  bool GetBlocked() const { return callbacks_->blocked; }
  void SetEnableDebugLogging(bool enable) { callbacks_->debug = enable; }
  bool GetEnableDebugLogging() const { return callbacks_->debug; }

 protected:
  void timerEvent(QTimerEvent* event) override;

 private:
  const std::shared_ptr<IdleCallbacks> callbacks_;
};
