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
    for (int r = 0; r < nrRows; ++r) rows.push_back(cells.data() + r * nrCols);
  }
  int** get() { return rows.empty() ? nullptr : rows.data(); }
  bool sameAs(int** grid) const {
    for (int r = 0; r < nrRows; ++r)
      if (!std::equal(grid[r], grid[r] + nrCols, cells.begin() + r * nrCols)) return false;
    return true;
  }
};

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
  engine->beginEnvironmentalStep({state, age, hs, barrier});
  return checkedPass(
      "short-distance pass", state, age, random,
      [&](int** s, int** a) { return oracle::shortDistancePass(s, a, hs, barrier, stepID); },
      [&](int** s, int** a) {
        return engine->shortDistance({s, a, hs, barrier}, stepID);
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
        return engine->longDistance({s, a, hs, nullptr}, stepID);
      });
}

}  // namespace testing
}  // namespace sporvel
