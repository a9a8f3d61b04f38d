// The integer grid, file and path helpers, and the ASCII grid reader and
// writer (readMat, writeMat; declared in sporvel.h).
#ifndef SPORVEL_GRID_H
#define SPORVEL_GRID_H

#include <algorithm>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sporvel.h"

namespace sporvel {

// An nrRows x nrCols grid of int32 cells, stored contiguously and exposed as
// the array of row pointers that the model functions take. Owns its memory.
class IntGrid {
 public:
  IntGrid() = default;
  IntGrid(const IntGrid&) = delete;
  IntGrid& operator=(const IntGrid&) = delete;

  // Allocates rows x cols cells (contents unspecified). False, with nothing
  // printed, when a size is negative, the cell count overflows or memory runs
  // out; the grid is then empty. The cells are left untouched, so a size far
  // beyond the files (refused by the reader's header test) costs address
  // space only, never the memory itself.
  bool allocate(int rows, int cols);

  int** rows() { return rowPointers_.data(); }
  int* cells() { return cells_.get(); }
  size_t cellCount() const { return cellCount_; }
  void fill(int value);

 private:
  struct Free {
    void operator()(int* p) const { std::free(p); }
  };
  std::unique_ptr<int[], Free> cells_;
  size_t cellCount_ = 0;
  std::vector<int*> rowPointers_;
};

// Grids hold fewer cells than this, so that every count of cells fits an int.
constexpr long long kMaxGridCells = 2147483647;

// True when nrRows x nrCols is a size that grids may have; else prints
// "Invalid grid size..." or "Grid of ... too large..." and returns false.
bool checkGridSize();

// The tests made before an entry point reserves its grids: the size is not
// negative, the first grid that the call reads has a header of that size
// (checkGridHeader, with the reader's messages), and the grid is not too
// large. So a wrong size gets the reader's message whatever the memory
// policy, and nothing is reserved for a call that cannot run.
bool checkFirstGrid(const char* path);

// Allocates every grid at nrRows x nrCols; on failure prints
// "Not enough memory for ..." (or the invalid size) and returns false.
bool allocateGrids(std::initializer_list<IntGrid*> grids);

struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f != nullptr) std::fclose(f);
  }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

inline File openFile(const char* path, const char* mode) { return File(std::fopen(path, mode)); }

// Opens an input file for reading. A path that names anything but a regular
// file (a FIFO or a device, on which reading could block for ever) is refused
// without being opened for reading: the message "Can't read %s: it is not a
// regular file.\n" is printed and refused is set, so the caller prints no
// message of its own.
File openInput(const char* path, bool& refused);

// Closes a file written to and reports whether every byte reached it.
bool closeWritten(File& file);

// Appends the text that vsnprintf makes of format and args to out; false
// when the text cannot be formatted.
bool appendFormatted(std::string& out, const char* format, va_list args);

