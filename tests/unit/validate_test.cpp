// validate: the observation line scan, the cell centres, and whole calls over
// files.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "clusters/clusters.h"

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

}  // namespace
}  // namespace sporvel
