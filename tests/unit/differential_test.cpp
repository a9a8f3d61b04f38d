// The fast dispersal engine against the literal rules: the same seed must give
// the same grids, counts and draws. Two levels: the passes alone on random
// grids (many cases, exact draw counts), and whole runs on random scenarios
// that use every option, whose output files must be byte-identical.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "console/console.h"
#include "dispersal/dispersal.h"
#include "dispersal/engine/engine.h"
#include "dispersal_support.h"
#include "migrate/migrate.h"
#include "oracle/literal_engine.h"
#include "random/random.h"
#include "run_copy.h"
#include "run_support.h"
#include "same_steps.h"
#include "sporvel.h"

namespace fs = std::filesystem;

namespace sporvel {
namespace {

using testing::DispersalParams;

// ---- random landscapes ------------------------------------------------------

struct Landscape {
  int rows = 0, cols = 0;
  std::vector<int> ini, barrier;
  std::vector<std::vector<int>> hs;  // one grid per environmental change step
};

// The cases' own generator (splitmix64, not a standard distribution, whose
// values differ between standard libraries), so that every platform builds
// the same cases and the files' digest below holds everywhere.
class Dice {
 public:
  explicit Dice(unsigned seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  int between(int lo, int hi) {
    return lo + static_cast<int>(next() % static_cast<std::uint64_t>(hi - lo + 1));
  }
  double real() { return static_cast<double>(next() >> 11) / 9007199254740992.0; }
  bool chance(double p) { return real() < p; }
  // A probability that is sometimes exactly 0 or 1.
  double probability() {
    const int kind = between(0, 9);
    return kind == 0 ? 0.0 : kind == 1 ? 1.0 : real();
  }

 private:
  std::uint64_t state_;
};

// Suitability: mostly suitable, some 0, full, above full (p may exceed 1),
// negative and no-data cells.
int suitabilityCell(Dice& dice) {
  const int kind = dice.between(0, 19);
  if (kind < 3) return 0;
  if (kind == 3) return 1000;
  if (kind == 4) return -dice.between(1, 50);
  if (kind == 5) return -9999;
  if (kind == 6) return dice.between(1001, 3000);
  return dice.between(1, 999);
}

// Initial states: mostly 0 and 1, with no data and a few odd codes (one equal
// to a stepID, lost-habitat codes up to the last the model makes) that must
// be carried the same way.
int initialCell(Dice& dice) {
  const int kind = dice.between(0, 39);
  if (kind < 10) return 1;
  if (kind == 10) return -9999;
  if (kind == 11) {
    const int odd[] = {2, 101, 102, 29900, -101, 7, 29999};
    return odd[dice.between(0, 6)];
  }
  return 0;
}

// The cells of a landscape whose size is set.
void fillLandscape(Dice& dice, Landscape& l, int envSteps) {
  const size_t n = static_cast<size_t>(l.rows) * l.cols;
  l.ini.resize(n);
  l.barrier.resize(n);
  for (int& v : l.ini) v = initialCell(dice);
  // Barrier walls: a few straight runs of 1, with odd values around.
  for (int& v : l.barrier) v = dice.chance(0.05) ? (dice.chance(0.5) ? -9999 : 2) : 0;
  for (int wall = dice.between(0, 3); wall > 0; --wall) {
    const bool horizontal = dice.chance(0.5);
    const int at = dice.between(0, (horizontal ? l.rows : l.cols) - 1);
    for (int t = 0; t < (horizontal ? l.cols : l.rows); ++t)
      if (!dice.chance(0.15)) l.barrier[horizontal ? at * l.cols + t : t * l.cols + at] = 1;
  }
  l.hs.resize(static_cast<size_t>(envSteps));
  for (auto& grid : l.hs) {
    grid.resize(n);
    for (int& v : grid) v = suitabilityCell(dice);
  }
}

Landscape randomLandscape(Dice& dice, int envSteps) {
  Landscape l;
  l.rows = dice.between(1, 24);
  l.cols = dice.between(1, 24);
  fillLandscape(dice, l, envSteps);
  return l;
}

// The dispersal distances and numbers of age classes at which the engine
// changes its method, and one on each side: discs packed in a word up to a
// radius of 31, distance classes tabled up to 64, draw bounds tabled for up
// to 256 pairs of distance and age class (so 256 / dist classes), age
// classes marked up to 126.
constexpr int kMethodDists[] = {5, 6, 25, 26, 31, 32, 33, 42, 51, 52, 63, 64, 65, 66, 85, 90};

std::vector<int> methodClasses(int dist) { return {1, std::max(2, 256 / dist), 256 / dist + 1}; }

// A landscape for a dispersal distance that the literal scan can afford:
// wide and low (several words of bits a row), tall and narrow, or smaller
// than the disc. Sources less dense than in randomLandscape, so that targets
// reach far into their disc.
Landscape methodLandscape(Dice& dice, int envSteps) {
  Landscape l;
  switch (dice.between(0, 2)) {
    case 0:
      l.rows = dice.between(2, 8);
      l.cols = dice.between(65, 200);
      break;
    case 1:
      l.rows = dice.between(65, 140);
      l.cols = dice.between(2, 8);
      break;
    default:
      l.rows = dice.between(8, 30);
      l.cols = dice.between(8, 30);
  }
  fillLandscape(dice, l, envSteps);
  const double share = 0.01 + 0.12 * dice.real();
  for (int& v : l.ini) v = dice.chance(share) ? 1 : dice.chance(0.05) ? initialCell(dice) : 0;
  return l;
}

// ---- level 1: the passes alone ----------------------------------------------

// The parameter globals a pass reads, set for one case and cleared after.
struct PassParams {
  std::vector<double> kernel, prod;
  PassParams(Dice& dice, int rows, int cols) {
    nrRows = rows;
    nrCols = cols;
    dispDist = dice.chance(0.1) ? dice.between(20, 80) : dice.between(1, 7);
    kernel.resize(static_cast<size_t>(dispDist));
    for (double& k : kernel) k = dice.probability();
    iniMatAge = dice.between(1, 3);
    // Now and then more age classes than the engine tables.
    fullMatAge = dice.chance(0.05) ? iniMatAge + 130 : dice.between(1, 5);
    prod.resize(static_cast<size_t>(std::max(fullMatAge - iniMatAge, 1)));
    for (double& p : prod) p = dice.probability();
    dispKernel = kernel.data();
    propaguleProd = prod.data();
    useBarrier = dice.chance(0.6);
    barrierType = dice.between(1, 2);
    lddFreq = dice.chance(0.2) ? 1.0 : dice.real();
    lddMinDist = dice.between(0, 6);
    lddMaxDist = lddMinDist + dice.between(1, 30);
  }
  ~PassParams() {
    dispKernel = nullptr;
    propaguleProd = nullptr;
  }
};

// The first suitability grid masked by the barrier, as the driver leaves it.
std::vector<int> maskedHs(const Landscape& l) {
  std::vector<int> hs = l.hs[0];
  for (size_t i = 0; i < hs.size(); ++i) {
    if (hs[i] < 0 && hs[i] != -9999) hs[i] = 0;
    if (l.barrier[i] == 1) hs[i] = 0;
  }
  return hs;
}

struct Grids : RunCopy {
  Grids(const Landscape& l, std::vector<int> ages, AgeLayout layout = AgeLayout{})
      : RunCopy(l.rows, l.cols, l.ini, std::move(ages), maskedHs(l), l.barrier, layout) {}
};

using steptest::StepPlan;
using steptest::Totals;

// What the driver does between two environmental change steps, on one copy:
// lost cells decolonized, the next suitability grid masked, the cells that
// lose their habitat marked.
void changeEnvironment(Grids& grids, const Landscape& land, int envStep) {
  std::vector<int>& state = grids.cells[0];
  std::vector<int>& hs = grids.cells[2];
  for (size_t i = 0; i < state.size(); ++i) {
    if (state[i] >= 29900) {
      state[i] = -(envStep * 100 + 1);
      grids.cells[1][i] = 0;
    }
    hs[i] = land.hs[1][i] < 0 && land.hs[1][i] != -9999 ? 0 : land.hs[1][i];
    if (land.barrier[i] == 1) hs[i] = 0;
    if (state[i] > 0 && hs[i] == 0) state[i] = 29900;
  }
}

// Runs dispersal steps 101.. with the literal passes and with the engine on
// copies of one landscape, from the same seeds, and requires the same
// results, grids and draws after every pass.
void expectSameSteps(const Landscape& land, const std::vector<int>& ages, unsigned seed, int steps,
                     bool maps, const std::string& what, Totals& totals, StepPlan plan = {}) {
  // The engine's copy in the narrowest age layout of the values (and of
  // these steps, the most it leaves pending), the literal one in ints.
  Grids literal(land, ages), fast(land, ages, AgeLayout::forValues(iniMatAge, fullMatAge, steps));
  steptest::expectSameSteps(
      literal, fast, [&](Grids& copy) { changeEnvironment(copy, land, 1); }, seed, steps, maps,
      what, &totals, plan);
}

TEST(Differential, PassesMakeTheSameDrawsOnRandomGrids) {
  Totals totals;
  for (unsigned id = 0; id < 400; ++id) {
    Dice dice(id);
    const Landscape land = randomLandscape(dice, 1);
    const PassParams params(dice, land.rows, land.cols);
    std::vector<int> ages(land.ini.size());
    for (int& a : ages)
      a = dice.chance(0.02) ? 2147483647 - dice.between(0, 1) : dice.between(0, 6);
    expectSameSteps(land, ages, id * 7, 4, id % 2 == 0, "case " + std::to_string(id), totals);
    if (::testing::Test::HasFatalFailure()) return;
  }
  // The cases must colonize, or they prove nothing.
  EXPECT_GT(totals.shortColonized, 5000);
  EXPECT_GT(totals.longSettled, 100);
}

TEST(Differential, MoreAgeingPassesThanByteAgesHoldPendingAreSettledFirst) {
  // Ages in a byte leave room for `bias` pending passes; more ageing passes
  // than that without a marking sweep (nor settling) between them must
  // settle the ages rather than let a later colonized cell fall below 0, and
  // the sweeps that follow must stop every age at the cap, which every third
  // case puts at the byte's top with sources that are all older.
  Totals totals;
  for (unsigned id = 0; id < 60; ++id) {
    Dice dice(id + 30000);
    const Landscape land = randomLandscape(dice, 1);
    const PassParams params(dice, land.rows, land.cols);
    const int bias = 1 + static_cast<int>(id % 2);
    const bool atTop = id % 3 == 2;
    std::vector<double> oneClass{0.8};
    if (atTop) {
      iniMatAge = fullMatAge = 255 - bias;
      propaguleProd = oneClass.data();
    }
    std::vector<int> ages(land.ini.size());
    for (int& a : ages) a = atTop && dice.chance(0.6) ? 1000 : dice.between(0, 6);
    Grids literal(land, ages), fast(land, ages, AgeLayout::forValues(iniMatAge, fullMatAge, bias));
    ASSERT_EQ(fast.layout().bias, bias);
    ASSERT_EQ(fast.layout().width, 1);
    StepPlan plan;
    plan.settleEvery = 0;
    steptest::expectSameSteps(
        literal, fast, [&](Grids& copy) { changeEnvironment(copy, land, 1); }, id * 11, 8,
        id % 4 == 0, "case " + std::to_string(id) + ", bias " + std::to_string(bias), &totals,
        plan);
    if (::testing::Test::HasFatalFailure()) return;
  }
  EXPECT_GT(totals.shortColonized, 500);
}

TEST(Differential, PassesOfEveryMethodMakeTheSameDraws) {
  // Wide discs with sources of every age class, barriers of both types and
  // seeds that land anywhere, at every dispersal distance where the engine
  // changes its method.
  Totals totals;
  unsigned id = 0;
  for (const int dist : kMethodDists) {
    for (const int classes : methodClasses(dist)) {
      for (int repeat = 0; repeat < 2; ++repeat, ++id) {
        Dice dice(id + 20000);
        const Landscape land = methodLandscape(dice, 2);
        std::vector<double> kernel(static_cast<size_t>(dist)), prod;
        // Mostly small chances, so that a target draws for many sources.
        for (double& k : kernel) k = dice.chance(0.1) ? dice.probability() : 0.08 * dice.real();
        const int ini = dice.between(1, 3), full = ini + classes - 1;
        prod.resize(static_cast<size_t>(std::max(classes - 1, 1)));
        for (double& p : prod) p = dice.probability();
        DispersalParams params(land.rows, land.cols, kernel, ini, full, prod);
        useBarrier = dice.chance(0.6);
        barrierType = dice.between(1, 2);
        lddFreq = dice.chance(0.3) ? 1.0 : 0.5 * dice.real();
        lddMinDist = dice.between(0, 4);
        lddMaxDist = lddMinDist + dice.between(1, dist);
        std::vector<int> ages(land.ini.size());
        for (int& a : ages)
          a = dice.chance(0.02) ? 2147483647 - dice.between(0, 1) : dice.between(0, full + 1);
        // Every other case changes its environment in the third step, and
        // now and then begins with the long-distance pass alone.
        StepPlan plan;
        plan.changeAt = repeat == 1 ? 3 : 0;
        plan.renumber = id % 4 == 1;
        plan.longFirst = id % 3 == 0;
        expectSameSteps(land, ages, id * 13, 4, repeat == 0,
                        "dispDist " + std::to_string(dist) + ", " + std::to_string(classes) +
                            " age classes, case " + std::to_string(id),
                        totals, plan);
        if (::testing::Test::HasFatalFailure()) return;
      }
    }
  }
  EXPECT_GT(totals.shortColonized, 3000) << totals.longSettled;
  EXPECT_GT(totals.longSettled, 60) << totals.shortColonized;
}

TEST(Differential, ALoneSourceReachesItsWholeDisc) {
  // p = 1 for every distance class: in one step the source colonizes every
  // cell of its disc inside the grid and no other, for dispersal distances
  // around the engine's word and table sizes, in grids that clip the disc.
  Totals totals;
  for (int dist : {1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 15, 20, 31, 32, 33, 40, 63, 64, 65, 80}) {
    // Square grids only while the literal scan of every cell stays quick.
    std::vector<std::pair<int, int>> shapes = {{3, 2 * dist + 70}, {9, 2 * dist + 66}};
    if (dist <= 20) shapes.push_back({2 * dist + 3, 2 * dist + 3});
    for (const auto& shape : shapes) {
      Landscape land;
      land.rows = shape.first;
      land.cols = shape.second;
      const size_t n = static_cast<size_t>(land.rows) * land.cols;
      land.ini.assign(n, 0);
      land.barrier.assign(n, 0);
      land.hs.assign(1, std::vector<int>(n, 1000));
      for (const auto& at : {std::pair<int, int>{land.rows / 2, land.cols / 2},
                             {0, 0},
                             {land.rows - 1, land.cols / 3}}) {
        std::vector<double> kernel(static_cast<size_t>(dist), 1.0), prod{1.0};
        DispersalParams params(land.rows, land.cols, kernel, 1, 1, prod);
        land.ini.assign(n, 0);
        land.ini[static_cast<size_t>(at.first) * land.cols + at.second] = 1;
        const std::string what = "dispDist " + std::to_string(dist) + " grid " +
                                 std::to_string(land.rows) + "x" + std::to_string(land.cols);
        expectSameSteps(land, std::vector<int>(n, 1), 1, 1, true, what, totals);
        if (::testing::Test::HasFatalFailure()) return;
      }
    }
  }
  EXPECT_GT(totals.shortColonized, 10000);
}

TEST(Differential, ManyYoungOrLostCellsOnALargeGrid) {
  // More young or lost cells than the engine lists for its deferred ageing
  // (a quarter of the cells), so that it falls back to ageing every cell:
  // from the start, in the middle of the first step, after a few deferred
  // steps; and few enough that it defers to the end. Some lost cells' codes
  // are at their 16-bit limit.
  Totals totals;
  struct Case {
    double youngShare, lostShare, kernel;
  };
  for (const Case c : {Case{0.9, 0.0, 0.2}, Case{0.1, 0.6, 0.2}, Case{0.2, 0.0, 0.2},
                       Case{0.02, 0.02, 0.05}, Case{0.01, 0.01, 0.004}}) {
    Dice dice(static_cast<unsigned>(c.youngShare * 100 + c.lostShare * 10));
    Landscape land;
    land.rows = 70;
    land.cols = 75;
    const size_t n = static_cast<size_t>(land.rows) * land.cols;
    land.barrier.assign(n, 0);
    land.hs.assign(1, std::vector<int>(n));
    for (int& v : land.hs[0]) v = dice.chance(0.8) ? dice.between(300, 1000) : 0;
    land.ini.assign(n, 0);
    std::vector<int> ages(n, 0);
    for (size_t i = 0; i < n; ++i) {
      if (dice.chance(c.youngShare)) {
        land.ini[i] = 1;  // occupied and not yet mature
      } else if (dice.chance(c.lostShare)) {
        // In every other row now and then at the 16-bit limit of the codes,
        // where the steps still to count up must stop, deferred or not; the
        // other rows' lost cells all start from 29900.
        const bool limit = i / static_cast<size_t>(land.cols) % 2 == 0 && i % 4 == 0;
        land.ini[i] = limit ? 32767 - static_cast<int>(i / 4 % 2) : 29900;
        ages[i] = 9;
      } else if (dice.chance(0.2)) {
        land.ini[i] = 1;
        ages[i] = 9;
      }
    }
    std::vector<double> kernel{c.kernel, c.kernel / 2}, prod{0.3, 0.6, 0.9};
    DispersalParams params(land.rows, land.cols, kernel, 2, 5, prod);
    lddFreq = 0.05;
    lddMinDist = 3;
    lddMaxDist = 20;
    const std::string what =
        "young " + std::to_string(c.youngShare) + " lost " + std::to_string(c.lostShare);
    expectSameSteps(land, ages, 5, 7, true, what, totals);
    if (::testing::Test::HasFatalFailure()) return;
  }
  EXPECT_GT(totals.shortColonized, 1000);
}

TEST(Differential, AgeingEveryCellAtTheIntLimitAndWithStepIDsToCome) {
  // Too many young cells for the deferred ageing, so every cell is aged:
  // ages at the int limit and lost-habitat codes at the 16-bit limit of the
  // run's state grid, where they stop, and
  // initial codes equal to a stepID still to come, which are no sources in
  // that step.
  Dice dice(31);
  Landscape land;
  land.rows = 60;
  land.cols = 90;
  const size_t n = static_cast<size_t>(land.rows) * land.cols;
  land.barrier.assign(n, 0);
  land.hs.assign(1, std::vector<int>(n));
  for (int& v : land.hs[0]) v = dice.chance(0.8) ? dice.between(300, 1000) : 0;
  land.ini.assign(n, 0);
  std::vector<int> ages(n, 0);
  for (size_t i = 0; i < n; ++i) {
    const int kind = dice.between(0, 19);
    if (kind < 8) {
      land.ini[i] = 1;  // young
    } else if (kind == 8) {
      land.ini[i] = 1;
      ages[i] = 2147483647 - dice.between(0, 1);
    } else if (kind == 9) {
      land.ini[i] = 32767 - dice.between(0, 1);
      ages[i] = 4;
    } else if (kind == 10) {
      land.ini[i] = dice.between(102, 106);  // a stepID to come
      ages[i] = dice.between(0, 5);
    }
  }
  std::vector<double> kernel{0.03, 0.02}, prod{0.3, 0.6, 0.9};
  DispersalParams params(land.rows, land.cols, kernel, 2, 5, prod);
  lddFreq = 0.05;
  lddMinDist = 3;
  lddMaxDist = 20;
  Totals totals;
  expectSameSteps(land, ages, 17, 7, true, "ageing every cell", totals);
  EXPECT_GT(totals.shortColonized, 200);
}

TEST(Differential, GridsAtTheLimitsOfTheDeferredAgeingNames) {
  // The deferred ageing names a cell by 16 bits of row and 16 of column:
  // grids of 65536 rows or columns are the largest it may take on, one more
  // it must not. Young sources in the last row or column, and beyond column
  // 32767, where a name short of a bit would point elsewhere.
  struct Shape {
    int rows, cols;
  };
  for (const Shape shape :
       {Shape{2, 40000}, Shape{2, 65536}, Shape{2, 65537}, Shape{65537, 2}, Shape{65536, 2}}) {
    Dice dice(static_cast<unsigned>(shape.rows + shape.cols));
    Landscape land;
    land.rows = shape.rows;
    land.cols = shape.cols;
    const size_t n = static_cast<size_t>(land.rows) * land.cols;
    land.barrier.assign(n, 0);
    land.hs.assign(1, std::vector<int>(n, 800));
    land.ini.assign(n, 0);
    for (size_t i = 0; i < n; ++i)
      if (dice.chance(0.005)) land.ini[i] = 1;
    // The last cell of the first row and of the first column, and the last
    // cell of all, each with empty neighbours.
    for (const size_t at : {static_cast<size_t>(land.cols - 1),
                            static_cast<size_t>(land.rows - 1) * land.cols, n - 1}) {
      land.ini[at] = 1;
      if (at + 1 < n) land.ini[at + 1] = 0;
      if (at >= 1) land.ini[at - 1] = 0;
    }
    std::vector<double> kernel{0.5}, prod{0.5, 0.9};
    DispersalParams params(land.rows, land.cols, kernel, 1, 3, prod);
    Totals totals;
    expectSameSteps(land, std::vector<int>(n, 0), 3, 4, true,
                    std::to_string(land.rows) + " x " + std::to_string(land.cols), totals);
    if (::testing::Test::HasFatalFailure()) return;
    EXPECT_GT(totals.shortColonized, 100);
  }
}

TEST(Differential, GridWiderThanTheDeferredAgeingNames) {
  // The deferred ageing names a cell by 16 bits of row and 16 of column; a
  // wider grid must age every cell instead, with the same results.
  Dice dice(77);
  Landscape land;
  land.rows = 2;
  land.cols = 65536 + 300;
  const size_t n = static_cast<size_t>(land.rows) * land.cols;
  land.barrier.assign(n, 0);
  land.hs.assign(1, std::vector<int>(n, 800));
  land.ini.assign(n, 0);
  std::vector<int> ages(n, 0);
  for (size_t i = 0; i < n; ++i)
    if (dice.chance(0.01)) land.ini[i] = 1;  // young sources on both sides of column 65536
  std::vector<double> kernel{0.5, 0.3}, prod{0.5, 0.9};
  DispersalParams params(land.rows, land.cols, kernel, 1, 3, prod);
  Totals totals;
  expectSameSteps(land, ages, 9, 5, true, "65836 columns", totals);
  EXPECT_GT(totals.shortColonized, 1000);
}

// A case where the colonization probability, computed in its own order,
// lies on one side of a draw and the same product in another order on the
// other side: the draw is then exactly the one product's value.
struct OrderCase {
  double kernel, prod;
  int suitability, draw;
  bool immature;
};

bool findOrderCase(bool immature, OrderCase& found) {
  Dice dice(immature ? 11 : 12);
  for (int attempt = 0; attempt < 200000; ++attempt) {
    const int s = dice.between(1, 999), draw = dice.between(1, 32766);
    const double pp = immature ? 0.05 + 0.9 * dice.real() : 1.0, sf = s / 1000.0;
    const double u = draw / 32767.0;
    double k = u / (immature ? pp * sf : sf);
    for (int step = 0; step < 4; ++step, k = std::nextafter(k, 2.0)) {
      const double literal = immature ? (k * pp) * sf : sf * k;
      const double other = immature ? k * (pp * sf) : (s * k) / 1000.0;
      if ((other == u && literal > u) || (literal == u && other > u)) {
        found = {k, pp, s, draw, immature};
        return true;
      }
    }
  }
  return false;
}

TEST(Differential, ProbabilitiesKeepTheirOperationOrder) {
  // Target (0,0), source (0,1), one draw: only the literal order of the
  // product decides it as svSrcCell does.
  for (bool immature : {true, false}) {
    OrderCase c;
    ASSERT_TRUE(findOrderCase(immature, c));
    const double sf = c.suitability / 1000.0;
    const double p = immature ? (c.kernel * c.prod) * sf : sf * c.kernel;
    const bool expected = p > c.draw / 32767.0;
    DispersalParams params(1, 2, {c.kernel}, 1, 2, {c.prod});
    Landscape land;
    land.rows = 1;
    land.cols = 2;
    land.ini = {0, 1};
    land.barrier = {0, 0};
    land.hs = {{c.suitability, 1000}};
    const std::vector<int> ages = {0, immature ? 1 : 2};
    const std::uint32_t seed = *testing::seedWithValues(0, {c.draw});
    for (bool useEngine : {false, true}) {
      Grids grids(land, ages);
      std::unique_ptr<DispersalEngine> e =
          useEngine ? makeDefaultEngine() : oracle::makeLiteralEngine();
      Generator random;
      random.state = seed;
      ASSERT_TRUE(e->prepare(DispersalValues::fromExported(), random, threads::count()));
      EXPECT_EQ(e->shortDistance(grids.step(), 101), expected ? 1 : 0)
          << (useEngine ? "engine" : "literal") << (immature ? ", immature" : ", mature");
    }
  }
}

// ---- level 2: whole runs ----------------------------------------------------

void writeGrid(const fs::path& path, const Landscape& l, const std::vector<int>& cells) {
  testsupport::GridHeader header;
  header.xll = 10.5;
  header.yll = -3;
  header.cellSize = 25;
  std::ofstream out(path);
  out << testsupport::gridFileText(l.rows, l.cols, cells, header);
}

// Options cycle with the case number (periods 2, 3, 5 and 7 meet every
// combination), the numbers and grids are drawn.
std::string writeCase(unsigned id, const fs::path& dir) {
  Dice dice(id + 5000);
  const int envSteps = dice.between(1, 3);
  const Landscape land = randomLandscape(dice, envSteps);
  const fs::path in = dir / "in";
  fs::create_directories(in);
  writeGrid(in / "ini.asc", land, land.ini);
  writeGrid(in / "bar.asc", land, land.barrier);
  for (int j = 0; j < envSteps; ++j)
    writeGrid(in / ("hs" + std::to_string(j + 1) + ".asc"), land, land.hs[static_cast<size_t>(j)]);

  std::ofstream p(dir / "params.txt");
  p << "nrRows " << land.rows << "\nnrCols " << land.cols << "\n";
  p << "iniDist " << (in / "ini").string() << "\nhsMap " << (in / "hs").string() << "\n";
  const int barrierMode = id % 3;  // none, weak, strong
  if (barrierMode > 0)
    p << "barrier " << (in / "bar").string() << "\nbarrierType "
      << (barrierMode == 1 ? "weak" : "strong") << "\n";
  const int dist = id % 11 == 0 ? dice.between(20, 80) : dice.between(1, 6);
  p << "envChgSteps " << envSteps << "\ndispSteps " << dice.between(1, 4) << "\ndispDist " << dist
    << "\ndispKernel";
  for (int d = 0; d < dist; ++d) p << ' ' << dice.probability();
  const int ageMode = id % 5;  // immature sources when iniMatAge < fullMatAge
  // Now and then ages at the int limit, where the ageing stops.
  const int ini = id % 19 == 18 ? 2147483647 : dice.between(1, 3);
  const int full = id % 19 == 18   ? ini
                   : id % 17 == 16 ? ini + 130  // more age classes than the engine tables
                   : ageMode < 3   ? ini + dice.between(1, 3)
                   : ageMode == 3  ? ini
                                   : 1;
  p << "\niniMatAge " << ini << "\nfullMatAge " << full << "\npropaguleProd";
  for (int a = 0; a < std::max(full - ini, 1); ++a) p << ' ' << dice.probability();
  const int lddMode = id % 7;  // off, rare, every source, the rest drawn
  const double ldd = lddMode == 0 ? 0.0 : lddMode == 1 ? 0.05 : lddMode == 2 ? 1.0 : dice.real();
  const int lddMin = dice.between(0, 5);
  p << "\nrcThreshold " << (id % 2 == 0 ? 0 : dice.between(1, 1000)) << "\nlddFreq " << ldd
    << "\nlddMinDist " << lddMin << "\nlddMaxDist " << lddMin + dice.between(1, 12)
    << "\nfullOutput " << ((id / 2) % 2 == 0 ? "true" : "false") << "\nreplicateNb "
    << (id % 13 == 12 ? 0 : dice.between(1, 3)) << "\nsimulName out\n";
  return (dir / "params.txt").string();
}

// Whole runs at the dispersal distances and age classes where the engine
// changes its method (see kMethodDists), on the landscapes of
// methodLandscape, with barriers of both types and long-distance seeds.
std::string writeMethodCase(unsigned id, const fs::path& dir) {
  Dice dice(id + 30000);
  const int envSteps = dice.between(1, 2);
  const Landscape land = methodLandscape(dice, envSteps);
  const fs::path in = dir / "in";
  fs::create_directories(in);
  writeGrid(in / "ini.asc", land, land.ini);
  writeGrid(in / "bar.asc", land, land.barrier);
  for (int j = 0; j < envSteps; ++j)
    writeGrid(in / ("hs" + std::to_string(j + 1) + ".asc"), land, land.hs[static_cast<size_t>(j)]);
  const size_t methods = sizeof kMethodDists / sizeof kMethodDists[0];
  const int dist = kMethodDists[id % methods];
  const std::vector<int> classes = methodClasses(dist);
  const int ini = dice.between(1, 3), full = ini + classes[(id / methods) % classes.size()] - 1;

  std::ofstream p(dir / "params.txt");
  p << "nrRows " << land.rows << "\nnrCols " << land.cols << "\n";
  p << "iniDist " << (in / "ini").string() << "\nhsMap " << (in / "hs").string() << "\n";
  if (id % 3 > 0)
    p << "barrier " << (in / "bar").string() << "\nbarrierType "
      << (id % 3 == 1 ? "weak" : "strong") << "\n";
  p << "envChgSteps " << envSteps << "\ndispSteps " << dice.between(1, 3) << "\ndispDist " << dist
    << "\ndispKernel";
  for (int d = 0; d < dist; ++d)
    p << ' ' << (dice.chance(0.1) ? dice.probability() : 0.05 * dice.real());
  p << "\niniMatAge " << ini << "\nfullMatAge " << full << "\npropaguleProd";
  for (int a = 0; a < std::max(full - ini, 1); ++a) p << ' ' << dice.probability();
  const int lddMin = dice.between(0, 4);
  p << "\nrcThreshold " << (id % 2 == 0 ? 0 : dice.between(1, 1000)) << "\nlddFreq "
    << (id % 4 == 0        ? 0.0
        : dice.chance(0.3) ? 1.0
                           : 0.5 * dice.real())
    << "\nlddMinDist " << lddMin << "\nlddMaxDist " << lddMin + dice.between(1, dist)
    << "\nfullOutput " << (id % 5 < 2 ? "true" : "false") << "\nreplicateNb 1\nsimulName out\n";
  return (dir / "params.txt").string();
}

using testsupport::RunOutput;

RunOutput runIn(const fs::path& dir, const std::string& params, DispersalEngine* engine, int seed) {
  return testsupport::runMigrationIn(dir, params, seed, engine, false);
}

// Sums the columns stepColonized (7) and stepLDDsuccess (9) of a statistics file.
void addColonized(const std::string& stats, long& colonized, long& ldd) {
  std::istringstream in(stats);
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::istringstream row(line);
    long v[10] = {};
    for (long& x : v) row >> x;
    colonized += v[7];
    ldd += v[9];
  }
}

// FNV-1a over every case's files (names and bytes, the run time aside), in
// order, as the literal passes (tests/unit/oracle) write them.
//
// What the pins below are: the output of this test's literal side at the
// commit that set them (this one re-set in 715ad39, when the shared driver's
// output changed; both re-set when the odd initial code 2147483647, which
// a run's 16-bit state grid cannot hold, became 29999: the driver and engine
// before the narrow grids give these same digests for the new cases), not
// files from an implementation older than the fast
// engine. Both sides of the comparison run the same driver, grid reader and
// writer, svRandomPixel and svIntersectsBarrier, which the library's own runs
// use: the comparison tells only the two engines apart, and the digests only
// show that the files of these cases have not changed since. That those
// shared parts are right rests on their own tests (the hand-worked runs of
// migrate_test, barrier_test, ldd_test, grid_test).
constexpr std::uint64_t kLiteralDigest = 0xABF33F72551D8EFDull;

void addToDigest(std::uint64_t& digest, const std::string& bytes) {
  for (unsigned char b : bytes) digest = (digest ^ b) * 0x100000001B3ull;
  digest = (digest ^ 0u) * 0x100000001B3ull;
}

struct RunTotals {
  int filesCompared = 0;
  long colonized = 0, ldd = 0;
  std::uint64_t digest = 0xCBF29CE484222325ull;
};

// Runs cases 0..cases-1 written by writeCase with the literal passes and
// with the library's engine, and requires identical results, messages and
// files.
template <typename WriteCase>
RunTotals expectIdenticalRuns(unsigned cases, WriteCase writeCase) {
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  const fs::path root = fs::temp_directory_path() / ("sporvel_diff_" + std::to_string(stamp));
  fs::remove_all(root);
  RunTotals t;
  for (unsigned id = 0; id < cases; ++id) {
    const fs::path dir = root / std::to_string(id);
    const std::string params = writeCase(id, dir);
    std::unique_ptr<DispersalEngine> oracle = oracle::makeLiteralEngine();
    const RunOutput literal = runIn(dir / "literal", params, oracle.get(), static_cast<int>(id));
    const RunOutput fast = runIn(dir / "fast", params, nullptr, static_cast<int>(id));
    EXPECT_NE(literal.result, -1) << "case " << id << ": " << literal.console;
    if (literal.result == -1) break;
    EXPECT_EQ(fast.result, literal.result) << "case " << id;
    EXPECT_EQ(fast.console, literal.console) << "case " << id;
    EXPECT_EQ(fast.files.size(), literal.files.size()) << "case " << id;
    if (fast.files.size() != literal.files.size()) break;
    for (size_t f = 0; f < fast.files.size(); ++f) {
      EXPECT_EQ(fast.files[f].first, literal.files[f].first) << "case " << id;
      EXPECT_TRUE(fast.files[f].second == literal.files[f].second)
          << "case " << id << ": " << fast.files[f].first << " differs";
      ++t.filesCompared;
      // The digest is the oracle's own: it holds even where the engine differs.
      addToDigest(t.digest, literal.files[f].first);
      addToDigest(t.digest, literal.files[f].second);
      const std::string& name = literal.files[f].first;
      if (name.find("_stats.txt") != std::string::npos)
        addColonized(literal.files[f].second, t.colonized, t.ldd);
    }
  }
  fs::remove_all(root);
  return t;
}

TEST(Differential, WholeRunsWriteIdenticalFiles) {
  const RunTotals t = expectIdenticalRuns(120, writeCase);
  EXPECT_GT(t.filesCompared, 500);
  EXPECT_GT(t.colonized, 2000);  // the cases must colonize, or they prove nothing
  EXPECT_GT(t.ldd, 100);
  EXPECT_EQ(t.digest, kLiteralDigest) << std::hex << t.digest;
}

// The digest of the files that the literal passes write for the cases of
// writeMethodCase, pinned from that output when the cases were added
// (e08c94b); what it shows and does not is said at kLiteralDigest.
constexpr std::uint64_t kMethodDigest = 0x090624E89B5084FDull;

TEST(Differential, WholeRunsOfEveryMethodWriteIdenticalFiles) {
  const RunTotals t = expectIdenticalRuns(48, writeMethodCase);
  EXPECT_GT(t.filesCompared, 100);
  EXPECT_GT(t.colonized, 2000) << t.ldd;
  EXPECT_GT(t.ldd, 20) << t.colonized;
  EXPECT_EQ(t.digest, kMethodDigest) << std::hex << t.digest;
}

}  // namespace
}  // namespace sporvel
