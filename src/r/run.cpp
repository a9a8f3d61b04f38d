// The three entry points for R through .Call, each recording its outcome
// (see r_status.cpp). They call the same functions as the .C entry points;
// a migration run also takes its input grids from R (inputs.cpp) and hands
// back its final grids.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "clusters/clusters.h"
#include "console/console.h"
#include "context/context.h"
#include "migrate/migrate.h"
#include "platform/platform.h"
#include "r/glue.h"
#include "sporvel.h"
#include "status/status.h"
#include "threads/threads.h"

namespace sporvel {
namespace glue {
namespace {

// The final grids of a run's replicates, copied as the run writes them
// (within the input cache's budget), so that R need not read them back.
struct FinalGrids {
  static constexpr const char* kHandleTag = "sporvel_final_grids";
  std::vector<std::vector<int>> cells;  // by replicate from 1; empty: not kept
  std::vector<int> noData;
  std::size_t used = 0;

  void keep(int replicate, std::int16_t** grid, const GridHeader& h) noexcept {
    try {
      const std::size_t rows = static_cast<std::size_t>(h.rows > 0 ? h.rows : 0);
      const std::size_t cols = static_cast<std::size_t>(h.cols > 0 ? h.cols : 0);
      const std::size_t bytes = rows * cols * sizeof(int);
      const std::size_t budget = cacheBudgetBytes();
      if (replicate < 1 || used > budget || bytes > budget - used) return;
      const std::size_t at = static_cast<std::size_t>(replicate);
      if (cells.size() <= at) {
        cells.resize(at + 1);
        noData.resize(at + 1);
      }
      cells[at].resize(rows * cols);
      for (std::size_t r = 0; r < rows; ++r)
        std::copy(grid[r], grid[r] + cols, cells[at].data() + r * cols);
      noData[at] = h.noData;
      used += bytes;
    } catch (...) {
      // No room: R reads the file instead.
    }
  }
};

FinalGrids* finalsOf(SEXP handle) { return handleObject<FinalGrids>(handle); }

// An output folder's lock, taken by R before it touches the folder and held
// through the run: the same lock as the tool's, so R and the tool exclude
// each other, and the system drops it however the process ends.
struct HeldLock {
  static constexpr const char* kHandleTag = "sporvel_folder_lock";
  platform::FolderLock lock;
};

}  // namespace

int migrate(const char* path, SEXP inputs, SEXP finals, SEXP lock, bool record) {
  try {
    RunHooks hooks;
    hooks.inputs = runInputs(inputs);
    hooks.recordInputs = record;
    hooks.folderLocked = handleObject<HeldLock>(lock) != nullptr;
    if (FinalGrids* f = finalsOf(finals)) {
      hooks.finalGrid = [f](int replicate, std::int16_t** grid, const GridHeader& h) {
        f->keep(replicate, grid, h);
      };
    }
    return runMigration(path, hooks);
  } catch (...) {
    sporvel::fail("Not enough memory to start the run.\n");
    sporvel::print("Sporvel simulation aborted...\n");
    return -1;
  }
}

}  // namespace glue
}  // namespace sporvel

// The result of svMigrate: envChgSteps, or -1 after a failure. inputs: the
// handle of the input grids (svr_run_inputs), or NULL for the files that the
// parameter file names; finals: a holder of svr_finals_new for the final
// grids, or NULL; lock: the output folder's lock from svr_lock_folder, or
// NULL for the run to take it; record: TRUE to have the grids of inputs
// written as the files that the parameter file names.
extern "C" SEXP svr_migrate(SEXP paramFileArg, SEXP inputs, SEXP finals, SEXP lock, SEXP record) {
  const char* path = sporvel::glue::stringArg(paramFileArg);
  if (path == nullptr) Rf_error("'paramFile' must be a file name.");
  const bool recordInputs = Rf_asLogical(record) == TRUE;
  sporvel::glue::beginCall();
  const int result = sporvel::glue::migrate(path, inputs, finals, lock, recordInputs);
  sporvel::glue::endCall(result != -1);
  return Rf_ScalarInteger(result);
}

// list(handle, outcome, reason): the lock of an existing folder as a handle
// (released by svr_unlock_folder or when R collects it) when outcome is
// "locked"; else NULL, with "busy" (another run holds it), "missing" or
// "failed" and the system's reason.
extern "C" SEXP svr_lock_folder(SEXP folderArg) {
  const char* folder = sporvel::glue::stringArg(folderArg);
  if (folder == nullptr) Rf_error("internal: svr_lock_folder takes a folder name.");
  using sporvel::glue::HeldLock;
  SEXP handle = PROTECT(sporvel::glue::newHandle<HeldLock>());
  auto* held = new (std::nothrow) HeldLock;
  if (held == nullptr) Rf_error("Not enough memory to start the run.");
  R_SetExternalPtrAddr(handle, held);
  using Outcome = sporvel::platform::FolderLock::Outcome;
  const Outcome outcome = held->lock.lock(folder);
  const char* name = outcome == Outcome::kLocked          ? "locked"
                     : outcome == Outcome::kHeldElsewhere ? "busy"
                     : outcome == Outcome::kMissing       ? "missing"
                                                          : "failed";
  SEXP out = PROTECT(Rf_allocVector(VECSXP, 3));
  SET_VECTOR_ELT(out, 1, Rf_mkString(name));
  SET_VECTOR_ELT(out, 2, Rf_mkString(held->lock.reason().c_str()));
  if (outcome == Outcome::kLocked) {
    SET_VECTOR_ELT(out, 0, handle);
  } else {
    sporvel::glue::releaseHandle<HeldLock>(handle);
  }
  UNPROTECT(2);
  return out;
}

