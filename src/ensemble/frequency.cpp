// Occupancy, loss and long-distance colonisation frequencies over the grids
// of many runs, one grid file in memory at a time (two when long-distance
// colonisations are found from step grids).
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <utility>
#include <vector>

#include "codes/codes.h"
#include "console/console.h"
#include "ensemble/ensemble.h"
#include "grid/ascii.h"
#include "grid/grid.h"
#include "platform/platform.h"
#include "random/random.h"
#include "status/status.h"
#include "threads/threads.h"

namespace sporvel {
namespace ensemble {
namespace {

using codes::kLostHabitat;
using codes::kNoData;
using codes::kStepIdBase;
using codes::kSuitableUnoccupied;

using codes::isLost;
using codes::isOccupied;

// Counts start at -1, "no data in every run so far"; the first run with data
// in a cell sets it to 0 before adding.
void add(double* counts, size_t cell, bool hasData, bool counted) {
  if (counts == nullptr || !hasData) return;
  double& c = counts[cell];
  c = (c < 0.0 ? 0.0 : c) + (counted ? 1.0 : 0.0);
}

void finish(double* counts, size_t n, double runs) {
  if (counts == nullptr) return;
  const double missing = std::numeric_limits<double>::quiet_NaN();
  for (size_t i = 0; i < n; ++i) counts[i] = counts[i] < 0.0 ? missing : counts[i] / runs;
}

// Whether any cell within short-distance reach of (r, c) satisfies test.
template <typename Test>
bool anyWithinReach(const int* cells, int rows, int cols, int r, int c,
                    const std::vector<std::pair<int, int>>& offsets, Test test) {
  for (const auto& o : offsets) {
    const int rr = r + o.first, cc = c + o.second;
    if (rr < 0 || rr >= rows || cc < 0 || cc >= cols) continue;
    if (test(cells[static_cast<size_t>(rr) * static_cast<size_t>(cols) + cc])) return true;
  }
  return false;
}

class Accumulator {
 public:
  Accumulator(const FrequencyInput& in, const FrequencyOutput& out)
      : in_(in),
        out_(out),
        cells_(static_cast<size_t>(in.rows) * static_cast<size_t>(in.cols)),
        offsets_(reachOffsets(in.reach)) {}

  int run() {
    const size_t layers = in_.stepIDs.size();
    for (double* p : {out_.occupied, out_.lost, out_.ldd})
      if (p != nullptr)
        for (size_t i = 0; i < cells_ * layers; ++i) p[i] = -1.0;
    if (!current_->allocate(in_.rows, in_.cols)) return noMemory();
    const bool stepGrids = !in_.stepIDs.empty() && in_.stepIDs.front() > 0;
    const bool needPrevious = out_.ldd != nullptr && stepGrids;
    if (needPrevious && !previous_->allocate(in_.rows, in_.cols)) return noMemory();
    if (out_.lost != nullptr) lostSoFar_.assign(cells_, 0);
    if (out_.ldd != nullptr) lddSoFar_.assign(cells_, 0);
    for (const RunGrids& g : in_.runs) {
      if (g.layers.size() != layers) {
        fail("Every run needs %d grid(s); one has %d.\n", static_cast<int>(layers),
             static_cast<int>(g.layers.size()));
        return -1;
      }
      std::fill(lostSoFar_.begin(), lostSoFar_.end(), 0);
      std::fill(lddSoFar_.begin(), lddSoFar_.end(), 0);
      if (needPrevious && !read(g.initial, *previous_)) return -1;
      for (size_t l = 0; l < layers; ++l) {
        if (!read(g.layers[l], *current_)) return -1;
        addLayer(l, g.lostCells, needPrevious);
        if (needPrevious) std::swap(current_, previous_);
      }
    }
    const double runs = static_cast<double>(in_.runs.size());
    for (double* p : {out_.occupied, out_.lost, out_.ldd}) finish(p, cells_ * layers, runs);
    return 0;
  }

 private:
  int noMemory() {
    noGridMemory(in_.rows, in_.cols);
    return -1;
  }

