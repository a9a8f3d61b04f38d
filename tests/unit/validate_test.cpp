// validate: the observation line scan, the cell centres, and whole calls over
// files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "cluster_files.h"
#include "clusters/clusters.h"
#include "console/console.h"
#include "grid/grid.h"
#include "oracle/clusters_oracle.h"
#include "random/random.h"
#include "sporvel.h"

namespace sporvel {
namespace {

TEST(ValidateScan, PointLines) {
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    const char* line;
    bool ok;
    int id;
    float x, y;
    int obs;
  } cases[] = {
      {"1 2.5 3.5 2\n", true, 1, 2.5f, 3.5f, 2},
      {"  7\t1e3   -2.5E-1 3 and a comment\r\n", true, 7, 1000.0f, -0.25f, 3},
      {"+5 0x1p3 inf +2", true, 5, 8.0f, inf, 2},
      // Single precision: both coordinates read as 600000.125.
      {"1 600000.1 600000.12 1", true, 1, 600000.125f, 600000.125f, 1},
      // Just above the midpoint between 1 and the next float: rounded once
      // from the decimal it goes up; through a double first it would tie to 1.
      {"1 1.0000000596046447753906250000001 0 1", true, 1, 1.00000012f, 0.0f, 1},
      // "%d" stops at the decimal point, so the point id 12.5 leaves .5 as x.
      {"12.5 3 4 5", true, 12, 0.5f, 3.0f, 4},
      {"1 2 3 4.9", true, 1, 2.0f, 3.0f, 4},
      {"1 1 1 1x", true, 1, 1.0f, 1.0f, 1},
      {"2147483647 1 1 -2147483648", true, 2147483647, 1.0f, 1.0f, -2147483647 - 1},
      {"1 2 3", false, 0, 0, 0, 0},
      {"", false, 0, 0, 0, 0},
      {"\n", false, 0, 0, 0, 0},
      {"a 1 2 3", false, 0, 0, 0, 0},
      {"1 x 2 3", false, 0, 0, 0, 0},
      {"- 1 1 1", false, 0, 0, 0, 0},
      {"1 1e 2 3", false, 0, 0, 0, 0},
      {"1,2,3,4", false, 0, 0, 0, 0},
      {"2147483648 1 1 1", false, 0, 0, 0, 0},
      {"1 1 1 -2147483649", false, 0, 0, 0, 0},
      {"1 1 1 99999999999999999999", false, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    int id = 0, obs = 0;
    float x = 0, y = 0;
    const bool ok = scanPointLine(c.line, id, x, y, obs);
    EXPECT_EQ(ok, c.ok) << c.line;
    if (!ok || !c.ok) continue;
    EXPECT_EQ(id, c.id) << c.line;
    EXPECT_EQ(x, c.x) << c.line;
    EXPECT_EQ(y, c.y) << c.line;
    EXPECT_EQ(obs, c.obs) << c.line;
  }
  int id = 0, obs = 0;
  float x = 0, y = 0;
  ASSERT_TRUE(scanPointLine("3 nan -nan 1", id, x, y, obs));
  EXPECT_TRUE(std::isnan(x) && std::isnan(y));
}

TEST(ValidateScan, CellCentresAreRoundedOnceFromTheStatedOrder) {
  // col x cellSize + xll + cellSize x 0.5, left to right in double, then to
  // float; adding the half cell to the corner first gives a different float.
  const struct {
    int index;
    double cellSize, corner;
    float expected;
  } cases[] = {{697, 5423.166666666667, 10713883.75, 14496543.0f},
               {928, 3596.5333333333333, 2633093.5499999998, 5972474.5f},
               {431, 1992.6800000000001, 19350353.579999998, 20210194.0f},
               {0, 25.0, 600000.0, 600012.5f},
               {3, 0.01, 600000.0, 600000.0625f}};
  for (const auto& c : cases) {
    EXPECT_EQ(centreX(c.index, c.corner, c.cellSize), c.expected) << c.index;
    // Row r counts from the north: its offset is rows - r - 1 cells.
    EXPECT_EQ(centreY(0, c.index + 1, c.corner, c.cellSize), c.expected) << c.index;
    EXPECT_EQ(centreY(c.index, 2 * c.index + 1, c.corner, c.cellSize), c.expected) << c.index;
  }
}

// ---- whole calls over files ----------------------------------------------

using clustertest::AscGrid;
using clustertest::gridFromRows;

// One validate call: the observation file points.txt and the cluster grid
// grid.asc in a scratch directory, with the grid size of an earlier call.
struct ValidateCall {
  clustertest::ScratchDir dir;
  std::string dataPath = dir / "points.txt";
  std::string gridPath = dir / "grid.asc";
  std::string messages;
  double result[2] = {7.0, 7.0};

