// Fuzz target: the parameter file reader svInit on the input as a file, then,
// when the file is accepted and describes a small run over the fixed 3 x 4
// landscape of the scratch directory, a whole svMigrate run with it.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "console/console.h"
#include "fuzz_support.h"
#include "params/params.h"
#include "sporvel.h"

namespace {

const char kGridHeader[] =
    "ncols 4\nnrows 3\nxllcorner 0\nyllcorner 0\ncellsize 1\nNODATA_value -9999\n";

// ini.asc, bar.asc, hs1.asc to hs3.asc and the output directory out/; runs
// go from the scratch directory, since the names in a parameter file are
// relative to the working directory.
struct Landscape {
  fuzz::ScratchDir dir;
  std::string params = dir.file("params.txt");

  Landscape() {
    fuzz::writeText(dir.file("ini.asc"),
                    std::string(kGridHeader) + "1 0 0 0\n1 1 0 -9999\n0 0 0 1\n");
    fuzz::writeText(dir.file("bar.asc"), std::string(kGridHeader) + "0 0 1 0\n0 0 1 0\n0 0 0 0\n");
    fuzz::writeText(dir.file("hs1.asc"), std::string(kGridHeader) +
                                             "1000 500 0 200\n1000 1000 700 -9999\n0 0 900 100\n");
    fuzz::writeText(dir.file("hs2.asc"),
                    std::string(kGridHeader) + "1000 500 0 200\n0 1000 700 300\n0 0 900 100\n");
    fuzz::writeText(dir.file("hs3.asc"),
                    std::string(kGridHeader) + "-5 1000 1000 1000\n1000 0 1000 1000\n7 8 9 10\n");
    std::filesystem::create_directories(dir.file("out"));
  }
};

void checkAcceptedSet() {
  FUZZ_REQUIRE(nrRows >= 1 && nrCols >= 1);
  FUZZ_REQUIRE(envChgSteps >= 1 && dispSteps >= 1 && dispDist >= 1);
  FUZZ_REQUIRE(iniMatAge >= 1 && fullMatAge >= 1);
  FUZZ_REQUIRE(rcThreshold >= 0 && rcThreshold <= 1000);
  FUZZ_REQUIRE(lddFreq >= 0.0 && lddFreq <= 1.0);
  FUZZ_REQUIRE(lddMinDist >= 0);
  FUZZ_REQUIRE(barrierType == 1 || barrierType == 2);
  FUZZ_REQUIRE(iniDist[0] != '\0' && hsMap[0] != '\0' && simulName[0] != '\0');
  FUZZ_REQUIRE(std::memchr(simulName, '\0', sizeof simulName) != nullptr);
  FUZZ_REQUIRE(dispKernel != nullptr && propaguleProd != nullptr);
  // Every entry that the dispersal rules can index must exist (the sanitizer
  // reports a read past either array).
  volatile double sum = 0.0;
  for (int d = 0; d < dispDist && d < 4096; ++d) sum = sum + dispKernel[d];
  const long long ages = static_cast<long long>(fullMatAge) - iniMatAge;
  for (long long a = 0; a < ages && a < 4096; ++a) sum = sum + propaguleProd[a];
  if (ages > 0) sum = sum + propaguleProd[ages - 1];
  sum = sum + dispKernel[dispDist - 1];
}

long long countLines(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return -1;
  long long lines = 0;
  for (int c; (c = std::fgetc(f)) != EOF;) lines += c == '\n';
  std::fclose(f);
  return lines;
}

bool smallRun() {
  return std::strcmp(simulName, "out") == 0 && envChgSteps <= 4 && dispSteps <= 12 &&
         replicateNb <= 3 && nrRows * static_cast<long long>(nrCols) <= 64;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Landscape land;
  const char* path = land.params.c_str();
  fuzz::writeBytes(land.params, data, size);

  sporvel::releaseParamArrays();
  const int fd = fuzz::lowestFreeFd();
  sporvel::console::beginCapture();
  const int result = svInit(path);
  const std::string message = sporvel::console::takeCapture();
  FUZZ_REQUIRE(fuzz::lowestFreeFd() == fd);
  if (result == 0) {
    FUZZ_REQUIRE(message.empty());
    checkAcceptedSet();
  } else {
    FUZZ_REQUIRE(result == -1);
    fuzz::requireOneMessage(message);
    FUZZ_REQUIRE(message.find(path) != std::string::npos);
  }
  const bool run = result == 0 && smallRun();
  const int steps = envChgSteps;
  const long long rows = 2LL + static_cast<long long>(envChgSteps) * dispSteps;
  const int replicates = replicateNb;
  sporvel::releaseParamArrays();
  if (!run) return 0;
  std::filesystem::remove_all(land.dir.file("out"));
  std::filesystem::create_directories(land.dir.file("out"));

  int seed = 7;
  svSetSeed(&seed);
  char* argument[] = {const_cast<char*>(path)};
  int outcome = 12345;
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(land.dir.file("."));
  sporvel::console::beginCapture();
  svMigrate(argument, &outcome);
  const std::string console = sporvel::console::takeCapture();
  std::filesystem::current_path(previous);
  FUZZ_REQUIRE(fuzz::lowestFreeFd() == fd);
  FUZZ_REQUIRE(dispKernel == nullptr && propaguleProd == nullptr);
  const std::string abort = "Sporvel simulation aborted...\n";
  const bool aborted = console.size() >= abort.size() &&
                       console.compare(console.size() - abort.size(), abort.size(), abort) == 0;
  if (outcome == -1) {
    FUZZ_REQUIRE(aborted);
  } else {
    // A run reported as successful left every file of every replicate, each
    // statistics file with its header, initial row and one row per step.
    FUZZ_REQUIRE(outcome == steps);
    FUZZ_REQUIRE(console.find("aborted") == std::string::npos);
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(land.dir.file("out"))) {
      (void)entry;
      ++files;
    }
    FUZZ_REQUIRE(files % 3 == 0 || fullOutput);
    for (int rep = 1; rep <= replicates; ++rep) {
      const std::string name = replicates == 1 ? "out" : "out" + std::to_string(rep);
      FUZZ_REQUIRE(countLines(land.dir.file("out/" + name + "_stats.txt")) == rows);
      FUZZ_REQUIRE(countLines(land.dir.file("out/" + name + "_summary.txt")) == 2);
      FUZZ_REQUIRE(countLines(land.dir.file("out/" + name + "_raster.asc")) == 6 + 3);
    }
    if (replicates < 1) FUZZ_REQUIRE(files == 0);
  }
  return 0;
}
