// Whole-grid passes used by the run driver.
#include "migrate/migrate.h"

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
        if (refMat[r][c] == 1) mat[r][c] = 0;
  }
  if (filterNoData) {
    for (int r = 0; r < nrRows; ++r)
      for (int c = 0; c < nrCols; ++c)
        if (refMat[r][c] == -9999) mat[r][c] = -9999;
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
    for (int c = 0; c < nrCols; ++c)
      if (noDispMat[r][c] == 1 && hsMat[r][c] == 0) {
        noDispMat[r][c] = 0;
        --*noDispCount;
      }
}
