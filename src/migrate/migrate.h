// The migration run driver svMigrate and its grid helpers svFilterMatrix,
// svUnivDispCnt and updateNoDispMat (all declared in sporvel.h).
#ifndef SPORVEL_MIGRATE_H
#define SPORVEL_MIGRATE_H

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

}  // namespace sporvel

#endif
