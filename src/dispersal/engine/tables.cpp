// The tables a dispersal step is run with, built once per run: the draw
// bounds, the disc and its packed form, and the barrier blocks.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "dispersal/engine/engine.h"

namespace sporvel {
namespace engine {

// The rule passes every r below the bound and none from it on (drawValue
// grows with r), so walking from the nearest estimate with the rule itself
// finds the bound exactly, in a step or two instead of a search.
int passBound(double p) {
  int r = 0;
  if (p >= 1.0) {
    r = kRandMax + 1;
  } else if (p > 0.0) {
    r = static_cast<int>(p * kRandMax);
  }
  while (r <= kRandMax && rules::drawPasses(p, drawValue(r))) ++r;
  while (r > 0 && !rules::drawPasses(p, drawValue(r - 1))) --r;
  return r;
}

void Disc::build(int dist, int reach) {
  dist_ = dist;
  // Only the offsets walked are cut to the grid; dist_ stays unclipped because widest compares
  // distance classes with it.
  radius_ = std::min(dist, reach);
  halfWidth_.assign(static_cast<size_t>(radius_) + 1, 0);
  for (int dr = 0; dr <= radius_; ++dr) halfWidth_[static_cast<size_t>(dr)] = widest(dr);
  tabled_ = dist <= kMaxTabledDist;
  classes_.clear();
  if (!tabled_) return;
  classes_.resize(static_cast<size_t>(radius_ + 1) * (radius_ + 1));
  for (int dr = 0; dr <= radius_; ++dr)
    for (int dc = 0; dc <= radius_; ++dc)
      classes_[static_cast<size_t>(dr) * (radius_ + 1) + dc] = rules::distanceClass(dr, dc);
}

// Needs build first, for radius_ and dist_. With 3 classes, a cell of distance class 2 gets offset
// 3, and colonizes adds mark - 1 to reach bounds 3 to 5.
void Disc::buildBoundOffsets(int classes) {
  const int side = 2 * radius_ + 1;
  boundOffsets_.assign(static_cast<size_t>(side) * side, 0);
  for (int dr = -radius_; dr <= radius_; ++dr)
    for (int dc = -radius_; dc <= radius_; ++dc) {
      const int d = rules::distanceClass(dr, dc);
      if (d >= 1 && d <= dist_)
        boundOffsets_[static_cast<size_t>(dr + radius_) * side + dc + radius_] = (d - 1) * classes;
    }
}

int Disc::widest(int dr) const {
  // Start just beyond the real-valued edge and come back by the exact rule.
  const double edge = dist_ + 0.5;
  const double estimate = std::sqrt(std::max(0.0, edge * edge - double(dr) * dr));
  // With dist_ and radius_ 2 and dr 2, the estimate is 1.5, so the walk back starts at 2.
  int w = static_cast<int>(std::min(estimate + 1.0, static_cast<double>(radius_)));
  while (w > 0 && rules::distanceClass(dr, w) > dist_) --w;
  return w;
}

void PackedDisc::build(const Disc& disc, int boundClasses, int columns) {
  radius_ = disc.radius();
  width_ = 2 * radius_ + 1;
  groups_.clear();
  cells_.clear();
  rowMasks_.clear();
  if (width_ > 64) return;
  // Radius 5 gives width 11 and 5 rows per word: groups start at rows -5, 0 and 5, the last
  // holding one row.
  const int rowsPerWord = 64 / width_;
  for (int dr = -radius_; dr <= radius_; dr += rowsPerWord)
    groups_.push_back({dr, std::min(rowsPerWord, radius_ - dr + 1)});
  cells_.assign(groups_.size() * 64, Cell{0, 0, 0, 0});
  for (size_t g = 0; g < groups_.size(); ++g)
    for (int i = 0; i < groups_[g].rows; ++i)
      for (int dc = -radius_; dc <= radius_; ++dc) {
        const int dr = groups_[g].firstRow + i, d = disc.distanceClass(dr, dc);
        // The slot equals the bit scanPackedDisc gives this cell, so taking the lowest bit first
        // visits rows in order, then columns. The mark offset requires columns to be the spacing
        // of rows in the marks.
        cells_[g * 64 + static_cast<size_t>(i * width_ + dc + radius_)] = {
            dr, dc, d >= 1 ? (d - 1) * boundClasses : 0,
            static_cast<std::ptrdiff_t>(dr) * columns + dc};
      }
  for (int dr = -radius_; dr <= radius_; ++dr) {
    const int w = disc.halfWidth(dr);
    // Radius 3 with half width 1 gives three ones shifted by 2, bits 2 to 4.
    rowMasks_.push_back((~std::uint64_t{0} >> (64 - (2 * w + 1))) << (radius_ - w));
  }
}

void ShortDrawBounds::build(const DispersalValues& v, bool classesTabled) {
  const int dist = std::max(v.dispDist, 0);
  dist_ = dist;
  classes_ = static_cast<int>(std::min<std::int64_t>(ageClassCount(v), kMaxAgeClasses));
  const bool small = classesTabled && dist <= kMaxTabledDist &&
                     std::int64_t{dist} * classes_ <= kMaxBoundsPerSuitability;
  perSuitability_ = small ? dist * classes_ : 0;
  bounds_.assign(small ? static_cast<size_t>(kFullSuitability + 1) * perSuitability_ : 0, 0);
  filled_.assign(small ? kFullSuitability + 1 : 0, 0);
}

void ShortDrawBounds::fill(const DispersalValues& v, int s, std::uint16_t* row) {
  for (int d = 1; d <= dist_; ++d)
    for (int a = 0; a < classes_; ++a)
      row[(d - 1) * classes_ + a] =
          static_cast<std::uint16_t>(passBound(colonizationProbability(v, s, d, ageOfClass(v, a))));
  filled_[static_cast<size_t>(s)] = 1;
}

void BarrierBlocks::markRows(std::uint8_t** barrier, int first, int end, int cols) {
  for (int r = first; r < end; ++r)
    for (int c = 0; c < cols; ++c)
      if (barrier[r][c] == codes::kBarrierCell) blocks_[index(r, c)] = 1;
}

void BarrierBlocks::build(std::uint8_t** barrier, int rows, int cols, int threadCount) {
  blockCols_ = (cols >> kBlockShift) + 1;
  blocks_.assign(static_cast<size_t>((rows >> kBlockShift) + 1) * blockCols_, 0);
  // Parts of whole rows of blocks: no block is written by two parts.
  sweepRows(rows, cols, threadCount, 1 << kBlockShift,
            [&](int first, int end, int) { markRows(barrier, first, end, cols); });
  ready_ = true;
}

}  // namespace engine
}  // namespace sporvel
