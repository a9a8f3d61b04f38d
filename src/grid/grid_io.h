// Buffer-size hooks of the ASCII grid reader and writer, for tests that push
// numbers across chunk boundaries. readMat and writeMat use kGridChunkSize.
#ifndef SPORVEL_GRID_IO_H
#define SPORVEL_GRID_IO_H

#include <cstddef>

namespace sporvel {

constexpr size_t kGridChunkSize = size_t{1} << 20;

int readGridFile(const char* fileName, int** mat, size_t chunkSize);
int writeGridFile(const char* fileName, int** mat, size_t chunkSize);

}  // namespace sporvel

#endif
