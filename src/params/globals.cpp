// Definitions of the process-wide parameter set.
#include <cstdlib>

#include "codes/codes.h"
#include "params/params.h"

extern "C" {
// Holds the single parameter set of the process, filled by svInit and shared by setup, grid and
// output code.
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
int dispSteps = 0;
int dispDist = 0;
double* dispKernel = nullptr;
int iniMatAge = 0;
int fullMatAge = 0;
// Sized by the reader as fullMatAge - iniMatAge, at least 1: ages 2 and 5 give 3 entries.
double* propaguleProd = nullptr;
int rcThreshold = 0;
double lddFreq = 0.0;
int lddMinDist = 10;
int lddMaxDist = 15;
bool fullOutput = false;
int replicateNb = 1;
char simulName[128] = "SporvelTest";
svPixel rndPixel = {0, 0};
}

namespace sporvel {

void releaseParamArrays() {
  std::free(dispKernel);
  // Nulling lets a repeated release, or the reader's next free, do nothing.
  dispKernel = nullptr;
  std::free(propaguleProd);
  propaguleProd = nullptr;
}

}  // namespace sporvel
