// The command-line tool as batch jobs use it: --help and --version, the exit
// statuses, and the output folder named when a run cannot write its files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "migrate/migrate.h"
#include "platform/platform.h"
#include "test_support.h"

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace {

using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

struct ToolRun {
  int status;
  std::string out;
};

int exitStatus(int raw) {
#if defined(WEXITSTATUS)
  return WEXITSTATUS(raw);
#else
  return raw;
#endif
}

// Runs the tool in the folder with the arguments; standard output and error
// go, in the order written, to one log.
// A prefix (such as asUnprivilegedUser()) goes before the tool's name.
ToolRun runTool(const TempDir& dir, const std::string& args, const std::string& prefix = "") {
  const std::string log = dir.file("tool.log");
  const std::string command = "cd \"" + dir.file("") + "\" && " + prefix + "\"" + SPORVEL_CLI +
                              "\" " + args + " >\"" + log + "\" 2>&1";
  const int raw = std::system(command.c_str());
  return {exitStatus(raw), readFile(log)};
}

struct SplitRun {
  int status;
  std::string out;
  std::string err;
};

// The same with standard output and standard error apart.
SplitRun runToolApart(const TempDir& dir, const std::string& args) {
  const std::string out = dir.file("tool.out"), err = dir.file("tool.err");
  const std::string command = "cd \"" + dir.file("") + "\" && \"" + SPORVEL_CLI + "\" " + args +
                              " >\"" + out + "\" 2>\"" + err + "\"";
  const int raw = std::system(command.c_str());
  return {exitStatus(raw), readFile(out), readFile(err)};
}

// Every file (and folder) of a folder by name, for comparing two runs' outputs; the run
// time (the last column of a summary) is left out.
std::map<std::string, std::string> filesIn(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    // A folder is there by name only.
    std::string text = entry.is_directory() ? "" : readFile(entry.path().string());
    if (name.size() > 12 && name.compare(name.size() - 12, 12, "_summary.txt") == 0) {
      const size_t header = text.find('\n'), tab = text.rfind('\t');
      if (header != std::string::npos && tab != std::string::npos && tab > header) text.erase(tab);
    }
    files[name] = text;
  }
  return files;
}

std::string grid(int rows, int cols, int value) {
  return testsupport::gridFileText(rows, cols,
                                   std::vector<int>(static_cast<size_t>(rows) * cols, value));
}

// A landscape of uniform habitat with one occupied cell, and a parameter file
// over it whose outputs go to the folder `out` (relative, as batch scripts
// write it).
void writeRun(const TempDir& dir, int size, int envSteps, int dispSteps,
              const std::string& outFolder = "out") {
  std::string ini = grid(size, size, 0);
  ini.replace(ini.find("\n0 ") + 1, 1, "1");
  writeFile(dir.file("ini.asc"), ini);
  // Every step has the same habitat: one file, linked under each step's name.
  writeFile(dir.file("hs1.asc"), grid(size, size, 1000));
  for (int j = 2; j <= envSteps; ++j)
    std::filesystem::create_hard_link(dir.file("hs1.asc"),
                                      dir.file("hs" + std::to_string(j) + ".asc"));
  const std::string n = std::to_string(size);
  writeFile(dir.file("params.txt"),
            "nrRows " + n + "\nnrCols " + n + "\niniDist ini\nhsMap hs\nenvChgSteps " +
                std::to_string(envSteps) + "\ndispSteps " + std::to_string(dispSteps) +
                "\ndispDist 2\ndispKernel 1.0 0.5\niniMatAge 1\nfullMatAge 2\npropaguleProd 0.5\n"
                "rcThreshold 0\nlddFreq 0.5\nlddMinDist 3\nlddMaxDist 6\nfullOutput false\n"
                "replicateNb 1\nsimulName " +
                outFolder + "\n");
}

