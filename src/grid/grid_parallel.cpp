// The grid files on several threads. Reading: a block of the file's text is
// cut at white space into one piece per thread; each thread converts the
// numbers of its piece into a buffer of its own, and the buffers are copied
// into the grid in file order while the next block is read. Only numbers
// written plainly (a sign, then up to ten digits, within int32) are
// converted so; at anything else the caller reads the cells again with the
// sequential reader, which alone decides what an unusual file means.
// Writing: each thread formats a share of a batch of rows into a buffer of
// its own, and the buffers are written in row order while the next batch is
// formatted.
#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <thread>
#include <vector>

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

// Where part i of n begins in n items, when part 0, which also moves the
// text between the file and memory, takes half a share.
size_t shareStart(size_t n, int parts, int i, bool lighterFirst) {
  if (i == 0) return 0;
  if (i >= parts) return n;
  const double shares = lighterFirst ? parts - 0.5 : parts;
  const double before = lighterFirst ? i - 0.5 : i;
  return std::min(n, static_cast<size_t>(static_cast<double>(n) * (before / shares)));
}

// Piece boundaries of [0, cut) in text: each piece but the first starts at
// the first white space at or after its share's start.
std::vector<size_t> pieceBounds(const char* text, size_t cut, int parts, bool lighterFirst) {
  std::vector<size_t> bounds(static_cast<size_t>(parts) + 1, cut);
  bounds[0] = 0;
  for (int i = 1; i < parts; ++i) {
    size_t at =
        std::max(bounds[static_cast<size_t>(i) - 1], shareStart(cut, parts, i, lighterFirst));
    while (at < cut && !scan::isSpace(text[at])) ++at;
    bounds[static_cast<size_t>(i)] = at;
  }
  return bounds;
}

// Copies n cells into the grid from cell `first` on, row by row.
void copyIntoGrid(const int* cells, size_t n, int** mat, int cols, size_t first) {
  const size_t c = static_cast<size_t>(cols);
  size_t row = first / c, col = first % c;
  while (n > 0) {
    const size_t take = std::min(n, c - col);
    std::memcpy(mat[row] + col, cells, take * sizeof(int));
    cells += take;
    n -= take;
    ++row;
    col = 0;
  }
}

}  // namespace

ThreadedRead readCellsThreaded(std::FILE* file, int** mat, int rows, int cols, size_t pieceBytes,
                               int threadCount) {
  const size_t total = static_cast<size_t>(rows) * static_cast<size_t>(cols);
  threads::Team team(threadCount);
  const int parts = team.size();
  const size_t capacity = std::max<size_t>(pieceBytes, 64) * static_cast<size_t>(parts);
  // Two blocks: part 0 reads the next from the file while the parts convert
  // the current one (part 0 a smaller piece of it). Each piece's numbers go
  // to a buffer of its own first, so that a block with a fault leaves the
  // grid as the sequential reader, stopping there, would.
  std::unique_ptr<char[]> texts[2] = {
      std::unique_ptr<char[]>(new (std::nothrow) char[capacity + kPadding]),
      std::unique_ptr<char[]>(new (std::nothrow) char[capacity + kPadding])};
  if (!texts[0] || !texts[1]) return ThreadedRead::kFallBack;
  for (auto& t : texts) std::memset(t.get() + capacity, ' ', kPadding);
  std::vector<std::unique_ptr<int[]>> numbers(static_cast<size_t>(parts));
  std::vector<size_t> room(static_cast<size_t>(parts), 0);
  std::vector<PieceResult> results;
  std::vector<size_t> offsets;
  int current = 0;
  size_t carry = 0, filled = 0;
  size_t got = std::fread(texts[0].get(), 1, capacity, file);
  while (filled < total) {
    char* const text = texts[current].get();
    const size_t length = carry + got;
    const bool atEnd = got < capacity - carry;
    if (length == 0) return ThreadedRead::kFallBack;
    size_t cut = length;
    if (!atEnd) {
      while (cut > 0 && !scan::isSpace(text[cut - 1])) --cut;
      if (cut == 0) return ThreadedRead::kFallBack;  // a run as long as the block
    }
    // The unfinished number moves to the next block.
    char* const next = texts[1 - current].get();
    const size_t nextCarry = length - cut;
    std::memcpy(next, text + cut, nextCarry);
    size_t nextGot = 0;
    const bool readNext = !atEnd;

    const int pieces = threads::partsFor(cut, parts);
    const std::vector<size_t> bounds = pieceBounds(text, cut, pieces, pieces > 1);
    results.assign(static_cast<size_t>(pieces), PieceResult());
    team.run([&](int part) {
      if (part == 0 && readNext)
        nextGot = std::fread(next + nextCarry, 1, capacity - nextCarry, file);
      if (part >= pieces) return;
      const size_t i = static_cast<size_t>(part);
      // A number takes a character and the white space after it, but for
      // the last one of the text.
      const size_t most = (bounds[i + 1] - bounds[i]) / 2 + 1;
      if (room[i] < most) {
        numbers[i].reset(new (std::nothrow) int[most]);
        room[i] = numbers[i] ? most : 0;
        if (!numbers[i]) {
          results[i].unusual = true;  // no memory: the sequential reader's turn
          return;
        }
      }
      results[i] = convertPiece(text + bounds[i], text + bounds[i + 1], total, numbers[i].get());
    });
    // The pieces that the grid needs, in file order; a fault among them
    // ends the threaded reading before any of this block reaches the grid.
    offsets.assign(static_cast<size_t>(pieces), 0);
    size_t at = filled;
    int needed = 0;
    for (size_t i = 0; i < results.size() && at < total; ++i, ++needed) {
      if (results[i].unusual && at + results[i].count < total) return ThreadedRead::kFallBack;
      offsets[i] = at;
      at += results[i].count;
    }
    team.run([&](int part) {
      if (part >= needed) return;
      const size_t i = static_cast<size_t>(part);
      copyIntoGrid(numbers[i].get(), std::min(results[i].count, total - offsets[i]), mat, cols,
                   offsets[i]);
    });
    filled = std::min(at, total);
    if (filled >= total) return ThreadedRead::kDone;
    if (atEnd) return ThreadedRead::kFallBack;  // too few numbers
    current = 1 - current;
    carry = nextCarry;
    got = nextGot;
  }
  return ThreadedRead::kDone;
}

