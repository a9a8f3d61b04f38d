// The command-line tool's genclust and validate commands.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "cluster_files.h"
#include "clusters/clusters.h"
#include "console/console.h"
#include "random/random.h"
#include "sporvel.h"

namespace {

using clustertest::makeGrid;
using clustertest::readText;
using clustertest::writeGrid;

// Runs the real command-line tool through the shell and compares its exit status and printed text
// with what the library produces in the test's own process. Each test writes a small landscape
// into its own scratch folder, then calls the tool on it; a genclust run has to come before
// validate, which reads a grid that genclust wrote. The in-process runs share the library's global
// seed and grid size, so these are set just before each call.
struct ToolRun {
  int status;
  std::string out;
};

// Runs the tool with the arguments, standard output and error to a file.
ToolRun runTool(const clustertest::ScratchDir& dir, const std::string& args) {
  const std::string log = dir / "tool.log";
  const std::string command =
      std::string("\"") + SPORVEL_CLI + "\" " + args + " >\"" + log + "\" 2>&1";
  const int raw = std::system(command.c_str());
  // Where WEXITSTATUS exists, std::system returns an encoded wait status, so the exit code must be
  // extracted before it can be compared with 0, 1 or 2.
  ToolRun run{raw, readText(log)};
#if defined(WEXITSTATUS)
  run.status = WEXITSTATUS(raw);
#endif
  return run;
}

void writeLandscape(const clustertest::ScratchDir& dir) {
  for (int j = 1; j <= 3; ++j) {
    clustertest::AscGrid hs = makeGrid(5, 6, 5);
    // The zero cell moves with the step, to (0,3), (1,0) and (1,3), and the barrier cell to (1,5),
    // (2,0) and (2,1), so no two steps have the same input.
    hs.cells[static_cast<size_t>(j * 3)] = 0;
    hs.cells[7] = -9999;
    hs.xll = "100";
    hs.cellSize = "10";
    writeGrid(dir / ("hs" + std::to_string(j) + ".asc"), hs);
    clustertest::AscGrid barrier = makeGrid(5, 6, 0);
    barrier.cells[static_cast<size_t>(10 + j)] = 1;
    barrier.xll = "100";
    barrier.cellSize = "10";
    writeGrid(dir / ("barrier" + std::to_string(j) + ".asc"), barrier);
  }
}

TEST(ClusterCli, GenclustMatchesTheEntryPoint) {
  clustertest::ScratchDir dir;
  writeLandscape(dir);
  const std::string args = "genclust 5 6 4 3 5 " + (dir / "hs") + " " + (dir / "barrier") + " " +
                           (dir / "cli") + " - --seed 321";
  const ToolRun run = runTool(dir, args);
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(run.out,
            "Running the genetic clusters migration simulation.\n  1...\n  2...\n  3...\n"
            "done.\n");

  int seed = 321;
  svSetSeed(&seed);
  sporvel::console::beginCapture();
  const bool ok = sporvel::runGenClust(5, 6, 4, 3, 5, (dir / "hs").c_str(),
                                       (dir / "barrier").c_str(), (dir / "lib").c_str(), "-");
  // Capture ends and the seed is replaced before ASSERT_TRUE, which leaves the test at once on
  // failure and would skip both.
  sporvel::console::takeCapture();
  seed = -1;
  svSetSeed(&seed);
  ASSERT_TRUE(ok);
  // Index 0 counts too: three steps give four grids, cli0.asc to cli3.asc.
  for (int j = 0; j <= 3; ++j) {
    const std::string name = std::to_string(j) + ".asc";
    EXPECT_EQ(readText(dir / ("cli" + name)), readText(dir / ("lib" + name))) << j;
  }
}

TEST(ClusterCli, ValidateTakesTheSizeFromTheGridOrFromOptions) {
  clustertest::ScratchDir dir;
  writeLandscape(dir);
  ASSERT_EQ(runTool(dir, "genclust 5 6 3 1 5 " + (dir / "hs") + " " + (dir / "barrier") + " " +
                             (dir / "out") + " - --seed 9")
                .status,
            0);
  // In the landscape's geometry, point 1 is the centre of cell (0,0), point 2 that of (4,5), and
  // point 3 lies on a corner shared by four cells.
  clustertest::writeText(dir / "points.txt",
                         "id x y cluster\n1 105 45 1\n2 155 5 2\n3 130 20 3\n4 151 49 1\n");
  const std::string grid = dir / "out1.asc";
  const std::string points = dir / "points.txt";

  // A fresh process: the shuffles start from the generator's initial state.
  nrRows = 5;
  nrCols = 6;
  sporvel::seedRandom(1);
  double expected[2];
  sporvel::console::beginCapture();
  sporvel::runValidate(points.c_str(), 4, grid.c_str(), 3, expected);
  ASSERT_EQ(sporvel::console::takeCapture(), "");
  char line[128];
  // Seventeen significant digits identify a double exactly, so equal text means equal results.
  std::snprintf(line, sizeof line, "%.17g %.17g\n", expected[0], expected[1]);

  // A size left out comes from the grid's header; a given one must agree with it, so 4 rows
  // against 5 fails with status 1, while an option without its value is a usage error.
  const struct {
    std::string options;
    int status;
    std::string out;
  } cases[] = {
      {"", 0, line},
      {" --rows 5 --cols 6", 0, line},
      {" --cols 6", 0, line},
      {" --rows 4", 1, "Invalid number of rows in data file " + grid + ".\n"},
      {" --rows", 2, ""},
  };
  for (const auto& c : cases) {
    const ToolRun run = runTool(dir, "validate " + points + " 4 " + grid + " 3" + c.options);
    EXPECT_EQ(run.status, c.status) << c.options << ": " << run.out;
    if (c.status != 2) {
      EXPECT_EQ(run.out, c.out) << c.options;
    }
  }
}

TEST(ClusterCli, FailuresExitNonZero) {
  clustertest::ScratchDir dir;
  writeLandscape(dir);
  // Status 1 is a well-formed command whose run fails, such as 99 on a grid of 30 cells; status 2
  // is a malformed one, with a word for a number or an argument missing.
  const struct {
    std::string args;
    int status;
  } cases[] = {
      {"genclust 5 6 3 1 5 " + (dir / "nohs") + " " + (dir / "barrier") + " " + (dir / "o") + " -",
       1},
      {"genclust 5 6 99 1 5 " + (dir / "hs") + " " + (dir / "barrier") + " " + (dir / "o") + " -",
       1},
      {"genclust 5 six 3 1 5 a b c -", 2},
      {"genclust 5 6 3 1 5 a b c", 2},
      {"validate " + (dir / "none.txt") + " 4 " + (dir / "hs1.asc") + " 3", 1},
      {"validate " + (dir / "none.txt") + " 4 " + (dir / "hs1.asc"), 2},
  };
  for (const auto& c : cases) EXPECT_EQ(runTool(dir, c.args).status, c.status) << c.args;
}

}  // namespace
