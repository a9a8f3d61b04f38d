/*
 * Moves a grid between a text file and mat with one formatted call per cell, using the library's
 * global size, geometry and no-data variables. Both loops run to nrRows and nrCols, so these must
 * be set, and mat allocated to match, before either call.
 */
#include "support/naive_io.h"

#include <cstdio>
#include <cstdlib>

#include "sporvel.h"

namespace bench {

int naiveReadMat(const char* path, int** mat) {
  std::FILE* f = std::fopen(path, "r");
  if (f == nullptr) return -1;
  char line[1024], key[1024], value[1024];
  // Slots follow the six header lines by position; the key text is never compared. The two size
  // values are skipped, and the sixth goes to noData as an integer.
  double* geometry[] = {nullptr, nullptr, &xllCorner, &yllCorner, &cellSize, nullptr};
  for (int i = 0; i < 6; ++i) {
    if (std::fgets(line, sizeof line, f) == nullptr ||
        std::sscanf(line, "%1023s %1023s", key, value) != 2) {
      std::fclose(f);
      return -1;
    }
    if (geometry[i] != nullptr) *geometry[i] = std::strtod(value, nullptr);
    if (i == 5) noData = std::atoi(value);
  }
  for (int r = 0; r < nrRows; ++r)
    for (int c = 0; c < nrCols; ++c)
      if (std::fscanf(f, "%d", &mat[r][c]) != 1) {
        std::fclose(f);
        return -1;
      }
  std::fclose(f);
  return 0;
}

int naiveWriteMat(const char* path, int** mat) {
  std::FILE* f = std::fopen(path, "w");
  if (f == nullptr) return -1;
  std::fprintf(f, "ncols %d\nnrows %d\nxllcorner %.9f\nyllcorner %.9f\ncellsize %.9f\n", nrCols,
               nrRows, xllCorner, yllCorner, cellSize);
  std::fprintf(f, "NODATA_value %d\n", noData);
  for (int r = 0; r < nrRows; ++r) {
    for (int c = 0; c < nrCols; ++c) std::fprintf(f, "%d ", mat[r][c]);
    std::fprintf(f, "\n");
  }
  std::fclose(f);
  return 0;
}

}  // namespace bench
