// The baseline for the grid I/O row: one formatted-I/O call per cell.
#ifndef SPORVEL_BENCH_NAIVE_IO_H
#define SPORVEL_BENCH_NAIVE_IO_H

namespace bench {

// Reads a grid of nrRows x nrCols with fgets/sscanf for the header and one
// fscanf("%d") per cell; 0 or -1 like readMat.
int naiveReadMat(const char* path, int** mat);

// Writes a grid in the library's layout with one fprintf("%d ") per cell.
int naiveWriteMat(const char* path, int** mat);

}  // namespace bench

#endif
