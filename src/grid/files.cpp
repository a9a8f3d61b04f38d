/*
 * Guards that callers run around grid files: size tests before memory is reserved, and opening,
 * closing and naming of the files themselves. The size tests, openInput and composeName report a
 * refusal through fail and hand back false or an empty File, so callers only need to stop.
 * closeWritten and appendFormatted stay silent and leave the message to their caller.
 */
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
  // Widened before multiplying: 65536 x 65536 is 4294967296, which would overflow an int and could
  // slip past the test.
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

bool noGridMemory(int rows, int cols) {
  fail("Not enough memory for grids of %d rows and %d columns.\n", rows, cols);
  return false;
}

bool closeWritten(File& file) {
  // release takes the stream from File, so its deleter can't close it a second time.
  std::FILE* f = file.release();
  if (f == nullptr) return false;
  // Read before fclose, after which the stream is gone; fclose flushes what is still buffered, so
  // its result counts too.
  const bool failed = std::ferror(f) != 0;
  return std::fclose(f) == 0 && !failed;
}

bool appendFormatted(std::string& out, const char* format, va_list args) {
  va_list copy;
  // The measuring pass consumes a va_list, so it gets the copy and args stays usable for the
  // second pass.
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
  // 127 characters pass and 128 are refused, as the terminating null needs the last place.
  if (out.size() >= kNameBufferSize) {
    fail("File name too long (over 127 characters): %s\n", out.c_str());
    return false;
  }
  return true;
}

}  // namespace sporvel