TEST(Cli, HelpAndVersionGoToStandardOutputWithStatusZero) {
  TempDir dir;
  const ToolRun version = runTool(dir, "--version 2>/dev/null");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, std::string("sporvel ") + SPORVEL_VERSION + "\n");
  EXPECT_NE(std::string(SPORVEL_VERSION), "unknown");

  for (const char* flag : {"--help", "-h", "help"}) {
    const ToolRun help = runTool(dir, std::string(flag) + " 2>/dev/null");
    EXPECT_EQ(help.status, 0) << flag;
    EXPECT_EQ(
        help.out.rfind(
            "usage:\n  sporvel migrate PARAMFILE [--seed N] [--overwrite | --no-overwrite]\n", 0),
        0u)
        << flag;
    EXPECT_NE(help.out.find("Exit status: 0 success, 1 failed run, 2 bad arguments, 130 "
                            "interrupted"),
              std::string::npos)
        << flag;
  }
}

TEST(Cli, ExitStatusTellsBadArgumentsFromFailedRuns) {
  TempDir dir;
  writeRun(dir, 6, 1, 2);
  std::filesystem::create_directory(dir.file("out"));
  const struct {
    std::string args;
    int status;
  } cases[] = {
      {"", 2},
      {"frobnicate", 2},
      {"--Version", 2},
      {"migrate", 2},
      {"migrate params.txt --seed", 2},
      {"migrate params.txt --seed -3", 2},
      {"migrate params.txt --seed 1x", 2},
      {"migrate params.txt --seed 1 extra", 2},
      {"migrate params.txt extra", 2},
      {"migrate missing.txt", 1},
      {"migrate ini.asc --seed 1", 1},
      {"migrate params.txt --seed 1", 0},
      {"migrate params.txt", 0},
      {"migrate params.txt --overwrite --seed 1", 0},
      {"migrate params.txt --seed 1 --overwrite --overwrite", 0},
      {"migrate params.txt --overwrite --no-overwrite", 2},
      // The folder now holds a finished run.
      {"migrate params.txt --no-overwrite", 1},
  };
  for (const auto& c : cases) {
    const ToolRun run = runTool(dir, c.args);
    EXPECT_EQ(run.status, c.status) << c.args << ": " << run.out;
  }
}

// Every way the arguments can be wrong: status 2, nothing on standard output,
// one message on standard error (the usage where the shape is wrong), and no
// run started.
TEST(Cli, EachArgumentErrorHasItsMessageAndStatusTwo) {
  TempDir dir;
  writeRun(dir, 6, 1, 2);
  std::filesystem::create_directory(dir.file("out"));
  // The usage is the part of --help before its first blank line.
  const std::string help = runToolApart(dir, "--help").out;
  const std::string usage = help.substr(0, help.find("\n\n") + 1);
  ASSERT_EQ(usage.rfind("usage:\n", 0), 0u) << help;
  const std::string seed = "--seed needs a whole number of 0 or more\n";
  const std::string threads = "--threads needs a whole number of 1 or more\n";
  const std::string cache = "--cache-mb needs a whole number of 0 or more\n";
  const std::string numbers = "NRPOINTS and NRCLUSTERS must be whole numbers\n";
  const std::string both = "--overwrite and --no-overwrite cannot both be given\n";
  const std::string gen = "genclust 4 4 2 1 5 hs bar out -";
  const std::string val = "validate points.txt 2 clusters.asc 2";
  const struct {
    std::string args;
    std::string err;
  } cases[] = {
      {"", usage},
      {"frobnicate", "unknown command frobnicate\n" + usage},
      {"--Version", "unknown command --Version\n" + usage},
      {"migrate", usage},
      {"migrate params.txt extra", usage},
      {"migrate params.txt --seed 1 extra", usage},
      {"migrate params.txt --Threads 2", usage},
      {"migrate params.txt --seed", seed},
      {"migrate params.txt --seed ''", seed},
      {"migrate params.txt --seed -3", seed},
      {"migrate params.txt --seed +1", seed},
      {"migrate params.txt --seed 1x", seed},
      {"migrate params.txt --seed 1.0", seed},
      {"migrate params.txt --seed 2147483648", seed},
      {"migrate params.txt --threads", threads},
      {"migrate params.txt --threads 0", threads},
      {"migrate params.txt --threads -1", threads},
      {"migrate params.txt --threads two", threads},
      {"migrate params.txt --threads 2147483648", threads},
      {"migrate params.txt --cache-mb", cache},
      {"migrate params.txt --cache-mb -1", cache},
      {"migrate params.txt --cache-mb 1e3", cache},
      {"migrate params.txt --cache-mb 2147483648", cache},
      {"migrate params.txt --format", "--format needs asc or gtiff\n"},
      {"migrate params.txt --format png", "--format needs asc or gtiff\n"},
      {"migrate params.txt --format GTiff", "--format needs asc or gtiff\n"},
      {"migrate params.txt --overwrite --no-overwrite", both},
      {"migrate params.txt --no-overwrite --seed 1 --overwrite", both},
      {"migrate params.txt --Overwrite", usage},
      {"migrate params.txt --overwrite=yes", usage},
      // A bad option after good ones, in either order.
      {"migrate params.txt --seed 1 --cache-mb 8 --threads 0", threads},
      {"migrate params.txt --threads 2 --seed x", seed},
      {"genclust 4 4 2 1 5 hs bar out", usage},
      {"genclust x 4 2 1 5 hs bar out -", "x is not a whole number\n"},
      {"genclust 4 4 2 1 5.5 hs bar out -", "5.5 is not a whole number\n"},
      {gen + " --seed", seed},
      {gen + " --seed -1", seed},
      {gen + " --threads 2", usage},
      {gen + " --overwrite", usage},
      {gen + " extra", usage},
      {"validate points.txt 2 clusters.asc", usage},
      {"validate points.txt two clusters.asc 2", numbers},
      {"validate points.txt 2 clusters.asc 2x", numbers},
      {val + " --rows", usage},
      {val + " --rows x", usage},
      {val + " --rows 2 --cols", usage},
      {val + " --seed 1", usage},
  };
  for (const auto& c : cases) {
    const SplitRun run = runToolApart(dir, c.args);
    EXPECT_EQ(run.status, 2) << c.args;
    EXPECT_EQ(run.out, "") << c.args;
    EXPECT_EQ(run.err, c.err) << c.args;
  }
  EXPECT_TRUE(filesIn(dir.file("out")).empty());
}

