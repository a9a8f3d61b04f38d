// The two passes of a dispersal step written out literally over the model
// functions: svSrcCell for every suitable empty cell, then every source's
// long-distance seed. The library runs a faster engine; these are the
// reference it is checked against.
#ifndef SPORVEL_ORACLE_LITERAL_PASSES_H
#define SPORVEL_ORACLE_LITERAL_PASSES_H

namespace sporvel {
namespace oracle {

// Short-distance pass: every cell with suitability above 0 and state 0 or
// below, in row-major order, is tested with svSrcCell and colonized (state
// stepID, age 0) when it passes. Returns the number of cells colonized.
int shortDistancePass(int** stateMat, int** ageMat, int** hsMat, int** barrierMat, int stepID);

// Long-distance pass: every source, in row-major order, may send one seed.
// Returns the number of seeds that settled.
int longDistancePass(int** stateMat, int** ageMat, int** hsMat, int stepID);

// Ageing pass: every cell of state above 0 one step older; every code of
// 29900 and up one higher; both stop at the int limit.
void agePass(int** stateMat, int** ageMat);

}  // namespace oracle
}  // namespace sporvel

#endif
