// Times the genetic cluster tools on generated data: the cluster spread on a
// 1000 x 1000 landscape with 50 clusters over 5 steps of changing
// suitability, and the nearest-cell assignment of 10,000 points on a
// 1000 x 1000 cluster grid; both in memory and, when the grid files can be
// written, through the entry points and their files.
//
// usage: clusters_bench [DIR]   (DIR for the grid files; default: a
// temporary directory)
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "clusters/clusters.h"
#include "console/console.h"
#include "grid/ascii.h"
#include "grid/grid.h"
#include "random/random.h"
#include "sporvel.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The threshold of 500 is the midpoint of the values makeSuitability() produces, so cells drift
// across it in both directions as the steps change. The no-data value lies far outside that range
// and cannot be mistaken for a suitability.
constexpr int kRows = 1000;
constexpr int kCols = 1000;
constexpr int kClusters = 50;
constexpr int kSteps = 5;
constexpr int kPoints = 10000;
constexpr int kThreshold = 500;
constexpr int kNoData = -9999;

// Suitability of step j: a smooth field drifting from step to step, so that
// cells are lost and gained, with a band of no-data cells along one edge.
void makeSuitability(sporvel::IntGrid& hs, int j) {
  int** m = hs.rows();
  for (int r = 0; r < kRows; ++r) {
    for (int c = 0; c < kCols; ++c) {
      if (c < 20) {
        m[r][c] = kNoData;
        continue;
      }
      // v stays within -1.5 to 1.5, so cells hold -100 to 1100 and reach the threshold of 500
      // exactly where v is not negative: v = -0.001 gives 499.6, which the cast cuts to 499. The
      // step only enters as a phase shift, which moves the pattern without changing its range.
      const double v = std::sin(r * 0.013 + j * 0.4) * std::cos(c * 0.011 - j * 0.3) +
                       0.5 * std::sin((r + c) * 0.031 + j);
      m[r][c] = static_cast<int>(500 + 400 * v);
    }
  }
}

// Barriers: a few straight lines, shifted by the step.
void makeBarrier(sporvel::IntGrid& barrier, int j) {
  int** m = barrier.rows();
  // At step 1 the lines are row 260 and column 585, at step 5 row 300 and column 525. Cells whose
  // (r + c) % 97 is 0 to 10 stay open, which leaves gaps of 11 cells in every 97 along each line.
  for (int r = 0; r < kRows; ++r)
    for (int c = 0; c < kCols; ++c)
      m[r][c] = (r == 250 + 10 * j || c == 600 - 15 * j) && (r + c) % 97 > 10 ? 1 : 0;
}

// Seeds the clusters once on the landscape of step 1, then feeds the result of each spread into
// the next one. Only the spreadClusters() calls count towards the total; building the landscapes
// does not.
void benchSpreadInMemory() {
  sporvel::IntGrid clust, next, hs, barrier;
  clust.allocate(kRows, kCols);
  next.allocate(kRows, kCols);
  hs.allocate(kRows, kCols);
  barrier.allocate(kRows, kCols);
  makeSuitability(hs, 1);
  makeBarrier(barrier, 1);
  clust.fill(0);
  std::mt19937 rng(1);
  // The id advances only when a draw lands on a free, suitable cell without a barrier, so exactly
  // 50 distinct cells are seeded. The loop has no other exit and relies on the landscape having at
  // least that many such cells.
  for (int id = 1; id <= kClusters;) {
    const int r = static_cast<int>(rng() % kRows);
    const int c = static_cast<int>(rng() % kCols);
    if (clust.rows()[r][c] == 0 && hs.rows()[r][c] >= kThreshold && barrier.rows()[r][c] != 1)
      clust.rows()[r][c] = id++;
  }
  double total = 0.0;
  // Swapping these pointers after each step turns the output grid into the next input without
  // copying a million cells.
  sporvel::IntGrid* from = &clust;
  sporvel::IntGrid* to = &next;
  for (int j = 1; j <= kSteps; ++j) {
    // The grids of step 1 already exist, because the seeding above needed them.
    if (j > 1) {
      makeSuitability(hs, j);
      makeBarrier(barrier, j);
    }
    const auto start = Clock::now();
    sporvel::spreadClusters(from->rows(), hs.rows(), barrier.rows(), kRows, kCols, kThreshold,
                            kNoData, to->rows());
    const double s = secondsSince(start);
    total += s;
    std::printf("  step %d: %.3f s\n", j, s);
    std::swap(from, to);
  }
  std::printf("cluster spread in memory, %d x %d, %d clusters, %d steps: %.3f s\n", kRows, kCols,
              kClusters, kSteps, total);
}