// The settings' smallest and largest values are taken; the seed decides the
// files, the thread count and the cache budget do not.
TEST(Cli, RunSettingsAtTheirEdges) {
  TempDir dir;
  writeRun(dir, 30, 2, 3);
  std::filesystem::create_directory(dir.file("out"));
  const auto filesOf = [&](const std::string& options) {
    std::filesystem::remove_all(dir.file("out"));
    std::filesystem::create_directory(dir.file("out"));
    const SplitRun run = runToolApart(dir, "migrate params.txt " + options);
    EXPECT_EQ(run.status, 0) << options << ": " << run.err;
    EXPECT_EQ(run.err, "") << options;
    return filesIn(dir.file("out"));
  };
  const auto seed0 = filesOf("--seed 0");
  EXPECT_FALSE(seed0.empty());
  EXPECT_EQ(filesOf("--seed 0"), seed0);
  const auto seedMax = filesOf("--seed 2147483647");
  EXPECT_EQ(filesOf("--seed 2147483647"), seedMax);
  EXPECT_NE(seedMax, seed0);
  for (const char* options :
       {"--threads 1", "--threads 64", "--threads 2147483647", "--cache-mb 0",
        "--cache-mb 2147483647", "--threads 3 --cache-mb 0", "--cache-mb 1 --threads 1"})
    EXPECT_EQ(filesOf(std::string("--seed 0 ") + options), seed0) << options;
}

// validate prints its two scores on standard output; a cluster that no point
// carries makes the mean per-cluster accuracy NaN, printed so on every
// platform.
TEST(Cli, ValidatePrintsBothScoresAndNaNAsNaN) {
  TempDir dir;
  writeFile(dir.file("clusters.asc"),
            "ncols 2\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1\nNODATA_value -9999\n"
            "1 2\n1 2\n");
  // Two points of cluster 1 and one of cluster 2: the best relabelling
  // matches 2 of 3 points, and cluster 1 scores 1/2, cluster 2 1/1.
  writeFile(dir.file("three.txt"), "id x y cluster\n1 0.5 0.5 1\n2 1.5 1.5 2\n3 1.5 0.5 1\n");
  SplitRun run = runToolApart(dir, "validate three.txt 3 clusters.asc 2");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "0.66666666666666663 0.75\n");
  EXPECT_EQ(run.err, "");
  // Both points in cluster 1: cluster 2's accuracy is 0 / 0.
  writeFile(dir.file("two.txt"), "id x y cluster\n1 0.5 0.5 1\n2 0.5 1.5 1\n");
  run = runToolApart(dir, "validate two.txt 2 clusters.asc 2 --rows 2 --cols 2");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "No point of data file two.txt is observed in cluster 2: the mean per-cluster "
            "accuracy is NaN.\n1 NaN\n");
  EXPECT_EQ(run.err, "");
}

