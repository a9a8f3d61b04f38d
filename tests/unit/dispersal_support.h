// Shared setup for the dispersal tests: the parameter globals the rules read,
// small grids built in memory, and control of the random generator by seeding
// (never by replacing it): seeds are worked out whose draws have the wanted values,
// and the draws a call consumed are counted against the seed's own stream.
#ifndef SPORVEL_TESTS_DISPERSAL_SUPPORT_H
#define SPORVEL_TESTS_DISPERSAL_SUPPORT_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "grid/grid.h"
#include "random/random.h"
#include "sporvel.h"

namespace sporvel {
namespace testing {

// Sets the globals that the dispersal rules read for the lifetime of the
// object and restores the previous values afterwards. The kernel and seed
// production arrays are owned here.
class DispersalParams {
 public:
  DispersalParams(int rows, int cols, std::vector<double> kernel, int iniAge, int fullAge,
                  std::vector<double> prod)
      : kernel_(std::move(kernel)), prod_(std::move(prod)) {
    nrRows = rows;
    nrCols = cols;
    dispDist = static_cast<int>(kernel_.size());
    dispKernel = kernel_.empty() ? nullptr : kernel_.data();
    iniMatAge = iniAge;
    fullMatAge = fullAge;
    propaguleProd = prod_.empty() ? nullptr : prod_.data();
    useBarrier = false;
    barrierType = 2;
    lddFreq = 0.0;
    lddMinDist = 10;
    lddMaxDist = 15;
  }
  ~DispersalParams() {
    nrRows = saved_.rows;
    nrCols = saved_.cols;
    dispDist = saved_.dist;
    dispKernel = saved_.kernel;
    iniMatAge = saved_.iniAge;
    fullMatAge = saved_.fullAge;
    propaguleProd = saved_.prod;
    useBarrier = saved_.barrier;
    barrierType = saved_.type;
    lddFreq = saved_.freq;
    lddMinDist = saved_.minDist;
    lddMaxDist = saved_.maxDist;
    rndPixel = saved_.pixel;
  }
  DispersalParams(const DispersalParams&) = delete;
  DispersalParams& operator=(const DispersalParams&) = delete;

 private:
  struct Saved {
    int rows = nrRows, cols = nrCols, dist = dispDist;
    double* kernel = dispKernel;
    int iniAge = iniMatAge, fullAge = fullMatAge;
    double* prod = propaguleProd;
    bool barrier = useBarrier;
    int type = barrierType;
    double freq = lddFreq;
    int minDist = lddMinDist, maxDist = lddMaxDist;
    svPixel pixel = rndPixel;
  } saved_;
  std::vector<double> kernel_;
  std::vector<double> prod_;
};

// The four grids of a dispersal step, all rows x cols: every cell empty (state
// 0, age 0), fully suitable (1000) and open (barrier 0).
struct Landscape {
  IntGrid state, age, hs, barrier;
  Landscape(int rows, int cols) {
    for (IntGrid* g : {&state, &age, &hs, &barrier}) EXPECT_TRUE(g->allocate(rows, cols));
    state.fill(0);
    age.fill(0);
    hs.fill(1000);
    barrier.fill(0);
  }
  // An occupied cell of the given state code and age.
  void occupy(int r, int c, int code, int ageSteps) {
    state.rows()[r][c] = code;
    age.rows()[r][c] = ageSteps;
  }
};

// The generator's values from a seed, in order.
inline std::vector<int> streamFrom(std::uint32_t seed, int count) {
  seedRandom(seed);
  std::vector<int> values(count);
  for (int& v : values) v = nextRandom();
  return values;
}

// The number of draws taken since the generator was seeded with `seed`: the
// generator's next values are located in the seed's own stream. Consumes some
// draws itself.
inline int drawsSinceSeed(std::uint32_t seed) {
  constexpr int kWindow = 8;
  constexpr int kLimit = 20000;
  std::vector<int> next(kWindow);
  for (int& v : next) v = nextRandom();
  const std::vector<int> reference = streamFrom(seed, kLimit + kWindow);
  for (int k = 0; k < kLimit; ++k) {
    if (std::equal(next.begin(), next.end(), reference.begin() + k)) return k;
  }
  ADD_FAILURE() << "draw count not found within " << kLimit << " draws";
  return -1;
}

// A seed whose draws number skip + 1, skip + 2, ... (1-based) are exactly
// `values` (one or two of them). Found by running the linear congruential
// step x -> 1103515245 x + 12345 (mod 2^32), whose value is bits 16..30 of
// the new state, backwards from a state that yields values[0]. The result is
// checked against the generator itself.
inline std::optional<std::uint32_t> seedWithValues(int skip, std::vector<int> values) {
  constexpr std::uint32_t kMul = 1103515245u;
  constexpr std::uint32_t kAdd = 12345u;
  std::uint32_t inverse = kMul;  // Newton's iteration for the inverse mod 2^32
  for (int i = 0; i < 5; ++i) inverse *= 2u - kMul * inverse;
  for (std::uint32_t top = 0; top < 2; ++top) {
    for (std::uint32_t low = 0; low < 65536u; ++low) {
      const std::uint32_t first = (top << 31) | (static_cast<std::uint32_t>(values[0]) << 16) | low;
      std::uint32_t s = first;
      bool match = true;
      for (size_t v = 1; v < values.size() && match; ++v) {
        s = s * kMul + kAdd;
        match = static_cast<int>((s >> 16) & 0x7FFFu) == values[v];
      }
      if (!match) continue;
      std::uint32_t seed = first;
      for (int step = 0; step <= skip; ++step) seed = (seed - kAdd) * inverse;
      const std::vector<int> check = streamFrom(seed, skip + static_cast<int>(values.size()));
      if (std::equal(values.begin(), values.end(), check.begin() + skip)) return seed;
      ADD_FAILURE() << "the generator no longer matches this helper";
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// The two passes as the library runs them (its engine, with the values of
// the exported variables), each call checked against the literal passes run
// on copies from the same generator state: the result, the grids and the
// draws must agree. The engine draws from a generator of its own, from the
// process-wide generator's state, and leaves that generator where it ended
// (rndPixel where the literal pass left it). Returns the engine's result.
int shortDistancePass(int** state, int** age, int** hs, int** barrier, int stepID);
int longDistancePass(int** state, int** age, int** hs, int stepID);

}  // namespace testing
}  // namespace sporvel

#endif
