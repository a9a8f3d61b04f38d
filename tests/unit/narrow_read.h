// Grid headers compared field by field, and the reader into a run's 16-bit
// rows held to the int reader on the same file, for the grid and raster
// tests.
#ifndef SPORVEL_TESTS_NARROW_READ_H
#define SPORVEL_TESTS_NARROW_READ_H

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "console/console.h"
#include "grid/ascii.h"
#include "grid/grid.h"
#include "threads/threads.h"

namespace testsupport {

inline void expectSameHeader(const sporvel::GridHeader& got, const sporvel::GridHeader& expected) {
  EXPECT_EQ(got.rows, expected.rows);
  EXPECT_EQ(got.cols, expected.cols);
  EXPECT_EQ(got.xll, expected.xll);
  EXPECT_EQ(got.yll, expected.yll);
  EXPECT_EQ(got.cellSize, expected.cellSize);
  EXPECT_EQ(got.noData, expected.noData);
}

// The same result, message and header, and on success every cell the int
// cell saturated to int16. Returns the 16-bit cells (preset to 77).
inline std::vector<std::int16_t> expectNarrowReadAgrees(
    const std::string& path, int rows, int cols, std::size_t chunk = sporvel::kGridChunkSize,
    int threadCount = sporvel::threads::count()) {
  sporvel::IntGrid wide;
  sporvel::Grid16 narrow;
  EXPECT_TRUE(wide.allocate(rows, cols));
  EXPECT_TRUE(narrow.allocate(rows, cols));
  wide.fill(77);
  narrow.fill(77);
  sporvel::GridHeader a, b;
  sporvel::console::beginCapture();
  const int wideResult =
      sporvel::readGridCells(path.c_str(), rows, cols, wide.rows(), a, threadCount, chunk);
  const std::string wideMessage = sporvel::console::takeCapture();
  sporvel::console::beginCapture();
  const int narrowResult =
      sporvel::readGridCells(path.c_str(), rows, cols, narrow.rows(), b, threadCount, chunk);
  const std::string narrowMessage = sporvel::console::takeCapture();
  EXPECT_EQ(narrowResult, wideResult);
  EXPECT_EQ(narrowMessage, wideMessage);
  expectSameHeader(b, a);
  std::vector<std::int16_t> cells(narrow.cells(), narrow.cells() + narrow.cellCount());
  if (wideResult == 0) {
    std::vector<std::int16_t> expected(wide.cellCount());
    for (std::size_t i = 0; i < expected.size(); ++i)
      expected[i] = sporvel::saturated16(wide.cells()[i]);
    EXPECT_EQ(cells, expected);
  }
  return cells;
}

}  // namespace testsupport

#endif
