// ASCII grid reader and writer. (Placeholder: filled in by the inputs work.)
#include "console/console.h"
#include "grid/grid.h"

extern "C" int readMat(const char* fileName, int** mat) {
  (void)mat;
  Rprintf("Can't open data file %s\n", fileName);
  return -1;
}

extern "C" int writeMat(const char* fileName, int** mat) {
  (void)mat;
  Rprintf("Can't open data file %s for writing.\n", fileName);
  return -1;
}
