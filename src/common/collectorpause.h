// Holds the cycle collector off for a stretch of native work.
//
//   {
//     const vorn::CollectorPause paused;
//     ... build and drop a large tree ...
//   }   // the collector is on again if it was on before
//
// A work that allocates many container objects and then lets them go
// itself (a parse tree returned to its pools) sets off a collection every
// few hundred allocations, each of which walks the tree built so far: on
// one very large tree those passes cost several times the work. The
// allocations still count, so the first allocation after the pause
// collects what the work left. A collector that was off stays off, and a
// pause inside another does nothing.
#pragma once

#include <Python.h>

namespace vorn {

class CollectorPause {
 public:
  CollectorPause() : was_enabled_(PyGC_Disable() != 0) {}
  CollectorPause(const CollectorPause&) = delete;
  CollectorPause& operator=(const CollectorPause&) = delete;
  ~CollectorPause() {
    if (was_enabled_) PyGC_Enable();
  }

 private:
  const bool was_enabled_;
};

}  // namespace vorn
