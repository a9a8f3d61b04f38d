// Fuzz target: the observation point file of validate, on the input as a
// file, scored against a small fixed cluster grid. The number of points is
// the input's line count less the header, give or take one, so that valid
// files read through and files one line short or long are tried too.
#include <cmath>
#include <cstdint>
#include <string>

#include "console/console.h"
#include "fuzz_support.h"
#include "sporvel.h"

namespace {

struct ClusterGrid {
  fuzz::ScratchDir dir;
  std::string points = dir.file("points.txt");
  std::string grid = dir.file("clusters.asc");

  ClusterGrid() {
    fuzz::writeText(grid,
                    "ncols 5\nnrows 4\nxllcorner 100\nyllcorner 200\ncellsize 10\n"
                    "NODATA_value -9999\n"
                    "1 1 0 2 2\n1 -9999 0 2 2\n3 3 0 0 4\n3 3 -9999 4 4\n");
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static ClusterGrid land;
  fuzz::writeBytes(land.points, data, size);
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
