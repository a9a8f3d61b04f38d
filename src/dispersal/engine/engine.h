// The dispersal engine's own header (only its files and the tests include
// it): the limits of its tables, the small helpers its loops inline, the
// tables of a dispersal step (disc, packed disc, draw bounds, barrier
// blocks), the bit rows, and the engine class. The idea of the engine is
// told in engine.cpp.
//
// Invariants, true between any two calls once the first pass has run (or
// beginEnvironmentalStep), with the settled state and age of a cell taken
// as the literal passes would leave them: its state code plus
// pendingCodes_ for a code of 29900 and up, and for an occupied cell its
// age grid value plus pending_, read by the grid's layout (AgeLayout::ageOf;
// pending_ never exceeds its bias).
//  1. occupied_ has a cell's bit set exactly when its settled state is above
//     0, suitable_ exactly when its suitability is above 0.
//  2. When the marks are for step s (markedStep_ == s, taken from this state
//     grid): a cell's mark is 0 unless it is a source of s (settled state
//     above 0 and not s, settled age at least iniMatAge); a source's mark is
//     1 + its age class (0 when fully mature or the classes are not tabled,
//     else 1 + age - iniMatAge). sourceBits_ has a cell's bit set exactly
//     when its mark is not 0, and rowSources_ counts a row's marks.
//  3. Only occupied cells carry pending passes: the age grid of an
//     unoccupied cell is its settled age; a cell colonized while passes are
//     pending holds minus their number.
//  4. While deferring_: every occupied cell whose mark can still change
//     before the next marking sweep (settled age below settledAge_, or a
//     state that is a stepID from s on) is listed in young_ or in a cohort
//     from firstCohort_ on; every cohort's cells are occupied, of settled age
//     passes_ - colonizedAt. While pendingCodes_ > 0, lost_ lists every cell
//     of code 29900 and up.
// FastEngine::invariantBreach checks them for the tests.
#ifndef SPORVEL_DISPERSAL_ENGINE_H
#define SPORVEL_DISPERSAL_ENGINE_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "bits/bits.h"
#include "codes/codes.h"
#include "dispersal/dispersal.h"
#include "random/random.h"
#include "threads/threads.h"

// The grids a loop reads and writes are distinct arrays; saying so lets the
// compiler vectorize the loop without a runtime overlap test.
#if defined(__GNUC__) || defined(_MSC_VER)
#define SPORVEL_RESTRICT __restrict
#else
#define SPORVEL_RESTRICT
#endif

namespace sporvel {
namespace engine {

// Distance classes are tabled up to this dispDist; beyond it they are
// computed per candidate, as the literal rule does.
constexpr int kMaxTabledDist = 64;
// A source's mark is 1 + its age class, up to this many classes (beyond it
// every source is marked 1, its age is read and p computed).
constexpr int kMaxAgeClasses = 126;
// Cells per run of the marking and ageing sweeps.
constexpr int kRun = 16;
using codes::kLostHabitat;
// Draw bounds are tabled per suitability 1..1000 when a target has at most
// this many (distance class, age class) pairs.
constexpr int kMaxBoundsPerSuitability = 256;
using codes::kFullSuitability;
// Side of the square blocks of the barrier map.
constexpr int kBlockShift = 3;

// An offset plus a cell index in 32-bit two's-complement arithmetic, as the
// literal pass adds them: a huge offset wraps to a cell outside the grid.
inline int addWrapping(int offset, int index) {
  return static_cast<int>(static_cast<std::uint32_t>(offset) + static_cast<std::uint32_t>(index));
}

using rules::colonizationProbability;
using rules::emissionProbability;

// A generator value r passes rules::drawPasses(p, drawValue(r)) exactly when
// r is below the bound returned (found by that rule), since drawValue(r)
// grows with r: one integer comparison per draw instead of a division, with
// the same outcome.
int passBound(double p);

using bits::lowestBit;

// The run generator's state held in a local (a generator in memory would be
// reloaded after every grid store), handed back before anything else draws
// and at the end of the scope.
class Draws {
 public:
  explicit Draws(Generator& random) : random_(random), state_(random.state) {}
  ~Draws() { handBack(); }
  Draws(const Draws&) = delete;
  Draws& operator=(const Draws&) = delete;

  int next() { return advanceRandom(state_); }

