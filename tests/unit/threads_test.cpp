// Threads and the input cache change nothing a user can see: whole runs on
// random scenarios write the same files and print the same text for 1, 2
// and 4 threads, with and without the cache, also when a step grid cannot be
// written; the cache gives a changed file's new cells; the thread count
// follows its settings.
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
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <thread>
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

// ---- the cache on its own ----------------------------------------------------

struct CachedRead {
  int result;
  std::string console;
  std::vector<int> cells;
  double xll, yll, size;
  int noDataValue;
};

CachedRead readThrough(InputCache& cache, const std::string& path, int rows, int cols) {
  nrRows = rows;
  nrCols = cols;
  IntGrid grid;
  EXPECT_TRUE(grid.allocate(rows, cols));
  grid.fill(-1);
  xllCorner = yllCorner = cellSize = -5;
  noData = -5;
  console::beginCapture();
  CachedRead r;
  r.result = cache.read(path, grid.rows());
  r.console = console::takeCapture();
  r.cells.assign(grid.cells(), grid.cells() + grid.cellCount());
  r.xll = xllCorner;
  r.yll = yllCorner;
  r.size = cellSize;
  r.noDataValue = noData;
  return r;
}

std::string smallGrid(int a, int b, const char* xll, int nodata) {
  return std::string("ncols 2\nnrows 1\nxllcorner ") + xll +
         "\nyllcorner 2\ncellsize 3\nNODATA_value " + std::to_string(nodata) + "\n" +
         std::to_string(a) + " " + std::to_string(b) + "\n";
}

TEST(InputCache, GivesWhatReadingGivesWhileTheFileIsUnchanged) {
  TempDir tmp;
  const std::string a = tmp.file("a.asc"), b = tmp.file("b.asc");
  writeFile(a, smallGrid(7, -70000, "1.5", -9999));  // a cell beyond 16 bits
  writeFile(b, smallGrid(1, 2, "8", -1));
  InputCache cache(1 << 20);
  cache.expect(a, 3);
  cache.expect(b, 1);
  const CachedRead first = readThrough(cache, a, 1, 2);
  EXPECT_GT(cache.bytesKept(), 0u);
  const CachedRead other = readThrough(cache, b, 1, 2);  // read once: not kept
  EXPECT_EQ(other.cells, (std::vector<int>{1, 2}));
  const CachedRead again = readThrough(cache, a, 1, 2);
  for (const CachedRead* r : {&first, &again}) {
    EXPECT_EQ(r->result, 0);
    EXPECT_EQ(r->console, "");
    EXPECT_EQ(r->cells, (std::vector<int>{7, -70000}));
    EXPECT_EQ(r->xll, 1.5);
    EXPECT_EQ(r->yll, 2.0);
    EXPECT_EQ(r->size, 3.0);
    EXPECT_EQ(r->noDataValue, -9999);
  }
  // Rewritten with other cells of the same size: read again.
  writeFile(a, smallGrid(8, -70001, "1.5", -9999));
  fs::last_write_time(a, fs::last_write_time(a) + std::chrono::seconds(5));
  EXPECT_EQ(readThrough(cache, a, 1, 2).cells, (std::vector<int>{8, -70001}));
  // The last planned read lets the grid go.
  EXPECT_EQ(cache.bytesKept(), 0u);
}

TEST(InputCache, AFileGoneOrReplacedIsReadAgainWithItsOwnOutcome) {
  TempDir tmp;
  const std::string a = tmp.file("a.asc"), moved = tmp.file("moved.asc");
  writeFile(a, smallGrid(4, 5, "0", -9999));
  InputCache cache(1 << 20);
  cache.expect(a, 4);
  EXPECT_EQ(readThrough(cache, a, 1, 2).cells, (std::vector<int>{4, 5}));
  fs::rename(a, moved);
  const CachedRead gone = readThrough(cache, a, 1, 2);
  EXPECT_EQ(gone.result, -1);
  EXPECT_EQ(gone.console, "Can't open data file " + a + "\n");
  EXPECT_EQ(gone.cells, (std::vector<int>{-1, -1}));
  // Another file (another inode) under the same name, same size and time.
  writeFile(moved, smallGrid(6, 9, "0", -9999));
  fs::copy_file(moved, a);
  fs::last_write_time(a, fs::last_write_time(moved));
  EXPECT_EQ(readThrough(cache, a, 1, 2).cells, (std::vector<int>{6, 9}));
  // A faulty file is never kept: each read prints its message.
  writeFile(a, "ncols 2\nnrows 1\nxllcorner 0\nyllcorner 0\ncellsize 1\nNODATA_value 0\n1 x\n");
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(readThrough(cache, a, 1, 2).console, "Invalid value in data file " + a + "\n");
}

