#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "dispersal_support.h"
#include "sporvel.h"

namespace sporvel {
namespace {

using testing::DispersalParams;
using testing::Landscape;

struct Cell {
  int row, col;
};

struct BarrierCase {
  const char* what;
  Cell first, second;
  std::vector<Cell> barriers;
  int value;  // written into each listed cell
  bool weak, strong;
};

TEST(Barrier, LinesAndDecisionRules) {
  const BarrierCase cases[] = {
      // Along a row every line meets a cell strictly between the two.
      {"row, barrier next to the target", {5, 5}, {5, 8}, {{5, 6}}, 1, true, true},
      {"row, barrier next to the source", {5, 5}, {5, 8}, {{5, 7}}, 1, true, true},
      {"row, barrier beside the line", {5, 5}, {5, 8}, {{4, 6}, {6, 7}}, 1, false, false},
      {"row, no-data cells are open", {5, 5}, {5, 8}, {{5, 6}, {5, 7}}, -9999, false, false},
      {"row, only the value 1 blocks", {5, 5}, {5, 8}, {{5, 6}, {5, 7}}, 2, false, false},
      // Knight's move (0,0) -> (1,2): the centre line samples (1,1), (1,2);
      // weak corner lines 1 and 3 sample (0,1); strong corner lines sample
      // (0,0)-(0,1), (1,0)-(1,1), (0,1)-(0,2), (1,1)-(1,2).
      {"knight, centre and strong corner 2", {0, 0}, {1, 2}, {{1, 1}}, 1, false, true},
      {"knight, strong corners 1 and 3", {0, 0}, {1, 2}, {{0, 1}}, 1, false, true},
      {"knight, every line", {0, 0}, {1, 2}, {{0, 1}, {1, 1}}, 1, true, true},
      {"knight, strong corner 2 alone", {0, 0}, {1, 2}, {{1, 0}}, 1, false, false},
      {"knight, strong corner 3 alone", {0, 0}, {1, 2}, {{0, 2}}, 1, false, false},
      {"knight, two corner lines, not the centre",
       {0, 0},
       {1, 2},
       {{1, 0}, {0, 2}},
       1,
       false,
       true},
      // Knight's move backwards (2,2) -> (0,1): centre (1,2), (0,1); weak
      // corner lines 1, 2 sample (1,1), (0,1), lines 3, 4 sample (1,2), (0,1);
      // strong corner lines (1,1)-(0,1), (2,1)-(1,1), (1,2)-(0,2), (2,2)-(1,2).
      {"back, strong corners 1 and 2", {2, 2}, {0, 1}, {{1, 1}}, 1, false, true},
      {"back, centre and strong corners 3, 4", {2, 2}, {0, 1}, {{1, 2}}, 1, false, true},
      {"back, every weak line", {2, 2}, {0, 1}, {{1, 1}, {1, 2}}, 1, true, true},
      {"back, strong corner 2 alone", {2, 2}, {0, 1}, {{2, 1}}, 1, false, false},
      {"back, strong corners 2 and 3", {2, 2}, {0, 1}, {{2, 1}, {0, 2}}, 1, false, true},
      // Shallow line (0,0) -> (1,3): the centre line (0,1), (1,2) misses
      // while each corner line meets one of the two barrier cells.
      {"shallow, every corner line but not the centre",
       {0, 0},
       {1, 3},
       {{0, 2}, {1, 1}},
       1,
       false,
       true},
      // Diagonal neighbours: weak lines all sample only the source; strong
      // corner lines sample (4,4), (5,4), (4,5), (5,5).
      {"diagonal wall", {4, 4}, {5, 5}, {{5, 4}, {4, 5}}, 1, false, true},
      {"diagonal, one cell of the wall", {4, 4}, {5, 5}, {{5, 4}}, 1, false, false},
      // Lines run from the first cell to the second and end on it.
      {"diagonal, barrier value on the second cell", {4, 4}, {5, 5}, {{5, 5}}, 1, true, true},
      {"diagonal, barrier value on the first cell", {4, 4}, {5, 5}, {{4, 4}}, 1, false, false},
      // Side neighbours: every sample is one of the two end cells.
      {"side neighbours", {4, 4}, {4, 5}, {{3, 4}, {3, 5}, {5, 4}, {5, 5}}, 1, false, false},
      // Exact diagonal at distance 3: the corner lines of the weak type
      // coincide with the centre line.
      {"diagonal line, barrier between", {2, 2}, {5, 5}, {{3, 3}}, 1, true, true},
      {"coinciding cells", {4, 4}, {4, 4}, {{3, 4}, {5, 4}, {4, 3}, {4, 5}}, 1, false, false},
  };
  DispersalParams params(10, 10, {1.0}, 1, 1, {1.0});
  for (const BarrierCase& c : cases) {
    Landscape g(10, 10);
    for (const Cell& b : c.barriers) g.barrier.rows()[b.row][b.col] = c.value;
    for (const auto& [type, expected] : {std::pair{1, c.weak}, std::pair{2, c.strong}}) {
      barrierType = type;
      EXPECT_EQ(svIntersectsBarrier(c.first.row, c.first.col, c.second.row, c.second.col,
                                    g.barrier.rows()),
                expected)
          << c.what << ", barrier type " << type;
    }
  }
}

TEST(Barrier, UnknownTypeNeverBlocks) {
  DispersalParams params(10, 10, {1.0}, 1, 1, {1.0});
  Landscape g(10, 10);
  for (int r = 0; r < 10; ++r) g.barrier.rows()[r][5] = 1;  // a full wall
  for (int type : {0, 3, -1}) {
    barrierType = type;
    EXPECT_FALSE(svIntersectsBarrier(5, 2, 5, 8, g.barrier.rows())) << type;
  }
  barrierType = 2;
  EXPECT_TRUE(svIntersectsBarrier(5, 2, 5, 8, g.barrier.rows()));
}

TEST(Barrier, CornerLinesStayInsideTheGrid) {
  // End cells on the grid's border in every direction: the shifted samples
  // must still land inside (the sanitizer build catches a stray read).
  DispersalParams params(4, 4, {1.0}, 1, 1, {1.0});
  Landscape g(4, 4);
  g.barrier.fill(1);
  const Cell corners[] = {{0, 0}, {0, 3}, {3, 0}, {3, 3}};
  for (int type : {1, 2}) {
    barrierType = type;
    for (const Cell& a : corners) {
      for (const Cell& b : corners) {
        if (a.row == b.row && a.col == b.col) continue;
        EXPECT_TRUE(svIntersectsBarrier(a.row, a.col, b.row, b.col, g.barrier.rows()));
      }
    }
  }
}

}  // namespace
}  // namespace sporvel
