// The grid files on several threads. Reading: in each round every thread
// reads a byte range of the file's text of its own and converts the numbers
// that begin in it into a buffer of its own, where the text just arrived;
// the buffers go into the grid in file order during the next round. Only
// numbers written plainly (a sign, then up to ten digits, within int32) are
// converted so; at anything else the caller reads the cells again with the
// sequential reader, which alone decides what an unusual file means.
// Writing: the threads format batches of rows into a ring of buffers, and
// one writes them in row order as each is ready.
#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

#include "bits/bits.h"
#include "grid/ascii.h"
#include "grid/grid.h"
#include "params/params.h"
#include "platform/platform.h"
#include "threads/threads.h"

namespace sporvel {
namespace {

#include "grid/numbers.inl"

// Readable characters after a block's text, so that a 64-character block,
// the character after it and eight from its last character can be loaded.
constexpr size_t kPadding = 128;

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
  std::uint64_t space = blockSpaceBits(p);
  const size_t avail = static_cast<size_t>(end - p);
  if (avail < 64) space |= ~std::uint64_t{0} << avail;
  return space;
}

bool spaceAfterBlock(const char* p, const char* end) {
  return end - p <= 64 || scan::isSpace(p[64]);
}

struct PieceResult {
  size_t count = 0;  // numbers converted
  bool unusual = false;
};

// Converts up to limit numbers of [p, end) (p at white space or at the
// start of a number, end at white space) into out, which has room for
// them; stops at the first run that is not a plain whole number.
PieceResult convertPiece(const char* p, const char* end, size_t limit, int* out) {
  PieceResult r;
  auto put = [&](int value) { out[r.count] = value; };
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
      put(value);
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
      put(value);
      ++r.count;
      next = q;
    }
    p = next;
  }
  return r;
}

// Copies n cells into the target from cell `first` on. Into columns, the
// whole rows of a range go in tiles of columns, so that the writes stay on a
// few pages and cache lines at a time.
void copyIntoGrid(const int* cells, size_t n, const CellTarget& target, int rows, int cols,
                  size_t first) {
  const size_t c = static_cast<size_t>(cols), r = static_cast<size_t>(rows);
  size_t row = first / c, col = first % c;
  auto partRow = [&](size_t take) {
    if (target.columns != nullptr) {
      int* out = target.columns + col * r + row;
      for (size_t k = 0; k < take; ++k) out[k * r] = target.column(cells[k]);
    } else {
      std::memcpy(target.rows[row] + col, cells, take * sizeof(int));
    }
    cells += take;
    n -= take;
    ++row;
    col = 0;
  };
  if (col != 0 && n > 0) partRow(std::min(n, c - col));
  if (target.columns != nullptr && n >= c) {
    constexpr size_t kTile = 16;
    const size_t whole = n / c;
    for (size_t c0 = 0; c0 < c; c0 += kTile) {
      const size_t c1 = std::min(c, c0 + kTile);
      for (size_t k = 0; k < whole; ++k) {
        const int* in = cells + k * c;
        int* out = target.columns + row + k;
        for (size_t j = c0; j < c1; ++j) out[j * r] = target.column(in[j]);
      }
    }
    cells += whole * c;
    n -= whole * c;
    row += whole;
  }
  while (n > 0) partRow(std::min(n, c));
}

// The same into 16-bit rows, each value saturated.
void copyIntoNarrowRows(const int* cells, size_t n, std::int16_t** rows, int cols, size_t first) {
  const size_t c = static_cast<size_t>(cols);
  size_t row = first / c, col = first % c;
  while (n > 0) {
    const size_t take = std::min(n, c - col);
    saturateInto(cells, take, rows[row] + col);
    cells += take;
    n -= take;
    ++row;
    col = 0;
  }
}

// Characters read past a range's end, so that its last number is read
// whole: longer runs are never plain numbers.
constexpr size_t kOverlap = 64;

