// The benchmark's named scenarios: a landscape plus the run's parameters.
#ifndef SPORVEL_BENCH_SCENARIOS_H
#define SPORVEL_BENCH_SCENARIOS_H

#include <string>
#include <vector>

#include "support/landscape.h"

namespace bench {

enum class Kind {
  kMigration,  // svMigrate, fast engine against the literal rules
  kGridIo,     // readMat and writeMat against one fscanf/fprintf call per cell
  kHook,       // run by another benchmark (see hooks.h)
};

struct RunParams {
  int dispSteps = 10;
  int dispDist = 5;
  int iniMatAge = 1;
  int fullMatAge = 1;
  bool strongBarrier = true;
  double lddFreq = 0.0;
  int lddMinDist = 20;
  int lddMaxDist = 60;
  bool fullOutput = false;
  int replicates = 1;
};

struct Scenario {
  std::string name;
  std::string about;
  Kind kind = Kind::kMigration;
  Landscape land;
  RunParams run;
  // Run only when named or by --growth (the growth family: its largest
  // members take minutes and tens of GB of inputs), never by default.
  bool growth = false;
};

const std::vector<Scenario>& scenarios();
const Scenario* findScenario(const std::string& name);

// The growth family, smallest first: one landscape shape at 10^6 to 10^9 cells.
std::vector<const Scenario*> growthScenarios();

// Writes the parameter file of a migration scenario whose grids lie in
// inputDir; the outputs go to the directory "out" of the working directory.
bool writeParamFile(const Scenario& s, const std::string& inputDir, const std::string& path);

// Cells times dispersal steps of one run (all replicates).
double cellSteps(const Scenario& s);

}  // namespace bench

#endif
