// Definitions of the process-wide parameter set.
#include <cstdlib>
#include <cstring>

#include "codes/codes.h"
#include "params/params.h"
#include "params/run_values.h"
#include "random/random.h"
#include "sporvel.h"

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
int barrierType = sporvel::params::wholeDefault(sporvel::params::kBarrierType);
int envChgSteps = 0;
thread_local int dispSteps = 0;
thread_local int dispDist = 0;
thread_local double* dispKernel = nullptr;
thread_local int iniMatAge = 0;
thread_local int fullMatAge = 0;
thread_local double* propaguleProd = nullptr;
thread_local int rcThreshold = 0;
thread_local double lddFreq = 0.0;
thread_local int lddMinDist = sporvel::params::wholeDefault(sporvel::params::kLddMinDist);
thread_local int lddMaxDist = sporvel::params::wholeDefault(sporvel::params::kLddMaxDist);
bool fullOutput = false;
int replicateNb = sporvel::params::wholeDefault(sporvel::params::kReplicateNb);
char simulName[128] = "";  // the table's default, set below
thread_local svPixel rndPixel = {0, 0};
}

namespace sporvel {
namespace {

// The text defaults are set before main, in this file's order of
// initialisation, so the exported names start with the table's values.
const bool kTextDefaults =
    (std::strncpy(simulName, params::spec(params::kSimulName).defaultWord, sizeof simulName - 1),
     true);

}  // namespace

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
