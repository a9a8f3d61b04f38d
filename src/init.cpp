// R host glue: routine registration and the user-interrupt check.
#include <R.h>
#include <R_ext/Rdynload.h>
#include <Rinternals.h>

#include "console/console.h"
#include "r/glue.h"
#include "sporvel.h"
#include "threads/threads.h"

namespace {

// R_CheckUserInterrupt does not return when an interrupt is pending: it jumps out. So this runs
// only through R_ToplevelExec, whose callback signature explains the unused pointer.
void checkInterrupt(void*) { R_CheckUserInterrupt(); }

// Argument types for the .C interface, one entry per argument in order: STRSXP reaches the routine
// as char**, INTSXP as int*, REALSXP as double*. R reads as many entries as the count in cMethods
// says, so array, count and C signature must change together.
R_NativePrimitiveArgType migrateTypes[] = {STRSXP, INTSXP};
// Five integer arguments, then four strings: the 9 given in cMethods.
R_NativePrimitiveArgType genClustTypes[] = {INTSXP, INTSXP, INTSXP, INTSXP, INTSXP,
                                            STRSXP, STRSXP, STRSXP, STRSXP};
R_NativePrimitiveArgType validateTypes[] = {STRSXP, INTSXP, STRSXP, INTSXP, REALSXP};
// Shared by svSetSeed, svSetThreads and svSetCacheBudget, which each take one int; a second
// argument for one of them needs an array of its own.
R_NativePrimitiveArgType seedTypes[] = {INTSXP};
// The format going in, then the availability flag that svSetOutputFormat writes back; R code sees
// it in the list that .C returns.
R_NativePrimitiveArgType formatTypes[] = {INTSXP, INTSXP};

// Each row gives the name R calls, the address, the argument count and the types. R finds the end
// by the row with the null name, so new rows go before it.
const R_CMethodDef cMethods[] = {
    {"svMigrate", reinterpret_cast<DL_FUNC>(&svMigrate), 2, migrateTypes},
    {"genClust", reinterpret_cast<DL_FUNC>(&genClust), 9, genClustTypes},
    {"validate", reinterpret_cast<DL_FUNC>(&validate), 5, validateTypes},
    {"svSetSeed", reinterpret_cast<DL_FUNC>(&svSetSeed), 1, seedTypes},
    {"svSetThreads", reinterpret_cast<DL_FUNC>(&svSetThreads), 1, seedTypes},
    {"svSetCacheBudget", reinterpret_cast<DL_FUNC>(&svSetCacheBudget), 1, seedTypes},
    {"svSetOutputFormat", reinterpret_cast<DL_FUNC>(&svSetOutputFormat), 2, formatTypes},
    {nullptr, nullptr, 0, nullptr}};

// The readers, writer and entry points for R (r_grid.cpp, r_params.cpp,
// r_run.cpp, r_status.cpp), many runs in one call (r_batch.cpp), the staged inputs of a run
// (r_stage.cpp), the scan of the input checks (r_checks.cpp), layers split (r_layers.cpp);
// summaries over many runs and the run with progress reports (r_ensemble.cpp, r_progress.cpp).
const R_CallMethodDef callMethods[] = {
    {"svr_status", reinterpret_cast<DL_FUNC>(&svr_status), 0},
    {"svr_call_begin", reinterpret_cast<DL_FUNC>(&svr_call_begin), 0},
    {"svr_call_end", reinterpret_cast<DL_FUNC>(&svr_call_end), 1},
    {"svr_note_interrupt", reinterpret_cast<DL_FUNC>(&svr_note_interrupt), 0},
    {"svr_read_grid", reinterpret_cast<DL_FUNC>(&svr_read_grid), 3},
    {"svr_grid_header", reinterpret_cast<DL_FUNC>(&svr_grid_header), 1},
    {"svr_write_grid", reinterpret_cast<DL_FUNC>(&svr_write_grid), 5},
    {"svr_grid_io_alone", reinterpret_cast<DL_FUNC>(&svr_grid_io_alone), 3},
    {"svr_seed_call", reinterpret_cast<DL_FUNC>(&svr_seed_call), 0},
    {"svr_no_data", reinterpret_cast<DL_FUNC>(&svr_no_data), 0},
    {"svr_input_grid_file", reinterpret_cast<DL_FUNC>(&svr_input_grid_file), 1},
    {"svr_scan_values", reinterpret_cast<DL_FUNC>(&svr_scan_values), 3},
    {"svr_scan_joint", reinterpret_cast<DL_FUNC>(&svr_scan_joint), 4},
    {"svr_hs_transform", reinterpret_cast<DL_FUNC>(&svr_hs_transform), 3},
    {"svr_mask_no_data", reinterpret_cast<DL_FUNC>(&svr_mask_no_data), 2},
    {"svr_cells_new", reinterpret_cast<DL_FUNC>(&svr_cells_new), 2},
    {"svr_cells_append", reinterpret_cast<DL_FUNC>(&svr_cells_append), 2},
    {"svr_cells_value", reinterpret_cast<DL_FUNC>(&svr_cells_value), 2},
    {"svr_cells_release", reinterpret_cast<DL_FUNC>(&svr_cells_release), 1},
    {"svr_inputs_release", reinterpret_cast<DL_FUNC>(&svr_inputs_release), 1},
    {"svr_read_params", reinterpret_cast<DL_FUNC>(&svr_read_params), 1},
    {"svr_format_floats", reinterpret_cast<DL_FUNC>(&svr_format_floats), 1},
    {"svr_param_table", reinterpret_cast<DL_FUNC>(&svr_param_table), 0},
    {"svr_state_codes", reinterpret_cast<DL_FUNC>(&svr_state_codes), 0},
    {"svr_state_classes", reinterpret_cast<DL_FUNC>(&svr_state_classes), 1},
    {"svr_output_names", reinterpret_cast<DL_FUNC>(&svr_output_names), 8},
    {"svr_migrate", reinterpret_cast<DL_FUNC>(&svr_migrate), 5},
    {"svr_lock_folder", reinterpret_cast<DL_FUNC>(&svr_lock_folder), 1},
    {"svr_unlock_folder", reinterpret_cast<DL_FUNC>(&svr_unlock_folder), 1},
    {"svr_migrate_batch", reinterpret_cast<DL_FUNC>(&svr_migrate_batch), 10},
    {"svr_finals_new", reinterpret_cast<DL_FUNC>(&svr_finals_new), 0},
    {"svr_finals_take", reinterpret_cast<DL_FUNC>(&svr_finals_take), 2},
    {"svr_run_inputs", reinterpret_cast<DL_FUNC>(&svr_run_inputs), 5},
    {"svr_read_inputs", reinterpret_cast<DL_FUNC>(&svr_read_inputs), 2},
    {"svr_write_inputs", reinterpret_cast<DL_FUNC>(&svr_write_inputs), 2},
    {"svr_gen_clust", reinterpret_cast<DL_FUNC>(&svr_gen_clust), 2},
    {"svr_validate", reinterpret_cast<DL_FUNC>(&svr_validate), 4},
    {"svr_frequencies", reinterpret_cast<DL_FUNC>(&svr_frequencies), 8},
    {"svr_migrate_progress", reinterpret_cast<DL_FUNC>(&svr_migrate_progress), 6},
    {nullptr, nullptr, 0}};

}  // namespace