// One thread's range of the text in a round: the character before the range
// (white space for the first), the range, and kOverlap characters after it.
struct Range {
  std::unique_ptr<char[]> text;
  std::unique_ptr<int[]> numbers;
  size_t bytes = 0;  // read from the range's start on, at most length + kOverlap
  PieceResult result;
  size_t offset = 0;        // the grid cell of its first number
  std::uint64_t index = 0;  // the range of the text it holds
  enum State { kFree, kConverting, kConverted, kToCopy, kCopying } state = kFree;
};

// Reads the range at `start` (the first one when first is set) and converts
// the numbers that begin in it. A number that begins in the range is its
// own, whichever range it ends in; so the part of a number before the range
// belongs to the one before.
SPORVEL_GRID_INLINE void readRange(platform::RangeReader& reader, std::uint64_t start, bool first,
                                   size_t length, size_t limit, Range& r) {
  char* const t = r.text.get();
  size_t got;
  if (first) {
    t[0] = ' ';
    got = reader.read(start, t + 1, length + kOverlap);
  } else {
    got = reader.read(start - 1, t, length + kOverlap + 1);
    if (got == 0) t[0] = ' ';
    got = got > 0 ? got - 1 : 0;
  }
  r.bytes = got;
  r.result = PieceResult();
  const size_t end = 1 + got;  // t[1, end) holds what the range and its overlap read
  std::memset(t + end, ' ', kPadding);
  size_t p = 1;
  if (!scan::isSpace(t[0]))
    while (p < end && !scan::isSpace(t[p])) ++p;
  // A run that goes on to the end of what was read is longer than any plain
  // number, so convertPiece finds it unusual.
  size_t q = 1 + std::min(got, length);
  if (q > p && !scan::isSpace(t[q - 1]))
    while (q < end && !scan::isSpace(t[q])) ++q;
  if (q > p) r.result = convertPiece(t + p, t + q, limit, r.numbers.get());
}

// readCellsThreaded with copyCells(cells, n, first) putting n cells into the
// target from cell `first` on: one instantiation per kind of target, so that
// each copy inlines where it is used.
template <typename Copy>
ThreadedRead readThreaded(std::FILE* file, int rows, int cols, size_t pieceBytes, int threadCount,
                          Copy&& copyCells) {
  const size_t total = static_cast<size_t>(rows) * static_cast<size_t>(cols);
  const long cellsStart = std::ftell(file);
  if (cellsStart < 0) return ThreadedRead::kFallBack;
  threads::Team team(threadCount);
  const size_t parts = static_cast<size_t>(team.size());
  // The text is cut into ranges of `length` characters, taken in turn by
  // whichever thread is free, read by it and converted where it was read,
  // into one of a ring of buffers. Ranges are committed in file order: a
  // committed range has a known first cell and no fault before it, and its
  // numbers then go into the grid, copied by whichever thread is free.
  const size_t length = std::max<size_t>(pieceBytes, 1);
  // A number takes a character and the white space after it, but for the
  // last one of a range.
  const size_t most = (length + kOverlap) / 2 + 1;
  std::vector<Range> ring(2 * parts);
  for (Range& r : ring) {
    r.text.reset(new (std::nothrow) char[1 + length + kOverlap + kPadding]);
    r.numbers.reset(new (std::nothrow) int[most]);
    if (!r.text || !r.numbers) return ThreadedRead::kFallBack;
  }
  platform::RangeReader reader(file);
  const std::uint64_t base = static_cast<std::uint64_t>(cellsStart);
  std::mutex mutex;
  std::condition_variable changed;
  std::uint64_t next = 0, committed = 0;  // ranges taken; ranges committed
  size_t filled = 0, busy = 0;            // cells committed; buffers not free
  bool fallBack = false, ended = false;
  std::uint64_t textEnd = 0;  // where the text ended, once a range came up short

  // Commits the converted ranges that follow the committed ones, in file
  // order. The text ends at the first range that came up short; the ranges
  // after it must have found the same end, else the file changed meanwhile.
  auto commit = [&] {
    for (;;) {
      Range& r = ring[committed % ring.size()];
      if (r.state != Range::kConverted || r.index != committed) return;
      const std::uint64_t start = base + committed * length;
      ++committed;
      r.state = Range::kFree;
      --busy;
      if (ended) {
        const std::uint64_t expected =
            textEnd > start ? std::min<std::uint64_t>(textEnd - start, length + kOverlap) : 0;
        if (r.bytes != expected) fallBack = true;
      } else if (r.bytes < length + kOverlap) {
        ended = true;
        textEnd = start + r.bytes;
      }
      if (filled < total) {
        if (r.result.unusual && filled + r.result.count < total) fallBack = true;
        if (r.result.count > 0 && !fallBack) {
          r.offset = filled;
          r.state = Range::kToCopy;
          ++busy;
          filled += std::min(r.result.count, total - filled);
        }
      }
      // Too few numbers, once no range is left where one could begin.
      if (filled < total && ended && start + length >= textEnd) fallBack = true;
    }
  };
  team.run([&](int) {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      if (fallBack) return;
      Range* copy = nullptr;
      for (Range& r : ring)
        if (r.state == Range::kToCopy) copy = &r;
      if (copy != nullptr) {
        copy->state = Range::kCopying;
        lock.unlock();
        copyCells(copy->numbers.get(), std::min(copy->result.count, total - copy->offset),
                  copy->offset);
        lock.lock();
        copy->state = Range::kFree;
        --busy;
        changed.notify_all();
        continue;
      }
      const bool reading = filled < total && !(ended && base + next * length >= textEnd);
      if (!reading && busy == 0) return;
      Range& r = ring[next % ring.size()];
      if (!reading || r.state != Range::kFree) {
        changed.wait(lock);
        continue;
      }
      r.state = Range::kConverting;
      r.index = next++;
      ++busy;
      lock.unlock();
      readRange(reader, base + r.index * length, r.index == 0, length, total, r);
      lock.lock();
      r.state = Range::kConverted;
      commit();
      changed.notify_all();
    }
  });
  return fallBack ? ThreadedRead::kFallBack : ThreadedRead::kDone;
}

}  // namespace