  // The next two draws tested against their bounds: 0 or 1 for the first
  // below its bound, with the generator just past it, or 2 with the
  // generator past both. The state two steps ahead is an affine function of
  // the current one, so the second draw does not wait for the first.
  int firstOfTwo(int bound0, int bound1) {
    const std::uint32_t one = state_ * kRandMul + kRandAdd, two = state_ * kMul2 + kAdd2;
    if (valueOfState(one) < bound0) {
      state_ = one;
      return 0;
    }
    state_ = two;
    return valueOfState(two) < bound1 ? 1 : 2;
  }

  // The literal test: one uniform draw against p.
  bool passes(double p) { return rules::drawPasses(p, drawValue(next())); }
  void handBack() { random_.state = state_; }
  void takeBack() { state_ = random_.state; }

 private:
  static constexpr std::uint32_t kMul2 = kRandMul * kRandMul,
                                 kAdd2 = kRandAdd * kRandMul + kRandAdd;
  Generator& random_;
  std::uint32_t state_;
};

inline std::int64_t ageClassCount(const DispersalValues& v) {
  return 1 + std::max<std::int64_t>(std::int64_t{v.fullMatAge} - v.iniMatAge, 0);
}

// Age classes: 0 for a fully mature source, else 1 + age - iniMatAge. A
// source of this age class, for the probabilities below.
inline int ageOfClass(const DispersalValues& v, int ageClass) {
  return ageClass == 0 ? std::max(v.fullMatAge, v.iniMatAge) : v.iniMatAge + ageClass - 1;
}

// One bit for each nonzero mark (or flag) among the first `count` (1 to 8)
// of marks, bit i from marks[i], without a branch each. A short count reads
// only its own bytes: those past a row's end may be another thread's marks.
inline unsigned markedBits(const std::uint8_t* marks, int count) {
  if (count >= 8) return bits::topBitsOfBytes(bits::nonzeroBytes(bits::eightBytes(marks)));
  std::uint8_t tail[8] = {};
  std::memcpy(tail, marks, static_cast<size_t>(count));
  return bits::topBitsOfBytes(bits::nonzeroBytes(bits::eightBytes(tail)));
}

// The disc of a dispersal step: for each row offset, the widest column offset
// whose distance class is at most dispDist (the class only grows with the
// column offset), and the distance classes themselves.
class Disc {
 public:
  // reach: the largest offset that can stay inside the grid.
  void build(int dist, int reach);

  // Offsets (d - 1) * classes of each cell's distance class d into a
  // target's draw bounds (see ShortDrawBounds).
  void buildBoundOffsets(int classes);
  // The offsets of row offset dRow, indexed by column offset -radius..radius.
  const int* boundOffsets(int dRow) const {
    return boundOffsets_.data() + static_cast<size_t>(dRow + radius_) * (2 * radius_ + 1) + radius_;
  }

  int radius() const { return radius_; }
  int halfWidth(int dRow) const { return halfWidth_[static_cast<size_t>(std::abs(dRow))]; }
  int distanceClass(int dRow, int dCol) const {
    if (!tabled_) return rules::distanceClass(dRow, dCol);
    return classes_[static_cast<size_t>(std::abs(dRow)) * (radius_ + 1) + std::abs(dCol)];
  }

 private:
  int widest(int dr) const;

  int dist_ = 0;
  int radius_ = 0;
  bool tabled_ = false;
  std::vector<int> halfWidth_;
  std::vector<int> classes_;
  std::vector<int> boundOffsets_;
};

// The disc packed row after row into 64-bit words, as many rows a word as
// fit: a target's candidate sources are then gathered with a few shifts per
// row, and visited in svSrcCell's scan order as the set bits of a few words,
// with one loop instead of one per row (whose varying lengths the branch
// predictor cannot follow). Only for discs at most a word wide.
class PackedDisc {
 public:
  struct Cell {
    int dRow, dCol, boundOffset;
    std::ptrdiff_t markOffset;  // dRow * columns + dCol: the cell's mark from the target's
  };
  struct Group {
    int firstRow, rows;  // row offsets firstRow.. firstRow + rows - 1
  };

  // boundClasses: age classes of the draw bounds (0: no bound offsets).
  void build(const Disc& disc, int boundClasses, int columns);

