// The two nearest-neighbour searches of the cluster tools.
//
// Both must give exactly what a scan of every cell in row-major order with a
// strict "nearer than the best so far" test gives: the nearest cell, ties to
// the first in scan order. Neither scans the grid per query.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>

#include "clusters/clusters.h"

namespace sporvel {
namespace {

// floor(a / b) for b > 0.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if (q * b != a && a < 0) --q;
  return q;
}

// Lower envelope of one grid row. Column c' with a nearest candidate in its
// own column at row R (vertical offset G) is the parabola
// n(x) = (x - c')^2 + G^2 with tie key (R, c'). For two columns a < b the
// preference switches once, from a to b, at the first x where b is nearer or
// equally near and first in scan order: threshold() returns that x.
struct Parabola {
  int col;
  int candRow;
  std::int64_t g;  // G^2
};

constexpr std::int64_t kMinusInfinity = std::numeric_limits<std::int64_t>::min();

std::int64_t threshold(const Parabola& a, const Parabola& b) {
  // n_b(x) - n_a(x) = D^2 - 2uD + g_b - g_a with D = b - a and u = x - a, so
  // b is nearer when 2uD > M. Every term stays below 2^63 for any grid size
  // whose cell count fits in memory.
  const std::int64_t d = std::int64_t{b.col} - a.col;
  const std::int64_t m = d * d + b.g - a.g;
  const std::int64_t q = floorDiv(m, 2 * d);
  // At u = M / 2D both are equally near; b takes the tie only when its
  // candidate lies in an earlier row (the same row goes to the smaller column).
  const bool bTakesTie = b.candRow < a.candRow;
  const std::int64_t u = bTakesTie && q * 2 * d == m ? q : q + 1;
  return a.col + u;
}

}  // namespace

void nearestIds(int** clust, int rows, int cols, std::vector<int>& ids) {
  const size_t rowCount = rows > 0 ? static_cast<size_t>(rows) : 0;
  const size_t colCount = cols > 0 ? static_cast<size_t>(cols) : 0;
  ids.assign(rowCount * colCount, 0);
  if (rowCount == 0 || colCount == 0) return;

  // Column pass: the row of the nearest candidate within each cell's column,
  // the upper one when two are equally near (-1 when the column has none).
  // ids holds these rows until the row pass replaces them by cluster ids.
  for (size_t r = 0; r < rowCount; ++r) {
    int* near = ids.data() + r * colCount;
    const int* above = r > 0 ? near - colCount : nullptr;
    for (size_t c = 0; c < colCount; ++c)
      near[c] = clust[r][c] >= 1 ? static_cast<int>(r) : (above ? above[c] : -1);
  }
  std::vector<int> below(colCount, -1);
  for (size_t rr = rowCount; rr-- > 0;) {
    int* near = ids.data() + rr * colCount;
    const int r = static_cast<int>(rr);
    for (size_t c = 0; c < colCount; ++c) {
      if (clust[rr][c] >= 1) below[c] = r;
      const int b = below[c];
      if (b < 0) continue;
      if (near[c] < 0 || std::int64_t{b} - r < std::int64_t{r} - near[c]) near[c] = b;
    }
  }

  // Row pass: the lower envelope of the columns' parabolas gives each cell the
  // column, and so the candidate, that is nearest and first in scan order.
  std::vector<Parabola> hull(colCount);
  std::vector<std::int64_t> start(colCount + 1);
  for (size_t rr = 0; rr < rowCount; ++rr) {
    int* near = ids.data() + rr * colCount;
    const std::int64_t r = static_cast<std::int64_t>(rr);
    size_t k = 0;  // hull size
    for (size_t c = 0; c < colCount; ++c) {
      if (near[c] < 0) continue;
      const std::int64_t dv = r - near[c];
      const Parabola p{static_cast<int>(c), near[c], dv * dv};
      // A hull entry whose successor would take over at or before its own
      // start never wins and is dropped; the first entry starts at -infinity.
      std::int64_t s = kMinusInfinity;
      while (k > 0) {
        s = threshold(hull[k - 1], p);
        if (s > start[k - 1]) break;
        --k;
      }
      if (k == 0) s = kMinusInfinity;
      hull[k] = p;
      start[k] = s;
      ++k;
    }
    if (k == 0) {
      std::fill(near, near + colCount, 0);
      continue;
    }
    size_t h = 0;
    for (size_t c = 0; c < colCount; ++c) {
      const std::int64_t x = static_cast<std::int64_t>(c);
      while (h + 1 < k && start[h + 1] <= x) ++h;
      near[c] = clust[hull[h].candRow][hull[h].col];
    }
  }
}

