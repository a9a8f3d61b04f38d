// Threads and the inputs kept for later replicates change nothing a user can
// see: whole runs on random scenarios write the same files and print the same
// text for 1, 2 and 4 threads, with and without the cache, also when a step
// grid cannot be written; every replicate runs on the grids its call read,
// whatever happens to the files meanwhile; the thread count follows its
// settings.
#include "threads/threads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "context/context.h"

#if defined(__linux__)
#include <fcntl.h>
#include <sys/stat.h>
#endif

#include "console/console.h"
#include "grid/grid.h"
#include "migrate/migrate.h"
#include "params/params.h"
#include "run_support.h"
#include "sporvel.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace sporvel {
namespace {

using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

// Sets the thread count, the cache budget and (for small grids) the least
// share of a thread while alive; restores the defaults after.
struct Settings {
  Settings(int threadCount, int cacheMiB) {
    svSetThreads(&threadCount);
    svSetCacheBudget(&cacheMiB);
    threads::setMinimumShare(1);
  }
  ~Settings() {
    int off = 0, defaultBudget = -1;
    svSetThreads(&off);
    svSetCacheBudget(&defaultBudget);
    threads::setMinimumShare(0);
  }
};

std::string gridText(int rows, int cols, const std::vector<int>& cells, double xll = 10.5) {
  testsupport::GridHeader header;
  header.xll = xll;
  header.yll = -3;
  header.cellSize = 25;
  return testsupport::gridFileText(rows, cols, cells, header);
}

// A random scenario: every option of a run drawn, with grids up to 30 x 30
// (the least share of 1 gives even those every thread). replicates above 0
// sets replicateNb; wide puts cells that do not fit 16 bits in the initial
// distribution. Each file has a header of its own, so that a run whose
// final grid took the wrong file's header shows it.
std::string writeScenario(unsigned id, const fs::path& dir, int replicates = 0, bool wide = false) {
  std::mt19937 rng(id);
  auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  const int rows = pick(1, 30), cols = pick(1, 30), envSteps = pick(1, 3);
  const size_t n = static_cast<size_t>(rows) * cols;
  std::vector<int> ini(n), bar(n);
  for (int& v : ini) v = pick(0, 9) < 3 ? 1 : pick(0, 19) == 0 ? -9999 : 0;
  if (wide) ini[static_cast<size_t>(pick(0, static_cast<int>(n) - 1))] = -40000;
  for (int& v : bar) v = pick(0, 12) == 0 ? 1 : 0;
  const fs::path in = dir / "in";
  fs::create_directories(in);
  writeFile((in / "ini.asc").string(), gridText(rows, cols, ini));
  writeFile((in / "bar.asc").string(), gridText(rows, cols, bar, 7.25));
  for (int j = 1; j <= envSteps; ++j) {
    std::vector<int> hs(n);
    for (int& v : hs) v = pick(0, 9) < 2 ? 0 : pick(0, 29) == 0 ? -9999 : pick(1, 1000);
    writeFile((in / ("hs" + std::to_string(j) + ".asc")).string(),
              gridText(rows, cols, hs, 100.0 + j));
  }
  const int dist = pick(1, 4);
  std::ostringstream p;
  p << "nrRows " << rows << "\nnrCols " << cols << "\niniDist " << (in / "ini").string()
    << "\nhsMap " << (in / "hs").string() << "\n";
  if (id % 3 > 0)
    p << "barrier " << (in / "bar").string() << "\nbarrierType "
      << (id % 3 == 1 ? "weak" : "strong") << "\n";
  p << "envChgSteps " << envSteps << "\ndispSteps " << pick(1, 3) << "\ndispDist " << dist
    << "\ndispKernel";
  for (int d = 0; d < dist; ++d) p << ' ' << pick(1, 100) / 100.0;
  const int ini1 = pick(1, 2), full = ini1 + pick(0, 2);
  p << "\niniMatAge " << ini1 << "\nfullMatAge " << full << "\npropaguleProd";
  for (int a = 0; a < std::max(full - ini1, 1); ++a) p << ' ' << pick(1, 100) / 100.0;
  p << "\nrcThreshold " << (id % 2 == 0 ? 0 : pick(1, 900)) << "\nlddFreq "
    << (id % 4 == 0 ? 0.0 : pick(1, 100) / 100.0) << "\nlddMinDist 1\nlddMaxDist " << pick(2, 9)
    << "\nfullOutput " << (id % 5 < 3 ? "true" : "false") << "\nreplicateNb ";
  const int randomReplicates = pick(1, 3);
  p << (replicates > 0 ? replicates : randomReplicates) << "\nsimulName out\n";
  writeFile((dir / "params.txt").string(), p.str());
  return (dir / "params.txt").string();
}

using RunFiles = testsupport::RunOutput;

// blockedStepFile: a directory made where a step grid should go, so that its
// write fails. The scenarios hold odd state codes, which the inputs' rules
// would refuse, to compare the threaded sweeps on them too.
RunFiles runIn(const fs::path& dir, const std::string& params, int seed,
               const std::string& blockedStepFile = "") {
  fs::remove_all(dir);
  if (!blockedStepFile.empty()) fs::create_directories(dir / "out" / blockedStepFile);
  return testsupport::runMigrationIn(dir, params, seed, nullptr, false);
}

void expectSameRun(const RunFiles& a, const RunFiles& b, const std::string& what) {
  EXPECT_EQ(a.result, b.result) << what;
  EXPECT_EQ(a.console, b.console) << what;
  ASSERT_EQ(a.files.size(), b.files.size()) << what;
  for (size_t f = 0; f < a.files.size(); ++f) {
    EXPECT_EQ(a.files[f].first, b.files[f].first) << what;
    EXPECT_TRUE(a.files[f].second == b.files[f].second) << what << ": " << a.files[f].first;
  }
}

TEST(Threads, WholeRunsAreTheSameForEveryThreadCountAndWithTheCache) {
  TempDir tmp;
  int filesCompared = 0;
  for (unsigned id = 0; id < 60; ++id) {
    const fs::path dir = fs::path(tmp.file(std::to_string(id)));
    const std::string params = writeScenario(id, dir);
    RunFiles reference;
    {
      const Settings one(1, 0);  // today's path: one thread, nothing kept
      reference = runIn(dir / "ref", params, static_cast<int>(id));
    }
    ASSERT_NE(reference.result, -1) << "case " << id << ": " << reference.console;
    for (int threadCount : {1, 2, 4}) {
      const Settings s(threadCount, 64);
      const RunFiles run =
          runIn(dir / ("t" + std::to_string(threadCount)), params, static_cast<int>(id));
      expectSameRun(run, reference,
                    "case " + std::to_string(id) + ", " + std::to_string(threadCount) + " threads");
      filesCompared += static_cast<int>(run.files.size());
    }
    if (HasFailure()) return;
  }
  EXPECT_GT(filesCompared, 500);
}

TEST(Threads, AStepGridThatCannotBeWrittenFailsTheRunAtTheSamePoint) {
  // The step grids of the later steps are written while the next step runs;
  // a failed one still stops the run before its next statistics row.
  TempDir tmp;
  for (unsigned id : {0u, 5u, 10u}) {  // full output, with replicates and steps
    const fs::path dir = fs::path(tmp.file(std::to_string(id)));
    const std::string params = writeScenario(id, dir);
    for (const char* blocked : {"out1_step_101.asc", "out_step_102.asc", "out2_step_201.asc",
                                "out_step_101.asc", "out1_raster.asc"}) {
      RunFiles reference;
      {
        const Settings one(1, 0);
        reference = runIn(dir / "ref", params, 3, blocked);
      }
      for (int threadCount : {2, 4}) {
        const Settings s(threadCount, 64);
        const RunFiles run = runIn(dir / "t", params, 3, blocked);
        expectSameRun(run, reference,
                      "case " + std::to_string(id) + ", " + blocked + ", " +
                          std::to_string(threadCount) + " threads");
      }
    }
  }
}

// ---- the settings ------------------------------------------------------------

#if defined(_WIN32)
int setenv(const char* name, const char* value, int) { return _putenv_s(name, value); }
int unsetenv(const char* name) { return _putenv_s(name, ""); }
#endif

class Environment {
 public:
  Environment(const char* name, const char* value) : name_(name) {
    const char* old = std::getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    if (value != nullptr)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~Environment() {
    if (had_)
      setenv(name_, old_.c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  bool had_ = false;
  std::string old_;
};

TEST(Threads, TheCountFollowsItsSettings) {
  const Environment noSlurm("SLURM_CPUS_PER_TASK", nullptr), noOmp("OMP_NUM_THREADS", nullptr),
      noOwn("SPORVEL_THREADS", nullptr);
  const int cores = threads::defaultCount();
  EXPECT_GE(cores, 1);
  EXPECT_LE(cores, threads::kDefaultCap);
  EXPECT_EQ(threads::count(), cores);
  {
    const Environment slurm("SLURM_CPUS_PER_TASK", "1");
    EXPECT_EQ(threads::count(), 1);
    const Environment own("SPORVEL_THREADS", "3");  // the user's own word wins
    EXPECT_EQ(threads::count(), 3);
  }
  {
    const Environment omp("OMP_NUM_THREADS", "1");
    EXPECT_EQ(threads::defaultCount(), 1);
  }
  for (const char* bad : {"0", "-2", "two", "", "3x"}) {
    const Environment own("SPORVEL_THREADS", bad);
    EXPECT_EQ(threads::count(), cores) << bad;
  }
  {
    const Environment own("SPORVEL_THREADS", "5");
    int two = 2;
    svSetThreads(&two);
    EXPECT_EQ(threads::count(), 2);
    int off = 0;
    svSetThreads(&off);
    EXPECT_EQ(threads::count(), 5);
    const Environment many("SPORVEL_THREADS", "100000");
    EXPECT_EQ(threads::count(), threads::kMaxThreads);
  }
}

TEST(Threads, TheCacheBudgetFollowsItsSettings) {
  const Environment none("SPORVEL_CACHE_MB", nullptr);
  EXPECT_EQ(cacheBudgetBytes(), std::size_t(kDefaultCacheMiB) << 20);
  {
    const Environment env("SPORVEL_CACHE_MB", "0");
    EXPECT_EQ(cacheBudgetBytes(), 0u);
    int mib = 7;
    svSetCacheBudget(&mib);
    EXPECT_EQ(cacheBudgetBytes(), std::size_t{7} << 20);
    int reset = -1;
    svSetCacheBudget(&reset);
    EXPECT_EQ(cacheBudgetBytes(), 0u);
  }
  const Environment bad("SPORVEL_CACHE_MB", "lots");
  EXPECT_EQ(cacheBudgetBytes(), std::size_t(kDefaultCacheMiB) << 20);
}

TEST(Threads, PartsAreInOrderAndCoverEverything) {
  for (size_t n : {size_t{0}, size_t{1}, size_t{7}, size_t{64}, size_t{1000}}) {
    for (int parts : {1, 2, 3, 4, 8}) {
      size_t expected = 0;
      for (int i = 0; i < parts; ++i) {
        size_t begin, end;
        threads::partRange(n, parts, i, begin, end);
        EXPECT_EQ(begin, expected);
        EXPECT_LE(end - begin, n / parts + 1);
        expected = end;
      }
      EXPECT_EQ(expected, n);
    }
  }
  // Items weighed by their units: as many parts as the units are worth,
  // never more than the items, and every item in exactly one part.
  threads::setMinimumShare(100);
  struct Case {
    size_t n, weight;
    int threadCount, parts;
  };
  const Case cases[] = {
      {0, 1000, 4, 1}, {3, 1000, 8, 3}, {1000, 1, 4, 4},         {1000, 0, 4, 1},
      {250, 1, 4, 2},  {5, 100, 4, 4},  {SIZE_MAX / 2, 7, 4, 4}, {4, SIZE_MAX / 2, 16, 4},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(threads::partsForItems(c.n, c.weight, c.threadCount), c.parts)
        << c.n << " x " << c.weight;
    if (c.n > 10000) continue;
    std::vector<int> seen(c.n, 0);
    const int parts =
        threads::forEachPart(c.n, c.weight, c.threadCount, [&](size_t begin, size_t end, int) {
          for (size_t i = begin; i < end; ++i) ++seen[i];
        });
    EXPECT_EQ(parts, c.parts);
    EXPECT_EQ(seen, std::vector<int>(c.n, 1));
  }
  threads::setMinimumShare(0);
  // Every part runs once, whatever the team.
  for (int size : {1, 2, 4, 8}) {
    threads::Team team(size);
    for (int round = 0; round < 50; ++round) {
      std::vector<int> ran(static_cast<size_t>(team.size()), 0);
      team.run([&](int part) { ++ran[static_cast<size_t>(part)]; });
      EXPECT_EQ(ran, std::vector<int>(static_cast<size_t>(team.size()), 1));
    }
  }
}

// Later replicates take over what the first made of its inputs (the set-up
// state and barrier grids, each step's prepared suitability grid and its
// count, the header values of the file read last): the same files and text
// as a run that prepares them again, with nothing kept (budget 0).
TEST(InputSnapshot, ReplicatesThatTakeOverTheirInputsRunAsThoseThatPrepareThem) {
  TempDir tmp;
  for (unsigned id = 0; id < 40; ++id) {
    const fs::path dir = fs::path(tmp.file(std::to_string(id)));
    const std::string params = writeScenario(id, dir, 2 + static_cast<int>(id % 3), id % 5 == 0);
    RunFiles reference;
    {
      const Settings off(1, 0);
      reference = runIn(dir / "ref", params, static_cast<int>(id));
    }
    ASSERT_NE(reference.result, -1) << "case " << id << ": " << reference.console;
    for (int threadCount : {1, 4}) {
      const Settings on(threadCount, 64);
      expectSameRun(runIn(dir / ("t" + std::to_string(threadCount)), params, static_cast<int>(id)),
                    reference, "case " + std::to_string(id));
    }
    if (HasFailure()) return;
  }
}

// Input texts of 12 x 9 cells for a run of three replicates, and the same
// texts changed in place, byte for byte as long (so that a file system whose
// stamps only count seconds could not tell them apart).
struct ChangedInputs {
  static constexpr int kRows = 12, kCols = 9;
  std::vector<int> startCells, barCells, hsCells;
  std::string ini, bar, hs1, hs2;
  ChangedInputs() {
    const std::vector<int> open(static_cast<size_t>(kRows) * kCols, 0);
    startCells = barCells = open;
    hsCells.assign(open.size(), 800);
    startCells[static_cast<size_t>(6) * kCols + 2] = 1;
    for (int r = 0; r < kRows; ++r) barCells[static_cast<size_t>(r) * kCols + 4] = r % 3 == 0;
    for (int c = 0; c < kCols; ++c) hsCells[c] = 0;
    hsCells[20] = -9999;
    ini = gridText(kRows, kCols, startCells);
    bar = gridText(kRows, kCols, barCells, 7.25);
    hs1 = gridText(kRows, kCols, hsCells, 101);
    hs2 = gridText(kRows, kCols, hsCells, 102);
  }
  static std::string params(const std::string& in, const std::string& tail = "") {
    return "nrRows 12\nnrCols 9\niniDist " + in + "ini\nhsMap " + in + "hs\nbarrier " + in +
           "bar\nbarrierType strong\nenvChgSteps 2\ndispSteps 2\ndispDist 2\n"
           "dispKernel 0.9 0.6\niniMatAge 1\nfullMatAge 1\npropaguleProd 1\n"
           "rcThreshold 500\nlddFreq 0.2\nlddMinDist 1\nlddMaxDist 4\n"
           "fullOutput true\nreplicateNb 3\nsimulName out\n" +
           tail;
  }
  static std::string changed(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.rfind(from);
    EXPECT_NE(at, std::string::npos);
    EXPECT_EQ(from.size(), to.size());
    text.replace(at, from.size(), to);
    return text;
  }
};

// Rewrites a file as another process would, its size kept; with keepStamp its
// modification and change times put back too (a coarse or cached stamp).
void rewriteInPlace(const std::string& path, const std::string& text, bool keepStamp) {
#if defined(__linux__)
  struct stat before;
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  writeFile(path, text);
  if (keepStamp) {
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }
#else
  (void)keepStamp;
  writeFile(path, text);
#endif
}

// Every replicate of a call runs on the grids that the call read: an input
// rewritten between replicates 1 and 2 (each of the four files, its cells or
// only its header changed, with its stamp kept or not) gives, with the
// inputs kept, the files of the run on the unchanged inputs; with nothing
// kept (budget 0) the run fails naming the file instead of mixing the two.
TEST(InputSnapshot, EveryReplicateRunsOnTheGridsItsCallRead) {
  TempDir tmp;
  const fs::path dir = fs::path(tmp.file("changed"));
  const fs::path in = dir / "in";
  const ChangedInputs base;
  const auto writeInputs = [&]() {
    fs::remove_all(in);
    fs::create_directories(in);
    writeFile((in / "ini.asc").string(), base.ini);
    writeFile((in / "bar.asc").string(), base.bar);
    writeFile((in / "hs1.asc").string(), base.hs1);
    writeFile((in / "hs2.asc").string(), base.hs2);
  };
  const std::string params = (dir / "params.txt").string();
  fs::create_directories(dir);
  writeFile(params, ChangedInputs::params((in / "").string()));
  RunFiles reference;
  {
    writeInputs();
    const Settings s(1, 0);
    reference = runIn(dir / "reference", params, 5);
  }
  ASSERT_EQ(reference.result, 2) << reference.console;
  const struct {
    const char* file;
    std::string text;
  } cases[] = {
      {"ini.asc", ChangedInputs::changed(base.ini, "1 0 0 0 0 0 0 \n", "0 0 0 0 0 0 1 \n")},
      {"bar.asc", ChangedInputs::changed(base.bar, "0 0 0 0 \n", "1 1 1 1 \n")},
      {"hs1.asc", ChangedInputs::changed(base.hs1, "800 800 \n", "900 100 \n")},
      {"hs2.asc", ChangedInputs::changed(base.hs2, "800 \n", "200 \n")},
      {"hs2.asc", ChangedInputs::changed(base.hs2, "xllcorner 102", "xllcorner 103")},
  };
  for (const auto& change : cases) {
    for (bool keepStamp : {false, true}) {
      for (int budget : {64, 0}) {
        const std::string what = std::string(change.file) + (keepStamp ? ", stamp kept" : "") +
                                 ", budget " + std::to_string(budget);
        writeInputs();
        const std::string path = (in / change.file).string();
        RunHooks hooks;
        hooks.beforeReplicate = [&](int replicate) {
          if (replicate == 2) rewriteInPlace(path, change.text, keepStamp);
        };
        for (int threadCount : {1, 4}) {
          const Settings s(threadCount, budget);
          const RunFiles run =
              testsupport::runMigrationIn(dir / "run", params, 5, nullptr, true, &hooks);
          if (budget > 0) {
            expectSameRun(run, reference, what);
          } else {
            EXPECT_EQ(run.result, -1) << what;
            EXPECT_NE(run.console.find("Input file " + path +
                                       " changed while the run was reading it: its replicates "
                                       "would not share their inputs.\n"),
                      std::string::npos)
                << what << ": " << run.console;
          }
          writeInputs();
          fs::remove_all(dir / "run");
        }
      }
    }
  }
}

// With room to keep them, the inputs are read once: the files gone after the
// first replicate change nothing; with none, the second replicate's read
// fails with the reader's message.
TEST(InputSnapshot, WithRoomEachInputIsReadOnce) {
  TempDir tmp;
  const fs::path dir = fs::path(tmp.file("once"));
  const fs::path in = dir / "in";
  const ChangedInputs base;
  const auto writeInputs = [&]() {
    fs::create_directories(in);
    writeFile((in / "ini.asc").string(), base.ini);
    writeFile((in / "bar.asc").string(), base.bar);
    writeFile((in / "hs1.asc").string(), base.hs1);
    writeFile((in / "hs2.asc").string(), base.hs2);
  };
  const std::string params = (dir / "params.txt").string();
  writeInputs();
  writeFile(params, ChangedInputs::params((in / "").string()));
  const Settings s(2, 64);
  const RunFiles reference = runIn(dir / "reference", params, 5);
  ASSERT_EQ(reference.result, 2) << reference.console;
  RunHooks hooks;
  hooks.beforeReplicate = [&](int replicate) {
    if (replicate == 2) fs::remove_all(in);
  };
  expectSameRun(testsupport::runMigrationIn(dir / "run", params, 5, nullptr, true, &hooks),
                reference, "inputs removed");
  writeInputs();
  int none = 0;
  svSetCacheBudget(&none);
  const RunFiles reread =
      testsupport::runMigrationIn(dir / "reread", params, 5, nullptr, true, &hooks);
  EXPECT_EQ(reread.result, -1);
  EXPECT_NE(reread.console.find((in / "ini.asc").string()), std::string::npos) << reread.console;
}

// Grids handed over in memory run as their files do, and the run's record
// (the grids written as the files its parameter file names) runs again as
// the same run; a grid of another size fails with a message naming it.
TEST(InputSnapshot, GridsFromMemoryRunAsTheirFilesAndLeaveARecordThatRunsAgain) {
  TempDir tmp;
  const fs::path dir = fs::path(tmp.file("memory"));
  const ChangedInputs base;
  fs::create_directories(dir / "in");
  writeFile((dir / "in" / "ini.asc").string(), base.ini);
  writeFile((dir / "in" / "bar.asc").string(), base.bar);
  writeFile((dir / "in" / "hs1.asc").string(), base.hs1);
  writeFile((dir / "in" / "hs2.asc").string(), base.hs2);
  writeFile((dir / "files.txt").string(), ChangedInputs::params((dir / "in" / "").string()));
  const Settings s(2, 0);
  const RunFiles reference = runIn(dir / "reference", (dir / "files.txt").string(), 9);
  ASSERT_EQ(reference.result, 2) << reference.console;

  MemoryInputs memory;
  const auto grid = [](const std::vector<int>& cells, double xll) {
    MemoryInputs::Grid g;
    g.cells = cells.data();
    g.header = GridHeader{ChangedInputs::kRows, ChangedInputs::kCols, xll, -3, 25, -9999};
    return g;
  };
  memory.initial = grid(base.startCells, 10.5);
  memory.barrier = grid(base.barCells, 7.25);
  memory.suitability = {grid(base.hsCells, 101), grid(base.hsCells, 102)};
  const fs::path run = dir / "run";
  fs::create_directories(run / "out" / "inputs");
  writeFile((run / "record.txt").string(), ChangedInputs::params("out/inputs/"));
  for (bool record : {false, true}) {
    RunHooks hooks;
    hooks.inputs = &memory;
    hooks.recordInputs = record;
    expectSameRun(testsupport::runMigrationIn(run, "record.txt", 9, nullptr, true, &hooks),
                  reference, record ? "from memory, recorded" : "from memory");
    EXPECT_EQ(fs::exists(run / "out" / "inputs" / "hs2.asc"), record);
  }
  for (const char* name : {"ini.asc", "bar.asc", "hs1.asc", "hs2.asc"}) {
    nrRows = ChangedInputs::kRows;
    nrCols = ChangedInputs::kCols;
    IntGrid a, b;
    ASSERT_TRUE(a.allocate(nrRows, nrCols) && b.allocate(nrRows, nrCols));
    ASSERT_EQ(readMat((run / "out" / "inputs" / name).string().c_str(), a.rows()), 0) << name;
    const double recordedXll = xllCorner;
    ASSERT_EQ(readMat((dir / "in" / name).string().c_str(), b.rows()), 0) << name;
    EXPECT_EQ(recordedXll, xllCorner) << name;
    EXPECT_TRUE(std::equal(a.cells(), a.cells() + a.cellCount(), b.cells())) << name;
  }
  // The record alone, read from its files by the tool's route.
  fs::rename(run / "out" / "inputs", run / "inputs");
  fs::remove_all(run / "out");
  fs::create_directories(run / "out");
  fs::rename(run / "inputs", run / "out" / "inputs");
  expectSameRun(testsupport::runMigrationIn(run, "record.txt", 9), reference, "the record");

  memory.suitability[1].header.cols = 8;
  RunHooks hooks;
  hooks.inputs = &memory;
  const RunFiles wrong = testsupport::runMigrationIn(dir / "wrong", (run / "record.txt").string(),
                                                     9, nullptr, true, &hooks);
  EXPECT_EQ(wrong.result, -1);
  EXPECT_NE(wrong.console.find("The run was given no grid of 12 rows and 9 columns for "
                               "out/inputs/hs2.asc."),
            std::string::npos)
      << wrong.console;
}

// The hash tells grids apart by every cell and by where each row lies, and
// is the same for any thread count.
TEST(InputSnapshot, TheHashOfAGridSeesEveryCellAndRow) {
  const int rows = 40, cols = 7;
  IntGrid grid;
  ASSERT_TRUE(grid.allocate(rows, cols));
  for (size_t i = 0; i < grid.cellCount(); ++i) grid.cells()[i] = static_cast<int>(i % 13) * 77;
  threads::setMinimumShare(1);
  const std::uint64_t h = hashCells(grid.rows(), rows, cols, 1);
  for (int t : {2, 3, 4, 8}) EXPECT_EQ(hashCells(grid.rows(), rows, cols, t), h) << t;
  const auto differs = [&](const char* what, auto&& change, auto&& undo) {
    change();
    EXPECT_NE(hashCells(grid.rows(), rows, cols, 4), h) << what;
    undo();
    EXPECT_EQ(hashCells(grid.rows(), rows, cols, 4), h) << what;
  };
  int* cells = grid.cells();
  differs(
      "one cell", [&] { cells[123] += 1; }, [&] { cells[123] -= 1; });
  differs(
      "the last cell", [&] { cells[rows * cols - 1] = -9999; },
      [&] { cells[rows * cols - 1] = ((rows * cols - 1) % 13) * 77; });
  differs(
      "two rows swapped", [&] { std::swap_ranges(cells, cells + cols, cells + 5 * cols); },
      [&] { std::swap_ranges(cells, cells + cols, cells + 5 * cols); });
  differs(
      "two cells of a row swapped", [&] { std::swap(cells[14], cells[15]); },
      [&] { std::swap(cells[14], cells[15]); });
  threads::setMinimumShare(0);
}

}  // namespace
}  // namespace sporvel
