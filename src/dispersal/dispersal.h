// Dispersal: the rules behind the model functions svSrcCell,
// svIntersectsBarrier, svRandomPixel and svSinkCellCheck (declared in
// sporvel.h, written out literally in rules.cpp, on values), and the engine
// that runs the two passes of a dispersal step for the run driver.
//
// The engine makes the same draws in the same order as the literal passes
// (svSrcCell for every suitable empty cell in row-major order, then every
// source's long-distance seed), so a run gives the same files for the same
// seed; tests and the benchmark swap in the literal passes through the same
// interface and compare.
#ifndef SPORVEL_DISPERSAL_H
#define SPORVEL_DISPERSAL_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "codes/codes.h"
#include "random/random.h"

namespace sporvel {

struct RunParams;  // params/params.h

// A cell, or an offset between two: row first (svPixel's layout).
struct Pixel {
  int row;
  int col;
};

// What the rules of dispersal read, as a value: the grid's size and the
// dispersal parameters of one run. The engine keeps its own copy for the
// run, so that runs side by side each read their own.
struct DispersalValues {
  int rows = 0, cols = 0;
  int dispDist = 0;
  std::vector<double> kernel;  // dispDist entries
  int iniMatAge = 0, fullMatAge = 0;
  std::vector<double> propaguleProd;  // max(1, fullMatAge - iniMatAge) entries
  double lddFreq = 0.0;
  int lddMinDist = 10, lddMaxDist = 15;
  bool useBarrier = false;
  int barrierType = 2;  // 1 weak, 2 strong
  // Suitability grids a run meets, at most (the engine keeps what it made
  // of that many).
  int envChgSteps = 0;

  static DispersalValues fromParams(const RunParams& params, int rows, int cols);
  // The exported variables (sporvel.h), for the exported model functions.
  static DispersalValues fromExported();
  // The same into an existing value, reusing its arrays' memory.
  void takeExported();
};

// The rules of dispersal, each defined here once: the model functions
// (rules.cpp) apply them, and the engine applies or tabulates them. Each
// keeps the model's operation order, on which a run's draws depend.
namespace rules {

// Distance class of a candidate at this offset: the square root of the
// integer sum of squares, rounded half away from zero.
inline int distanceClass(std::int64_t dRow, std::int64_t dCol) {
  return roundHalfAway(std::sqrt(static_cast<double>(dRow * dRow + dCol * dCol)));
}

// Colonization probability from a source of this age in distance class d
// (1..dispDist) of a target of suitability s: fully mature sources by their
// kernel entry alone, younger ones by their seed production too.
inline double colonizationProbability(const DispersalValues& v, double s, int d, int age) {
  if (age >= v.fullMatAge) return (s / codes::kSuitabilityScale) * v.kernel[d - 1];
  return (v.kernel[d - 1] * v.propaguleProd[age - v.iniMatAge]) * (s / codes::kSuitabilityScale);
}

// Long-distance emission probability of a source of this age.
inline double emissionProbability(const DispersalValues& v, int age) {
  return age >= v.fullMatAge ? v.lddFreq : v.propaguleProd[age - v.iniMatAge] * v.lddFreq;
}

// A draw u passes a test of probability p when p is above it, or p is 1.
inline bool drawPasses(double p, double u) { return p > u || p == 1.0; }

// The sink-cell test of a seed landing at `at` of a rows x cols grid: inside
// the grid, not occupied (occupied(row, col): its state is above 0),
// suitability not 0, and then one draw (draw(): the next uniform draw)
// against the suitability. No-data cells (negative) spend their draw and
// always refuse.
template <typename HsRows, typename Occupied, typename Draw>
inline bool sinkCellAccepts(Pixel at, int rows, int cols, HsRows hsMat, Occupied occupied,
                            Draw draw) {
  if (at.row < 0) return false;
  if (at.row >= rows) return false;
  if (at.col < 0) return false;
  if (at.col >= cols) return false;
  if (occupied(at.row, at.col)) return false;
  const int suitability = hsMat[at.row][at.col];
  if (suitability == 0) return false;
  const double u = draw();
  return u * codes::kSuitabilityScale <= static_cast<double>(suitability);
}

// The model functions on values and a generator of the caller's; the
// exported ones (sporvel.h) call these with the exported variables and the
// process-wide generator.
bool srcCell(const DispersalValues& v, Generator& random, int row, int col, int** stateMat,
             int** ageMat, int stepID, int suitability, int** barrierMat);
bool intersectsBarrier(const DispersalValues& v, int row1, int col1, int row2, int col2,
                       int** barrierMat);
// The same on a run's own barrier grid (a byte a cell).
bool intersectsBarrier(const DispersalValues& v, int row1, int col1, int row2, int col2,
                       std::uint8_t** barrierMat);
// The offset of a long-distance seed: two draws.
Pixel randomPixel(const DispersalValues& v, Generator& random);
bool sinkCellCheck(const DispersalValues& v, Generator& random, Pixel pixel, int** stateMat,
                   int** hsMat);

}  // namespace rules

// A run's age grid. Ages matter only up to `cap`, max(iniMatAge,
// fullMatAge), from which a source's seeds no longer change; a cell holds
// min(age, cap) + bias, the bias leaving room below for up to `bias` ageing
// passes that the engine has not yet added (see engine.h). One byte a cell
// when cap + bias fits one; else the age itself in an int (bias 0, cap the
// int limit: every age told apart, as the C interface's grids hold them).
struct AgeLayout {
  int width = 4;  // bytes a cell: 1 or 4
  int bias = 0;
  int cap = std::numeric_limits<int>::max();