// --format: the grids of the run in the format named, one that the build
// cannot write refused as a bad argument before the run (unknown names are
// among the argument errors above).
TEST(Cli, FormatFlagChoosesTheOutputGrids) {
  TempDir dir;
  writeRun(dir, 6, 1, 2);
  std::filesystem::create_directory(dir.file("out"));
  const ToolRun asc = runTool(dir, "migrate params.txt --seed 1 --format asc");
  EXPECT_EQ(asc.status, 0) << asc.out;
  EXPECT_TRUE(std::filesystem::exists(dir.file("out/out_raster.asc")));
  const ToolRun tif = runTool(dir, "migrate params.txt --format gtiff --seed 1");
#if defined(SPORVEL_HAVE_GDAL)
  EXPECT_EQ(tif.status, 0) << tif.out;
  const std::string bytes = readFile(dir.file("out/out_raster.tif"));
  EXPECT_EQ(bytes.substr(0, 4), std::string("II*\0", 4));
#else
  EXPECT_EQ(tif.status, 2);
  EXPECT_EQ(tif.out, "--format gtiff is not available: this sporvel was built without GDAL\n");
#endif
}

TEST(Cli, FailedOutputNamesTheFolderAfterTheLibraryMessage) {
  TempDir dir;
  writeRun(dir, 6, 1, 2);
  const std::string folder = std::filesystem::absolute(dir.file("out")).string();
  const std::string library =
      "Could not open statistics file for writing.\n"
      "Sporvel simulation aborted...\n";
  // No folder at all, then a plain file where the folder should be.
  ToolRun run = runTool(dir, "migrate params.txt --seed 3");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, library + "sporvel: could not write into the output folder " + folder +
                         ": it does not exist\n");
  writeFile(dir.file("out"), "not a folder\n");
  run = runTool(dir, "migrate params.txt --seed 3");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, library + "sporvel: could not write into the output folder " + folder +
                         ": it is not a folder\n");
#if !defined(_WIN32)
  // As root, the tool runs as nobody, to whom the folder is closed as well.
  std::filesystem::remove(dir.file("out"));
  std::filesystem::create_directory(dir.file("out"));
  std::filesystem::permissions(
      dir.file("out"), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  // The run's lock on the folder is the first file it cannot make there.
  run = runTool(dir, "migrate params.txt --seed 3", testsupport::asUnprivilegedUser());
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out,
            "Output folder out cannot be locked for the run: Permission denied.\n"
            "Sporvel simulation aborted...\nsporvel: could not write into the output folder " +
                folder + ": it is not writable\n");
  std::filesystem::permissions(dir.file("out"), std::filesystem::perms::owner_all);
#endif

  // A parameter file that cannot be read names no folder: there is none.
  run = runTool(dir, "migrate missing.txt");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "Can't open parameter file missing.txt\nSporvel simulation aborted...\n");

  // A failure that is not the folder's adds nothing to the library's message.
  std::filesystem::remove(dir.file("out"));
  std::filesystem::create_directory(dir.file("out"));
  std::filesystem::remove(dir.file("hs1.asc"));
  run = runTool(dir, "migrate params.txt --seed 3");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out.find("sporvel:"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Sporvel simulation aborted...\n"), std::string::npos) << run.out;
}

