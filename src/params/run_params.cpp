// The parameter set as a value, and its copy in the exported variables.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "params/params.h"
#include "sporvel.h"

namespace sporvel {
namespace {

void copyName(char* to, const std::string& from) {
  const size_t n = std::min(from.size(), static_cast<size_t>(codes::kMaxFileName));
  std::memcpy(to, from.data(), n);
  to[n] = '\0';
}

// The values, in an array of at least `announced` entries (zero beyond the
// values read); null when there is neither.
double* copyArray(const std::vector<double>& values, long long announced) {
  const size_t entries =
      std::max(values.size(), announced > 0 ? static_cast<size_t>(announced) : size_t{0});
  if (entries == 0) return nullptr;
  auto* out = static_cast<double*>(std::calloc(entries, sizeof(double)));
  if (out != nullptr) std::copy(values.begin(), values.end(), out);
  return out;
}

}  // namespace

void publishRunParams(const RunParams& p) {
  releaseParamArrays();
  nrRows = p.nrRows;
  nrCols = p.nrCols;
  copyName(iniDist, p.iniDist);
  copyName(hsMap, p.hsMap);
  copyName(barrier, p.barrier);
  useBarrier = p.useBarrier;
  barrierType = p.barrierType;
  envChgSteps = p.envChgSteps;
  dispSteps = p.dispSteps;
  dispDist = p.dispDist;
  dispKernel = copyArray(p.dispKernel, p.dispDist);
  iniMatAge = p.iniMatAge;
  fullMatAge = p.fullMatAge;
  // A fullMatAge line that passed announced its seed production line.
  const long long seedEntries =
      p.fullMatAge >= 1 ? std::max(1LL, static_cast<long long>(p.fullMatAge) - p.iniMatAge) : 0;
  propaguleProd = copyArray(p.propaguleProd, seedEntries);
  rcThreshold = p.rcThreshold;
  lddFreq = p.lddFreq;
  lddMinDist = p.lddMinDist;
  lddMaxDist = p.lddMaxDist;
  fullOutput = p.fullOutput;
  replicateNb = p.replicateNb;
  copyName(simulName, p.simulName);
}

}  // namespace sporvel
