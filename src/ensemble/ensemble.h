// Summaries over many runs: how often each cell is occupied, has been lost,
// or has been colonised by a long-distance seed, counted over the state
// grids of a set of runs. Each grid file is read once with the library's
// reader and added to counts at once, so the memory needed is a grid or two
// plus the counts, whatever the number of runs.
#ifndef SPORVEL_ENSEMBLE_H
#define SPORVEL_ENSEMBLE_H

#include <string>
#include <vector>

namespace sporvel {
namespace ensemble {

// What is known of one run's grids.
struct RunGrids {
  // The grid before the first step (the initial distribution); needed only
  // for long-distance colonisations found from step grids.
  std::string initial;
  // One grid per layer, in the order of FrequencyInput::stepIDs.
  std::vector<std::string> layers;
  // Whether the run lost cells (its decolonised total is above 0): the final
  // grid then hides part of its history.
  bool lostCells = false;
};

struct FrequencyInput {
  int rows = 0;
  int cols = 0;
  // Per layer: the stepID of the step grid, or 0 for the final grid. Step
  // grids come in the order of the steps; a final grid, if any, last.
  std::vector<int> stepIDs;
  std::vector<RunGrids> runs;
  // dispDist: how far short-distance dispersal reaches.
  int reach = 1;
};

// Results, each rows x cols per layer, row-major, the layers one after the
// other; a null pointer skips that result. Each cell gets the fraction of
// runs, or NaN where every run has no data.
struct FrequencyOutput {
  double* occupied = nullptr;  // state code from 1 to 29899, as the statistics count
  double* lost = nullptr;      // decolonised (or habitat lost) at or before the layer
  double* ldd = nullptr;       // colonised by a long-distance seed at or before the layer
};

// 0 on success; -1 after printing one message (a grid that cannot be read,
// sizes that do not fit, missing memory, or another library call running in
// the process). Reads every grid once, at in.rows x in.cols.
int frequencies(const FrequencyInput& in, const FrequencyOutput& out);

// The offsets (row, column) of the cells from which short-distance dispersal
// reaches a target: rounded distance from 1 to reach.
std::vector<std::pair<int, int>> reachOffsets(int reach);

// Whether a cell holding code `other` in the final grid may have been
// occupied when a cell was colonised in step stepID. Exact for a run that
// lost no cells; otherwise every cell whose history the final grid hides
// counts as possibly occupied.
bool mayHaveBeenOccupied(int other, int stepID, bool lostCells);

}  // namespace ensemble
}  // namespace sporvel

#endif
