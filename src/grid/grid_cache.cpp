// Grids packed for later within one run: 2 bytes a cell where every cell
// fits 16 bits, 1 for a grid of bytes.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>

#include "grid/cache.h"
#include "grid/grid.h"
#include "threads/threads.h"

namespace sporvel {
namespace {

// The rows x cols cells of grid into store (resized), converted to its type;
// false, with store empty, without the memory.
template <typename T, typename S>
bool packRows(T** grid, std::size_t rows, std::size_t cols, std::vector<S>& store,
              int threadCount) {
  // Sized before the parts start, since they write through store.data() and a later resize could
  // move the cells.
  try {
    store.resize(rows * cols);
  } catch (const std::bad_alloc&) {
    store = std::vector<S>();
    return false;
  }
  // Parts split at whole rows, so no two write the same cell and no lock is needed. With 10
  // columns, a part ending at cell 25 ends before row 3 ((25 + 9) / 10), and the next one starts
  // there.
  forEachRowPart(rows, cols, threadCount, [&](std::size_t begin, std::size_t end, int) {
    for (std::size_t r = begin; r < end; ++r) {
      S* out = store.data() + r * cols;
      for (std::size_t c = 0; c < cols; ++c) out[c] = static_cast<S>(grid[r][c]);
    }
  });
  return true;
}

// The reverse of packRows: row r starts at r * cols in store, so rows and cols must be those it
// was packed with.
template <typename S, typename T>
void unpackRows(const std::vector<S>& store, std::size_t rows, std::size_t cols, T** grid,
                int threadCount) {
  forEachRowPart(rows, cols, threadCount, [&](std::size_t begin, std::size_t end, int) {
    for (std::size_t r = begin; r < end; ++r) {
      const S* in = store.data() + r * cols;
      T* out = grid[r];
      for (std::size_t c = 0; c < cols; ++c) out[c] = static_cast<T>(in[c]);
    }
  });
}

}  // namespace

std::size_t PackedCells::bytesFor(int** grid, std::size_t rows, std::size_t cols, bool& narrow) {
  // Narrow until a cell disproves it. The break leaves only the row; the outer condition then ends
  // the scan. A 1000 x 1000 grid takes 2000000 bytes if narrow, and 4000000 once a single cell
  // holds 32768. A grid without cells stays narrow and takes 0.
  narrow = true;
  for (std::size_t r = 0; r < rows && narrow; ++r)
    for (std::size_t c = 0; c < cols; ++c)
      if (grid[r][c] < std::numeric_limits<std::int16_t>::min() ||
          grid[r][c] > std::numeric_limits<std::int16_t>::max()) {
        narrow = false;
        break;
      }
  return rows * cols * (narrow ? sizeof(std::int16_t) : sizeof(std::int32_t));
}

// narrow must come from bytesFor on the same cells: the cast in packRows checks nothing, so 40000
// packed as narrow would be lost. The old contents are dropped first, so they don't add to the
// memory needed for the new ones.
bool PackedCells::pack(int** grid, std::size_t rows, std::size_t cols, bool narrow,
                       int threadCount) {
  *this = PackedCells();
  const bool packed = narrow ? packRows(grid, rows, cols, narrow_, threadCount)
                             : packRows(grid, rows, cols, wide_, threadCount);
  if (!packed) return false;
  // Set only once the cells are in; after a failure the size stays 0 x 0 and all stores are empty.
  rows_ = rows;
  cols_ = cols;
  return true;
}

bool PackedCells::pack(std::int16_t** grid, std::size_t rows, std::size_t cols, int threadCount) {
  *this = PackedCells();
  // Shares narrow_ with narrowed int grids, so either kind unpacks by the same path.
  if (!packRows(grid, rows, cols, narrow_, threadCount)) return false;
  rows_ = rows;
  cols_ = cols;
  return true;
}

bool PackedCells::pack(std::uint8_t** grid, std::size_t rows, std::size_t cols, int threadCount) {
  *this = PackedCells();
  if (!packRows(grid, rows, cols, bytes_, threadCount)) return false;
  rows_ = rows;
  cols_ = cols;
  return true;
}

template <typename T>
void PackedCells::unpackInto(T** grid, int threadCount) const {
  // Each pack clears the object and fills one store, so at most one is non-empty, and that tells
  // the packed type. With none filled, the grid is left untouched.
  if (!narrow_.empty())
    unpackRows(narrow_, rows_, cols_, grid, threadCount);
  else if (!wide_.empty())
    unpackRows(wide_, rows_, cols_, grid, threadCount);
  else if (!bytes_.empty())
    unpackRows(bytes_, rows_, cols_, grid, threadCount);
}

void PackedCells::unpack(int** grid, int threadCount) const { unpackInto(grid, threadCount); }

void PackedCells::unpack(std::int16_t** grid, int threadCount) const {
  unpackInto(grid, threadCount);
}

void PackedCells::unpack(std::uint8_t** grid, int threadCount) const {
  unpackInto(grid, threadCount);
}

}  // namespace sporvel
