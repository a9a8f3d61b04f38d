// The fast nearest searches of genClust and validate against the literal
// scans of tests/unit/oracle, on many random grids.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "clusters/clusters.h"
#include "grid/grid.h"
#include "oracle/clusters_oracle.h"

namespace sporvel {
namespace {

struct Grid {
  IntGrid g;
  Grid(int rows, int cols, int value = 0) {
    EXPECT_TRUE(g.allocate(rows, cols));
    g.fill(value);
  }
  int** rows() { return g.rows(); }
};

std::vector<int> flatten(Grid& grid, int rows, int cols) {
  std::vector<int> out;
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) out.push_back(grid.rows()[r][c]);
  return out;
}

// ---- genClust: the cell rule with its nearest-id search -----------------

struct SpreadCase {
  int rows, cols;
  int hsThreshold, noData;
  Grid clust, hs, barrier;
  SpreadCase(int r, int c, int threshold, int nd)
      : rows(r),
        cols(c),
        hsThreshold(threshold),
        noData(nd),
        clust(r, c),
        hs(r, c),
        barrier(r, c) {}
};

void expectSameSpread(SpreadCase& k, const std::string& label) {
  Grid fast(k.rows, k.cols, 12345);
  Grid slow(k.rows, k.cols, 54321);
  spreadClusters(k.clust.rows(), k.hs.rows(), k.barrier.rows(), k.rows, k.cols, k.hsThreshold,
                 k.noData, fast.rows());
  oracle::spreadClusters(k.clust.rows(), k.hs.rows(), k.barrier.rows(), k.rows, k.cols,
                         k.hsThreshold, k.noData, slow.rows());
  ASSERT_EQ(flatten(fast, k.rows, k.cols), flatten(slow, k.rows, k.cols)) << label;
}

TEST(ClusterSpread, MatchesLiteralScanOnRandomGrids) {
  std::mt19937 rng(20240611);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  const int noDatas[] = {-9999, 0, 3, -1, 1};
  for (int t = 0; t < 4000; ++t) {
    const bool big = t % 50 == 0;
    const int rows = big ? pick(30, 70) : pick(1, 14);
    const int cols = big ? pick(30, 70) : pick(1, 14);
    const int noData = noDatas[t % 5];
    const int threshold = pick(-2, 4);
    SpreadCase k(rows, cols, threshold, noData);
    // Densities from one id in the grid to most cells holding one; few
    // distinct ids so that equal ids and ties between them both occur.
    const int density = (t / 5) % 4;
    const double pId = density == 0 ? 0.0 : density == 1 ? 0.02 : density == 2 ? 0.2 : 0.7;
    std::bernoulli_distribution hasId(pId);
    for (int r = 0; r < rows; ++r) {
      for (int c = 0; c < cols; ++c) {
        const int roll = pick(0, 9);
        k.hs.rows()[r][c] = roll == 0 ? noData : pick(-1, 5);
        k.barrier.rows()[r][c] = roll == 1 ? 1 : roll == 2 ? 2 : roll == 3 ? noData : 0;
        const int other = pick(0, 9);
        k.clust.rows()[r][c] = hasId(rng)   ? pick(1, 4)
                               : other == 0 ? noData
                               : other == 1 ? -pick(1, 3)
                                            : 0;
      }
    }
    if (density == 0) k.clust.rows()[pick(0, rows - 1)][pick(0, cols - 1)] = pick(1, 4);
    expectSameSpread(k, "case " + std::to_string(t));
  }
}

TEST(ClusterSpread, SymmetricCandidatesTieToScanOrder) {
  // Candidates placed on circles around the query cells, so that several lie
  // at exactly the same distance (5 = 3-4-5 = 0-5, 25 = 7-24 = 15-20, ...).
  std::mt19937 rng(7);
  const int offsets[][2] = {{0, 5},  {5, 0},   {3, 4},   {4, 3},    {-3, 4},  {4, -3}, {-5, 0},
                            {0, -5}, {-3, -4}, {-4, -3}, {1, 1},    {-1, -1}, {1, -1}, {-1, 1},
                            {7, 24}, {15, 20}, {0, 25},  {-20, 15}, {2, 0},   {0, 2}};
  for (int t = 0; t < 400; ++t) {
    const int rows = 26 + static_cast<int>(rng() % 15);
    const int cols = 26 + static_cast<int>(rng() % 15);
    SpreadCase k(rows, cols, 0, -9999);
    const int cr = static_cast<int>(rng() % static_cast<unsigned>(rows));
    const int cc = static_cast<int>(rng() % static_cast<unsigned>(cols));
    for (const auto& o : offsets) {
      const int r = cr + o[0];
      const int c = cc + o[1];
      if (r >= 0 && r < rows && c >= 0 && c < cols && rng() % 2 == 0)
        k.clust.rows()[r][c] = 1 + static_cast<int>(rng() % 20);
    }
    k.clust.rows()[cr][cc] = 0;
    expectSameSpread(k, "case " + std::to_string(t));
  }
}

TEST(ClusterSpread, EquallyNearCandidatesGoToTheEarlierRowThenColumn) {
  // For the cell (5, 5): (4, 5) beats (5, 4), and (5, 4) beats (5, 6).
  const struct {
    int r1, c1, r2, c2;
    int expected;  // id of the winner: 1 for (r1, c1), 2 for (r2, c2)
  } cases[] = {{4, 5, 5, 4, 1}, {5, 4, 5, 6, 1}, {5, 6, 5, 4, 2}, {6, 5, 5, 6, 2},
               {2, 1, 8, 9, 1}, {8, 1, 2, 9, 2}, {0, 5, 5, 0, 1}, {9, 8, 1, 2, 2}};
  for (const auto& c : cases) {
    SpreadCase k(11, 11, 0, -9999);
    k.clust.rows()[c.r1][c.c1] = 1;
    k.clust.rows()[c.r2][c.c2] = 2;
    Grid out(11, 11);
    spreadClusters(k.clust.rows(), k.hs.rows(), k.barrier.rows(), 11, 11, 0, -9999, out.rows());
    EXPECT_EQ(out.rows()[5][5], c.expected) << c.r1 << "," << c.c1 << " vs " << c.r2 << "," << c.c2;
  }
}

// ---- validate: the nearest-cell assignment -------------------------------

struct Geometry {
  double xll, yll, cellSize;
};

TEST(ClusterAssignment, MatchesLiteralScanOnRandomGrids) {
  std::mt19937 rng(99);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Plain map units; coordinates so large that single precision merges
  // neighbouring centres; tiny, huge, zero, negative and undefined cell sizes.
  const Geometry geometries[] = {{0.0, 0.0, 1.0},
                                 {600000.0, 200000.0, 25.0},
                                 {600000.0, 5000000.0, 0.01},
                                 {-1000.5, 20.25, 0.5},
                                 {1e7, -1e7, 3.0},
                                 {0.0, 0.0, 1e-7},
                                 {1e-40, 1e-40, 1e-41},
                                 {0.0, 0.0, 0.0},
                                 {0.0, 0.0, -5.0},
                                 {0.0, 0.0, nan},
                                 {0.0, 0.0, inf},
                                 {3e38, 0.0, 1e37},
                                 {1e39, 0.0, 1.0},
                                 {nan, 0.0, 1.0},
                                 {-inf, 0.0, 1.0},
                                 {100.0, 100.0, 1e30},
                                 {0.0, 0.0, 1e300},
                                 {16777216.0, 16777216.0, 1.0}};
  int t = 0;
  for (const Geometry& geo : geometries) {
    for (int rep = 0; rep < 150; ++rep, ++t) {
      const int rows = pick(1, 16);
      const int cols = pick(1, 16);
      Grid grid(rows, cols);
      const double pId = rep % 4 == 0 ? 0.03 : rep % 4 == 1 ? 0.3 : 0.8;
      std::bernoulli_distribution hasId(pId);
      for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
          grid.rows()[r][c] = hasId(rng) ? pick(1, 5) : pick(0, 2) == 0 ? -9999 : pick(-2, 0);
      std::vector<float> x, y;
      const double cs = geo.cellSize;
      const auto coord = [&](double base, int extent) -> float {
        switch (pick(0, 5)) {
          case 0:  // on a centre
            return toSingle((pick(0, extent - 1) + 0.5) * cs + base);
          case 1:  // halfway between centres: ties
            return toSingle(pick(0, extent) * cs + base);
          case 2:  // outside the grid, near or far
            return toSingle(base + (pick(0, 1) ? -1 : 1) * pick(1, 3 * extent) * cs);
          case 3:
            return toSingle(base +
                            std::uniform_real_distribution<double>(-2, extent + 2)(rng) * cs);
          case 4:
            return static_cast<float>(std::uniform_real_distribution<double>(-50, 50)(rng));
          default: {
            const float special[] = {0.0f,
                                     -0.0f,
                                     std::numeric_limits<float>::infinity(),
                                     -std::numeric_limits<float>::infinity(),
                                     std::numeric_limits<float>::quiet_NaN(),
                                     1e30f,
                                     -3e38f};
            return special[pick(0, 6)];
          }
        }
      };
      for (int i = 0; i < 40; ++i) {
        x.push_back(coord(geo.xll, cols));
        y.push_back(coord(geo.yll, rows));
      }
      std::vector<int> fast, slow;
      assignNearestCells(grid.rows(), rows, cols, geo.xll, geo.yll, cs, x, y, fast);
      oracle::assignNearestCells(grid.rows(), rows, cols, geo.xll, geo.yll, cs, x, y, slow);
      ASSERT_EQ(fast, slow) << "case " << t << " xll " << geo.xll << " cellsize " << cs;
    }
  }
}

TEST(ClusterAssignment, FixedCases) {
  // A 3 x 4 grid of cell size 10 from (0, 0): centres x = 5, 15, 25, 35 and
  // y = 25 (row 0), 15, 5 (row 2).
  Grid grid(3, 4);
  const int cells[3][4] = {{1, 2, 0, 3}, {-9999, 4, 5, 0}, {6, 0, -1, 7}};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c) grid.rows()[r][c] = cells[r][c];
  const struct {
    float x, y;
    int expected;
  } cases[] = {
      {5, 25, 1},     // on the centre of (0, 0)
      {10, 25, 1},    // halfway between (0, 0) and (0, 1): the earlier column
      {10, 20, 1},    // equally near (0, 0), (0, 1), (1, 0) (no data) and (1, 1)
      {25, 25, 2},    // (0, 2) holds 0: (0, 1), (0, 3) and (1, 2) are all 10 away
      {5, 15, 1},     // (1, 0) holds no data: (0, 0), (2, 0) and (1, 1) all 10 away
      {25, 5, 5},     // (2, 2) holds -1: (1, 2) and (2, 3) are 10 away, row 1 first
      {-50, 25, 1},   // outside, west: still within the bound of 70
      {5, -60, 6},    // outside, south: 65 from (2, 0)
      {5, 100, 0},    // 75 from (0, 0): beyond the bound of (3 + 4) x 10
      {-50, -40, 0},  // 71 from (2, 0)
  };
  std::vector<float> x, y;
  for (const auto& c : cases) {
    x.push_back(c.x);
    y.push_back(c.y);
  }
  std::vector<int> assigned;
  assignNearestCells(grid.rows(), 3, 4, 0.0, 0.0, 10.0, x, y, assigned);
  for (size_t i = 0; i < x.size(); ++i)
    EXPECT_EQ(assigned[i], cases[i].expected) << "(" << x[i] << ", " << y[i] << ")";
}

}  // namespace
}  // namespace sporvel
