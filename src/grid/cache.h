// Grids kept packed, as a run keeps its inputs for its later replicates.
#ifndef SPORVEL_GRID_CACHE_H
#define SPORVEL_GRID_CACHE_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sporvel {

// A grid's cells kept for later, 2 bytes a cell when all fit 16 bits (most
// inputs: suitability in thousandths, state codes, -9999), else 4.
class PackedCells {
 public:
  // The bytes that packing the rows x cols cells of grid takes, and whether
  // they fit 16 bits.
  static std::size_t bytesFor(int** grid, std::size_t rows, std::size_t cols, bool& narrow);
  // Copies the cells on the run's threads; false, holding nothing, without
  // the memory.
  bool pack(int** grid, std::size_t rows, std::size_t cols, bool narrow, int threadCount);
  // Into a grid of the size packed, on up to threadCount threads.
  void unpack(int** grid, int threadCount) const;

 private:
  std::size_t rows_ = 0, cols_ = 0;
  std::vector<std::int16_t> narrow_;
  std::vector<std::int32_t> wide_;
};

}  // namespace sporvel

#endif