namespace sporvel {

// R_ToplevelExec returns FALSE when the check raised an interrupt; the long
// jump then ends inside R, never across the C++ frames of a run.
bool userInterrupt() {
  // R's API may be used on its main thread only. A batch worker other than part 0 has a stop flag
  // set for its thread and gets its answer from that; part 0 has a null one and goes on to ask R.
  if (const std::atomic<bool>* stop = threads::stopFlagHere()) return stop->load();
  // When the first call gives true, R is not asked at all.
  const bool interrupted =
      glue::takePrintInterrupt() || R_ToplevelExec(checkInterrupt, nullptr) == FALSE;
  // The jump has used up R's pending interrupt, so a later check would not see it again: it is
  // noted here, and callers must act on the true they get. A worker's stop flag, returned above,
  // is not noted.
  if (interrupted) glue::noteInterrupt();
  return interrupted;
}

}  // namespace sporvel

// R looks this function up by the library's name when it loads it, hence the fixed spelling and
// the C linkage.
extern "C" void R_init_Sporvel(DllInfo* dll) {
  // The tables go in the order .C, .Call, .Fortran, .External; the last two are unused.
  R_registerRoutines(dll, cMethods, callMethods, nullptr, nullptr);
  // With dynamic lookup off, R finds by name only what the tables list: an exported function
  // without a row cannot be called from R.
  R_useDynamicSymbols(dll, FALSE);
}
