// .Call entry points of the summaries over many runs (r_ensemble.cpp) and
// of the run with progress reports (r_progress.cpp), registered in init.cpp.
#ifndef SPORVEL_R_ENSEMBLE_H
#define SPORVEL_R_ENSEMBLE_H

#include <Rinternals.h>

extern "C" SEXP sv_frequencies(SEXP rows, SEXP cols, SEXP reach, SEXP stepIDs, SEXP layers,
                               SEXP initial, SEXP lostCells, SEXP what);

// A migration run that reports every dispersal step (r_progress.cpp).
extern "C" SEXP sv_migrate_progress(SEXP paramFile, SEXP report, SEXP known, SEXP finals);

#endif
