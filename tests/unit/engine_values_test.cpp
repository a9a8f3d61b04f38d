// The engine and the rules read the values they are given and draw from the
// generator they are given: with every exported variable the rules know of
// set to other values and the process-wide generator elsewhere, they give
// what they give with the right values in those variables, and leave the
// process-wide generator and rndPixel alone.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "dispersal/dispersal.h"
#include "dispersal_support.h"
#include "random/random.h"
#include "run_copy.h"
#include "sporvel.h"
#include "threads/threads.h"

namespace sporvel {
namespace {

using testing::DispersalParams;

constexpr int kRows = 61, kCols = 70;

struct ThreadSetting {
  explicit ThreadSetting(int threadCount) {
    svSetThreads(&threadCount);
    threads::setMinimumShare(1);  // every sweep split, however small
  }
  ~ThreadSetting() {
    int off = 0;
    svSetThreads(&off);
    threads::setMinimumShare(0);
  }
};

// The values of the run, and the exported variables set to them (right) or
// to others that change every outcome when read (wrong): a smaller grid, a
// shorter kernel, other ages, no long-distance dispersal, no barrier.
DispersalValues runValues() {
  DispersalValues v;
  v.rows = kRows;
  v.cols = kCols;
  v.dispDist = 4;
  v.kernel = {0.7, 0.45, 0.25, 0.1};
  v.iniMatAge = 2;
  v.fullMatAge = 5;
  v.propaguleProd = {0.3, 0.6, 0.85};
  v.lddFreq = 0.3;
  v.lddMinDist = 2;
  v.lddMaxDist = 9;
  v.useBarrier = true;
  v.barrierType = 1;
  v.envChgSteps = 2;
  return v;
}

class Exported {
 public:
  explicit Exported(bool right)
      : params_(right ? kRows : kRows - 5, right ? kCols : kCols - 7,
                right ? std::vector<double>{0.7, 0.45, 0.25, 0.1}
                      : std::vector<double>{0.05, 0.9, 0.02, 0.6, 0.3, 0.8},
                right ? 2 : 3, right ? 5 : 4,
                right ? std::vector<double>{0.3, 0.6, 0.85} : std::vector<double>{0.05}) {
    if (right) {
      lddFreq = 0.3;
      lddMinDist = 2;
      lddMaxDist = 9;
      useBarrier = true;
      barrierType = 1;
      envChgSteps = 2;
    } else {
      dispDist = 2;  // the first two of its six entries
      lddFreq = 0.0;
      lddMinDist = 5;
      lddMaxDist = 30;
      useBarrier = false;
      barrierType = 2;
      envChgSteps = 0;
    }
  }

