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

}  // namespace sporvel

#endif
