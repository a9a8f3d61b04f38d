// The standalone command-line tool.
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "clusters/clusters.h"
#include "console/console.h"
#include "grid/grid.h"
#include "sporvel.h"

namespace {

int usage() {
  std::fprintf(
      stderr,
      "usage:\n"
      "  sporvel migrate PARAMFILE [--seed N]\n"
      "  sporvel genclust ROWS COLS NRCLUSTERS NRSTEPS HSTHRESHOLD HSBASE BARRIERBASE OUTBASE\n"
      "                   INICLUSTFILE [--seed N]\n"
      "      (an INICLUSTFILE of one character, such as -, draws the initial clusters)\n"
      "  sporvel validate DATAFILE NRPOINTS CLUSTFILE NRCLUSTERS [--rows R] [--cols C]\n"
      "      (the grid size comes from CLUSTFILE's header unless given)\n");
  return 2;
}

bool parseInt(std::string_view text, int& value) {
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  return ec == std::errc() && ptr == end;
}

// Reads "--seed N" at argv[i] when present; false on a malformed seed.
bool takeSeed(int argc, char** argv, int& i) {
  if (i < argc && std::strcmp(argv[i], "--seed") == 0) {
    int seed = 0;
    if (i + 1 >= argc || !parseInt(argv[i + 1], seed) || seed < 0) {
      std::fprintf(stderr, "--seed needs a whole number of 0 or more\n");
      return false;
    }
    svSetSeed(&seed);
    i += 2;
  }
  return true;
}

int migrate(int argc, char** argv) {
  if (argc < 3) return usage();
  int i = 3;
  if (!takeSeed(argc, argv, i)) return 2;
  if (i != argc) return usage();
  char* paramFile[] = {argv[2]};
  int result = -1;
  svMigrate(paramFile, &result);
  return result == -1 ? 1 : 0;
}

int genclust(int argc, char** argv) {
  if (argc < 11) return usage();
  int numbers[5];
  for (int k = 0; k < 5; ++k) {
    if (!parseInt(argv[2 + k], numbers[k])) {
      std::fprintf(stderr, "%s is not a whole number\n", argv[2 + k]);
      return 2;
    }
  }
  int i = 11;
  if (!takeSeed(argc, argv, i)) return 2;
  if (i != argc) return usage();
  // The entry point has no result; the status behind it tells success.
  const bool ok = sporvel::runGenClust(numbers[0], numbers[1], numbers[2], numbers[3], numbers[4],
                                       argv[7], argv[8], argv[9], argv[10]);
  return ok ? 0 : 1;
}

// A fresh process has no grid size from an earlier call: take it from the
// grid's header, read by the library's own rules. When the header is
// unreadable the size stays 0 and the grid reader reports the file.
void takeSizeFromHeader(const char* path, bool needRows, bool needCols) {
  int cols = 0;
  int rows = 0;
  if (!sporvel::readGridSize(path, rows, cols)) return;
  if (needCols) nrCols = cols;
  if (needRows) nrRows = rows;
}

std::string formatResult(double value) {
  if (std::isnan(value)) return "NaN";
  char text[64];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

int validateCommand(int argc, char** argv) {
  if (argc < 6) return usage();
  int nrPoints = 0;
  int nrClusters = 0;
  if (!parseInt(argv[3], nrPoints) || !parseInt(argv[5], nrClusters)) {
    std::fprintf(stderr, "NRPOINTS and NRCLUSTERS must be whole numbers\n");
    return 2;
  }
  bool haveRows = false;
  bool haveCols = false;
  for (int i = 6; i < argc; i += 2) {
    const bool rowsFlag = std::strcmp(argv[i], "--rows") == 0;
    const bool colsFlag = std::strcmp(argv[i], "--cols") == 0;
    int value = 0;
    if ((!rowsFlag && !colsFlag) || i + 1 >= argc || !parseInt(argv[i + 1], value)) return usage();
    if (rowsFlag) {
      nrRows = value;
      haveRows = true;
    } else {
      nrCols = value;
      haveCols = true;
    }
  }
  if (!haveRows || !haveCols) takeSizeFromHeader(argv[4], !haveRows, !haveCols);
  double result[2] = {-1.0, -1.0};
  char* dataFile[] = {argv[2]};
  char* clustFile[] = {argv[4]};
  validate(dataFile, &nrPoints, clustFile, &nrClusters, result);
  if (result[0] == -1.0) return 1;
  std::printf("%s %s\n", formatResult(result[0]).c_str(), formatResult(result[1]).c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  sporvel::console::installInterruptHandler();
  if (argc < 2) return usage();
  const std::string_view command = argv[1];
  if (command == "migrate") return migrate(argc, argv);
  if (command == "genclust") return genclust(argc, argv);
  if (command == "validate") return validateCommand(argc, argv);
  return usage();
}
