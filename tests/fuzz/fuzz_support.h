// Shared pieces of the fuzz targets: a scratch directory, the input written
// to a file, a file-handle check and the checks on what a call printed.
#ifndef SPORVEL_TESTS_FUZZ_SUPPORT_H
#define SPORVEL_TESTS_FUZZ_SUPPORT_H

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fuzz {

// Stops the run with the reason; libFuzzer saves the input that got here.
#define FUZZ_REQUIRE(condition)                                                          \
  do {                                                                                   \
    if (!(condition)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                      \
    }                                                                                    \
  } while (0)

// A directory of this process's own, removed at exit.
class ScratchDir {
 public:
  ScratchDir() {
    path_ = std::filesystem::temp_directory_path() /
            ("sporvel_fuzz_" + std::to_string(static_cast<long>(getpid())));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

inline void writeBytes(const std::string& path, const void* data, size_t size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  FUZZ_REQUIRE(f != nullptr);
  FUZZ_REQUIRE(size == 0 || std::fwrite(data, 1, size, f) == size);
  FUZZ_REQUIRE(std::fclose(f) == 0);
}

inline void writeText(const std::string& path, const std::string& text) {
  writeBytes(path, text.data(), text.size());
}

// The lowest free descriptor: it moves up when a call leaves a file open.
inline int lowestFreeFd() {
  const int fd = open("/dev/null", O_RDONLY);
  FUZZ_REQUIRE(fd >= 0);
  close(fd);
  return fd;
}

// A failure prints exactly one message: one line, ending in a line end.
inline void requireOneMessage(const std::string& text) {
  FUZZ_REQUIRE(!text.empty());
  FUZZ_REQUIRE(text.back() == '\n');
  FUZZ_REQUIRE(text.find('\n') == text.size() - 1);
}

}  // namespace fuzz

#endif
