#include <algorithm>
#include <cstdarg>
#include <new>
#include <stdexcept>

#include "console/console.h"
#include "grid/grid.h"

namespace sporvel {

bool IntGrid::allocate(int rows, int cols) {
  cells_.clear();
  rowPointers_.clear();
  if (rows < 0 || cols < 0) return false;
  const size_t r = static_cast<size_t>(rows);
  const size_t c = static_cast<size_t>(cols);
  if (c != 0 && r > cells_.max_size() / c) return false;
  try {
    cells_.resize(r * c);
    rowPointers_.resize(r);
  } catch (const std::bad_alloc&) {
    cells_ = std::vector<int>();
    rowPointers_ = std::vector<int*>();
    return false;
  } catch (const std::length_error&) {
    cells_ = std::vector<int>();
    rowPointers_ = std::vector<int*>();
    return false;
  }
  for (size_t i = 0; i < r; ++i) rowPointers_[i] = cells_.data() + i * c;
  return true;
}

void IntGrid::fill(int value) { std::fill(cells_.begin(), cells_.end(), value); }

bool allocateGrids(std::initializer_list<IntGrid*> grids) {
  if (nrRows < 0 || nrCols < 0) {
    Rprintf("Invalid grid size: %d rows and %d columns.\n", nrRows, nrCols);
    return false;
  }
  for (IntGrid* grid : grids) {
    if (!grid->allocate(nrRows, nrCols)) {
      for (IntGrid* g : grids) g->allocate(0, 0);
      Rprintf("Not enough memory for grids of %d rows and %d columns.\n", nrRows, nrCols);
      return false;
    }
  }
  return true;
}

bool closeWritten(File& file) {
  std::FILE* f = file.release();
  if (f == nullptr) return false;
  const bool failed = std::ferror(f) != 0;
  return std::fclose(f) == 0 && !failed;
}

bool composeName(std::string& out, const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  const int size = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (size < 0) {
    va_end(args);
    out.clear();
    Rprintf("File name could not be composed.\n");
    return false;
  }
  std::vector<char> text(static_cast<size_t>(size) + 1);
  std::vsnprintf(text.data(), text.size(), format, args);
  va_end(args);
  out.assign(text.data(), static_cast<size_t>(size));
  if (out.size() >= kNameBufferSize) {
    Rprintf("File name too long (over 127 characters): %s\n", out.c_str());
    return false;
  }
  return true;
}

}  // namespace sporvel
