// R host glue: routine registration and the user-interrupt check.
#include <R.h>
#include <R_ext/Rdynload.h>
#include <Rinternals.h>

#include "console/console.h"
#include "r_ensemble.h"
#include "sporvel.h"

namespace {

void checkInterrupt(void*) { R_CheckUserInterrupt(); }

R_NativePrimitiveArgType migrateTypes[] = {STRSXP, INTSXP};
R_NativePrimitiveArgType genClustTypes[] = {INTSXP, INTSXP, INTSXP, INTSXP, INTSXP,
                                            STRSXP, STRSXP, STRSXP, STRSXP};
R_NativePrimitiveArgType validateTypes[] = {STRSXP, INTSXP, STRSXP, INTSXP, REALSXP};
R_NativePrimitiveArgType seedTypes[] = {INTSXP};

const R_CMethodDef cMethods[] = {
    {"svMigrate", reinterpret_cast<DL_FUNC>(&svMigrate), 2, migrateTypes},
    {"genClust", reinterpret_cast<DL_FUNC>(&genClust), 9, genClustTypes},
    {"validate", reinterpret_cast<DL_FUNC>(&validate), 5, validateTypes},
    {"svSetSeed", reinterpret_cast<DL_FUNC>(&svSetSeed), 1, seedTypes},
    {"svSetThreads", reinterpret_cast<DL_FUNC>(&svSetThreads), 1, seedTypes},
    {"svSetCacheBudget", reinterpret_cast<DL_FUNC>(&svSetCacheBudget), 1, seedTypes},
    {nullptr, nullptr, 0, nullptr}};

// Summaries over many runs and the run with progress reports
// (r_ensemble.cpp, r_progress.cpp).
const R_CallMethodDef callMethods[] = {
    {"sv_frequencies", reinterpret_cast<DL_FUNC>(&sv_frequencies), 8},
    {"sv_migrate_progress", reinterpret_cast<DL_FUNC>(&sv_migrate_progress), 2},
    {nullptr, nullptr, 0}};

}  // namespace

namespace sporvel {

// R_ToplevelExec returns FALSE when the check raised an interrupt; the long
// jump then ends inside R, never across the C++ frames of a run.
bool userInterrupt() { return R_ToplevelExec(checkInterrupt, nullptr) == FALSE; }

}  // namespace sporvel

extern "C" void R_init_Sporvel(DllInfo* dll) {
  R_registerRoutines(dll, cMethods, callMethods, nullptr, nullptr);
  R_useDynamicSymbols(dll, FALSE);
}