// The names an earlier run's replacement removes: exactly the shapes of a
// run's outputs, for any replicate count, and nothing that only looks alike.
TEST(Cli, EarlierRunOutputNamesAreMatchedExactly) {
  const struct {
    const char* name;
    bool output, summary;
  } cases[] = {
      {"sim_stats.txt", true, false},
      {"sim_summary.txt", true, true},
      {"sim12_stats.txt", true, false},
      {"sim3_summary.txt", true, true},
      {"sim_raster.asc", true, false},
      {"sim2_raster.tif", true, false},
      {"sim2_raster.prj", true, false},
      {"sim_step_1002.asc", true, false},
      {"sim4_step_3010.tif", true, false},
      {"sim4_step_3010.prj", true, false},
      {"sim", false, false},
      {"sim_run.rds", false, false},
      {"inputs", false, false},
      {"params.txt", false, false},
      {"sim0_stats.txt", false, false},
      {"sim01_stats.txt", false, false},
      {"simx_stats.txt", false, false},
      {"sim_stats.txt.bak", false, false},
      {"sim_stats.csv", false, false},
      {"sim_raster.tiff", false, false},
      {"sim_raster", false, false},
      {"sim_step_.asc", false, false},
      {"sim_step_x.asc", false, false},
      {"sim_step_012.asc", false, false},
      {"sim_step_12.txt", false, false},
      {"other_stats.txt", false, false},
      {"Sim_stats.txt", false, false},
      {"si_stats.txt", false, false},
      {"sim_sim_stats.txt", false, false},
      {"sim_summary.txt~", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sporvel::isRunOutputName(c.name, "sim"), c.output) << c.name;
    EXPECT_EQ(sporvel::isRunOutputName(c.name, "sim", true), c.summary) << c.name;
  }
}

#if !defined(_WIN32)
// A run of `replicates` with step grids and the inputs' CRS (a .prj beside
// every grid) into out/.
void setReplicates(const TempDir& dir, int replicates) {
  std::string params = readFile(dir.file("params.txt"));
  const size_t at = params.find("replicateNb ");
  params.replace(at, params.find('\n', at) - at, "replicateNb " + std::to_string(replicates));
  const size_t full = params.find("fullOutput false");
  if (full != std::string::npos) params.replace(full, 16, "fullOutput true");
  writeFile(dir.file("params.txt"), params);
}

std::map<std::string, std::string> withoutNames(std::map<std::string, std::string> files,
                                                const std::vector<std::string>& names) {
  for (const auto& name : names) files.erase(name);
  return files;
}

