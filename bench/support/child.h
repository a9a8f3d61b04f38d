// Runs one measurement in a child process (this executable again), so that
// each gets its own peak memory. POSIX only, like the rest of the benchmark.
#ifndef SPORVEL_BENCH_CHILD_H
#define SPORVEL_BENCH_CHILD_H

#include <string>
#include <vector>

namespace bench {

struct ChildResult {
  bool ok = false;      // exited with status 0
  std::string output;   // its standard output
  double peakMB = 0.0;  // its peak resident set size, in MiB
};

// Runs /proc/self/exe with args; the child's standard error passes through.
ChildResult runChild(const std::vector<std::string>& args);

// Peak resident set size of this process so far (VmHWM), in MiB.
double ownPeakMB();

}  // namespace bench

#endif