 private:
  DispersalParams params_;
  struct KeepSteps {
    int steps = envChgSteps;
    ~KeepSteps() { envChgSteps = steps; }
  } keepSteps_;
};

struct Land {
  std::vector<int> state, age, barrier, hs[2];  // hs: before and after the change
};

// Sources of every age class, lost and no-data cells, a barrier dense
// enough to block some seeds; suitability masked by it.
Land makeLand(unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  const size_t n = static_cast<size_t>(kRows) * kCols;
  Land l;
  l.state.assign(n, 0);
  l.age.assign(n, 0);
  l.barrier.assign(n, 0);
  for (size_t i = 0; i < n; ++i) {
    const double x = u(rng);
    if (x < 0.12) {
      l.state[i] = 1;
      l.age[i] = static_cast<int>(u(rng) * 7);
    } else if (x < 0.14) {
      l.state[i] = u(rng) < 0.5 ? 29900 : -9999;
    }
    if (u(rng) < 0.04) l.barrier[i] = 1;
  }
  for (auto& hs : l.hs) {
    hs.resize(n);
    for (size_t i = 0; i < n; ++i)
      hs[i] = l.barrier[i] == 1 || u(rng) < 0.1 ? 0 : 1 + static_cast<int>(u(rng) * 1000);
  }
  return l;
}

struct Copy : RunCopy {
  explicit Copy(const Land& l, AgeLayout layout = AgeLayout{})
      : RunCopy(kRows, kCols, l.state, l.age, l.hs[0], l.barrier, layout) {}
  // (on the ints: the caller pulls before and pushes after)
  void change(const Land& l) { changeEnvironment(l.hs[1]); }
};

struct Outcome {
  std::vector<int> counts, state, age;
  std::uint32_t random = 0;
};

// Six dispersal steps of the engine with these values, an environmental
// change before the fourth.
Outcome runEngine(const Land& land, const DispersalValues& values, std::uint32_t seed) {
  Copy copy(land);
  std::unique_ptr<DispersalEngine> engine = makeDefaultEngine();
  Generator random;
  random.state = seed;
  Outcome out;
  if (!engine->prepare(values, random, threads::count())) {
    ADD_FAILURE() << "no memory";
    return out;
  }
  engine->beginEnvironmentalStep(copy.step());
  for (int step = 1; step <= 6; ++step) {
    const int stepID = 100 + step;
    if (step == 4) {
      engine->settleAges(copy.step());
      copy.pull();
      copy.change(land);
      copy.push();
      engine->beginEnvironmentalStep(copy.step());
    }
    out.counts.push_back(engine->shortDistance(copy.step(), stepID));
    out.counts.push_back(engine->longDistance(copy.step(), stepID));
    engine->ageOccupied(copy.step(), stepID);
  }
  engine->settleAges(copy.step());
  copy.pull();
  out.state = copy.cells[0];
  out.age = copy.cells[1];
  out.random = random.state;
  return out;
}

void expectSame(const Outcome& got, const Outcome& want, const std::string& what) {
  EXPECT_EQ(got.counts, want.counts) << what;
  EXPECT_TRUE(got.state == want.state) << what << ": other states";
  EXPECT_TRUE(got.age == want.age) << what << ": other ages";
  EXPECT_EQ(got.random, want.random) << what << ": other draws";
}

TEST(EngineValues, TheEngineReadsItsValuesNotTheExportedVariables) {
  const DispersalValues values = runValues();
  for (const int threadCount : {1, 3}) {
    const ThreadSetting setting(threadCount);
    for (unsigned id = 0; id < 3; ++id) {
      const std::string what =
          "landscape " + std::to_string(id) + ", " + std::to_string(threadCount) + " threads";
      const Land land = makeLand(id);
      Outcome want;
      {
        const Exported right(true);
        want = runEngine(land, DispersalValues::fromExported(), 7 + id);
      }
      ASSERT_GT(want.counts[1] + want.counts[3], 0) << what << ": no seed settled";
      const Exported wrong(false);
      processGenerator().state = 12345;
      rndPixel = {-7, -7};
      expectSame(runEngine(land, values, 7 + id), want, what);
      EXPECT_EQ(processGenerator().state, 12345u) << what << ": the process-wide generator drew";
      EXPECT_TRUE(rndPixel.row == -7 && rndPixel.col == -7) << what << ": rndPixel written";
      // The fixture shows the fault: the wrong values give another outcome.
      const Outcome other = runEngine(land, DispersalValues::fromExported(), 7 + id);
      EXPECT_FALSE(other.counts == want.counts && other.state == want.state) << what;
      if (HasFailure()) return;
    }
  }
}

// The rules on values against the exported model functions on the same
// values in the exported variables, from the same generator state.
TEST(EngineValues, TheRulesReadTheirValuesNotTheExportedVariables) {
  const DispersalValues values = runValues();
  const Land land = makeLand(11);
  Copy copy(land);
  int** state = copy.rows[0].data();
  int** age = copy.rows[1].data();
  int** hs = copy.rows[2].data();
  int** barrier = copy.rows[3].data();
  std::mt19937 rng(5);
  int colonized = 0, blocked = 0, settled = 0;
  for (int i = 0; i < 4000; ++i) {
    const int row = static_cast<int>(rng() % kRows), col = static_cast<int>(rng() % kCols);
    const int row2 = row + static_cast<int>(rng() % 9) - 4,
              col2 = col + static_cast<int>(rng() % 9) - 4;
    const std::uint32_t seed = static_cast<std::uint32_t>(rng());
    const svPixel pixel = {row2, col2};
    const Pixel at = {row2, col2};
    bool source = false, block = false, settles = false;
    svPixel offset{};
    Generator right;
    {
      const Exported exported(true);
      seedRandom(seed);
      source =
          svSrcCell(row, col, state, age, 101, hs[row][col] > 0 ? hs[row][col] : 1000, barrier);
      if (row2 >= 0 && row2 < kRows && col2 >= 0 && col2 < kCols)
        block = svIntersectsBarrier(row, col, row2, col2, barrier);
      svRandomPixel(&offset);
      settles = svSinkCellCheck(pixel, state, hs);
      right = processGenerator();
    }
    const Exported wrong(false);
    processGenerator().state = 1;
    Generator random;
    random.state = seed;
    EXPECT_EQ(rules::srcCell(values, random, row, col, state, age, 101,
                             hs[row][col] > 0 ? hs[row][col] : 1000, barrier),
              source);
    if (row2 >= 0 && row2 < kRows && col2 >= 0 && col2 < kCols) {
      EXPECT_EQ(rules::intersectsBarrier(values, row, col, row2, col2, barrier), block);
    }
    const Pixel got = rules::randomPixel(values, random);
    EXPECT_TRUE(got.row == offset.row && got.col == offset.col);
    EXPECT_EQ(rules::sinkCellCheck(values, random, at, state, hs), settles);
    EXPECT_EQ(random.state, right.state) << "other draws";
    EXPECT_EQ(processGenerator().state, 1u);
    colonized += source;
    blocked += block;
    settled += settles;
    if (HasFailure()) return;
  }
  // Each outcome met.
  EXPECT_GT(colonized, 0);
  EXPECT_GT(blocked, 0);
  EXPECT_GT(settled, 0);
}

}  // namespace
}  // namespace sporvel
