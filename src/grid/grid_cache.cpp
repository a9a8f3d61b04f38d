// Grids packed for later within one run: 2 bytes a cell where every cell
// fits 16 bits.
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>

#include "grid/cache.h"
#include "grid/grid.h"
#include "threads/threads.h"

namespace sporvel {

std::size_t PackedCells::bytesFor(int** grid, std::size_t rows, std::size_t cols, bool& narrow) {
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

bool PackedCells::pack(int** grid, std::size_t rows, std::size_t cols, bool narrow,
                       int threadCount) {
  try {
    if (narrow) {
      narrow_.resize(rows * cols);
    } else {
      wide_.resize(rows * cols);
    }
  } catch (const std::bad_alloc&) {
    *this = PackedCells();
    return false;
  }
  rows_ = rows;
  cols_ = cols;
  forEachRowPart(rows, cols, threadCount, [&](std::size_t begin, std::size_t end, int) {
    for (std::size_t r = begin; r < end; ++r) {
      if (narrow) {
        std::int16_t* out = narrow_.data() + r * cols;
        for (std::size_t c = 0; c < cols; ++c) out[c] = static_cast<std::int16_t>(grid[r][c]);
      } else {
        std::memcpy(wide_.data() + r * cols, grid[r], cols * sizeof(int));
      }
    }
  });
  return true;
}

void PackedCells::unpack(int** grid, int threadCount) const {
  forEachRowPart(rows_, cols_, threadCount, [&](std::size_t begin, std::size_t end, int) {
    for (std::size_t r = begin; r < end; ++r) {
      if (!narrow_.empty()) {
        const std::int16_t* in = narrow_.data() + r * cols_;
        for (std::size_t c = 0; c < cols_; ++c) grid[r][c] = in[c];
      } else if (!wide_.empty()) {
        std::memcpy(grid[r], wide_.data() + r * cols_, cols_ * sizeof(int));
      }
    }
  });
}

}  // namespace sporvel
