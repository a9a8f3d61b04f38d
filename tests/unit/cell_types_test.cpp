// A run keeps its grids in the narrowest cell types that hold the model's
// values: 16-bit states and suitability, a byte of barrier, ages in a byte
// where their layout allows, a bit of no-dispersal occupancy. These tests
// hold them at their edges to the wide ages and to the literal passes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "dispersal/dispersal.h"
#include "oracle/literal_engine.h"
#include "run_support.h"
#include "test_support.h"

namespace fs = std::filesystem;
using sporvel::AgeLayout;

namespace {

TEST(CellTypes, AgesTakeAByteExactlyWhereTheirCapAndPendingPassesFitOne) {
  struct Case {
    int ini, full, dispSteps;
    int width, bias, cap;
  };
  const Case cases[] = {
      {1, 1, 1, 1, 1, 1},           {1, 254, 1, 1, 1, 254},
      {254, 1, 1, 1, 1, 254},       {1, 255, 1, 4, 0, -1},
      {1, 254, 2, 4, 0, -1},        {1, 156, 99, 1, 99, 156},
      {1, 157, 99, 4, 0, -1},       {300, 2, 1, 4, 0, -1},
      {1, 2147483647, 1, 4, 0, -1}, {2147483647, 1, 99, 4, 0, -1},
  };
  for (const Case& c : cases) {
    const AgeLayout l = AgeLayout::forValues(c.ini, c.full, c.dispSteps);
    const std::string what =
        std::to_string(c.ini) + "/" + std::to_string(c.full) + "/" + std::to_string(c.dispSteps);
    EXPECT_EQ(l.width, c.width) << what;
    EXPECT_EQ(l.bias, c.bias) << what;
    EXPECT_EQ(l.cap, c.cap == -1 ? 2147483647 : c.cap) << what;
    // Every age up to the cap and beyond it, and every pending count up to
    // the bias, read back as the age stopped at the cap; the cells fit.
    for (long long age : {0LL, 1LL, 253LL, 254LL, 255LL, 256LL, 100000LL, 2147483647LL}) {
      const int cell = l.cellOf(age);
      EXPECT_EQ(l.ageOf(cell), std::min<long long>(age, l.cap)) << what << " age " << age;
      if (l.width == 1) {
        EXPECT_LE(cell, 255) << what;
      }
      for (int pending = 0; pending <= l.bias; ++pending) {
        const int young = l.bias - pending;  // colonized with `pending` passes to come
        EXPECT_GE(young, 0);
        EXPECT_EQ(l.ageOf(young, pending), 0) << what;
      }
    }
  }
}

// A small landscape: an initial range, suitability that changes with every
// step (so occupied cells lose their habitat), a barrier and no data.
struct Land {
  int rows, cols;
  std::vector<int> ini, barrier;
  std::vector<std::vector<int>> hs;
};

Land makeLand(int rows, int cols, int steps, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> pct(0, 99), suit(1, 1000);
  Land l{rows, cols, {}, {}, {}};
  const size_t n = static_cast<size_t>(rows) * cols;
  for (size_t i = 0; i < n; ++i) {
    const int p = pct(rng);
    l.ini.push_back(p < 3 ? -9999 : p < 25 ? 1 : 0);
    l.barrier.push_back(pct(rng) < 6 ? 1 : 0);
  }
  for (int j = 0; j < steps; ++j) {
    std::vector<int> hs;
    for (size_t i = 0; i < n; ++i) {
      const int p = pct(rng);
      hs.push_back(l.ini[i] == -9999 ? -9999 : p < 15 ? 0 : suit(rng));
    }
    l.hs.push_back(hs);
  }
  return l;
}

struct RunCase {
  int ini, full, dispSteps, envSteps, cols;
};

std::string writeCase(const RunCase& c, const fs::path& dir, unsigned seed) {
  const int rows = 5;
  const Land land = makeLand(rows, c.cols, c.envSteps, seed);
  const fs::path in = dir / "in";
  fs::create_directories(in);
  auto write = [&](const std::string& name, const std::vector<int>& cells) {
    std::ofstream(in / name) << testsupport::gridFileText(rows, c.cols, cells);
  };
  write("ini.asc", land.ini);
  write("bar.asc", land.barrier);
  for (int j = 0; j < c.envSteps; ++j) write("hs" + std::to_string(j + 1) + ".asc", land.hs[j]);
  std::ofstream p(dir / "params.txt");
  p << "nrRows " << rows << "\nnrCols " << c.cols << "\niniDist " << (in / "ini").string()
    << "\nhsMap " << (in / "hs").string() << "\nbarrier " << (in / "bar").string()
    << "\nbarrierType strong\nenvChgSteps " << c.envSteps << "\ndispSteps " << c.dispSteps
    << "\ndispDist 2\ndispKernel 0.6 0.3\niniMatAge " << c.ini << "\nfullMatAge " << c.full
    << "\npropaguleProd";
  for (int a = 0; a < std::max(c.full - c.ini, 1); ++a)
    p << ' ' << 0.2 + 0.7 * a / (c.full - c.ini + 1.0);
  p << "\nrcThreshold 0\nlddFreq 0.05\nlddMinDist 1\nlddMaxDist 4\nfullOutput true\nreplicateNb 2"
       "\nsimulName out\n";
  return (dir / "params.txt").string();
}

// The largest code in the grids a run wrote whose name holds `part`.
int largestCode(const testsupport::RunOutput& run, const std::string& part) {
  int most = -32768;
  for (const auto& file : run.files) {
    if (file.first.find(part) == std::string::npos) continue;
    std::istringstream text(file.second);
    std::string line;
    for (int k = 0; k < 6 && std::getline(text, line);) ++k;  // the header
    for (int v; text >> v;) most = std::max(most, v);
  }
  return most;
}

TEST(CellTypes, RunsAtTheEdgesOfTheCellTypesGiveTheFilesOfWideAgesAndOfTheLiteralPasses) {
  // Ages at the byte layout's edges (a cap of 254 with one pending pass, 255
  // and 256; 156 with 99 pending, 157), runs long enough that colonized
  // cells grow past iniMatAge and the cap; grids of the widths at which the
  // bit rows gain a word; the largest stepIDs and lost-habitat codes.
  const RunCase cases[] = {
      {253, 254, 1, 298, 9}, {253, 255, 1, 298, 9}, {253, 256, 1, 298, 9}, {150, 156, 99, 3, 65},
      {150, 157, 99, 3, 65}, {1, 1, 2, 3, 1},       {1, 3, 2, 3, 63},      {1, 3, 2, 3, 64},
      {2, 4, 3, 3, 65},      {1, 2, 2, 3, 128},     {1, 2, 2, 3, 129},
  };
  const testsupport::TempDir temp;
  const fs::path root = temp.file("cases");
  unsigned id = 0;
  for (const RunCase& c : cases) {
    const std::string what = "ages " + std::to_string(c.ini) + "-" + std::to_string(c.full) + ", " +
                             std::to_string(c.envSteps) + " x " + std::to_string(c.dispSteps) +
                             " steps, " + std::to_string(c.cols) + " columns";
    const fs::path dir = root / std::to_string(id);
    const std::string params = writeCase(c, dir, 40 + id++);
    const testsupport::RunOutput narrow = testsupport::runMigrationIn(dir / "a", params, 7);
    sporvel::RunHooks wide;
    wide.wideAges = true;
    const testsupport::RunOutput ints =
        testsupport::runMigrationIn(dir / "b", params, 7, nullptr, true, &wide);
    auto literal = sporvel::oracle::makeLiteralEngine();
    const testsupport::RunOutput oracle =
        testsupport::runMigrationIn(dir / "c", params, 7, literal.get(), true, &wide);
    ASSERT_EQ(narrow.result, c.envSteps) << what << ": " << narrow.console;
    EXPECT_EQ(narrow.files.size(), static_cast<size_t>(2 * (c.envSteps * c.dispSteps + 3))) << what;
    EXPECT_TRUE(narrow.files == ints.files) << what << ": the byte ages differ from the int ones";
    EXPECT_TRUE(narrow.files == oracle.files)
        << what << ": the engine differs from the literal passes";
    if (c.envSteps == 298) {
      // The last stepIDs and their decolonized codes, in 16 bits.
      EXPECT_GE(largestCode(narrow, "_raster"), 29701) << what;
    }
    if (c.dispSteps == 99) {
      // A cell that lost its habitat shows 29900 plus the steps since: 29999 after the last.
      EXPECT_EQ(largestCode(narrow, "_step_"), 29999) << what;
    }
    if (HasFailure()) return;
  }
}

}  // namespace
