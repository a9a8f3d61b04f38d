// Dispersal: the model functions svSrcCell, svIntersectsBarrier,
// svRandomPixel and svSinkCellCheck (declared in sporvel.h, written out
// literally in rules.cpp), and the engine that runs the two passes of a
// dispersal step for the run driver.
//
// The engine makes the same draws in the same order as the literal passes
// (svSrcCell for every suitable empty cell in row-major order, then every
// source's long-distance seed), so a run gives the same files for the same
// seed; tests and the benchmark swap in the literal passes through the same
// interface and compare.
#ifndef SPORVEL_DISPERSAL_H
#define SPORVEL_DISPERSAL_H

#include <cmath>
#include <cstdint>
#include <memory>

#include "codes/codes.h"
#include "random/random.h"
#include "sporvel.h"

namespace sporvel {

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
inline double colonizationProbability(double s, int d, int age) {
  if (age >= fullMatAge) return (s / codes::kSuitabilityScale) * dispKernel[d - 1];
  return (dispKernel[d - 1] * propaguleProd[age - iniMatAge]) * (s / codes::kSuitabilityScale);
}

// Long-distance emission probability of a source of this age.
inline double emissionProbability(int age) {
  return age >= fullMatAge ? lddFreq : propaguleProd[age - iniMatAge] * lddFreq;
}

// A draw u passes a test of probability p when p is above it, or p is 1.
inline bool drawPasses(double p, double u) { return p > u || p == 1.0; }

// The sink-cell test of a seed landing at `at`: inside the grid, not
// occupied (occupied(row, col): its state is above 0), suitability not 0,
// and then one draw (draw(): the next uniform draw) against the
// suitability. No-data cells (negative) spend their draw and always refuse.
template <typename Occupied, typename Draw>
inline bool sinkCellAccepts(svPixel at, int** hsMat, Occupied occupied, Draw draw) {
  if (at.row < 0) return false;
  if (at.row >= nrRows) return false;
  if (at.col < 0) return false;
  if (at.col >= nrCols) return false;
  if (occupied(at.row, at.col)) return false;
  const int suitability = hsMat[at.row][at.col];
  if (suitability == 0) return false;
  const double u = draw();
  return u * codes::kSuitabilityScale <= static_cast<double>(suitability);
}

}  // namespace rules

// The grids a dispersal step works on (nrRows x nrCols each).
struct StepGrids {
  int** state;
  int** age;
  int** hs;
  int** barrier;
  // Nonzero: the barrier (or suitability) grid is the same, cell for cell,
  // as in any earlier call of this run with the same number, so tables made
  // of it then still hold; 0: nothing is known.
  std::uint64_t barrierVersion = 0;
  std::uint64_t hsVersion = 0;
};

class DispersalEngine {
 public:
  virtual ~DispersalEngine() = default;

  // Called once per run after svInit and the grid allocation, to size any
  // scratch memory; false when it cannot be had (nothing printed).
  virtual bool prepare() { return true; }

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

  // Long-distance pass (only run when lddFreq > 0); returns the number of
  // seeds that settled.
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