// Formats a file name as snprintf would into a buffer of 128 characters.
// When the result needs more than 127 characters, prints
// "File name too long (over 127 characters): %s\n" with the whole name and
// returns false instead of truncating.
bool composeName(std::string& out, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

constexpr size_t kNameBufferSize = 128;

// Buffer-size hooks of the ASCII grid reader and writer, for tests that push
// numbers across chunk boundaries. readMat and writeMat use kGridChunkSize.
constexpr size_t kGridChunkSize = size_t{1} << 20;
// The least text per thread and block of the threaded reader (unless the
// chunk size is smaller).
constexpr size_t kThreadedPieceSize = size_t{64} << 10;

int readGridFile(const char* fileName, int** mat, size_t chunkSize);
// The same with the given number of threads (readMat takes threads::count()).
int readGridFile(const char* fileName, int** mat, size_t chunkSize, int threadCount);

// readMat with the cells put column after column into nrRows x nrCols
// cells at `columns`, as R keeps a matrix, cells of the header's no-data
// value as noDataAs: the same outcome, messages and header values. After a
// failure the cells mean nothing.
int readGridFileColumns(const char* fileName, int* columns, int noDataAs, size_t chunkSize,
                        int threadCount);

// Where a read puts the cells: the rows of a grid, or, when columns is not
// null, a column-major array, in which cells of the value noData become
// noDataAs.
struct CellTarget {
  int** rows = nullptr;
  int* columns = nullptr;
  int noData = 0, noDataAs = 0;
  int column(int v) const { return v == noData ? noDataAs : v; }
};

// readMat without the cells: opens the file and reads and tests its header
// against nrRows and nrCols exactly as readMat does, with the same messages
// and the same effect on the geometry variables; 0 or -1. Callers test the
// first grid so before they reserve its memory, so that a wrong size gets
// the reader's message whatever the memory policy.
int checkGridHeader(const char* fileName);

// The size that a grid file's header states, read by readMat's rules (lines
// 1 and 2 only, nothing stored); false when the file cannot be opened or its
// first two lines are not a valid ncols and nrows line. Prints nothing.
bool readGridSize(const char* fileName, int& rows, int& cols);

// The white space among 64 characters as bits (bit i for character i), as
// the grid reader finds it, and by the word arithmetic that processors
// without 16-byte compares use, so that tests hold the two to each other.
std::uint64_t whiteSpaceBits(const char* text);
std::uint64_t whiteSpaceBitsPortable(const char* text);
int writeGridFile(const char* fileName, int** mat, size_t chunkSize);
int writeGridFile(const char* fileName, int** mat, size_t chunkSize, int threadCount);

// What writeMat writes into a grid file's header, taken from the parameter
// set at one moment, so that a grid can be written later or elsewhere.
struct GridHeader {
  int rows, cols;
  double xll, yll, cellSize;
  int noData;
  static GridHeader current();
  // Sets the parameter set's geometry to this header.
  void makeCurrent() const;
};

// Puts the parameter set's geometry back as it was when the guard was made,
// for calls that read or write grids of their own size between runs.
class GeometryGuard {
 public:
  GeometryGuard() : saved_(GridHeader::current()) {}
  ~GeometryGuard() { saved_.makeCurrent(); }
  GeometryGuard(const GeometryGuard&) = delete;
  GeometryGuard& operator=(const GeometryGuard&) = delete;

 private:
  GridHeader saved_;
};

// writeMat with a given header and thread count that prints nothing: on
// failure it returns false with the message that writeMat would print in
// message. Safe on a helper thread while the calling thread runs passes that
// leave mat alone.
bool writeGridQuietly(const char* fileName, int** mat, const GridHeader& header, size_t chunkSize,
                      int threadCount, std::string& message);

// Formats a message as Rprintf would print it (for messages kept to be
// printed later, by the calling thread).
void composeMessage(std::string& out, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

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

// What tells a file's version apart: its identity (device and inode, or
// volume and file index), size, modification and status change times.
struct FileStamp {
  std::uint64_t device = 0, file = 0, size = 0;
  std::int64_t modified = 0, changed = 0;
  bool operator==(const FileStamp& o) const;
};

// False when the path names no regular file that can be stamped.
bool stampOf(const char* path, FileStamp& stamp);

// A grid that the caller has written to a file and still holds (rows x
// cols cells, row after row), with the header values that reading the file
// stores: while the file keeps its stamp, reading it gives exactly these.
struct KnownGrid {
  FileStamp stamp;
  int rows = 0, cols = 0;
  double xll = 0, yll = 0, cellSize = 0;
  int noData = 0;
  const int* cells = nullptr;
};

// A grid's cells kept for later, 2 bytes a cell when all fit 16 bits (most
// inputs: suitability in thousandths, state codes, -9999), else 4.
class PackedCells {
 public:
  // The bytes that packing the rows x cols cells of grid takes, and whether
  // they fit 16 bits.
  static std::size_t bytesFor(int** grid, std::size_t rows, std::size_t cols, bool& narrow);
  // Copies the cells on the run's threads; false, holding nothing, without
  // the memory.
  bool pack(int** grid, std::size_t rows, std::size_t cols, bool narrow);
  // Into a grid of the size packed.
  void unpack(int** grid) const;

 private:
  std::size_t rows_ = 0, cols_ = 0;
  std::vector<std::int16_t> narrow_;
  std::vector<std::int32_t> wide_;
};

// The input grids of one svMigrate call that it reads more than once, kept
// after their first read (within a memory budget) and given again while
// their file is unchanged, with the header values that readMat stores. Told
// beforehand how often each path will be read, it keeps nothing for a file
// read once and lets a grid go after its last read.
class InputCache {
 public:
  explicit InputCache(std::size_t budgetBytes);
  void expect(const std::string& path, long long times);
  // Grids that a read of a file with the same stamp and size takes instead
  // of the file's text (held by the caller for the whole call, and counted
  // against the budget, which they leave less of for the grids kept here).
  void know(const std::vector<KnownGrid>& grids);
  // readMat(path, mat), with the same outcome, messages and parameter set.
  // version, when given, becomes the stamp of the file whose cells mat now
  // holds, or stays unset when that is not known (a file changed while it
  // was read, or one that cannot be stamped).
  int read(const std::string& path, int** mat, FileStamp* version = nullptr,
           bool* versionKnown = nullptr);
  std::size_t bytesKept() const { return used_; }
  // Lets the grid of path go and plans no more reads of it (a caller that
  // keeps what it made of the grid instead); returns the reads that were
  // still planned, for expect() when the caller could not keep it after all.
  long long forget(const std::string& path);
  // Room within the budget for what a caller keeps besides the grids.
  bool reserve(std::size_t bytes);
  void release(std::size_t bytes) { used_ -= std::min(bytes, used_); }

 private:
  struct Entry {
    FileStamp stamp;
    double xll = 0, yll = 0, cellSize = 0;
    int noData = 0;
    std::size_t bytes = 0;
    PackedCells cells;
  };
  void keep(const std::string& path, const FileStamp& stamp, int** mat);
  void restore(const Entry& e, int** mat) const;
  const KnownGrid* knownAs(const FileStamp& stamp) const;
  void restoreKnown(const KnownGrid& k, int** mat) const;
  void drop(std::map<std::string, Entry>::iterator at);

  std::size_t budget_;
  std::size_t used_ = 0;
  std::map<std::string, long long> planned_;
  std::map<std::string, Entry> kept_;
  std::vector<KnownGrid> known_;
};

// Grid files beside the ASCII format (raster_io.cpp): GeoTIFF and NetCDF
// read, GeoTIFF written, through GDAL when the build has it.
enum class GridFormat { kAscii = 0, kGeoTiff = 1 };
bool rasterSupport();

// Whether a file name ends in .tif, .tiff or .nc (any case): such a file is
// read as a raster, any other as an ASCII grid.
bool isRasterName(const char* path);

// The file that an input grid named path is read from. Parameter files name
// grids by base name and the run appends ".asc": when that file is missing,
// the first of <base>.tif, <base>.tiff and <base>.nc that exists stands in
// for it. Any other path is itself.
std::string inputGridFile(const std::string& path);

// readGridInto for a raster file: the size tested with the ASCII reader's
// messages, the georeference stored as a header's (north up, square cells
// required), no data cells as codes::kNoData (and noData set to it), every
// other cell a whole number of int range ("Invalid value in data file").
int readRasterGrid(const char* path, const CellTarget& target);
bool readRasterSize(const char* path, int& rows, int& cols);

// The output format that svSetOutputFormat chose for later runs.
GridFormat outputFormatSetting();

// How one run writes its grids: the format, and the CRS of its inputs (the
// first .prj found beside the initial distribution, the barrier or the
// suitability grids, else a raster input's own CRS), which an ASCII grid
// gets as a .prj beside it, byte for byte, and a GeoTIFF inside.
class OutputGrids {
 public:
  // Reads the setting and the CRS after svInit; false with a message when
  // the format is not available or the CRS cannot be read.
  bool prepare();
  const char* extension() const;
  // writeGridQuietly's contract, in the run's format.
  bool write(const char* path, int** mat, const GridHeader& header, int threadCount,
             std::string& message) const;
  // writeMat's: the current header, the call's threads, the message printed.
  int write(const char* path, int** mat) const;

 private:
  GridFormat format_ = GridFormat::kAscii;
  std::string prj_, wkt_;
};

}  // namespace sporvel

#endif
