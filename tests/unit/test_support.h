// Temporary files and captured console output for the unit tests.
#ifndef SPORVEL_TESTS_TEST_SUPPORT_H
#define SPORVEL_TESTS_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace testsupport {

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class TempDir {
 public:
  TempDir() {
    std::random_device device;
    const auto base = std::filesystem::temp_directory_path();
    do {
      path_ = base / ("sporvel_test_" + std::to_string(device()));
    } while (!std::filesystem::create_directory(path_));
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// Writes the bytes as they are (binary), so "\r\n" and NUL reach the file.
inline void writeFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  ASSERT_TRUE(out.good()) << path;
}

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The header values of a grid file the tests write.
struct GridHeader {
  double xll = 0, yll = 0, cellSize = 1;
  std::string noData = "-9999";
};

// The header lines of a grid file of rows x cols cells.
inline std::string gridHeader(int rows, int cols, const GridHeader& h = {}) {
  std::ostringstream out;
  out << "ncols " << cols << "\nnrows " << rows << "\nxllcorner " << h.xll << "\nyllcorner "
      << h.yll << "\ncellsize " << h.cellSize << "\nNODATA_value " << h.noData << "\n";
  return out.str();
}

// A whole grid file: the header, then the cells (row-major) row by row,
// each cell followed by a blank.
inline std::string gridFileText(int rows, int cols, const std::vector<int>& cells,
                                const GridHeader& h = {}) {
  std::string text = gridHeader(rows, cols, h);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c)
      text += std::to_string(cells[static_cast<size_t>(r) * static_cast<size_t>(cols) + c]) + ' ';
    text += '\n';
  }
  return text;
}

// The message text with every "%s" replaced by the path, as Rprintf(message,
// path) gives it for messages whose other arguments are already written in.
inline std::string withPath(std::string message, const std::string& path) {
  for (size_t at = message.find("%s"); at != std::string::npos; at = message.find("%s", at)) {
    message.replace(at, 2, path);
    at += path.size();
  }
  return message;
}

#if !defined(_WIN32)
// Root writes into any folder, so a case about a folder that cannot be
// written runs its process as the unprivileged user nobody when the tests run
// as root (as CI does): the prefix of a shell command that does so, or
// nothing for any other user, whom the folder's permissions already stop.
inline std::string asUnprivilegedUser() {
  return geteuid() == 0 ? "setpriv --reuid=nobody --regid=nogroup --clear-groups " : "";
}
#endif

}  // namespace testsupport

#endif