// --overwrite replaces the earlier run as a whole, plain migrate writes over
// only what it writes, --no-overwrite refuses a finished run; files that are
// not outputs of the name stay in every case.
TEST(Cli, EarlierRunIsKeptReplacedOrRefused) {
  TempDir dir;
  writeRun(dir, 8, 2, 2);
  writeFile(dir.file("ini.prj"), "LOCAL_CS[\"grid\"]\n");
  std::filesystem::create_directory(dir.file("out"));
  const std::vector<std::string> others = {"inputs", "notes.txt", "out01_stats.txt",
                                           "out_stats.txt.bak"};
  const auto addOthers = [&] {
    std::filesystem::create_directories(dir.file("out/inputs"));
    writeFile(dir.file("out/inputs/params.txt"), "kept\n");
    for (size_t k = 1; k < others.size(); ++k) writeFile(dir.file("out/" + others[k]), "kept\n");
  };
  const auto run = [&](int replicates, const std::string& options) {
    setReplicates(dir, replicates);
    const ToolRun r = runTool(dir, "migrate params.txt " + options);
    EXPECT_EQ(r.status, 0) << options << ": " << r.out;
    return filesIn(dir.file("out"));
  };
  const auto fresh = [&](int replicates, const std::string& options) {
    std::filesystem::remove_all(dir.file("out"));
    std::filesystem::create_directory(dir.file("out"));
    return run(replicates, options);
  };
  const auto three = fresh(3, "--seed 2");
  const auto six = fresh(6, "--seed 1");
  // Statistics, summary, final grid and its .prj, four step grids and theirs.
  ASSERT_EQ(three.size(), 3u * 12u);
  ASSERT_EQ(six.size(), 6u * 12u);
  EXPECT_EQ(fresh(3, "--seed 2 --no-overwrite"), three);

  // Plain migrate over the run of 6: replicates 4 to 6 stay as they were.
  fresh(6, "--seed 1");
  addOthers();
  auto after = run(3, "--seed 2");
  for (const auto& [name, text] : six) {
    const bool rewritten = name.compare(0, 4, "out1") == 0 || name.compare(0, 4, "out2") == 0 ||
                           name.compare(0, 4, "out3") == 0;
    EXPECT_EQ(after.at(name), rewritten ? three.at(name) : text) << name;
  }
  EXPECT_EQ(after.size(), six.size() + others.size());

  // --overwrite: exactly the 3 replicates' files, and the others untouched.
  fresh(6, "--seed 1");
  addOthers();
  after = run(3, "--seed 2 --overwrite");
  EXPECT_EQ(withoutNames(after, others), three);
  for (const auto& name : others) EXPECT_EQ(after.count(name), 1u) << name;
  EXPECT_EQ(readFile(dir.file("out/inputs/params.txt")), "kept\n");
  EXPECT_EQ(readFile(dir.file("out/notes.txt")), "kept\n");

  // --no-overwrite: a finished run (any of its summaries) is refused with
  // the folder's name, and nothing changes; an unfinished one is not.
  const std::string folder = std::filesystem::absolute(dir.file("out")).string();
  for (const char* summary : {"out1_summary.txt", "out3_summary.txt"}) {
    fresh(3, "--seed 2");
    for (const char* other : {"out1_summary.txt", "out2_summary.txt", "out3_summary.txt"})
      if (std::strcmp(other, summary) != 0) std::filesystem::remove(dir.file("out/") + other);
    const auto before = filesIn(dir.file("out"));
    setReplicates(dir, 6);
    const ToolRun refused = runTool(dir, "migrate params.txt --seed 1 --no-overwrite");
    EXPECT_EQ(refused.status, 1) << refused.out;
    EXPECT_EQ(refused.out, "Output folder " + folder + " holds a finished run of out (" + summary +
                               "): give --overwrite to replace it, or another simulName.\n"
                               "Sporvel simulation aborted...\n");
    EXPECT_EQ(filesIn(dir.file("out")), before);
  }
  fresh(3, "--seed 2");
  for (int k = 1; k <= 3; ++k)
    std::filesystem::remove(dir.file("out/out" + std::to_string(k) + "_summary.txt"));
  EXPECT_EQ(run(3, "--seed 2 --no-overwrite"), three);
}

// The earlier run is removed only by a run that holds the folder's lock:
// with another process holding it, --overwrite is refused and deletes
// nothing.
TEST(Cli, OverwriteDeletesNothingWithoutTheFolderLock) {
  TempDir dir;
  writeRun(dir, 8, 1, 2);
  std::filesystem::create_directory(dir.file("out"));
  setReplicates(dir, 4);
  ASSERT_EQ(runTool(dir, "migrate params.txt --seed 1").status, 0);
  const auto before = filesIn(dir.file("out"));
  // Statistics, summary, final grid and two step grids.
  ASSERT_EQ(before.size(), 4u * 5u);
  setReplicates(dir, 2);
  {
    sporvel::platform::FolderLock held;
    ASSERT_EQ(held.lock(dir.file("out").c_str()), sporvel::platform::FolderLock::Outcome::kLocked);
    for (const char* option : {"--overwrite", "--no-overwrite"}) {
      const ToolRun run = runTool(dir, std::string("migrate params.txt --seed 2 ") + option);
      EXPECT_EQ(run.status, 1) << option;
      EXPECT_EQ(run.out,
                "Output folder out is in use by another Sporvel run.\n"
                "Sporvel simulation aborted...\n")
          << option;
      EXPECT_EQ(filesIn(dir.file("out")), before) << option;
    }
  }
  const ToolRun run = runTool(dir, "migrate params.txt --seed 2 --overwrite");
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(filesIn(dir.file("out")).size(), 2u * 5u);
}

