// ASCII grid reader and writer. The header is read line by line with the
// formatted scanner's rules; the cells, millions per file, go through one
// fixed chunk buffer in each direction instead of a formatted call per cell,
// with results identical to reading each cell with "%d" and writing it with
// "%d ".
#include <charconv>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

#include "bits/bits.h"
#include "codes/codes.h"
#include "grid/ascii.h"
#include "grid/files.h"
#include "grid/grid.h"
#include "grid/raster.h"
#include "params/params.h"
#include "platform/platform.h"
#include "sporvel.h"
#include "status/status.h"
#include "threads/threads.h"

namespace sporvel {
namespace {

constexpr int kLineBufferSize = 1024;

// The header values that a read has accepted.
constexpr unsigned kXllField = 1, kYllField = 2, kCellSizeField = 4, kNoDataField = 8;

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

#include "grid/numbers.inl"

}  // namespace

uint64_t whiteSpaceBitsPortable(const char* text) { return portableSpaceBits(text); }

uint64_t whiteSpaceBits(const char* text) { return blockSpaceBits(text); }

namespace {

// Reads "%d" values from a file through one chunk buffer. A number may span
// chunks; its digits are accumulated as they arrive.
class ChunkReader {
 public:
  ChunkReader(std::FILE* file, char* buffer, size_t capacity)
      : file_(file), buffer_(buffer), capacity_(capacity) {}

  // Reads count values into cells; false as readInt.
  SPORVEL_GRID_INLINE bool readInts(int* cells, int count) {
    for (int n = 0; n < count;) {
      n += readPlainNumbers(cells + n, count - n);
      if (n < count && !readInt(cells[n++])) return false;
    }
    return true;
  }

  // The same into 16-bit cells, saturated: read as ints a piece at a time,
  // so that one loop reads both.
  bool readInts(std::int16_t* cells, int count) {
    int piece[kCellPiece];
    for (int c0 = 0; c0 < count; c0 += kCellPiece) {
      const int n = std::min(kCellPiece, count - c0);
      if (!readInts(piece, n)) return false;
      saturateInto(piece, static_cast<size_t>(n), cells + c0);
    }
    return true;
  }

  // False at the end of the file or when the next characters are not a
  // whole number of int32 range.
  SPORVEL_GRID_INLINE bool readInt(int& value) {
    // Fast path: the whole number lies inside the chunk, with room to spare.
    const char* p = buffer_ + pos_;
    const char* const end = buffer_ + size_;
    while (p < end && scan::isSpace(*p)) ++p;
    if (end - p > kFastSpan) {
      const char* q = p;
      const bool negative = *q == '-';
      if (negative || *q == '+') ++q;
      const char* const digits = q;
      // Up to seven digits followed by a non-digit, as most cells are: all
      // at once, without a branch per digit.
      const int length = shortDigitRun(q);
      if (length >= 0) {
        pos_ = static_cast<size_t>(q + length - buffer_);
        if (length == 0) return false;
        const uint64_t magnitude = digitsValue(q, length);
        value = negative ? -static_cast<int>(magnitude) : static_cast<int>(magnitude);
        return true;
      }
      uint64_t magnitude = 0;
      while (scan::isDigit(*q) && q - digits < 10) {
        magnitude = magnitude * 10 + static_cast<uint64_t>(*q - '0');
        ++q;
      }
      if (q - digits < 10 || !scan::isDigit(*q)) {
        pos_ = static_cast<size_t>(q - buffer_);
        return q > digits && toInt(negative, magnitude, value);
      }
    }
    pos_ = static_cast<size_t>(p - buffer_);
    return readIntSlowly(value);
  }

