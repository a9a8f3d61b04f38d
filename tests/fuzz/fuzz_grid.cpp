// Fuzz target: the ASCII grid reader on the input as a file. The grid size
// comes from the input's own ncols and nrows lines when they are small, so
// that valid files read through. Checks: the reader gives the same result,
// message, cells and geometry with a tiny chunk buffer as with the normal
// one, and on threads (tiny grids given threads of their own, cut into
// byte ranges of a few characters) as on one; a grid read is written and
// read back unchanged; no file stays open.
#include <cstdint>
#include <cstring>
#include <string>

#include "console/console.h"
#include "fuzz_support.h"
#include "grid/ascii.h"
#include "grid/grid.h"
#include "sporvel.h"
#include "threads/threads.h"

namespace {

constexpr int kUntouched = 77;
constexpr int kMaxSide = 40;

// The number after the first word of line `index` (0 or 1), when it is a
// small whole number.
int sideFromLine(const uint8_t* data, size_t size, int index, int fallback) {
  size_t pos = 0;
  for (int skipped = 0; skipped < index; ++pos)
    if (pos >= size)
      return fallback;
    else if (data[pos] == '\n')
      ++skipped;
  while (pos < size && data[pos] != ' ' && data[pos] != '\t' && data[pos] != '\n') ++pos;
  while (pos < size && (data[pos] == ' ' || data[pos] == '\t')) ++pos;
  int value = 0;
  size_t digits = 0;
  while (pos < size && data[pos] >= '0' && data[pos] <= '9' && digits < 3) {
    value = value * 10 + (data[pos] - '0');
    ++pos;
    ++digits;
  }
  return digits > 0 && value <= kMaxSide ? value : fallback;
}

struct Geometry {
  double xll, yll, size;
  int noDataValue;
  static Geometry now() { return {xllCorner, yllCorner, cellSize, noData}; }
  // Bit for bit, so that NaN equals NaN.
  bool operator==(const Geometry& o) const {
    return std::memcmp(&xll, &o.xll, sizeof xll) == 0 &&
           std::memcmp(&yll, &o.yll, sizeof yll) == 0 &&
           std::memcmp(&size, &o.size, sizeof size) == 0 && noDataValue == o.noDataValue;
  }
};

struct Read {
  int result;
  std::string message;
  Geometry geometry;
};

Read readWith(const std::string& path, sporvel::IntGrid& grid, size_t chunk, int threads = 1) {
  grid.fill(kUntouched);
  xllCorner = yllCorner = cellSize = -1.5;
  noData = -1;
  sporvel::console::beginCapture();
  const int result = sporvel::readGridFile(path.c_str(), grid.rows(), chunk, threads);
  return {result, sporvel::console::takeCapture(), Geometry::now()};
}

bool sameCells(sporvel::IntGrid& a, sporvel::IntGrid& b) {
  return std::memcmp(a.cells(), b.cells(), a.cellCount() * sizeof(int)) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz::ScratchDir dir;
  static const std::string input = dir.file("input.asc");
  static const std::string first = dir.file("first.asc");
  static const std::string second = dir.file("second.asc");
  fuzz::writeBytes(input, data, size);
  nrCols = sideFromLine(data, size, 0, 3);
  nrRows = sideFromLine(data, size, 1, 2);
  sporvel::threads::setMinimumShare(1);
  sporvel::IntGrid normal, tiny, threaded, back;
  FUZZ_REQUIRE(normal.allocate(nrRows, nrCols) && tiny.allocate(nrRows, nrCols) &&
               threaded.allocate(nrRows, nrCols) && back.allocate(nrRows, nrCols));

  const int fd = fuzz::lowestFreeFd();
  const Read a = readWith(input, normal, sporvel::kGridChunkSize);
  const Read b = readWith(input, tiny, 1 + size % 13);
  const Read c = readWith(input, threaded, 1 + size % 29, 2 + static_cast<int>(size % 3));
  FUZZ_REQUIRE(fuzz::lowestFreeFd() == fd);
  FUZZ_REQUIRE(a.result == b.result && a.message == b.message);
  FUZZ_REQUIRE(a.geometry == b.geometry && sameCells(normal, tiny));
  FUZZ_REQUIRE(a.result == c.result && a.message == c.message);
  FUZZ_REQUIRE(a.geometry == c.geometry && sameCells(normal, threaded));
  if (a.result != 0) {
    FUZZ_REQUIRE(a.result == -1);
    fuzz::requireOneMessage(a.message);
    return 0;
  }
  FUZZ_REQUIRE(a.message.empty());

  // Written, read back and written again: the same cells and the same text.
  xllCorner = a.geometry.xll;
  yllCorner = a.geometry.yll;
  cellSize = a.geometry.size;
  noData = a.geometry.noDataValue;
  FUZZ_REQUIRE(writeMat(first.c_str(), normal.rows()) == 0);
  sporvel::console::beginCapture();
  const int again = readMat(first.c_str(), back.rows());
  FUZZ_REQUIRE(sporvel::console::takeCapture().empty() && again == 0);
  FUZZ_REQUIRE(sameCells(normal, back) && noData == a.geometry.noDataValue);
  FUZZ_REQUIRE(writeMat(second.c_str(), back.rows()) == 0);
  FUZZ_REQUIRE(fuzz::lowestFreeFd() == fd);
  std::FILE* f1 = std::fopen(first.c_str(), "rb");
  std::FILE* f2 = std::fopen(second.c_str(), "rb");
  FUZZ_REQUIRE(f1 != nullptr && f2 != nullptr);
  for (;;) {
    const int c1 = std::fgetc(f1);
    FUZZ_REQUIRE(c1 == std::fgetc(f2));
    if (c1 == EOF) break;
  }
  std::fclose(f1);
  std::fclose(f2);
  return 0;
}
