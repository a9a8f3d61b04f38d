// The grid files on several threads. Reading: a block of the file's text is
// cut at white space into one piece per thread; each thread counts the
// numbers of its piece, then, at the offset that the counts before it give,
// converts them into the grid. Only numbers written plainly (a sign, then
// up to ten digits, within int32) are converted so; at anything else the
// caller reads the cells again with the sequential reader, which alone
// decides what an unusual file means. Writing: each thread formats its rows
// into a buffer of its own, and the buffers are written in row order.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

#include <charconv>

#include "bits/bits.h"
#include "grid/grid.h"
#include "params/params.h"
#include "threads/threads.h"

namespace sporvel {
namespace {

#include "grid/numbers.inl"

// Readable characters after a block's text, so that a 64-character block,
// the character after it and eight from its last character can be loaded.
constexpr size_t kPadding = 128;

// The cells of a grid in row-major order from a given cell on.
class CellSink {
 public:
  CellSink(int** mat, int cols, size_t first)
      : mat_(mat), cols_(static_cast<size_t>(cols)), row_(first / cols_), col_(first % cols_) {}
  void put(int value) {
    mat_[row_][col_] = value;
    if (++col_ == cols_) {
      col_ = 0;
      ++row_;
    }
  }

 private:
  int** mat_;
  size_t cols_, row_, col_;
};

// A whole number of `length` characters, as "%d" reads it when white space
// follows: a sign, then 1 to 10 digits, within int32.
bool wholeNumber(const char* text, size_t length, int& value) {
  size_t i = 0;
  const bool negative = text[0] == '-';
  if (negative || text[0] == '+') i = 1;
  const size_t digits = length - i;
  if (digits < 1 || digits > 10) return false;
  std::uint64_t magnitude = 0;
  for (; i < length; ++i) {
    if (!scan::isDigit(text[i])) return false;
    magnitude = magnitude * 10 + static_cast<std::uint64_t>(text[i] - '0');
  }
  constexpr std::uint64_t kLimit = 2147483648u;
  if (magnitude > kLimit || (!negative && magnitude == kLimit)) return false;
  value = negative ? static_cast<int>(-static_cast<std::int64_t>(magnitude))
                   : static_cast<int>(magnitude);
  return true;
}

// The white space of the 64 characters at p as bits, the characters from
// end on counted as white space.
std::uint64_t spaceBits(const char* p, const char* end) {
  std::uint64_t space = whiteSpaceBits(p);
  const size_t avail = static_cast<size_t>(end - p);
  if (avail < 64) space |= ~std::uint64_t{0} << avail;
  return space;
}

bool spaceAfterBlock(const char* p, const char* end) {
  return end - p <= 64 || scan::isSpace(p[64]);
}

int bitCount(std::uint64_t bits) {
#if defined(__GNUC__)
  return __builtin_popcountll(bits);
#else
  int n = 0;
  for (; bits != 0; bits &= bits - 1) ++n;
  return n;
#endif
}

// The numbers (runs without white space) that start in [p, end), where p is
// at white space or at the start of a run.
size_t countRuns(const char* p, const char* end) {
  size_t runs = 0;
  bool filledBefore = false;
  for (; p < end; p += 64) {
    const std::uint64_t filled = ~spaceBits(p, end);
    runs += static_cast<size_t>(bitCount(filled & ~(filled << 1 | std::uint64_t{filledBefore})));
    filledBefore = (filled >> 63) != 0;
  }
  return runs;
}

struct PieceResult {
  size_t count = 0;  // numbers converted
  bool unusual = false;
};

// Converts up to limit numbers of [p, end) (p at white space or at the
// start of a number, end at white space) into sink; stops at the first run
// that is not a plain whole number.
PieceResult convertPiece(const char* p, const char* end, size_t limit, CellSink& sink) {
  PieceResult r;
  while (p < end && r.count < limit) {
    const std::uint64_t space = spaceBits(p, end), filled = ~space;
    const std::uint64_t spaceAfter = (space >> 1) | std::uint64_t{spaceAfterBlock(p, end)} << 63;
    std::uint64_t starts = filled & ~(filled << 1), ends = filled & spaceAfter;
    const char* next = p + 64;
    for (; starts != 0; starts &= starts - 1, ends &= ends - 1) {
      const int first = bits::lowestBit(starts);
      if (ends == 0) {  // runs on into the next block
        next = p + first;
        break;
      }
      if (r.count == limit) return r;
      const int length = bits::lowestBit(ends) - first + 1;
      int value;
      if (!plainNumber(p + first, length, value) &&
          !wholeNumber(p + first, static_cast<size_t>(length), value)) {
        r.unusual = true;
        return r;
      }
      sink.put(value);
      ++r.count;
    }
    if (next == p) {  // a run longer than a block
      const char* q = p;
      while (q < end && !scan::isSpace(*q)) ++q;
      int value;
      if (!wholeNumber(p, static_cast<size_t>(q - p), value)) {
        r.unusual = true;
        return r;
      }
      sink.put(value);
      ++r.count;
      next = q;
    }
    p = next;
  }
  return r;
}

// Piece boundaries of [0, cut) in text: part i starts at the first white
// space at or after i * cut / parts.
std::vector<size_t> pieceBounds(const char* text, size_t cut, int parts) {
  std::vector<size_t> bounds(static_cast<size_t>(parts) + 1, cut);
  bounds[0] = 0;
  for (int i = 1; i < parts; ++i) {
    size_t at = std::max(bounds[static_cast<size_t>(i) - 1], cut / static_cast<size_t>(parts) * i);
    while (at < cut && !scan::isSpace(text[at])) ++at;
    bounds[static_cast<size_t>(i)] = at;
  }
  return bounds;
}

}  // namespace

ThreadedRead readCellsThreaded(std::FILE* file, int** mat, int rows, int cols, size_t blockBytes,
                               int threadCount) {
  const size_t total = static_cast<size_t>(rows) * static_cast<size_t>(cols);
  const size_t capacity = std::max<size_t>(blockBytes, 64);
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[capacity + kPadding]);
  if (!buffer) return ThreadedRead::kFallBack;
  char* const text = buffer.get();
  std::memset(text + capacity, ' ', kPadding);
  size_t carry = 0, filled = 0;
  std::vector<size_t> counts, offsets;
  std::vector<PieceResult> results;
  while (filled < total) {
    const size_t want = capacity - carry;
    const size_t got = std::fread(text + carry, 1, want, file);
    const size_t length = carry + got;
    const bool atEnd = got < want;
    if (length == 0) return ThreadedRead::kFallBack;
    size_t cut = length;
    if (!atEnd) {
      while (cut > 0 && !scan::isSpace(text[cut - 1])) --cut;
      if (cut == 0) return ThreadedRead::kFallBack;  // a run as long as the block
    }
    const int parts = threads::partsFor(cut, threadCount);
    const std::vector<size_t> bounds = pieceBounds(text, cut, parts);
    counts.assign(static_cast<size_t>(parts), 0);
    threads::runParts(parts, [&](int i) {
      const size_t k = static_cast<size_t>(i);
      counts[k] = countRuns(text + bounds[k], text + bounds[k + 1]);
    });
    offsets.assign(static_cast<size_t>(parts), 0);
    size_t at = filled;
    for (size_t k = 0; k < counts.size(); ++k) {
      offsets[k] = at;
      at += counts[k];
    }
    results.assign(static_cast<size_t>(parts), PieceResult());
    threads::runParts(parts, [&](int i) {
      const size_t k = static_cast<size_t>(i);
      if (offsets[k] >= total) return;
      CellSink sink(mat, cols, offsets[k]);
      results[k] = convertPiece(text + bounds[k], text + bounds[k + 1],
                                std::min(counts[k], total - offsets[k]), sink);
    });
    for (size_t k = 0; k < results.size() && offsets[k] < total; ++k) {
      if (results[k].unusual) return ThreadedRead::kFallBack;
      filled += results[k].count;
    }
    if (filled >= total) return ThreadedRead::kDone;
    if (atEnd) return ThreadedRead::kFallBack;  // too few numbers
    carry = length - cut;
    std::memmove(text, text + cut, carry);
  }
  return ThreadedRead::kDone;
}

