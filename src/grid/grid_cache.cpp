// Input grids kept for reuse within one run: a file read again while it is
// unchanged gives the cells, the header values and the outcome that reading
// it would give, without converting its text again.
#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

#include "grid/ascii.h"
#include "grid/cache.h"
#include "grid/grid.h"
#include "grid/raster.h"
#include "params/params.h"
#include "sporvel.h"
#include "threads/threads.h"

namespace sporvel {

bool FileStamp::operator==(const FileStamp& o) const {
  return device == o.device && file == o.file && size == o.size && modified == o.modified &&
         changed == o.changed;
}

bool stampOf(const char* path, FileStamp& stamp) {
#if defined(_WIN32)
  HANDLE h = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  const bool ok = GetFileInformationByHandle(h, &info) != 0 && GetFileType(h) == FILE_TYPE_DISK &&
                  (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  CloseHandle(h);
  if (!ok) return false;
  stamp.device = info.dwVolumeSerialNumber;
  stamp.file = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  stamp.size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  stamp.modified = (std::int64_t{info.ftLastWriteTime.dwHighDateTime} << 32) |
                   info.ftLastWriteTime.dwLowDateTime;
  stamp.changed =
      (std::int64_t{info.ftCreationTime.dwHighDateTime} << 32) | info.ftCreationTime.dwLowDateTime;
  return true;
#else
  struct stat st;
  if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  stamp.device = static_cast<std::uint64_t>(st.st_dev);
  stamp.file = static_cast<std::uint64_t>(st.st_ino);
  stamp.size = static_cast<std::uint64_t>(st.st_size);
#if defined(__APPLE__)
  stamp.modified = std::int64_t{st.st_mtimespec.tv_sec} * 1000000000 + st.st_mtimespec.tv_nsec;
  stamp.changed = std::int64_t{st.st_ctimespec.tv_sec} * 1000000000 + st.st_ctimespec.tv_nsec;
#elif defined(__linux__)
  stamp.modified = std::int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
  stamp.changed = std::int64_t{st.st_ctim.tv_sec} * 1000000000 + st.st_ctim.tv_nsec;
#else
  stamp.modified = static_cast<std::int64_t>(st.st_mtime);
  stamp.changed = static_cast<std::int64_t>(st.st_ctime);
#endif
  return true;
#endif
}

InputCache::InputCache(std::size_t budgetBytes) : budget_(budgetBytes) {}

void InputCache::expect(const std::string& path, long long times) {
  if (times > 0) planned_[path] += times;
}

long long InputCache::forget(const std::string& path) {
  long long left = 0;
  auto planned = planned_.find(path);
  if (planned != planned_.end()) {
    left = planned->second;
    planned_.erase(planned);
  }
  auto found = kept_.find(path);
  if (found != kept_.end()) drop(found);
  return left;
}

bool InputCache::reserve(std::size_t bytes) {
  if (bytes > budget_ - used_) return false;
  used_ += bytes;
  return true;
}

int InputCache::read(const std::string& path, int** mat, FileStamp* version, bool* versionKnown) {
  if (versionKnown != nullptr) *versionKnown = false;
  long long& left = planned_[path];
  if (left > 0) --left;
  auto found = kept_.find(path);
  FileStamp before;
  // A raster standing in for a missing ASCII grid is stamped itself.
  const std::string file = inputGridFile(path);
  const bool stamped = stampOf(file.c_str(), before);
  if (const KnownGrid* known = stamped ? knownAs(before) : nullptr) {
    restoreKnown(*known, mat);
    if (versionKnown != nullptr && version != nullptr) {
      *version = before;
      *versionKnown = true;
    }
    return 0;
  }
  if (found != kept_.end()) {
    if (stamped && found->second.stamp == before) {
      restore(found->second, mat);
      if (versionKnown != nullptr && version != nullptr) {
        *version = before;
        *versionKnown = true;
      }
      if (left == 0) drop(found);
      return 0;
    }
    drop(found);  // changed or gone: read again
  }
  const int result = readMat(file.c_str(), mat);
  const bool wanted = left > 0 || versionKnown != nullptr;
  if (result != 0 || !wanted || !stamped) return result;
  FileStamp after;
  if (!stampOf(file.c_str(), after) || !(after == before)) return result;
  if (versionKnown != nullptr && version != nullptr) {
    *version = before;
    *versionKnown = true;
  }
  if (left > 0) keep(path, before, mat);
  return result;
}

void InputCache::keep(const std::string& path, const FileStamp& stamp, int** mat) {
  const std::size_t rows = static_cast<std::size_t>(nrRows > 0 ? nrRows : 0);
  const std::size_t cols = static_cast<std::size_t>(nrCols > 0 ? nrCols : 0);
  bool narrow = false;
  const std::size_t bytes = PackedCells::bytesFor(mat, rows, cols, narrow);
  if (bytes > budget_ - used_) return;
  Entry e;
  e.stamp = stamp;
  e.xll = xllCorner;
  e.yll = yllCorner;
  e.cellSize = cellSize;
  e.noData = noData;
  e.bytes = bytes;
  if (!e.cells.pack(mat, rows, cols, narrow)) return;  // no room: read again next time
  used_ += bytes;
  kept_[path] = std::move(e);
}

void InputCache::restore(const Entry& e, int** mat) const {
  e.cells.unpack(mat);
  xllCorner = e.xll;
  yllCorner = e.yll;
  cellSize = e.cellSize;
  noData = e.noData;
}

std::size_t PackedCells::bytesFor(int** grid, std::size_t rows, std::size_t cols, bool& narrow) {
  narrow = true;
  for (std::size_t r = 0; r < rows && narrow; ++r)
    for (std::size_t c = 0; c < cols; ++c)
      if (grid[r][c] < std::numeric_limits<std::int16_t>::min() ||
          grid[r][c] > std::numeric_limits<std::int16_t>::max()) {
        narrow = false;
        break;
      }
  return rows * cols * (narrow ? sizeof(std::int16_t) : sizeof(std::int32_t));
}

bool PackedCells::pack(int** grid, std::size_t rows, std::size_t cols, bool narrow) {
  try {
    if (narrow) {
      narrow_.resize(rows * cols);
    } else {
      wide_.resize(rows * cols);
    }
  } catch (const std::bad_alloc&) {
    *this = PackedCells();
    return false;
  }
  rows_ = rows;
  cols_ = cols;
  forEachRowPart(rows, cols, threads::count(), [&](std::size_t begin, std::size_t end, int) {
    for (std::size_t r = begin; r < end; ++r) {
      if (narrow) {
        std::int16_t* out = narrow_.data() + r * cols;
        for (std::size_t c = 0; c < cols; ++c) out[c] = static_cast<std::int16_t>(grid[r][c]);
      } else {
        std::memcpy(wide_.data() + r * cols, grid[r], cols * sizeof(int));
      }
    }
  });
  return true;
}

void PackedCells::unpack(int** grid) const {
  forEachRowPart(rows_, cols_, threads::count(), [&](std::size_t begin, std::size_t end, int) {
    for (std::size_t r = begin; r < end; ++r) {
      if (!narrow_.empty()) {
        const std::int16_t* in = narrow_.data() + r * cols_;
        for (std::size_t c = 0; c < cols_; ++c) grid[r][c] = in[c];
      } else if (!wide_.empty()) {
        std::memcpy(grid[r], wide_.data() + r * cols_, cols_ * sizeof(int));
      }
    }
  });
}

void InputCache::know(const std::vector<KnownGrid>& grids) {
  known_ = grids;
  for (const KnownGrid& k : grids) {
    const std::size_t bytes = static_cast<std::size_t>(k.rows > 0 ? k.rows : 0) *
                              static_cast<std::size_t>(k.cols > 0 ? k.cols : 0) * sizeof(int);
    used_ += std::min(bytes, budget_ - std::min(used_, budget_));
  }
}

// A known grid of the stamp and of the size that the reader expects (a
// grid of another size is read, for the reader's message).
const KnownGrid* InputCache::knownAs(const FileStamp& stamp) const {
  for (const KnownGrid& k : known_)
    if (k.stamp == stamp && k.rows == nrRows && k.cols == nrCols && k.cells != nullptr) return &k;
  return nullptr;
}

void InputCache::restoreKnown(const KnownGrid& k, int** mat) const {
  const std::size_t rows = static_cast<std::size_t>(k.rows);
  const std::size_t cols = static_cast<std::size_t>(k.cols);
  forEachRowPart(rows, cols, threads::count(), [&](std::size_t begin, std::size_t end, int) {
    for (std::size_t r = begin; r < end; ++r)
      std::memcpy(mat[r], k.cells + r * cols, cols * sizeof(int));
  });
  xllCorner = k.xll;
  yllCorner = k.yll;
  cellSize = k.cellSize;
  noData = k.noData;
}

void InputCache::drop(std::map<std::string, Entry>::iterator at) {
  used_ -= at->second.bytes;
  kept_.erase(at);
}

}  // namespace sporvel
