// genClust over files: the draw of the initial clusters, the cell rule over
// steps, the grids each output carries, and the failures.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "cluster_files.h"
#include "console/console.h"
#include "random/random.h"
#include "sporvel.h"

namespace {

using clustertest::AscGrid;
using clustertest::gridFromRows;
using clustertest::makeGrid;
using clustertest::readGrid;
using clustertest::ScratchDir;
using clustertest::writeGrid;

constexpr int kSeed = 4242;

// One genClust call over grids in a scratch directory: hsN.asc and
// barrierN.asc for the steps, outputs outN.asc.
struct ClusterRun {
  ScratchDir dir;
  std::string hsBase = dir / "hs";
  std::string barrierBase = dir / "barrier";
  std::string outBase = dir / "out";
  std::string messages;

  ClusterRun() {
    int seed = kSeed;
    svSetSeed(&seed);
  }
  ~ClusterRun() {
    int off = -1;
    svSetSeed(&off);
  }
  void step(int j, const AscGrid& hs, const AscGrid& barrier) {
    writeGrid(hsBase + std::to_string(j) + ".asc", hs);
    writeGrid(barrierBase + std::to_string(j) + ".asc", barrier);
  }
  void call(int rows, int cols, int nrClusters, int nrSteps, int threshold,
            const std::string& iniClustFile = "") {
    std::string hs = hsBase, barrier = barrierBase, out = outBase, ini = iniClustFile;
    char* a6[] = {&hs[0]};
    char* a7[] = {&barrier[0]};
    char* a8[] = {&out[0]};
    char* a9[] = {&ini[0]};
    sporvel::console::beginCapture();
    genClust(&rows, &cols, &nrClusters, &nrSteps, &threshold, a6, a7, a8, a9);
    messages = sporvel::console::takeCapture();
  }
  AscGrid output(int j) {
    AscGrid g;
    EXPECT_TRUE(readGrid(outBase + std::to_string(j) + ".asc", g)) << "output " << j;
    return g;
  }
  bool exists(int j) { return clustertest::fs::exists(outBase + std::to_string(j) + ".asc"); }
};

std::string progress(int steps) {
  std::string s = "Running the genetic clusters migration simulation.\n";
  for (int j = 1; j <= steps; ++j) s += "  " + std::to_string(j) + "...\n";
  return s + "done.\n";
}

TEST(GenClust, DrawsTheInitialClustersRowFirstAndRetriesBoth) {
  // Few qualifying cells, so that most pairs are drawn again; a no-data
  // cell is not free either.
  ClusterRun run;
  AscGrid hs = gridFromRows({"5 1 5 1 5 1 5", "1 -9999 1 5 1 1 1", "5 1 1 1 5 5 1",
                             "1 1 5 1 1 1 -9999", "5 5 1 5 1 5 1", "1 1 1 1 5 1 1"});
  AscGrid barrier = makeGrid(6, 7, 0);
  barrier.cells[2] = 1;   // (0, 2): suitable but a barrier
  barrier.cells[29] = 1;  // (4, 1): the same, and drawn below
  barrier.cells[19] = 2;  // (2, 5): a 2 is no barrier
  run.step(1, hs, barrier);
  run.call(6, 7, 9, 0, 5);
  EXPECT_EQ(run.messages, progress(0));

  // Worked out by hand from the generator's definition for seed 4242 (state
  // * 1103515245 + 12345 modulo 2^32, values from bits 16 to 30): the pairs
  // (row value % 6, column value % 7) in the order drawn, each refused
  // pair's reason, and so the cell each cluster takes. A refused pair is
  // drawn again whole, row first.
  //   1: (1,6) hs 1, (3,3) hs 1, (3,2)
  //   2: (5,2) hs 1, (4,1) barrier, (3,6) no data, (5,3) hs 1, (1,5) hs 1,
  //      (4,4) hs 1, (2,5) (barrier value 2)
  //   3: (4,4), (5,5), (5,1), (2,2), (3,5), (5,6) all hs 1, (4,5)
  //   4: (2,1), (4,2), (3,4), (2,2) all hs 1, (1,3)
  //   5: (3,0) hs 1, (0,0)
  //   6: (5,6), (3,5), (5,1) all hs 1, (0,6)
  //   7: (3,1) hs 1, (4,0)
  //   8: (1,1) no data, (3,6) no data, (0,3) hs 1, (4,0) taken by 7,
  //      (0,3) hs 1, (3,3) hs 1, (1,3) taken by 4, (2,0)
  //   9: (4,2), (5,2), (3,3), (4,4), (5,1), (1,5) all hs 1, (4,3)
  // The no-data cells keep their value.
  const std::vector<int> expected = {
      5, 0,     0, 0, 0, 0, 6,      //
      0, -9999, 0, 4, 0, 0, 0,      //
      8, 0,     0, 0, 0, 2, 0,      //
      0, 0,     1, 0, 0, 0, -9999,  //
      7, 0,     0, 9, 0, 3, 0,      //
      0, 0,     0, 0, 0, 0, 0,      //
  };
  const AscGrid out = run.output(0);
  EXPECT_EQ(out.cells, expected);
  EXPECT_EQ(out.noData, -9999);
}

TEST(GenClust, InitialClustersReadOrDrawnByTheLengthOfTheName) {
  const struct {
    std::string ini;  // "@" stands for the path of an existing grid
    bool drawn;
  } cases[] = {{"", true}, {"x", true}, {"@", false}};
  for (const auto& c : cases) {
    ClusterRun run;
    run.step(1, makeGrid(2, 3, 5), makeGrid(2, 3, 0));
    const std::string iniPath = run.dir / "ini.asc";
    writeGrid(iniPath, gridFromRows({"0 0 0", "0 0 8"}));
    run.call(2, 3, 2, 1, 5, c.ini == "@" ? iniPath : c.ini);
    EXPECT_EQ(run.messages, progress(1)) << c.ini;
    EXPECT_EQ(run.exists(0), c.drawn) << c.ini;
    const AscGrid out = run.output(1);
    if (c.drawn) {
      // Two drawn ids spread over all six cells.
      int ones = 0, twos = 0;
      for (int v : out.cells) {
        ones += v == 1;
        twos += v == 2;
      }
      EXPECT_EQ(ones + twos, 6) << c.ini;
      EXPECT_GE(ones, 1) << c.ini;
      EXPECT_GE(twos, 1) << c.ini;
    } else {
      // nrClusters is ignored: only the grid's id 8.
      EXPECT_EQ(out.cells, std::vector<int>(6, 8));
    }
  }
}

TEST(GenClust, StepsOfZeroOrLessReadOnlyTheFirstGrids) {
  for (int steps : {0, -3}) {
    ClusterRun run;
    run.step(1, makeGrid(3, 3, 5), makeGrid(3, 3, 0));
    run.call(3, 3, 2, steps, 5);
    EXPECT_EQ(run.messages, progress(0));
    EXPECT_TRUE(run.exists(0));
    EXPECT_FALSE(run.exists(1));
  }
}

TEST(GenClust, NoClustersLeaveOnlyZeroAndNoData) {
  for (int nrClusters : {0, -2}) {
    ClusterRun run;
    AscGrid hs = gridFromRows({"5 5 -9999", "5 0 5"});
    run.step(1, hs, makeGrid(2, 3, 0));
    run.step(2, hs, makeGrid(2, 3, 0));
    run.call(2, 3, nrClusters, 2, 1);
    EXPECT_EQ(run.messages, progress(2));
    const std::vector<int> expected = {0, 0, -9999, 0, 0, 0};
    for (int j = 0; j <= 2; ++j) EXPECT_EQ(run.output(j).cells, expected) << j;
  }
}

TEST(GenClust, CellRuleOverSteps) {
  // Step 1: suitability equal to the threshold is suitable, a barrier of 1
  // blocks its own cell only, 2 does not block, below the threshold gets 0,
  // no data keeps the no-data value. Step 2: a cell that lost its id is
  // still a candidate, and ties go to the earlier row, then column.
  ClusterRun run;
  const std::string ini = run.dir / "ini.asc";
  writeGrid(ini, gridFromRows({"1 0 0 0", "0 0 0 0", "-9999 0 0 2"}));
  run.step(1, gridFromRows({"5 5 5 5", "5 4 5 5", "-9999 5 5 5"}),
           gridFromRows({"0 0 1 0", "0 0 0 2", "0 0 0 0"}));
  run.step(2, gridFromRows({"5 5 5 5", "5 5 5 5", "5 5 5 -9999"}),
           gridFromRows({"1 0 0 0", "0 0 0 0", "0 0 0 0"}));
  run.call(3, 4, 99, 2, 5, ini);
  EXPECT_EQ(run.messages, progress(2));
  EXPECT_EQ(run.output(1).cells, gridFromRows({"1 1 0 2", "1 0 2 2", "-9999 2 2 2"}).cells);
  EXPECT_EQ(run.output(2).cells, gridFromRows({"0 1 1 2", "1 1 2 2", "1 2 2 -9999"}).cells);
}

TEST(GenClust, LostIdsStayCandidatesForTheirStep) {
  // In step 2 cell 1 becomes unsuitable; cell 2 is then equally near cell 1
  // (id 1) and cell 3 (id 2) and takes id 1 from the earlier column.
  ClusterRun run;
  const std::string ini = run.dir / "ini.asc";
  writeGrid(ini, gridFromRows({"1 0 0 0 2"}));
  run.step(1, gridFromRows({"5 5 0 5 5"}), makeGrid(1, 5, 0));
  run.step(2, gridFromRows({"5 0 5 5 5"}), makeGrid(1, 5, 0));
  run.call(1, 5, 0, 2, 5, ini);
  EXPECT_EQ(run.output(1).cells, (std::vector<int>{1, 1, 0, 2, 2}));
  EXPECT_EQ(run.output(2).cells, (std::vector<int>{1, 0, 1, 2, 2}));
}

// Only the model's -9999 is no data, whatever the grids' NODATA_value says:
// a cell of the header's value is a cell like any other, a cell of -9999
// keeps -9999, and every output declares -9999.
TEST(GenClust, OnlyTheModelsNoDataValueIsNoData) {
  const struct {
    int noData, threshold;
    std::vector<int> hs;
    std::vector<int> ini;  // empty: drawn
    std::vector<int> step0, step1;
  } cases[] = {
      {0, 0, {0, 5, -9999}, {0, 7, 0}, {}, {7, 7, -9999}},
      {0, 1, {0, 5, -9999}, {0, 7, 0}, {}, {0, 7, -9999}},
      {3, 1, {3, 5, 5}, {0, 0, 9}, {}, {9, 9, 9}},
      {-9999, 1, {-9999, 5, 0}, {0, 0, 9}, {}, {-9999, 9, 0}},
      // The initial grid: -9999 where the first suitability grid has it.
      {3, 4, {3, -9999, 5}, {}, {0, -9999, 1}, {0, -9999, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.noData) + " " + std::to_string(c.threshold));
    ClusterRun run;
    AscGrid hs = makeGrid(1, 3, 0, c.noData);
    hs.cells = c.hs;
    std::string iniPath;
    if (!c.ini.empty()) {
      AscGrid ini = makeGrid(1, 3, 0, c.noData);
      ini.cells = c.ini;
      iniPath = run.dir / "ini.asc";
      writeGrid(iniPath, ini);
    }
    run.step(1, hs, makeGrid(1, 3, 0, c.noData));
    run.call(1, 3, c.ini.empty() ? 1 : 0, 1, c.threshold, iniPath);
    if (c.ini.empty()) {
      EXPECT_EQ(run.output(0).cells, c.step0);
      EXPECT_EQ(run.output(0).noData, -9999);
    }
    EXPECT_EQ(run.output(1).cells, c.step1);
    EXPECT_EQ(run.output(1).noData, -9999);
  }
}

TEST(GenClust, EveryOutputCarriesTheGridReadLast) {
  // Reads: suitability 1, barrier 1, initial grid, then suitability and
  // barrier of each later step. The outputs take the georeference of the
  // grid read last, and -9999 as their no-data value whatever it declares.
  ClusterRun run;
  AscGrid hs1 = gridFromRows({"5 -1 -9999"});
  hs1.xll = "1";
  AscGrid barrier1 = makeGrid(1, 3, 0, -1);
  barrier1.xll = "2";
  barrier1.cellSize = "25";
  AscGrid hs2 = makeGrid(1, 3, 5, -5);
  hs2.xll = "4";
  AscGrid barrier2 = makeGrid(1, 3, 0, -6);
  barrier2.xll = "5";
  barrier2.yll = "-7.5";
  run.step(1, hs1, barrier1);
  run.step(2, hs2, barrier2);
  run.call(1, 3, 1, 2, 5);
  ASSERT_EQ(run.messages, progress(2));
  const AscGrid out0 = run.output(0), out1 = run.output(1), out2 = run.output(2);
  EXPECT_EQ(out0.cells, (std::vector<int>{1, 0, -9999}));  // -1 is unsuitable, -9999 no data
  EXPECT_EQ(std::stod(out0.xll), 2.0);
  EXPECT_EQ(std::stod(out0.cellSize), 25.0);
  EXPECT_EQ(out0.noData, -9999);
  EXPECT_EQ(out1.cells, (std::vector<int>{1, 0, -9999}));
  EXPECT_EQ(std::stod(out1.xll), 2.0);
  EXPECT_EQ(out2.cells, (std::vector<int>{1, 1, 1}));
  EXPECT_EQ(std::stod(out2.xll), 5.0);
  EXPECT_EQ(std::stod(out2.yll), -7.5);
  EXPECT_EQ(std::stod(out2.cellSize), 1.0);
  EXPECT_EQ(out2.noData, -9999);

  // A given initial grid is read after the step-1 grids: step 1 carries it.
  ClusterRun withIni;
  AscGrid ini = makeGrid(1, 3, 0, -3);
  ini.cells[2] = 4;
  ini.xll = "3";
  const std::string iniPath = withIni.dir / "ini.asc";
  writeGrid(iniPath, ini);
  withIni.step(1, hs1, barrier1);
  withIni.call(1, 3, 1, 1, 5, iniPath);
  const AscGrid first = withIni.output(1);
  EXPECT_EQ(std::stod(first.xll), 3.0);
  EXPECT_EQ(first.noData, -9999);
  EXPECT_EQ(first.cells, (std::vector<int>{4, 0, -9999}));
}

TEST(GenClust, StepNumbersInFileNames) {
  ClusterRun run;
  for (int j = 1; j <= 10; ++j) run.step(j, makeGrid(2, 2, 5), makeGrid(2, 2, 0));
  run.call(2, 2, 1, 10, 5);
  EXPECT_EQ(run.messages, progress(10));
  for (int j = 0; j <= 10; ++j) EXPECT_TRUE(run.exists(j)) << j;
  EXPECT_FALSE(clustertest::fs::exists(run.outBase + "010.asc"));
}

TEST(GenClust, Failures) {
  const std::string longName(130, 'n');
  const struct {
    const char* label;
    int rows, cols, nrClusters, steps;
    const char* missing;   // grid file removed before the call
    bool badOut;           // outputs into a directory that does not exist
    bool longOut;          // an output base name past the 127-character limit
    std::string expected;  // with @ for the scratch directory
    int outputsLeft;       // output grids 0 .. n - 1 exist afterwards
  } cases[] = {
      {"suitability 1 missing", 2, 2, 1, 2, "hs1.asc", false, false,
       "Can't open data file @/hs1.asc\n", 0},
      {"barrier 1 missing", 2, 2, 1, 2, "barrier1.asc", false, false,
       "Can't open data file @/barrier1.asc\n", 0},
      {"suitability 2 missing", 2, 2, 1, 2, "hs2.asc", false, false,
       "Running the genetic clusters migration simulation.\n  1...\n  2...\n"
       "Can't open data file @/hs2.asc\n",
       2},
      {"barrier 2 missing", 2, 2, 1, 2, "barrier2.asc", false, false,
       "Running the genetic clusters migration simulation.\n  1...\n  2...\n"
       "Can't open data file @/barrier2.asc\n",
       2},
      {"grid of another size", 2, 3, 1, 2, nullptr, false, false,
       "Invalid number of columns in data file @/hs1.asc\n", 0},
      {"output not writable", 2, 2, 1, 2, nullptr, true, false,
       "Can't open data file @/no/such/dir/out0.asc for writing.\n", 0},
      {"output name too long", 2, 2, 1, 2, nullptr, false, true,
       "File name too long (over 127 characters): @/" + longName + "0.asc\n", 0},
      {"more clusters than free cells", 2, 2, 4, 2, nullptr, false, false,
       "Cannot draw 4 initial clusters: only 3 cells can hold one (suitability at least 5 in "
       "@/hs1.asc, no barrier in @/barrier1.asc).\n",
       0},
      {"negative size", -2, 2, 1, 2, nullptr, false, false,
       "Invalid grid size: -2 rows and 2 columns.\n", 0},
      // Tested on the first grid's header before anything is reserved, so
      // the message does not depend on how much memory the system grants.
      {"size beyond memory", 2000000000, 2000000000, 1, 2, nullptr, false, false,
       "Invalid number of columns in data file @/hs1.asc\n", 0},
  };
  for (const auto& c : cases) {
    ClusterRun run;
    AscGrid hs = makeGrid(2, 2, 5);
    hs.cells[3] = 4;  // three free cells
    run.step(1, hs, makeGrid(2, 2, 0));
    run.step(2, makeGrid(2, 2, 5), makeGrid(2, 2, 0));
    if (c.missing != nullptr) clustertest::fs::remove(run.dir / c.missing);
    if (c.badOut) run.outBase = run.dir / "no/such/dir/out";
    if (c.longOut) run.outBase = run.dir / longName;
    run.call(c.rows, c.cols, c.nrClusters, c.steps, 5);
    std::string expected = c.expected;
    for (size_t at; (at = expected.find('@')) != std::string::npos;)
      expected.replace(at, 1, run.dir.path().string());
    EXPECT_EQ(run.messages, expected) << c.label;
    for (int j = 0; j <= 2; ++j) EXPECT_EQ(run.exists(j), j < c.outputsLeft) << c.label << " " << j;
  }
}

TEST(GenClust, EmptyGridWithClustersToDraw) {
  // No cell at all: the draw is refused instead of dividing by zero rows.
  ClusterRun run;
  run.step(1, makeGrid(0, 3, 5), makeGrid(0, 3, 0));
  run.call(0, 3, 1, 1, 5);
  EXPECT_EQ(run.messages,
            "Cannot draw 1 initial clusters: only 0 cells can hold one (suitability "
            "at least 5 in " +
                run.hsBase + "1.asc, no barrier in " + run.barrierBase + "1.asc).\n");
  EXPECT_FALSE(run.exists(0));
}

// genClust reads and writes at the size it is given and leaves the exported
// size alone; validate reads its output at the output's own size.
TEST(GenClust, ValidateReadsItsOutputWithoutASizeLeftForIt) {
  ClusterRun run;
  run.step(1, makeGrid(4, 6, 5), makeGrid(4, 6, 0));
  nrRows = 0;
  nrCols = 0;
  run.call(4, 6, 3, 1, 5);
  EXPECT_EQ(nrRows, 0);
  EXPECT_EQ(nrCols, 0);
  clustertest::writeText(run.dir / "points.txt", "id x y cluster\n1 0.5 3.5 1\n2 5.5 0.5 2\n");
  std::string data = run.dir / "points.txt", grid = run.outBase + "1.asc";
  char* a1[] = {&data[0]};
  char* a3[] = {&grid[0]};
  int points = 2, clusters = 3;
  double result[2] = {0, 0};
  sporvel::console::beginCapture();
  validate(a1, &points, a3, &clusters, result);
  const std::string messages = sporvel::console::takeCapture();
  EXPECT_EQ(messages, "No point of data file " + data +
                          " is observed in cluster 3: the mean per-cluster accuracy is NaN.\n");
  // Both points lie on cells that hold a cluster, each its own nearest. When
  // their ids differ, one relabelling maps observed clusters 1 and 2 onto
  // them and matches both points; otherwise one point at most matches. Of 3
  // clusters there are only 6 relabellings, and 1000 random ones miss a
  // given one with a chance of (5/6)^1000, about 1e-79.
  const AscGrid grid1 = run.output(1);
  const int first = grid1.at(0, 0), second = grid1.at(3, 5);
  ASSERT_GT(first, 0);
  ASSERT_GT(second, 0);
  EXPECT_EQ(result[0], first != second ? 1.0 : 0.5);
  EXPECT_TRUE(std::isnan(result[1]));
}

}  // namespace
