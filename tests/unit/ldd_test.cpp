#include <gtest/gtest.h>

#include <optional>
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
constexpr std::uint32_t kAnySeed = 777;

std::uint32_t seedFor(int skip, std::vector<int> values) {
  const std::optional<std::uint32_t> seed = seedWithValues(skip, values);
  EXPECT_TRUE(seed.has_value()) << "no seed for these values";
  return seed.value_or(1);
}

TEST(LongDistance, RandomPixelOffsets) {
  // dist = u1 * (max - min) + min, angle = u2 * 6.283185, offsets
  // (cos(angle) * dist, sin(angle) * dist) truncated toward zero.
  const struct {
    const char* what;
    int minDist, maxDist, v1, v2, row, col;
  } cases[] = {
      {"smallest draw: lddMinDist, toward higher rows", 10, 15, 0, 0, 10, 0},
      {"largest first draw: lddMaxDist", 10, 15, 32767, 0, 15, 0},
      {"middle draw: 12.5 truncated", 10, 15, 16384, 0, 12, 0},
      {"an eighth turn: 7.07 both ways", 10, 15, 0, 4096, 7, 7},
      {"a quarter turn: toward higher columns, 9.99999 truncated", 10, 15, 0, 8192, 0, 9},
      {"half a turn: -9.99999 truncates to -9, -0.001 to 0", 10, 15, 0, 16384, -9, 0},
      {"three quarters: -9.99999 to -9", 10, 15, 0, 24576, 0, -9},
      {"largest angle draw falls just short of a full turn", 10, 15, 0, 32767, 9, 0},
      {"lddMinDist 0, smallest draw: offset (0, 0)", 0, 15, 0, 8192, 0, 0},
      {"minimum above maximum: dist runs downward", 20, 12, 32767, 0, 12, 0},
  };
  for (const auto& c : cases) {
    DispersalParams params(1, 1, {1.0}, 1, 1, {1.0});
    lddMinDist = c.minDist;
    lddMaxDist = c.maxDist;
    const std::uint32_t seed = seedFor(0, {c.v1, c.v2});
    seedRandom(seed);
    svPixel pixel{-1, -1};
    svRandomPixel(&pixel);
    EXPECT_EQ(pixel.row, c.row) << c.what;
    EXPECT_EQ(pixel.col, c.col) << c.what;
    EXPECT_EQ(drawsSinceSeed(seed), 2) << c.what;
  }
}

TEST(LongDistance, SinkCellCheck) {
  // A 3 x 4 grid with a few special cells; the settlement draw is made only
  // for a cell inside the grid, not occupied and of suitability other than 0.
  DispersalParams params(3, 4, {1.0}, 1, 1, {1.0});
  Landscape g(3, 4);
  int** state = g.state.rows();
  int** hs = g.hs.rows();
  state[0][1] = 1;
  state[0][2] = 29900;
  state[0][3] = kStep;
  hs[2][0] = 0;  // not next to a border cell, so a missed bounds test shows
  hs[1][1] = 500;
  state[1][2] = -9999;
  hs[1][2] = -9999;
  state[1][3] = -101;
  const struct {
    const char* what;
    svPixel cell;
    int draw;
    bool expected;
    int draws;
  } cases[] = {
      {"row above the grid", {-1, 0}, 0, false, 0},
      {"row below the grid", {3, 0}, 0, false, 0},
      {"column left of the grid", {0, -1}, 0, false, 0},
      {"column right of the grid", {0, 4}, 0, false, 0},
      {"occupied", {0, 1}, 0, false, 0},
      {"habitat lost this step, still occupied", {0, 2}, 0, false, 0},
      {"colonized earlier in this step", {0, 3}, 0, false, 0},
      {"unsuitable", {2, 0}, 0, false, 0},
      {"suitability 1000 on the largest draw", {0, 0}, 32767, true, 1},
      {"suitability 500, 499.98 <= 500", {1, 1}, 16383, true, 1},
      {"suitability 500, 500.02 > 500", {1, 1}, 16384, false, 1},
      {"no data: a draw, then refused", {1, 2}, 0, false, 1},
      {"decolonized and suitable again", {1, 3}, 32767, true, 1},
  };
  for (const auto& c : cases) {
    const std::uint32_t seed = seedFor(0, {c.draw});
    seedRandom(seed);
    EXPECT_EQ(svSinkCellCheck(c.cell, state, hs), c.expected) << c.what;
    EXPECT_EQ(drawsSinceSeed(seed), c.draws) << c.what;
  }
}