 private:
  // Reads up to count numbers written plainly (1 to 7 digits, maybe after a
  // '-', white space after them) a block of 64 characters at a time: the
  // white space of a block is found at once, so the numbers between it are
  // read independently of each other instead of each where the one before
  // ended. Stops before anything else (left to readInt), near the end of the
  // chunk, or after count numbers; returns how many it read.
  SPORVEL_GRID_INLINE int readPlainNumbers(int* cells, int count) {
    const char* p = buffer_ + pos_;
    const char* const end = buffer_ + size_;
    int n = 0;
    while (n < count && end - p >= kBlockSpan) {
      // p is at white space or at the start of a number.
      const uint64_t space = blockSpaceBits(p), filled = ~space;
      const uint64_t spaceAfter = (space >> 1) | uint64_t{scan::isSpace(p[64])} << 63;
      uint64_t starts = filled & ~(filled << 1), ends = filled & spaceAfter;
      const char* next = p + 64;
      for (; starts != 0; starts &= starts - 1, ends &= ends - 1) {
        const int first = bits::lowestBit(starts);
        if (ends == 0 || n == count) {  // runs on into the next block, or done
          next = p + first;
          break;
        }
        const int length = bits::lowestBit(ends) - first + 1;
        if (!plainNumber(p + first, length, cells[n])) {
          pos_ = static_cast<size_t>(p + first - buffer_);
          return n;
        }
        ++n;
      }
      if (next == p) break;  // a run longer than a block: readInt's
      p = next;
    }
    pos_ = static_cast<size_t>(p - buffer_);
    return n;
  }

  // A block, the character after it, and eight from the last one.
  static constexpr ptrdiff_t kBlockSpan = 64 + 16;
  // Ten digits or fewer cannot overflow the magnitude; kFastSpan leaves room
  // for a sign and the character after them.
  static constexpr ptrdiff_t kFastSpan = 12;

  static bool toInt(bool negative, uint64_t magnitude, int& value) {
    constexpr uint64_t kLimit = 2147483648u;
    if (magnitude > kLimit || (!negative && magnitude == kLimit)) return false;
    value =
        negative ? static_cast<int>(-static_cast<int64_t>(magnitude)) : static_cast<int>(magnitude);
    return true;
  }

  // Any number: long runs of leading zeros, and numbers that span chunks.
  bool readIntSlowly(int& value) {
    for (;;) {
      while (pos_ < size_ && scan::isSpace(buffer_[pos_])) ++pos_;
      if (pos_ < size_) break;
      if (!refill()) return false;
    }
    bool negative = false;
    if (buffer_[pos_] == '+' || buffer_[pos_] == '-') {
      negative = buffer_[pos_] == '-';
      ++pos_;
      if (pos_ == size_ && !refill()) return false;
    }
    if (!scan::isDigit(buffer_[pos_])) return false;
    // Saturates just above 2^31 so that any number of digits is safe.
    constexpr uint64_t kLimit = 2147483648u;
    uint64_t magnitude = 0;
    for (;;) {
      const char* p = buffer_ + pos_;
      const char* const end = buffer_ + size_;
      while (p < end && scan::isDigit(*p)) {
        if (magnitude <= kLimit) magnitude = magnitude * 10 + static_cast<uint64_t>(*p - '0');
        ++p;
      }
      pos_ = static_cast<size_t>(p - buffer_);
      if (pos_ < size_ || !refill()) break;
    }
    return toInt(negative, magnitude, value);
  }

  bool refill() {
    if (atEnd_) return false;
    size_ = std::fread(buffer_, 1, capacity_, file_);
    pos_ = 0;
    if (size_ == 0) atEnd_ = true;
    return size_ > 0;
  }

  std::FILE* file_;
  char* buffer_;
  size_t capacity_;
  size_t size_ = 0;
  size_t pos_ = 0;
  bool atEnd_ = false;
};

// Collects formatted cells in one chunk buffer and writes it when full.
class ChunkWriter {
 public:
  // Room for the longest cell, "-2147483648 ", or a line end.
  static constexpr size_t kMaxItem = 12;

  ChunkWriter(std::FILE* file, char* buffer, size_t capacity)
      : file_(file), buffer_(buffer), capacity_(capacity) {}

  // One row: every cell followed by a blank, then the line end.
  void writeRow(const int* cells, int count) {
    writeCells(cells, count);
    endRow();
  }
  // 16-bit cells widened a piece at a time, so that one loop formats both.
  void writeRow(const std::int16_t* cells, int count) {
    int piece[kCellPiece];
    for (int c0 = 0; c0 < count; c0 += kCellPiece) {
      const int n = std::min(kCellPiece, count - c0);
      std::copy(cells + c0, cells + c0 + n, piece);
      writeCells(piece, n);
    }
    endRow();
  }

