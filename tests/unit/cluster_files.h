// Test support for the cluster tools: a scratch directory per test, grid
// files written and read as plain text (independently of readMat and
// writeMat), and text files.
#ifndef SPORVEL_TESTS_CLUSTER_FILES_H
#define SPORVEL_TESTS_CLUSTER_FILES_H

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace clustertest {

namespace fs = std::filesystem;

// A fresh directory for the running test, removed at the end.
class ScratchDir {
 public:
  ScratchDir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::random_device rd;
    path_ = fs::temp_directory_path() / (std::string("sporvel-") + info->test_suite_name() + "-" +
                                         info->name() + "-" + std::to_string(rd()));
    fs::create_directories(path_);
  }
  ~ScratchDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

struct AscGrid {
  int rows = 0, cols = 0;
  std::string xll = "0", yll = "0", cellSize = "1";
  int noData = -9999;
  std::vector<int> cells;  // row-major
  int at(int r, int c) const { return cells[static_cast<size_t>(r * cols + c)]; }
};

inline AscGrid makeGrid(int rows, int cols, int value, int noData = -9999) {
  AscGrid g;
  g.rows = rows;
  g.cols = cols;
  g.noData = noData;
  g.cells.assign(static_cast<size_t>(rows * cols), value);
  return g;
}

// Rows given as text, one string per row of blank-separated values.
inline AscGrid gridFromRows(const std::vector<std::string>& rows, int noData = -9999) {
  AscGrid g;
  g.noData = noData;
  g.rows = static_cast<int>(rows.size());
  for (const std::string& row : rows) {
    std::istringstream in(row);
    int v = 0;
    int n = 0;
    while (in >> v) {
      g.cells.push_back(v);
      ++n;
    }
    g.cols = n;
  }
  return g;
}

inline void writeText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

inline std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void writeGrid(const std::string& path, const AscGrid& g) {
  std::ostringstream out;
  out << "ncols " << g.cols << "\nnrows " << g.rows << "\nxllcorner " << g.xll << "\nyllcorner "
      << g.yll << "\ncellsize " << g.cellSize << "\nNODATA_value " << g.noData << "\n";
  for (int r = 0; r < g.rows; ++r) {
    for (int c = 0; c < g.cols; ++c) out << g.at(r, c) << " ";
    out << "\n";
  }
  writeText(path, out.str());
}

// Reads a grid file as written: header keys and values as text, then cells.
inline bool readGrid(const std::string& path, AscGrid& g) {
  std::ifstream in(path);
  if (!in) return false;
  std::string key;
  in >> key >> g.cols >> key >> g.rows >> key >> g.xll >> key >> g.yll >> key >> g.cellSize >>
      key >> g.noData;
  g.cells.clear();
  int v = 0;
  while (in >> v) g.cells.push_back(v);
  return in.eof() && g.cells.size() == static_cast<size_t>(g.rows * g.cols);
}

}  // namespace clustertest

#endif
