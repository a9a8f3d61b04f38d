// Whole bit rows at a time: the bits of a grid's positive cells, and the
// smearing of a row's bits sideways.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "dispersal/engine/engine.h"

namespace sporvel {
namespace engine {

// A byte per cell first (a loop that vectorizes), then eight bytes to eight
// bits at a time.
void markPositive(std::int16_t** grid, int rows, int cols, RowBits& bits,
                  std::vector<std::uint8_t>& bytes, int threadCount) {
  bits.clear();
  sweepRows(rows, cols, threadCount, 1, [&](int first, int end, int part) {
    std::uint8_t* flag = bytes.data() + static_cast<size_t>(part) * (static_cast<size_t>(cols) + 8);
    for (int r = first; r < end; ++r) {
      const std::int16_t* values = grid[r];
      for (int c = 0; c < cols; ++c) flag[c] = values[c] > 0;
      std::uint64_t* row = bits.row(r);
      for (int c0 = 0; c0 < cols; c0 += 8)
        row[c0 >> 6] |= std::uint64_t{markedBits(flag + c0, cols - c0)} << (c0 & 63);
    }
  });
}

// First towards higher columns, then towards lower ones, each pass at least
// doubling the reach (up to 63 bits a pass); bits shifted past an end of the
// row would only have spread further outwards, so losing them is harmless.
void smear(std::uint64_t* x, size_t words, int dist) {
  for (int reach = 0; reach < dist;) {
    const int s = std::min({reach + 1, dist - reach, 63});
    for (size_t i = words; i-- > 0;) x[i] |= x[i] << s | (i > 0 ? x[i - 1] >> (64 - s) : 0);
    reach += s;
  }
  for (int reach = 0; reach < dist;) {
    const int s = std::min({reach + 1, dist - reach, 63});
    for (size_t i = 0; i < words; ++i)
      x[i] |= x[i] >> s | (i + 1 < words ? x[i + 1] << (64 - s) : 0);
    reach += s;
  }
}

}  // namespace engine
}  // namespace sporvel
