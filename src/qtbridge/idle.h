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
  int VisitCallables(visitproc visit, void* arg) const;
  void ClearCallables();

  void SetBlocked(bool blocked) { blocked_ = blocked; }
  bool GetBlocked() const { return blocked_; }
  void SetEnableDebugLogging(bool enable) { debug_ = enable; }
  bool GetEnableDebugLogging() const { return debug_; }

 protected:
  void timerEvent(QTimerEvent* event) override;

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

  void ResizeTimers(std::size_t n);
  IdleList FindIdlesForPriority(int priority, bool create);
  static std::size_t FindIndexInIdlesForPriority(const IdleListForPriority& list, Id id);
  int CallIdlesForPriority(const IdleList& list);
  bool CallSingleIdle(PyObject* callable);
  void HandOnInterrupt();
  void RaiseInterruptAfterPass();
  void RemoveFromIdlesForPriority(const IdleList& list, std::size_t index);
  bool MaybeRemoveIdlesForPriority(const IdleList& list);
  void RunPass(int timer_id);
  void Log(const char* format, ...);

  vorn::PyRef on_remove_;
  std::size_t depth_ = 0;
  std::vector<int> timers_;
  std::vector<IdleList> lists_;  // ascending priority, one per priority
  std::map<Id, int> priorities_;  // id -> priority of each registered callback
  Id next_id_ = 1;
  bool blocked_ = false;
  bool debug_ = false;
  // Set when a callback raised KeyboardInterrupt: the pass calls no other.
  bool interrupted_ = false;
};
