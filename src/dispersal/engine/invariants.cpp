// The engine's invariants (engine.h), checked against the settled grids, for
// the tests: the marks, bits and ages rebuilt from the grids must be the
// engine's own.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <unordered_set>

#include "dispersal/engine/engine.h"

namespace sporvel {
namespace engine {
namespace {

// Rebuilds what the engine should hold from the expected settled grids and returns a description
// of the first disagreement, or an empty string. The cohorts are walked first, while the deferred
// lists are gathered into sets; then each cell is compared in row order, state before age, since
// the later tests rely on the settled code and age. Nothing is modified, so the check can run
// between two passes.
bool bitOf(const RowBits& bits, int row, int col) {
  return ((bits.row(row)[col >> 6] >> (col & 63)) & 1u) != 0;
}

std::string breach(const char* what, int row, int col) {
  char text[160];
  std::snprintf(text, sizeof text, "%s at (%d, %d)", what, row, col);
  return text;
}

}  // namespace

std::string FastEngine::invariantBreach(const StepGrids& g, int** state, int** age) const {
  // Until the bit rows are built there is nothing to compare, so the result is the same empty
  // string as for a full match.
  if (!bitsReady_) return std::string();
  constexpr std::int64_t kMax = std::numeric_limits<std::int16_t>::max();
  const AgeLayout& layout = g.age.layout;
  // The ages expected, as far as the layout tells them apart.
  auto capped = [&](std::int64_t a) { return std::min<std::int64_t>(a, layout.cap); };
  // Marks taken from another state grid, or stale ones (-1), say nothing about this grid: only the
  // mark, source-bit, row-count and young-cell tests are then skipped.
  const bool marksValid = markedStep_ >= 0 && markedState_ == g.state;
  const int s = markedStep_;
  std::unordered_set<std::uint32_t> listed, lost;
  if (deferring_) {
    listed.insert(young_.begin(), young_.end());
    // Cohorts before firstCohort_ stay out of the set, so a cell found only there still counts as
    // unlisted below.
    for (size_t k = firstCohort_; k < cohorts_.size(); ++k)
      for (size_t i = cohorts_[k].begin; i < cohorts_[k].end; ++i) {
        const int r = rowOf(cohortCells_[i]), c = colOf(cohortCells_[i]);
        if (state[r][c] <= 0) return breach("cohort cell unoccupied", r, c);
        if (capped(age[r][c]) != capped(passes_ - cohorts_[k].colonizedAt))
          return breach("cohort's age", r, c);
        listed.insert(cohortCells_[i]);
      }
  }
  if (pendingCodes_ > 0) lost.insert(lost_.begin(), lost_.end());
  const int rows = values_.rows, cols = values_.cols;
  const int matureAge = values_.iniMatAge, fullAge = values_.fullMatAge;
  for (int r = 0; r < rows; ++r) {
    int sources = 0;
    for (int c = 0; c < cols; ++c) {
      const int code = g.state[r][c];
      // The sum is made in 64 bits and held at the 16-bit maximum: code 32760 with 10 pending
      // passes settles at 32767.
      const int settled = code >= kLostHabitat
                              ? static_cast<int>(std::min(code + std::int64_t{pendingCodes_}, kMax))
                              : code;
      if (settled != state[r][c]) return breach("state code", r, c);
      // Pending passes count for occupied cells only; adding them to an empty cell would make its
      // age too high.
      const std::int64_t a = settled > 0 ? currentAge(g, r, c) : layout.ageOf(g.age.get(r, c));
      if (a != capped(age[r][c])) return breach("age", r, c);
      if (bitOf(occupied_, r, c) != (settled > 0)) return breach("occupied bit", r, c);
      if (bitOf(suitable_, r, c) != (g.hs[r][c] > 0)) return breach("suitable bit", r, c);
      if (marksValid) {
        const bool source = settled > 0 && settled != s && a >= matureAge;
        // With iniMatAge 3 and fullMatAge 6, age 4 wants mark 3 (class 2 plus 1), and age 6 wants
        // 1.
        const int want = !source                         ? 0
                         : classesTabled_ && a < fullAge ? static_cast<int>(2 + a - matureAge)
                                                         : 1;
        const int mark = maskRow(r)[c];
        if (mark != want) return breach("mark", r, c);
        if (bitOf(sourceBits_, r, c) != (mark != 0)) return breach("source bit", r, c);
        sources += mark != 0;
      }
      // The test runs one way: a needed cell must be listed, but extra listed cells are no breach.
      // A cell of state s is no source yet, whatever its age, so it must be listed too.
      if (deferring_ && marksValid && settled > 0 &&
          (a < settledAge_ || (settled >= s && settled < kLostHabitat)) &&
          listed.count(cellName(r, c)) == 0)
        return breach("young cell not listed", r, c);
      if (pendingCodes_ > 0 && code >= kLostHabitat && lost.count(cellName(r, c)) == 0)
        return breach("lost cell not listed", r, c);
    }
    // Column -1 in the message stands for the whole row.
    if (marksValid && rowSources_[static_cast<size_t>(r)] != sources)
      return breach("sources of the row", r, -1);
  }
  return std::string();
}

}  // namespace engine
}  // namespace sporvel