float toSingle(double value) {
  // Halfway between FLT_MAX and 2^128: from here on the rounding gives
  // infinity (FLT_MAX is odd, so the tie goes to the even 2^128).
  constexpr double kOverflow = 0x1.ffffffp127;
  if (value >= kOverflow) return std::numeric_limits<float>::infinity();
  if (value <= -kOverflow) return -std::numeric_limits<float>::infinity();
  if (value > FLT_MAX) return FLT_MAX;
  if (value < -FLT_MAX) return -FLT_MAX;
  if (std::isnan(value)) return std::numeric_limits<float>::quiet_NaN();
  return static_cast<float>(value);
}

float centreX(int col, double xll, double cellSize) {
  return toSingle(col * cellSize + xll + cellSize * 0.5);
}

float centreY(int row, int rows, double yll, double cellSize) {
  return toSingle((rows - row - 1) * cellSize + yll + cellSize * 0.5);
}

namespace {

// The candidate cells grouped by row, each row's columns ascending, for the
// point search. Only cells whose centre is finite are kept: any other centre
// gives an infinite or undefined distance, which never beats the bound.
class CellIndex {
 public:
  CellIndex(int** grid, int rows, int cols, double xll, double yll, double cellSize) {
    std::vector<float> cx(cols > 0 ? static_cast<size_t>(cols) : 0);
    for (int c = 0; c < cols; ++c) cx[static_cast<size_t>(c)] = centreX(c, xll, cellSize);
    for (int r = 0; r < rows; ++r) {
      const float cy = centreY(r, rows, yll, cellSize);
      if (!std::isfinite(cy)) continue;
      const size_t first = candCol_.size();
      for (int c = 0; c < cols; ++c) {
        if (grid[r][c] < 1 || !std::isfinite(cx[static_cast<size_t>(c)])) continue;
        candCol_.push_back(c);
        candX_.push_back(cx[static_cast<size_t>(c)]);
        candValue_.push_back(grid[r][c]);
      }
      if (candCol_.size() == first) continue;
      rowIndex_.push_back(r);
      rowY_.push_back(cy);
      rowFirst_.push_back(first);
    }
    rowFirst_.push_back(candCol_.size());
  }

  // The value of the cell nearest to (px, py) and first in scan order, or 0
  // when none is nearer than bound. The cell centres must be non-decreasing
  // in x along a row and non-increasing in y down the rows (cellSize > 0).
  int nearest(float px, float py, double bound) const {
    if (!std::isfinite(px) || !std::isfinite(py) || rowIndex_.empty()) return 0;
    // Rows with a centre at or above py come first; from the split outwards,
    // in either direction, the squared y offset does not decrease.
    const auto split =
        std::partition_point(rowY_.begin(), rowY_.end(), [py](float cy) { return cy >= py; });
    std::ptrdiff_t up = (split - rowY_.begin()) - 1;
    std::ptrdiff_t down = split - rowY_.begin();
    const std::ptrdiff_t rowsKept = static_cast<std::ptrdiff_t>(rowIndex_.size());
    Best best;
    while (up >= 0 || down < rowsKept) {
      // Visit the nearer of the two frontier rows next; the other direction
      // continues as long as its rows can still tie with the best.
      const double upB = up >= 0 ? squaredOffset(py, rowY_[static_cast<size_t>(up)]) : 0.0;
      const double downB =
          down < rowsKept ? squaredOffset(py, rowY_[static_cast<size_t>(down)]) : 0.0;
      const bool takeUp = up >= 0 && (down >= rowsKept || upB <= downB);
      const std::ptrdiff_t i = takeUp ? up : down;
      const double b = takeUp ? upB : downB;
      // Every cell of this row and of the rows beyond it is at least sqrt(b)
      // away: the x term is never negative and the sum rounds monotonically.
      if (best.found && std::sqrt(b) > best.dist) {
        if (takeUp) {
          up = -1;
        } else {
          down = rowsKept;
        }
        continue;
      }
      searchRow(static_cast<size_t>(i), px, b, best);
      if (takeUp) {
        --up;
      } else {
        ++down;
      }
    }
    if (!best.found || !(best.dist < bound)) return 0;
    return candValue_[best.cand];
  }

