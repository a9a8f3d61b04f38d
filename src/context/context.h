// The context of one call into the library: what a run takes besides its
// parameters and grids (the threads for work that draws nothing, the memory
// it may keep inputs in, its generator), made once by the entry point and
// passed to what needs it. The console (console.h) prints, the status
// (status.h) tells how the call ended.
#ifndef SPORVEL_CONTEXT_H
#define SPORVEL_CONTEXT_H

#include <cstddef>

#include "random/random.h"

namespace sporvel {

// The cache budget when neither svSetCacheBudget nor SPORVEL_CACHE_MB says.
constexpr long kDefaultCacheMiB = 1024;

// Bytes of parsed input grids a call may keep: svSetCacheBudget's value when
// 0 or more, else SPORVEL_CACHE_MB, else kDefaultCacheMiB.
std::size_t cacheBudgetBytes();

struct RunContext {
  int threads = 1;
  std::size_t cacheBudget = 0;
  Generator random;

  // The settings of the process for a new call: threads::count(),
  // cacheBudgetBytes(), the generator seeded as svSetSeed says.
  static RunContext forCall();
};

}  // namespace sporvel

#endif
