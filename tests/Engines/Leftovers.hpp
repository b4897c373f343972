#pragma once

// What the sidecar tests look at to tell that nothing was left behind. A sidecar's children are
// torn down off the callers' threads, on jobs of the shared pool, whose own threads stay until the
// process ends: they do not count as left behind.

#include "NelvaCore/Foundation/TaskPool.hpp"
#include "tests/Support/ProcessScan.hpp"

namespace nelva::testing {

// Threads of this process that are not the shared pool's.
inline long threadsBesideThePool() {
  return static_cast<long>(threadCount()) - static_cast<long>(TaskPool::shared().threadCount());
}

}  // namespace nelva::testing
