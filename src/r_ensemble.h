// .Call entry points of the summaries over many runs (r_ensemble.cpp),
// registered in init.cpp.
#ifndef SPORVEL_R_ENSEMBLE_H
#define SPORVEL_R_ENSEMBLE_H

#include <Rinternals.h>

extern "C" SEXP sv_frequencies(SEXP rows, SEXP cols, SEXP reach, SEXP stepIDs, SEXP layers,
                               SEXP initial, SEXP lostCells, SEXP what);

#endif
