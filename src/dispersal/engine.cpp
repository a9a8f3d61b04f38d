// The library's dispersal engine: the literal passes' draws, found faster.
//
// It rests on one fact: the sources of a dispersal step (state above 0 and
// not the stepID, age at least iniMatAge) do not change while its two passes
// run. Cells colonized in the step carry the stepID, and no other state or
// age changes until the ageing pass. So the sources are marked once per step,
// a target without a source within dispDist is passed over without a draw,
// and the long-distance pass visits only the marked cells.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "dispersal/dispersal.h"
#include "random/random.h"

// The grids a loop reads and writes are distinct arrays; saying so lets the
// compiler vectorize the loop without a runtime overlap test.
#if defined(__GNUC__) || defined(_MSC_VER)
#define SPORVEL_RESTRICT __restrict
#else
#define SPORVEL_RESTRICT
#endif

namespace sporvel {
namespace {

// Distance classes are tabled up to this dispDist; beyond it they are
// computed per candidate, as the literal rule does.
constexpr int kMaxTabledDist = 64;
// A source's mark is 1 + its age class, up to this many classes (beyond it
// every source is marked 1, its age is read and p computed).
constexpr int kMaxAgeClasses = 126;
// Cells per run of the marking and ageing sweeps.
constexpr int kRun = 16;
constexpr int kLostHabitat = 29900;
// Draw bounds are tabled per suitability 1..1000 when a target has at most
// this many (distance class, age class) pairs.
constexpr int kMaxBoundsPerSuitability = 256;
constexpr int kFullSuitability = 1000;
// Side of the square blocks of the barrier map.
constexpr int kBlockShift = 3;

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

// Index of the lowest set bit (bits not 0).
int lowestBit(std::uint64_t bits) {
#if defined(__GNUC__)
  return __builtin_ctzll(bits);
#else
  int bit = 0;
  for (; (bits & 1u) == 0; bits >>= 1) ++bit;
  return bit;
#endif
}

// The generator's state held in a local (the global would be reloaded after
// every grid store), handed back before anything else draws and at the end
// of the scope.
class Draws {
 public:
  Draws() : state_(detail::randomState) {}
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
    if (static_cast<int>((one >> 16) & 0x7FFFu) < bound0) {
      state_ = one;
      return 0;
    }
    state_ = two;
    return static_cast<int>((two >> 16) & 0x7FFFu) < bound1 ? 1 : 2;
  }

  // The literal test: one uniform draw u, passing when p > u or p == 1.0.
  bool passes(double p) {
    const double u = next() / 32767.0;
    return p > u || p == 1.0;
  }
  void handBack() { detail::randomState = state_; }
  void takeBack() { state_ = detail::randomState; }

