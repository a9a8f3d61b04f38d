// The values that each input grid may hold, checked for every caller as the
// run reads the grid: a value out of range would make the counts wrong (an
// initial distribution of 2 is neither occupied nor empty to the
// statistics) rather than fail.
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>

#include "codes/codes.h"

namespace sporvel {
namespace codes {
namespace {

// The value of a bad cell as the message shows it. A 16-bit cell at a limit
// of its type holds what the reader saturated: a value that far or farther.
void describeValue(int v, char* out, size_t size) { std::snprintf(out, size, "%d", v); }
void describeValue(std::int16_t v, char* out, size_t size) {
  if (v == std::numeric_limits<std::int16_t>::max())
    std::snprintf(out, size, "%d or more", v);
  else if (v == std::numeric_limits<std::int16_t>::min())
    std::snprintf(out, size, "%d or less", v);
  else
    std::snprintf(out, size, "%d", v);
}

template <typename T>
std::string checkCells(InputKind kind, const T* cells, size_t count, int cols, const char* name) {
  const InputRange range = inputRange(kind);
  size_t bad = 0, first = 0;
  for (size_t i = 0; i < count; ++i) {
    const int v = cells[i];
    if (v == kNoData || (v >= range.lower && v <= range.upper)) continue;
    if (bad++ == 0) first = i;
  }
  if (bad == 0) return std::string();
  const size_t width = cols > 0 ? static_cast<size_t>(cols) : 1;
  char allowed[64];
  if (range.upper - range.lower == 1)
    std::snprintf(allowed, sizeof allowed, "%d or %d", range.lower, range.upper);
  else
    std::snprintf(allowed, sizeof allowed, "from %d to %d", range.lower, range.upper);
  char more[64] = "";
  if (bad > 1) std::snprintf(more, sizeof more, " (%zu such cells)", bad);
  char value[32];
  describeValue(cells[first], value, sizeof value);
  char text[512];
  std::snprintf(text, sizeof text,
                "Invalid value %s in the %s grid %s at row %zu, column %zu%s: its cells must be "
                "%s, or %d (no data).\n",
                value, range.what, name, first / width + 1, first % width + 1, more, allowed,
                kNoData);
  return text;
}

}  // namespace

std::string checkInputGrid(InputKind kind, const int* cells, size_t count, int cols,
                           const char* name) {
  return checkCells(kind, cells, count, cols, name);
}

std::string checkInputGrid(InputKind kind, const std::int16_t* cells, size_t count, int cols,
                           const char* name) {
  return checkCells(kind, cells, count, cols, name);
}

}  // namespace codes
}  // namespace sporvel
