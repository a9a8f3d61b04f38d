// Hooks for the scenarios that other benchmarks measure (genetic clusters).
//
// A scenario of kind kHook is handed to runHook in the child process. Until a
// clusters benchmark provides a body for it, runHook reports "not available"
// and the table shows n/a for that scenario.
#ifndef SPORVEL_BENCH_HOOKS_H
#define SPORVEL_BENCH_HOOKS_H

#include <string>

namespace bench {

struct HookTiming {
  bool available = false;
  double seconds = 0.0;
  double cells = 0.0;  // cells x steps processed, for the throughput column
};

// Generates its own inputs under dir and runs the named scenario once.
HookTiming runHook(const std::string& name, const std::string& dir);

}  // namespace bench

#endif