  // False once any write has come up short; later output is dropped.
  bool flush() {
    if (failed_) return false;
    if (size_ > 0 && std::fwrite(buffer_, 1, size_, file_) != size_) failed_ = true;
    size_ = 0;
    return !failed_;
  }

 private:
  // Every cell followed by a blank. The cursor stays in locals: stores
  // through char* could alias the members.
  void writeCells(const int* cells, int count) {
    char* p = buffer_ + size_;
    char* const end = buffer_ + capacity_;
    for (int col = 0; col < count; ++col) {
      if (static_cast<size_t>(end - p) < kMaxItem) {
        size_ = static_cast<size_t>(p - buffer_);
        if (!flush()) return;
        p = buffer_;
      }
      p = std::to_chars(p, end, cells[col]).ptr;
      *p++ = ' ';
    }
    size_ = static_cast<size_t>(p - buffer_);
  }

  void endRow() {
    char* p = buffer_ + size_;
    char* const end = buffer_ + capacity_;
    if (p == end) {
      size_ = capacity_;
      if (!flush()) return;
      p = buffer_;
    }
    *p++ = '\n';
    size_ = static_cast<size_t>(p - buffer_);
  }

  std::FILE* file_;
  char* buffer_;
  size_t capacity_;
  size_t size_ = 0;
  bool failed_ = false;
};

struct HeaderLine {
  char text[kLineBufferSize];
  std::string_view line;
  std::string_view key;
  size_t pos = 0;

  // Reads the next line and its first word; false when the file has no
  // further line or the line holds no word.
  bool read(std::FILE* file) {
    if (std::fgets(text, kLineBufferSize, file) == nullptr) return false;
    line = std::string_view(text, std::strlen(text));
    pos = 0;
    return scan::scanWord(line, pos, key);
  }
};

class GridReader {
 public:
  GridReader(std::FILE* file, const char* path) : file_(file), path_(path) {}

  // Tests the header against rows x cols and gives its values in header,
  // each as soon as its line is accepted (fields: which ones).
  bool readHeader(int rows, int cols, GridHeader& header, unsigned& fields) {
    // Lines 1 and 2: "%s %d\n", then the size test.
    if (!readSize("ncols", cols, "'ncols' expected in data file %s.\n",
                  "Invalid number of columns in data file %s\n"))
      return false;
    if (!readSize("nrows", rows, "'nrows' expected in data file %s\n",
                  "Invalid number of rows in data file %s.\n"))
      return false;
    header.rows = rows;
    header.cols = cols;
    // Lines 3 to 5: "%s %s\n".
    if (!readReal("xllcorner", header.xll, "'xllcorner' expected in data file %s\n")) return false;
    fields |= kXllField;
    if (!readReal("yllcorner", header.yll, "'yllcorner' expected in data file %s\n")) return false;
    fields |= kYllField;
    if (!readReal("cellsize", header.cellSize, "'cellsize' expected in data file %s\n"))
      return false;
    fields |= kCellSizeField;
    // Line 6: "%s %d\n"; the number is taken before the key is compared.
    const char* expected = "'NODATA_value' expected in data file %s\n";
    int value = 0;
    if (!line_.read(file_)) return fail(expected);
    const scan::IntResult r = scan::scanInt(line_.line, line_.pos, value);
    if (r == scan::IntResult::kNoNumber) return fail(expected);
    if (r == scan::IntResult::kOk) {
      header.noData = value;
      fields |= kNoDataField;
    }
    if (!equalsIgnoreCase(line_.key, "nodata_value")) return fail(expected);
    if (r == scan::IntResult::kOutOfRange) return fail("Invalid value in data file %s\n");
    return true;
  }

  // Into int or 16-bit rows (int16_t: each value saturated).
  template <typename T>
  SPORVEL_GRID_OWN_FUNCTION bool readCells(T** mat, int rows, int cols, char* buffer,
                                           size_t capacity) {
    ChunkReader reader(file_, buffer, capacity);
    for (int row = 0; row < rows; ++row) {
      T* const cells = mat[row];
      if (!reader.readInts(cells, cols)) return fail("Invalid value in data file %s\n");
    }
    return true;
  }

 private:
  bool fail(const char* message) {
    sporvel::fail(message, path_);
    return false;
  }