TEST(InputCache, KeepsNothingBeyondItsBudget) {
  TempDir tmp;
  const std::string a = tmp.file("a.asc");
  writeFile(a, smallGrid(4, 5, "0", -9999));
  for (const std::size_t budget : {std::size_t{0}, std::size_t{3}}) {
    InputCache cache(budget);
    cache.expect(a, 2);
    EXPECT_EQ(readThrough(cache, a, 1, 2).cells, (std::vector<int>{4, 5}));
    EXPECT_EQ(cache.bytesKept(), 0u) << "budget " << budget;
    EXPECT_EQ(readThrough(cache, a, 1, 2).cells, (std::vector<int>{4, 5}));
  }
}

// A grid known to the cache stands for its file only while the file keeps
// the stamp it had and the grid has the size the reader expects: the known
// cells here differ from the file's text, so each read shows which it took.
TEST(InputCache, AKnownGridStandsForItsFileOnlyWhileTheFileIsUnchanged) {
  TempDir tmp;
  const std::string a = tmp.file("a.asc"), b = tmp.file("b.asc");
  writeFile(a, smallGrid(4, 5, "0", -9999));
  writeFile(b, smallGrid(1, 2, "8", -1));
  const std::vector<int> held{40, 50};
  KnownGrid k;
  ASSERT_TRUE(stampOf(a.c_str(), k.stamp));
  k.rows = 1;
  k.cols = 2;
  k.xll = 11.5;
  k.yll = 12;
  k.cellSize = 13;
  k.noData = -77;
  k.cells = held.data();
  for (const std::size_t budget : {std::size_t{0}, std::size_t{1} << 20}) {
    InputCache cache(budget);
    cache.know({k});
    cache.expect(a, 3);
    const CachedRead known = readThrough(cache, a, 1, 2);
    EXPECT_EQ(known.result, 0);
    EXPECT_EQ(known.console, "");
    EXPECT_EQ(known.cells, held);
    EXPECT_EQ(known.xll, 11.5);
    EXPECT_EQ(known.yll, 12.0);
    EXPECT_EQ(known.size, 13.0);
    EXPECT_EQ(known.noDataValue, -77);
    EXPECT_EQ(readThrough(cache, a, 1, 2).cells, held) << "budget " << budget;
    // The known grid counts against the budget; nothing more is kept.
    EXPECT_EQ(cache.bytesKept(), std::min(budget, 2 * sizeof(int)));
    // Another file, and a grid of another size, are read from their text.
    EXPECT_EQ(readThrough(cache, b, 1, 2).cells, (std::vector<int>{1, 2}));
    const CachedRead other = readThrough(cache, a, 2, 1);
    EXPECT_EQ(other.result, -1);
    EXPECT_NE(other.console, "");
  }
  // Rewritten after the grid was known: the file's own cells.
  InputCache cache(1 << 20);
  cache.know({k});
  writeFile(a, smallGrid(6, 7, "0", -9999));
  fs::last_write_time(a, fs::last_write_time(a) + std::chrono::seconds(5));
  const CachedRead changed = readThrough(cache, a, 1, 2);
  EXPECT_EQ(changed.cells, (std::vector<int>{6, 7}));
  EXPECT_EQ(changed.xll, 0.0);
  EXPECT_EQ(changed.noDataValue, -9999);
}

#if defined(__linux__)
// Whether this process has the file open.
bool openHere(const fs::path& file) {
  std::error_code error;
  for (const auto& fd : fs::directory_iterator("/proc/self/fd", error))
    if (fs::read_symlink(fd.path(), error) == file) return true;
  return false;
}

