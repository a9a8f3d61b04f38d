// The parameter set (the exported variables of sporvel.h) and its reader
// svInit.
#ifndef SPORVEL_PARAMS_H
#define SPORVEL_PARAMS_H

#include "sporvel.h"

namespace sporvel {

// Frees dispKernel and propaguleProd and sets both to null.
void releaseParamArrays();

}  // namespace sporvel

#endif