// Fills grid by letting 50 seeds spread over random suitability without barriers. The density is
// the chance that a cell is suitable, and the remainder is split evenly between 0 and no data: a
// density of 0.7 gives about 70%, 15% and 15%.
void makeClusterGrid(sporvel::IntGrid& grid, double density) {
  // Nearest-seed partition of 50 seeds, with holes (0 and no data).
  sporvel::IntGrid seeds, hs, barrier;
  seeds.allocate(kRows, kCols);
  hs.allocate(kRows, kCols);
  barrier.allocate(kRows, kCols);
  seeds.fill(0);
  barrier.fill(0);
  std::mt19937 rng(2);
  std::bernoulli_distribution suitable(density);
  for (int r = 0; r < kRows; ++r)
    for (int c = 0; c < kCols; ++c) hs.rows()[r][c] = suitable(rng) ? 1 : (rng() % 2 ? 0 : kNoData);
  // Seeds are dropped without looking at the cell beneath, so a later id may replace an earlier
  // one and fewer than 50 can remain.
  for (int id = 1; id <= kClusters; ++id) seeds.rows()[rng() % kRows][rng() % kCols] = id;
  sporvel::spreadClusters(seeds.rows(), hs.rows(), barrier.rows(), kRows, kCols, 1, kNoData,
                          grid.rows());
}

void benchAssignment(const char* label, sporvel::IntGrid& grid, double xll, double yll,
                     double cellSize) {
  std::mt19937 rng(3);
  // Points reach 20 cells past every side, so some lie outside the grid. With a corner at 600000
  // and cells of 25, x runs from 599500 to 625500.
  std::uniform_real_distribution<double> ux(xll - 20 * cellSize, xll + (kCols + 20) * cellSize);
  std::uniform_real_distribution<double> uy(yll - 20 * cellSize, yll + (kRows + 20) * cellSize);
  // At these magnitudes a float resolves x to 0.0625 and y to about 0.016, far finer than a cell
  // of 25.
  std::vector<float> x(kPoints), y(kPoints);
  for (int i = 0; i < kPoints; ++i) {
    x[i] = static_cast<float>(ux(rng));
    y[i] = static_cast<float>(uy(rng));
  }
  std::vector<int> assigned;
  // The points are drawn before the clock starts. The fixed seed gives every grid the same points
  // when corner and cell size are the same, so the printed times can be compared.
  const auto start = Clock::now();
  sporvel::assignNearestCells(grid.rows(), kRows, kCols, xll, yll, cellSize, x, y, assigned);
  std::printf("nearest-cell assignment, %d points, %d x %d grid, %s: %.3f s\n", kPoints, kRows,
              kCols, label, secondsSince(start));
}

void benchAssignmentInMemory() {
  sporvel::IntGrid grid;
  grid.allocate(kRows, kCols);
  makeClusterGrid(grid, 0.7);
  benchAssignment("70% of cells with an id", grid, 600000.0, 200000.0, 25.0);
  makeClusterGrid(grid, 0.01);
  benchAssignment("1% of cells with an id", grid, 600000.0, 200000.0, 25.0);
  // Worst case for the row walk: ids only in the last column, so every
  // point looks at every row.
  grid.fill(0);
  // Ids cycle through 1 to 50: rows 0 and 50 both get id 1, row 49 gets 50.
  for (int r = 0; r < kRows; ++r) grid.rows()[r][kCols - 1] = 1 + r % kClusters;
  benchAssignment("ids in the last column only", grid, 600000.0, 200000.0, 25.0);
}

