// The model's named values: the cell state codes, no data, the barrier
// value, full suitability and the divisor of the uniform draw. Every file
// that tests or writes one of them uses the name, so that each value is
// spelled out once.
#ifndef SPORVEL_CODES_H
#define SPORVEL_CODES_H

#include <cstddef>
#include <cstdint>
#include <string>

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

// The longest file name (and text value of a parameter file) in bytes: the
// C interface holds them in 128-byte buffers.
constexpr int kMaxFileName = 127;

// What a state code means, for everything that sorts cells by their state
// (the frequency maps, R's plots and summaries).
enum class StateClass {
  kNoData,
  kUnoccupied,
  kInitial,             // occupied since the start
  kColonised,           // stepID of the step it was colonised in
  kLostHabitat,         // still occupied, habitat lost in this step (step grids)
  kDecolonised,         // minus the stepID of the first step after its loss
  kSuitableUnoccupied,  // final grids only
  kOther,               // no code of the model
  kClassCount
};

constexpr StateClass stateClass(int code) {
  if (code == kNoData) return StateClass::kNoData;
  if (code == kUnoccupied) return StateClass::kUnoccupied;
  if (code == kInitiallyOccupied) return StateClass::kInitial;
  if (code < 0) return StateClass::kDecolonised;
  if (code < stepIdOf(1, 1)) return StateClass::kOther;
  if (code < kLostHabitat) return StateClass::kColonised;
  if (code < kSuitableUnoccupied) return StateClass::kLostHabitat;
  if (code == kSuitableUnoccupied) return StateClass::kSuitableUnoccupied;
  return StateClass::kOther;
}

// Occupied as the statistics count it: cells whose habitat was lost in the
// current step have left the occupied count already.
constexpr bool isOccupied(int code) { return code > 0 && code < kLostHabitat; }
// Lost: decolonised, or still marked as having lost its habitat.
constexpr bool isLost(int code) {
  return (code < 0 && code != kNoData) || (code >= kLostHabitat && code < kSuitableUnoccupied);
}

// The environmental change step of a colonised or decolonised code.
constexpr int envStepOf(int code) { return (code < 0 ? -code : code) / kStepIdBase; }

// The input grids and the values their cells may hold (no data besides).
enum class InputKind { kIniDist, kBarrier, kSuitability };
struct InputRange {
  const char* what;  // for messages
  int lower, upper;
};
constexpr InputRange inputRange(InputKind kind) {
  return kind == InputKind::kIniDist   ? InputRange{"initial distribution", 0, kInitiallyOccupied}
         : kind == InputKind::kBarrier ? InputRange{"barrier", 0, kBarrierCell}
                                       : InputRange{"habitat suitability", 0, kFullSuitability};
}

// "" when every cell of the grid read from `name` is no data or lies in its
// kind's range; else the message naming the file and the first bad cell
// (row and column from 1 at the north-west corner, cells row after row).
std::string checkInputGrid(InputKind kind, const int* cells, size_t count, int cols,
                           const char* name);
// The same for a 16-bit grid, whose reader saturates values beyond int16:
// a bad cell of 32767 or -32768 is shown as "32767 or more" or "-32768 or
// less".
std::string checkInputGrid(InputKind kind, const std::int16_t* cells, size_t count, int cols,
                           const char* name);

// The output paths of one replicate, relative to the run's folder:
// "<simulName>/<replicate><suffix>", the replicate named simulName, or
// simulName and its number when a run has more than one.
struct OutputNames {
  std::string replicate, stats, raster, summary;
  std::string lastStep;  // with fullOutput: the step grid of the last step
};

// Composes them (extension ".asc" or ".tif" for the grids); "" or the
// message naming the first name over kMaxFileName bytes in the order a run
// writes them. The names are composed either way.
std::string composeOutputNames(const std::string& simulName, int replicateNb, int number,
                               int envChgSteps, int dispSteps, bool fullOutput,
                               const char* extension, OutputNames& names);

// A step grid's path.
std::string stepGridName(const std::string& simulName, const std::string& replicate,
                         long long stepID, const char* extension);

// The uniform draw is the generator's value divided by this (its largest
// value), so it runs from 0.0 to 1.0, both included.
constexpr double kDrawDivisor = 32767.0;

}  // namespace codes
}  // namespace sporvel

#endif
