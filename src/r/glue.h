// Shared pieces of the R glue (src/r): the record of a call into the
// library, and argument helpers.
//
// Every .Call routine does its C++ work in a function that returns before
// any R object is made, so that an R error (a long jump) never crosses a
// C++ frame that owns memory or a file.
#ifndef SPORVEL_R_GLUE_H
#define SPORVEL_R_GLUE_H

#include <R.h>
#include <Rinternals.h>

#include <vector>

#include "grid/grid.h"
#include "migrate/migrate.h"

namespace sporvel {
namespace glue {

// Starts a call: forgets the lines and the interrupt of the call before.
void beginCall();
// Ends it: interrupted when an interrupt was seen during the call, else ok
// or failed as given.
void endCall(bool succeeded);
// Called by the interrupt check when it reports an interrupt.
void noteInterrupt();
// Whether an interrupt ran while the library's text went to R's console
// since the last question (then the interrupt check reports it).
bool takePrintInterrupt();

// The first element of a character argument, or nullptr when there is none
// (NA included). R API: call before any C++ owner exists.
const char* stringArg(SEXP x);

// A grid file's size and header values.
struct Geometry {
  int rows = 0, cols = 0;
  double xll = 0.0, yll = 0.0, cellSize = 0.0;
  int noData = 0;
};

// The cells of a grid to write: integer (NA for no data) or double cells,
// row after row from the north-west cell, or column-major as in a matrix.
struct Cells {
  const int* ints = nullptr;
  const double* reals = nullptr;
  bool rowMajor = false;
};

// The cells as the grid's int cells, row after row, no data as g.noData
// (doubles rounded halves away from zero). False, with the message printed,
// when a cell is not a 32-bit whole number.
bool toGridCells(const Cells& cells, const Geometry& g, const char* path, int* out);

// A grid file's header read and tested as the reader reads it (the
// reader's message printed when it fails); noData is what the header
// declares, which means nothing to the library (only codes::kNoData is no
// data).
bool readHeader(const char* path, Geometry& read);

// R handles that own one C++ object: external pointers tagged with
// T::kHandleTag. The object is freed by releaseHandle<T>() or when R
// collects the handle; a released handle holds nothing.
template <typename T>
T* handleObject(SEXP handle) {
  if (TYPEOF(handle) != EXTPTRSXP || R_ExternalPtrTag(handle) != Rf_install(T::kHandleTag))
    return nullptr;
  return static_cast<T*>(R_ExternalPtrAddr(handle));
}

template <typename T>
void releaseHandle(SEXP handle) {
  T* object = handleObject<T>(handle);
  if (object == nullptr) return;
  R_ClearExternalPtr(handle);
  delete object;
}

// An empty handle (its object given later by R_SetExternalPtrAddr), so that
// R owns it before the object exists. R API: may raise an R error.
template <typename T>
SEXP newHandle() {
  SEXP handle = PROTECT(R_MakeExternalPtr(nullptr, Rf_install(T::kHandleTag), R_NilValue));
  R_RegisterCFinalizerEx(handle, releaseHandle<T>, TRUE);
  UNPROTECT(1);
  return handle;
}

// A buffer of cells that svr_cells_new made (r_layers.cpp), and its values
// once it is full (else nullptr).
bool isCells(SEXP x);
const double* cellValues(SEXP handle, size_t& n);

// The grids that a handle of svr_run_inputs or svr_read_inputs holds, as a
// run's source (null for NULL: the run reads the files its parameters name).
RunInputs* runInputs(SEXP handle);

// A migration run with the grids of inputs (svr_run_inputs, or NULL) and,
// when finals is a holder of svr_finals_new, its final grids kept there;
// svMigrate's result. lock: a handle of svr_lock_folder holding the output
// folder's lock, or NULL. record: the grids written as the files that the
// parameter file names (the run's record), when they come from inputs.
int migrate(const char* path, SEXP inputs, SEXP finals, SEXP lock, bool record);

}  // namespace glue
}  // namespace sporvel

// Registered .Call routines.
extern "C" {
SEXP svr_status();
SEXP svr_call_begin();
SEXP svr_call_end(SEXP succeeded);
SEXP svr_note_interrupt();
SEXP svr_read_grid(SEXP path, SEXP rowMajor, SEXP asDouble);
SEXP svr_grid_header(SEXP path);
SEXP svr_write_grid(SEXP path, SEXP values, SEXP dims, SEXP geometry, SEXP rowMajor);
SEXP svr_grid_io_alone(SEXP path, SEXP mode, SEXP outPath);
SEXP svr_seed_call();
SEXP svr_no_data();
SEXP svr_input_grid_file(SEXP path);
SEXP svr_scan_values(SEXP values, SEXP lo, SEXP hi);
SEXP svr_scan_joint(SEXP ini, SEXP hsList, SEXP barrier, SEXP rcThreshold);
SEXP svr_hs_transform(SEXP values, SEXP below, SEXP scale);
SEXP svr_mask_no_data(SEXP values, SEXP mask);
SEXP svr_cells_new(SEXP layers, SEXP cells);
SEXP svr_cells_append(SEXP handles, SEXP block);
SEXP svr_cells_value(SEXP handle, SEXP index);
SEXP svr_cells_release(SEXP handles);
SEXP svr_inputs_release(SEXP handle);
SEXP svr_read_params(SEXP path);
SEXP svr_format_floats(SEXP values);
SEXP svr_param_table();
// The model's codes and output names (codes.cpp).
SEXP svr_state_codes();
SEXP svr_state_classes(SEXP values);
SEXP svr_output_names(SEXP simulName, SEXP replicateNb, SEXP envChgSteps, SEXP dispSteps,
                      SEXP fullOutput, SEXP extension, SEXP numbers, SEXP limit);
SEXP svr_migrate(SEXP paramFile, SEXP inputs, SEXP finals, SEXP lock, SEXP record);
SEXP svr_lock_folder(SEXP folder);
SEXP svr_unlock_folder(SEXP handle);
SEXP svr_migrate_batch(SEXP paramFile, SEXP inputs, SEXP ints, SEXP lddFreqs, SEXP kernels,
                       SEXP prods, SEXP seeds, SEXP what, SEXP cells, SEXP steps);
SEXP svr_finals_new();
SEXP svr_finals_take(SEXP handle, SEXP replicates);
SEXP svr_run_inputs(SEXP names, SEXP values, SEXP dims, SEXP geometries, SEXP steps);
SEXP svr_read_inputs(SEXP paths, SEXP steps);
SEXP svr_write_inputs(SEXP handle, SEXP paths);
SEXP svr_gen_clust(SEXP numbers, SEXP names);
SEXP svr_validate(SEXP dataFile, SEXP nrPoints, SEXP clustFile, SEXP nrClusters);
// Summaries over many runs (r_ensemble.cpp).
SEXP svr_frequencies(SEXP rows, SEXP cols, SEXP reach, SEXP stepIDs, SEXP layers, SEXP initial,
                     SEXP lostCells, SEXP what);
// A migration run that reports every dispersal step (r_progress.cpp).
SEXP svr_migrate_progress(SEXP paramFile, SEXP report, SEXP inputs, SEXP finals, SEXP lock,
                          SEXP record);
}

#endif
