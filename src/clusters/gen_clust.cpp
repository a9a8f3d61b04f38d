// genClust: spreads cluster ids over the suitable habitat of a series of
// steps and writes one cluster grid per step.
#include <cstdint>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "clusters/clusters.h"
#include "codes/codes.h"
#include "console/console.h"
#include "grid/ascii.h"
#include "grid/files.h"
#include "grid/grid.h"
#include "platform/platform.h"
#include "random/random.h"
#include "sporvel.h"
#include "status/status.h"
#include "threads/threads.h"

namespace sporvel {
namespace {

struct Grids {
  int rows = 0, cols = 0;
  IntGrid newClust, clust, hs, barrier;
  // The header of the grid read last, whose georeference the outputs carry.
  GridHeader header;
  int threads = 1;

  bool read(const char* path, IntGrid& grid) {
    return readGridCells(path, rows, cols, grid.rows(), header, threads) == 0;
  }
  bool write(const char* path, IntGrid& grid) const {
    return writeGridCells(path, grid.rows(), header.forOutput(), threads) == 0;
  }
};

// Only rows and columns below this limit can come out of the draw, whose
// values lie in 0 to kRandMax.
constexpr int kDrawable = kRandMax + 1;

// Attempts that visit every state of the generator that can start an attempt:
// each attempt takes two values, so the states that start one form a single
// cycle of 2^31. After that many failures in a row no free cell can be drawn.
constexpr std::uint64_t kAttemptCycle = std::uint64_t{1} << 31;

bool canHoldInitialCluster(Grids& g, int r, int c, int hsThreshold) {
  return g.clust.rows()[r][c] == 0 && g.hs.rows()[r][c] >= hsThreshold &&
         g.barrier.rows()[r][c] != codes::kBarrierCell;
}

// Draws nrClusters initial cluster cells. Without enough cells the draw would
// never end, so it is refused up front, with nothing drawn.
bool drawInitialClusters(Grids& g, int nrClusters, int hsThreshold, const std::string& hsPath,
                         const std::string& barrierPath) {
  if (nrClusters < 1) return true;
  const int drawRows = g.rows < kDrawable ? g.rows : kDrawable;
  const int drawCols = g.cols < kDrawable ? g.cols : kDrawable;
  std::int64_t free = 0;
  for (int r = 0; r < drawRows; ++r)
    for (int c = 0; c < drawCols; ++c)
      if (canHoldInitialCluster(g, r, c, hsThreshold)) ++free;
  if (free < nrClusters) {
    fail(
        "Cannot draw %d initial clusters: only %lld cells can hold one (suitability at least %d "
        "in %s, no barrier in %s).\n",
        nrClusters, static_cast<long long>(free), hsThreshold, hsPath.c_str(), barrierPath.c_str());
    return false;
  }
  int** clust = g.clust.rows();
  for (int id = 1; id <= nrClusters; ++id) {
    // Enough free cells exist, yet on large grids some cells are reached by
    // no pair of successive generator values (16384 x 16384 has such cells,
    // 12000 x 12000 none); the draw then stops once it has seen every pair.
    std::uint64_t attempts = 0;
    for (;;) {
      const int r = nextRandom() % g.rows;
      const int c = nextRandom() % g.cols;
      if (canHoldInitialCluster(g, r, c, hsThreshold)) {
        clust[r][c] = id;
        break;
      }
      if (++attempts == kAttemptCycle) {
        fail(
            "Cannot draw initial cluster %d: the random draw reaches none of the cells left "
            "free in %s.\n",
            id, hsPath.c_str());
        return false;
      }
    }
  }
  return true;
}

// Reads the suitability grid and then the barrier grid of step j.
bool readStepGrids(Grids& g, const char* hsBaseName, const char* barrierBaseName, int j,
                   std::string& hsPath, std::string& barrierPath) {
  if (!composeName(hsPath, "%s%d.asc", hsBaseName, j)) return false;
  if (!g.read(hsPath.c_str(), g.hs)) return false;
  if (!composeName(barrierPath, "%s%d.asc", barrierBaseName, j)) return false;
  return g.read(barrierPath.c_str(), g.barrier);
}

}  // namespace

void spreadClusters(int** clust, int** hs, int** barrier, int rows, int cols, int hsThreshold,
                    int noDataValue, int** newClust) {
  // With a no-data value of 0 a no-data cell goes on like a cell of
  // suitability 0; any other no-data cell keeps the no-data value.
  const auto takesId = [&](int r, int c) {
    const int h = hs[r][c];
    return (h != noDataValue || noDataValue == 0) && h >= hsThreshold &&
           barrier[r][c] != codes::kBarrierCell;
  };
  bool needSearch = false;
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      int value = hs[r][c] == noDataValue ? noDataValue : 0;
      if (takesId(r, c)) {
        value = clust[r][c] >= 1 ? clust[r][c] : 0;
        if (value == 0) needSearch = true;
      }
      newClust[r][c] = value;
    }
  }
  if (!needSearch) return;
  std::vector<int> ids;
  nearestIds(clust, rows, cols, ids);
  const size_t width = static_cast<size_t>(cols);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c)
      if (takesId(r, c) && clust[r][c] < 1)
        newClust[r][c] = ids[static_cast<size_t>(r) * width + static_cast<size_t>(c)];
}