extern "C" SEXP svr_unlock_folder(SEXP handle) {
  sporvel::glue::releaseHandle<sporvel::glue::HeldLock>(handle);
  return R_NilValue;
}

// An empty holder of final grids.
extern "C" SEXP svr_finals_new() {
  SEXP handle = PROTECT(sporvel::glue::newHandle<sporvel::glue::FinalGrids>());
  auto* f = new (std::nothrow) sporvel::glue::FinalGrids;
  if (f == nullptr) Rf_error("Not enough memory to start the run.");
  R_SetExternalPtrAddr(handle, f);
  UNPROTECT(1);
  return handle;
}

// The final grids that a holder took, by replicate: the cells row after row
// as doubles, NA for no data, or NULL for a grid it did not keep; the
// holder is emptied.
extern "C" SEXP svr_finals_take(SEXP handle, SEXP replicatesArg) {
  sporvel::glue::FinalGrids* f = sporvel::glue::finalsOf(handle);
  const int replicates = Rf_asInteger(replicatesArg);
  if (replicates == NA_INTEGER || replicates < 0) Rf_error("internal: a number of replicates.");
  SEXP out = PROTECT(Rf_allocVector(VECSXP, replicates));
  for (int r = 1; f != nullptr && r <= replicates; ++r) {
    const std::size_t at = static_cast<std::size_t>(r);
    if (at >= f->cells.size() || f->cells[at].empty()) continue;
    const std::vector<int>& cells = f->cells[at];
    SEXP values = Rf_allocVector(REALSXP, static_cast<R_xlen_t>(cells.size()));
    SET_VECTOR_ELT(out, r - 1, values);
    double* to = REAL(values);
    const int* in = cells.data();
    const int noData = f->noData[at];
    const std::size_t n = cells.size();
    const int parts = sporvel::threads::partsFor(n, sporvel::threads::count());
    sporvel::threads::runParts(parts, [=](int part) {
      std::size_t begin = 0, end = 0;
      sporvel::threads::partRange(n, parts, part, begin, end);
      for (std::size_t i = begin; i < end; ++i) to[i] = in[i] == noData ? NA_REAL : in[i];
    });
  }
  sporvel::glue::releaseHandle<sporvel::glue::FinalGrids>(handle);
  UNPROTECT(1);
  return out;
}

// numbers: rows, cols, nrClusters, nrSteps, hsThreshold; names: the base
// names of the suitability, barrier and output grids and the initial
// cluster file ("" to draw). TRUE when every grid was read and written.
extern "C" SEXP svr_gen_clust(SEXP numbers, SEXP names) {
  if (TYPEOF(numbers) != INTSXP || XLENGTH(numbers) != 5 || TYPEOF(names) != STRSXP ||
      XLENGTH(names) != 4)
    Rf_error("internal: svr_gen_clust takes five whole numbers and four names.");
  const int* n = INTEGER(numbers);
  const char* text[4];
  for (int i = 0; i < 4; ++i) text[i] = Rf_translateChar(STRING_ELT(names, i));
  sporvel::glue::beginCall();
  const bool ok =
      sporvel::runGenClust(n[0], n[1], n[2], n[3], n[4], text[0], text[1], text[2], text[3]);
  sporvel::glue::endCall(ok);
  return Rf_ScalarLogical(ok);
}

// c(best overall accuracy, best mean per-cluster accuracy), -1 both after a
// failure.
extern "C" SEXP svr_validate(SEXP dataFileArg, SEXP nrPoints, SEXP clustFileArg, SEXP nrClusters) {
  const char* dataFile = sporvel::glue::stringArg(dataFileArg);
  const char* clustFile = sporvel::glue::stringArg(clustFileArg);
  if (dataFile == nullptr || clustFile == nullptr) Rf_error("internal: file names missing.");
  const int points = Rf_asInteger(nrPoints), clusters = Rf_asInteger(nrClusters);
  double result[2] = {-1.0, -1.0};
  sporvel::glue::beginCall();
  sporvel::runValidate(dataFile, points, clustFile, clusters, result);
  sporvel::glue::endCall(result[0] != -1.0);
  SEXP out = PROTECT(Rf_allocVector(REALSXP, 2));
  REAL(out)[0] = result[0];
  REAL(out)[1] = result[1];
  UNPROTECT(1);
  return out;
}