  bool readSize(const char* key, int expectedValue, const char* expected, const char* invalid) {
    int value = 0;
    if (!line_.read(file_)) return fail(expected);
    const scan::IntResult r = scan::scanInt(line_.line, line_.pos, value);
    if (r == scan::IntResult::kNoNumber || !equalsIgnoreCase(line_.key, key)) return fail(expected);
    // A number beyond int32 cannot equal the grid size.
    if (r == scan::IntResult::kOutOfRange || value != expectedValue) return fail(invalid);
    return true;
  }

 public:
  // Line 1 or 2 as readSize reads it, giving its number instead of testing it.
  bool sizeValue(const char* key, int& value) {
    return line_.read(file_) &&
           scan::scanInt(line_.line, line_.pos, value) == scan::IntResult::kOk &&
           equalsIgnoreCase(line_.key, key);
  }

 private:
  bool readReal(const char* key, double& target, const char* expected) {
    std::string_view word;
    if (!line_.read(file_) || !scan::scanWord(line_.line, line_.pos, word) ||
        !equalsIgnoreCase(line_.key, key))
      return fail(expected);
    target = std::strtod(std::string(word).c_str(), nullptr);
    return true;
  }

  std::FILE* file_;
  const char* path_;
  HeaderLine line_;
};

// The sequential reader and writer go through a buffer of at most this
// many characters: a larger one is no faster (the file's own buffering and
// the page cache dominate), and it would be touched memory beside the grids
// at a run's peak.
constexpr size_t kSequentialBufferSize = size_t{1} << 16;

// Rows of a grid transposed into columns, in tiles that stay in cache.
void transposeInto(int** mat, int rows, int cols, const CellTarget& target) {
  constexpr int kTile = 64;
  const size_t nr = static_cast<size_t>(rows);
  for (int r0 = 0; r0 < rows; r0 += kTile)
    for (int c0 = 0; c0 < cols; c0 += kTile)
      for (int c = c0; c < std::min(cols, c0 + kTile); ++c)
        for (int r = r0; r < std::min(rows, r0 + kTile); ++r)
          target.columns[static_cast<size_t>(c) * nr + static_cast<size_t>(r)] =
              target.column(mat[r][c]);
}

int readAsciiGrid(const char* path, int rows, int cols, const CellTarget& target,
                  GridHeader& header, unsigned& fields, size_t chunkSize, int threadCount) {
  bool refused = false;
  File file = openInput(path, refused);
  if (!file) {
    if (!refused) fail("Can't open data file %s\n", path);
    return -1;
  }
  GridReader reader(file.get(), path);
  if (!reader.readHeader(rows, cols, header, fields)) return -1;
  // The header alone.
  if (!target.hasCells()) return 0;
  if (rows <= 0 || cols <= 0) return 0;
  const size_t capacity = chunkSize > 0 ? chunkSize : 1;
  // Threads only for grids worth them; the threaded reader leaves unusual
  // files to the sequential one, which then reads the cells again.
  const size_t cells = static_cast<size_t>(rows) * static_cast<size_t>(cols);
  const int team = threads::partsFor(cells, threadCount);
  if (team > 1) {
    const long cellsStart = std::ftell(file.get());
    if (cellsStart >= 0) {
      // A round, one range per thread, is an eighth of the grid's cells in
      // characters (a thirtieth of its text or so), at most a chunk a thread.
      const size_t piece =
          std::min(capacity, std::max(kThreadedPieceSize, cells / 8 / static_cast<size_t>(team)));
      if (readCellsThreaded(file.get(), target, rows, cols, piece, team) == ThreadedRead::kDone)
        return 0;
      std::clearerr(file.get());
      if (std::fseek(file.get(), cellsStart, SEEK_SET) != 0) {
        fail("Invalid value in data file %s\n", path);
        return -1;
      }
    }
  }
  const size_t sequential = std::min(capacity, kSequentialBufferSize);
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[sequential]);
  if (!buffer) {
    fail("Not enough memory to read data file %s\n", path);
    return -1;
  }
  if (target.narrowRows != nullptr)
    return reader.readCells(target.narrowRows, rows, cols, buffer.get(), sequential) ? 0 : -1;
  if (target.rows != nullptr)
    return reader.readCells(target.rows, rows, cols, buffer.get(), sequential) ? 0 : -1;
  // Columns: the sequential reader fills rows of a grid of its own.
  IntGrid grid;
  if (!grid.allocate(rows, cols)) {
    fail("Not enough memory to read data file %s\n", path);
    return -1;
  }
  if (!reader.readCells(grid.rows(), rows, cols, buffer.get(), sequential)) return -1;
  transposeInto(grid.rows(), rows, cols, target);
  return 0;
}

template <typename T>
bool writeGrid(const char* path, T** mat, const GridHeader& h, size_t chunkSize, int threadCount,
               std::string& message) {
  auto failed = [&message, path](const char* format) {
    message.clear();
    composeMessage(message, format, path);
    return false;
  };
  File file = openFile(path, "wb");
  if (!file) return failed("Can't open data file %s for writing.\n");
  const size_t cells =
      h.rows > 0 && h.cols > 0 ? static_cast<size_t>(h.rows) * static_cast<size_t>(h.cols) : 0;
  const int team = threads::partsFor(cells, threadCount);
  const bool threaded = team > 1;
  const size_t capacity =
      std::max(std::min(chunkSize, kSequentialBufferSize), size_t{ChunkWriter::kMaxItem});
  std::unique_ptr<char[]> buffer;
  if (!threaded) {
    buffer.reset(new (std::nothrow) char[capacity]);
    if (!buffer) return failed("Not enough memory to write data file %s\n");
  }
  bool complete = std::fprintf(file.get(),
                               "ncols %d\nnrows %d\nxllcorner %.9f\nyllcorner %.9f\n"
                               "cellsize %.9f\nNODATA_value %d\n",
                               h.cols, h.rows, h.xll, h.yll, h.cellSize, h.noData) >= 0;
  if (complete && threaded) {
    complete = writeCellsThreaded(file.get(), mat, h.rows, h.cols, team);
  } else if (complete) {
    ChunkWriter writer(file.get(), buffer.get(), capacity);
    for (int row = 0; row < h.rows; ++row) writer.writeRow(mat[row], h.cols);
    complete = writer.flush();
  }
  // Close in every case; a short write or a failed close both lose data.
  complete = closeWritten(file) && complete;
  if (!complete) return failed("Could not write data file %s completely.\n");
  return true;
}

int readGridInto(const char* fileName, int rows, int cols, const CellTarget& target,
                 GridHeader& header, unsigned& fields, size_t chunkSize, int threadCount) {
  const char* given = fileName != nullptr ? fileName : "";
  const std::string file = inputGridFile(given);
  const char* path = file.c_str();
  try {
    if (isRasterName(path)) {
      bool headerRead = false;
      const int result = readRasterGrid(path, rows, cols, target, header, threadCount, &headerRead);
      if (headerRead) fields = kXllField | kYllField | kCellSizeField | kNoDataField;
      return result;
    }
    return readAsciiGrid(path, rows, cols, target, header, fields, chunkSize, threadCount);
  } catch (...) {
    fail("Not enough memory to read data file %s\n", path);
    return -1;
  }
}

}  // namespace