  bool usable() const { return !groups_.empty(); }
  int radius() const { return radius_; }
  int width() const { return width_; }
  const std::vector<Group>& groups() const { return groups_; }
  // The cell of bit b of group g's word.
  const Cell& cell(size_t g, int b) const { return cells_[g * 64 + static_cast<size_t>(b)]; }
  // The disc's columns in row offset dRow, as bits dCol + radius.
  std::uint64_t rowMask(int dRow) const { return rowMasks_[static_cast<size_t>(dRow + radius_)]; }

 private:
  int radius_ = 0, width_ = 0;
  std::vector<Group> groups_;
  std::vector<Cell> cells_;
  std::vector<std::uint64_t> rowMasks_;
};

// Draw bounds of the short-distance test per target suitability, filled the
// first time a suitability is met.
class ShortDrawBounds {
 public:
  void build(const DispersalValues& v, bool classesTabled);

  // The bounds for suitability s, indexed (d - 1) * classes + age class; null
  // when not tabled (then the caller computes p itself). v: the values built
  // with.
  const std::uint16_t* forSuitability(const DispersalValues& v, int s) {
    if (perSuitability_ == 0 || s > kFullSuitability) return nullptr;
    std::uint16_t* row = bounds_.data() + static_cast<size_t>(s) * perSuitability_;
    if (!filled_[static_cast<size_t>(s)]) fill(v, s, row);
    return row;
  }

  bool tabled() const { return perSuitability_ != 0; }
  int classes() const { return classes_; }

 private:
  void fill(const DispersalValues& v, int s, std::uint16_t* row);

  int dist_ = 0, classes_ = 1, perSuitability_ = 0;
  std::vector<std::uint16_t> bounds_;
  std::vector<std::uint8_t> filled_;
};

// Which 8 x 8 blocks hold a barrier cell. Every sample of the barrier test
// lies in the rectangle spanned by its two cells, so a rectangle that meets
// no such block has no barrier between its corners: false, as the full test
// would find.
class BarrierBlocks {
 public:
  void build(std::uint8_t** barrier, int rows, int cols, int threadCount);
  void clear() { ready_ = false; }

  // False only when no barrier cell lies between the two cells' rows and
  // columns (before the first build: always true, so the full test runs).
  bool mayBlock(int row1, int col1, int row2, int col2) const {
    if (!ready_) return true;
    const int top = std::min(row1, row2) >> kBlockShift,
              bottom = std::max(row1, row2) >> kBlockShift;
    const int left = std::min(col1, col2) >> kBlockShift,
              right = std::max(col1, col2) >> kBlockShift;
    for (int br = top; br <= bottom; ++br)
      for (int bc = left; bc <= right; ++bc)
        if (blocks_[static_cast<size_t>(br) * blockCols_ + bc]) return true;
    return false;
  }

 private:
  void markRows(std::uint8_t** barrier, int first, int end, int cols);
  size_t index(int r, int c) const {
    return static_cast<size_t>(r >> kBlockShift) * blockCols_ + (c >> kBlockShift);
  }

  int blockCols_ = 0;
  bool ready_ = false;
  std::vector<std::uint8_t> blocks_;
};

// Scratch of n values from malloc, left unwritten until the grids are in
// place (beginEnvironmentalStep), so that a grid size that the first read
// then refuses costs no memory for it.
template <typename T>
class Scratch {
 public:
  bool allocate(size_t n) {
    data_.reset(static_cast<T*>(std::malloc((n > 0 ? n : 1) * sizeof(T))));
    return data_ != nullptr;
  }
  T* data() { return data_.get(); }
  const T* data() const { return data_.get(); }

 private:
  struct Free {
    void operator()(T* p) const { std::free(p); }
  };
  std::unique_ptr<T[], Free> data_;
};

// A bit per cell, each row in whole 64-bit words (bits past the last column
// stay 0), so that rows are combined 64 cells at a time. Each row has one
// more word, kept 0, so that 64 bits from any column can be read, and the
// word before a row is 0 too. `margin` rows of 0 bits above and below the
// grid let a window that crosses its edge be read without a test.
class RowBits {
 public:
  bool allocate(int rows, int cols, int margin = 0) {
    words_ = (static_cast<size_t>(cols) + 63) / 64;
    margin_ = static_cast<size_t>(margin);
    size_ = (static_cast<size_t>(rows) + 2 * margin_) * stride() + 1;
    return bits_.allocate(size_);
  }
  void clear() { std::fill(bits_.data(), bits_.data() + size_, 0); }
  size_t words() const { return words_; }
  size_t stride() const { return words_ + 1; }
  std::uint64_t* row(int r) { return bits_.data() + offset(r); }
  const std::uint64_t* row(int r) const { return bits_.data() + offset(r); }
  // All words, margins and padding included (for a copy of the whole).
  std::uint64_t* data() { return bits_.data(); }
  const std::uint64_t* data() const { return bits_.data(); }
  size_t size() const { return size_; }

