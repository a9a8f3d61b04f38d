// Definitions of the process-wide parameter set.
#include <cstdlib>
#include <cstring>

#include "codes/codes.h"
#include "params/params.h"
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
int dispSteps = 0;
int dispDist = 0;
double* dispKernel = nullptr;
int iniMatAge = 0;
int fullMatAge = 0;
double* propaguleProd = nullptr;
int rcThreshold = 0;
double lddFreq = 0.0;
int lddMinDist = sporvel::params::wholeDefault(sporvel::params::kLddMinDist);
int lddMaxDist = sporvel::params::wholeDefault(sporvel::params::kLddMaxDist);
bool fullOutput = false;
int replicateNb = sporvel::params::wholeDefault(sporvel::params::kReplicateNb);
char simulName[128] = "";  // the table's default, set below
svPixel rndPixel = {0, 0};
}

namespace sporvel {
namespace {

// The text defaults are set before main, in this file's order of
// initialisation, so the exported names start with the table's values.
const bool kTextDefaults =
    (std::strncpy(simulName, params::rule(params::kSimulName).defaultWord, sizeof simulName - 1),
     true);

}  // namespace

void releaseParamArrays() {
  std::free(dispKernel);
  // Nulling lets a repeated release, or the reader's next free, do nothing.
  dispKernel = nullptr;
  std::free(propaguleProd);
  propaguleProd = nullptr;
}

}  // namespace sporvel
