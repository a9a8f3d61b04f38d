// The migration run driver svMigrate and its grid helpers svFilterMatrix,
// svUnivDispCnt and updateNoDispMat (all declared in sporvel.h).
#ifndef SPORVEL_MIGRATE_H
#define SPORVEL_MIGRATE_H

#include <string>
#include <thread>

#include "grid/grid.h"
#include "sporvel.h"

namespace sporvel {

class DispersalEngine;

// The whole of one svMigrate call: -1 after a failure (the abort message
// printed), else envChgSteps.
int runMigration(const char* paramFile);

// The same with the dispersal passes of the given engine (tests and the
// benchmark run the literal rules through this).
int runMigration(const char* paramFile, DispersalEngine& engine);

// Row-level pieces of the grid helpers, which the driver's one-sweep
// preparation of an environmental change step shares with them.

// Masks one row of suitability by its barrier row (svFilterMatrix with flags
// 1, 1, 1) and returns the number of its cells above 0 afterwards.
int maskSuitabilityRow(int* hs, const int* barrierRow, int cols);

// Clears the cells of a no-dispersal row that hold 1 where the suitability is
// exactly 0; returns how many were cleared.
int clearNoDispersalRow(const int* hs, int* noDisp, int cols);

// Writes the step grids of a run. With one thread, or without the memory
// for a copy of the state grid, each is written at once as writeMat writes
// it; else a copy is written on a thread of its own while the next
// dispersal step's passes run. The caller calls finish() before anything
// else that a user could see (console text, other files, the end of the
// run), so that a failed write shows exactly where it would have shown:
// finish() then prints writeMat's message and returns false.
class StepGridWriter {
 public:
  StepGridWriter() = default;
  StepGridWriter(const StepGridWriter&) = delete;
  StepGridWriter& operator=(const StepGridWriter&) = delete;
  ~StepGridWriter();

  // Called once per run; wanted when the run writes step grids.
  bool prepare(bool wanted, int threadCount);
  // False (the message printed) when this or the previous write failed.
  bool write(const std::string& path, int** state);
  bool finish();

 private:
  void wait();

  bool background_ = false;
  int threadCount_ = 1;
  IntGrid snapshot_;
  std::thread thread_;
  std::string path_;
  GridHeader header_{};
  bool ok_ = true;
  std::string message_;
};

}  // namespace sporvel

#endif
