// The marks of a dispersal step's sources, and the ageing pass that leaves
// the next step's marks ready: whole rows swept branch-free, or, while ages
// are deferred, only the cells whose mark can change.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#include "dispersal/engine/engine.h"

namespace sporvel {
namespace engine {
namespace {

using State = std::int16_t;
constexpr int kMaxCode = std::numeric_limits<State>::max();

// Marks the sources among n cells, branch-free; returns their number. The
// ages are cells of the age grid's layout, and so are matureCell and
// fullCell, the run's iniMatAge and fullMatAge in it.
template <typename Age>
int markCells(const State* SPORVEL_RESTRICT state, const Age* SPORVEL_RESTRICT age,
              std::uint8_t* SPORVEL_RESTRICT mark, int n, int stepID, bool tabled, int matureCell,
              int fullCell) {
  const int classBase = 1 - matureCell;
  int count = 0;
  for (int c = 0; c < n; ++c) {
    const int a = age[c];
    const bool source = (state[c] > 0) & (state[c] != stepID) & (a >= matureCell);
    const int ageClass = tabled && a < fullCell ? classBase + a : 0;
    mark[c] = static_cast<std::uint8_t>(source ? 1 + ageClass : 0);
    count += source;
  }
  return count;
}

// The ageing pass over n cells fused with the marking of the next step's
// sources, branch-free: 1 more for the age of every occupied cell (stopping
// at topCell, the layout's cap) and for every code of 29900 and up (still a
// source, whatever its code). Returns the number of sources.
template <typename Age>
int ageAndMarkCells(State* SPORVEL_RESTRICT state, Age* SPORVEL_RESTRICT age,
                    std::uint8_t* SPORVEL_RESTRICT mark, int n, int nextStepID, bool tabled,
                    int matureCell, int fullCell, int topCell) {
  const int classBase = 1 - matureCell;
  int count = 0, lost = 0;  // ints: bool reductions would not vectorize
  for (int c = 0; c < n; ++c) {
    const int a = age[c] + ((state[c] > 0) & (age[c] != topCell));
    age[c] = static_cast<Age>(a);
    const bool source = (state[c] > 0) & (state[c] != nextStepID) & (a >= matureCell);
    const int ageClass = tabled && a < fullCell ? classBase + a : 0;
    mark[c] = static_cast<std::uint8_t>(source ? 1 + ageClass : 0);
    count += source;
    lost |= state[c] >= kLostHabitat;
  }
  if (lost != 0)
    for (int c = 0; c < n; ++c)
      state[c] =
          static_cast<State>(state[c] + ((state[c] >= kLostHabitat) & (state[c] != kMaxCode)));
  return count;
}

// fn(row of ages) with the row typed as the age grid holds it.
template <typename Fn>
decltype(auto) withAges(const AgeRows& ages, int row, Fn&& fn) {
  if (ages.bytes != nullptr) return fn(ages.bytes[row]);
  return fn(ages.ints[row]);
}

// The bits of n marks (up to 16), for the run's place in its word.
std::uint64_t markBits(const std::uint8_t* marks, int n) {
  std::uint64_t bits = 0;
  for (int half = 0; half < n; half += 8)
    bits |= std::uint64_t{markedBits(marks + half, n - half)} << half;
  return bits;
}

void setRunBits(std::uint64_t* bits, int c0, std::uint64_t run) {
  std::uint64_t& word = bits[c0 >> 6];
  word = (word & ~(std::uint64_t{0xFFFF} << (c0 & 63))) | run << (c0 & 63);
}

// Calls visit(first, n) for every stretch of consecutive runs of kRun cells
// that hold an occupied cell, so that the loops over them are long.
template <typename Visit>
void forOccupiedStretches(const std::uint64_t* occupied, int cols, Visit visit) {
  for (int c0 = 0; c0 < cols;) {
    if (runBits(occupied, c0) == 0) {
      c0 += occupied[c0 >> 6] == 0 ? 64 - (c0 & 63) : kRun;  // a whole empty word at once
      continue;
    }
    int c1 = c0 + kRun;
    while (c1 < cols && runBits(occupied, c1) != 0) c1 += kRun;
    c1 = std::min(c1, cols);
    visit(c0, c1 - c0);
    c0 = c1;
  }
}

// The source bits of a stretch from its marks.
void setStretchBits(std::uint64_t* bits, const std::uint8_t* mark, int first, int n) {
  for (int c = first, end = first + n; c < end; c += kRun)
    setRunBits(bits, c, markBits(mark + c, std::min(kRun, end - c)));
}

}  // namespace

// Marks a row's sources; only the stretches with occupied cells read the
// grids, the rest is cleared.
void FastEngine::markRow(const StepGrids& g, int row, int stepID) {
  const State* state = g.state[row];
  std::uint8_t* mark = maskRow(row);
  std::uint64_t* bits = sourceBits_.row(row);
  // Locals: the byte stores below could alias the members.
  const int cols = values_.cols, bias = g.age.layout.bias;
  const int matureCell = values_.iniMatAge + bias, fullCell = values_.fullMatAge + bias;
  const bool tabled = classesTabled_;
  std::memset(mark, 0, static_cast<size_t>(cols));
  std::fill(bits, bits + sourceBits_.words(), 0);
  int count = 0;
  withAges(g.age, row, [&](const auto* age) {
    forOccupiedStretches(occupied_.row(row), cols, [&](int c0, int n) {
      count += markCells(state + c0, age + c0, mark + c0, n, stepID, tabled, matureCell, fullCell);
      setStretchBits(bits, mark, c0, n);
    });
  });
  rowSources_[static_cast<size_t>(row)] = count;
  if (deferring_) collectRow(g, row, stepID);
}

// The ageing pass of one row, fused with the marking of the next step's
// sources, which it leaves ready for that step's passes (the grids do not
// change in between). Runs without an occupied cell are skipped: nothing to
// age, and their marks are already clear (occupied cells stay occupied until
// the next environmental change step, which marks afresh).
void FastEngine::ageRow(const StepGrids& g, int row, int nextStepID) {
  State* state = g.state[row];
  std::uint8_t* mark = maskRow(row);
  std::uint64_t* bits = sourceBits_.row(row);
  const int cols = values_.cols, bias = g.age.layout.bias, topCell = g.age.layout.topCell();
  const int matureCell = values_.iniMatAge + bias, fullCell = values_.fullMatAge + bias;
  const bool tabled = classesTabled_;
  int count = 0;
  withAges(g.age, row, [&](auto* age) {
    forOccupiedStretches(occupied_.row(row), cols, [&](int c0, int n) {
      count += ageAndMarkCells(state + c0, age + c0, mark + c0, n, nextStepID, tabled, matureCell,
                               fullCell, topCell);
      setStretchBits(bits, mark, c0, n);
    });
  });
  rowSources_[static_cast<size_t>(row)] = count;
}

void FastEngine::ageOccupied(const StepGrids& g, int stepID) {
  ensureBits(g);
  // A byte of age holds at most its layout's bias of pending passes.
  const bool room = g.age.bytes == nullptr || pending_ < g.age.layout.bias;
  if (deferring_ && room && markedStep_ == stepID && markedState_ == g.state) {
    ageYoung(g, stepID + 1);
  } else {
    settleAges(g);
    deferring_ = false;
    sweepGridRows(1, [&](int first, int end, int) {
      for (int r = first; r < end; ++r) ageRow(g, r, stepID + 1);
    });
  }
  markedStep_ = stepID + 1;
  markedState_ = g.state;
}

// Deferred ageing. Between two marking sweeps occupied cells stay occupied,
// and an old cell (settledAge_ or older) keeps its mark, unless its state is
// a stepID still to come (which makes it no source in that step). So the age
// grid is left pending_ passes behind for every occupied cell (one colonized
// meanwhile is stored as minus the passes before it), the lost cells' codes
// pendingCodes_ behind, and a pass only counts them up and updates the marks
// of the young cells, of the cohorts colonized since and of the cells with
// a stepID still to come, the only ones that can change.
void FastEngine::ageYoung(const StepGrids& g, int nextStepID) {
  ++pending_;
  ++pendingCodes_;
  ++passes_;
  ageCohorts();
  size_t kept = 0;
  for (const std::uint32_t at : young_) {
    const int row = rowOf(at), col = colOf(at);
    const std::int64_t age = g.age.layout.ageOf(g.age.get(row, col), pending_);
    const int state = g.state[row][col];
    setMark(row, col, state != nextStepID ? markOfAge(age) : 0);
    if (age < settledAge_ || (state >= nextStepID && state < kLostHabitat)) young_[kept++] = at;
  }
  young_.resize(kept);
}

// Cells colonized since the marking sweep: their age is the passes since
// their colonization, the same for a whole cohort, so neither their age nor
// their state is read (they are no stepID to come), and a cohort's marks are
// only written when its mark changes. A cohort settled is dropped.
void FastEngine::ageCohorts() {
  for (size_t k = firstCohort_; k < cohorts_.size(); ++k) {
    const Cohort& cohort = cohorts_[k];
    const std::int64_t age = passes_ - cohort.colonizedAt;
    const int mark = markOfAge(age), before = age == 1 ? 0 : markOfAge(age - 1);
    if (mark != before)
      for (size_t i = cohort.begin; i < cohort.end; ++i)
        setMark(rowOf(cohortCells_[i]), colOf(cohortCells_[i]), mark);
    if (age >= settledAge_ && k == firstCohort_) ++firstCohort_;
  }
}

void FastEngine::settleStates(const StepGrids& g) {
  if (pendingCodes_ == 0) return;
  for (const std::uint32_t at : lost_) {
    State& code = g.state[rowOf(at)][colOf(at)];
    code = static_cast<State>(std::min<std::int64_t>(code + std::int64_t{pendingCodes_}, kMaxCode));
  }
  pendingCodes_ = 0;
}

void FastEngine::settleAges(const StepGrids& g) {
  settleStates(g);
  if (pending_ == 0) return;
  const std::int64_t passes = pending_, top = g.age.layout.topCell();
  const int cols = values_.cols;
  sweepGridRows(1, [&](int first, int end, int) {
    for (int r = first; r < end; ++r) {
      const State* state = g.state[r];
      withAges(g.age, r, [&](auto* age) {
        using Age = std::remove_reference_t<decltype(*age)>;
        forOccupiedStretches(occupied_.row(r), cols, [&](int c0, int n) {
          for (int c = c0; c < c0 + n; ++c)
            if (state[c] > 0) age[c] = static_cast<Age>(std::min(age[c] + passes, top));
        });
      });
    }
  });
  pending_ = 0;
}

// A marking sweep starts from the ages as they are, and lists the young and
// lost cells afresh.
void FastEngine::startMarking(const StepGrids& g) {
  settleAges(g);
  young_.clear();
  lost_.clear();
  cohortCells_.clear();
  cohorts_.clear();
  firstCohort_ = 0;
  passes_ = 0;
  deferring_ = canDefer_;
}

void FastEngine::collectRow(const StepGrids& g, int row, int stepID) {
  const State* state = g.state[row];
  const std::int64_t settledCell = settledAge_ + g.age.layout.bias;
  withAges(g.age, row, [&](const auto* age) {
    forOccupiedStretches(occupied_.row(row), values_.cols, [&](int c0, int n) {
      for (int c = c0; c < c0 + n && deferring_; ++c) {
        if (state[c] <= 0) continue;
        if (age[c] < settledCell || (state[c] >= stepID && state[c] < kLostHabitat))
          listCell(young_, row, c);
        if (state[c] >= kLostHabitat) listCell(lost_, row, c);
      }
    });
  });
}

inline void FastEngine::setMark(int row, int col, int mark) {
  std::uint8_t& current = maskRow(row)[col];
  if ((current == 0) != (mark == 0)) {
    sourceBits_.row(row)[col >> 6] ^= std::uint64_t{1} << (col & 63);
    rowSources_[static_cast<size_t>(row)] += mark != 0 ? 1 : -1;
  }
  current = static_cast<std::uint8_t>(mark);
}

// The mark of a source of this age (as markCells gives it).
inline int FastEngine::markOfAge(std::int64_t age) const {
  if (age < values_.iniMatAge) return 0;
  return 1 + (classesTabled_ && age < values_.fullMatAge
                  ? static_cast<int>(age - values_.iniMatAge) + 1
                  : 0);
}

}  // namespace engine
}  // namespace sporvel
