// Shared pieces of the R glue (the src/r_*.cpp files and init.cpp): the
// outcome of the last call into the library, and argument helpers.
//
// Every .Call routine does its C++ work in a function that returns before
// any R object is made, so that an R error (a long jump) never crosses a
// C++ frame that owns memory or a file.
#ifndef SPORVEL_R_GLUE_H
#define SPORVEL_R_GLUE_H

#include <R.h>
#include <Rinternals.h>

namespace sporvel {
namespace glue {

enum class Outcome { kOk, kFailed, kInterrupted };

// Starts a call: forgets the lines and the interrupt of the call before.
void beginCall();
// Ends it: interrupted when an interrupt was seen during the call, else ok
// or failed as given.
void endCall(bool succeeded);
// Called by the interrupt check when it reports an interrupt.
void noteInterrupt();

// The first element of a character argument, or nullptr when there is none
// (NA included). R API: call before any C++ owner exists.
const char* stringArg(SEXP x);

}  // namespace glue
}  // namespace sporvel

// Registered .Call routines.
extern "C" {
SEXP svr_status();
SEXP svr_call_begin();
SEXP svr_call_end(SEXP succeeded);
SEXP svr_note_interrupt();
SEXP svr_read_grid(SEXP path, SEXP rowMajor);
SEXP svr_grid_header(SEXP path);
SEXP svr_write_grid(SEXP path, SEXP values, SEXP dims, SEXP geometry, SEXP rowMajor);
SEXP svr_grid_io_alone(SEXP path, SEXP mode, SEXP outPath);
SEXP svr_set_grid_size(SEXP rows, SEXP cols);
SEXP svr_scan_values(SEXP values, SEXP lo, SEXP hi);
SEXP svr_read_params(SEXP path);
SEXP svr_format_floats(SEXP values);
SEXP svr_migrate(SEXP paramFile);
SEXP svr_gen_clust(SEXP numbers, SEXP names);
SEXP svr_validate(SEXP dataFile, SEXP nrPoints, SEXP clustFile, SEXP nrClusters);
}

#endif
