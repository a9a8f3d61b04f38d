// Inputs as a replicate's setup and environmental change steps make them,
// kept for the later replicates of the call (see PreparedInputs).
#include "migrate/migrate.h"
#include "params/params.h"

namespace sporvel {
namespace {

std::size_t rowCount() { return static_cast<std::size_t>(nrRows > 0 ? nrRows : 0); }
std::size_t colCount() { return static_cast<std::size_t>(nrCols > 0 ? nrCols : 0); }

// An unchanged file: stamped now as it was when its grid was kept.
bool unchanged(const std::string& path, const FileStamp& kept) {
  FileStamp now;
  return stampOf(inputGridFile(path).c_str(), now) && now == kept;
}

}  // namespace

PreparedInputs::~PreparedInputs() {
  release(setup_);
  for (auto& step : steps_) release(step.second);
}

bool PreparedInputs::pack(int** grid, PackedCells& cells, std::size_t& bytes) {
  bool narrow = false;
  const std::size_t size = PackedCells::bytesFor(grid, rowCount(), colCount(), narrow);
  if (!inputs_.reserve(size)) return false;
  if (!cells.pack(grid, rowCount(), colCount(), narrow)) {
    inputs_.release(size);
    return false;
  }
  bytes += size;
  return true;
}

void PreparedInputs::captureHeader(Kept& k) const {
  k.xll = xllCorner;
  k.yll = yllCorner;
  k.cellSize = cellSize;
  k.noData = noData;
}

void PreparedInputs::restoreHeader(const Kept& k) const {
  xllCorner = k.xll;
  yllCorner = k.yll;
  cellSize = k.cellSize;
  noData = k.noData;
}

void PreparedInputs::release(Kept& k) {
  inputs_.release(k.bytes);
  k = Kept();
}

bool PreparedInputs::restoreSetup(const std::string& iniPath, const std::string& barrierPath,
                                  int** state, int** barrier) {
  if (setup_.version == 0 || setup_.hasSecond != !barrierPath.empty()) return false;
  if (!unchanged(iniPath, setup_.stamp) ||
      (setup_.hasSecond && !unchanged(barrierPath, setup_.second)))
    return false;
  setup_.cells.unpack(state);
  setup_.cells2.unpack(barrier);
  restoreHeader(setup_);
  return true;
}

void PreparedInputs::keepSetup(bool known, const std::string& iniPath, const FileStamp& ini,
                               const std::string& barrierPath, const FileStamp& barrierFile,
                               int** state, int** barrier) {
  release(setup_);
  if (!known) return;
  Kept k;
  k.stamp = ini;
  k.second = barrierFile;
  k.hasSecond = !barrierPath.empty();
  captureHeader(k);
  // The grids as read go first (a later replicate needs them no more once
  // this is kept), so that the two are never held at once; without room
  // for this they are planned again and kept at their next read.
  const long long iniLeft = inputs_.forget(iniPath);
  const long long barrierLeft = k.hasSecond ? inputs_.forget(barrierPath) : 0;
  if (!pack(state, k.cells, k.bytes) || !pack(barrier, k.cells2, k.bytes)) {
    inputs_.release(k.bytes);
    inputs_.expect(iniPath, iniLeft);
    if (k.hasSecond) inputs_.expect(barrierPath, barrierLeft);
    return;
  }
  k.version = nextVersion_++;
  setup_ = std::move(k);
}

bool PreparedInputs::restoreStep(int j, const std::string& path, int** hs, int& univDispCount) {
  auto found = steps_.find(j);
  if (found == steps_.end()) return false;
  const Kept& k = found->second;
  if (k.version == 0 || k.setup != setup_.version || setup_.version == 0 ||
      !unchanged(path, k.stamp))
    return false;
  k.cells.unpack(hs);
  restoreHeader(k);
  univDispCount = k.univDispCount;
  return true;
}

void PreparedInputs::keepStep(int j, bool known, const std::string& path, const FileStamp& stamp,
                              int** hs, int univDispCount) {
  Kept& k = steps_[j];
  release(k);
  if (!known || setup_.version == 0) return;
  Kept made;
  made.stamp = stamp;
  made.setup = setup_.version;
  made.univDispCount = univDispCount;
  captureHeader(made);
  const long long left = inputs_.forget(path);  // as in keepSetup
  // The engine may keep a bit a cell of this version (its rows in whole
  // words, one word of padding each): room for that too.
  const std::size_t bitBytes =
      (rowCount() * ((colCount() + 63) / 64 + 1) + 1) * sizeof(std::uint64_t);
  if (!inputs_.reserve(bitBytes)) {
    inputs_.expect(path, left);
    return;
  }
  made.bytes = bitBytes;
  if (!pack(hs, made.cells, made.bytes)) {
    inputs_.release(made.bytes);
    inputs_.expect(path, left);
    return;
  }
  made.version = nextVersion_++;
  k = std::move(made);
}

std::uint64_t PreparedInputs::stepVersion(int j) const {
  auto found = steps_.find(j);
  if (found == steps_.end() || found->second.setup != setup_.version) return 0;
  return found->second.version;
}

}  // namespace sporvel