 private:
  static constexpr std::uint32_t kMul2 = kRandMul * kRandMul,
                                 kAdd2 = kRandAdd * kRandMul + kRandAdd;
  std::uint32_t state_;
};

std::int64_t ageClassCount() { return 1 + std::max<std::int64_t>(fullMatAge - iniMatAge, 0); }

// Age classes: 0 for a fully mature source, else 1 + age - iniMatAge. A
// source of this age class, for the probabilities below.
int ageOfClass(int ageClass) {
  return ageClass == 0 ? std::max(fullMatAge, iniMatAge) : iniMatAge + ageClass - 1;
}

// The probabilities in the literal operation order.
double colonizationProbability(double s, int d, int age) {
  if (age >= fullMatAge) return (s / 1000.0) * dispKernel[d - 1];
  return (dispKernel[d - 1] * propaguleProd[age - iniMatAge]) * (s / 1000.0);
}

double emissionProbability(int age) {
  return age >= fullMatAge ? lddFreq : propaguleProd[age - iniMatAge] * lddFreq;
}

// Eight marks as one word, byte i from marks[i] (the same on every byte
// order; compilers make it one load).
std::uint64_t eightMarks(const std::uint8_t* m) {
  return std::uint64_t{m[0]} | std::uint64_t{m[1]} << 8 | std::uint64_t{m[2]} << 16 |
         std::uint64_t{m[3]} << 24 | std::uint64_t{m[4]} << 32 | std::uint64_t{m[5]} << 40 |
         std::uint64_t{m[6]} << 48 | std::uint64_t{m[7]} << 56;
}

// The top bit of every nonzero mark (1..127) among the first `count` bytes,
// so that the sources among eight cells are visited without a branch each.
std::uint64_t sourceBits(std::uint64_t word, int count) {
  constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
  const std::uint64_t sources = ((word & kLow7) + kLow7) & ~word & ~kLow7;
  return count >= 8 ? sources : sources & ((std::uint64_t{1} << (8 * count)) - 1);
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

  // Offsets (d - 1) * classes of each cell's distance class d into a
  // target's draw bounds (see ShortDrawBounds).
  void buildBoundOffsets(int classes) {
    const int side = 2 * radius_ + 1;
    boundOffsets_.assign(static_cast<size_t>(side) * side, 0);
    for (int dr = -radius_; dr <= radius_; ++dr)
      for (int dc = -radius_; dc <= radius_; ++dc) {
        const int d = distanceClassOf(dr, dc);
        if (d >= 1 && d <= dist_)
          boundOffsets_[static_cast<size_t>(dr + radius_) * side + dc + radius_] =
              (d - 1) * classes;
      }
  }
  // The offsets of row offset dRow, indexed by column offset -radius..radius.
  const int* boundOffsets(int dRow) const {
    return boundOffsets_.data() + static_cast<size_t>(dRow + radius_) * (2 * radius_ + 1) + radius_;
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
  void build(const Disc& disc, int boundClasses, int columns) {
    radius_ = disc.radius();
    width_ = 2 * radius_ + 1;
    groups_.clear();
    cells_.clear();
    rowMasks_.clear();
    if (width_ > 64) return;
    const int rowsPerWord = 64 / width_;
    for (int dr = -radius_; dr <= radius_; dr += rowsPerWord)
      groups_.push_back({dr, std::min(rowsPerWord, radius_ - dr + 1)});
    cells_.assign(groups_.size() * 64, Cell{0, 0, 0, 0});
    for (size_t g = 0; g < groups_.size(); ++g)
      for (int i = 0; i < groups_[g].rows; ++i)
        for (int dc = -radius_; dc <= radius_; ++dc) {
          const int dr = groups_[g].firstRow + i, d = disc.distanceClass(dr, dc);
          cells_[g * 64 + static_cast<size_t>(i * width_ + dc + radius_)] = {
              dr, dc, d >= 1 ? (d - 1) * boundClasses : 0,
              static_cast<std::ptrdiff_t>(dr) * columns + dc};
        }
    for (int dr = -radius_; dr <= radius_; ++dr) {
      const int w = disc.halfWidth(dr);
      rowMasks_.push_back((~std::uint64_t{0} >> (64 - (2 * w + 1))) << (radius_ - w));
    }
  }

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
  void build(int dist, bool classesTabled) {
    dist_ = dist;
    classes_ = static_cast<int>(std::min<std::int64_t>(ageClassCount(), kMaxAgeClasses));
    const bool small = classesTabled && dist <= kMaxTabledDist &&
                       std::int64_t{dist} * classes_ <= kMaxBoundsPerSuitability;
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

  bool tabled() const { return perSuitability_ != 0; }
  int classes() const { return classes_; }

 private:
  void fill(int s, std::uint16_t* row) {
    for (int d = 1; d <= dist_; ++d)
      for (int a = 0; a < classes_; ++a)
        row[(d - 1) * classes_ + a] =
            static_cast<std::uint16_t>(passBound(colonizationProbability(s, d, ageOfClass(a))));
    filled_[static_cast<size_t>(s)] = 1;
  }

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
  void build(int** barrier) {
    const int rows = nrRows, cols = nrCols;
    blockCols_ = (cols >> kBlockShift) + 1;
    blocks_.assign(static_cast<size_t>((rows >> kBlockShift) + 1) * blockCols_, 0);
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < cols; ++c)
        if (barrier[r][c] == 1) blocks_[index(r, c)] = 1;
    ready_ = true;
  }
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
std::uint64_t bitsFrom(const std::uint64_t* row, int first, int count) {
  const int shift = first & 63;
  const std::uint64_t* word = row + (first >> 6);
  const std::uint64_t bits = (word[0] >> shift) | ((word[1] << 1) << (63 - shift));
  return bits & (~std::uint64_t{0} >> (64 - count));
}

// Bits of the cells whose value in grid is above 0: a byte per cell first
// (a loop that vectorizes), then eight bytes to eight bits at a time.
void markPositive(int** grid, RowBits& bits, std::vector<std::uint8_t>& bytes) {
  const int rows = nrRows, cols = nrCols;
  std::uint8_t* flag = bytes.data();
  bits.clear();
  for (int r = 0; r < rows; ++r) {
    const int* values = grid[r];
    for (int c = 0; c < cols; ++c) flag[c] = values[c] > 0;
    std::uint64_t* row = bits.row(r);
    for (int c0 = 0; c0 < cols; c0 += 8) {
      const std::uint64_t ones = sourceBits(eightMarks(flag + c0), cols - c0) >> 7;
      row[c0 >> 6] |= ((ones * 0x0102040810204080ull) >> 56) << (c0 & 63);
    }
  }
}

// The 16 bits of run c0 / kRun within its word.
std::uint64_t runBits(const std::uint64_t* bits, int c0) {
  return (bits[c0 >> 6] >> (c0 & 63)) & 0xFFFFu;
}

// x becomes the OR of x shifted by every offset from -dist to dist, within a
// row of words: a cell's bit is set when a set cell lies within dist columns.
// First towards higher columns, then towards lower ones, each pass at least
// doubling the reach (up to 63 bits a pass); bits shifted past an end of the
// row would only have spread further outwards, so losing them is harmless.
void smear(std::uint64_t* x, size_t words, int dist) {
  for (int reach = 0; reach < dist;) {
    const int s = std::min({reach + 1, dist - reach, 63});
    for (size_t i = words; i-- > 0;) x[i] |= x[i] << s | (i > 0 ? x[i - 1] >> (64 - s) : 0);
    reach += s;
  }
  for (int reach = 0; reach < dist;) {
    const int s = std::min({reach + 1, dist - reach, 63});
    for (size_t i = 0; i < words; ++i)
      x[i] |= x[i] >> s | (i + 1 < words ? x[i + 1] << (64 - s) : 0);
    reach += s;
  }
}

// Asks for the cache lines (16 cells each) of word `word` of a row that
// hold a cell of `cells`; a hint only, without effect on any result.
void prefetchCells(const int* row, size_t word, std::uint64_t cells) {
#if defined(__GNUC__)
  for (int line = 0; line < 4; ++line)
    if ((cells >> (16 * line)) & 0xFFFFu) __builtin_prefetch(row + (word << 6) + 16 * line);
#else
  (void)row;
  (void)word;
  (void)cells;
#endif
}

class FastEngine final : public DispersalEngine {
 public:
  bool prepare() override;
  void beginEnvironmentalStep(const StepGrids& g) override;
  int shortDistance(const StepGrids& g, int stepID) override;
  int longDistance(const StepGrids& g, int stepID) override;
  void ageOccupied(const StepGrids& g, int stepID) override;
  void settleAges(const StepGrids& g) override;

 private:
  void markRow(const StepGrids& g, int row, int stepID);
  void markAll(const StepGrids& g, int stepID);
  void ageRow(const StepGrids& g, int row, int nextStepID);
  void ensureBits(const StepGrids& g);
  void startMarking(const StepGrids& g);
  void collectRow(const StepGrids& g, int row, int stepID);
  void keepYoung(int row, int col);
  void ageYoung(const StepGrids& g, int nextStepID);
  void setMark(int row, int col, int mark);
  int markOfAge(std::int64_t age) const;
  int currentAge(const StepGrids& g, int row, int col) const;
  void colonize(const StepGrids& g, int row, int col, int stepID);
  void windowAround(int row);
  template <typename Visit>
  bool scanRow(int row, int first, int last, Visit visit) const;
  template <typename Visit>
  bool scanDisc(int row, int col, Visit visit) const;
  template <typename Visit>
  bool scanPackedDisc(int row, int col, Visit visit) const;
  bool barrierClear(const StepGrids& g, int row, int col, int j, int k) const;
  bool colonizes(const StepGrids& g, int row, int col);
  int colonizeRow(const StepGrids& g, int row, int stepID);
  bool sendSeed(const StepGrids& g, Draws& draws, int row, int col, int stepID);
  bool settles(const StepGrids& g, Draws& draws, svPixel at) const;
  int sendSeeds(const StepGrids& g, int row, int stepID);

  std::uint8_t* maskRow(int row) { return source_.data() + static_cast<size_t>(row) * nrCols; }
  const std::uint8_t* maskRow(int row) const {
    return source_.data() + static_cast<size_t>(row) * nrCols;
  }

  // Per cell: 0, or 1 + the age class of a source of the step being run
  // (1 for every source when the classes are not tabled). Eight bytes of
  // padding let the last row be read a word at a time.
  Scratch<std::uint8_t> source_;
  RowBits sourceBits_;                  // the same, a bit per cell
  std::vector<int> rowSources_;         // sources per row
  RowBits suitable_;                    // suitability above 0
  RowBits occupied_;                    // state above 0, kept exact by the passes
  std::vector<std::uint8_t> rowBytes_;  // one row of flags, padded by 8
  bool bitsReady_ = false;
  std::vector<std::uint64_t> window_;  // one row of bits
  std::vector<int> lddBounds_;         // emission draw bound per age class
  Disc disc_;
  PackedDisc packed_;
  ShortDrawBounds bounds_;
  BarrierBlocks barrierBlocks_;
  bool classesTabled_ = false;
  int markedStep_ = -1;          // stepID the marks are for, -1 when stale
  int** markedState_ = nullptr;  // and the grid they were taken from

  // Deferred ageing (see ageYoung). Cells are named row << 16 | column.
  bool canDefer_ = false;             // the grid has at most 65536 rows and columns
  bool deferring_ = false;            // this step's ages are deferred
  int pending_ = 0;                   // ageing passes not yet added to the age grid
  std::int64_t settledAge_ = 0;       // the age from which a source's mark stays the same
  size_t deferCap_ = 0;               // most young and lost cells listed at once
  std::vector<std::uint32_t> young_;  // occupied cells whose mark may change
  std::vector<std::uint32_t> lost_;   // cells of 29900 and up
};

bool FastEngine::prepare() {
  try {
    const int reach = std::max(nrRows, nrCols);
    classesTabled_ = ageClassCount() <= kMaxAgeClasses;
    // Grid-sized scratch untouched until used (see Scratch).
    disc_.build(std::max(dispDist, 0), reach);
    bounds_.build(std::max(dispDist, 0), classesTabled_);
    if (bounds_.tabled()) disc_.buildBoundOffsets(bounds_.classes());
    packed_.build(disc_, bounds_.tabled() ? bounds_.classes() : 0, nrCols);
    const int margin = packed_.usable() ? packed_.radius() : 0;
    if (!source_.allocate(static_cast<size_t>(nrRows) * nrCols + 8) ||
        !sourceBits_.allocate(nrRows, nrCols, margin) || !suitable_.allocate(nrRows, nrCols) ||
        !occupied_.allocate(nrRows, nrCols))
      return false;
    rowSources_.assign(static_cast<size_t>(nrRows), 0);
    // The lists' room is reserved, not touched, so it costs address space
    // until cells are listed.
    canDefer_ = nrRows <= 65536 && nrCols <= 65536;
    settledAge_ = classesTabled_ ? std::max(iniMatAge, fullMatAge) : iniMatAge;
    deferCap_ = canDefer_ ? std::max<size_t>(static_cast<size_t>(nrRows) * nrCols / 4, 1024) : 0;
    young_.reserve(deferCap_);
    lost_.reserve(deferCap_);
    rowBytes_.assign(static_cast<size_t>(nrCols) + 8, 0);
    window_.assign(sourceBits_.words(), 0);
    lddBounds_.assign(classesTabled_ ? static_cast<size_t>(ageClassCount()) : 0, 0);
    for (size_t a = 0; a < lddBounds_.size(); ++a)
      lddBounds_[a] = passBound(emissionProbability(ageOfClass(static_cast<int>(a))));
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

void FastEngine::beginEnvironmentalStep(const StepGrids& g) {
  settleAges(g);     // in case the caller has not: before the occupied bits change
  markedStep_ = -1;  // the driver changed states since the marks were made
  std::memset(source_.data(), 0, static_cast<size_t>(nrRows) * nrCols + 8);
  sourceBits_.clear();
  barrierBlocks_.clear();
  if (useBarrier) barrierBlocks_.build(g.barrier);
  markPositive(g.hs, suitable_, rowBytes_);
  markPositive(g.state, occupied_, rowBytes_);
  bitsReady_ = true;
}

// Marks the sources among n cells, branch-free; returns their number.
int markCells(const int* SPORVEL_RESTRICT state, const int* SPORVEL_RESTRICT age,
              std::uint8_t* SPORVEL_RESTRICT mark, int n, int stepID, bool tabled) {
  // Locals: the byte stores below could alias the globals.
  const int matureAge = iniMatAge, fullAge = fullMatAge, classBase = 1 - iniMatAge;
  int count = 0;
  for (int c = 0; c < n; ++c) {
    const bool source = (state[c] > 0) & (state[c] != stepID) & (age[c] >= matureAge);
    const int ageClass = tabled && age[c] < fullAge ? classBase + age[c] : 0;
    mark[c] = static_cast<std::uint8_t>(source ? 1 + ageClass : 0);
    count += source;
  }
  return count;
}

// The ageing pass over n cells fused with the marking of the next step's
// sources, branch-free: 1 more for the age of every occupied cell and for
// every code of 29900 and up (still a source, whatever its code), both
// stopping at the int limit. Returns the number of sources.
int ageAndMarkCells(int* SPORVEL_RESTRICT state, int* SPORVEL_RESTRICT age,
                    std::uint8_t* SPORVEL_RESTRICT mark, int n, int nextStepID, bool tabled) {
  constexpr int kMax = std::numeric_limits<int>::max();
  const int matureAge = iniMatAge, fullAge = fullMatAge, classBase = 1 - iniMatAge;
  int count = 0, lost = 0;  // ints: bool reductions would not vectorize
  for (int c = 0; c < n; ++c) {
    const int a = age[c] + ((state[c] > 0) & (age[c] != kMax));
    age[c] = a;
    const bool source = (state[c] > 0) & (state[c] != nextStepID) & (a >= matureAge);
    const int ageClass = tabled && a < fullAge ? classBase + a : 0;
    mark[c] = static_cast<std::uint8_t>(source ? 1 + ageClass : 0);
    count += source;
    lost |= state[c] >= kLostHabitat;
  }
  if (lost != 0)
    for (int c = 0; c < n; ++c) state[c] += (state[c] >= kLostHabitat) & (state[c] != kMax);
  return count;
}

// The bits of n marks (up to 16), for the run's place in its word.
std::uint64_t markBits(const std::uint8_t* marks, int n) {
  std::uint64_t bits = 0;
  for (int half = 0; half < n; half += 8) {
    const std::uint64_t ones = sourceBits(eightMarks(marks + half), n - half) >> 7;
    bits |= ((ones * 0x0102040810204080ull) >> 56) << half;
  }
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

// Marks a row's sources; only the stretches with occupied cells read the
// grids, the rest is cleared.
void FastEngine::markRow(const StepGrids& g, int row, int stepID) {
  const int* state = g.state[row];
  const int* age = g.age[row];
  std::uint8_t* mark = maskRow(row);
  std::uint64_t* bits = sourceBits_.row(row);
  const int cols = nrCols;
  std::memset(mark, 0, static_cast<size_t>(cols));
  std::fill(bits, bits + sourceBits_.words(), 0);
  int count = 0;
  forOccupiedStretches(occupied_.row(row), cols, [&](int c0, int n) {
    count += markCells(state + c0, age + c0, mark + c0, n, stepID, classesTabled_);
    setStretchBits(bits, mark, c0, n);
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
  int* state = g.state[row];
  int* age = g.age[row];
  std::uint8_t* mark = maskRow(row);
  std::uint64_t* bits = sourceBits_.row(row);
  int count = 0;
  forOccupiedStretches(occupied_.row(row), nrCols, [&](int c0, int n) {
    count += ageAndMarkCells(state + c0, age + c0, mark + c0, n, nextStepID, classesTabled_);
    setStretchBits(bits, mark, c0, n);
  });
  rowSources_[static_cast<size_t>(row)] = count;
}

void FastEngine::ageOccupied(const StepGrids& g, int stepID) {
  ensureBits(g);
  if (deferring_ && markedStep_ == stepID && markedState_ == g.state) {
    ageYoung(g, stepID + 1);
  } else {
    settleAges(g);
    deferring_ = false;
    for (int r = 0, rows = nrRows; r < rows; ++r) ageRow(g, r, stepID + 1);
  }
  markedStep_ = stepID + 1;
  markedState_ = g.state;
}

// Deferred ageing. Between two marking sweeps occupied cells stay occupied,
// and an old cell (settledAge_ or older) keeps its mark, unless its state is
// a stepID still to come (which makes it no source in that step). So the age
// grid is left pending_ passes behind for every occupied cell (one colonized
// meanwhile is stored as minus the passes before it), and a pass only counts
// pending_ up, the codes of the lost cells (they are written in the step
// grids) and the marks of the young cells and of those with a stepID still
// to come, the only ones that can change.
void FastEngine::ageYoung(const StepGrids& g, int nextStepID) {
  constexpr int kMax = std::numeric_limits<int>::max();
  ++pending_;
  for (const std::uint32_t at : lost_) {
    int& code = g.state[at >> 16][at & 0xFFFFu];
    code += code != kMax;
  }
  size_t kept = 0;
  for (const std::uint32_t at : young_) {
    const int row = static_cast<int>(at >> 16), col = static_cast<int>(at & 0xFFFFu);
    const std::int64_t age = std::min<std::int64_t>(std::int64_t{g.age[row][col]} + pending_, kMax);
    const int state = g.state[row][col];
    setMark(row, col, state != nextStepID ? markOfAge(age) : 0);
    if (age < settledAge_ || (state >= nextStepID && state < kLostHabitat)) young_[kept++] = at;
  }
  young_.resize(kept);
}

void FastEngine::settleAges(const StepGrids& g) {
  if (pending_ == 0) return;
  constexpr std::int64_t kMax = std::numeric_limits<int>::max();
  const std::int64_t passes = pending_;
  for (int r = 0, rows = nrRows; r < rows; ++r) {
    const int* state = g.state[r];
    int* age = g.age[r];
    forOccupiedStretches(occupied_.row(r), nrCols, [&](int c0, int n) {
      for (int c = c0; c < c0 + n; ++c)
        if (state[c] > 0) age[c] = static_cast<int>(std::min(age[c] + passes, kMax));
    });
  }
  pending_ = 0;
}

// A marking sweep starts from the ages as they are, and lists the young and
// lost cells afresh.
void FastEngine::startMarking(const StepGrids& g) {
  settleAges(g);
  young_.clear();
  lost_.clear();
  deferring_ = canDefer_;
}

void FastEngine::collectRow(const StepGrids& g, int row, int stepID) {
  const int* state = g.state[row];
  const int* age = g.age[row];
  forOccupiedStretches(occupied_.row(row), nrCols, [&](int c0, int n) {
    for (int c = c0; c < c0 + n && deferring_; ++c) {
      if (state[c] <= 0) continue;
      if (age[c] < settledAge_ || (state[c] >= stepID && state[c] < kLostHabitat))
        keepYoung(row, c);
      if (state[c] >= kLostHabitat) {
        if (young_.size() + lost_.size() >= deferCap_) deferring_ = false;
        lost_.push_back(static_cast<std::uint32_t>(row) << 16 | static_cast<std::uint32_t>(c));
      }
    }
  });
}

// Lists a young cell; past the lists' room the step's ages are no longer
// deferred (the next ageing pass settles them and ages every cell).
void FastEngine::keepYoung(int row, int col) {
  if (young_.size() + lost_.size() >= deferCap_) {
    deferring_ = false;
    return;
  }
  young_.push_back(static_cast<std::uint32_t>(row) << 16 | static_cast<std::uint32_t>(col));
}

void FastEngine::setMark(int row, int col, int mark) {
  std::uint8_t& current = maskRow(row)[col];
  if ((current == 0) != (mark == 0)) {
    sourceBits_.row(row)[col >> 6] ^= std::uint64_t{1} << (col & 63);
    rowSources_[static_cast<size_t>(row)] += mark != 0 ? 1 : -1;
  }
  current = static_cast<std::uint8_t>(mark);
}

// The mark of a source of this age (as markCells gives it).
int FastEngine::markOfAge(std::int64_t age) const {
  if (age < iniMatAge) return 0;
  return 1 + (classesTabled_ && age < fullMatAge ? static_cast<int>(age - iniMatAge) + 1 : 0);
}

int FastEngine::currentAge(const StepGrids& g, int row, int col) const {
  return static_cast<int>(std::min<std::int64_t>(std::int64_t{g.age[row][col]} + pending_,
                                                 std::numeric_limits<int>::max()));
}

// The bit rows mirror the grids from the first pass on, if the caller has
// not begun an environmental change step yet.
void FastEngine::ensureBits(const StepGrids& g) {
  if (!bitsReady_) beginEnvironmentalStep(g);
}

void FastEngine::colonize(const StepGrids& g, int row, int col, int stepID) {
  g.state[row][col] = stepID;
  g.age[row][col] = -pending_;  // age 0 once the pending passes are added
  occupied_.row(row)[col >> 6] |= std::uint64_t{1} << (col & 63);
  if (deferring_) keepYoung(row, col);
}

void FastEngine::markAll(const StepGrids& g, int stepID) {
  ensureBits(g);
  startMarking(g);
  for (int r = 0; r < nrRows; ++r) markRow(g, r, stepID);
  markedStep_ = stepID;
  markedState_ = g.state;
}

// window_ gets a bit for every column that has a source within dist rows and
// dist columns of the given row: the OR of the rows row-dist..row+dist,
// smeared by dist.
void FastEngine::windowAround(int row) {
  const int dist = disc_.radius();
  const size_t words = sourceBits_.words();
  std::fill(window_.begin(), window_.end(), 0);
  for (int j = std::max(row - dist, 0), last = std::min(row + dist, nrRows - 1); j <= last; ++j) {
    if (rowSources_[static_cast<size_t>(j)] == 0) continue;
    const std::uint64_t* bits = sourceBits_.row(j);
    for (size_t i = 0; i < words; ++i) window_[i] |= bits[i];
  }
  smear(window_.data(), words, dist);
}

// Visits the sources among columns first..last of a row in order, with their
// marks, until visit(k, mark) returns true; returns whether one did.
template <typename Visit>
bool FastEngine::scanRow(int row, int first, int last, Visit visit) const {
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

// Visits the sources within the disc around (row, col) in svSrcCell's scan
// order until visit(j, k, dr, mark) returns true; returns whether one did.
template <typename Visit>
bool FastEngine::scanDisc(int row, int col, Visit visit) const {
  const int radius = disc_.radius(), rows = nrRows, lastCol = nrCols - 1;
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
bool FastEngine::scanPackedDisc(int row, int col, Visit visit) const {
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
  return !useBarrier || !barrierBlocks_.mayBlock(row, col, j, k) ||
         !svIntersectsBarrier(row, col, j, k, g.barrier);
}

// svSrcCell over the marked sources: the same candidates in the same order,
// so the same draws, and the barrier test only for a candidate that passed.
bool FastEngine::colonizes(const StepGrids& g, int row, int col) {
  Draws draws;
  const int suitability = g.hs[row][col];
  const std::uint16_t* bounds = bounds_.forSuitability(suitability);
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
        colonizationProbability(s, disc_.distanceClass(dr, k - col), currentAge(g, j, k));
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
  const int dist = disc_.radius(), rows = nrRows;
  long windowSources = 0;  // sources in rows r-dist..r+dist
  auto enter = [&](int e) {
    if (!marked) markRow(g, e, stepID);
    windowSources += rowSources_[static_cast<size_t>(e)];
  };
  for (int e = 0; e < dist && e < rows; ++e) enter(e);
  int colonized = 0;
  for (int r = 0; r < rows; ++r) {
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

// svSinkCellCheck with the occupied bits for its state test: the same
// outcome and draws, and an occupied landing cell (a random place in the
// grids, so a cache miss) is refused without reading the grids.
bool FastEngine::settles(const StepGrids& g, Draws& draws, svPixel at) const {
  if (at.row < 0 || at.row >= nrRows || at.col < 0 || at.col >= nrCols) return false;
  if ((occupied_.row(at.row)[at.col >> 6] >> (at.col & 63)) & 1u) return false;
  const int suitability = g.hs[at.row][at.col];
  if (suitability == 0) return false;
  return draws.next() / 32767.0 * 1000.0 <= static_cast<double>(suitability);
}

// One seed sent from (row, col): svRandomPixel draws it.
bool FastEngine::sendSeed(const StepGrids& g, Draws& draws, int row, int col, int stepID) {
  draws.handBack();
  svRandomPixel(&rndPixel);
  draws.takeBack();
  rndPixel.row = addWrapping(rndPixel.row, row);
  rndPixel.col = addWrapping(rndPixel.col, col);
  if (!settles(g, draws, rndPixel)) return false;
  colonize(g, rndPixel.row, rndPixel.col, stepID);
  return true;
}

int FastEngine::sendSeeds(const StepGrids& g, int row, int stepID) {
  Draws draws;
  int settled = 0;
  if (!classesTabled_) {
    scanRow(row, 0, nrCols - 1, [&](int c, int) {
      if (draws.passes(emissionProbability(currentAge(g, row, c))) &&
          sendSeed(g, draws, row, c, stepID))
        ++settled;
      return false;
    });
    return settled;
  }
  // Whole words of source bits, two sources at a time; most send nothing.
  const std::uint64_t* bits = sourceBits_.row(row);
  const std::uint8_t* marks = maskRow(row);
  const int* bounds = lddBounds_.data() - 1;  // by mark
  for (size_t i = 0, words = sourceBits_.words(); i < words; ++i) {
    const int base = static_cast<int>(i << 6);
    for (std::uint64_t word = bits[i]; word != 0;) {
      const int c0 = base + lowestBit(word);
      word &= word - 1;
      if (word == 0) {
        if (draws.next() < bounds[marks[c0]] && sendSeed(g, draws, row, c0, stepID)) ++settled;
        break;
      }
      const int c1 = base + lowestBit(word);
      const int sender = draws.firstOfTwo(bounds[marks[c0]], bounds[marks[c1]]);
      if (sender != 0) word &= word - 1;  // c1 drawn too
      if (sender < 2 && sendSeed(g, draws, row, sender == 0 ? c0 : c1, stepID)) ++settled;
    }
  }
  return settled;
}

int FastEngine::longDistance(const StepGrids& g, int stepID) {
  // Seeds only land on cells of state 0 or below, so the marks of the
  // short-distance pass still name this pass's sources exactly.
  if (markedStep_ != stepID || markedState_ != g.state) markAll(g, stepID);
  int settled = 0;
  for (int r = 0, rows = nrRows; r < rows; ++r)
    if (rowSources_[static_cast<size_t>(r)] != 0) settled += sendSeeds(g, r, stepID);
  return settled;
}

}  // namespace

std::unique_ptr<DispersalEngine> makeDefaultEngine() { return std::make_unique<FastEngine>(); }

}  // namespace sporvel
