// Definitions of the process-wide parameter set.
#include <cstdlib>

#include "codes/codes.h"
#include "params/params.h"
#include "params/run_values.h"
#include "random/random.h"

extern "C" {
int nrRows = 0;
int nrCols = 0;
double xllCorner = 0.0;
double yllCorner = 0.0;
double cellSize = 0.0;
int noData = sporvel::codes::kNoData;
char iniDist[128] = "";
char hsMap[128] = "";
char barrier[128] = "";
bool useBarrier = false;
int barrierType = 2;
int envChgSteps = 0;
thread_local int dispSteps = 0;
thread_local int dispDist = 0;
thread_local double* dispKernel = nullptr;
thread_local int iniMatAge = 0;
thread_local int fullMatAge = 0;
thread_local double* propaguleProd = nullptr;
thread_local int rcThreshold = 0;
thread_local double lddFreq = 0.0;
thread_local int lddMinDist = 10;
thread_local int lddMaxDist = 15;
bool fullOutput = false;
int replicateNb = 1;
char simulName[128] = "SporvelTest";
thread_local svPixel rndPixel = {0, 0};
}

namespace sporvel {

void releaseParamArrays() {
  std::free(dispKernel);
  dispKernel = nullptr;
  std::free(propaguleProd);
  propaguleProd = nullptr;
}

RunValues captureRunValues() {
  RunValues v;
  v.dispSteps = dispSteps;
  v.dispDist = dispDist;
  v.iniMatAge = iniMatAge;
  v.fullMatAge = fullMatAge;
  v.rcThreshold = rcThreshold;
  v.lddMinDist = lddMinDist;
  v.lddMaxDist = lddMaxDist;
  v.lddFreq = lddFreq;
  v.dispKernel = dispKernel;
  v.propaguleProd = propaguleProd;
  v.rndPixel = rndPixel;
  v.randomState = detail::randomState;
  return v;
}

void installRunValues(const RunValues& v) {
  dispSteps = v.dispSteps;
  dispDist = v.dispDist;
  iniMatAge = v.iniMatAge;
  fullMatAge = v.fullMatAge;
  rcThreshold = v.rcThreshold;
  lddMinDist = v.lddMinDist;
  lddMaxDist = v.lddMaxDist;
  lddFreq = v.lddFreq;
  dispKernel = v.dispKernel;
  propaguleProd = v.propaguleProd;
  rndPixel = v.rndPixel;
  detail::randomState = v.randomState;
}

}  // namespace sporvel
