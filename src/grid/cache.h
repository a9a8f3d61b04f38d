// The input grids that one svMigrate call keeps between replicates: packed
// cells, file stamps and the cache that holds them within a budget.
#ifndef SPORVEL_GRID_CACHE_H
#define SPORVEL_GRID_CACHE_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "grid/grid.h"

namespace sporvel {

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

}  // namespace sporvel

#endif
