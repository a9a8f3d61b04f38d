// The inputs of one run, each read once (see InputSnapshot), and the
// sources they are read from.
#include <algorithm>
#include <cstring>
#include <utility>

#include "codes/codes.h"
#include "grid/ascii.h"
#include "grid/files.h"
#include "migrate/migrate.h"
#include "params/params.h"
#include "status/status.h"
#include "threads/threads.h"

namespace sporvel {
namespace {

// Fills a run's 16-bit grids from files or from the caller's memory, checks that repeated reads
// agree, and keeps packed copies of prepared grids within a byte budget. InputSnapshot::read goes
// through a RunInputs source and remembers each grid's first hash and header. After masking, the
// caller hands grids to keepSetup and keepStep, and later replicates try restoreSetup and
// restoreStep first. Version numbers tie each kept step to the setup it was made under, so the
// setup has to be kept before its steps.
constexpr std::uint64_t kFnvOffset = 1469598103934665603ull;
constexpr std::uint64_t kFnvPrime = 1099511628211ull;

// Each cell is widened to int before hashing, so -1 enters as 0xFFFFFFFF from a 16-bit or an int
// grid and both give the same hash.
template <typename Cell>
std::uint64_t hashRow(const Cell* row, int cols) {
  std::uint64_t h = kFnvOffset;
  for (int c = 0; c < cols; ++c) {
    h ^= static_cast<std::uint32_t>(static_cast<int>(row[c]));
    h *= kFnvPrime;
  }
  return h;
}

// Mixes a row's hash with its index (splitmix64's finaliser), so that the
// sum over rows tells rows apart wherever they are.
std::uint64_t mixRow(std::uint64_t h, std::uint64_t r) {
  // Using r + 1 gives row 0 an offset too. Two identical rows at different indexes enter the
  // finaliser with different values and so add different terms to the sum.
  std::uint64_t z = h + (r + 1) * 0x9e3779b97f4a7c15ull;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

bool sameHeader(const GridHeader& a, const GridHeader& b) {
  return a.rows == b.rows && a.cols == b.cols && a.xll == b.xll && a.yll == b.yll &&
         a.cellSize == b.cellSize && a.noData == b.noData;
}

// A negative size becomes 0 here instead of wrapping to a huge unsigned count.
std::size_t dim(int n) { return static_cast<std::size_t>(n > 0 ? n : 0); }

}  // namespace

// Each part writes only its own slot of sums, so no lock is needed. Unsigned addition gives the
// same total however the rows are split, which makes the result independent of threadCount.
template <typename Cell>
std::uint64_t hashOf(Cell** mat, int rows, int cols, int threadCount) {
  std::uint64_t sums[threads::kMaxThreads] = {};
  const int parts = threads::partsFor(dim(rows) * dim(cols), threadCount);
  threads::runParts(parts, [&](int p) {
    std::size_t begin = 0, end = 0;
    threads::partRange(dim(rows), parts, p, begin, end);
    std::uint64_t sum = 0;
    for (std::size_t r = begin; r < end; ++r) sum += mixRow(hashRow(mat[r], cols), r);
    sums[p] = sum;
  });
  std::uint64_t h = 0;
  for (int p = 0; p < parts; ++p) h += sums[p];
  return h;
}

std::uint64_t hashCells(int** mat, int rows, int cols, int threadCount) {
  return hashOf(mat, rows, cols, threadCount);
}

std::uint64_t hashCells(std::int16_t** mat, int rows, int cols, int threadCount) {
  return hashOf(mat, rows, cols, threadCount);
}

std::string checkInputValues(const RunParams& p, InputRole role, std::int16_t** mat,
                             const std::string& name) {
  const codes::InputKind kind = role == InputRole::kInitial   ? codes::InputKind::kIniDist
                                : role == InputRole::kBarrier ? codes::InputKind::kBarrier
                                                              : codes::InputKind::kSuitability;
  const std::size_t count = dim(p.nrRows) * dim(p.nrCols);
  // With no cells there may be no first row to look at, so mat[0] is read only when count is above
  // 0. The whole grid is passed as one run of cells starting there.
  return codes::checkInputGrid(kind, count > 0 ? mat[0] : nullptr, count, p.nrCols, name.c_str());
}

std::string FileInputs::name(const RunParams& p, InputRole role, int j) const {
  switch (role) {
    case InputRole::kInitial:
      return p.iniDist + ".asc";
    case InputRole::kBarrier:
      return p.barrier + ".asc";
    case InputRole::kSuitability:
      return p.hsMap + std::to_string(j) + ".asc";
  }
  return std::string();
}

bool FileInputs::read(const RunParams& p, InputRole role, int j, int threadCount,
                      std::int16_t** mat, GridHeader& header, std::uint64_t& hash) {
  std::string path;
  const std::string base = name(p, role, j);
  if (!composeName(path, "%s", base.c_str())) return false;
  if (readGridCells(path.c_str(), p.nrRows, p.nrCols, mat, header, threadCount) != 0) return false;
  hash = hashCells(mat, p.nrRows, p.nrCols, threadCount);
  return true;
}

const MemoryInputs::Grid* MemoryInputs::grid(InputRole role, int j) const {
  if (role == InputRole::kInitial) return &initial;
  if (role == InputRole::kBarrier) return &barrier;
  // Steps count from 1: step 1 is suitability[0], and step 0 or a step past the end gives null,
  // which read() turns into a failure.
  if (j >= 1 && static_cast<std::size_t>(j) <= suitability.size())
    return &suitability[static_cast<std::size_t>(j - 1)];
  return nullptr;
}

std::string MemoryInputs::name(const RunParams& p, InputRole role, int j) const {
  return FileInputs().name(p, role, j);
}

bool MemoryInputs::read(const RunParams& p, InputRole role, int j, int threadCount,
                        std::int16_t** mat, GridHeader& header, std::uint64_t& hash) {
  const Grid* g = grid(role, j);
  // The header must match the run's size before any cell is copied, because the copy below finds
  // row r at r * cols in the flat array.
  if (g == nullptr || g->cells == nullptr || g->header.rows != p.nrRows ||
      g->header.cols != p.nrCols) {
    fail("The run was given no grid of %d rows and %d columns for %s.\n", p.nrRows, p.nrCols,
         name(p, role, j).c_str());
    return false;
  }
  const std::size_t rows = dim(p.nrRows), cols = dim(p.nrCols);
  const int parts = threads::partsFor(rows * cols, threadCount);
  threads::runParts(parts, [&](int part) {
    std::size_t begin = 0, end = 0;
    threads::partRange(rows, parts, part, begin, end);
    for (std::size_t r = begin; r < end; ++r) {
      const int* from = g->cells + r * cols;
      std::int16_t* to = mat[r];
      for (std::size_t c = 0; c < cols; ++c) to[c] = saturated16(from[c]);
    }
  });
  header = g->header;
  // Memory the caller holds does not change during the run.
  hash = 0;
  return true;
}

bool InputSnapshot::read(InputRole role, int j, std::int16_t** mat) {
  GridHeader header{};
  std::uint64_t hash = 0;
  if (!source_.read(params_, role, j, threads_, mat, header, hash)) return false;
  // keepSetup and keepStep store this header with their grids, so they must be called before
  // another read or restore replaces it.
  header_ = header;
  const auto key = std::make_pair(static_cast<int>(role), j);
  auto first = firstReads_.find(key);
  if (first == firstReads_.end()) {
    // Values are checked at the first read only; a later read must match its hash and header,
    // which stands in for a second check.
    if (checkValues_) {
      const std::string message =
          checkInputValues(params_, role, mat, source_.name(params_, role, j));
      if (!message.empty()) {
        fail("%s", message.c_str());
        return false;
      }
    }
    firstReads_.emplace(key, FirstRead{hash, header});
    return true;
  }
  // MemoryInputs reports hash 0 each time, so for its grids only a changed header can fail here.
  if (first->second.hash != hash || !sameHeader(first->second.header, header)) {
    fail(
        "Input file %s changed while the run was reading it: its replicates would not share "
        "their inputs.\n",
        source_.name(params_, role, j).c_str());
    return false;
  }
  return true;
}

bool InputSnapshot::reserve(std::size_t bytes) {
  // Comparing with what is left avoids overflow in used_ + bytes, and used_ never exceeds budget_.
  // With a budget of 100 and 60 used, 40 more fits and 41 is refused.
  if (bytes > budget_ - used_) return false;
  used_ += bytes;
  return true;
}

// Room is reserved before packing and given back if packing fails. bytes grows only on success, so
// it always equals what the caller must return to the budget later.
template <typename Cell>
bool InputSnapshot::pack(Cell** grid, PackedCells& cells, std::size_t& bytes) {
  const std::size_t rows = dim(params_.nrRows), cols = dim(params_.nrCols);
  const std::size_t size = PackedCells::bytesFor<Cell>(rows, cols);
  if (!reserve(size)) return false;
  if (!cells.pack(grid, rows, cols, threads_)) {
    used_ -= size;
    return false;
  }
  bytes += size;
  return true;
}

void InputSnapshot::release(Kept& k) {
  // The min keeps the unsigned total from wrapping below 0. Resetting k sets its version to 0,
  // which marks it as empty.
  used_ -= std::min(k.bytes, used_);
  k = Kept();
}

bool InputSnapshot::restoreSetup(std::int16_t** state, std::uint8_t** barrier) {
  if (setup_.version == 0) return false;
  setup_.cells.unpack(state, threads_);
  setup_.cells2.unpack(barrier, threads_);
  header_ = setup_.header;
  return true;
}

void InputSnapshot::keepSetup(std::int16_t** state, std::uint8_t** barrier) {
  release(setup_);
  Kept k;
  k.header = header_;
  // If the state packs but the barrier does not, k.bytes holds the state's share alone, and that
  // is returned. setup_ then stays empty, so the next replicate has to read again and keepStep
  // keeps nothing.
  if (!pack(state, k.cells, k.bytes) || !pack(barrier, k.cells2, k.bytes)) {
    used_ -= std::min(k.bytes, used_);
    return;
  }
  // A fresh number makes steps kept under an earlier setup stop matching, since their masking came
  // from other grids.
  k.version = nextVersion_++;
  setup_ = std::move(k);
}

bool InputSnapshot::restoreStep(int j, std::int16_t** hs, int& univDispCount) {
  auto found = steps_.find(j);
  if (found == steps_.end()) return false;
  const Kept& k = found->second;
  // A step is usable only under the very setup that masked it; otherwise the caller has to prepare
  // it again.
  if (k.version == 0 || setup_.version == 0 || k.setup != setup_.version) return false;
  k.cells.unpack(hs, threads_);
  header_ = k.header;
  univDispCount = k.univDispCount;
  return true;
}

void InputSnapshot::keepStep(int j, std::int16_t** hs, int univDispCount) {
  // This creates an empty entry if step j has none. Should a later check return early, the entry
  // keeps version 0 and restoreStep treats it as absent.
  Kept& k = steps_[j];
  release(k);
  if (setup_.version == 0) return;
  Kept made;
  made.setup = setup_.version;
  made.univDispCount = univDispCount;
  made.header = header_;
  // The engine may keep a bit a cell of this version (its rows in whole
  // words, one word of padding each): room for that too.
  const std::size_t bitBytes =
      (dim(params_.nrRows) * ((dim(params_.nrCols) + 63) / 64 + 1) + 1) * sizeof(std::uint64_t);
  // For 10 rows of 100 columns this is (10 * (2 + 1) + 1) * 8 = 248 bytes. They count against the
  // budget with the packed cells and are freed together with them through made.bytes.
  if (!reserve(bitBytes)) return;
  made.bytes = bitBytes;
  if (!pack(hs, made.cells, made.bytes)) {
    used_ -= std::min(made.bytes, used_);
    return;
  }
  made.version = nextVersion_++;
  k = std::move(made);
}

std::uint64_t InputSnapshot::stepVersion(int j) const {
  auto found = steps_.find(j);
  // Returns 0 for a step made under another setup, so a caller cannot take its version for one
  // that matches the current barrier.
  if (found == steps_.end() || found->second.setup != setup_.version) return 0;
  return found->second.version;
}

}  // namespace sporvel