TEST(LongDistance, OneSeedFromOneSource) {
  // A 20 x 20 grid with one mature source at (5,5) and lddFreq 1: the
  // emission draw always passes, draws 2 and 3 place the seed, and a fourth
  // draw is made only for a landing cell that passes the cheap tests.
  const struct {
    const char* what;
    int minDist, v1, v2;
    svPixel landing;
    int landingState, landingHs;
    bool settles;
    int draws;
  } cases[] = {
      {"ten rows down", 10, 0, 0, {15, 5}, 0, 1000, true, 4},
      {"an eighth turn truncates to (7, 7), 9.9 cells", 10, 0, 4096, {12, 12}, 0, 1000, true, 4},
      {"decolonized cell suitable again", 10, 0, 0, {15, 5}, -201, 1000, true, 4},
      {"above the grid", 10, 0, 16384, {-4, 5}, 0, 1000, false, 3},
      {"occupied landing cell", 10, 0, 0, {15, 5}, 1, 1000, false, 3},
      {"unsuitable landing cell", 10, 0, 0, {15, 5}, 0, 0, false, 3},
      {"no-data landing cell", 10, 0, 0, {15, 5}, -9999, -9999, false, 4},
      {"lddMinDist 0: lands on its own source", 0, 0, 4096, {5, 5}, 1, 1000, false, 3},
  };
  for (const auto& c : cases) {
    DispersalParams params(20, 20, {1.0}, 1, 3, {0.0, 0.0});
    lddFreq = 1.0;
    lddMinDist = c.minDist;
    lddMaxDist = 15;
    Landscape g(20, 20);
    g.occupy(5, 5, 1, 3);
    const bool inside = c.landing.row >= 0 && c.landing.row < 20;
    if (inside && (c.landing.row != 5 || c.landing.col != 5)) {
      g.state.rows()[c.landing.row][c.landing.col] = c.landingState;
      g.hs.rows()[c.landing.row][c.landing.col] = c.landingHs;
      // An empty cell with a stale age: settling resets it.
      if (c.landingState <= 0) g.age.rows()[c.landing.row][c.landing.col] = 8;
    }
    const std::uint32_t seed = seedFor(1, {c.v1, c.v2});
    seedRandom(seed);
    EXPECT_EQ(longDistancePass(g.state.rows(), g.age.rows(), g.hs.rows(), kStep), c.settles ? 1 : 0)
        << c.what;
    EXPECT_EQ(drawsSinceSeed(seed), c.draws) << c.what;
    EXPECT_EQ(rndPixel.row, c.landing.row) << c.what;
    EXPECT_EQ(rndPixel.col, c.landing.col) << c.what;
    if (c.settles) {
      EXPECT_EQ(g.state.rows()[c.landing.row][c.landing.col], kStep) << c.what;
      EXPECT_EQ(g.age.rows()[c.landing.row][c.landing.col], 0) << c.what;
    }
    EXPECT_EQ(g.state.rows()[5][5], 1) << c.what;
    EXPECT_EQ(g.age.rows()[5][5], 3) << c.what;
  }
}

TEST(LongDistance, WhichCellsSendSeeds) {
  // One cell in a 1 x 1 grid, so every seed lands outside: a source that
  // sends costs 3 draws, one that does not costs 1, a non-source none.
  // iniMatAge 2, fullMatAge 4, seed production {0.0, 1.0}.
  const struct {
    const char* what;
    int code, age;
    double freq;
    int draws;
  } cases[] = {
      {"initially occupied, mature", 1, 4, 1.0, 3},
      {"colonized in an earlier step", 101, 6, 1.0, 3},
      {"habitat lost this step", 29903, 9, 1.0, 3},
      {"colonized in this step", kStep, 9, 1.0, 0},
      {"empty", 0, 9, 1.0, 0},
      {"decolonized", -101, 9, 1.0, 0},
      {"no data", -9999, 9, 1.0, 0},
      {"younger than iniMatAge", 1, 1, 1.0, 0},
      {"young, seed production 0", 1, 2, 1.0, 1},
      {"young, seed production 1", 1, 3, 1.0, 3},
      {"mature, lddFreq 0.5 on a draw below it", 1, 4, 0.5, 3},
  };
  for (const auto& c : cases) {
    DispersalParams params(1, 1, {1.0}, 2, 4, {0.0, 1.0});
    lddFreq = c.freq;
    Landscape g(1, 1);
    g.occupy(0, 0, c.code, c.age);
    const std::uint32_t seed = seedFor(0, {16383});
    seedRandom(seed);
    EXPECT_EQ(longDistancePass(g.state.rows(), g.age.rows(), g.hs.rows(), kStep), 0) << c.what;
    EXPECT_EQ(drawsSinceSeed(seed), c.draws) << c.what;
  }
}

