// The three entry points for R through .Call, each recording its outcome
// (see r_status.cpp). They call the same functions as the .C entry points.
#include "clusters/clusters.h"
#include "migrate/migrate.h"
#include "r_glue.h"
#include "sporvel.h"

// The result of svMigrate: envChgSteps, or -1 after a failure. known: the
// handle of the input grids as svr_stage_grids wrote them, or NULL.
extern "C" SEXP svr_migrate(SEXP paramFileArg, SEXP known) {
  const char* path = sporvel::glue::stringArg(paramFileArg);
  if (path == nullptr) Rf_error("'paramFile' must be a file name.");
  int result = -1;
  sporvel::glue::beginCall();
  result = sporvel::runMigration(path, sporvel::glue::knownGrids(known));
  sporvel::glue::endCall(result != -1);
  return Rf_ScalarInteger(result);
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
