// validate: scores a cluster grid against observed sample points by the best
// of 1000 random relabellings of the clusters.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "clusters/clusters.h"
#include "console/console.h"
#include "grid/ascii.h"
#include "grid/files.h"
#include "grid/grid.h"
#include "params/params.h"
#include "platform/platform.h"
#include "random/random.h"
#include "sporvel.h"
#include "status/status.h"
#include "threads/threads.h"

namespace sporvel {
namespace {

constexpr int kRelabellings = 1000;
// Lines are read through a buffer of this size: a longer line comes in
// pieces of at most kLineBuffer - 1 characters, each counting as a line.
constexpr int kLineBuffer = 1024;

// Reads the next line (or piece of a longer one) into buffer; false at the
// end of the file.
bool readLine(File& file, char (&buffer)[kLineBuffer]) {
  return std::fgets(buffer, kLineBuffer, file.get()) != nullptr;
}

struct Observations {
  std::vector<float> x, y;
  std::vector<int> obsClust;
  std::vector<int> clustCount;  // entry 0: nrPoints; entry c: points observed in cluster c
};

bool readObservations(const char* dataFile, int nrPoints, int nrClusters, Observations& obs) {
  bool refused = false;
  File file = openInput(dataFile, refused);
  if (!file) {
    if (!refused) fail("Can't open data file %s.\n", dataFile);
    return false;
  }
  char line[kLineBuffer];
  if (!readLine(file, line)) {
    fail("No data in file %s.\n", dataFile);
    return false;
  }
  for (int i = 0; i < nrPoints; ++i) {
    if (!readLine(file, line)) {
      fail("Invalid number of data points in file %s.\n", dataFile);
      return false;
    }
    int pointId = 0;
    int cluster = 0;
    float x = 0.0f;
    float y = 0.0f;
    if (!scanPointLine(line, pointId, x, y, cluster)) {
      fail("Invalid data format in file %s.\n", dataFile);
      return false;
    }
    if (cluster < 1 || cluster > nrClusters) {
      // The header is line 1, so point i + 1 (from 1) is on line i + 2.
      fail("Invalid cluster id %d on line %lld of data file %s: ids must lie from 1 to %d.\n",
           cluster, static_cast<long long>(i) + 2, dataFile, nrClusters);
      return false;
    }
    obs.x.push_back(x);
    obs.y.push_back(y);
    obs.obsClust.push_back(cluster);
  }
  return true;
}

struct Scores {
  double bestOverall = 0.0;
  double bestMean = 0.0;
  bool interrupted = false;
};

// The best overall and best mean per-cluster accuracy over the relabellings;
// each shuffle starts from the previous permutation.
Scores searchRelabellings(const Observations& obs, const std::vector<int>& assigned,
                          int nrClusters) {
  const size_t k = static_cast<size_t>(nrClusters);
  std::vector<int> labelPerm(k + 1);
  for (size_t c = 1; c <= k; ++c) labelPerm[c] = static_cast<int>(c);
  std::vector<int> matches(k + 1);
  std::vector<double> accuracy(k + 1);
  Scores s;
  const size_t n = obs.obsClust.size();
  for (int rep = 0; rep < kRelabellings; ++rep) {
    // A relabelling costs nrClusters draws, so a large number of clusters
    // must stay stoppable.
    if (userInterrupt()) {
      s.interrupted = true;
      return s;
    }
    for (int j = nrClusters; j >= 2; --j) {
      const int r = nextRandom() % j + 1;
      std::swap(labelPerm[static_cast<size_t>(j)], labelPerm[static_cast<size_t>(r)]);
    }
    std::fill(matches.begin(), matches.end(), 0);
    for (size_t i = 0; i < n; ++i) {
      const int c = obs.obsClust[i];
      if (assigned[i] == labelPerm[static_cast<size_t>(c)]) {
        ++matches[0];
        ++matches[static_cast<size_t>(c)];
      }
    }
    // Counts of matches are whole numbers, so counting in int and converting
    // gives the same doubles as adding 1.0 each time. A cluster without any
    // point has an undefined accuracy.
    for (size_t c = 0; c <= k; ++c)
      accuracy[c] = obs.clustCount[c] == 0 ? std::numeric_limits<double>::quiet_NaN()
                                           : static_cast<double>(matches[c]) / obs.clustCount[c];
    double mean = 0.0;
    for (size_t c = 1; c <= k; ++c) mean += accuracy[c] / nrClusters;
    if (accuracy[0] > s.bestOverall) s.bestOverall = accuracy[0];
    if (mean > s.bestMean) s.bestMean = mean;
  }
  return s;
}

}  // namespace

bool scanPointLine(const char* line, int& pointId, float& x, float& y, int& obsClust) {
  // A number beyond 32 bits is a malformed field here, not a wrapped value.
  const std::string_view text(line);
  size_t pos = 0;
  return scan::scanInt(text, pos, pointId) == scan::IntResult::kOk &&
         scan::scanFloat(text, pos, x) && scan::scanFloat(text, pos, y) &&
         scan::scanInt(text, pos, obsClust) == scan::IntResult::kOk;
}

namespace {

void score(const char* dataFile, int nrPoints, const char* clustFile, int nrClusters,
           double result[2]) {
  if (nrPoints < 1) {
    fail("Invalid number of data points (%d) for data file %s: it must be at least 1.\n", nrPoints,
         dataFile);
    return;
  }
  if (nrClusters < 1) {
    fail("Invalid number of clusters (%d) for data file %s: it must be at least 1.\n", nrClusters,
         dataFile);
    return;
  }
  // Nothing is reserved before the inputs are known to hold what the
  // arguments ask for: the point arrays grow with the lines actually read,
  // the grid is tested on its header, and the per-cluster tables and the
  // relabelling time, nrClusters each, are bounded by the points and cells.
  Observations obs;
  if (!readObservations(dataFile, nrPoints, nrClusters, obs)) return;
  // The grid's size is the one its header states. What cannot be read of it
  // stays 0 (a negative size too), and the reader then refuses the header
  // with its message.
  int rows = 0, cols = 0;
  readGridSize(clustFile, rows, cols);
  rows = std::max(rows, 0);
  cols = std::max(cols, 0);
  if (!checkFirstGrid(clustFile, rows, cols)) return;
  const long long labels = static_cast<long long>(nrPoints) + static_cast<long long>(rows) * cols;
  if (nrClusters > labels) {
    fail(
        "Invalid number of clusters (%d) for data file %s: it must be at most the number of "
        "points and grid cells (%lld).\n",
        nrClusters, dataFile, labels);
    return;
  }
  obs.clustCount.assign(static_cast<size_t>(nrClusters) + 1, 0);
  obs.clustCount[0] = nrPoints;
  for (int c : obs.obsClust) ++obs.clustCount[static_cast<size_t>(c)];
  IntGrid grid;
  if (!allocateGrids(rows, cols, &grid)) return;
  GridHeader header;
  if (readGridCells(clustFile, rows, cols, grid.rows(), header, threads::count()) != 0) return;

  std::vector<int> assigned;
  assignNearestCells(grid.rows(), rows, cols, header.xll, header.yll, header.cellSize, obs.x, obs.y,
                     assigned);
  const Scores s = searchRelabellings(obs, assigned, nrClusters);
  if (s.interrupted) {
    interrupted("Cluster validation interrupted by the user.\n");
    return;
  }

  int missing = 0;
  int firstMissing = 0;
  for (int c = nrClusters; c >= 1; --c) {
    if (obs.clustCount[static_cast<size_t>(c)] == 0) {
      ++missing;
      firstMissing = c;
    }
  }
  result[0] = s.bestOverall;
  result[1] = s.bestMean;
  if (missing > 0) {
    result[1] = std::numeric_limits<double>::quiet_NaN();
    if (missing == 1) {
      fail(
          "No point of data file %s is observed in cluster %d: the mean per-cluster accuracy is "
          "NaN.\n",
          dataFile, firstMissing);
    } else {
      fail(
          "No point of data file %s is observed in cluster %d nor in %d other clusters: the mean "
          "per-cluster accuracy is NaN.\n",
          dataFile, firstMissing, missing - 1);
    }
  }
}

}  // namespace

void runValidate(const char* dataFile, int nrPoints, const char* clustFile, int nrClusters,
                 double result[2]) {
  result[0] = result[1] = -1.0;
  const platform::CallGuard guard;
  if (!guard.entered("validate")) return;
  try {
    score(dataFile, nrPoints, clustFile, nrClusters, result);
    return;
  } catch (const std::bad_alloc&) {
    fail("Not enough memory to validate data file %s.\n", dataFile);
  } catch (const std::exception& e) {
    fail("Internal error: %s\n", e.what());
  } catch (...) {
    fail("Internal error.\n");
  }
  result[0] = result[1] = -1.0;
}

}  // namespace sporvel

extern "C" void validate(char** dataFile, int* nrPoints, char** clustFile, int* nrClusters,
                         double* result) {
  if (result == nullptr) {
    sporvel::fail("validate: the result argument is missing.\n");
    return;
  }
  result[0] = result[1] = -1.0;
  if (dataFile == nullptr || dataFile[0] == nullptr || nrPoints == nullptr ||
      clustFile == nullptr || clustFile[0] == nullptr || nrClusters == nullptr) {
    sporvel::fail("validate: an argument is missing.\n");
    return;
  }
  sporvel::runValidate(dataFile[0], *nrPoints, clustFile[0], *nrClusters, result);
}