namespace {

// The longest cell, "-2147483648 ".
constexpr size_t kMaxCellText = 12;

// Every cell of the rows followed by a blank, each row by a line end, as
// "%d " and "\n" write them, into out from its start; returns the bytes.
// out grows to hold the text and one row more at most.
size_t formatRows(int** mat, size_t firstRow, size_t endRow, int cols, std::vector<char>& out) {
  const size_t rowBytes = static_cast<size_t>(cols) * kMaxCellText + 1;
  size_t used = 0;
  for (size_t r = firstRow; r < endRow; ++r) {
    if (out.size() - used < rowBytes)
      out.resize(std::max(out.size() + out.size() / 2, used + rowBytes));
    char* const start = out.data() + used;
    char* p = start;
    const int* cells = mat[r];
    for (int c = 0; c < cols; ++c) {
      p = std::to_chars(p, p + 11, cells[c]).ptr;
      *p++ = ' ';
    }
    *p++ = '\n';
    used += static_cast<size_t>(p - start);
  }
  return used;
}

constexpr size_t kLeastCellsPerShare = size_t{16} * 1024;
constexpr size_t kMostCellsPerShare = size_t{64} * 1024;

}  // namespace

bool writeCellsThreaded(std::FILE* file, int** mat, int rows, int cols, int threadCount) {
  const size_t c = static_cast<size_t>(cols), r = static_cast<size_t>(rows);
  if (r == 0) return true;
  threads::Team team(threadCount);
  // Part 0 also writes the last batch of rows while all format the next one
  // into the other set of buffers, so it takes fewer rows.
  const int formatters = team.size();
  // A batch of rows for each formatter: a sixteenth of the grid, within
  // bounds that keep the batches few and the buffers small.
  const size_t share =
      std::min(kMostCellsPerShare,
               std::max(kLeastCellsPerShare, r * c / 16 / static_cast<size_t>(formatters)));
  const size_t rowsPerShare = std::max<size_t>(1, share / std::max<size_t>(c, 1));
  const size_t n = static_cast<size_t>(formatters);
  std::vector<std::vector<char>> buffers[2] = {std::vector<std::vector<char>>(n),
                                               std::vector<std::vector<char>>(n)};
  std::vector<size_t> used[2] = {std::vector<size_t>(n, 0), std::vector<size_t>(n, 0)};
  bool complete = true;
  auto writeSet = [&](int set) {
    for (size_t i = 0; i < n && complete; ++i) {
      const size_t bytes = used[set][i];
      if (bytes > 0 && std::fwrite(buffers[set][i].data(), 1, bytes, file) != bytes)
        complete = false;
      used[set][i] = 0;
    }
  };
  int set = 0;
  for (size_t row = 0; row < r && complete; set = 1 - set) {
    const size_t batchRows = std::min(r - row, rowsPerShare * n);
    const int parts = threads::partsFor(batchRows * c, formatters);
    team.run([&](int part) {
      if (part == 0) writeSet(1 - set);
      const int k = part;
      if (k >= parts) return;
      const size_t begin = shareStart(batchRows, parts, k, parts > 1);
      const size_t end = shareStart(batchRows, parts, k + 1, parts > 1);
      used[set][static_cast<size_t>(k)] =
          formatRows(mat, row + begin, row + end, cols, buffers[set][static_cast<size_t>(k)]);
    });
    row += batchRows;
  }
  writeSet(1 - set);
  return complete;
}

}  // namespace sporvel
