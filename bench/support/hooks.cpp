/*
 * Times the two cluster scenarios through their files on a generated landscape of 2000 x 2000
 * cells. runHook writes the grids, runs genClust and, for validation, adds a file of points and
 * checks it against the last step's clusters. Writing inputs is never timed, and for validation
 * neither is genClust. available is set at the very end, so a failure on the way returns it as
 * false.
 */
#include "support/hooks.h"

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "clusters/clusters.h"
#include "console/console.h"
#include "sporvel.h"
#include "support/landscape.h"

namespace bench {
namespace {

constexpr int kSide = 2000;
constexpr int kSteps = 5;
constexpr int kClusters = 50;
constexpr int kThreshold = 500;
constexpr int kPoints = 10000;

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Suitability grids hs1..hs5 and one barrier grid per step.
bool writeInputs(const std::string& dir) {
  Landscape land;
  land.rows = land.cols = kSide;
  land.envSteps = kSteps;
  // Rivers are needed here: writeLandscape writes barrier.asc only when there are some, and the
  // loop below copies that file for each step.
  land.rivers = 2;
  if (!writeLandscape(land, dir)) return false;
  std::error_code ec;
  for (int j = 1; j <= kSteps; ++j)
    std::filesystem::copy_file(dir + "/barrier.asc", dir + "/barrier" + std::to_string(j) + ".asc",
                               std::filesystem::copy_options::overwrite_existing, ec);
  return !ec;
}

bool genClust(const std::string& dir) {
  sporvel::console::beginCapture();
  const bool ok =
      sporvel::runGenClust(kSide, kSide, kClusters, kSteps, kThreshold, (dir + "/hs").c_str(),
                           (dir + "/barrier").c_str(), (dir + "/clust").c_str(), "");
  const std::string messages = sporvel::console::takeCapture();
  if (!ok) std::fprintf(stderr, "%s", messages.c_str());
  return ok;
}

// Observation points spread over the grid's extent (the generator's corner
// 500000, 100000 and cell size 100), with cluster ids drawn at random.
bool writePoints(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) return false;
  std::fprintf(f, "id x y cluster\n");
  unsigned x = 12345u;
  for (int i = 0; i < kPoints; ++i) {
    // Unsigned arithmetic wraps, which this generator relies on. The shift drops the lowest bits,
    // which repeat after short periods, and the remainder gives whole offsets from 0 to 199999,
    // inside the grid.
    x = x * 1103515245u + 12345u;
    const double px = 500000.0 + (x >> 8) % (kSide * 100);
    x = x * 1103515245u + 12345u;
    const double py = 100000.0 + (x >> 8) % (kSide * 100);
    std::fprintf(f, "%d %.1f %.1f %d\n", i + 1, px, py, 1 + static_cast<int>((x >> 4) % kClusters));
  }
  // Buffered text may reach the disk only on closing, so a write error can first show here.
  return std::fclose(f) == 0;
}

}  // namespace

HookTiming runHook(const std::string& name, const std::string& dir) {
  HookTiming t;
  int seed = 1;
  svSetSeed(&seed);
  if (!writeInputs(dir)) return t;
  const double cells = static_cast<double>(kSide) * kSide;
  if (name == "clusters") {
    const auto start = std::chrono::steady_clock::now();
    if (!genClust(dir)) return t;
    t.seconds = secondsSince(start);
    // 4,000,000 cells over 5 steps make 20,000,000.
    t.work = cells * kSteps;
  } else {
    if (!genClust(dir) || !writePoints(dir + "/points.txt")) return t;
    double result[2];
    sporvel::console::beginCapture();
    const auto start = std::chrono::steady_clock::now();
    sporvel::runValidate((dir + "/points.txt").c_str(), kPoints,
                         (dir + "/clust" + std::to_string(kSteps) + ".asc").c_str(), kClusters,
                         result);
    t.seconds = secondsSince(start);
    const std::string messages = sporvel::console::takeCapture();
    // A negative first value is how a failed validation shows, as the call's return value is not
    // used.
    if (result[0] < 0.0) {
      std::fprintf(stderr, "%s", messages.c_str());
      return t;
    }
    t.work = cells;
  }
  t.available = true;
  return t;
}

}  // namespace bench
