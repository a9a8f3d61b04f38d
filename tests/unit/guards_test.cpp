// The guards around the entry points: one call at a time in a process, one
// run at a time in an output folder, inputs that are not regular files,
// sizes tested before memory is reserved, bounds of validate, and the user's
// interrupt within a long dispersal step.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "clusters/clusters.h"
#include "console/console.h"
#include "migrate/migrate.h"
#include "params/params.h"
#include "platform/platform.h"
#include "random/random.h"
#include "sporvel.h"
#include "test_support.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace sporvel {
namespace {

using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

const char* kAbort = "Sporvel simulation aborted...\n";

std::string uniformGrid(int rows, int cols, int value, int centreValue = -1, int centre = 0) {
  std::vector<int> cells;
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      const bool inCentre = centreValue >= 0 && r >= rows / 2 - centre && r < rows / 2 + centre &&
                            c >= cols / 2 - centre && c < cols / 2 + centre;
      cells.push_back(inCentre ? centreValue : value);
    }
  }
  return testsupport::gridFileText(rows, cols, cells);
}

// A landscape in a scratch folder: all suitable, a block of occupied cells
// in the middle, a kernel of dispDist entries of 0.5, output folder "out".
// A slow one has every other cell occupied and a kernel of 0.0001, so that
// nearly every target draws for every source within its disc.
struct Landscape {
  TempDir dir;
  std::string params;

  Landscape(int rows, int cols, int dispDist, int dispSteps = 1, const std::string& extra = "",
            bool slow = false) {
    std::string kernel;
    for (int i = 0; i < dispDist; ++i) kernel += slow ? " 0.0001" : " 0.5";
    params = "nrRows " + std::to_string(rows) + "\nnrCols " + std::to_string(cols) + "\niniDist " +
             dir.file("ini") + "\nhsMap " + dir.file("hs") + "\nenvChgSteps 1\ndispSteps " +
             std::to_string(dispSteps) + "\ndispDist " + std::to_string(dispDist) + "\ndispKernel" +
             kernel + "\niniMatAge 1\nfullMatAge 1\npropaguleProd 1\nsimulName out" + "\n" + extra;
    writeFile(dir.file("params.txt"), params);
    std::string ini = uniformGrid(rows, cols, 0, 1, 2);
    if (slow) {
      ini = uniformGrid(0, cols, 0).replace(0, 0, "");
      ini.replace(ini.find("nrows 0"), 7, "nrows " + std::to_string(rows));
      for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) ini += (r + c) % 2 == 0 ? "1 " : "0 ";
        ini += '\n';
      }
    }
    writeFile(dir.file("ini.asc"), ini);
    writeFile(dir.file("hs1.asc"), uniformGrid(rows, cols, 1000));
    std::filesystem::create_directories(dir.file("out"));
  }
  std::string paramFile() const { return dir.file("params.txt"); }
};

// Runs svMigrate from the folder of the parameter file (or from cwd), where
// the output folder "out" lies.
int migrate(const std::string& paramFile, std::string& console, std::string cwd = "") {
  if (cwd.empty()) cwd = std::filesystem::path(paramFile).parent_path().string();
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(cwd);
  console::beginCapture();
  char* arg[] = {const_cast<char*>(paramFile.c_str())};
  int result = 0;
  svMigrate(arg, &result);
  console = console::takeCapture();
  std::filesystem::current_path(previous);
  return result;
}

// ---- One call at a time ---------------------------------------------------

struct NestedCalls {
  const Landscape* other = nullptr;
  int checks = 0;
  int migrateResult = 0;
  double validateResult[2] = {0, 0};
  bool genClustResult = true;
  int rowsSeen = -1;
  double* kernelSeen = nullptr;
};

// Run at every interrupt check of the outer run, as an event handler of the
// host would be: every entry point is called once, at the first check.
bool callEveryEntryPoint(void* context) {
  auto* n = static_cast<NestedCalls*>(context);
  if (n->checks++ > 0) return false;
  char* arg[] = {const_cast<char*>(n->other->dir.file("params.txt").c_str())};
  svMigrate(arg, &n->migrateResult);
  std::string points = n->other->dir.file("points.txt");
  std::string grid = n->other->dir.file("hs1.asc");
  char* data[] = {const_cast<char*>(points.c_str())};
  char* clust[] = {const_cast<char*>(grid.c_str())};
  int nrPoints = 1, nrClusters = 1;
  validate(data, &nrPoints, clust, &nrClusters, n->validateResult);
  n->genClustResult = runGenClust(3, 3, 1, 1, 1, "hs", "barrier", "gc", "-");
  n->rowsSeen = nrRows;
  n->kernelSeen = dispKernel;
  return false;
}

