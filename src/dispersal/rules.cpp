// The dispersal rules, written out literally: each function makes its random
// draws exactly where the rule says and evaluates every floating-point
// expression in the order written, since a run is reproducible only draw for
// draw. Faster engines are checked against these.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "angles/angles.h"
#include "codes/codes.h"
#include "dispersal/dispersal.h"
#include "params/params.h"
#include "random/random.h"
#include "sporvel.h"

namespace {

// A barrier cell is one whose barrierMat value is exactly kBarrierCell;
// no data and every other value are open ground.
using sporvel::codes::kBarrierCell;

constexpr int kWeakBarrier = 1;
constexpr int kStrongBarrier = 2;

// Corner lines run parallel to the centre line, shifted by just under half a
// cell: rounding then never takes a sample beyond the rows and columns spanned
// by the two end cells, so no bounds test is needed.
struct Shift {
  double rows;
  double cols;
};
constexpr Shift kCornerShifts[4] = {{-0.49, -0.49}, {0.49, -0.49}, {-0.49, 0.49}, {0.49, 0.49}};

// The centre line samples at fractions i / n of the way, i = 1..n, so it ends
// on the second cell.
template <typename Cell>
bool centreLineHits(int row1, int col1, int dRow, int dCol, int n, Cell** barrierMat) {
  for (int i = 1; i <= n; ++i) {
    const double t = static_cast<double>(i) / static_cast<double>(n);
    const int r = sporvel::roundHalfAway(t * dRow + row1);
    const int c = sporvel::roundHalfAway(t * dCol + col1);
    if (barrierMat[r][c] == kBarrierCell) return true;
  }
  return false;
}

// Weak corner lines: the centre line's fractions, shifted.
template <typename Cell>
bool weakCornerLineHits(int row1, int col1, int dRow, int dCol, int n, Shift shift,
                        Cell** barrierMat) {
  for (int i = 1; i <= n; ++i) {
    const double t = static_cast<double>(i) / static_cast<double>(n);
    const int r = sporvel::roundHalfAway(t * dRow + (row1 + shift.rows));
    const int c = sporvel::roundHalfAway(t * dCol + (col1 + shift.cols));
    if (barrierMat[r][c] == kBarrierCell) return true;
  }
  return false;
}

// Strong corner lines: fractions (i - 1/2) / n, midway between consecutive
// centre samples, shifted; they never reach the second cell.
template <typename Cell>
bool strongCornerLineHits(int row1, int col1, int dRow, int dCol, int n, Shift shift,
                          Cell** barrierMat) {
  const double halfStepRow = (dRow * (1.0 / n)) * 0.5;
  const double halfStepCol = (dCol * (1.0 / n)) * 0.5;
  for (int i = 1; i <= n; ++i) {
    const double t = (i - 1.0) / n;
    const int r = sporvel::roundHalfAway((t * dRow + halfStepRow) + (row1 + shift.rows));
    const int c = sporvel::roundHalfAway((t * dCol + halfStepCol) + (col1 + shift.cols));
    if (barrierMat[r][c] == kBarrierCell) return true;
  }
  return false;
}

}  // namespace