// A file changed while the cache reads it may give cells part old, part new:
// they are not kept, and no version is claimed for them. The change (a new
// modification time) is made as soon as inotify tells that the reader has
// opened the file; the try counts when the file is still open after the
// change, and is made again otherwise.
TEST(InputCache, AFileChangedWhileReadIsNeitherKeptNorGivenAVersion) {
  TempDir tmp;
  const std::string path = tmp.file("big.asc");
  const int rows = 1000, cols = 1000;
  writeFile(path, gridText(rows, cols, std::vector<int>(rows * cols, 7)));
  const fs::path file = fs::canonical(path);
  bool changedWhileOpen = false;
  for (int attempt = 0; attempt < 20 && !changedWhileOpen; ++attempt) {
    const int events = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(events, 0);
    ASSERT_GE(inotify_add_watch(events, path.c_str(), IN_OPEN), 0);
    std::thread changer([&] {
      pollfd ready{events, POLLIN, 0};
      alignas(inotify_event) char buffer[4096];
      // One open event is all the watch reports.
      if (poll(&ready, 1, 30000) != 1 || read(events, buffer, sizeof buffer) <= 0) return;
      timespec times[2] = {};
      times[0].tv_nsec = UTIME_OMIT;
      clock_gettime(CLOCK_REALTIME, &times[1]);
      times[1].tv_sec += 10;
      if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) return;
      changedWhileOpen = openHere(file);
    });
    InputCache cache(std::size_t{1} << 30);
    cache.expect(path, 2);
    nrRows = rows;
    nrCols = cols;
    IntGrid grid;
    ASSERT_TRUE(grid.allocate(rows, cols));
    FileStamp version;
    bool versionKnown = true;
    console::beginCapture();
    const int result = cache.read(path, grid.rows(), &version, &versionKnown);
    const std::string console = console::takeCapture();
    changer.join();
    close(events);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(console, "");
    EXPECT_EQ(grid.cells()[rows * cols - 1], 7);
    if (!changedWhileOpen) continue;
    EXPECT_FALSE(versionKnown);
    EXPECT_EQ(cache.bytesKept(), 0u);
    // The file, unchanged since, is read with its version.
    FileStamp now;
    ASSERT_TRUE(stampOf(path.c_str(), now));
    EXPECT_EQ(cache.read(path, grid.rows(), &version, &versionKnown), 0);
    EXPECT_TRUE(versionKnown);
    EXPECT_TRUE(version == now);
  }
  EXPECT_TRUE(changedWhileOpen) << "the reader always closed the file before the change";
}
#endif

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
TEST(PreparedInputs, ReplicatesThatTakeOverTheirInputsRunAsThoseThatPrepareThem) {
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

// Rewrites one input at a given interrupt check (the host's handlers may
// run there), so that it changes between two replicates.
struct Rewrite {
  int checksLeft;
  std::string path, text;
  static bool atCheck(void* context) {
    auto* self = static_cast<Rewrite*>(context);
    if (self->checksLeft-- == 0) writeFile(self->path, self->text);
    return false;
  }
};

// An input changed after the first replicate is read and prepared again by
// the next: each of the four files rewritten with other cells (and another
// header) gives what the run without anything kept gives.
TEST(PreparedInputs, AFileChangedBetweenReplicatesIsPreparedAgain) {
  TempDir tmp;
  const fs::path dir = fs::path(tmp.file("changed"));
  const int rows = 12, cols = 9;
  const std::vector<int> open(static_cast<size_t>(rows) * cols, 0);
  std::vector<int> wall = open, full(open.size(), 1000), everywhere(open.size(), 1);
  for (int r = 0; r < rows; ++r) wall[static_cast<size_t>(r) * cols + 4] = 1;
  for (int c = 0; c < cols; ++c) full[static_cast<size_t>(5) * cols + c] = -9999;
  const struct {
    const char* file;
    std::string text;
  } cases[] = {
      {"ini.asc", gridText(rows, cols, everywhere, 1.5)},
      {"bar.asc", gridText(rows, cols, wall, 2.5)},
      {"hs1.asc", gridText(rows, cols, full, 3.5)},
      {"hs2.asc", gridText(rows, cols, open, 4.5)},
  };
  for (const auto& change : cases) {
    RunFiles runs[2];
    for (int budget : {0, 64}) {
      const fs::path in = dir / "in";
      fs::remove_all(dir);
      fs::create_directories(in);
      std::vector<int> ini = open, hs(open.size(), 800);
      ini[static_cast<size_t>(6) * cols + 2] = 1;
      for (int c = 0; c < cols; ++c) hs[c] = 0;
      writeFile((in / "ini.asc").string(), gridText(rows, cols, ini));
      writeFile((in / "bar.asc").string(), gridText(rows, cols, open, 7.25));
      writeFile((in / "hs1.asc").string(), gridText(rows, cols, hs, 101));
      writeFile((in / "hs2.asc").string(), gridText(rows, cols, hs, 102));
      const std::string params = (dir / "params.txt").string();
      writeFile(params, "nrRows 12\nnrCols 9\niniDist " + (in / "ini").string() + "\nhsMap " +
                            (in / "hs").string() + "\nbarrier " + (in / "bar").string() +
                            "\nbarrierType strong\nenvChgSteps 2\ndispSteps 2\ndispDist 2\n"
                            "dispKernel 0.9 0.6\niniMatAge 1\nfullMatAge 1\npropaguleProd 1\n"
                            "rcThreshold 500\nlddFreq 0.2\nlddMinDist 1\nlddMaxDist 4\n"
                            "fullOutput false\nreplicateNb 3\nsimulName out\n");
      // Four dispersal steps a replicate: the fourth check is the last of
      // the first replicate.
      Rewrite rewrite{3, (in / change.file).string(), change.text};
      const Settings s(1, budget);
      console::setInterruptHook(&Rewrite::atCheck, &rewrite);
      runs[budget == 0 ? 0 : 1] = runIn(dir / ("run" + std::to_string(budget)), params, 5);
      console::setInterruptHook(nullptr, nullptr);
    }
    ASSERT_NE(runs[0].result, -1) << runs[0].console;
    expectSameRun(runs[1], runs[0], std::string("changed ") + change.file);
  }
}

}  // namespace
}  // namespace sporvel
