// Dispersal rules: the short-distance source test (svSrcCell), the barrier
// test (svIntersectsBarrier), the long-distance draws (svRandomPixel,
// svSinkCellCheck) (all declared in sporvel.h), and the two passes of a
// dispersal step that the run driver calls.
#ifndef SPORVEL_DISPERSAL_H
#define SPORVEL_DISPERSAL_H

#include "sporvel.h"

namespace sporvel {

// Short-distance pass of one dispersal step: every cell with suitability above
// 0 and state 0 or below, in row-major order, is tested with svSrcCell and
// colonized (state stepID, age 0) when it passes. Returns the number of cells
// colonized.
int shortDistancePass(int** stateMat, int** ageMat, int** hsMat, int** barrierMat, int stepID);

// Long-distance pass of one dispersal step (only called when lddFreq > 0).
// Returns the number of seeds that settled.
int longDistancePass(int** stateMat, int** ageMat, int** hsMat, int stepID);

}  // namespace sporvel

#endif