TEST(Guards, ACallDuringACallIsRefusedAndChangesNothing) {
  Landscape outer(12, 15, 3, 3, "lddFreq 0.3\nlddMinDist 2\nlddMaxDist 6\n");
  Landscape other(5, 5, 1);
  writeFile(other.dir.file("points.txt"), "id x y cluster\n1 0.5 0.5 1\n");
  int seed = 77;
  svSetSeed(&seed);
  std::string plainConsole;
  ASSERT_EQ(migrate(outer.paramFile(), plainConsole), 1) << plainConsole;
  const std::string stats = readFile(outer.dir.file("out/out_stats.txt"));
  const std::string raster = readFile(outer.dir.file("out/out_raster.asc"));

  NestedCalls nested;
  nested.other = &other;
  console::setInterruptHook(callEveryEntryPoint, &nested);
  std::string console;
  const int result = migrate(outer.paramFile(), console);
  console::setInterruptHook(nullptr, nullptr);
  seed = -1;
  svSetSeed(&seed);

  EXPECT_EQ(result, 1);
  EXPECT_EQ(nested.migrateResult, -1);
  EXPECT_EQ(nested.validateResult[0], -1.0);
  EXPECT_EQ(nested.validateResult[1], -1.0);
  EXPECT_FALSE(nested.genClustResult);
  EXPECT_EQ(nested.rowsSeen, 12);  // not the 5 of the other parameter file
  EXPECT_NE(nested.kernelSeen, nullptr);
  EXPECT_EQ(console,
            std::string("Running Sporvel simulation out.\n  1...\n"
                        "Another Sporvel call is running in this process: svMigrate refused.\n") +
                kAbort +
                "Another Sporvel call is running in this process: validate refused.\n"
                "Another Sporvel call is running in this process: genClust refused.\n"
                "All dispersal steps completed. Final output in progress...\n");
  // The outer run went on as if nothing had happened.
  EXPECT_EQ(readFile(outer.dir.file("out/out_stats.txt")), stats);
  EXPECT_EQ(readFile(outer.dir.file("out/out_raster.asc")), raster);
  EXPECT_FALSE(std::filesystem::exists(other.dir.file("out/out_stats.txt")));
  // And the flag is free again.
  std::string again;
  EXPECT_EQ(migrate(other.paramFile(), again), 1) << again;
}

// ---- One run at a time in an output folder ---------------------------------

TEST(Guards, FolderLockIsExclusiveAndReleased) {
  TempDir dir;
  const std::string folder = dir.file("out");
  std::filesystem::create_directories(folder);
  using Outcome = platform::FolderLock::Outcome;
  {
    platform::FolderLock first, second;
    EXPECT_EQ(first.lock(folder.c_str()), Outcome::kLocked);
    // Another lock on the folder, as another process would take it.
    EXPECT_EQ(second.lock(folder.c_str()), Outcome::kHeldElsewhere);
    first.release();
    EXPECT_EQ(second.lock(folder.c_str()), Outcome::kLocked);
  }
  // Released with its owner; nothing is left in the folder.
  platform::FolderLock again;
  EXPECT_EQ(again.lock(folder.c_str()), Outcome::kLocked);
  again.release();
  EXPECT_TRUE(std::filesystem::is_empty(folder));
  // A missing folder cannot be locked: the run's own file errors speak.
  EXPECT_EQ(again.lock(dir.file("missing").c_str()), Outcome::kMissing);
  EXPECT_TRUE(again.reason().empty());
}

// ---- Sizes tested before memory is reserved -------------------------------

