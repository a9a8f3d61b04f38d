// R host glue of the summaries over many runs: .Call entry points that take
// R vectors, run the host-free counting in src/ensemble and return R vectors.

#include "ensemble/ensemble.h"

#include <R.h>
#include <Rinternals.h>

#include <cmath>
#include <cstddef>
#include <string>

#include "r/glue.h"
#include "status/status.h"

namespace {

// The R code passes file names already in the native encoding and
// expanded, so taking them raises no R error.
std::string pathOf(SEXP strings, R_xlen_t i) { return CHAR(STRING_ELT(strings, i)); }

int count(int rows, int cols, int reach, SEXP stepIDs, SEXP layers, SEXP initial, SEXP lostCells,
          double* const* targets) try {
  sporvel::ensemble::FrequencyInput in;
  in.rows = rows;
  in.cols = cols;
  in.reach = reach;
  for (R_xlen_t l = 0; l < XLENGTH(stepIDs); ++l) in.stepIDs.push_back(INTEGER(stepIDs)[l]);
  const R_xlen_t nRuns = XLENGTH(layers);
  in.runs.resize(static_cast<size_t>(nRuns));
  for (R_xlen_t r = 0; r < nRuns; ++r) {
    SEXP files = VECTOR_ELT(layers, r);
    auto& run = in.runs[static_cast<size_t>(r)];
    for (R_xlen_t l = 0; l < XLENGTH(files); ++l) run.layers.push_back(pathOf(files, l));
    if (!Rf_isNull(initial)) run.initial = pathOf(initial, r);
    run.lostCells = LOGICAL(lostCells)[r] == TRUE;
  }
  sporvel::ensemble::FrequencyOutput out;
  out.occupied = targets[0];
  out.lost = targets[1];
  out.ldd = targets[2];
  return sporvel::ensemble::frequencies(in, out);
} catch (...) {
  sporvel::fail("Not enough memory to count the grids.\n");
  return -1;
}

}  // namespace

// rows, cols, reach: integers; stepIDs: integer per layer (0 for the final
// grid); layers: a list with a character vector of grid files per run;
// initial: character per run (or NULL); lostCells: logical per run; what:
// three logicals (occupied, lost, ldd). Returns a list of the three results
// (NULL where not asked for), or NULL after the library printed why.
extern "C" SEXP svr_frequencies(SEXP rows, SEXP cols, SEXP reach, SEXP stepIDs, SEXP layers,
                                SEXP initial, SEXP lostCells, SEXP what) {
  // Everything that may raise an R error comes before the first C++ object
  // with a destructor, so no long jump passes over one.
  const int nRows = Rf_asInteger(rows), nCols = Rf_asInteger(cols);
  const double n = static_cast<double>(nRows) * static_cast<double>(nCols) *
                   static_cast<double>(XLENGTH(stepIDs));
  if (nRows <= 0 || nCols <= 0 || n > static_cast<double>(R_XLEN_T_MAX)) {
    sporvel::fail("Invalid grid size: %d rows and %d columns.\n", nRows, nCols);
    return R_NilValue;
  }
  SEXP result = PROTECT(Rf_allocVector(VECSXP, 3));
  double* targets[3] = {nullptr, nullptr, nullptr};
  for (int k = 0; k < 3; ++k) {
    if (LOGICAL(what)[k] != TRUE) continue;
    SET_VECTOR_ELT(result, k, Rf_allocVector(REALSXP, static_cast<R_xlen_t>(n)));
    targets[k] = REAL(VECTOR_ELT(result, k));
  }
  const int status =
      count(nRows, nCols, Rf_asInteger(reach), stepIDs, layers, initial, lostCells, targets);
  UNPROTECT(1);
  if (status != 0) return R_NilValue;
  // The core marks cells without data in every run as NaN; R's no data is NA.
  for (int k = 0; k < 3; ++k) {
    if (targets[k] == nullptr) continue;
    for (R_xlen_t i = 0; i < static_cast<R_xlen_t>(n); ++i)
      if (std::isnan(targets[k][i])) targets[k][i] = NA_REAL;
  }
  return result;
}
