// Fuzz target: the observation point file of validate, on the input as a
// file, scored against a small fixed cluster grid. The number of points is
// the input's line count less the header, give or take one, so that valid
// files read through and files one line short or long are tried too; the
// grid's georeference varies with the input's length.
#include <cmath>
#include <cstdint>
#include <string>

#include "console/console.h"
#include "fuzz_support.h"
#include "sporvel.h"

namespace {

// Georeferences of the cluster grid, ordinary and extreme: the distances
// and cell centres must come out without undefined behaviour for each.
const char* const kGeometries[] = {
    "xllcorner 100\nyllcorner 200\ncellsize 10\n",
    "xllcorner -1e308\nyllcorner 1e308\ncellsize 1e308\n",
    "xllcorner nan\nyllcorner 0\ncellsize 10\n",
    "xllcorner 0\nyllcorner 0\ncellsize inf\n",
    "xllcorner 3.4e38\nyllcorner -3.4e38\ncellsize 1e38\n",
    "xllcorner 0\nyllcorner 0\ncellsize 0\n",
    "xllcorner 100\nyllcorner 200\ncellsize -10\n",
    "xllcorner 1e-320\nyllcorner 5e-324\ncellsize 1e-310\n",
};

struct ClusterGrid {
  fuzz::ScratchDir dir;
  std::string points = dir.file("points.txt");
  std::string grid = dir.file("clusters.asc");

  void write(size_t geometry) {
    fuzz::writeText(grid, std::string("ncols 5\nnrows 4\n") + kGeometries[geometry] +
                              "NODATA_value -9999\n"
                              "1 1 0 2 2\n1 -9999 0 2 2\n3 3 0 0 4\n3 3 -9999 4 4\n");
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static ClusterGrid land;
  fuzz::writeBytes(land.points, data, size);
  constexpr size_t kGeometryCount = sizeof kGeometries / sizeof kGeometries[0];
  // Mostly the ordinary grid, so that valid files score against real cells.
  const size_t pick = (size / 7) % (2 * kGeometryCount);
  land.write(pick < kGeometryCount ? 0 : pick - kGeometryCount);
  int lines = 0;
  for (size_t i = 0; i < size; ++i)
    if (data[i] == '\n') ++lines;
  if (size > 0 && data[size - 1] != '\n') ++lines;
  int nrPoints = lines - 1 + static_cast<int>(size % 3) - 1;
  int nrClusters = 1 + static_cast<int>(size % 5);
  // validate reads the grid at the size that an earlier call left.
  nrRows = 4;
  nrCols = 5;

  char* dataFile[] = {const_cast<char*>(land.points.c_str())};
  char* clustFile[] = {const_cast<char*>(land.grid.c_str())};
  double result[2] = {12.0, 34.0};
  const int fd = fuzz::lowestFreeFd();
  sporvel::console::beginCapture();
  validate(dataFile, &nrPoints, clustFile, &nrClusters, result);
  const std::string message = sporvel::console::takeCapture();
  FUZZ_REQUIRE(fuzz::lowestFreeFd() == fd);
  if (result[0] == -1.0) {
    FUZZ_REQUIRE(result[1] == -1.0);
    fuzz::requireOneMessage(message);
    return 0;
  }
  FUZZ_REQUIRE(result[0] >= 0.0 && result[0] <= 1.0);
  // A cluster without any point leaves the mean per-cluster accuracy
  // undefined, with a note saying so.
  if (std::isnan(result[1])) {
    fuzz::requireOneMessage(message);
  } else {
    FUZZ_REQUIRE(result[1] >= 0.0 && result[1] <= 1.0);
    FUZZ_REQUIRE(message.empty());
  }
  return 0;
}
