// What differs between operating systems, kept in one place so that the rest
// of the core is plain standard C++: opening an input without blocking on it,
// the lock that keeps two runs out of one output folder, and the flag that
// keeps the entry points from overlapping within one process.
#ifndef SPORVEL_PLATFORM_H
#define SPORVEL_PLATFORM_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

namespace sporvel {
namespace platform {

// Opens path for reading (binary, as the readers take every byte as it is)
// when it names a regular file. A FIFO, a device or a socket could block the
// reader for ever, deaf to interrupts, or never end, so it is refused without
// being opened for reading: null with notRegular set. Null with notRegular
// clear when the path cannot be opened at all. A folder is let through: its
// reading fails at once, with the reader's own message.
std::FILE* openRegularForReading(const char* path, bool& notRegular);

// Reads byte ranges of an open file, from several threads at once: with a
// positioned read where the system has one, which leaves the stream's
// position and buffer alone; else by seeks and reads of the stream one at a
// time, after which the stream must be sought before it is read again.
class RangeReader {
 public:
  explicit RangeReader(std::FILE* file);
  RangeReader(const RangeReader&) = delete;
  RangeReader& operator=(const RangeReader&) = delete;

  // Up to n bytes from offset on into buffer; fewer only at the end of the
  // file or on a read error.
  std::size_t read(std::uint64_t offset, char* buffer, std::size_t n);

 private:
  std::FILE* file_;
  int fd_ = -1;
  std::mutex mutex_;
};

// An advisory lock on an output folder, held while a run writes there and
// released by the operating system however the process ends, so a crashed
// run never blocks the next one. A missing folder is left to the run's own
// file errors; any other lock that cannot be taken (a file system without
// locks, say) is a failure with its reason, since running unlocked would let
// two runs interleave their files.
class FolderLock {
 public:
  enum class Outcome { kLocked, kHeldElsewhere, kMissing, kFailed };

  FolderLock() = default;
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  ~FolderLock() { release(); }

  Outcome lock(const char* folder);
  void release();
  // Why the last lock() failed (kFailed), from the system's error.
  const std::string& reason() const { return reason_; }

 private:
  std::string reason_;
#if defined(_WIN32)
  void* handle_ = nullptr;
#else
  int fd_ = -1;
#endif
};

// The process-wide busy flag of the entry points: every call holds it from
// start to end, and a call made while another one runs (an event handler run
// by the host's interrupt check, say) is refused and changes nothing. A call
// that enters begins its status (status.h).
class CallGuard {
 public:
  CallGuard();
  ~CallGuard();
  CallGuard(const CallGuard&) = delete;
  CallGuard& operator=(const CallGuard&) = delete;

  // False when another call was already running; this one must then leave at
  // once, after printing "Another Sporvel call is running in this process:
  // <entry> refused.\n" (done here).
  bool entered(const char* entry) const;

 private:
  bool owner_;
};

}  // namespace platform
}  // namespace sporvel

#endif
