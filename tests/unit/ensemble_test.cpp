#include "ensemble/ensemble.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "console/console.h"
#include "sporvel.h"
#include "test_support.h"

namespace sporvel {
namespace ensemble {
namespace {

using testsupport::TempDir;
using testsupport::writeFile;

TEST(EnsembleTest, ReachOffsetsFormTheShortDistanceDisc) {
  // Rounded distance 1: the eight neighbours (the diagonal, 1.41, rounds to
  // 1). Distance 2 adds (0, 2) and (1, 2), 2.24, but not (2, 2), 2.83.
  const struct {
    int reach;
    size_t count;
  } cases[] = {{1, 8}, {2, 20}, {3, 36}};
  for (const auto& c : cases) EXPECT_EQ(reachOffsets(c.reach).size(), c.count) << c.reach;
  for (const auto& o : reachOffsets(2))
    EXPECT_FALSE(std::abs(o.first) == 2 && std::abs(o.second) == 2);
}

TEST(EnsembleTest, WhichFinalCodesMayHaveBeenOccupiedBeforeAStep) {
  const struct {
    int other, stepID;
    bool lostCells, expected;
  } cases[] = {
      {0, 203, true, false},       // never occupied
      {-9999, 203, true, false},   // no data
      {1, 203, false, true},       // occupied since the start
      {202, 203, false, true},     // colonised one step before
      {203, 203, false, false},    // colonised in the same step
      {301, 203, false, false},    // colonised later, nothing ever lost
      {30000, 203, false, false},  // empty at the end, nothing ever lost
      {205, 203, true, false},     // later in the same environmental step: empty till then
      {301, 203, true, true},      // later step: may have been lost and come back
      {-201, 203, true, true},     // removed at the end of step 2: occupied during it
      {-301, 203, true, true},     // removed at the end of step 3
      {-101, 203, true, false},    // removed at the end of step 1, before step 2
      {30000, 203, true, true},    // its past is hidden
  };
  for (const auto& c : cases)
    EXPECT_EQ(mayHaveBeenOccupied(c.other, c.stepID, c.lostCells), c.expected)
        << c.other << " before " << c.stepID << (c.lostCells ? " (lost cells)" : "");
}

std::string grid(const std::string& rows, int nrows, int ncols) {
  return testsupport::gridHeader(nrows, ncols) + rows;
}

TEST(EnsembleTest, CountsEveryRunOnceAndKeepsTheProcessGeometry) {
  TempDir dir;
  writeFile(dir.file("a.asc"), grid("1 101 -9999\n-101 30000 29899\n", 2, 3));
  writeFile(dir.file("b.asc"), grid("0 101 -9999\n1 0 0\n", 2, 3));
  FrequencyInput in;
  in.rows = 2;
  in.cols = 3;
  in.stepIDs = {0};
  in.runs.resize(2);
  in.runs[0].layers = {dir.file("a.asc")};
  in.runs[1].layers = {dir.file("b.asc")};
  std::vector<double> occupied(6), lost(6);
  FrequencyOutput out;
  out.occupied = occupied.data();
  out.lost = lost.data();
  nrRows = 7;
  nrCols = 9;
  cellSize = 25.0;
  ASSERT_EQ(frequencies(in, out), 0);
  EXPECT_EQ(nrRows, 7);
  EXPECT_EQ(nrCols, 9);
  EXPECT_EQ(cellSize, 25.0);
  const std::vector<double> occupiedExpected = {0.5, 1, NAN, 0.5, 0, 0.5};
  const std::vector<double> lostExpected = {0, 0, NAN, 0.5, 0, 0};
  for (size_t i = 0; i < 6; ++i) {
    if (std::isnan(occupiedExpected[i])) {
      EXPECT_TRUE(std::isnan(occupied[i]) && std::isnan(lost[i])) << i;
      continue;
    }
    EXPECT_EQ(occupied[i], occupiedExpected[i]) << i;
    EXPECT_EQ(lost[i], lostExpected[i]) << i;
  }
}

TEST(EnsembleTest, AGridThatCannotBeReadFailsWithTheReadersMessage) {
  TempDir dir;
  writeFile(dir.file("a.asc"), grid("1 1\n", 1, 2));
  FrequencyInput in;
  in.rows = 1;
  in.cols = 2;
  in.stepIDs = {0};
  in.runs.resize(2);
  in.runs[0].layers = {dir.file("a.asc")};
  in.runs[1].layers = {dir.file("missing.asc")};
  std::vector<double> occupied(2);
  FrequencyOutput out;
  out.occupied = occupied.data();
  console::beginCapture();
  EXPECT_EQ(frequencies(in, out), -1);
  EXPECT_EQ(console::takeCapture(), "Can't open data file " + dir.file("missing.asc") + "\n");
  in.runs[1].layers = {};
  console::beginCapture();
  EXPECT_EQ(frequencies(in, out), -1);
  EXPECT_EQ(console::takeCapture(), "Every run needs 1 grid(s); one has 0.\n");
}

}  // namespace
}  // namespace ensemble
}  // namespace sporvel
