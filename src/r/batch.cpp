// Many runs in one call from R (sv_migrate_batch): the runs' values taken
// from R vectors, the batch run, and its outputs made R objects.
#include <cstring>
#include <new>
#include <vector>

#include "migrate/migrate.h"
#include "r/glue.h"

namespace sporvel {
namespace glue {
namespace {

// Everything of one call that C++ owns, held by an R handle so that an R
// error while the results are made leaves nothing behind.
struct BatchCall {
  static constexpr const char* kHandleTag = "sporvel_batch";
  std::vector<BatchRun> runs;
  BatchRequest request;
  std::vector<BatchResult> results;
  GridHeader header{};
};

// The integer columns of the runs' values, in this order.
enum Column {
  kDispSteps,
  kDispDist,
  kIniMatAge,
  kFullMatAge,
  kRcThreshold,
  kLddMinDist,
  kLddMaxDist,
  kColumns
};

void checkVectorOf(SEXP list, R_xlen_t n, const char* what) {
  if (TYPEOF(list) != VECSXP || XLENGTH(list) != n)
    Rf_error("internal: '%s' must be a list of one vector per run.", what);
  for (R_xlen_t i = 0; i < n; ++i)
    if (TYPEOF(VECTOR_ELT(list, i)) != REALSXP) Rf_error("internal: '%s' must hold doubles.", what);
}

std::vector<double> doubles(SEXP x) { return std::vector<double>(REAL(x), REAL(x) + XLENGTH(x)); }

SEXP statsFrame(const BatchResult& r) {
  static const char* const names[] = {"replicate",     "envChgStep",      "dispStep",      "stepID",
                                      "univDispersal", "NoDispersal",     "occupied",      "absent",
                                      "stepColonized", "stepDecolonized", "stepLDDsuccess"};
  constexpr int columns = BatchResult::kStatsColumns;
  const R_xlen_t rows = static_cast<R_xlen_t>(r.stats.size() / columns);
  SEXP frame = PROTECT(Rf_allocVector(VECSXP, columns + 1));
  SEXP replicate = Rf_allocVector(INTSXP, rows);
  SET_VECTOR_ELT(frame, 0, replicate);
  for (R_xlen_t i = 0; i < rows; ++i) INTEGER(replicate)[i] = 1;
  for (int c = 0; c < columns; ++c) {
    SEXP column = Rf_allocVector(INTSXP, rows);
    SET_VECTOR_ELT(frame, c + 1, column);
    for (R_xlen_t i = 0; i < rows; ++i)
      INTEGER(column)[i] = r.stats[static_cast<size_t>(i) * columns + c];
  }
  SEXP frameNames = PROTECT(Rf_allocVector(STRSXP, columns + 1));
  for (int c = 0; c <= columns; ++c) SET_STRING_ELT(frameNames, c, Rf_mkChar(names[c]));
  Rf_setAttrib(frame, R_NamesSymbol, frameNames);
  UNPROTECT(1);
  // The compact form c(NA, -rows), filled before it is set: setting row
  // names reads them.
  SEXP rowNames = PROTECT(Rf_allocVector(INTSXP, 2));
  INTEGER(rowNames)[0] = NA_INTEGER;
  INTEGER(rowNames)[1] = -static_cast<int>(rows);
  Rf_setAttrib(frame, R_RowNamesSymbol, rowNames);
  UNPROTECT(1);
  Rf_setAttrib(frame, R_ClassSymbol, Rf_mkString("data.frame"));
  UNPROTECT(1);
  return frame;
}

// A grid kept row after row as an R matrix (rows north to south).
template <typename T, typename Put>
SEXP gridMatrix(SEXPTYPE type, const T* cells, int rows, int cols, Put put) {
  SEXP m = PROTECT(Rf_allocMatrix(type, rows, cols));
  int* to = type == LGLSXP ? LOGICAL(m) : INTEGER(m);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c)
      to[static_cast<size_t>(c) * rows + r] = put(cells[static_cast<size_t>(r) * cols + c]);
  UNPROTECT(1);
  return m;
}

}  // namespace
}  // namespace glue
}  // namespace sporvel