bool writeGrid(const std::string& path, sporvel::IntGrid& grid) {
  return writeMat(path.c_str(), grid.rows()) == 0;
}

void benchEntryPoints(const std::string& dir) {
  // writeMat() receives only a path and the rows, so these globals must describe the grid before
  // the first file is written.
  nrRows = kRows;
  nrCols = kCols;
  xllCorner = 600000.0;
  yllCorner = 200000.0;
  cellSize = 25.0;
  noData = kNoData;
  sporvel::IntGrid hs, barrier;
  hs.allocate(kRows, kCols);
  barrier.allocate(kRows, kCols);
  sporvel::console::beginCapture();
  bool written = true;
  // The first failed write ends the loop, and the messages captured up to then explain the skip
  // below.
  for (int j = 1; j <= kSteps && written; ++j) {
    makeSuitability(hs, j);
    makeBarrier(barrier, j);
    written = writeGrid(dir + "/hs" + std::to_string(j) + ".asc", hs) &&
              writeGrid(dir + "/barrier" + std::to_string(j) + ".asc", barrier);
  }
  const std::string writeMessages = sporvel::console::takeCapture();
  if (!written) {
    std::printf("entry points: skipped, the grid files cannot be written yet (%s)\n",
                writeMessages.c_str());
    return;
  }
  int seed = 1;
  svSetSeed(&seed);
  const std::string hsBase = dir + "/hs";
  const std::string barrierBase = dir + "/barrier";
  const std::string outBase = dir + "/clust";
  sporvel::console::beginCapture();
  auto start = Clock::now();
  // The base names carry no number or extension: the inputs written above are hs1.asc to hs5.asc
  // and barrier1.asc to barrier5.asc.
  const bool ok = sporvel::runGenClust(kRows, kCols, kClusters, kSteps, kThreshold, hsBase.c_str(),
                                       barrierBase.c_str(), outBase.c_str(), "");
  const double genSeconds = secondsSince(start);
  const std::string genMessages = sporvel::console::takeCapture();
  if (!ok) {
    std::printf("genClust failed:\n%s", genMessages.c_str());
    return;
  }
  std::printf("genClust through files, %d x %d, %d clusters, %d steps: %.3f s\n", kRows, kCols,
              kClusters, kSteps, genSeconds);

  const std::string dataPath = dir + "/points.txt";
  std::FILE* f = std::fopen(dataPath.c_str(), "w");
  if (f == nullptr) return;
  std::fprintf(f, "id x y cluster\n");
  std::mt19937 rng(4);
  // The offsets run from 0.00 to 24999.99, so each point falls inside the 25000 wide extent, and
  // the cluster ids run from 1 to 50.
  for (int i = 0; i < kPoints; ++i)
    std::fprintf(f, "%d %.3f %.3f %d\n", i + 1, 600000.0 + (rng() % 2500000) / 100.0,
                 200000.0 + (rng() % 2500000) / 100.0, 1 + static_cast<int>(rng() % kClusters));
  std::fclose(f);
  // Validation reads the grid of the last step, clust5.asc, so it depends on the successful
  // runGenClust() call above.
  const std::string clustPath = outBase + std::to_string(kSteps) + ".asc";
  double result[2];
  sporvel::console::beginCapture();
  start = Clock::now();
  sporvel::runValidate(dataPath.c_str(), kPoints, clustPath.c_str(), kClusters, result);
  const double valSeconds = secondsSince(start);
  const std::string valMessages = sporvel::console::takeCapture();
  std::printf(
      "validate through files, %d points, %d x %d grid, %d clusters: %.3f s (%.4f %.4f)%s\n",
      kPoints, kRows, kCols, kClusters, valSeconds, result[0], result[1], valMessages.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  fs::path dir =
      argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "sporvel-clusters-bench";
  std::error_code ec;
  // The error code overload does not throw. If the directory cannot be made, the in-memory timings
  // still run, and the entry point part reports that it was skipped when its first write fails.
  fs::create_directories(dir, ec);
  benchSpreadInMemory();
  benchAssignmentInMemory();
  benchEntryPoints(dir.string());
  return 0;
}
