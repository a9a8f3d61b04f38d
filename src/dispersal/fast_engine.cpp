#include "dispersal/fast_engine.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "random/random.h"
#include "sporvel.h"

namespace sporvel {
namespace {

// Distance classes are tabled up to this dispDist; beyond it they are
// computed per candidate, as the literal rule does.
constexpr int kMaxTabledDist = 64;
// Draw bounds are tabled per suitability 1..1000 when a target has at most
// this many (distance class, age class) pairs.
constexpr int kMaxBoundsPerSuitability = 256;
constexpr int kFullSuitability = 1000;

// An offset plus a cell index in 32-bit two's-complement arithmetic, as the
// literal pass adds them: a huge offset wraps to a cell outside the grid.
int addWrapping(int offset, int index) {
  return static_cast<int>(static_cast<std::uint32_t>(offset) + static_cast<std::uint32_t>(index));
}

int distanceClassOf(std::int64_t dRow, std::int64_t dCol) {
  return roundHalfAway(std::sqrt(static_cast<double>(dRow * dRow + dCol * dCol)));
}

// A draw r passes "p > r / 32767.0 or p == 1.0" exactly when r is below the
// bound returned, since r / 32767.0 grows with r: one integer comparison per
// draw instead of a division, with the same outcome.
int passBound(double p) {
  if (p == 1.0) return kRandMax + 1;
  int lo = 0, hi = kRandMax + 1;  // first r that fails
  while (lo < hi) {
    const int mid = (lo + hi) / 2;
    if (p > mid / 32767.0) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

// Age class of a source: 0 when fully mature, else 1 + age - iniMatAge.
int ageClassOf(int age) { return age >= fullMatAge ? 0 : 1 + age - iniMatAge; }

int ageClassCount() { return 1 + std::max(fullMatAge - iniMatAge, 0); }

// Short-distance colonization probability, in the literal operation order.
double colonizationProbability(double s, int d, int age) {
  if (age >= fullMatAge) return (s / 1000.0) * dispKernel[d - 1];
  return (dispKernel[d - 1] * propaguleProd[age - iniMatAge]) * (s / 1000.0);
}

// The disc of a dispersal step: for each row offset, the widest column offset
// whose distance class is at most dispDist (the class only grows with the
// column offset), and the distance classes themselves.
class Disc {
 public:
  // reach: the largest offset that can stay inside the grid.
  void build(int dist, int reach) {
    dist_ = dist;
    radius_ = std::min(dist, reach);
    halfWidth_.assign(static_cast<size_t>(radius_) + 1, 0);
    for (int dr = 0; dr <= radius_; ++dr) halfWidth_[static_cast<size_t>(dr)] = widest(dr);
    tabled_ = dist <= kMaxTabledDist;
    classes_.clear();
    if (!tabled_) return;
    classes_.resize(static_cast<size_t>(radius_ + 1) * (radius_ + 1));
    for (int dr = 0; dr <= radius_; ++dr)
      for (int dc = 0; dc <= radius_; ++dc)
        classes_[static_cast<size_t>(dr) * (radius_ + 1) + dc] = distanceClassOf(dr, dc);
  }

  int radius() const { return radius_; }
  int halfWidth(int dRow) const { return halfWidth_[static_cast<size_t>(std::abs(dRow))]; }
  int distanceClass(int dRow, int dCol) const {
    if (!tabled_) return distanceClassOf(dRow, dCol);
    return classes_[static_cast<size_t>(std::abs(dRow)) * (radius_ + 1) + std::abs(dCol)];
  }

 private:
  int widest(int dr) const {
    // Start just beyond the real-valued edge and come back by the exact rule.
    const double edge = dist_ + 0.5;
    const double estimate = std::sqrt(std::max(0.0, edge * edge - double(dr) * dr));
    int w = static_cast<int>(std::min(estimate + 1.0, static_cast<double>(radius_)));
    while (w > 0 && distanceClassOf(dr, w) > dist_) --w;
    return w;
  }

  int dist_ = 0;
  int radius_ = 0;
  bool tabled_ = false;
  std::vector<int> halfWidth_;
  std::vector<int> classes_;
};

// Draw bounds of the short-distance test per target suitability, filled the
// first time a suitability is met.
class ShortDrawBounds {
 public:
  void build(int dist) {
    dist_ = dist;
    classes_ = ageClassCount();
    const bool small = static_cast<std::int64_t>(dist) * classes_ <= kMaxBoundsPerSuitability;
    perSuitability_ = small ? dist * classes_ : 0;
    bounds_.assign(small ? static_cast<size_t>(kFullSuitability + 1) * perSuitability_ : 0, 0);
    filled_.assign(small ? kFullSuitability + 1 : 0, 0);
  }

  // The bounds for suitability s, indexed (d - 1) * classes + age class; null
  // when not tabled (then the caller computes p itself).
  const std::uint16_t* forSuitability(int s) {
    if (perSuitability_ == 0 || s > kFullSuitability) return nullptr;
    std::uint16_t* row = bounds_.data() + static_cast<size_t>(s) * perSuitability_;
    if (!filled_[static_cast<size_t>(s)]) fill(s, row);
    return row;
  }

  int classes() const { return classes_; }

 private:
  void fill(int s, std::uint16_t* row) {
    for (int d = 1; d <= dist_; ++d)
      for (int a = 0; a < classes_; ++a) {
        const int age = a == 0 ? std::max(fullMatAge, iniMatAge) : iniMatAge + a - 1;
        row[(d - 1) * classes_ + a] =
            static_cast<std::uint16_t>(passBound(colonizationProbability(s, d, age)));
      }
    filled_[static_cast<size_t>(s)] = 1;
  }

  int dist_ = 0, classes_ = 1, perSuitability_ = 0;
  std::vector<std::uint16_t> bounds_;
  std::vector<std::uint8_t> filled_;
};

class FastEngine final : public DispersalEngine {
 public:
  bool prepare() override;
  int shortDistance(const StepGrids& g, int stepID) override;
  int longDistance(const StepGrids& g, int stepID) override;

 private:
  void markSources(const StepGrids& g, int stepID);
  void addRowToWindow(int row, int sign);
  void windowPrefix();
  bool sourcePasses(const StepGrids& g, const std::uint16_t* bounds, double s, int d, int j,
                    int k) const;
  bool colonizes(const StepGrids& g, int row, int col);
  int collectTargets(const StepGrids& g, int row);
  int colonizeRow(const StepGrids& g, int row, int stepID);
  int collectSources(int row);
  bool emits(int age) const;
  int sendSeeds(const StepGrids& g, int row, int stepID);

  const std::uint8_t* maskRow(int row) const {
    return source_.data() + static_cast<size_t>(row) * nrCols;
  }

  std::vector<std::uint8_t> source_;  // 1 for a source of the step being run
  std::vector<int> rowSources_;       // sources per row
  std::vector<int> windowCols_;       // sources per column in rows row-dist..row+dist
  std::vector<int> prefix_;           // running sums of windowCols_, padded by dist
  std::vector<int> columns_;          // targets or sources of one row
  std::vector<int> lddBounds_;        // emission draw bound per age class
  Disc disc_;
  ShortDrawBounds bounds_;
  int markedStep_ = -1;          // stepID the marks belong to, -1 when stale
  int** markedState_ = nullptr;  // and the grid they were taken from
};

bool FastEngine::prepare() {
  try {
    const int dist = std::min(std::max(dispDist, 0), std::max(nrRows, nrCols));
    source_.assign(static_cast<size_t>(nrRows) * nrCols, 0);
    rowSources_.assign(static_cast<size_t>(nrRows), 0);
    windowCols_.assign(static_cast<size_t>(nrCols), 0);
    prefix_.assign(static_cast<size_t>(nrCols) + 2 * static_cast<size_t>(dist) + 1, 0);
    columns_.assign(static_cast<size_t>(nrCols), 0);
    disc_.build(std::max(dispDist, 0), std::max(nrRows, nrCols));
    bounds_.build(std::max(dispDist, 0));
    lddBounds_.assign(static_cast<size_t>(ageClassCount()), 0);
    for (int a = 0; a < ageClassCount(); ++a)
      lddBounds_[static_cast<size_t>(a)] =
          passBound(a == 0 ? lddFreq : propaguleProd[a - 1] * lddFreq);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

void FastEngine::markSources(const StepGrids& g, int stepID) {
  // Locals: the byte stores below could alias the globals.
  const int rows = nrRows, cols = nrCols, matureAge = iniMatAge;
  for (int r = 0; r < rows; ++r) {
    const int* state = g.state[r];
    const int* age = g.age[r];
    std::uint8_t* mark = source_.data() + static_cast<size_t>(r) * cols;
    int count = 0;
    for (int c = 0; c < cols; ++c) {
      const bool source = (state[c] > 0) & (state[c] != stepID) & (age[c] >= matureAge);
      mark[c] = source;
      count += source;
    }
    rowSources_[static_cast<size_t>(r)] = count;
  }
  markedStep_ = stepID;
  markedState_ = g.state;
}

void FastEngine::addRowToWindow(int row, int sign) {
  if (row < 0 || row >= nrRows || rowSources_[static_cast<size_t>(row)] == 0) return;
  const std::uint8_t* mark = maskRow(row);
  int* window = windowCols_.data();
  for (int c = 0, cols = nrCols; c < cols; ++c) window[c] += sign * mark[c];
}

// prefix_[dist + c + 1] is the number of window sources in columns 0..c; the
// padding lets a target near the edge read its square without clipping.
void FastEngine::windowPrefix() {
  const int dist = disc_.radius(), cols = nrCols;
  const int* window = windowCols_.data();
  int* prefix = prefix_.data();
  int sum = 0;
  for (int i = 0; i <= dist; ++i) prefix[i] = 0;
  for (int c = 0; c < cols; ++c) {
    sum += window[c];
    prefix[dist + c + 1] = sum;
  }
  for (int i = dist + cols + 1, n = static_cast<int>(prefix_.size()); i < n; ++i) prefix[i] = sum;
}

// One candidate's draw (and barrier test), exactly as svSrcCell makes it.
bool FastEngine::sourcePasses(const StepGrids& g, const std::uint16_t* bounds, double s, int d,
                              int j, int k) const {
  const int age = g.age[j][k];
  const bool passed = bounds != nullptr
                          ? nextRandom() < bounds[(d - 1) * bounds_.classes() + ageClassOf(age)]
                          : [&] {
                              const double p = colonizationProbability(s, d, age);
                              const double u = uniformDraw();
                              return p > u || p == 1.0;
                            }();
  return passed;
}

// svSrcCell over the marked sources: the same candidates in the same order,
// so the same draws.
bool FastEngine::colonizes(const StepGrids& g, int row, int col) {
  const int suitability = g.hs[row][col];
  const std::uint16_t* bounds = bounds_.forSuitability(suitability);
  const double s = static_cast<double>(suitability);
  const int radius = disc_.radius(), rows = nrRows, lastCol = nrCols - 1;
  for (int dr = -radius; dr <= radius; ++dr) {
    const int j = row + dr;
    if (j < 0 || j >= rows || rowSources_[static_cast<size_t>(j)] == 0) continue;
    const int w = disc_.halfWidth(dr);
    const int last = std::min(col + w, lastCol);
    const std::uint8_t* mark = maskRow(j);
    for (int k = std::max(col - w, 0); k <= last; ++k) {
      if (mark[k] == 0) continue;
      if (!sourcePasses(g, bounds, s, disc_.distanceClass(dr, k - col), j, k)) continue;
      if (!useBarrier || !svIntersectsBarrier(row, col, j, k, g.barrier)) return true;
    }
  }
  return false;
}

// Targets of a row (suitable, unoccupied, a source in their square), gathered
// without branches; colonizing one changes no other's test.
int FastEngine::collectTargets(const StepGrids& g, int row) {
  const int* state = g.state[row];
  const int* hs = g.hs[row];
  const int* prefix = prefix_.data();
  const int width = 2 * disc_.radius() + 1;
  int* out = columns_.data();
  int n = 0;
  for (int c = 0, cols = nrCols; c < cols; ++c) {
    out[n] = c;
    n += (hs[c] > 0) & (state[c] <= 0) & (prefix[c + width] != prefix[c]);
  }
  return n;
}

int FastEngine::colonizeRow(const StepGrids& g, int row, int stepID) {
  const int n = collectTargets(g, row);
  int colonized = 0;
  for (int i = 0; i < n; ++i) {
    const int c = columns_[static_cast<size_t>(i)];
    if (!colonizes(g, row, c)) continue;
    g.state[row][c] = stepID;
    g.age[row][c] = 0;
    ++colonized;
  }
  return colonized;
}

int FastEngine::shortDistance(const StepGrids& g, int stepID) {
  markSources(g, stepID);
  const int dist = disc_.radius();
  std::fill(windowCols_.begin(), windowCols_.end(), 0);
  long windowSources = 0;
  for (int r = 0; r < dist && r < nrRows; ++r) {
    addRowToWindow(r, 1);
    windowSources += rowSources_[static_cast<size_t>(r)];
  }
  int colonized = 0;
  for (int r = 0; r < nrRows; ++r) {
    // Slide the window of rows r-dist..r+dist down by one row.
    const int entering = r + dist, leaving = r - dist - 1;
    if (entering < nrRows) {
      addRowToWindow(entering, 1);
      windowSources += rowSources_[static_cast<size_t>(entering)];
    }
    if (leaving >= 0) {
      addRowToWindow(leaving, -1);
      windowSources -= rowSources_[static_cast<size_t>(leaving)];
    }
    if (windowSources == 0) continue;  // no source near this row
    windowPrefix();
    colonized += colonizeRow(g, r, stepID);
  }
  return colonized;
}

int FastEngine::collectSources(int row) {
  const std::uint8_t* mark = maskRow(row);
  int* out = columns_.data();
  int n = 0;
  for (int c = 0, cols = nrCols; c < cols; ++c) {
    out[n] = c;
    n += mark[c];
  }
  return n;
}

bool FastEngine::emits(int age) const {
  return nextRandom() < lddBounds_[static_cast<size_t>(ageClassOf(age))];
}

int FastEngine::sendSeeds(const StepGrids& g, int row, int stepID) {
  const int n = collectSources(row);
  int settled = 0;
  for (int i = 0; i < n; ++i) {
    const int c = columns_[static_cast<size_t>(i)];
    if (!emits(g.age[row][c])) continue;
    svRandomPixel(&rndPixel);
    rndPixel.row = addWrapping(rndPixel.row, row);
    rndPixel.col = addWrapping(rndPixel.col, c);
    if (!svSinkCellCheck(rndPixel, g.state, g.hs)) continue;
    g.state[rndPixel.row][rndPixel.col] = stepID;
    g.age[rndPixel.row][rndPixel.col] = 0;
    ++settled;
  }
  return settled;
}

int FastEngine::longDistance(const StepGrids& g, int stepID) {
  // Seeds only land on cells of state 0 or below, so the marks of the
  // short-distance pass still name this pass's sources exactly.
  if (markedStep_ != stepID || markedState_ != g.state) markSources(g, stepID);
  markedStep_ = -1;
  int settled = 0;
  for (int r = 0, rows = nrRows; r < rows; ++r)
    if (rowSources_[static_cast<size_t>(r)] != 0) settled += sendSeeds(g, r, stepID);
  return settled;
}

}  // namespace

std::unique_ptr<DispersalEngine> makeFastEngine() { return std::make_unique<FastEngine>(); }

}  // namespace sporvel