  void grid(const AscGrid& g) {
    clustertest::writeGrid(gridPath, g);
    nrRows = g.rows;
    nrCols = g.cols;
  }
  void data(const std::string& text) { clustertest::writeText(dataPath, text); }
  void call(int nrPoints, int nrClusters) {
    std::string data = dataPath, grid = gridPath;
    char* a1[] = {&data[0]};
    char* a3[] = {&grid[0]};
    sporvel::console::beginCapture();
    validate(a1, &nrPoints, a3, &nrClusters, result);
    messages = sporvel::console::takeCapture();
  }
  std::string expand(std::string text) const {
    for (size_t at; (at = text.find('@')) != std::string::npos;)
      text.replace(at, 1, dir.path().string());
    return text;
  }
};

// A 1 x 3 grid of cell size 1 from (0, 0) holding ids 1, 2, 3: centres at
// x = 0.5, 1.5, 2.5 and y = 0.5.
AscGrid threeCells() { return gridFromRows({"1 2 3"}); }

TEST(Validate, Failures) {
  const std::string header = "id x y cluster\n";
  const std::string kNoFile = "(no file)";
  const struct {
    const char* label;
    std::string data;  // kNoFile: no file
    int nrPoints, nrClusters;
    int rows, cols;  // the size of the earlier call
    bool grid;
    std::string expected;
  } cases[] = {
      {"no data file", kNoFile, 2, 3, 1, 3, true, "Can't open data file @/points.txt.\n"},
      {"empty data file", "", 2, 3, 1, 3, true, "No data in file @/points.txt.\n"},
      {"fewer points than asked", header + "1 0.5 0.5 1\n", 2, 3, 1, 3, true,
       "Invalid number of data points in file @/points.txt.\n"},
      {"missing field", header + "1 0.5 0.5 1\n2 0.5 0.5\n", 2, 3, 1, 3, true,
       "Invalid data format in file @/points.txt.\n"},
      {"blank point line", header + "\n1 0.5 0.5 1\n", 1, 3, 1, 3, true,
       "Invalid data format in file @/points.txt.\n"},
      {"point id beyond 32 bits", header + "4294967297 0.5 0.5 1\n", 1, 3, 1, 3, true,
       "Invalid data format in file @/points.txt.\n"},
      {"cluster id 0", header + "1 0.5 0.5 1\n2 0.5 0.5 0\n", 2, 3, 1, 3, true,
       "Invalid cluster id 0 on line 3 of data file @/points.txt: ids must lie from 1 to 3.\n"},
      {"cluster id above nrClusters", header + "1 0.5 0.5 4\n", 1, 3, 1, 3, true,
       "Invalid cluster id 4 on line 2 of data file @/points.txt: ids must lie from 1 to 3.\n"},
      {"no points asked", header + "1 0.5 0.5 1\n", 0, 3, 1, 3, true,
       "Invalid number of data points (0) for data file @/points.txt: it must be at least 1.\n"},
      {"no clusters", header + "1 0.5 0.5 1\n", 1, -1, 1, 3, true,
       "Invalid number of clusters (-1) for data file @/points.txt: it must be at least 1.\n"},
      {"no grid file", header + "1 0.5 0.5 1\n", 1, 3, 1, 3, false,
       "Can't open data file @/grid.asc\n"},
  };
  for (const auto& c : cases) {
    ValidateCall v;
    if (c.grid) v.grid(threeCells());
    nrRows = c.rows;
    nrCols = c.cols;
    if (c.data != kNoFile) v.data(c.data);
    v.call(c.nrPoints, c.nrClusters);
    EXPECT_EQ(v.messages, v.expand(c.expected)) << c.label;
    EXPECT_EQ(v.result[0], -1.0) << c.label;
    EXPECT_EQ(v.result[1], -1.0) << c.label;
  }
}

TEST(Validate, LinesAreReadThroughAFixedBuffer) {
  // 1022 characters and a newline fit the buffer; 1023 leave the newline as
  // a line of its own; a long header spills its tail into the first point.
  const std::string point2 = "2 1.5 0.5 2";
  const struct {
    const char* label;
    std::string text;
    int nrPoints;
    bool ok;
  } cases[] = {
      {"1022 characters", "h\n1 0.5 0.5 1" + std::string(1022 - 11, ' ') + "\n" + point2 + "\n", 2,
       true},
      {"1023 characters", "h\n1 0.5 0.5 1" + std::string(1023 - 11, ' ') + "\n" + point2 + "\n", 2,
       false},
      {"long header", std::string(1023, 'h') + "1 0.5 0.5 1\n" + point2 + "\n", 2, true},
      {"more lines than points", "h\n1 0.5 0.5 1\n" + point2 + "\nnot a point\n", 2, true},
  };
  for (const auto& c : cases) {
    ValidateCall v;
    v.grid(threeCells());
    v.data(c.text);
    v.call(c.nrPoints, 2);
    if (c.ok) {
      EXPECT_EQ(v.messages, "") << c.label;
      EXPECT_EQ(v.result[0], 1.0) << c.label;
      EXPECT_EQ(v.result[1], 1.0) << c.label;
    } else {
      EXPECT_EQ(v.messages, v.expand("Invalid data format in file @/points.txt.\n")) << c.label;
      EXPECT_EQ(v.result[0], -1.0) << c.label;
    }
  }
}

TEST(Validate, OneClusterIsScoredWithoutShuffling) {
  // Points 1 and 2 are on cells of id 1; point 3 is on id 2 and point 4 farther
  // than (1 + 3) x 1 from every cell, so neither of them can match.
  ValidateCall v;
  v.grid(gridFromRows({"1 1 2"}));
  v.data("id x y c\n1 0.5 0.5 1\n2 1.5 0.5 1\n3 2.5 0.5 1\n4 -4 0.5 1\n");
  sporvel::seedRandom(77);
  const int first = sporvel::nextRandom();
  sporvel::seedRandom(77);
  v.call(4, 1);
  EXPECT_EQ(v.messages, "");
  EXPECT_EQ(v.result[0], 0.5);
  EXPECT_EQ(v.result[1], 0.5);
  EXPECT_EQ(sporvel::nextRandom(), first);  // no draw taken
}

TEST(Validate, BestOverallAndBestMeanComeFromDifferentRelabellings) {
  // Cluster 1: five points on id 1, one on id 3; cluster 2: two points on
  // id 1; cluster 3: one point on id 2. Relabelling (1, 3, 2) matches 6 of 9
  // points with a mean of (5/6 + 0 + 1) / 3; (3, 1, 2) matches 4 of 9 with
  // the best mean, (1/6 + 1 + 1) / 3.
  ValidateCall v;
  v.grid(threeCells());
  std::string text = "id x y cluster\n";
  const struct {
    float x;
    int obs;
  } points[] = {{0.5f, 1}, {0.5f, 1}, {0.5f, 1}, {0.5f, 1}, {0.5f, 1},
                {2.5f, 1}, {0.5f, 2}, {0.5f, 2}, {1.5f, 3}};
  int id = 0;
  for (const auto& p : points)
    text +=
        std::to_string(++id) + " " + std::to_string(p.x) + " 0.5 " + std::to_string(p.obs) + "\n";
  v.data(text);
  sporvel::seedRandom(5);
  v.call(9, 3);
  EXPECT_EQ(v.messages, "");
  EXPECT_EQ(v.result[0], 6.0 / 9);
  EXPECT_EQ(v.result[1], 0.0 + (1.0 / 6) / 3 + 1.0 / 3 + 1.0 / 3);
}

TEST(Validate, ClustersWithoutPointsMakeTheMeanNaN) {
  const struct {
    int nrClusters;
    std::string message;
  } cases[] = {
      {3,
       "No point of data file @/points.txt is observed in cluster 2: the mean per-cluster "
       "accuracy is NaN.\n"},
      {5,
       "No point of data file @/points.txt is observed in cluster 2 nor in 2 other clusters: "
       "the mean per-cluster accuracy is NaN.\n"},
  };
  for (const auto& c : cases) {
    ValidateCall v;
    v.grid(threeCells());
    v.data("id x y cluster\n1 0.5 0.5 1\n2 2.5 0.5 3\n");
    v.call(2, c.nrClusters);
    EXPECT_EQ(v.messages, v.expand(c.message));
    EXPECT_EQ(v.result[0], 1.0);  // some relabelling maps 1 to 1 and 3 to 3
    EXPECT_TRUE(std::isnan(v.result[1]));
  }
}

TEST(Validate, CoordinatesAreSinglePrecision) {
  // Centres at 16777216 and 16777220 (cell size 4). The x 16777218.9 is
  // stored as the float 16777218, halfway between them, so the first cell
  // (id 1) wins; in double precision the second (id 2) would be nearer.
  ValidateCall v;
  AscGrid g = gridFromRows({"1 2"});
  g.xll = "16777214";
  g.cellSize = "4";
  v.grid(g);
  v.data("id x y cluster\n1 16777218.9 2 1\n");
  v.call(1, 1);
  EXPECT_EQ(v.result[0], 1.0);
}

TEST(Validate, MatchesALiteralScoringOnRandomCases) {
  std::mt19937 rng(11);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  for (int t = 0; t < 40; ++t) {
    const int rows = pick(1, 8), cols = pick(1, 8), nrClusters = pick(1, 7);
    const int nrPoints = pick(1, 60);
    AscGrid g = clustertest::makeGrid(rows, cols, 0);
    g.xll = "600000";
    g.yll = "200000";
    g.cellSize = "25";
    for (int& cell : g.cells) cell = pick(0, 3) == 0 ? -9999 : pick(0, nrClusters + 1);
    ValidateCall v;
    v.grid(g);
    std::string text = "id x y cluster\n";
    std::vector<float> x, y;
    std::vector<int> obs;
    for (int i = 0; i < nrPoints; ++i) {
      const double px = 600000.0 + std::uniform_real_distribution<double>(-60, cols * 25 + 60)(rng);
      const double py = 200000.0 + std::uniform_real_distribution<double>(-60, rows * 25 + 60)(rng);
      char line[128];
      std::snprintf(line, sizeof line, "%d %.4f %.4f %d\n", i + 1, px, py, pick(1, nrClusters));
      text += line;
      int id = 0, c = 0;
      float fx = 0, fy = 0;
      ASSERT_TRUE(scanPointLine(line, id, fx, fy, c));
      x.push_back(fx);
      y.push_back(fy);
      obs.push_back(c);
    }
    v.data(text);
    sporvel::seedRandom(static_cast<std::uint32_t>(1000 + t));
    v.call(nrPoints, nrClusters);

    std::vector<int> assigned;
    sporvel::IntGrid cells;
    ASSERT_TRUE(cells.allocate(rows, cols));
    std::copy(g.cells.begin(), g.cells.end(), cells.cells());
    oracle::assignNearestCells(cells.rows(), rows, cols, 600000.0, 200000.0, 25.0, x, y, assigned);
    double expected[2];
    sporvel::seedRandom(static_cast<std::uint32_t>(1000 + t));
    oracle::scoreRelabellings(assigned, obs, nrClusters, expected);
    bool missing = false;
    for (int c = 1; c <= nrClusters; ++c)
      missing = missing || std::find(obs.begin(), obs.end(), c) == obs.end();
    EXPECT_EQ(v.result[0], expected[0]) << "case " << t;
    if (missing) {
      EXPECT_TRUE(std::isnan(v.result[1])) << "case " << t;
    } else {
      EXPECT_EQ(v.result[1], expected[1]) << "case " << t;
    }
  }
}

}  // namespace
}  // namespace sporvel