  // The narrowest layout for these values (dispSteps: the ageing passes of
  // an environmental change step, the most the engine leaves pending).
  static AgeLayout forValues(int iniMatAge, int fullMatAge, int dispSteps);
  // The cell of a settled age, and the settled age of a cell with `pending`
  // passes not yet added.
  int cellOf(std::int64_t age) const {
    return static_cast<int>(std::min<std::int64_t>(std::max<std::int64_t>(age, 0), cap) + bias);
  }
  std::int64_t ageOf(int cell, std::int64_t pending = 0) const {
    return std::min<std::int64_t>(std::int64_t{cell} - bias + pending, cap);
  }
  // The largest cell value: an age at the cap.
  int topCell() const { return static_cast<int>(std::int64_t{cap} + bias); }
};

// The rows of an age grid: bytes or ints, as its layout says.
struct AgeRows {
  std::uint8_t** bytes = nullptr;  // width 1
  int** ints = nullptr;            // width 4
  AgeLayout layout;
  int get(int row, int col) const { return bytes != nullptr ? bytes[row][col] : ints[row][col]; }
  void set(int row, int col, int cell) const {
    if (bytes != nullptr)
      bytes[row][col] = static_cast<std::uint8_t>(cell);
    else
      ints[row][col] = cell;
  }
};

// The grids a dispersal step works on (rows x cols of the run's values
// each), in the run's own cell types: state codes and suitability fit 16
// bits, the barrier a byte (codes::kBarrierCell or 0; null without one).
struct StepGrids {
  std::int16_t** state;
  AgeRows age;
  std::int16_t** hs;
  std::uint8_t** barrier;
  // Nonzero: the barrier (or suitability) grid is the same, cell for cell,
  // as in any earlier call of this run with the same number, so tables made
  // of it then still hold; 0: nothing is known.
  std::uint64_t barrierVersion = 0;
  std::uint64_t hsVersion = 0;
};

class DispersalEngine {
 public:
  virtual ~DispersalEngine() = default;

  // Called once per run before its first pass, to size any scratch memory
  // and build the tables of the run's values; false when the memory cannot
  // be had (nothing printed). The engine keeps a copy of the values, and
  // makes its draws from `random` (held by reference: it must outlive the
  // run's passes), for every pass until the next prepare; the sweeps that
  // draw nothing use up to `threads` threads (the run's context).
  virtual bool prepare(const DispersalValues& values, Generator& random, int threads) = 0;

  // Called when an environmental change step's suitability grid is in place
  // (read, masked, lost cells marked); the suitability and barrier grids then
  // stay unchanged until the next call.
  virtual void beginEnvironmentalStep(const StepGrids& g) { (void)g; }

  // Short-distance pass: every cell with suitability above 0 and state 0 or
  // below, in row-major order, may be colonized (state stepID, age 0).
  // Returns the number of cells colonized, or kInterrupted when the user
  // asked to stop during the pass (the run then ends).
  virtual int shortDistance(const StepGrids& g, int stepID) = 0;
  static constexpr int kInterrupted = -1;

  // Long-distance pass (only run when the values' lddFreq is above 0);
  // returns the number of seeds that settled.
  virtual int longDistance(const StepGrids& g, int stepID) = 0;

  // Ageing pass ending dispersal step stepID: every cell of state above 0
  // gets 1 added to its age, and every cell of 29900 and up 1 added to its
  // code, both stopping at the int limit.
  virtual void ageOccupied(const StepGrids& g, int stepID) = 0;

  // The ageing passes may leave the codes of 29900 and up in the state grid
  // behind; this brings them up to date. Called before the caller reads the
  // state grid between two passes (to write it).
  virtual void settleStates(const StepGrids& g) { (void)g; }

  // The same for the codes and the age grid. Called before the caller reads
  // the age grid or changes a grid outside the passes.
  virtual void settleAges(const StepGrids& g) { (void)g; }
};

// Between two calls of beginEnvironmentalStep the caller changes the state
// and age grids only through these passes, so that an engine may carry what
// it learnt of them from one pass to the next; it calls settleStates or
// settleAges before it reads them, settleAges before it changes them itself.

// The library's engine; its scratch lives as long as the object.
std::unique_ptr<DispersalEngine> makeDefaultEngine();

}  // namespace sporvel

#endif
