// The engine's sweeps that draw nothing (the bits of the grids, the barrier
// blocks, the ageing and settling of every row) run on several threads when
// the grid is worth it.
// Every pass must then still give the literal passes' results, grids and
// draws, and the engine's marks, bits and lists must hold: on grids above
// the size that splits them, whose parts end at ragged rows, and on small
// grids split regardless, into more parts than some have rows.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "dispersal/dispersal.h"
#include "dispersal/engine/engine.h"
#include "dispersal_support.h"
#include "oracle/literal_engine.h"
#include "random/random.h"
#include "run_copy.h"
#include "same_steps.h"
#include "sporvel.h"
#include "threads/threads.h"

namespace sporvel {
namespace {

using testing::DispersalParams;

// The thread count and the least share of a thread while alive (0: the
// default share).
struct ThreadSetting {
  ThreadSetting(int threadCount, std::size_t share) {
    svSetThreads(&threadCount);
    threads::setMinimumShare(share);
  }
  ~ThreadSetting() {
    int off = 0;
    svSetThreads(&off);
    threads::setMinimumShare(0);
  }
};

struct Land {
  int rows = 0, cols = 0;
  std::vector<int> state, age, barrier, hs[2];  // hs: before and after the change
};

struct Copy : RunCopy {
  explicit Copy(const Land& l, AgeLayout layout = AgeLayout{})
      : RunCopy(l.rows, l.cols, l.state, l.age, l.hs[0], l.barrier, layout) {}
  // The driver's work between two environmental change steps.
  // (on the ints: the caller pulls before and pushes after)
  void change(const Land& l) { changeEnvironment(l.hs[1]); }
};

// Suitability already masked by the barrier cells, as the driver leaves it.
Land makeLand(std::mt19937& rng, int rows, int cols, double occupied, double barrier) {
  std::uniform_real_distribution<double> u(0.0, 1.0);
  Land l;
  l.rows = rows;
  l.cols = cols;
  const size_t n = static_cast<size_t>(rows) * cols;
  l.state.assign(n, 0);
  l.age.assign(n, 0);
  l.barrier.assign(n, 0);
  for (size_t i = 0; i < n; ++i) {
    const double x = u(rng);
    if (x < occupied) {
      l.state[i] = 1;
      l.age[i] = static_cast<int>(u(rng) * 6);
    } else if (x < occupied + 0.01) {
      l.state[i] = u(rng) < 0.5 ? 29900 : -9999;
    }
    // Barrier cells alone in most of their blocks, so that a block missed
    // or a row of them skipped lets a seed through.
    if (u(rng) < barrier) l.barrier[i] = 1;
  }
  for (auto& hs : l.hs) {
    hs.resize(n);
    for (size_t i = 0; i < n; ++i)
      hs[i] = l.barrier[i] == 1 || u(rng) < 0.15 ? 0 : 1 + static_cast<int>(u(rng) * 1000);
  }
  return l;
}

// Five dispersal steps, the third after an environmental change, with the
// literal passes and with the engine on copies of the landscape, from the
// same generator states; every pass compared.
void expectSameSteps(const Land& land, unsigned seed, const std::string& what) {
  Copy literal(land), fast(land, AgeLayout::forValues(iniMatAge, fullMatAge, 5));
  steptest::StepPlan plan;
  plan.changeAt = 3;
  steptest::expectSameSteps(
      literal, fast, [&](Copy& copy) { copy.change(land); }, seed, 5, seed % 2 == 0, what, nullptr,
      plan);
}

TEST(EngineThreads, LargeGridsSplitAtRaggedRowsGiveTheLiteralPasses) {
  // 517 x 509 cells: 4 parts with 4 threads and 3 with 3 under the default
  // share, of rows and of blocks of 8 rows that do not divide evenly. A
  // sparse range whose ages are deferred, and a dense one aged cell by cell.
  struct Case {
    double occupied;
    std::vector<double> kernel;
    int iniAge, fullAge;
  };
  const Case cases[] = {{0.03, {0.9, 0.5, 0.3, 0.2, 0.1}, 1, 1}, {0.5, {0.2, 0.1, 0.05}, 2, 5}};
  unsigned id = 0;
  for (const Case& c : cases) {
    std::mt19937 rng(id + 1);
    const Land land = makeLand(rng, 517, 509, c.occupied, 0.01);
    DispersalParams params(land.rows, land.cols, c.kernel, c.iniAge, c.fullAge, {0.3, 0.6, 0.9});
    useBarrier = true;
    lddFreq = 0.05;
    lddMinDist = 3;
    lddMaxDist = 40;
    for (const int threadCount : {1, 3, 4}) {
      barrierType = 1 + static_cast<int>(id % 2);
      const ThreadSetting setting(threadCount, 0);
      ASSERT_EQ(engine::rowParts(land.rows, land.cols, threads::count(), 1), threadCount);
      expectSameSteps(land, id++,
                      "occupied " + std::to_string(c.occupied) + ", " +
                          std::to_string(threadCount) + " threads, barrier type " +
                          std::to_string(barrierType));
      if (HasFatalFailure()) return;
    }
  }
}

TEST(EngineThreads, SmallGridsInMorePartsThanSomeHaveRowsGiveTheLiteralPasses) {
  for (unsigned id = 0; id < 120; ++id) {
    std::mt19937 rng(id + 100);
    const int rows = 1 + static_cast<int>(rng() % 24), cols = 1 + static_cast<int>(rng() % 140);
    const Land land = makeLand(rng, rows, cols, id % 3 == 0 ? 0.5 : 0.05, 0.05);
    DispersalParams params(rows, cols, {0.6, 0.3}, 1 + static_cast<int>(id % 2), 3, {0.5, 0.8});
    useBarrier = id % 4 != 0;
    barrierType = 1 + static_cast<int>(id % 2);
    lddFreq = 0.2;
    lddMinDist = 1;
    lddMaxDist = 12;
    const ThreadSetting setting(3 + static_cast<int>(id % 3), 1);
    expectSameSteps(land, id, "small case " + std::to_string(id));
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace sporvel
