// The command-line tool as batch jobs use it: --help and --version, the exit
// statuses, and the output folder named when a run cannot write its files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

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
ToolRun runTool(const TempDir& dir, const std::string& args) {
  const std::string log = dir.file("tool.log");
  const std::string command =
      "cd \"" + dir.file("") + "\" && \"" + SPORVEL_CLI + "\" " + args + " >\"" + log + "\" 2>&1";
  const int raw = std::system(command.c_str());
  return {exitStatus(raw), readFile(log)};
}

std::string grid(int rows, int cols, int value) {
  std::string text = "ncols " + std::to_string(cols) + "\nnrows " + std::to_string(rows) +
                     "\nxllcorner 0\nyllcorner 0\ncellsize 1\nNODATA_value -9999\n";
  const std::string cell = std::to_string(value) + " ";
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) text += cell;
    text += "\n";
  }
  return text;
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
    EXPECT_EQ(help.out.rfind("usage:\n  sporvel migrate PARAMFILE [--seed N]\n", 0), 0u) << flag;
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
  };
  for (const auto& c : cases) {
    const ToolRun run = runTool(dir, c.args);
    EXPECT_EQ(run.status, c.status) << c.args << ": " << run.out;
  }
}

// --format: the grids of the run in the format named, an unknown name (or
// one that the build cannot write) refused as a bad argument before the run.
TEST(Cli, FormatFlagChoosesTheOutputGrids) {
  TempDir dir;
  writeRun(dir, 6, 1, 2);
  std::filesystem::create_directory(dir.file("out"));
  const ToolRun bad = runTool(dir, "migrate params.txt --format png");
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.out, "--format needs asc or gtiff\n");
  EXPECT_EQ(runTool(dir, "migrate params.txt --format").status, 2);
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
  if (geteuid() != 0) {  // root writes anywhere
    std::filesystem::remove(dir.file("out"));
    std::filesystem::create_directory(dir.file("out"));
    std::filesystem::permissions(
        dir.file("out"), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    run = runTool(dir, "migrate params.txt --seed 3");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, library + "sporvel: could not write into the output folder " + folder +
                           ": it is not writable\n");
    std::filesystem::permissions(dir.file("out"), std::filesystem::perms::owner_all);
  }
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

#if !defined(_WIN32)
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
