// The short-distance pass: every target with a source near its row gathers
// its candidate sources from the disc, in svSrcCell's order, and draws for
// them alone.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "console/console.h"
#include "dispersal/engine/engine.h"

namespace sporvel {
namespace engine {

// window_ gets a bit for every column that has a source within dist rows and
// dist columns of the given row: the OR of the rows row-dist..row+dist,
// smeared by dist.
void FastEngine::windowAround(int row) {
  const int dist = disc_.radius();
  const size_t words = sourceBits_.words();
  std::fill(window_.begin(), window_.end(), 0);
  for (int j = std::max(row - dist, 0), last = std::min(row + dist, values_.rows - 1); j <= last;
       ++j) {
    if (rowSources_[static_cast<size_t>(j)] == 0) continue;
    const std::uint64_t* bits = sourceBits_.row(j);
    for (size_t i = 0; i < words; ++i) window_[i] |= bits[i];
  }
  smear(window_.data(), words, dist);
}

// Visits the sources within the disc around (row, col) in svSrcCell's scan
// order until visit(j, k, dr, mark) returns true; returns whether one did.
template <typename Visit>
inline bool FastEngine::scanDisc(int row, int col, Visit visit) const {
  const int radius = disc_.radius(), rows = values_.rows, lastCol = values_.cols - 1;
  for (int dr = -radius; dr <= radius; ++dr) {
    const int j = row + dr;
    if (j < 0 || j >= rows || rowSources_[static_cast<size_t>(j)] == 0) continue;
    const int w = disc_.halfWidth(dr);
    if (scanRow(j, std::max(col - w, 0), std::min(col + w, lastCol),
                [&](int k, int mark) { return visit(j, k, dr, mark); }))
      return true;
  }
  return false;
}

// scanDisc through the packed disc: visit(cell, mark) for the sources within
// it in the same order, until one returns true.
template <typename Visit>
inline bool FastEngine::scanPackedDisc(int row, int col, Visit visit) const {
  const int radius = packed_.radius(), width = packed_.width();
  // Columns col-radius.. of every row: the same words and shift in each row
  // (the word before a row and the margin rows are 0 bits).
  const int first = col - radius + 64, shift = first & 63;
  const std::ptrdiff_t stride = static_cast<std::ptrdiff_t>(sourceBits_.stride());
  const std::uint64_t* const around = sourceBits_.row(row) + (first >> 6) - 1;
  const std::uint8_t* const marks = maskRow(row) + col;
  const auto& groups = packed_.groups();
  for (size_t g = 0; g < groups.size(); ++g) {
    std::uint64_t word = 0;
    const std::uint64_t* at = around + groups[g].firstRow * stride;
    for (int i = 0; i < groups[g].rows; ++i, at += stride) {
      const std::uint64_t bits = (at[0] >> shift) | ((at[1] << 1) << (63 - shift));
      word |= (bits & packed_.rowMask(groups[g].firstRow + i)) << (i * width);
    }
    for (; word != 0; word &= word - 1) {
      const PackedDisc::Cell& cell = packed_.cell(g, lowestBit(word));
      if (visit(cell, marks[cell.markOffset])) return true;
    }
  }
  return false;
}

bool FastEngine::barrierClear(const StepGrids& g, int row, int col, int j, int k) const {
  return !values_.useBarrier || !barrierBlocks_.mayBlock(row, col, j, k) ||
         !rules::intersectsBarrier(values_, row, col, j, k, g.barrier);
}

// svSrcCell over the marked sources: the same candidates in the same order,
// so the same draws, and the barrier test only for a candidate that passed.
inline bool FastEngine::colonizes(const StepGrids& g, int row, int col) {
  Draws draws(*random_);
  const int suitability = g.hs[row][col];
  const std::uint16_t* bounds = bounds_.forSuitability(values_, suitability);
  if (bounds != nullptr && packed_.usable()) {
    return scanPackedDisc(row, col, [&](const PackedDisc::Cell& cell, int mark) {
      return draws.next() < bounds[cell.boundOffset + mark - 1] &&
             barrierClear(g, row, col, row + cell.dRow, col + cell.dCol);
    });
  }
  if (bounds != nullptr) {
    // Bound of each candidate: by its distance class (from its offset) and
    // by its age class (from its mark).
    return scanDisc(row, col, [&](int j, int k, int dr, int mark) {
      const int bound = bounds[disc_.boundOffsets(dr)[k - col] + mark - 1];
      return draws.next() < bound && barrierClear(g, row, col, j, k);
    });
  }
  const double s = static_cast<double>(suitability);
  return scanDisc(row, col, [&](int j, int k, int dr, int) {
    const double p =
        colonizationProbability(values_, s, disc_.distanceClass(dr, k - col), currentAge(g, j, k));
    return draws.passes(p) && barrierClear(g, row, col, j, k);
  });
}

// The targets of a row that have a source in their square (suitable, in
// window_, and unoccupied), in column order. Colonizing one changes no
// other's test.
int FastEngine::colonizeRow(const StepGrids& g, int row, int stepID) {
  const std::uint64_t* suitable = suitable_.row(row);
  const std::uint64_t* occupied = occupied_.row(row);
  const size_t words = sourceBits_.words();
  // Colonizing a target sets only its own word's occupied bit, so the next
  // word's targets can be found ahead, and their suitability fetched early:
  // targets are scattered, and each would otherwise wait for memory.
  auto targets = [&](size_t i) { return i < words ? suitable[i] & ~occupied[i] & window_[i] : 0; };
  std::uint64_t next = targets(0);
  prefetchCells(g.hs[row], 0, next);
  int colonized = 0;
  for (size_t i = 0; i < words; ++i) {
    std::uint64_t near = next;
    next = targets(i + 1);
    prefetchCells(g.hs[row], i + 1, next);
    for (; near != 0; near &= near - 1) {
      const int c = static_cast<int>(i << 6) + lowestBit(near);
      if (!colonizes(g, row, c)) continue;
      colonize(g, row, c, stepID);
      ++colonized;
    }
  }
  return colonized;
}

int FastEngine::shortDistance(const StepGrids& g, int stepID) {
  // Rows are marked as they enter the window of rows r-dist..r+dist, before
  // the pass has reached (and so changed) them.
  ensureBits(g);
  // Marked by the ageing pass of the step before, or else here.
  const bool marked = markedStep_ == stepID && markedState_ == g.state;
  if (!marked) startMarking(g);
  const int dist = disc_.radius(), rows = values_.rows;
  long windowSources = 0;  // sources in rows r-dist..r+dist
  auto enter = [&](int e) {
    if (!marked) markRow(g, e, stepID);
    windowSources += rowSources_[static_cast<size_t>(e)];
  };
  for (int e = 0; e < dist && e < rows; ++e) enter(e);
  int colonized = 0;
  // A step on a wide disc may take seconds: the user's interrupt is asked
  // for about every 2^20 cells of disc scanned (kInterrupted on a yes).
  const long rowWork = static_cast<long>(values_.cols) * (2 * dist + 1);
  long work = 0;
  for (int r = 0; r < rows; ++r) {
    if ((work += rowWork) >= (1L << 20)) {
      work = 0;
      if (userInterrupt()) return kInterrupted;
    }
    if (r + dist < rows) enter(r + dist);
    if (r - dist - 1 >= 0) windowSources -= rowSources_[static_cast<size_t>(r - dist - 1)];
    if (windowSources == 0) continue;  // no source near this row: no target, no draw
    windowAround(r);
    colonized += colonizeRow(g, r, stepID);
  }
  markedStep_ = stepID;
  markedState_ = g.state;
  return colonized;
}

}  // namespace engine
}  // namespace sporvel
