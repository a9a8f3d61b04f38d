// What the growth table needs from a run: its time split into the part that
// grows with the grid (reading, preparing and writing grids) and the part
// that grows with the front (the engine's dispersal passes), and the work of
// the passes in occupied cell-steps.
#ifndef SPORVEL_BENCH_GROWTH_H
#define SPORVEL_BENCH_GROWTH_H

#include <chrono>
#include <memory>
#include <string>

#include "dispersal/dispersal.h"

namespace bench {

// Seconds of one run by phase. Between the engine's calls the driver reads
// and prepares the suitability grid of the next environmental step (before
// beginEnvironmentalStep), writes a statistics row (between passes), and
// at the end writes the final grid (after the last call).
struct PhaseTimes {
  double setup = 0.0;  // from the start to prepare: parameters, grid allocation
  double read = 0.0;   // ending at a beginEnvironmentalStep: inputs read and prepared
  // Inside prepare, beginEnvironmentalStep and settleAges: the engine's
  // scratch and what it makes of each step's whole grids.
  double tables = 0.0;
  double passes = 0.0;   // inside the passes: short, long distance, ageing, settling states
  double between = 0.0;  // the other gaps between calls: counts and statistics rows
  double write = 0.0;    // after the last call: the final grid and summary written
};

// The library's engine, timed call by call. start() at the run's start,
// finish() at its end.
class TimedEngine final : public sporvel::DispersalEngine {
 public:
  TimedEngine();
  void start();
  PhaseTimes finish();

  bool prepare(const sporvel::DispersalValues& values, sporvel::Generator& random,
               int threads) override;
  void beginEnvironmentalStep(const sporvel::StepGrids& g) override;
  int shortDistance(const sporvel::StepGrids& g, int stepID) override;
  int longDistance(const sporvel::StepGrids& g, int stepID) override;
  void ageOccupied(const sporvel::StepGrids& g, int stepID) override;
  void settleStates(const sporvel::StepGrids& g) override;
  void settleAges(const sporvel::StepGrids& g) override;

 private:
  using Clock = std::chrono::steady_clock;
  enum class Gap { kSetup, kRead, kBetween };
  // Books the time since the last call's end to gap, and returns now.
  Clock::time_point enter(Gap gap);
  void leave(Clock::time_point entered, double& into);

  std::unique_ptr<sporvel::DispersalEngine> engine_;
  Clock::time_point last_;
  bool prepared_ = false;
  PhaseTimes t_;
};

// Sum over the dispersal steps of the cells occupied after each (the
// `occupied` column of every statistics file under dir, the initial row
// left out); below 0 when no statistics file could be read.
double occupiedCellSteps(const std::string& dir);

}  // namespace bench

#endif
