// The grid reader and writer written the plain way: one formatted call per
// cell. The tests hold the buffered readMat and writeMat to its results.
#ifndef SPORVEL_TESTS_LITERAL_GRID_IO_H
#define SPORVEL_TESTS_LITERAL_GRID_IO_H

namespace oracle {

int readMatLiteral(const char* fileName, int** mat);
int writeMatLiteral(const char* fileName, int** mat);

}  // namespace oracle

#endif
