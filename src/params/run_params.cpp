// The parameter set as a value, and its copy in the exported variables.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "params/params.h"

namespace sporvel {
namespace {

void copyName(char* to, const std::string& from) {
  const size_t n = std::min(from.size(), size_t{127});
  std::memcpy(to, from.data(), n);
  to[n] = '\0';
}

double* copyArray(const std::vector<double>& values) {
  if (values.empty()) return nullptr;
  auto* out = static_cast<double*>(std::malloc(values.size() * sizeof(double)));
  if (out != nullptr) std::copy(values.begin(), values.end(), out);
  return out;
}

}  // namespace

bool readRunParams(const char* path, RunParams& params) {
  if (svInit(path) != 0) return false;
  params = RunParams{};
  params.nrRows = nrRows;
  params.nrCols = nrCols;
  params.iniDist = iniDist;
  params.hsMap = hsMap;
  params.barrier = barrier;
  params.useBarrier = useBarrier;
  params.barrierType = barrierType;
  params.envChgSteps = envChgSteps;
  params.dispSteps = dispSteps;
  params.dispDist = dispDist;
  if (dispKernel != nullptr && dispDist > 0)
    params.dispKernel.assign(dispKernel, dispKernel + dispDist);
  params.iniMatAge = iniMatAge;
  params.fullMatAge = fullMatAge;
  const int entries = std::max(1, fullMatAge - iniMatAge);
  if (propaguleProd != nullptr) params.propaguleProd.assign(propaguleProd, propaguleProd + entries);
  params.rcThreshold = rcThreshold;
  params.lddFreq = lddFreq;
  params.lddMinDist = lddMinDist;
  params.lddMaxDist = lddMaxDist;
  params.fullOutput = fullOutput;
  params.replicateNb = replicateNb;
  params.simulName = simulName;
  return true;
}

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
  dispKernel = copyArray(p.dispKernel);
  iniMatAge = p.iniMatAge;
  fullMatAge = p.fullMatAge;
  propaguleProd = copyArray(p.propaguleProd);
  rcThreshold = p.rcThreshold;
  lddFreq = p.lddFreq;
  lddMinDist = p.lddMinDist;
  lddMaxDist = p.lddMaxDist;
  fullOutput = p.fullOutput;
  replicateNb = p.replicateNb;
  copyName(simulName, p.simulName);
}

}  // namespace sporvel
