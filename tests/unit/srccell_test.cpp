#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>
#include <vector>

#include "dispersal/dispersal.h"
#include "dispersal_support.h"
#include "sporvel.h"

namespace sporvel {
namespace {

using testing::DispersalParams;
using testing::drawsSinceSeed;
using testing::Landscape;
using testing::seedWithValues;

constexpr int kStep = 102;
constexpr std::uint32_t kAnySeed = 4242;

// The rounded distance of an offset, worked out by hand:
// sqrt(2) = 1.41, sqrt(5) = 2.24, sqrt(8) = 2.83, sqrt(10) = 3.16,
// sqrt(13) = 3.61, sqrt(18) = 4.24.
int handRoundedDistance(int dr, int dc) {
  const int a = std::min(std::abs(dr), std::abs(dc));
  const int b = std::max(std::abs(dr), std::abs(dc));
  const int table[4][4] = {{0, 1, 2, 3}, {-1, 1, 2, 3}, {-1, -1, 3, 4}, {-1, -1, -1, 4}};
  return table[a][b];
}

TEST(SrcCell, DistanceClassesPickTheKernelEntry) {
  // One mature source at each offset of the window in turn, with a kernel
  // that is 1.0 for one class and 0.0 for the others: the source colonizes
  // exactly when its class is that one, and costs a draw only inside the disc.
  for (int dist = 1; dist <= 3; ++dist) {
    const int size = 2 * dist + 1;
    for (int cls = 1; cls <= dist; ++cls) {
      std::vector<double> kernel(dist, 0.0);
      kernel[cls - 1] = 1.0;
      DispersalParams params(size, size, kernel, 1, 1, {1.0});
      for (int dr = -dist; dr <= dist; ++dr) {
        for (int dc = -dist; dc <= dist; ++dc) {
          if (dr == 0 && dc == 0) continue;
          Landscape g(size, size);
          g.occupy(dist + dr, dist + dc, 1, 1);
          const int d = handRoundedDistance(dr, dc);
          const bool inDisc = d >= 1 && d <= dist;
          seedRandom(kAnySeed);
          EXPECT_EQ(
              svSrcCell(dist, dist, g.state.rows(), g.age.rows(), kStep, 1000, g.barrier.rows()),
              d == cls)
              << "dispDist " << dist << ", class " << cls << ", offset " << dr << "," << dc;
          EXPECT_EQ(drawsSinceSeed(kAnySeed), inDisc ? 1 : 0)
              << "dispDist " << dist << ", offset " << dr << "," << dc;
        }
      }
    }
  }
}

TEST(SrcCell, ProbabilityAgainstTheDraw) {
  // p = (s / 1000.0) * kernel for a mature source and
  // (kernel * prod) * (s / 1000.0) for a younger one; the source passes when
  // p > u or p == 1.0. The "exact" rows use kernels for which that order of
  // operations gives exactly u (so no colonization), while any other order
  // ((s * kernel) / 1000.0, (kernel * (s / 1000.0)) * prod,
  // kernel * (prod * (s / 1000.0)), ...) rounds above u and would colonize.
  const double matureExactKernel = 0x1.158b5940aa1cap-1;
  const double youngExactKernel = 0x1.a44422b24ccp-2;
  const double youngExactProd = 0x1.e99f657d297a5p-1;
  const struct {
    const char* what;
    double kernel, prod;
    int age, suitability, draw;
    bool expected;
  } cases[] = {
      {"p 0 against draw 0", 0.0, 1.0, 5, 1000, 0, false},
      {"p 1 against the largest draw", 1.0, 1.0, 5, 1000, 32767, true},
      {"young p 1 against the largest draw", 1.0, 1.0, 2, 1000, 32767, true},
      {"p just below 1 against the largest draw", 0.99999, 1.0, 5, 1000, 32767, false},
      {"suitability 500 halves p, just passing", 1.0, 1.0, 5, 500, 16383, true},
      {"suitability 500 halves p, just failing", 1.0, 1.0, 5, 500, 16384, false},
      {"young source scaled by its seed production", 1.0, 0.5, 2, 1000, 16383, true},
      {"young source scaled by its seed production", 1.0, 0.5, 2, 1000, 16384, false},
      {"mature, p exactly u", matureExactKernel, 0.0, 5, 854, 15169, false},
      {"mature, u one value lower", matureExactKernel, 0.0, 5, 854, 15168, true},
      {"young, p exactly u", youngExactKernel, youngExactProd, 2, 981, 12616, false},
      {"young, u one value lower", youngExactKernel, youngExactProd, 2, 981, 12615, true},
  };
  for (const auto& c : cases) {
    DispersalParams params(3, 3, {c.kernel}, 2, 3, {c.prod});
    Landscape g(3, 3);
    g.occupy(0, 1, 1, c.age);
    const auto seed = seedWithValues(0, {c.draw});
    ASSERT_TRUE(seed.has_value()) << c.what;
    seedRandom(*seed);
    EXPECT_EQ(svSrcCell(1, 1, g.state.rows(), g.age.rows(), kStep, c.suitability, nullptr),
              c.expected)
        << c.what << ", draw " << c.draw;
    EXPECT_EQ(drawsSinceSeed(*seed), 1) << c.what;
  }
}

TEST(SrcCell, SourceAgeSelectsSeedProduction) {
  // iniMatAge 2, fullMatAge 5: ages 2, 3, 4 use entries 0, 1, 2; age 5 and
  // older use no seed production factor; age 1 is no source and draws nothing.
  const struct {
    std::vector<double> prod;
    int age;
    bool expected;
    int draws;
  } cases[] = {
      {{1.0, 0.0, 0.0}, 1, false, 0}, {{1.0, 0.0, 0.0}, 2, true, 1}, {{1.0, 0.0, 0.0}, 3, false, 1},
      {{1.0, 0.0, 0.0}, 4, false, 1}, {{1.0, 0.0, 0.0}, 5, true, 1}, {{1.0, 0.0, 0.0}, 9, true, 1},
      {{0.0, 1.0, 0.0}, 3, true, 1},  {{0.0, 0.0, 1.0}, 4, true, 1}, {{0.0, 0.0, 1.0}, 2, false, 1},
  };
  for (const auto& c : cases) {
    DispersalParams params(3, 3, {1.0}, 2, 5, c.prod);
    Landscape g(3, 3);
    g.occupy(2, 2, 1, c.age);
    seedRandom(kAnySeed);
    EXPECT_EQ(svSrcCell(1, 1, g.state.rows(), g.age.rows(), kStep, 1000, nullptr), c.expected)
        << "age " << c.age;
    EXPECT_EQ(drawsSinceSeed(kAnySeed), c.draws) << "age " << c.age;
  }
}

TEST(SrcCell, StateCodesThatAreSources) {
  // Occupied codes of earlier steps and cells whose habitat was lost this
  // environmental change step are sources; the current stepID, empty,
  // decolonized and no-data cells are not, and cost no draw. With useBarrier
  // clear the barrier grid is never read (null here).
  const struct {
    int code;
    bool source;
  } cases[] = {{1, true},     {101, true}, {kStep, false}, {29900, true},
               {29957, true}, {0, false},  {-101, false},  {-9999, false}};
  DispersalParams params(3, 3, {1.0}, 1, 1, {1.0});
  for (const auto& c : cases) {
    Landscape g(3, 3);
    g.occupy(0, 0, c.code, 7);
    seedRandom(kAnySeed);
    EXPECT_EQ(svSrcCell(1, 1, g.state.rows(), g.age.rows(), kStep, 1000, nullptr), c.source)
        << c.code;
    EXPECT_EQ(drawsSinceSeed(kAnySeed), c.source ? 1 : 0) << c.code;
  }
}

TEST(SrcCell, OneDrawPerCandidateInTheClippedWindow) {
  // Every cell occupied by a mature source with p = 0: each candidate in the
  // disc and inside the grid costs one draw, and the answer is false.
  const struct {
    int rows, cols, row, col, draws;
  } cases[] = {
      {5, 5, 2, 2, 20},  // full disc of dispDist 2: 25 - target - 4 corners
      {5, 5, 0, 0, 7},   // top-left corner: 3 x 3 quarter minus target and (2,2)
      {5, 5, 4, 4, 7},   // bottom-right corner
      {5, 5, 0, 2, 12},  // top edge: 3 x 5 minus target and two corners
      {3, 3, 1, 1, 8},   // grid smaller than the window
      {1, 1, 0, 0, 0},   // nothing but the target
  };
  for (const auto& c : cases) {
    DispersalParams params(c.rows, c.cols, {0.0, 0.0}, 1, 1, {1.0});
    Landscape g(c.rows, c.cols);
    for (int r = 0; r < c.rows; ++r)
      for (int k = 0; k < c.cols; ++k) g.occupy(r, k, 1, 3);
    g.occupy(c.row, c.col, 0, 0);
    seedRandom(kAnySeed);
    EXPECT_FALSE(svSrcCell(c.row, c.col, g.state.rows(), g.age.rows(), kStep, 1000, nullptr));
    EXPECT_EQ(drawsSinceSeed(kAnySeed), c.draws)
        << c.rows << "x" << c.cols << " at " << c.row << "," << c.col;
  }
}

TEST(SrcCell, RowMajorScanEndsAtTheFirstSuccess) {
  // Around the target (2,2) with kernel {1.0, 0.0}: (1,4) is class 2 (p = 0)
  // and comes first by rows; (3,1) is class 1 (p = 1) and colonizes; (4,2) is
  // never drawn for. A column-major scan would succeed on its first draw.
  DispersalParams params(5, 5, {1.0, 0.0}, 1, 1, {1.0});
  Landscape g(5, 5);
  g.occupy(1, 4, 1, 1);
  g.occupy(3, 1, 1, 1);
  g.occupy(4, 2, 1, 1);
  seedRandom(kAnySeed);
  EXPECT_TRUE(svSrcCell(2, 2, g.state.rows(), g.age.rows(), kStep, 1000, nullptr));
  EXPECT_EQ(drawsSinceSeed(kAnySeed), 2);
}

TEST(SrcCell, BlockedSourceSpendsItsDrawAndTheScanGoesOn) {
  // Target (2,2), sources (0,2) and (4,2), both class 2 with p = 1; a barrier
  // cell between the target and a source blocks under either type.
  const struct {
    const char* what;
    bool useBarriers;
    int type;
    std::vector<std::pair<int, int>> barriers;
    bool expected;
    int draws;
  } cases[] = {
      {"barriers off: the first source colonizes", false, 2, {{1, 2}, {3, 2}}, true, 1},
      {"strong, first blocked, second colonizes", true, 2, {{1, 2}}, true, 2},
      {"weak, first blocked, second colonizes", true, 1, {{1, 2}}, true, 2},
      {"both blocked", true, 2, {{1, 2}, {3, 2}}, false, 2},
      {"open ground", true, 2, {}, true, 1},
      // The test runs from the target to the source, so under the weak type
      // every line ends on the source cell itself.
      {"weak, barrier value on the source cell", true, 1, {{0, 2}}, true, 2},
  };
  for (const auto& c : cases) {
    DispersalParams params(5, 5, {0.0, 1.0}, 1, 1, {1.0});
    useBarrier = c.useBarriers;
    barrierType = c.type;
    Landscape g(5, 5);
    g.occupy(0, 2, 1, 1);
    g.occupy(4, 2, 1, 1);
    for (const auto& [r, k] : c.barriers) g.barrier.rows()[r][k] = 1;
    seedRandom(kAnySeed);
    EXPECT_EQ(svSrcCell(2, 2, g.state.rows(), g.age.rows(), kStep, 1000, g.barrier.rows()),
              c.expected)
        << c.what;
    EXPECT_EQ(drawsSinceSeed(kAnySeed), c.draws) << c.what;
  }
}

TEST(SrcCell, BarrierTestOnlyAfterAPassedDraw) {
  // With barriers on but every draw failing (p = 0), the barrier grid is
  // never consulted: here it does not even exist.
  DispersalParams params(3, 3, {0.0}, 1, 1, {1.0});
  useBarrier = true;
  Landscape g(3, 3);
  g.occupy(0, 0, 1, 1);
  g.occupy(2, 2, 1, 1);
  seedRandom(kAnySeed);
  EXPECT_FALSE(svSrcCell(1, 1, g.state.rows(), g.age.rows(), kStep, 1000, nullptr));
  EXPECT_EQ(drawsSinceSeed(kAnySeed), 2);
}

TEST(ShortDistancePass, CellsColonizedInThisStepAreNoSourcesYet) {
  // A row 1 0 0 with p = 1 and iniMatAge 0, so that age alone would not stop
  // a fresh cell: the pass colonizes (0,1) from (0,0) but not (0,2) from
  // (0,1). In the next step (0,1) is a source.
  DispersalParams params(1, 3, {1.0}, 0, 0, {1.0});
  Landscape g(1, 3);
  g.occupy(0, 0, 1, 0);
  seedRandom(kAnySeed);
  EXPECT_EQ(shortDistancePass(g.state.rows(), g.age.rows(), g.hs.rows(), g.barrier.rows(), 101), 1);
  EXPECT_EQ(drawsSinceSeed(kAnySeed), 1);
  int** state = g.state.rows();
  EXPECT_EQ(state[0][1], 101);
  EXPECT_EQ(state[0][2], 0);
  EXPECT_EQ(g.age.rows()[0][1], 0);

  EXPECT_EQ(shortDistancePass(g.state.rows(), g.age.rows(), g.hs.rows(), g.barrier.rows(), 102), 1);
  EXPECT_EQ(state[0][2], 102);
}

TEST(ShortDistancePass, OnlySuitableEmptyCellsAreTargets) {
  // A mature source with p = 1 next to an unsuitable cell, a no-data cell and
  // a suitable decolonized one: only the last is colonized, with one draw.
  DispersalParams params(1, 4, {1.0, 1.0}, 1, 1, {1.0});
  Landscape g(1, 4);
  g.occupy(0, 1, 1, 1);
  int** hs = g.hs.rows();
  int** state = g.state.rows();
  hs[0][0] = 0;
  hs[0][2] = -9999;
  state[0][2] = -9999;
  state[0][3] = -101;
  seedRandom(kAnySeed);
  EXPECT_EQ(shortDistancePass(state, g.age.rows(), hs, g.barrier.rows(), 101), 1);
  EXPECT_EQ(drawsSinceSeed(kAnySeed), 1);
  EXPECT_EQ(state[0][0], 0);
  EXPECT_EQ(state[0][2], -9999);
  EXPECT_EQ(state[0][3], 101);
}

}  // namespace
}  // namespace sporvel
