// Synthetic landscapes for the benchmark: smooth suitability fields whose
// optimum drifts north over the environmental change steps, a coastal
// no-data strip, river-like barriers, and a small or a dense initial range.
#ifndef SPORVEL_BENCH_LANDSCAPE_H
#define SPORVEL_BENCH_LANDSCAPE_H

#include <string>

namespace bench {

enum class InitialRange { kSmall, kDense };

struct Landscape {
  int rows = 0;
  int cols = 0;
  int envSteps = 1;  // number of suitability grids hs1.asc ... hsN.asc
  InitialRange range = InitialRange::kSmall;
  int rivers = 0;       // 0: no barrier grid
  double drift = 0.04;  // northward shift of the optimum per step (fraction of the height)
  unsigned seed = 1;
};

// One line naming every field, so cached inputs are regenerated when any changes.
std::string describe(const Landscape& land);

// Writes iniDist.asc, hs1.asc ... hsN.asc and (with rivers) barrier.asc into
// dir. False, with a message on stderr, when a file cannot be written.
bool writeLandscape(const Landscape& land, const std::string& dir);

// Writes one grid of values produced row by row: fill(row, out) sets out[0..cols-1].
template <typename Fill>
bool writeGrid(const std::string& path, int rows, int cols, Fill fill);

}  // namespace bench

#include "support/landscape_write.inl"

#endif