 private:
  size_t offset(int r) const {
    return 1 + static_cast<size_t>(static_cast<std::ptrdiff_t>(r) +
                                   static_cast<std::ptrdiff_t>(margin_)) *
                   stride();
  }
  size_t words_ = 0, margin_ = 0, size_ = 0;
  Scratch<std::uint64_t> bits_;
};

// The bits of columns first..first+count-1 of a row (count 1..64), bit 0 for
// the first, without a branch.
inline std::uint64_t bitsFrom(const std::uint64_t* row, int first, int count) {
  const int shift = first & 63;
  const std::uint64_t* word = row + (first >> 6);
  const std::uint64_t bits = (word[0] >> shift) | ((word[1] << 1) << (63 - shift));
  return bits & (~std::uint64_t{0} >> (64 - count));
}

// A sweep over the rows of a rows x cols grid in blocks of `unit` rows.
struct RowBlocks {
  size_t rows, unit, blocks, cellsPerBlock;
  RowBlocks(int rowCount, int cols, int unitRows)
      : rows(static_cast<size_t>(std::max(rowCount, 0))),
        unit(static_cast<size_t>(unitRows)),
        blocks((rows + unit - 1) / unit),
        cellsPerBlock(unit * static_cast<size_t>(std::max(cols, 0))) {}
};

// The parts of a sweep over a grid's rows: as many as its cells are worth
// with threadCount threads (a small grid, or one thread: one), each a whole
// number of blocks of `unit` rows.
inline int rowParts(int rows, int cols, int threadCount, int unit) {
  const RowBlocks b(rows, cols, unit);
  return threads::partsForItems(b.blocks, b.cellsPerBlock, threadCount);
}

// Runs fn(first, end, part) over the rows [first, end) of a rows x cols grid
// in rowParts parts, one thread each (one part runs here); returns the
// number of parts. A part writes only its own rows (and blocks of rows), so
// the sweep must draw nothing and share no scratch between parts.
template <typename Fn>
int sweepRows(int rows, int cols, int threadCount, int unit, Fn&& fn) {
  const RowBlocks b(rows, cols, unit);
  return threads::forEachPart(b.blocks, b.cellsPerBlock, threadCount,
                              [&](size_t begin, size_t end, int part) {
                                fn(static_cast<int>(begin * b.unit),
                                   static_cast<int>(std::min(end * b.unit, b.rows)), part);
                              });
}

// Bits of the cells of a rows x cols grid whose value is above 0; bytes: one
// row of scratch flags, padded by 8, for each of threadCount threads.
void markPositive(std::int16_t** grid, int rows, int cols, RowBits& bits,
                  std::vector<std::uint8_t>& bytes, int threadCount);

// The 16 bits of run c0 / kRun within its word.
inline std::uint64_t runBits(const std::uint64_t* bits, int c0) {
  return (bits[c0 >> 6] >> (c0 & 63)) & 0xFFFFu;
}

// x becomes the OR of x shifted by every offset from -dist to dist, within a
// row of words: a cell's bit is set when a set cell lies within dist columns.
void smear(std::uint64_t* x, size_t words, int dist);

// Asks for the cache lines (32 cells each) of word `word` of a row that
// hold a cell of `cells`; a hint only, without effect on any result.
inline void prefetchCells(const std::int16_t* row, size_t word, std::uint64_t cells) {
#if defined(__GNUC__)
  for (int line = 0; line < 2; ++line)
    if ((cells >> (32 * line)) & 0xFFFFFFFFu) __builtin_prefetch(row + (word << 6) + 32 * line);
#else
  (void)row;
  (void)word;
  (void)cells;
#endif
}

// The engine. Its members are defined by topic: engine.cpp (set-up),
// sources.cpp (marking and ageing), short_pass.cpp and long_pass.cpp.
class FastEngine final : public DispersalEngine {
 public:
  bool prepare(const DispersalValues& values, Generator& random, int threads) override;
  void beginEnvironmentalStep(const StepGrids& g) override;
  int shortDistance(const StepGrids& g, int stepID) override;
  int longDistance(const StepGrids& g, int stepID) override;
  void ageOccupied(const StepGrids& g, int stepID) override;
  void settleStates(const StepGrids& g) override;
  void settleAges(const StepGrids& g) override;