 private:
  struct Best {
    bool found = false;
    double dist = 0.0;
    int row = 0;
    int col = 0;
    size_t cand = 0;
  };

  static double squaredOffset(float p, float centre) {
    const double d = static_cast<double>(p) - static_cast<double>(centre);
    return d * d;
  }

  static double distance(float px, float cx, double b) {
    const double dx = static_cast<double>(px) - static_cast<double>(cx);
    return std::sqrt(dx * dx + b);
  }

  // The nearest candidate of one row (the first column among equally near
  // ones), then kept if it beats the best in scan order.
  void searchRow(size_t i, float px, double b, Best& best) const {
    const size_t first = rowFirst_[i];
    const size_t last = rowFirst_[i + 1];
    const auto xBegin = candX_.begin() + static_cast<std::ptrdiff_t>(first);
    const auto xEnd = candX_.begin() + static_cast<std::ptrdiff_t>(last);
    // Left of pos the centres are at or left of px and the distance does not
    // increase with the column; from pos on it does not decrease.
    const size_t pos = first + static_cast<size_t>(std::upper_bound(xBegin, xEnd, px) - xBegin);
    size_t winner;
    double dist;
    const bool hasRight = pos < last;
    const double right = hasRight ? distance(px, candX_[pos], b) : 0.0;
    if (pos > first) {
      const double left = distance(px, candX_[pos - 1], b);
      if (hasRight && right < left) {
        winner = pos;
        dist = right;
      } else {
        // The first column of the left part that is as near as its last.
        size_t lo = first;
        size_t hi = pos - 1;
        while (lo < hi) {
          const size_t mid = lo + (hi - lo) / 2;
          if (distance(px, candX_[mid], b) <= left) {
            hi = mid;
          } else {
            lo = mid + 1;
          }
        }
        winner = lo;
        dist = left;
      }
    } else {
      winner = pos;
      dist = right;
    }
    const int row = rowIndex_[i];
    const int col = candCol_[winner];
    if (!best.found || dist < best.dist ||
        (dist == best.dist && (row < best.row || (row == best.row && col < best.col)))) {
      best.found = true;
      best.dist = dist;
      best.row = row;
      best.col = col;
      best.cand = winner;
    }
  }

  std::vector<int> rowIndex_;
  std::vector<float> rowY_;
  std::vector<size_t> rowFirst_;
  std::vector<int> candCol_;
  std::vector<float> candX_;
  std::vector<int> candValue_;
};

}  // namespace

void assignNearestCells(int** grid, int rows, int cols, double xll, double yll, double cellSize,
                        const std::vector<float>& x, const std::vector<float>& y,
                        std::vector<int>& assigned) {
  assigned.assign(x.size(), 0);
  const double bound = static_cast<double>(std::int64_t{rows} + cols) * cellSize;
  // Distances are never negative, so a bound of 0 or less (or not a number)
  // admits no cell; above 0 it implies cellSize > 0, which orders the centres.
  if (!(bound > 0.0)) return;
  const CellIndex index(grid, rows, cols, xll, yll, cellSize);
  for (size_t i = 0; i < x.size(); ++i) assigned[i] = index.nearest(x[i], y[i], bound);
}

}  // namespace sporvel
