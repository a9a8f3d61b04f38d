/*
 * Computes cluster spread, nearest-cell assignment and relabelling scores by plain exhaustive
 * loops. The first two compare each query with every labelled cell and keep the first of equally
 * near ones. The third takes assigned labels such as the second produces and draws from the shared
 * random generator, so its result depends on the generator's state at the call.
 */
#include "oracle/clusters_oracle.h"

#include <cmath>
#include <cstdint>

#include "clusters/clusters.h"
#include "random/random.h"

namespace oracle {

// No data wins over everything, then unsuitable and barrier cells become 0, even if they had a
// label. A labelled cell that remains keeps its label; others take the nearest. Distances are read
// from clust while newClust is filled, so the two must be different grids.
void spreadClusters(int** clust, int** hs, int** barrier, int rows, int cols, int hsThreshold,
                    int noDataValue, int** newClust) {
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      const int h = hs[r][c];
      int value = h == noDataValue ? noDataValue : 0;
      if (value == 0 && h >= hsThreshold && barrier[r][c] != 1) {
        if (clust[r][c] >= 1) {
          value = clust[r][c];
        } else {
          // Larger than any distance inside the grid, so one labelled cell anywhere is enough to
          // give a label. With none, the value stays 0.
          double best = static_cast<double>(std::int64_t{rows} + cols);
          for (int r2 = 0; r2 < rows; ++r2) {
            for (int c2 = 0; c2 < cols; ++c2) {
              if (clust[r2][c2] < 1) continue;
              const std::int64_t dr = r2 - r;
              const std::int64_t dc = c2 - c;
              const double d = std::sqrt(static_cast<double>(dr * dr + dc * dc));
              // Strict, so a tie goes to the first cell in row-major order: between label 1 at
              // (0,0) and label 2 at (0,2), cell (0,1) takes 1.
              if (d < best) {
                best = d;
                value = clust[r2][c2];
              }
            }
          }
        }
      }
      newClust[r][c] = value;
    }
  }
}

void assignNearestCells(int** grid, int rows, int cols, double xll, double yll, double cellSize,
                        const std::vector<float>& x, const std::vector<float>& y,
                        std::vector<int>& assigned) {
  assigned.assign(x.size(), 0);
  for (size_t i = 0; i < x.size(); ++i) {
    // Unlike in the spread, this bound can matter: points may lie outside the grid. With 3 rows, 4
    // columns and cell size 10, a point 70 or more from every labelled cell keeps 0.
    double best = static_cast<double>(std::int64_t{rows} + cols) * cellSize;
    for (int r = 0; r < rows; ++r) {
      for (int c = 0; c < cols; ++c) {
        if (grid[r][c] < 1) continue;
        const float cx = sporvel::toSingle(c * cellSize + xll + cellSize * 0.5);
        // Row 0 is the top of the map, so y falls as r grows: with 3 rows, cell size 10 and yll 0,
        // its centre is at 25.
        const float cy = sporvel::toSingle((rows - r - 1) * cellSize + yll + cellSize * 0.5);
        const double dx = static_cast<double>(x[i]) - cx;
        const double dy = static_cast<double>(y[i]) - cy;
        const double d = std::sqrt(dx * dx + dy * dy);
        if (d < best) {
          best = d;
          assigned[i] = grid[r][c];
        }
      }
    }
  }
}

void scoreRelabellings(const std::vector<int>& assigned, const std::vector<int>& obsClust,
                       int nrClusters, double result[2]) {
  const int nrPoints = static_cast<int>(obsClust.size());
  // Index 0 stands for all points and 1 to nrClusters for the clusters, here and in accuracy.
  // Observed labels serve as indexes, so they must lie in 1 to nrClusters.
  std::vector<int> clustCount(nrClusters + 1, 0);
  clustCount[0] = nrPoints;
  for (int c : obsClust) clustCount[c] += 1;
  std::vector<int> labelPerm(nrClusters + 1);
  for (int c = 1; c <= nrClusters; ++c) labelPerm[c] = c;
  std::vector<double> accuracy(nrClusters + 1);
  double bestOverall = 0.0;
  double bestMean = 0.0;
  for (int rep = 0; rep < 1000; ++rep) {
    if (nrClusters >= 2) {
      // Shuffles by swapping each position with a random one at or below it. The permutation
      // carries over between rounds, so the order and number of draws both affect the result.
      for (int k = nrClusters; k >= 2; --k) {
        const int r = sporvel::nextRandom() % k + 1;
        const int swap = labelPerm[k];
        labelPerm[k] = labelPerm[r];
        labelPerm[r] = swap;
      }
    }
    for (int c = 0; c <= nrClusters; ++c) accuracy[c] = 0;
    for (int i = 0; i < nrPoints; ++i) {
      if (assigned[i] == labelPerm[obsClust[i]]) {
        accuracy[0] += 1;
        accuracy[obsClust[i]] += 1;
      }
    }
    for (int c = 0; c <= nrClusters; ++c) {
      // 0 / 0 without the floating-point division, which the sanitizers flag.
      accuracy[c] = clustCount[c] == 0 ? std::nan("") : accuracy[c] / clustCount[c];
    }
    double mean = 0.0;
    for (int c = 1; c <= nrClusters; ++c) mean += accuracy[c] / nrClusters;
    if (accuracy[0] > bestOverall) bestOverall = accuracy[0];
    // A cluster without points makes the mean NaN, and a comparison with NaN is false, so bestMean
    // stays 0.
    if (mean > bestMean) bestMean = mean;
  }
  result[0] = bestOverall;
  result[1] = bestMean;
}

}  // namespace oracle