  // For the tests: the first of the invariants above that the engine breaks,
  // with state and age the settled grids expected (the literal passes'), or
  // an empty string.
  // Ages are compared as the age grid's layout holds them (up to its cap).
  std::string invariantBreach(const StepGrids& g, int** state, int** age) const;

 private:
  // The members marked inline are those called per target, candidate, seed
  // or cell: built position-independent for a shared library, a function
  // with linkage that is not inline might be replaced at load time, so the
  // compiler would not inline it into those loops. The ones called from more
  // than one file are defined below, the others in the file that calls them.
  void markRow(const StepGrids& g, int row, int stepID);
  void markAll(const StepGrids& g, int stepID);
  void ageRow(const StepGrids& g, int row, int nextStepID);
  void ensureBits(const StepGrids& g);
  void startMarking(const StepGrids& g);
  void collectRow(const StepGrids& g, int row, int stepID);
  inline bool listCell(std::vector<std::uint32_t>& cells, int row, int col);
  inline void keepColonized(int row, int col);
  void ageCohorts();
  void ageYoung(const StepGrids& g, int nextStepID);
  inline void setMark(int row, int col, int mark);
  inline int markOfAge(std::int64_t age) const;
  inline int currentAge(const StepGrids& g, int row, int col) const;
  inline void colonize(const StepGrids& g, int row, int col, int stepID);
  void windowAround(int row);
  template <typename Visit>
  inline bool scanRow(int row, int first, int last, Visit visit) const;
  template <typename Visit>
  inline bool scanDisc(int row, int col, Visit visit) const;
  template <typename Visit>
  inline bool scanPackedDisc(int row, int col, Visit visit) const;
  bool barrierClear(const StepGrids& g, int row, int col, int j, int k) const;
  inline bool colonizes(const StepGrids& g, int row, int col);
  int colonizeRow(const StepGrids& g, int row, int stepID);
  bool sendSeed(const StepGrids& g, Draws& draws, int row, int col, int stepID);
  inline bool settles(const StepGrids& g, Draws& draws, Pixel at) const;
  int sendSeeds(const StepGrids& g, int row, int stepID);

  std::uint8_t* maskRow(int row) {
    return source_.data() + static_cast<size_t>(row) * static_cast<size_t>(values_.cols);
  }
  const std::uint8_t* maskRow(int row) const {
    return source_.data() + static_cast<size_t>(row) * static_cast<size_t>(values_.cols);
  }
  // A sweep over the grid's rows (see sweepRows), on the engine's threads.
  template <typename Fn>
  int sweepGridRows(int unit, Fn&& fn) const {
    return sweepRows(values_.rows, values_.cols, threads_, unit, std::forward<Fn>(fn));
  }

  // The run's values and generator (prepare).
  DispersalValues values_;
  Generator* random_ = nullptr;

  // Per cell: 0, or 1 + the age class of a source of the step being run
  // (1 for every source when the classes are not tabled). Eight bytes of
  // padding let the last row be read a word at a time.
  Scratch<std::uint8_t> source_;
  RowBits sourceBits_;                  // the same, a bit per cell
  std::vector<int> rowSources_;         // sources per row
  RowBits suitable_;                    // suitability above 0
  RowBits occupied_;                    // state above 0, kept exact by the passes
  std::vector<std::uint8_t> rowBytes_;  // one row of flags, padded by 8, per thread
  int threads_ = 1;                     // threads of the sweeps that draw nothing
  bool bitsReady_ = false;
  std::vector<std::uint64_t> window_;  // one row of bits
  std::vector<int> lddBounds_;         // emission draw bound per mark
  Disc disc_;
  PackedDisc packed_;
  ShortDrawBounds bounds_;
  BarrierBlocks barrierBlocks_;
  std::uint64_t blocksVersion_ = 0;  // barrier grid version they were built from (0: none)
  // suitable_ of the suitability grid versions met, at most envChgSteps of
  // them (the oldest goes first), so a replicate that takes over a prepared
  // grid takes its bits too.
  std::vector<std::pair<std::uint64_t, std::vector<std::uint64_t>>> keptSuitable_;
  void markSuitable(const StepGrids& g);
  bool classesTabled_ = false;
  int markedStep_ = -1;                   // stepID the marks are for, -1 when stale
  std::int16_t** markedState_ = nullptr;  // and the grid they were taken from