namespace sporvel {

DispersalValues DispersalValues::fromParams(const RunParams& p, int rows, int cols) {
  DispersalValues v;
  v.rows = rows;
  v.cols = cols;
  v.dispDist = p.dispDist;
  v.kernel = p.dispKernel;
  v.iniMatAge = p.iniMatAge;
  v.fullMatAge = p.fullMatAge;
  v.propaguleProd = p.propaguleProd;
  v.lddFreq = p.lddFreq;
  v.lddMinDist = p.lddMinDist;
  v.lddMaxDist = p.lddMaxDist;
  v.useBarrier = p.useBarrier;
  v.barrierType = p.barrierType;
  v.envChgSteps = p.envChgSteps;
  return v;
}

DispersalValues DispersalValues::fromExported() {
  DispersalValues v;
  v.takeExported();
  return v;
}

void DispersalValues::takeExported() {
  rows = nrRows;
  cols = nrCols;
  dispDist = ::dispDist;
  if (dispKernel != nullptr && dispDist > 0)
    kernel.assign(dispKernel, dispKernel + dispDist);
  else
    kernel.clear();
  iniMatAge = ::iniMatAge;
  fullMatAge = ::fullMatAge;
  const int entries = std::max(1, fullMatAge - iniMatAge);
  if (::propaguleProd != nullptr)
    propaguleProd.assign(::propaguleProd, ::propaguleProd + entries);
  else
    propaguleProd.clear();
  lddFreq = ::lddFreq;
  lddMinDist = ::lddMinDist;
  lddMaxDist = ::lddMaxDist;
  useBarrier = ::useBarrier;
  barrierType = ::barrierType;
  envChgSteps = ::envChgSteps;
}

AgeLayout AgeLayout::forValues(int iniMatAge, int fullMatAge, int dispSteps) {
  AgeLayout layout;
  const std::int64_t cap = std::max({iniMatAge, fullMatAge, 0});
  if (dispSteps >= 0 && cap + dispSteps <= std::numeric_limits<std::uint8_t>::max()) {
    layout.width = 1;
    layout.bias = dispSteps;
    layout.cap = static_cast<int>(cap);
  }
  return layout;
}

namespace rules {

bool srcCell(const DispersalValues& v, Generator& random, int row, int col, int** stateMat,
             int** ageMat, int stepID, int suitability, int** barrierMat) {
  // Candidates outside the grid are skipped without a draw, so clipping the
  // window to the grid leaves the draws unchanged and keeps a dispDist far
  // beyond the grid from costing a scan of empty space.
  const int dist = v.dispDist, matureAge = v.iniMatAge;
  const std::int64_t firstRow = std::max<std::int64_t>(std::int64_t{row} - dist, 0);
  const std::int64_t lastRow = std::min<std::int64_t>(std::int64_t{row} + dist, v.rows - 1);
  const std::int64_t firstCol = std::max<std::int64_t>(std::int64_t{col} - dist, 0);
  const std::int64_t lastCol = std::min<std::int64_t>(std::int64_t{col} + dist, v.cols - 1);
  const double s = static_cast<double>(suitability);

  for (int j = static_cast<int>(firstRow); j <= lastRow; ++j) {
    for (int k = static_cast<int>(firstCol); k <= lastCol; ++k) {
      // Cheap tests first: only occupied cells of an earlier step that are old
      // enough to produce seeds are sources.
      const int state = stateMat[j][k];
      if (state <= 0) continue;
      if (state == stepID) continue;
      const int age = ageMat[j][k];
      if (age < matureAge) continue;

      const std::int64_t dRow = j - row;
      const std::int64_t dCol = k - col;
      const int d = distanceClass(dRow, dCol);
      if (d < 1 || d > dist) continue;

      const double p = colonizationProbability(v, s, d, age);
      if (!drawPasses(p, random.uniform())) continue;

      if (!v.useBarrier) return true;
      if (!intersectsBarrier(v, row, col, j, k, barrierMat)) return true;
      // Blocked: this source's draw is spent; the scan goes on.
    }
  }
  return false;
}

template <typename Cell>
bool barrierBetween(const DispersalValues& v, int row1, int col1, int row2, int col2,
                    Cell** barrierMat) {
  const int dRow = row2 - row1;
  const int dCol = col2 - col1;
  const int n = std::max(std::abs(dRow), std::abs(dCol));
  if (n <= 0) return false;

  if (v.barrierType == kWeakBarrier) {
    // Blocked only when every line meets a barrier cell.
    if (!centreLineHits(row1, col1, dRow, dCol, n, barrierMat)) return false;
    for (const Shift& shift : kCornerShifts)
      if (!weakCornerLineHits(row1, col1, dRow, dCol, n, shift, barrierMat)) return false;
    return true;
  }
  if (v.barrierType == kStrongBarrier) {
    // Blocked as soon as two lines meet a barrier cell.
    int hits = centreLineHits(row1, col1, dRow, dCol, n, barrierMat) ? 1 : 0;
    for (const Shift& shift : kCornerShifts) {
      if (strongCornerLineHits(row1, col1, dRow, dCol, n, shift, barrierMat)) ++hits;
      if (hits >= 2) return true;
    }
    return false;
  }
  return false;
}

bool intersectsBarrier(const DispersalValues& v, int row1, int col1, int row2, int col2,
                       int** barrierMat) {
  return barrierBetween(v, row1, col1, row2, col2, barrierMat);
}

bool intersectsBarrier(const DispersalValues& v, int row1, int col1, int row2, int col2,
                       std::uint8_t** barrierMat) {
  return barrierBetween(v, row1, col1, row2, col2, barrierMat);
}

Pixel randomPixel(const DispersalValues& v, Generator& random) {
  const double u1 = random.uniform();
  const double dist =
      u1 * static_cast<double>(v.lddMaxDist - v.lddMinDist) + static_cast<double>(v.lddMinDist);
  // The angle, (draw / 32767.0) * 6.283185, takes one of 32768 values, whose
  // cosine and sine come correctly rounded from the library's own table.
  const CosSin& angle = cosSinOfDraw(random.next());
  // Conversion to int truncates toward zero; |offset| <= dist, which fits.
  return {static_cast<int>(angle.cos * dist), static_cast<int>(angle.sin * dist)};
}

bool sinkCellCheck(const DispersalValues& v, Generator& random, Pixel pixel, int** stateMat,
                   int** hsMat) {
  return sinkCellAccepts(
      pixel, v.rows, v.cols, hsMat, [&](int row, int col) { return stateMat[row][col] > 0; },
      [&] { return random.uniform(); });
}

}  // namespace rules
}  // namespace sporvel

namespace {

// The exported variables as values, made afresh for every call of the
// exported functions; each thread's own, so that the arrays' memory is
// reused rather than allocated per call.
const sporvel::DispersalValues& exportedValues() {
  static thread_local sporvel::DispersalValues values;
  values.takeExported();
  return values;
}

}  // namespace

extern "C" bool svSrcCell(int row, int col, int** stateMat, int** ageMat, int stepID,
                          int suitability, int** barrierMat) {
  return sporvel::rules::srcCell(exportedValues(), sporvel::processGenerator(), row, col, stateMat,
                                 ageMat, stepID, suitability, barrierMat);
}

extern "C" bool svIntersectsBarrier(int row1, int col1, int row2, int col2, int** barrierMat) {
  return sporvel::rules::intersectsBarrier(exportedValues(), row1, col1, row2, col2, barrierMat);
}

extern "C" void svRandomPixel(svPixel* pixel) {
  const sporvel::Pixel offset =
      sporvel::rules::randomPixel(exportedValues(), sporvel::processGenerator());
  pixel->row = offset.row;
  pixel->col = offset.col;
}

extern "C" bool svSinkCellCheck(svPixel pixel, int** stateMat, int** hsMat) {
  return sporvel::rules::sinkCellCheck(exportedValues(), sporvel::processGenerator(),
                                       {pixel.row, pixel.col}, stateMat, hsMat);
}
