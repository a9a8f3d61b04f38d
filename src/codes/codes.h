// The model's named values: the cell state codes, no data, the barrier
// value, full suitability and the divisor of the uniform draw. Every file
// that tests or writes one of them uses the name, so that each value is
// spelled out once.
#ifndef SPORVEL_CODES_H
#define SPORVEL_CODES_H

namespace sporvel {
namespace codes {

// No data in every grid (and the grids' default NODATA_value).
constexpr int kNoData = -9999;

// State codes of the state grid. A code above 0 means occupied.
constexpr int kUnoccupied = 0;
// Occupied since the start of the replicate.
constexpr int kInitiallyOccupied = 1;
// A stepID is envChgStep * kStepIdBase + dispStep, so at most
// kStepIdBase - 1 dispersal steps per environmental change step.
constexpr int kStepIdBase = 100;
// Occupied, habitat lost in the current environmental change step: this
// plus the dispersal steps run since.
constexpr int kLostHabitat = 29900;
// In the final grid only: suitable, not occupied.
constexpr int kSuitableUnoccupied = 30000;

constexpr int stepIdOf(int envChgStep, int dispStep) { return envChgStep * kStepIdBase + dispStep; }
// The code of a cell decolonized at the end of environmental change step j:
// minus the stepID of its first dispersal step.
constexpr int decolonizedCode(int envChgStep) { return -stepIdOf(envChgStep, 1); }

// A barrier cell's value in the barrier grid (every other value is open).
constexpr int kBarrierCell = 1;

// Full suitability; suitability is read as a weight in thousandths of it.
constexpr int kFullSuitability = 1000;
constexpr double kSuitabilityScale = kFullSuitability;

// The uniform draw is the generator's value divided by this (its largest
// value), so it runs from 0.0 to 1.0, both included.
constexpr double kDrawDivisor = 32767.0;

}  // namespace codes
}  // namespace sporvel

#endif
