// The values of the parameter set that are each thread's own (sporvel.h),
// and the generator's state: taken from one thread and given to another, so
// that the helper threads of a run see the values of the thread that runs it.
#ifndef SPORVEL_PARAMS_RUN_VALUES_H
#define SPORVEL_PARAMS_RUN_VALUES_H

#include <cstdint>

#include "sporvel.h"

namespace sporvel {

struct RunValues {
  int dispSteps, dispDist, iniMatAge, fullMatAge, rcThreshold, lddMinDist, lddMaxDist;
  double lddFreq;
  double* dispKernel;  // shared, not copied: the arrays are read only while a run lasts
  double* propaguleProd;
  svPixel rndPixel;
  std::uint32_t randomState;
};

RunValues captureRunValues();
void installRunValues(const RunValues& values);

}  // namespace sporvel

#endif
