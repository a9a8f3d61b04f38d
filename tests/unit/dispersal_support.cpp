#include "dispersal_support.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "dispersal/dispersal.h"
#include "oracle/literal_passes.h"
#include "run_copy.h"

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

std::vector<int> flat(int** grid) {
  std::vector<int> cells(static_cast<size_t>(nrRows) * nrCols, 0);
  if (grid != nullptr)
    for (int r = 0; r < nrRows; ++r)
      std::copy(grid[r], grid[r] + nrCols, cells.begin() + r * nrCols);
  return cells;
}

// pass(engine, grids) on the int grids as a run keeps them (RunCopy, ages
// in a byte where the values allow), then its states back into `state`
// and the ages it changed (the copy tells ages apart only up to its cap)
// into `age`.
template <typename Pass>
int onRunGrids(DispersalEngine& engine, int** state, int** age, int** hs, int** barrier,
               Pass pass) {
  RunCopy copy(nrRows, nrCols, flat(state), flat(age), flat(hs), flat(barrier),
               AgeLayout::forValues(iniMatAge, fullMatAge, 1));
  engine.beginEnvironmentalStep(copy.step());
  const int result = pass(copy.step());
  copy.pull();
  const int cap = copy.layout().cap;
  for (int r = 0; r < nrRows; ++r)
    for (int c = 0; c < nrCols; ++c) {
      const size_t i = static_cast<size_t>(r) * nrCols + c;
      state[r][c] = copy.cells[0][i];
      if (copy.cells[1][i] != std::min(age[r][c], cap)) age[r][c] = copy.cells[1][i];
    }
  return result;
}

// Runs the oracle on copies (the process-wide generator), then the engine on
// the grids from the same generator state (its own generator, which the
// process-wide one then follows), and reports any difference in result,
// grids or draws.
template <typename Oracle, typename Engine>
int checkedPass(const char* name, int** state, int** age, Generator& random, Oracle oracle,
                Engine engine) {
  random.state = processGenerator().state;
  GridCopy state2(state), age2(age);
  const int expected = oracle(state2.get(), age2.get());
  const std::uint32_t after = processGenerator().state;
  const int result = engine(state, age);
  EXPECT_EQ(result, expected) << name << ": the engine and the literal pass differ";
  EXPECT_EQ(random.state, after) << name << ": the engine made other draws";
  EXPECT_TRUE(state2.sameAs(state) && age2.sameAs(age)) << name << ": other grids";
  processGenerator().state = random.state;
  return result;
}

}  // namespace

int shortDistancePass(int** state, int** age, int** hs, int** barrier, int stepID) {
  std::unique_ptr<DispersalEngine> engine = makeDefaultEngine();
  Generator random;
  EXPECT_TRUE(engine->prepare(DispersalValues::fromExported(), random, threads::count()));
  return checkedPass(
      "short-distance pass", state, age, random,
      [&](int** s, int** a) { return oracle::shortDistancePass(s, a, hs, barrier, stepID); },
      [&](int** s, int** a) {
        return onRunGrids(*engine, s, a, hs, barrier,
                          [&](const StepGrids& g) { return engine->shortDistance(g, stepID); });
      });
}

int longDistancePass(int** state, int** age, int** hs, int stepID) {
  std::unique_ptr<DispersalEngine> engine = makeDefaultEngine();
  Generator random;
  EXPECT_TRUE(engine->prepare(DispersalValues::fromExported(), random, threads::count()));
  return checkedPass(
      "long-distance pass", state, age, random,
      [&](int** s, int** a) { return oracle::longDistancePass(s, a, hs, stepID); },
      [&](int** s, int** a) {
        return onRunGrids(*engine, s, a, hs, nullptr,
                          [&](const StepGrids& g) { return engine->longDistance(g, stepID); });
      });
}

}  // namespace testing
}  // namespace sporvel