ThreadedRead readCellsThreaded(std::FILE* file, const CellTarget& target, int rows, int cols,
                               size_t pieceBytes, int threadCount) {
  if (target.narrowRows != nullptr)
    return readThreaded(file, rows, cols, pieceBytes, threadCount,
                        [&](const int* cells, size_t n, size_t first) {
                          copyIntoNarrowRows(cells, n, target.narrowRows, cols, first);
                        });
  return readThreaded(file, rows, cols, pieceBytes, threadCount,
                      [&](const int* cells, size_t n, size_t first) {
                        copyIntoGrid(cells, n, target, rows, cols, first);
                      });
}

namespace {

// The longest cell, "-2147483648 ".
constexpr size_t kMaxCellText = 12;

// The rows that the writer formats: int cells, or 16-bit ones, widened a
// piece at a time so that one loop formats both.
struct CellRows {
  int** wide = nullptr;
  std::int16_t** narrow = nullptr;
};

// Every cell of the rows followed by a blank, each row by a line end, as
// "%d " and "\n" write them, into out from its start; returns the bytes.
// out grows to hold the text and one row more at most.
size_t formatRows(const CellRows& mat, size_t firstRow, size_t endRow, int cols,
                  std::vector<char>& out) {
  const size_t rowBytes = static_cast<size_t>(cols) * kMaxCellText + 1;
  size_t used = 0;
  int piece[kCellPiece];
  for (size_t r = firstRow; r < endRow; ++r) {
    if (out.size() - used < rowBytes)
      out.resize(std::max(out.size() + out.size() / 2, used + rowBytes));
    char* const start = out.data() + used;
    char* p = start;
    for (int c0 = 0; c0 < cols; c0 += kCellPiece) {
      const int n = std::min(kCellPiece, cols - c0);
      const int* cells = mat.wide != nullptr ? mat.wide[r] + c0 : piece;
      if (mat.wide == nullptr) std::copy(mat.narrow[r] + c0, mat.narrow[r] + c0 + n, piece);
      for (int c = 0; c < n; ++c) {
        p = std::to_chars(p, p + 11, cells[c]).ptr;
        *p++ = ' ';
      }
    }
    *p++ = '\n';
    used += static_cast<size_t>(p - start);
  }
  return used;
}

constexpr size_t kLeastCellsPerShare = size_t{16} * 1024;
constexpr size_t kMostCellsPerShare = size_t{64} * 1024;

bool writeThreaded(std::FILE* file, const CellRows& mat, int rows, int cols, int threadCount) {
  const size_t c = static_cast<size_t>(cols), r = static_cast<size_t>(rows);
  if (r == 0) return true;
  threads::Team team(threadCount);
  const size_t parts = static_cast<size_t>(team.size());
  // Batches of rows, a sixteenth of the grid per thread within bounds that
  // keep the batches few and the buffers small, formatted by every thread
  // into a ring of buffers and written in order by part 0 as soon as each
  // is ready, so that writing, which one thread does, overlaps formatting
  // without a wait for the slowest thread between batches. Part 0 formats
  // too while the next batch to write is not ready.
  const size_t share =
      std::min(kMostCellsPerShare, std::max(kLeastCellsPerShare, r * c / 16 / parts));
  const size_t rowsPerBatch = std::max<size_t>(1, share / std::max<size_t>(c, 1));
  const size_t batches = (r + rowsPerBatch - 1) / rowsPerBatch;
  const size_t slots = 2 * parts;
  struct Slot {
    std::vector<char> text;
    size_t bytes = 0;
    bool ready = false;
  };
  std::vector<Slot> ring(slots);
  std::mutex mutex;
  std::condition_variable readyChanged, slotFreed;
  size_t claimed = 0, written = 0;  // batches taken to format; batches written
  bool stop = false, complete = true;
  std::exception_ptr error;

  // Formats batch b into its slot, then marks it ready.
  auto format = [&](size_t b, std::unique_lock<std::mutex>& lock) {
    Slot& slot = ring[b % slots];
    lock.unlock();
    const size_t first = b * rowsPerBatch;
    size_t bytes = 0;
    try {
      bytes = formatRows(mat, first, std::min(r, first + rowsPerBatch), cols, slot.text);
    } catch (...) {
      lock.lock();
      if (!error) error = std::current_exception();
      stop = true;
      readyChanged.notify_all();
      slotFreed.notify_all();
      return;
    }
    lock.lock();
    slot.bytes = bytes;
    slot.ready = true;
    if (b == written) readyChanged.notify_all();
  };
  team.run([&](int part) {
    std::unique_lock<std::mutex> lock(mutex);
    if (part != 0) {
      while (!stop && claimed < batches) {
        const size_t b = claimed++;
        // Its slot is free once the batch `slots` before it is written.
        slotFreed.wait(lock, [&] { return stop || b < written + slots; });
        if (stop) return;
        format(b, lock);
      }
      return;
    }
    while (!stop && written < batches) {
      Slot& next = ring[written % slots];
      if (!next.ready) {
        if (claimed < batches && claimed < written + slots) {
          format(claimed++, lock);
        } else {
          readyChanged.wait(lock, [&] { return stop || next.ready; });
        }
        continue;
      }
      lock.unlock();
      const bool ok =
          next.bytes == 0 || std::fwrite(next.text.data(), 1, next.bytes, file) == next.bytes;
      lock.lock();
      next.ready = false;
      ++written;
      if (!ok) {
        complete = false;
        stop = true;
        readyChanged.notify_all();
      }
      slotFreed.notify_all();
    }
  });
  if (error) std::rethrow_exception(error);
  return complete;
}

}  // namespace

bool writeCellsThreaded(std::FILE* file, int** mat, int rows, int cols, int threadCount) {
  CellRows cells;
  cells.wide = mat;
  return writeThreaded(file, cells, rows, cols, threadCount);
}

bool writeCellsThreaded(std::FILE* file, std::int16_t** mat, int rows, int cols, int threadCount) {
  CellRows cells;
  cells.narrow = mat;
  return writeThreaded(file, cells, rows, cols, threadCount);
}

}  // namespace sporvel
