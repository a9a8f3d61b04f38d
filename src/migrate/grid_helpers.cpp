// Whole-grid passes used by the run driver.
#include "codes/codes.h"
#include "migrate/migrate.h"
#include "sporvel.h"

extern "C" void svFilterMatrix(int** mat, int** refMat, bool filterNegative, bool filterBarrier,
                               bool filterNoData) {
  if (filterNegative) {
    for (int r = 0; r < nrRows; ++r)
      for (int c = 0; c < nrCols; ++c)
        if (mat[r][c] < 0) mat[r][c] = 0;
  }
  if (filterBarrier) {
    for (int r = 0; r < nrRows; ++r)
      for (int c = 0; c < nrCols; ++c)
        if (refMat[r][c] == sporvel::codes::kBarrierCell) mat[r][c] = 0;
  }
  if (filterNoData) {
    for (int r = 0; r < nrRows; ++r)
      for (int c = 0; c < nrCols; ++c)
        if (refMat[r][c] == sporvel::codes::kNoData) mat[r][c] = sporvel::codes::kNoData;
  }
}

extern "C" int svUnivDispCnt(int** mat) {
  int count = 0;
  for (int r = 0; r < nrRows; ++r)
    for (int c = 0; c < nrCols; ++c)
      if (mat[r][c] > 0) ++count;
  return count;
}

extern "C" void updateNoDispMat(int** hsMat, int** noDispMat, int* noDispCount) {
  if (*noDispCount <= 0) return;
  for (int r = 0; r < nrRows; ++r)
    *noDispCount -= sporvel::clearNoDispersalRow(hsMat[r], noDispMat[r], nrCols);
}

namespace sporvel {

// Each cell depends only on itself, so the three flags' passes are done at
// once per cell, as selects that vectorize.
int maskSuitabilityRow(int* hs, const int* barrierRow, int cols) {
  int suitable = 0;
  for (int c = 0; c < cols; ++c) {
    int v = hs[c] < 0 ? 0 : hs[c];
    v = barrierRow[c] == codes::kBarrierCell ? 0 : v;
    hs[c] = barrierRow[c] == codes::kNoData ? codes::kNoData : v;
    suitable += hs[c] > 0;
  }
  return suitable;
}

namespace {

template <typename Cell>
int clearRow(const int* hs, Cell* noDisp, int cols) {
  int cleared = 0;
  for (int c = 0; c < cols; ++c) {
    const int clear = (noDisp[c] == codes::kInitiallyOccupied) & (hs[c] == 0);
    noDisp[c] = clear ? static_cast<Cell>(codes::kUnoccupied) : noDisp[c];
    cleared += clear;
  }
  return cleared;
}

}  // namespace

int clearNoDispersalRow(const int* hs, int* noDisp, int cols) { return clearRow(hs, noDisp, cols); }

int clearNoDispersalRow(const int* hs, std::uint8_t* noDisp, int cols) {
  return clearRow(hs, noDisp, cols);
}

}  // namespace sporvel
