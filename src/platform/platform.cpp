/*
 * Opens inputs, locks a folder and reads byte ranges through Win32 calls in one branch and POSIX
 * calls in the other, while the call guard below both uses only an atomic flag. A FolderLock keeps
 * its lock as an open handle or descriptor, so lock() begins with release() and one object holds
 * at most one folder. RangeReader borrows its stream and does not close it, so the stream must
 * outlive the reader.
 */
#include "platform/platform.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <limits>
#include <string>

#include "console/console.h"
#include "status/status.h"

#if defined(_WIN32)
#include <sys/stat.h>
#include <sys/types.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace sporvel {
namespace platform {

#if defined(_WIN32)

std::FILE* openRegularForReading(const char* path, bool& notRegular) {
  notRegular = false;
  struct _stat64 info;
  // A failed stat falls through to fopen, so a missing path gives null with notRegular still
  // clear.
  if (_stat64(path, &info) == 0 && (info.st_mode & _S_IFMT) != _S_IFREG &&
      (info.st_mode & _S_IFMT) != _S_IFDIR) {
    notRegular = true;
    return nullptr;
  }
  return std::fopen(path, "rb");
}

// A hidden file opened without sharing and deleted when its handle closes,
// which the system does however the process ends: while it is open nobody
// else can open it.
FolderLock::Outcome FolderLock::lock(const char* folder) {
  release();
  const std::string path = std::string(folder) + "\\.sporvel.lock";
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_SHARING_VIOLATION) return Outcome::kHeldElsewhere;
    if (error == ERROR_PATH_NOT_FOUND || error == ERROR_FILE_NOT_FOUND) return Outcome::kMissing;
    reason_ = "system error " + std::to_string(error);
    return Outcome::kFailed;
  }
  handle_ = h;
  return Outcome::kLocked;
}

void FolderLock::release() {
  if (handle_ != nullptr) CloseHandle(static_cast<HANDLE>(handle_));
  handle_ = nullptr;
}

RangeReader::RangeReader(std::FILE* file) : file_(file) {}

std::size_t RangeReader::read(std::uint64_t offset, char* buffer, std::size_t n) {
  // Seek and read share the stream's one position, so the mutex must cover both.
  std::lock_guard<std::mutex> lock(mutex_);
  // The parentheses around max keep the windows.h macro of that name from expanding here.
  if (offset > static_cast<std::uint64_t>((std::numeric_limits<long long>::max)()) ||
      _fseeki64(file_, static_cast<long long>(offset), SEEK_SET) != 0)
    return 0;
  return std::fread(buffer, 1, n, file_);
}

#else

std::FILE* openRegularForReading(const char* path, bool& notRegular) {
  notRegular = false;
  // Without O_NONBLOCK, opening a FIFO waits for a writer.
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat info;
  if (::fstat(fd, &info) != 0 || !(S_ISREG(info.st_mode) || S_ISDIR(info.st_mode))) {
    notRegular = true;
    ::close(fd);
    return nullptr;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags != -1) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  std::FILE* file = ::fdopen(fd, "r");
  // On success the stream owns the descriptor and fclose closes it; on failure it is still ours to
  // close.
  if (file == nullptr) ::close(fd);
  return file;
}

// The folder itself is locked, so nothing is left in it.
FolderLock::Outcome FolderLock::lock(const char* folder) {
  release();
  const int fd = ::open(folder, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return Outcome::kMissing;
    reason_ = std::strerror(errno);
    return Outcome::kFailed;
  }
  int result;
  // LOCK_NB makes a held lock fail at once instead of waiting; only an interrupting signal causes
  // another try.
  do result = ::flock(fd, LOCK_EX | LOCK_NB);
  while (result != 0 && errno == EINTR);
  if (result != 0) {
    // Saved first, because close may overwrite errno.
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) return Outcome::kHeldElsewhere;
    reason_ = std::strerror(error);
    return Outcome::kFailed;
  }
  fd_ = fd;
  return Outcome::kLocked;
}

void FolderLock::release() {
  if (fd_ >= 0) ::close(fd_);  // closing the only descriptor drops the lock
  // The reset keeps a second release from closing a number the system may have given to another
  // file since.
  fd_ = -1;
}

RangeReader::RangeReader(std::FILE* file) : file_(file), fd_(::fileno(file)) {}

std::size_t RangeReader::read(std::uint64_t offset, char* buffer, std::size_t n) {
  if (fd_ < 0) {  // a stream without a descriptor: one seek and read at a time
    std::lock_guard<std::mutex> lock(mutex_);
    if (offset > static_cast<std::uint64_t>(LONG_MAX) ||
        std::fseek(file_, static_cast<long>(offset), SEEK_SET) != 0)
      return 0;
    return std::fread(buffer, 1, n, file_);
  }
  std::size_t done = 0;
  // pread may return less than asked: with n = 100 and 60 bytes got, the next round asks for 40 at
  // offset + 60. Zero means end of file.
  while (done < n) {
    const std::uint64_t at = offset + done;
    if (at > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) break;
    const ssize_t got = ::pread(fd_, buffer + done, n - done, static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

#endif

namespace {
std::atomic<bool> callRunning{false};
}  // namespace

// A call that enters begins its status: how it ends is its own.
CallGuard::CallGuard() : owner_(!callRunning.exchange(true)) {
  if (owner_) beginStatus();
}

CallGuard::~CallGuard() {
  // A refused guard must leave the flag set, since it still belongs to the running call.
  if (owner_) callRunning.store(false);
}

bool CallGuard::entered(const char* entry) const {
  if (!owner_) fail("Another Sporvel call is running in this process: %s refused.\n", entry);
  return owner_;
}

}  // namespace platform
}  // namespace sporvel