// The job-array script runs a task with --overwrite: a re-run stopped after
// 3 of its 6 replicates leaves no summary of the run before it, so gather
// reports replicates 4 to 6 missing and fails instead of giving 6 rows of
// two runs.
TEST(Cli, ArrayScriptRerunStoppedPartWayIsNotGatheredAsComplete) {
  TempDir dir;
  // About a third of a second a replicate, so that the signal sent when
  // the fourth starts comes before it ends.
  writeRun(dir, 200, 10, 99, "scen1");
  std::filesystem::rename(dir.file("params.txt"), dir.file("params_1.txt"));
  std::string params = readFile(dir.file("params_1.txt"));
  params.replace(params.find("replicateNb 1"), 13, "replicateNb 6");
  writeFile(dir.file("params_1.txt"), params);
  const std::string script =
      std::string(SPORVEL_FIXTURES) + "/../../../inst/scripts/sporvel-array.sh";
  const std::string env = "SPORVEL=\"" + std::string(SPORVEL_CLI) + "\" ";
  const auto gather = [&] {
    const std::string out = dir.file("gather.out"), err = dir.file("gather.err");
    const int raw = std::system((env + "bash \"" + script + "\" gather \"" + dir.file("") +
                                 "\" >\"" + out + "\" 2>\"" + err + "\"")
                                    .c_str());
    return SplitRun{exitStatus(raw), readFile(out), readFile(err)};
  };
  const auto rows = [](const std::string& table) {
    return std::count(table.begin(), table.end(), '\n') - 1;
  };

  const std::string log = dir.file("task.log");
  ASSERT_EQ(
      std::system((env + "bash \"" + script + "\" \"" + dir.file("") + "\" 1 >\"" + log + "\" 2>&1")
                      .c_str()),
      0)
      << readFile(log);
  SplitRun table = gather();
  EXPECT_EQ(table.status, 0) << table.err;
  EXPECT_EQ(rows(table.out), 6);

  const std::string status = dir.file("status");
  const std::string rerun = "{ " + env + "SPORVEL_SEED_BASE=100 bash \"" + script + "\" \"" +
                            dir.file("") + "\" 1 >\"" + log +
                            "\" 2>&1 & pid=$!; n=0; until grep -q 'Running Sporvel simulation "
                            "scen14[.]' \"" +
                            log +
                            "\" || [ $n -ge 1200 ]; do sleep 0.01; n=$((n+1)); done; "
                            "kill -INT $pid; wait $pid; echo $? >\"" +
                            status + "\"; }";
  ASSERT_EQ(std::system(rerun.c_str()), 0);
  ASSERT_EQ(readFile(status), "130\n") << readFile(log);
  EXPECT_NE(readFile(log).find("migrate params_1.txt --seed 101 --overwrite"), std::string::npos);
  table = gather();
  EXPECT_EQ(table.status, 1);
  EXPECT_EQ(rows(table.out), 3) << table.out;
  for (int k = 1; k <= 6; ++k) {
    const std::string missing =
        "task 1: no summary of replicate scen1" + std::to_string(k) + " in ";
    EXPECT_EQ(table.err.find(missing) != std::string::npos, k > 3) << k << ": " << table.err;
  }
}

TEST(Cli, InterruptedRunExitsWith130) {
  TempDir dir;
  // Long enough (about ten seconds uninterrupted) that the signal always
  // comes mid-run.
  writeRun(dir, 400, 30, 99);
  std::filesystem::create_directory(dir.file("out"));
  const std::string log = dir.file("tool.log");
  const std::string status = dir.file("status");
  // The signal is sent once the run has begun, so the handler is in place.
  const std::string script = "cd \"" + dir.file("") + "\" && { \"" + SPORVEL_CLI +
                             "\" migrate params.txt --seed 1 >\"" + log +
                             "\" 2>&1 & pid=$!; n=0; until grep -q Running \"" + log +
                             "\" || [ $n -ge 600 ]; do sleep 0.05; n=$((n+1)); done; "
                             "kill -INT $pid; wait $pid; echo $? >\"" +
                             status + "\"; }";
  ASSERT_EQ(std::system(script.c_str()), 0);
  EXPECT_EQ(readFile(status), "130\n");
  const std::string out = readFile(log);
  EXPECT_NE(out.find("Sporvel simulation interrupted by the user.\n"
                     "Sporvel simulation aborted...\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("sporvel:"), std::string::npos) << out;
  EXPECT_FALSE(std::filesystem::exists(dir.file("out/out_summary.txt")));
}
#endif

}  // namespace
