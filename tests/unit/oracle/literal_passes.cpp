#include "oracle/literal_passes.h"

#include <cstdint>
#include <limits>

#include "random/random.h"
#include "sporvel.h"

namespace sporvel {
namespace oracle {
namespace {

// Adds a cell index to an offset in 32-bit two's-complement arithmetic: an
// offset near the int limit (from a huge lddMaxDist) wraps to a cell outside
// the grid, which the landing test rejects, instead of overflowing.
int addWrapping(int offset, int index) {
  return static_cast<int>(static_cast<std::uint32_t>(offset) + static_cast<std::uint32_t>(index));
}

}  // namespace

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
  int settled = 0;
  for (int i = 0; i < nrRows; ++i) {
    for (int j = 0; j < nrCols; ++j) {
      // Same sources as the short-distance test: occupied before this step
      // and old enough to produce seeds.
      const int state = stateMat[i][j];
      if (state <= 0 || state == stepID) continue;
      const int age = ageMat[i][j];
      if (age < iniMatAge) continue;

      const double p = age >= fullMatAge ? lddFreq : propaguleProd[age - iniMatAge] * lddFreq;
      const double u = uniformDraw();
      if (!(p > u || p == 1.0)) continue;

      svRandomPixel(&rndPixel);
      rndPixel.row = addWrapping(rndPixel.row, i);
      rndPixel.col = addWrapping(rndPixel.col, j);
      if (svSinkCellCheck(rndPixel, stateMat, hsMat)) {
        stateMat[rndPixel.row][rndPixel.col] = stepID;
        ageMat[rndPixel.row][rndPixel.col] = 0;
        ++settled;
      }
    }
  }
  return settled;
}

// Both counts stop at the int limit: initial populations start at
// fullMatAge, which may be that limit, and the initial distribution may hold
// any code of 29900 and up.
void agePass(int** stateMat, int** ageMat) {
  constexpr int kMax = std::numeric_limits<int>::max();
  for (int r = 0; r < nrRows; ++r)
    for (int c = 0; c < nrCols; ++c)
      if (stateMat[r][c] > 0) {
        if (ageMat[r][c] < kMax) ++ageMat[r][c];
        if (stateMat[r][c] >= 29900 && stateMat[r][c] < kMax) ++stateMat[r][c];
      }
}

}  // namespace oracle
}  // namespace sporvel
