// R host glue: routine registration and the user-interrupt check.
#include <R.h>
#include <R_ext/Rdynload.h>
#include <Rinternals.h>

#include "console/console.h"
#include "r_glue.h"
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
    {nullptr, nullptr, 0, nullptr}};

#define SV_CALL(name, n) \
  { #name, reinterpret_cast < DL_FUNC>(&name), n }

const R_CallMethodDef callMethods[] = {
    SV_CALL(svr_status, 0),        SV_CALL(svr_read_grid, 2),     SV_CALL(svr_write_grid, 5),
    SV_CALL(svr_grid_io_alone, 3), SV_CALL(svr_set_grid_size, 2), SV_CALL(svr_read_params, 1),
    SV_CALL(svr_format_floats, 1), SV_CALL(svr_migrate, 1),       SV_CALL(svr_gen_clust, 2),
    SV_CALL(svr_validate, 4),      {nullptr, nullptr, 0}};

#undef SV_CALL

}  // namespace

namespace sporvel {

// R_ToplevelExec returns FALSE when the check raised an interrupt; the long
// jump then ends inside R, never across the C++ frames of a run.
bool userInterrupt() {
  const bool interrupted = R_ToplevelExec(checkInterrupt, nullptr) == FALSE;
  if (interrupted) glue::noteInterrupt();
  return interrupted;
}

}  // namespace sporvel

extern "C" void R_init_Sporvel(DllInfo* dll) {
  R_registerRoutines(dll, cMethods, callMethods, nullptr, nullptr);
  R_useDynamicSymbols(dll, FALSE);
}