void composeMessage(std::string& out, const char* format, ...) {
  va_list args;
  va_start(args, format);
  appendFormatted(out, format, args);
  va_end(args);
}

int readGrid(const char* fileName, int rows, int cols, const CellTarget& target, GridHeader& header,
             int threadCount, size_t chunkSize) {
  unsigned fields = 0;
  return readGridInto(fileName, rows, cols, target, header, fields, chunkSize, threadCount);
}

int readGridCells(const char* fileName, int rows, int cols, int** mat, GridHeader& header,
                  int threadCount, size_t chunkSize) {
  CellTarget target;
  target.rows = mat;
  return readGrid(fileName, rows, cols, target, header, threadCount, chunkSize);
}

int readGridCells(const char* fileName, int rows, int cols, std::int16_t** mat, GridHeader& header,
                  int threadCount, size_t chunkSize) {
  CellTarget target;
  target.narrowRows = mat;
  return readGrid(fileName, rows, cols, target, header, threadCount, chunkSize);
}

int readGridHeader(const char* fileName, int rows, int cols, GridHeader& header) {
  return readGrid(fileName, rows, cols, CellTarget(), header, 1, 0);
}

int readGridFile(const char* fileName, int** mat, size_t chunkSize, int threadCount) {
  CellTarget target;
  target.rows = mat;
  GridHeader header;
  unsigned fields = 0;
  const int result =
      readGridInto(fileName, ::nrRows, ::nrCols, target, header, fields, chunkSize, threadCount);
  // Each value as soon as its line was accepted, as the C interface has
  // always stored them.
  if ((fields & kXllField) != 0) ::xllCorner = header.xll;
  if ((fields & kYllField) != 0) ::yllCorner = header.yll;
  if ((fields & kCellSizeField) != 0) ::cellSize = header.cellSize;
  if ((fields & kNoDataField) != 0) ::noData = header.noData;
  return result;
}