TEST(LongDistance, EmissionAgainstTheDraw) {
  // p = lddFreq for a mature source, propaguleProd[a - iniMatAge] * lddFreq
  // for a younger one; sent when p > u or p == 1.0.
  const struct {
    const char* what;
    int age;
    double freq, prod;
    int draw;
    bool sends;
  } cases[] = {
      {"lddFreq 1 on the largest draw", 4, 1.0, 0.0, 32767, true},
      {"lddFreq just below 1 on the largest draw", 4, 0.99999, 0.0, 32767, false},
      {"young, 0.5 x 1 against 0.49998", 2, 1.0, 0.5, 16383, true},
      {"young, 0.5 x 1 against 0.50002", 2, 1.0, 0.5, 16384, false},
      {"young, 1 x 1 on the largest draw", 2, 1.0, 1.0, 32767, true},
      {"p 0 against draw 0", 2, 1.0, 0.0, 0, false},
  };
  for (const auto& c : cases) {
    DispersalParams params(1, 1, {1.0}, 2, 4, {c.prod, c.prod});
    lddFreq = c.freq;
    Landscape g(1, 1);
    g.occupy(0, 0, 1, c.age);
    const std::uint32_t seed = seedFor(0, {c.draw});
    seedRandom(seed);
    longDistancePass(g.state.rows(), g.age.rows(), g.hs.rows(), kStep);
    EXPECT_EQ(drawsSinceSeed(seed), c.sends ? 3 : 1) << c.what;
  }
}

TEST(LongDistance, ASettledCellSendsNothingInTheSamePass) {
  // 20 rows, 1 column: the source at (0,0) sends its seed ten rows down,
  // where it settles. The pass reaches (10,0) later; even with iniMatAge 0
  // it is no source in this pass, so the pass ends after the source's four
  // draws. A seed landing before its source in the visiting order settles
  // just the same.
  DispersalParams params(20, 1, {1.0}, 0, 0, {1.0});
  lddFreq = 1.0;
  lddMinDist = 10;
  lddMaxDist = 15;
  {
    Landscape g(20, 1);
    g.occupy(0, 0, 1, 0);
    const std::uint32_t seed = seedFor(1, {0, 0});
    seedRandom(seed);
    EXPECT_EQ(longDistancePass(g.state.rows(), g.age.rows(), g.hs.rows(), kStep), 1);
    EXPECT_EQ(drawsSinceSeed(seed), 4);
    EXPECT_EQ(g.state.rows()[10][0], kStep);
  }
  {
    Landscape g(20, 1);
    g.occupy(19, 0, 1, 0);
    const std::uint32_t seed = seedFor(1, {0, 16384});  // -9 rows
    seedRandom(seed);
    EXPECT_EQ(longDistancePass(g.state.rows(), g.age.rows(), g.hs.rows(), kStep), 1);
    EXPECT_EQ(drawsSinceSeed(seed), 4);
    EXPECT_EQ(g.state.rows()[10][0], kStep);
    EXPECT_EQ(g.age.rows()[10][0], 0);
  }
}

TEST(LongDistance, EverySourceInTurn) {
  // Three mature sources in a 1 x 3 grid, all seeds landing outside (the grid
  // has one row and every offset is at least 10): nine draws, no success.
  DispersalParams params(1, 3, {1.0}, 1, 1, {1.0});
  lddFreq = 1.0;
  Landscape g(1, 3);
  for (int c = 0; c < 3; ++c) g.occupy(0, c, 1, 1);
  seedRandom(kAnySeed);
  EXPECT_EQ(longDistancePass(g.state.rows(), g.age.rows(), g.hs.rows(), kStep), 0);
  EXPECT_EQ(drawsSinceSeed(kAnySeed), 9);
}

TEST(LongDistance, HugeDistancesLandOutsideWithoutOverflow) {
  // An offset near the int limit plus the source's row must not overflow
  // (the sanitizer build checks); the seed is lost like any outside landing.
  DispersalParams params(3, 3, {1.0}, 1, 1, {1.0});
  lddFreq = 1.0;
  lddMinDist = 2147483600;
  lddMaxDist = 2147483647;
  Landscape g(3, 3);
  g.occupy(2, 2, 1, 1);
  const std::uint32_t seed = seedFor(1, {32767, 0});
  seedRandom(seed);
  EXPECT_EQ(longDistancePass(g.state.rows(), g.age.rows(), g.hs.rows(), kStep), 0);
  EXPECT_EQ(drawsSinceSeed(seed), 3);
}

}  // namespace
}  // namespace sporvel
