// Compares the output directories of two runs.
#ifndef SPORVEL_BENCH_OUTPUTS_H
#define SPORVEL_BENCH_OUTPUTS_H

#include <string>

namespace bench {

// True when both directories hold the same file names with the same bytes,
// apart from the runTime column of summary files. Otherwise false, with the
// first difference in why.
bool sameOutputs(const std::string& a, const std::string& b, std::string& why);

// Removes a directory tree (no error when it does not exist).
void removeTree(const std::string& dir);

}  // namespace bench

#endif