namespace {

// Every cell of the rows followed by a blank, each row by a line end, as
// "%d " and "\n" write them.
size_t formatRows(int** mat, size_t firstRow, size_t endRow, int cols, char* out) {
  char* p = out;
  for (size_t r = firstRow; r < endRow; ++r) {
    const int* cells = mat[r];
    for (int c = 0; c < cols; ++c) {
      p = std::to_chars(p, p + 11, cells[c]).ptr;
      *p++ = ' ';
    }
    *p++ = '\n';
  }
  return static_cast<size_t>(p - out);
}

// The longest cell, "-2147483648 ".
constexpr size_t kMaxCellText = 12;
// Cells formatted per thread before the buffers are written.
constexpr size_t kCellsPerShare = size_t{256} * 1024;

}  // namespace

bool writeCellsThreaded(std::FILE* file, int** mat, int rows, int cols, int threadCount) {
  const size_t c = static_cast<size_t>(cols), r = static_cast<size_t>(rows);
  if (r == 0) return true;
  const size_t rowsPerShare = std::max<size_t>(1, kCellsPerShare / std::max<size_t>(c, 1));
  const size_t rowBytes = c * kMaxCellText + 1;
  std::vector<std::vector<char>> buffers(static_cast<size_t>(threadCount));
  std::vector<size_t> used(static_cast<size_t>(threadCount));
  for (size_t row = 0; row < r;) {
    const size_t batchRows = std::min(r - row, rowsPerShare * static_cast<size_t>(threadCount));
    const int parts = threads::partsFor(batchRows * c, threadCount);
    threads::runParts(parts, [&](int i) {
      size_t begin, end;
      threads::partRange(batchRows, parts, i, begin, end);
      std::vector<char>& b = buffers[static_cast<size_t>(i)];
      if (b.size() < (end - begin) * rowBytes) b.resize((end - begin) * rowBytes);
      used[static_cast<size_t>(i)] = formatRows(mat, row + begin, row + end, cols, b.data());
    });
    for (int i = 0; i < parts; ++i) {
      const size_t n = used[static_cast<size_t>(i)];
      if (n > 0 && std::fwrite(buffers[static_cast<size_t>(i)].data(), 1, n, file) != n)
        return false;
    }
    row += batchRows;
  }
  return true;
}

}  // namespace sporvel