TEST(Guards, GridSizeTestedOnTheHeaderFirst) {
  const struct {
    const char* name;
    int rows, cols;
    std::string header;
    std::string message;
  } cases[] = {
      {"huge size, small grid", 2000000000, 2000000000, "ncols 4\nnrows 3\n",
       "Invalid number of columns in data file @ini.asc\n"},
      {"2^31 cells", 32768, 65536, "ncols 65536\nnrows 32768\n",
       "Grid of 32768 rows and 65536 columns too large: a grid holds at most 2147483647 "
       "cells.\n"},
      {"rows beyond the file", 70000, 4, "ncols 4\nnrows 3\n",
       "Invalid number of rows in data file @ini.asc.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Landscape l(3, 4, 1);
    std::string p = l.params;
    p.replace(p.find("nrRows 3"), 8, "nrRows " + std::to_string(c.rows));
    p.replace(p.find("nrCols 4"), 8, "nrCols " + std::to_string(c.cols));
    writeFile(l.paramFile(), p);
    writeFile(l.dir.file("ini.asc"), c.header +
                                         "xllcorner 0\nyllcorner 0\ncellsize 1\n"
                                         "NODATA_value -9999\n1 0 0 0\n0 0 0 0\n0 0 0 0\n");
    std::string console;
    EXPECT_EQ(migrate(l.paramFile(), console), -1);
    std::string expected = c.message;
    const size_t at = expected.find('@');
    if (at != std::string::npos) expected.replace(at, 1, l.dir.file(""));
    EXPECT_EQ(console, expected + kAbort);
  }
}

// ---- validate's bounds ----------------------------------------------------

TEST(Guards, ValidateReadsItsInputsBeforeItReserves) {
  TempDir dir;
  writeFile(dir.file("points.txt"), "id x y cluster\n1 0.5 0.5 1\n2 1.5 0.5 2\n");
  writeFile(dir.file("grid.asc"), uniformGrid(1, 2, 1));
  nrRows = 1;
  nrCols = 2;
  const struct {
    const char* name;
    std::string data;
    int nrPoints, nrClusters;
    std::string message;
  } cases[] = {
      {"missing data file, many clusters", dir.file("missing.txt"), 2, 200000000,
       "Can't open data file " + dir.file("missing.txt") + ".\n"},
      {"more clusters than points and cells", dir.file("points.txt"), 2, 250000000,
       "Invalid number of clusters (250000000) for data file " + dir.file("points.txt") +
           ": it must be at most the number of points and grid cells (4).\n"},
      {"as many as points and cells", dir.file("points.txt"), 2, 4,
       "No point of data file " + dir.file("points.txt") +
           " is observed in cluster 3 nor in 1 other clusters: the mean per-cluster accuracy "
           "is NaN.\n"},
      {"more points than the file holds", dir.file("points.txt"), 2147483647, 2,
       "Invalid number of data points in file " + dir.file("points.txt") + ".\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto start = std::chrono::steady_clock::now();
    double result[2] = {0, 0};
    console::beginCapture();
    runValidate(c.data.c_str(), c.nrPoints, dir.file("grid.asc").c_str(), c.nrClusters, result);
    EXPECT_EQ(console::takeCapture(), c.message);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  }
}

#if !defined(_WIN32)

// ---- Inputs that are not regular files --------------------------------------

TEST(Guards, FifosAndDevicesAreRefusedUnopened) {
  Landscape l(3, 4, 1);
  const std::string fifo = l.dir.file("fifo.asc");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string fifoBase = fifo.substr(0, fifo.size() - 4);
  const struct {
    const char* key;
    std::string value;
    std::string file;
  } roles[] = {
      {"iniDist", fifoBase, fifo},
      {"hsMap", "", ""},  // the parameter file itself, below
      {"iniDist", "/dev/zero", "/dev/zero"},
  };
  for (const auto& role : roles) {
    std::string console;
    if (role.value.empty()) {
      EXPECT_EQ(migrate(fifo, console), -1);
      EXPECT_EQ(console, "Can't read " + fifo + ": it is not a regular file.\n" + kAbort);
      continue;
    }
    std::string p = l.params;
    const size_t at = p.find(std::string(role.key) + " ");
    p.replace(at, p.find('\n', at) - at, std::string(role.key) + " " + role.value);
    writeFile(l.paramFile(), p);
    if (role.file == "/dev/zero") {
      // A device name gets ".asc" appended; a link carries the device instead.
      std::filesystem::create_symlink("/dev/zero", l.dir.file("zero.asc"));
      p.replace(p.find("/dev/zero"), 9, l.dir.file("zero"));
      writeFile(l.paramFile(), p);
      EXPECT_EQ(migrate(l.paramFile(), console), -1);
      EXPECT_EQ(console,
                "Can't read " + l.dir.file("zero.asc") + ": it is not a regular file.\n" + kAbort);
      continue;
    }
    EXPECT_EQ(migrate(l.paramFile(), console), -1);
    EXPECT_EQ(console, "Can't read " + role.file + ": it is not a regular file.\n" + kAbort);
  }
  // validate's data file and grid, and genClust's grids.
  double result[2];
  nrRows = 3;
  nrCols = 4;
  console::beginCapture();
  runValidate(fifo.c_str(), 1, l.dir.file("hs1.asc").c_str(), 1, result);
  EXPECT_EQ(console::takeCapture(), "Can't read " + fifo + ": it is not a regular file.\n");
  writeFile(l.dir.file("points.txt"), "id x y cluster\n1 0.5 0.5 1\n");
  console::beginCapture();
  runValidate(l.dir.file("points.txt").c_str(), 1, fifo.c_str(), 1, result);
  EXPECT_EQ(console::takeCapture(), "Can't read " + fifo + ": it is not a regular file.\n");
  EXPECT_EQ(result[0], -1.0);
  const std::string fifo1 = l.dir.file("fifo1.asc");
  ASSERT_EQ(mkfifo(fifo1.c_str(), 0600), 0);
  console::beginCapture();
  EXPECT_FALSE(runGenClust(3, 4, 1, 1, 1, fifoBase.c_str(), "b", "o", "-"));
  EXPECT_EQ(console::takeCapture(), "Can't read " + fifo1 + ": it is not a regular file.\n");
}

// ---- Other processes: the tool run on a slow landscape ---------------------

// Starts the tool on the landscape; its output goes to a log.
pid_t startTool(const Landscape& l) {
  const std::string log = l.dir.file("tool.log");
  const pid_t pid = fork();
  if (pid == 0) {
    if (std::freopen(log.c_str(), "w", stdout) == nullptr || chdir(l.dir.file("").c_str()) != 0)
      _exit(126);
    execl(SPORVEL_CLI, SPORVEL_CLI, "migrate", l.paramFile().c_str(), "--seed", "5",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

// Waits until the tool has opened its statistics file (so holds its folder).
bool waitForStart(const Landscape& l) {
  for (int i = 0; i < 1000; ++i) {
    if (readFile(l.dir.file("tool.log")).find("  1...") != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

#if defined(__SANITIZE_ADDRESS__) || !defined(NDEBUG)
constexpr auto kInterruptLimit = std::chrono::seconds(5);
#else
constexpr auto kInterruptLimit = std::chrono::seconds(1);
#endif

TEST(Guards, ProcessInterruptedWithinALongStep) {
  // One dispersal step here takes many seconds; the interrupt is honoured
  // within it.
  Landscape l(400, 400, 300, 1, "", true);
  const pid_t pid = startTool(l);
  ASSERT_TRUE(waitForStart(l));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const auto sent = std::chrono::steady_clock::now();
  kill(pid, SIGINT);
  int status = 0;
  waitpid(pid, &status, 0);
  const auto waited = std::chrono::steady_clock::now() - sent;
  // A second in an optimised build; sanitizers slow every row several times.
  EXPECT_LT(waited, kInterruptLimit);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 130);  // the tool's status for an interrupt
  const std::string log = readFile(l.dir.file("tool.log"));
  EXPECT_NE(
      log.find("Sporvel simulation interrupted by the user.\nSporvel simulation aborted...\n"),
      std::string::npos)
      << log;
  std::cout << "[ guards   ] interrupt honoured after "
            << std::chrono::duration_cast<std::chrono::milliseconds>(waited).count() << " ms\n";
}

TEST(Guards, ProcessSecondRunOnOneFolderRefusedAndACrashBlocksNothing) {
  Landscape l(400, 400, 300, 1, "", true);
  const pid_t pid = startTool(l);
  ASSERT_TRUE(waitForStart(l));
  const std::string before = readFile(l.dir.file("out/out_stats.txt"));
  std::string console;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(migrate(l.paramFile(), console), -1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_EQ(console, std::string("Output folder out is in use by another Sporvel run.\n") + kAbort);
  EXPECT_EQ(readFile(l.dir.file("out/out_stats.txt")), before);
  // The first run dies without any chance to clean up.
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status));
  // Nothing it left blocks the next run on the folder.
  Landscape small(6, 7, 2);
  EXPECT_EQ(migrate(small.paramFile(), console, l.dir.file("")), 1) << console;
  EXPECT_NE(readFile(l.dir.file("out/out_stats.txt")), before);
}

#if defined(SPORVEL_FLOCK_FAILS)
TEST(Guards, ProcessRefusedWhereTheFolderCannotBeLocked) {
  // On a file system without locks the run stops before it writes anything:
  // running unlocked would let a second run interleave its files.
  Landscape l(6, 7, 2);
  const std::string log = l.dir.file("tool.log");
  const char* asan = std::getenv("ASAN_OPTIONS");
  const std::string command = "cd \"" + l.dir.file("") + "\" && LD_PRELOAD=\"" +
                              std::string(SPORVEL_FLOCK_FAILS) + "\" ASAN_OPTIONS=\"" +
                              (asan ? std::string(asan) + ":" : "") +
                              "verify_asan_link_order=0\" \"" + std::string(SPORVEL_CLI) +
                              "\" migrate \"" + l.paramFile() + "\" >\"" + log + "\" 2>&1";
  const int raw = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(raw));
  EXPECT_EQ(WEXITSTATUS(raw), 1);
  EXPECT_EQ(readFile(log), "Output folder out cannot be locked for the run: " +
                               std::string(std::strerror(ENOLCK)) + ".\n" + kAbort);
  EXPECT_TRUE(std::filesystem::is_empty(l.dir.file("out")));
}
#endif

TEST(Guards, ToolSizeMessageUnderAMemoryLimit) {
  // With the address space limited, a parameter file asking for a huge grid
  // still gets the grid reader's message, not a memory message.
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's shadow memory does not fit the limit";
#endif
  Landscape l(3, 4, 1);
  std::string p = l.params;
  p.replace(p.find("nrRows 3"), 8, "nrRows 40000");
  p.replace(p.find("nrCols 4"), 8, "nrCols 40000");
  writeFile(l.paramFile(), p);
  const std::string log = l.dir.file("tool.log");
  const std::string command = "cd \"" + l.dir.file("") + "\" && ulimit -v 8000000 && \"" +
                              std::string(SPORVEL_CLI) + "\" migrate \"" + l.paramFile() +
                              "\" >\"" + log + "\" 2>&1";
  const int raw = std::system(command.c_str());
  EXPECT_TRUE(WIFEXITED(raw));
  EXPECT_NE(WEXITSTATUS(raw), 0);
  EXPECT_EQ(readFile(log),
            "Invalid number of columns in data file " + l.dir.file("ini.asc") + "\n" + kAbort);
}

TEST(Guards, ToolValidateReadsTheGridSizeAsTheReaderDoes) {
  // "+3" is a whole number to the grid reader, so to the tool as well.
  TempDir dir;
  writeFile(dir.file("grid.asc"),
            "ncols +3\nnrows 1\nxllcorner 0\nyllcorner 0\ncellsize 1\nNODATA_value -9999\n"
            "1 2 2\n");
  writeFile(dir.file("points.txt"), "id x y cluster\n1 0.5 0.5 1\n2 2.5 0.5 2\n");
  const std::string log = dir.file("tool.log");
  const std::string command = "\"" + std::string(SPORVEL_CLI) + "\" validate \"" +
                              dir.file("points.txt") + "\" 2 \"" + dir.file("grid.asc") +
                              "\" 2 >\"" + log + "\" 2>&1";
  const int raw = std::system(command.c_str());
  EXPECT_TRUE(WIFEXITED(raw));
  EXPECT_EQ(WEXITSTATUS(raw), 0) << readFile(log);
  EXPECT_EQ(readFile(log), "1 1\n");
}

#endif

}  // namespace
}  // namespace sporvel
