// The ASCII grid reader and writer, and their threaded halves. The reader
// returns the cells and the header it read and tests the size against the
// one expected; it changes nothing else. readMat and writeMat (sporvel.h)
// are the C interface's wrappers, which take the size from and put the
// header into the exported geometry variables.
#ifndef SPORVEL_GRID_ASCII_H
#define SPORVEL_GRID_ASCII_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "grid/grid.h"

namespace sporvel {

// Buffer-size hooks of the ASCII grid reader and writer, for tests that push
// numbers across chunk boundaries. readMat and writeMat use kGridChunkSize.
constexpr size_t kGridChunkSize = size_t{1} << 20;
// The least text per thread and block of the threaded reader (unless the
// chunk size is smaller).
constexpr size_t kThreadedPieceSize = size_t{64} << 10;

// Reads the grid file (an ASCII grid, or a raster by its name: raster.h) of
// rows x cols cells into target, on up to threadCount threads; header gets
// what the file states. 0, or -1 after the reader's message ("Invalid
// number of rows in data file ..." for another size). A target without
// cells reads the header alone. After a failure the cells mean nothing and
// header holds what was read before it.
int readGrid(const char* fileName, int rows, int cols, const CellTarget& target, GridHeader& header,
             int threadCount, size_t chunkSize = kGridChunkSize);
int readGridCells(const char* fileName, int rows, int cols, int** mat, GridHeader& header,
                  int threadCount, size_t chunkSize = kGridChunkSize);
// The same into the rows of a 16-bit grid, converted piece by piece as read
// (no int copy of the grid); a value beyond int16 is stored saturated
// (CellTarget::narrowRows).
int readGridCells(const char* fileName, int rows, int cols, std::int16_t** mat, GridHeader& header,
                  int threadCount, size_t chunkSize = kGridChunkSize);
int readGridHeader(const char* fileName, int rows, int cols, GridHeader& header);

// readMat with a given chunk size (and thread count; readMat takes
// threads::count()): the size from nrRows and nrCols, the header values
// read stored in xllCorner .. noData, each as soon as its line is accepted.
int readGridFile(const char* fileName, int** mat, size_t chunkSize);
int readGridFile(const char* fileName, int** mat, size_t chunkSize, int threadCount);

// The size that a grid file's header states, read by the reader's rules
// (lines 1 and 2 only, nothing stored); false when the file cannot be opened
// or its first two lines are not a valid ncols and nrows line. Prints
// nothing.
bool readGridSize(const char* fileName, int& rows, int& cols);

// The white space among 64 characters as bits (bit i for character i), as
// the grid reader finds it, and by the word arithmetic that processors
// without 16-byte compares use, so that tests hold the two to each other.
std::uint64_t whiteSpaceBits(const char* text);
std::uint64_t whiteSpaceBitsPortable(const char* text);

// Writes the header.rows x header.cols cells of mat with the header, on up
// to threadCount threads, printing nothing: on failure it returns false with
// the message that writeMat would print in message. Safe on a helper thread
// while the calling thread runs passes that leave mat alone.
bool writeGridQuietly(const char* fileName, int** mat, const GridHeader& header, size_t chunkSize,
                      int threadCount, std::string& message);
// The same from the rows of a 16-bit grid: the bytes that the int grid of
// the same values gives.
bool writeGridQuietly(const char* fileName, std::int16_t** mat, const GridHeader& header,
                      size_t chunkSize, int threadCount, std::string& message);
// The same with the message printed; 0 or -1.
int writeGridCells(const char* fileName, int** mat, const GridHeader& header, int threadCount);
int writeGridCells(const char* fileName, std::int16_t** mat, const GridHeader& header,
                   int threadCount);

// writeMat with a given chunk size (and thread count): the exported
// geometry variables' header.
int writeGridFile(const char* fileName, int** mat, size_t chunkSize);
int writeGridFile(const char* fileName, int** mat, size_t chunkSize, int threadCount);

// The threaded halves of the reader and writer (grid_parallel.cpp).
enum class ThreadedRead { kDone, kFallBack };

// Reads rows x cols cells from file's position on, pieceBytes characters
// per converting thread and block, on up to threadCount threads. On
// kFallBack (a run that is not a plain whole number, too few numbers, no
// memory) the cells read so far mean nothing and the caller reads them
// again with the sequential reader.
ThreadedRead readCellsThreaded(std::FILE* file, const CellTarget& target, int rows, int cols,
                               size_t pieceBytes, int threadCount);

// Writes the cells as writeMat does, rows formatted by up to threadCount
// threads; false when a write came up short.
bool writeCellsThreaded(std::FILE* file, int** mat, int rows, int cols, int threadCount);
bool writeCellsThreaded(std::FILE* file, std::int16_t** mat, int rows, int cols, int threadCount);

}  // namespace sporvel

#endif