namespace {

bool simulate(int rows, int cols, int nrClusters, int nrSteps, int hsThreshold,
              const char* hsBaseName, const char* barrierBaseName, const char* outBaseName,
              const char* iniClustFile) {
  seedRandomForCall();
  std::string hsPath, barrierPath, outPath;
  // The first grid's size is tested before the grids are reserved, so a
  // wrong size gets the reader's message whatever the memory policy.
  if (!composeName(hsPath, "%s%d.asc", hsBaseName, 1) ||
      !checkFirstGrid(hsPath.c_str(), rows, cols))
    return false;
  Grids g;
  g.rows = rows;
  g.cols = cols;
  g.threads = threads::count();
  if (!allocateGrids(rows, cols, &g.newClust, &g.clust, &g.hs, &g.barrier)) return false;
  if (!readStepGrids(g, hsBaseName, barrierBaseName, 1, hsPath, barrierPath)) return false;
  {
    int** hs = g.hs.rows();
    int** clust = g.clust.rows();
    int** newClust = g.newClust.rows();
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < cols; ++c)
        clust[r][c] = newClust[r][c] = hs[r][c] == codes::kNoData ? codes::kNoData : 0;
  }
  if (std::strlen(iniClustFile) >= 2) {
    if (!g.read(iniClustFile, g.clust)) return false;
  } else {
    if (!drawInitialClusters(g, nrClusters, hsThreshold, hsPath, barrierPath)) return false;
    if (!composeName(outPath, "%s0.asc", outBaseName)) return false;
    if (!g.write(outPath.c_str(), g.clust)) return false;
  }
  print("Running the genetic clusters migration simulation.\n");
  IntGrid* clust = &g.clust;
  IntGrid* newClust = &g.newClust;
  for (int j = 1; j <= nrSteps; ++j) {
    if (userInterrupt()) {
      interrupted("Genetic clusters simulation interrupted by the user.\n");
      return false;
    }
    print("  %d...\n", j);
    if (j >= 2 && !readStepGrids(g, hsBaseName, barrierBaseName, j, hsPath, barrierPath))
      return false;
    spreadClusters(clust->rows(), g.hs.rows(), g.barrier.rows(), rows, cols, hsThreshold,
                   codes::kNoData, newClust->rows());
    if (!composeName(outPath, "%s%d.asc", outBaseName, j)) return false;
    if (!g.write(outPath.c_str(), *newClust)) return false;
    // Every cell of the new grid is computed afresh, so the grids can trade
    // places instead of being copied.
    std::swap(clust, newClust);
  }
  print("done.\n");
  return true;
}

}  // namespace

bool runGenClust(int rows, int cols, int nrClusters, int nrSteps, int hsThreshold,
                 const char* hsBaseName, const char* barrierBaseName, const char* outBaseName,
                 const char* iniClustFile) {
  const platform::CallGuard guard;
  if (!guard.entered("genClust")) return false;
  try {
    return simulate(rows, cols, nrClusters, nrSteps, hsThreshold, hsBaseName, barrierBaseName,
                    outBaseName, iniClustFile);
  } catch (const std::bad_alloc&) {
    fail("Not enough memory for the genetic clusters simulation on %d rows and %d columns.\n", rows,
         cols);
  } catch (const std::exception& e) {
    fail("Internal error: %s\n", e.what());
  } catch (...) {
    fail("Internal error.\n");
  }
  return false;
}

}  // namespace sporvel

extern "C" void genClust(int* rows, int* cols, int* nrClusters, int* nrSteps, int* hsThreshold,
                         char** hsBaseName, char** barrierBaseName, char** outBaseName,
                         char** iniClustFile) {
  if (rows == nullptr || cols == nullptr || nrClusters == nullptr || nrSteps == nullptr ||
      hsThreshold == nullptr || hsBaseName == nullptr || hsBaseName[0] == nullptr ||
      barrierBaseName == nullptr || barrierBaseName[0] == nullptr || outBaseName == nullptr ||
      outBaseName[0] == nullptr || iniClustFile == nullptr || iniClustFile[0] == nullptr) {
    sporvel::fail("genClust: an argument is missing.\n");
    return;
  }
  sporvel::runGenClust(*rows, *cols, *nrClusters, *nrSteps, *hsThreshold, hsBaseName[0],
                       barrierBaseName[0], outBaseName[0], iniClustFile[0]);
}
