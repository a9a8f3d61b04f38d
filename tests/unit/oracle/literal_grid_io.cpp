/*
 * Reads and writes a grid of whole numbers as text: six keyword lines, then the cells row by row.
 * The reader checks ncols and nrows against the globals nrCols and nrRows, which must be set
 * beforehand, and loads the other four header values into globals; the writer puts the same
 * globals out in the same order. Both return 0, or -1 after printing a message with the file name.
 */
#include "oracle/literal_grid_io.h"

#include <cstdio>
#include <cstdlib>

#include "console/console.h"
#include "sporvel.h"

namespace oracle {
namespace {

// Folds only the letters A to Z, so the locale has no say. A shorter word differs at its
// terminator: "ncol" against "ncols" gives 0 - 115.
int compareIgnoringCase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    int x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
    if (x >= 'A' && x <= 'Z') x += 'a' - 'A';
    if (y >= 'A' && y <= 'Z') y += 'a' - 'A';
    if (x != y || x == 0) return x - y;
  }
}

int failClosing(std::FILE* f, const char* message, const char* fileName) {
  sporvel::print(message, fileName);
  std::fclose(f);
  return -1;
}

}  // namespace

int readMatLiteral(const char* fileName, int** mat) {
  char line[1024], key[1024], value[1024];
  int number;
  std::FILE* f = std::fopen(fileName, "r");
  if (f == nullptr) {
    sporvel::print("Can't open data file %s\n", fileName);
    return -1;
  }
  // The order of the tests matters: sscanf runs only on a line that fgets has filled. key is as
  // large as line, so the unbounded %s cannot overrun it.
  if (std::fgets(line, 1024, f) == nullptr || std::sscanf(line, "%s %d\n", key, &number) != 2 ||
      compareIgnoringCase(key, "ncols") != 0)
    return failClosing(f, "'ncols' expected in data file %s.\n", fileName);
  if (number != nrCols)
    return failClosing(f, "Invalid number of columns in data file %s\n", fileName);
  if (std::fgets(line, 1024, f) == nullptr || std::sscanf(line, "%s %d\n", key, &number) != 2 ||
      compareIgnoringCase(key, "nrows") != 0)
    return failClosing(f, "'nrows' expected in data file %s\n", fileName);
  if (number != nrRows)
    return failClosing(f, "Invalid number of rows in data file %s.\n", fileName);
  if (std::fgets(line, 1024, f) == nullptr || std::sscanf(line, "%s %s\n", key, value) != 2 ||
      compareIgnoringCase(key, "xllcorner") != 0)
    return failClosing(f, "'xllcorner' expected in data file %s\n", fileName);
  // Stored at once, so a failure further down still leaves the new corner in the global.
  xllCorner = std::strtod(value, nullptr);
  if (std::fgets(line, 1024, f) == nullptr || std::sscanf(line, "%s %s\n", key, value) != 2 ||
      compareIgnoringCase(key, "yllcorner") != 0)
    return failClosing(f, "'yllcorner' expected in data file %s\n", fileName);
  yllCorner = std::strtod(value, nullptr);
  if (std::fgets(line, 1024, f) == nullptr || std::sscanf(line, "%s %s\n", key, value) != 2 ||
      compareIgnoringCase(key, "cellsize") != 0)
    return failClosing(f, "'cellsize' expected in data file %s\n", fileName);
  cellSize = std::strtod(value, nullptr);
  if (std::fgets(line, 1024, f) == nullptr || std::sscanf(line, "%s %d\n", key, &number) != 2)
    return failClosing(f, "'NODATA_value' expected in data file %s\n", fileName);
  noData = number;
  if (compareIgnoringCase(key, "nodata_value") != 0)
    return failClosing(f, "'NODATA_value' expected in data file %s\n", fileName);
  // %d skips blanks and line ends alike, so only the number of values counts, not how they are
  // split into rows. Cells read before a bad value stay in mat.
  for (int i = 0; i < nrRows; i++)
    for (int j = 0; j < nrCols; j++)
      if (std::fscanf(f, "%d", &mat[i][j]) != 1)
        return failClosing(f, "Invalid value in data file %s\n", fileName);
  std::fclose(f);
  return 0;
}

int writeMatLiteral(const char* fileName, int** mat) {
  // Binary: the same bytes on every platform, line ends included.
  std::FILE* f = std::fopen(fileName, "wb");
  if (f == nullptr) {
    sporvel::print("Can't open data file %s for writing.\n", fileName);
    return -1;
  }
  std::fprintf(f, "ncols %d\n", nrCols);
  std::fprintf(f, "nrows %d\n", nrRows);
  std::fprintf(f, "xllcorner %.9f\n", xllCorner);
  std::fprintf(f, "yllcorner %.9f\n", yllCorner);
  std::fprintf(f, "cellsize %.9f\n", cellSize);
  std::fprintf(f, "NODATA_value %d\n", noData);
  for (int i = 0; i < nrRows; i++) {
    // A blank follows the last value of a row too, so 1 and 2 give "1 2 " before the line end.
    for (int j = 0; j < nrCols; j++) std::fprintf(f, "%d ", mat[i][j]);
    std::fprintf(f, "\n");
  }
  std::fclose(f);
  return 0;
}

}  // namespace oracle
