// Grids kept packed, as a run keeps its inputs for its later replicates.
#ifndef SPORVEL_GRID_CACHE_H
#define SPORVEL_GRID_CACHE_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sporvel {

// A grid's cells kept for later, 2 bytes a cell when all fit 16 bits (most
// inputs: suitability in thousandths, state codes, -9999), else 4; a grid
// of 16-bit or 8-bit cells in its own type.
class PackedCells {
 public:
  // The bytes that packing the rows x cols cells of grid takes, and whether
  // they fit 16 bits.
  static std::size_t bytesFor(int** grid, std::size_t rows, std::size_t cols, bool& narrow);
  // The same for a grid of 16-bit or 8-bit cells, packed in their own type.
  template <typename Cell>
  static std::size_t bytesFor(std::size_t rows, std::size_t cols) {
    return rows * cols * sizeof(Cell);
  }
  // Copies the cells on the run's threads, replacing what was packed; false,
  // holding nothing, without the memory.
  bool pack(int** grid, std::size_t rows, std::size_t cols, bool narrow, int threadCount);
  bool pack(std::int16_t** grid, std::size_t rows, std::size_t cols, int threadCount);
  bool pack(std::uint8_t** grid, std::size_t rows, std::size_t cols, int threadCount);
  // Into a grid of the size packed whose cells hold the values packed (of
  // the type packed from, or a wider one), on up to threadCount threads.
  void unpack(int** grid, int threadCount) const;
  void unpack(std::int16_t** grid, int threadCount) const;
  void unpack(std::uint8_t** grid, int threadCount) const;

 private:
  template <typename T>
  void unpackInto(T** grid, int threadCount) const;

  std::size_t rows_ = 0, cols_ = 0;
  std::vector<std::int16_t> narrow_;
  std::vector<std::int32_t> wide_;
  std::vector<std::uint8_t> bytes_;
};

}  // namespace sporvel

#endif
