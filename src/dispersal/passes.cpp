// The two passes of a dispersal step.
#include "dispersal/dispersal.h"

namespace sporvel {

int shortDistancePass(int** stateMat, int** ageMat, int** hsMat, int** barrierMat, int stepID) {
  int colonized = 0;
  for (int r = 0; r < nrRows; ++r) {
    for (int c = 0; c < nrCols; ++c) {
      if (hsMat[r][c] > 0 && stateMat[r][c] <= 0 &&
          svSrcCell(r, c, stateMat, ageMat, stepID, hsMat[r][c], barrierMat)) {
        stateMat[r][c] = stepID;
        ageMat[r][c] = 0;
        ++colonized;
      }
    }
  }
  return colonized;
}

int longDistancePass(int** stateMat, int** ageMat, int** hsMat, int stepID) {
  (void)stateMat;
  (void)ageMat;
  (void)hsMat;
  (void)stepID;
  return 0;  // placeholder until the long-distance rules land
}

}  // namespace sporvel