bool readGridSize(const char* fileName, int& rows, int& cols) {
  if (isRasterName(fileName)) return readRasterSize(fileName, rows, cols);
  bool refused = false;
  File file(platform::openRegularForReading(fileName, refused));
  if (!file) return false;
  GridReader reader(file.get(), fileName);
  return reader.sizeValue("ncols", cols) && reader.sizeValue("nrows", rows);
}

int readGridFile(const char* fileName, int** mat, size_t chunkSize) {
  return readGridFile(fileName, mat, chunkSize, threads::count());
}

GridHeader exportedHeader() {
  GridHeader h;
  h.rows = ::nrRows;
  h.cols = ::nrCols;
  h.xll = ::xllCorner;
  h.yll = ::yllCorner;
  h.cellSize = ::cellSize;
  h.noData = ::noData;
  return h;
}

void publishHeader(const GridHeader& h) {
  ::nrRows = h.rows;
  ::nrCols = h.cols;
  ::xllCorner = h.xll;
  ::yllCorner = h.yll;
  ::cellSize = h.cellSize;
  ::noData = h.noData;
}

namespace {

template <typename T>
bool writeQuietly(const char* fileName, T** mat, const GridHeader& header, size_t chunkSize,
                  int threadCount, std::string& message) {
  const char* path = fileName != nullptr ? fileName : "";
  try {
    return writeGrid(path, mat, header, chunkSize, threadCount, message);
  } catch (...) {
    message.clear();
    composeMessage(message, "Not enough memory to write data file %s\n", path);
    return false;
  }
}

template <typename T>
int writeCells(const char* fileName, T** mat, const GridHeader& header, int threadCount) {
  std::string message;
  if (writeQuietly(fileName, mat, header, kGridChunkSize, threadCount, message)) return 0;
  fail("%s", message.c_str());
  return -1;
}

}  // namespace

bool writeGridQuietly(const char* fileName, int** mat, const GridHeader& header, size_t chunkSize,
                      int threadCount, std::string& message) {
  return writeQuietly(fileName, mat, header, chunkSize, threadCount, message);
}

bool writeGridQuietly(const char* fileName, std::int16_t** mat, const GridHeader& header,
                      size_t chunkSize, int threadCount, std::string& message) {
  return writeQuietly(fileName, mat, header, chunkSize, threadCount, message);
}

int writeGridCells(const char* fileName, int** mat, const GridHeader& header, int threadCount) {
  return writeCells(fileName, mat, header, threadCount);
}

int writeGridCells(const char* fileName, std::int16_t** mat, const GridHeader& header,
                   int threadCount) {
  return writeCells(fileName, mat, header, threadCount);
}

int writeGridFile(const char* fileName, int** mat, size_t chunkSize, int threadCount) {
  std::string message;
  if (writeGridQuietly(fileName, mat, exportedHeader(), chunkSize, threadCount, message)) return 0;
  fail("%s", message.c_str());
  return -1;
}

int writeGridFile(const char* fileName, int** mat, size_t chunkSize) {
  return writeGridFile(fileName, mat, chunkSize, threads::count());
}

}  // namespace sporvel

extern "C" int readMat(const char* fileName, int** mat) {
  return sporvel::readGridFile(fileName, mat, sporvel::kGridChunkSize);
}

extern "C" int writeMat(const char* fileName, int** mat) {
  return sporvel::writeGridFile(fileName, mat, sporvel::kGridChunkSize);
}
