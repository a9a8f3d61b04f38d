// Whole-grid passes used by the run driver.
#include <algorithm>
#include <cstdint>

#include "bits/bits.h"
#include "codes/codes.h"
#include "migrate/migrate.h"
#include "sporvel.h"

// Masks suitability grids, counts their cells above 0 and drops no-dispersal marks where
// suitability is 0. The extern "C" functions sweep whole int grids sized by the globals nrRows and
// nrCols; the row functions take their width as an argument, and updateNoDispMat goes through one
// of them. The order of masking matters: no data is written last, so it overrides a zero set for a
// negative value or a barrier.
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
  // The count drops by exactly the marks cleared in each row, so it keeps step with the grid; at 0
  // or below the sweep is skipped.
  if (*noDispCount <= 0) return;
  for (int r = 0; r < nrRows; ++r)
    *noDispCount -= sporvel::clearNoDispersalRow(hsMat[r], noDispMat[r], nrCols);
}

namespace sporvel {

// Each cell depends only on itself, so the three flags' passes are done at
// once per cell, as selects that vectorize.
int maskSuitabilityRow(std::int16_t* hs, const std::uint8_t* barrierRow, int cols) {
  int suitable = 0;
  for (int c = 0; c < cols; ++c) {
    int v = hs[c] < 0 ? 0 : hs[c];
    v = barrierRow[c] == codes::kBarrierCell ? 0 : v;
    // A cell of -5 becomes 0 on open ground but kNoData where the barrier byte is kMaskNoData.
    hs[c] = static_cast<std::int16_t>(barrierRow[c] == kMaskNoData ? codes::kNoData : v);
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

int clearNoDispersalRow(const std::int16_t* hs, std::uint64_t* noDisp, int cols) {
  int cleared = 0;
  for (int c0 = 0; c0 < cols; c0 += 64) {
    std::uint64_t& word = noDisp[c0 >> 6];
    if (word == 0) continue;
    std::uint64_t lost = 0;
    // With 70 columns the second word covers columns 64 to 69 as bits 0 to 5; its higher bits stay
    // 0 in lost, so they are never cleared or counted.
    for (int c = c0, end = std::min(c0 + 64, cols); c < end; ++c)
      lost |= std::uint64_t{hs[c] == 0} << (c - c0);
    lost &= word;
    word &= ~lost;
    cleared += bits::popCount(lost);
  }
  return cleared;
}

}  // namespace sporvel
