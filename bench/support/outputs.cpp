/*
 * Compares two output directories by file names first, then by content, reading each file whole
 * into memory. Summary files lose their last column beforehand, since run time varies between
 * otherwise equal runs. The check stops at the first difference.
 */
#include "support/outputs.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

namespace fs = std::filesystem;

namespace bench {
namespace {

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// runTime is the last field of every row after the header.
std::string withoutRunTime(const std::string& text) {
  std::istringstream in(text);
  std::string line, out;
  bool header = true;
  while (std::getline(in, line)) {
    // A row without a tab stays whole, because rfind then gives npos.
    if (!header) line = line.substr(0, line.rfind('\t'));
    header = false;
    out += line + '\n';
  }
  return out;
}

std::set<std::string> names(const fs::path& dir) {
  std::set<std::string> all;
  std::error_code ec;
  // With ec, a directory that cannot be opened yields an empty set instead of an exception.
  for (const auto& e : fs::directory_iterator(dir, ec))
    if (e.is_regular_file()) all.insert(e.path().filename().string());
  return all;
}

bool endsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

bool sameOutputs(const std::string& a, const std::string& b, std::string& why) {
  const std::set<std::string> left = names(a), right = names(b);
  // Two empty directories would otherwise compare equal, so a run that wrote nothing has to fail
  // here. An empty b is caught by the set comparison below.
  if (left.empty()) {
    why = "no outputs in " + a;
    return false;
  }
  if (left != right) {
    why = "different file sets";
    return false;
  }
  for (const std::string& name : left) {
    std::string x = slurp(fs::path(a) / name), y = slurp(fs::path(b) / name);
    if (endsWith(name, "_summary.txt")) {
      x = withoutRunTime(x);
      y = withoutRunTime(y);
    }
    if (x != y) {
      why = name + " differs";
      return false;
    }
  }
  return true;
}

void removeTree(const std::string& dir) {
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace bench
