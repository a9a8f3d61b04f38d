#include "grid/files.h"

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <exception>

#include "console/console.h"
#include "grid/ascii.h"
#include "grid/grid.h"
#include "platform/platform.h"
#include "status/status.h"

namespace sporvel {

bool IntGrid::allocate(int rows, int cols) {
  cells_.reset();
  cellCount_ = 0;
  rowPointers_.clear();
  if (rows < 0 || cols < 0) return false;
  const size_t r = static_cast<size_t>(rows);
  const size_t c = static_cast<size_t>(cols);
  if (c != 0 && r > (PTRDIFF_MAX / sizeof(int)) / c) return false;
  // malloc leaves the cells unwritten.
  cells_.reset(static_cast<int*>(std::malloc(r * c > 0 ? r * c * sizeof(int) : 1)));
  if (cells_ == nullptr) return false;
  try {
    rowPointers_.resize(r);
  } catch (const std::exception&) {
    cells_.reset();
    rowPointers_ = std::vector<int*>();
    return false;
  }
  cellCount_ = r * c;
  for (size_t i = 0; i < r; ++i) rowPointers_[i] = cells_.get() + i * c;
  return true;
}

void IntGrid::fill(int value) { std::fill(cells_.get(), cells_.get() + cellCount_, value); }

File openInput(const char* path, bool& refused) {
  File file(platform::openRegularForReading(path, refused));
  if (refused) fail("Can't read %s: it is not a regular file.\n", path);
  return file;
}

namespace {

bool sizeNotNegative(int rows, int cols) {
  if (rows < 0 || cols < 0) {
    fail("Invalid grid size: %d rows and %d columns.\n", rows, cols);
    return false;
  }
  return true;
}

bool sizeWithinLimit(int rows, int cols) {
  if (static_cast<long long>(rows) * cols > kMaxGridCells) {
    fail("Grid of %d rows and %d columns too large: a grid holds at most %lld cells.\n", rows, cols,
         kMaxGridCells);
    return false;
  }
  return true;
}

}  // namespace

bool checkGridSize(int rows, int cols) {
  return sizeNotNegative(rows, cols) && sizeWithinLimit(rows, cols);
}

bool checkFirstGrid(const char* path, int rows, int cols) {
  GridHeader header;
  return sizeNotNegative(rows, cols) && readGridHeader(path, rows, cols, header) == 0 &&
         sizeWithinLimit(rows, cols);
}

bool allocateGrids(int rows, int cols, std::initializer_list<IntGrid*> grids) {
  if (!checkGridSize(rows, cols)) return false;
  for (IntGrid* grid : grids) {
    if (!grid->allocate(rows, cols)) {
      for (IntGrid* g : grids) g->allocate(0, 0);
      fail("Not enough memory for grids of %d rows and %d columns.\n", rows, cols);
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

bool appendFormatted(std::string& out, const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  const int size = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (size < 0) return false;
  std::vector<char> text(static_cast<size_t>(size) + 1);
  std::vsnprintf(text.data(), text.size(), format, args);
  out.append(text.data(), static_cast<size_t>(size));
  return true;
}

bool composeName(std::string& out, const char* format, ...) {
  va_list args;
  va_start(args, format);
  out.clear();
  const bool composed = appendFormatted(out, format, args);
  va_end(args);
  if (!composed) {
    out.clear();
    fail("File name could not be composed.\n");
    return false;
  }
  if (out.size() >= kNameBufferSize) {
    fail("File name too long (over 127 characters): %s\n", out.c_str());
    return false;
  }
  return true;
}

}  // namespace sporvel
