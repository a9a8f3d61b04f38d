// The integer grid, the header that a grid file states, and the size tests
// made before grids are reserved.
#ifndef SPORVEL_GRID_H
#define SPORVEL_GRID_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <vector>

#include "codes/codes.h"
#include "threads/threads.h"

namespace sporvel {

// A rows x cols grid of cells of type T, stored contiguously and exposed as
// the array of row pointers that the model functions take (IntGrid: the
// int32 cells of the C interface; a run keeps its own grids in the narrowest
// type that holds the model's values). Owns its memory.
template <typename T>
class Grid {
 public:
  Grid() = default;
  Grid(const Grid&) = delete;
  Grid& operator=(const Grid&) = delete;

  // Allocates rows x cols cells (contents unspecified). False, with nothing
  // printed, when a size is negative, the cell count overflows or memory runs
  // out; the grid is then empty. The cells are left untouched, so a size far
  // beyond the files (refused by the reader's header test) costs address
  // space only, never the memory itself.
  bool allocate(int rows, int cols) {
    cells_.reset();
    cellCount_ = 0;
    rowPointers_.clear();
    if (rows < 0 || cols < 0) return false;
    const size_t r = static_cast<size_t>(rows);
    const size_t c = static_cast<size_t>(cols);
    if (c != 0 && r > (PTRDIFF_MAX / sizeof(T)) / c) return false;
    // malloc leaves the cells unwritten.
    cells_.reset(static_cast<T*>(std::malloc(r * c > 0 ? r * c * sizeof(T) : 1)));
    if (cells_ == nullptr) return false;
    try {
      rowPointers_.resize(r);
    } catch (const std::exception&) {
      cells_.reset();
      rowPointers_ = std::vector<T*>();
      return false;
    }
    cellCount_ = r * c;
    for (size_t i = 0; i < r; ++i) rowPointers_[i] = cells_.get() + i * c;
    return true;
  }
  // Frees the cells.
  void release() {
    cells_.reset();
    cellCount_ = 0;
    rowPointers_ = std::vector<T*>();
  }

  T** rows() { return rowPointers_.data(); }
  T* cells() { return cells_.get(); }
  size_t cellCount() const { return cellCount_; }
  void fill(T value) { std::fill(cells_.get(), cells_.get() + cellCount_, value); }

 private:
  struct Free {
    void operator()(T* p) const { std::free(p); }
  };
  std::unique_ptr<T[], Free> cells_;
  size_t cellCount_ = 0;
  std::vector<T*> rowPointers_;
};

using IntGrid = Grid<int>;
// State codes and suitability: every value of the model fits 16 bits.
using Grid16 = Grid<std::int16_t>;
using ByteGrid = Grid<std::uint8_t>;

// Grids hold fewer cells than this, so that every count of cells fits an int.
constexpr long long kMaxGridCells = 2147483647;

// A grid's size and georeference as a file's header states them (noData:
// its NODATA_value line), or as a writer writes them.
//
// No data is one value for the whole library: a cell is no data when it
// holds codes::kNoData, whatever the NODATA_value of the file it came from
// says, and every grid the library writes as an output declares that value.
// noData here is only what a header said (or, for the C interface's writeMat,
// what its caller set).
struct GridHeader {
  int rows = 0, cols = 0;
  double xll = 0, yll = 0, cellSize = 0;
  int noData = codes::kNoData;
  // This header as an output grid is written with it.
  GridHeader forOutput() const {
    GridHeader h = *this;
    h.noData = codes::kNoData;
    return h;
  }
};

// The C interface's geometry variables (nrRows .. noData, sporvel.h) as a
// header, and the other way: what readMat and writeMat read and set, and
// what the run driver writes its outputs with.
GridHeader exportedHeader();
void publishHeader(const GridHeader& header);

// True when rows x cols is a size that grids may have; else fails with
// "Invalid grid size..." or "Grid of ... too large...".
bool checkGridSize(int rows, int cols);

// The tests made before an entry point reserves its grids: the size is not
// negative, the first grid that the call reads has a header of that size
// (with the reader's messages), and the grid is not too large. So a wrong
// size gets the reader's message whatever the memory policy, and nothing is
// reserved for a call that cannot run.
bool checkFirstGrid(const char* path, int rows, int cols);

// Fails with "Not enough memory for grids of ..." for grids of rows x cols;
// returns false.
bool noGridMemory(int rows, int cols);

// Allocates every grid (of any cell type) at rows x cols; on failure frees
// them all, prints "Not enough memory for ..." (or the invalid size) and
// returns false.
template <typename... Grids>
bool allocateGrids(int rows, int cols, Grids*... grids) {
  if (!checkGridSize(rows, cols)) return false;
  if ((grids->allocate(rows, cols) && ...)) return true;
  (grids->release(), ...);
  return noGridMemory(rows, cols);
}

// Where a read puts the cells: the rows of a grid, or, when columns is not
// null, a column-major array, in which no-data cells become noDataAs; or,
// when narrowRows is not null (whatever the others hold), the rows of a
// 16-bit grid, each value beyond int16 saturated (32767 or -32768, which no
// input of the model may hold, so the value checks refuse the grid).
struct CellTarget {
  int** rows = nullptr;
  int* columns = nullptr;
  int noDataAs = codes::kNoData;
  std::int16_t** narrowRows = nullptr;
  int column(int v) const { return v == codes::kNoData ? noDataAs : v; }
  bool hasCells() const { return rows != nullptr || columns != nullptr || narrowRows != nullptr; }
};

// A value read into a 16-bit cell: saturated at the type's limits.
constexpr std::int16_t saturated16(int v) {
  return static_cast<std::int16_t>(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
}

// threads::forEachPart over the rows of a grid of `cols` columns, the parts
// as many as its cells are worth (a row alone says nothing of the work):
// each part takes the rows whose first cell lies in its range of cells,
// fn(firstRow, endRow, part).
template <typename Fn>
int forEachRowPart(std::size_t rows, std::size_t cols, int threadCount, Fn&& fn) {
  const std::size_t width = std::max<std::size_t>(cols, 1);
  return threads::forEachPart(rows * cols, threadCount,
                              [&](std::size_t begin, std::size_t end, int part) {
                                fn((begin + width - 1) / width, (end + width - 1) / width, part);
                              });
}

}  // namespace sporvel

#endif
