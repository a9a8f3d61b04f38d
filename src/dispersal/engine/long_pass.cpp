// The long-distance pass: only the marked sources draw, two at a time, and a
// seed's landing cell is tested on the occupied bits first.
#include <cstddef>
#include <cstdint>

#include "dispersal/engine/engine.h"

namespace sporvel {
namespace engine {

// svSinkCellCheck with the occupied bits for its state test: the same
// outcome and draws, and an occupied landing cell (a random place in the
// grids, so a cache miss) is refused without reading the grids.
inline bool FastEngine::settles(const StepGrids& g, Draws& draws, Pixel at) const {
  return rules::sinkCellAccepts(
      at, values_.rows, values_.cols, g.hs,
      [&](int row, int col) { return ((occupied_.row(row)[col >> 6] >> (col & 63)) & 1u) != 0; },
      [&] { return drawValue(draws.next()); });
}

// One seed sent from (row, col): the rule of svRandomPixel draws it.
bool FastEngine::sendSeed(const StepGrids& g, Draws& draws, int row, int col, int stepID) {
  draws.handBack();
  Pixel at = rules::randomPixel(values_, *random_);
  draws.takeBack();
  at.row = addWrapping(at.row, row);
  at.col = addWrapping(at.col, col);
  if (!settles(g, draws, at)) return false;
  colonize(g, at.row, at.col, stepID);
  return true;
}

int FastEngine::sendSeeds(const StepGrids& g, int row, int stepID) {
  Draws draws(*random_);
  int settled = 0;
  if (!classesTabled_) {
    scanRow(row, 0, values_.cols - 1, [&](int c, int) {
      if (draws.passes(emissionProbability(values_, currentAge(g, row, c))) &&
          sendSeed(g, draws, row, c, stepID))
        ++settled;
      return false;
    });
    return settled;
  }
  // Whole words of source bits, two sources at a time; most send nothing.
  const std::uint64_t* bits = sourceBits_.row(row);
  const std::uint8_t* marks = maskRow(row);
  const int* bounds = lddBounds_.data();  // by mark
  for (size_t i = 0, words = sourceBits_.words(); i < words; ++i) {
    const int base = static_cast<int>(i << 6);
    for (std::uint64_t word = bits[i]; word != 0;) {
      const int c0 = base + lowestBit(word);
      word &= word - 1;
      if (word == 0) {
        if (draws.next() < bounds[marks[c0]] && sendSeed(g, draws, row, c0, stepID)) ++settled;
        break;
      }
      const int c1 = base + lowestBit(word);
      const int sender = draws.firstOfTwo(bounds[marks[c0]], bounds[marks[c1]]);
      if (sender != 0) word &= word - 1;  // c1 drawn too
      if (sender < 2 && sendSeed(g, draws, row, sender == 0 ? c0 : c1, stepID)) ++settled;
    }
  }
  return settled;
}

int FastEngine::longDistance(const StepGrids& g, int stepID) {
  // Seeds only land on cells of state 0 or below, so the marks of the
  // short-distance pass still name this pass's sources exactly.
  if (markedStep_ != stepID || markedState_ != g.state) markAll(g, stepID);
  int settled = 0;
  for (int r = 0, rows = values_.rows; r < rows; ++r)
    if (rowSources_[static_cast<size_t>(r)] != 0) settled += sendSeeds(g, r, stepID);
  return settled;
}

}  // namespace engine
}  // namespace sporvel
