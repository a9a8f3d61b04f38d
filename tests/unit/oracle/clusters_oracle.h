// Literal versions of the cluster searches: every cell is scanned for every
// query, in row-major order, with a strict "nearer than the best so far"
// test. Slow; the reference the fast searches are tested against.
#ifndef SPORVEL_TESTS_CLUSTERS_ORACLE_H
#define SPORVEL_TESTS_CLUSTERS_ORACLE_H

#include <vector>

namespace oracle {

// One step of the cell rule of the cluster spread.
void spreadClusters(int** clust, int** hs, int** barrier, int rows, int cols, int hsThreshold,
                    int noDataValue, int** newClust);

// The nearest-cell assignment of validate; 0 for a point without a cell
// nearer than the starting bound.
void assignNearestCells(int** grid, int rows, int cols, double xll, double yll, double cellSize,
                        const std::vector<float>& x, const std::vector<float>& y,
                        std::vector<int>& assigned);

// The relabelling search of validate, continuing the generator's sequence:
// result[0] the best overall accuracy, result[1] the best mean per-cluster
// accuracy (0 when a cluster has no point, as the bare arithmetic gives).
void scoreRelabellings(const std::vector<int>& assigned, const std::vector<int>& obsClust,
                       int nrClusters, double result[2]);

}  // namespace oracle

#endif
