/*
 * Checks the random generator against a known sequence, its range and repeatability, the fixed
 * seed set through svSetSeed, and rounding. The generator state is shared, so each test seeds it
 * before drawing.
 */
#include "random/random.h"

#include <gtest/gtest.h>

#include "sporvel.h"

namespace sporvel {
namespace {

TEST(Random, KnownSequenceFromSeedOne) {
  // The reference sequence of this generator for seed 1.
  seedRandom(1);
  for (int expected : {16838, 5758, 10113, 17515, 31051, 5627, 23010, 7419, 16212, 4086})
    EXPECT_EQ(nextRandom(), expected);
}

TEST(Random, ValuesStayInRangeAndSeedRepeats) {
  seedRandom(12345);
  std::vector<int> first;
  for (int i = 0; i < 100000; ++i) {
    const int v = nextRandom();
    ASSERT_GE(v, 0);
    ASSERT_LE(v, kRandMax);
    if (i < 20) first.push_back(v);
  }
  seedRandom(12345);
  for (int v : first) EXPECT_EQ(nextRandom(), v);
}

TEST(Random, FixedSeedOverridesTimeSeeding) {
  int seed = 42;
  svSetSeed(&seed);
  seedRandomForCall();
  const int a = nextRandom();
  seedRandomForCall();
  EXPECT_EQ(nextRandom(), a);
  seedRandom(42);
  EXPECT_EQ(nextRandom(), a);
  // A negative seed ends the override, which would otherwise stay in force for later tests in the
  // process.
  int off = -1;
  svSetSeed(&off);
}

// Halves tell this rule from rounding to even, which would turn 2.5 into 2 and 0.5 into 0.
TEST(Random, RoundingHalvesAwayFromZero) {
  const struct {
    double x;
    int expected;
  } cases[] = {{2.5, 3}, {-2.5, -3}, {2.4999, 2}, {1.4142, 1}, {2.2361, 2},
               {0.5, 1}, {-0.5, -1}, {0.0, 0},    {3.6056, 4}, {-1.49, -1}};
  for (const auto& c : cases) EXPECT_EQ(roundHalfAway(c.x), c.expected) << c.x;
}

}  // namespace
}  // namespace sporvel