  void addLayer(size_t layer, bool lostCells, bool fromSteps) {
    const int* cur = current_->cells();
    const int stepID = in_.stepIDs[layer];
    const size_t base = layer * cells_;
    if (out_.ldd != nullptr) {
      if (stepID > 0) {
        markFromSteps(cur, previous_->cells(), stepID);
      } else if (!fromSteps) {
        markFromFinal(cur, lostCells);
      }
    }
    for (size_t i = 0; i < cells_; ++i) {
      const int code = cur[i];
      const bool hasData = code != kNoData;
      add(out_.occupied, base + i, hasData, isOccupied(code));
      if (out_.lost != nullptr) {
        lostSoFar_[i] |= static_cast<unsigned char>(isLost(code));
        add(out_.lost, base + i, hasData, lostSoFar_[i] != 0);
      }
      if (out_.ldd != nullptr) add(out_.ldd, base + i, hasData, lddSoFar_[i] != 0);
    }
  }

  // A cell colonised in this step with no occupied cell within reach in the
  // grid before the step can only have been reached by a long-distance seed.
  void markFromSteps(const int* cur, const int* before, int stepID) {
    for (int r = 0; r < in_.rows; ++r) {
      for (int c = 0; c < in_.cols; ++c) {
        const size_t i = static_cast<size_t>(r) * static_cast<size_t>(in_.cols) + c;
        if (cur[i] != stepID) continue;
        if (!anyWithinReach(before, in_.rows, in_.cols, r, c, offsets_,
                            [](int code) { return code > 0; }))
          lddSoFar_[i] = 1;
      }
    }
  }

  // From the final grid alone: a cell still holding the stepID of its
  // colonisation, with no cell within reach that may have been occupied by
  // then.
  bool read(const std::string& path, IntGrid& grid) {
    GridHeader header;
    return readGridCells(path.c_str(), in_.rows, in_.cols, grid.rows(), header, threads_) == 0;
  }

  void markFromFinal(const int* cur, bool lostCells) {
    for (int r = 0; r < in_.rows; ++r) {
      for (int c = 0; c < in_.cols; ++c) {
        const size_t i = static_cast<size_t>(r) * static_cast<size_t>(in_.cols) + c;
        const int stepID = cur[i];
        if (stepID < codes::stepIdOf(1, 1) || stepID >= kLostHabitat) continue;
        if (!anyWithinReach(cur, in_.rows, in_.cols, r, c, offsets_, [&](int other) {
              return mayHaveBeenOccupied(other, stepID, lostCells);
            }))
          lddSoFar_[i] = 1;
      }
    }
  }

  const FrequencyInput& in_;
  const FrequencyOutput& out_;
  size_t cells_;
  std::vector<std::pair<int, int>> offsets_;
  IntGrid first_, second_;
  IntGrid* current_ = &first_;
  IntGrid* previous_ = &second_;
  std::vector<unsigned char> lostSoFar_, lddSoFar_;
  int threads_ = threads::count();
};

}  // namespace

std::vector<std::pair<int, int>> reachOffsets(int reach) {
  std::vector<std::pair<int, int>> offsets;
  for (int dr = -reach; dr <= reach; ++dr) {
    for (int dc = -reach; dc <= reach; ++dc) {
      const int d = roundHalfAway(std::sqrt(static_cast<double>(dr * dr + dc * dc)));
      if (d >= 1 && d <= reach) offsets.emplace_back(dr, dc);
    }
  }
  return offsets;
}

bool mayHaveBeenOccupied(int other, int stepID, bool lostCells) {
  if (other == 0 || other == kNoData) return false;
  if (other > 0 && other < stepID) return true;  // occupied since before the step
  if (!lostCells) return false;                  // nothing was ever removed
  const int envStep = stepID / kStepIdBase;
  // Colonised later: a cell is removed only at the end of an environmental
  // change step, so before its colonisation in the same step it was empty
  // since the start of that step at least.
  if (other > 0 && other < kLostHabitat) return other / kStepIdBase > envStep;
  // Removed at the end of step j: occupied at the start of step j, so
  // possibly occupied in every step up to j.
  if (other < 0) return (-other - 1) / kStepIdBase >= envStep;
  return true;  // 30000: suitable and empty at the end, its past unknown
}

int frequencies(const FrequencyInput& in, const FrequencyOutput& out) {
  if (in.rows <= 0 || in.cols <= 0 || in.runs.empty() || in.stepIDs.empty() || in.reach < 1) {
    fail("Nothing to count: the grids' size, the runs or the layers are missing.\n");
    return -1;
  }
  // One library call at a time, as for every entry point.
  const platform::CallGuard busy;
  if (!busy.entered("frequencies")) return -1;
  try {
    Accumulator acc(in, out);
    return acc.run();
  } catch (const std::bad_alloc&) {
    noGridMemory(in.rows, in.cols);
    return -1;
  }
}

}  // namespace ensemble
}  // namespace sporvel