// paramFile: the base run's parameter file; inputs: the handle of its grids
// (svr_run_inputs), or NULL for the files it names; per run: ints, a matrix of one row per run
// and the columns of Column, lddFreq, dispKernel and propaguleProd (lists
// of doubles), seeds; what: c(stats, final, grids); cells: 0-based cell
// indices (row * columns + column) for the occupancy at cells; steps: the
// global dispersal steps of the occupancy outputs. A list of stats, final,
// occupied (a logical vector [run, cell, step]) and grids, those not asked
// for NULL; or NULL after the library's message.
extern "C" SEXP svr_migrate_batch(SEXP paramFileArg, SEXP inputs, SEXP ints, SEXP lddFreqs,
                                  SEXP kernels, SEXP prods, SEXP seeds, SEXP what, SEXP cells,
                                  SEXP steps) {
  using namespace sporvel;
  using namespace sporvel::glue;
  const char* path = stringArg(paramFileArg);
  if (path == nullptr) Rf_error("internal: 'paramFile' must be a file name.");
  const R_xlen_t n = XLENGTH(seeds);
  if (TYPEOF(seeds) != INTSXP || TYPEOF(ints) != INTSXP || XLENGTH(ints) != n * kColumns ||
      TYPEOF(lddFreqs) != REALSXP || XLENGTH(lddFreqs) != n || TYPEOF(what) != LGLSXP ||
      XLENGTH(what) != 3 || TYPEOF(cells) != REALSXP || TYPEOF(steps) != INTSXP)
    Rf_error("internal: svr_migrate_batch takes the runs' values, seeds, outputs, cells, steps.");
  checkVectorOf(kernels, n, "dispKernel");
  checkVectorOf(prods, n, "propaguleProd");
  SEXP handle = PROTECT(newHandle<BatchCall>());
  auto* call = new (std::nothrow) BatchCall;
  if (call == nullptr) Rf_error("Not enough memory for the runs of the batch.");
  R_SetExternalPtrAddr(handle, call);

  const int* v = INTEGER(ints);
  call->runs.resize(static_cast<size_t>(n));
  for (R_xlen_t i = 0; i < n; ++i) {
    BatchRun& run = call->runs[static_cast<size_t>(i)];
    const auto column = [&](int c) { return v[c * n + i]; };
    run.dispSteps = column(kDispSteps);
    run.dispDist = column(kDispDist);
    run.iniMatAge = column(kIniMatAge);
    run.fullMatAge = column(kFullMatAge);
    run.rcThreshold = column(kRcThreshold);
    run.lddMinDist = column(kLddMinDist);
    run.lddMaxDist = column(kLddMaxDist);
    run.lddFreq = REAL(lddFreqs)[i];
    run.dispKernel = doubles(VECTOR_ELT(kernels, i));
    run.propaguleProd = doubles(VECTOR_ELT(prods, i));
    run.seed = static_cast<std::uint32_t>(INTEGER(seeds)[i]);
  }
  BatchRequest& request = call->request;
  request.stats = LOGICAL(what)[0] == TRUE;
  request.final = LOGICAL(what)[1] == TRUE;
  request.grids = LOGICAL(what)[2] == TRUE;
  for (R_xlen_t i = 0; i < XLENGTH(cells); ++i)
    request.cells.push_back(static_cast<std::size_t>(REAL(cells)[i]));
  request.steps.assign(INTEGER(steps), INTEGER(steps) + XLENGTH(steps));

  beginCall();
  const bool ok =
      runBatch(path, runInputs(inputs), call->runs, request, call->results, call->header);
  endCall(ok);
  if (!ok) {
    releaseHandle<BatchCall>(handle);
    UNPROTECT(1);
    return R_NilValue;
  }

  const GridHeader& h = call->header;
  const std::vector<BatchResult>& results = call->results;
  SEXP out = PROTECT(Rf_allocVector(VECSXP, 4));
  SEXP names = PROTECT(Rf_allocVector(STRSXP, 4));
  const char* const outNames[] = {"stats", "final", "occupied", "grids"};
  for (int i = 0; i < 4; ++i) SET_STRING_ELT(names, i, Rf_mkChar(outNames[i]));
  Rf_setAttrib(out, R_NamesSymbol, names);
  UNPROTECT(1);
  if (request.stats) {
    SEXP stats = Rf_allocVector(VECSXP, n);
    SET_VECTOR_ELT(out, 0, stats);
    for (R_xlen_t i = 0; i < n; ++i)
      SET_VECTOR_ELT(stats, i, statsFrame(results[static_cast<size_t>(i)]));
  }
  if (request.final) {
    SEXP finals = Rf_allocVector(VECSXP, n);
    SET_VECTOR_ELT(out, 1, finals);
    const int noData = h.noData;
    for (R_xlen_t i = 0; i < n; ++i)
      SET_VECTOR_ELT(finals, i,
                     gridMatrix(INTSXP, results[static_cast<size_t>(i)].final.data(), h.rows,
                                h.cols, [noData](int s) { return s == noData ? NA_INTEGER : s; }));
  }
  const R_xlen_t nCells = static_cast<R_xlen_t>(request.cells.size());
  const R_xlen_t nSteps = static_cast<R_xlen_t>(request.steps.size());
  if (nCells > 0) {
    SEXP occupied = Rf_allocVector(LGLSXP, n * nCells * nSteps);
    SET_VECTOR_ELT(out, 2, occupied);
    int* to = LOGICAL(occupied);
    // [run, cell, step], runs varying fastest.
    for (R_xlen_t i = 0; i < n; ++i)
      for (R_xlen_t s = 0; s < nSteps; ++s)
        for (R_xlen_t c = 0; c < nCells; ++c)
          to[i + n * (c + nCells * s)] =
              results[static_cast<size_t>(i)].cells[static_cast<size_t>(s * nCells + c)];
  }
  if (request.grids) {
    SEXP grids = Rf_allocVector(VECSXP, n);
    SET_VECTOR_ELT(out, 3, grids);
    const size_t gridCells = static_cast<size_t>(h.rows) * static_cast<size_t>(h.cols);
    for (R_xlen_t i = 0; i < n; ++i) {
      SEXP perStep = Rf_allocVector(VECSXP, nSteps);
      SET_VECTOR_ELT(grids, i, perStep);
      const unsigned char* from = results[static_cast<size_t>(i)].grids.data();
      for (R_xlen_t s = 0; s < nSteps; ++s)
        SET_VECTOR_ELT(perStep, s,
                       gridMatrix(LGLSXP, from + static_cast<size_t>(s) * gridCells, h.rows, h.cols,
                                  [](unsigned char o) { return static_cast<int>(o); }));
    }
  }
  releaseHandle<BatchCall>(handle);
  UNPROTECT(2);
  return out;
}
