/*
 * Runs a single dispersal pass twice, through the literal oracle and through a fresh default
 * engine, and lets tests use the engine's outcome as their own. The oracle works on copies, so the
 * caller's grids end up as the engine left them. Differences are reported as non-fatal failures,
 * and the engine's result is returned even then. Grid sizes come from the globals nrRows and
 * nrCols, which must be set before a call.
 */
#include "dispersal_support.h"

#include <memory>

#include "dispersal/dispersal.h"
#include "oracle/literal_passes.h"

namespace sporvel {
namespace testing {
namespace {

// A copy of a grid (null stays null), with its own row pointers.
struct GridCopy {
  std::vector<int> cells;
  std::vector<int*> rows;
  explicit GridCopy(int** grid) {
    if (grid == nullptr) return;
    for (int r = 0; r < nrRows; ++r) cells.insert(cells.end(), grid[r], grid[r] + nrCols);
    // Row pointers are taken only once cells is full, since a growing vector may move its storage.
    // With nrCols 5, row 2 starts at cells[10].
    for (int r = 0; r < nrRows; ++r) rows.push_back(cells.data() + r * nrCols);
  }
  int** get() { return rows.empty() ? nullptr : rows.data(); }
  bool sameAs(int** grid) const {
    for (int r = 0; r < nrRows; ++r)
      if (!std::equal(grid[r], grid[r] + nrCols, cells.begin() + r * nrCols)) return false;
    return true;
  }
};

// Runs the oracle on copies, then the engine on the grids from the same
// generator state, and reports any difference in result, grids, draws or
// rndPixel.
template <typename Oracle, typename Engine>
int checkedPass(const char* name, int** state, int** age, Oracle oracle, Engine engine) {
  const std::uint32_t start = detail::randomState;
  GridCopy state2(state), age2(age);
  const int expected = oracle(state2.get(), age2.get());
  // Saved before the engine runs, because both passes write the same globals.
  const std::uint32_t after = detail::randomState;
  const svPixel pixel = rndPixel;
  // Rewinds the generator so that the engine sees the same draws as the oracle.
  detail::randomState = start;
  const int result = engine(state, age);
  EXPECT_EQ(result, expected) << name << ": the engine and the literal pass differ";
  EXPECT_EQ(detail::randomState, after) << name << ": the engine made other draws";
  EXPECT_TRUE(state2.sameAs(state) && age2.sameAs(age)) << name << ": other grids";
  EXPECT_TRUE(rndPixel.row == pixel.row && rndPixel.col == pixel.col) << name << ": rndPixel";
  return result;
}

}  // namespace

int shortDistancePass(int** state, int** age, int** hs, int** barrier, int stepID) {
  std::unique_ptr<DispersalEngine> engine = makeDefaultEngine();
  EXPECT_TRUE(engine->prepare());
  // Receives the same grids that the engine's pass is given below.
  engine->beginEnvironmentalStep({state, age, hs, barrier});
  return checkedPass(
      "short-distance pass", state, age,
      [&](int** s, int** a) { return oracle::shortDistancePass(s, a, hs, barrier, stepID); },
      [&](int** s, int** a) {
        return engine->shortDistance({s, a, hs, barrier}, stepID);
      });
}

int longDistancePass(int** state, int** age, int** hs, int stepID) {
  std::unique_ptr<DispersalEngine> engine = makeDefaultEngine();
  EXPECT_TRUE(engine->prepare());
  return checkedPass(
      "long-distance pass", state, age,
      [&](int** s, int** a) { return oracle::longDistancePass(s, a, hs, stepID); },
      [&](int** s, int** a) {
        // The oracle's long-distance pass takes no barrier grid, so the engine gets null in that
        // place.
        return engine->longDistance({s, a, hs, nullptr}, stepID);
      });
}

}  // namespace testing
}  // namespace sporvel