  // Deferred ageing (see ageYoung); cells named by cellName.
  struct Cohort {
    size_t begin, end;  // its cells in cohortCells_
    int colonizedAt;    // passes_ when they were colonized
  };
  bool canDefer_ = false;             // the grid has at most 65536 rows and columns
  bool deferring_ = false;            // this step's ages are deferred
  int pending_ = 0;                   // ageing passes not yet added to the age grid
  int pendingCodes_ = 0;              // and not yet added to the codes of the lost cells
  int passes_ = 0;                    // ageing passes since the marking sweep
  std::int64_t settledAge_ = 0;       // the age from which a source's mark stays the same
  size_t deferCap_ = 0;               // most cells listed at once
  std::vector<std::uint32_t> young_;  // occupied cells whose mark may change
  std::vector<std::uint32_t> lost_;   // cells of 29900 and up
  // Cells colonized since the marking sweep, by the pass before which they
  // were: all of a cohort are of one age.
  std::vector<std::uint32_t> cohortCells_;
  std::vector<Cohort> cohorts_;
  size_t firstCohort_ = 0;  // the cohorts before it are settled
};

// The deferred ageing's name of a cell (grids of at most 65536 rows and
// columns), and back.
inline std::uint32_t cellName(int row, int col) {
  return static_cast<std::uint32_t>(row) << 16 | static_cast<std::uint32_t>(col);
}
inline int rowOf(std::uint32_t name) { return static_cast<int>(name >> 16); }
inline int colOf(std::uint32_t name) { return static_cast<int>(name & 0xFFFFu); }

// Lists a cell in one of the deferred ageing's lists; past their room the
// step's ages are no longer deferred (the next ageing pass settles them and
// ages every cell), and false.
inline bool FastEngine::listCell(std::vector<std::uint32_t>& cells, int row, int col) {
  if (young_.size() + lost_.size() + cohortCells_.size() >= deferCap_) {
    deferring_ = false;
    return false;
  }
  cells.push_back(cellName(row, col));
  return true;
}

// Lists a colonized cell in its cohort.
inline void FastEngine::keepColonized(int row, int col) {
  if (!listCell(cohortCells_, row, col)) return;
  if (cohorts_.size() == firstCohort_ || cohorts_.back().colonizedAt != passes_)
    cohorts_.push_back({cohortCells_.size() - 1, cohortCells_.size(), passes_});
  cohorts_.back().end = cohortCells_.size();
}

inline int FastEngine::currentAge(const StepGrids& g, int row, int col) const {
  return static_cast<int>(g.age.layout.ageOf(g.age.get(row, col), pending_));
}

inline void FastEngine::colonize(const StepGrids& g, int row, int col, int stepID) {
  g.state[row][col] = static_cast<std::int16_t>(stepID);
  // Age 0 once the pending passes are added (at most the layout's bias).
  g.age.set(row, col, g.age.layout.bias - pending_);
  occupied_.row(row)[col >> 6] |= std::uint64_t{1} << (col & 63);
  if (deferring_) keepColonized(row, col);
}

// Visits the sources among columns first..last of a row in order, with their
// marks, until visit(k, mark) returns true; returns whether one did.
template <typename Visit>
inline bool FastEngine::scanRow(int row, int first, int last, Visit visit) const {
  const std::uint64_t* bits = sourceBits_.row(row);
  const std::uint8_t* marks = maskRow(row);
  for (int k0 = first; k0 <= last; k0 += 64) {
    for (std::uint64_t span = bitsFrom(bits, k0, std::min(64, last - k0 + 1)); span != 0;
         span &= span - 1) {
      const int k = k0 + lowestBit(span);
      if (visit(k, marks[k])) return true;
    }
  }
  return false;
}

}  // namespace engine
}  // namespace sporvel

#endif
