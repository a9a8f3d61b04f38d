// The genetic cluster scenarios: genClust and validate through their files,
// on landscapes from the same generator (they have no literal version to
// compare with).
#ifndef SPORVEL_BENCH_HOOKS_H
#define SPORVEL_BENCH_HOOKS_H

#include <string>

namespace bench {

struct HookTiming {
  bool available = false;
  double seconds = 0.0;
  double work = 0.0;  // cells x steps (genClust) or cells (validate), for the throughput column
};

// Generates the inputs under dir (untimed) and times the named scenario
// ("clusters" or "validate") once.
HookTiming runHook(const std::string& name, const std::string& dir);

}  // namespace bench

#endif
