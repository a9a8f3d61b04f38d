// The library's parameter file reader for R, and the numbers of a parameter
// file written from R.
#include "params/params.h"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>
#include <exception>

#include "platform/platform.h"
#include "r/glue.h"

namespace sporvel {
namespace glue {
namespace {

// Reads with svInit, keeping the grid size that validate relies on.
bool readParams(const char* path) {
  const platform::CallGuard call;
  if (!call.entered("sv_read_params")) return false;
  const int rows = nrRows, cols = nrCols;
  releaseParamArrays();
  const bool ok = svInit(path) == 0;
  nrRows = ok ? nrRows : rows;
  nrCols = ok ? nrCols : cols;
  if (!ok) releaseParamArrays();
  return ok;
}

SEXP realVector(const double* values, R_xlen_t n) {
  SEXP x = PROTECT(Rf_allocVector(REALSXP, n));
  if (n > 0) std::memcpy(REAL(x), values, static_cast<size_t>(n) * sizeof(double));
  UNPROTECT(1);
  return x;
}

// The parameter set as R values. Only R objects are made here, and the two
// arrays that svInit allocated are global, not owned by a C++ frame: an
// allocation error is caught around this body and the arrays freed after it.
SEXP paramsAsList(void*) {
  const char* names[] = {"nrRows",      "nrCols",      "iniDist",       "hsMap",       "barrier",
                         "barrierType", "envChgSteps", "dispSteps",     "dispDist",    "dispKernel",
                         "iniMatAge",   "fullMatAge",  "propaguleProd", "rcThreshold", "lddFreq",
                         "lddMinDist",  "lddMaxDist",  "fullOutput",    "replicateNb", "simulName"};
  constexpr int n = 20;
  SEXP list = PROTECT(Rf_allocVector(VECSXP, n));
  SEXP nm = PROTECT(Rf_allocVector(STRSXP, n));
  for (int i = 0; i < n; ++i) SET_STRING_ELT(nm, i, Rf_mkChar(names[i]));
  Rf_setAttrib(list, R_NamesSymbol, nm);
  // Only the entries that the dispersal rules index: ages iniMatAge to
  // fullMatAge - 1, at least one. svInit has checked that they are there.
  const int seedEntries = fullMatAge - iniMatAge > 1 ? fullMatAge - iniMatAge : 1;
  int i = 0;
  SET_VECTOR_ELT(list, i++, Rf_ScalarInteger(nrRows));
  SET_VECTOR_ELT(list, i++, Rf_ScalarInteger(nrCols));
  SET_VECTOR_ELT(list, i++, Rf_mkString(iniDist));
  SET_VECTOR_ELT(list, i++, Rf_mkString(hsMap));
  SET_VECTOR_ELT(list, i++, useBarrier ? Rf_mkString(barrier) : R_NilValue);
  SET_VECTOR_ELT(list, i++, Rf_mkString(barrierType == 1 ? "weak" : "strong"));
  SET_VECTOR_ELT(list, i++, Rf_ScalarInteger(envChgSteps));
  SET_VECTOR_ELT(list, i++, Rf_ScalarInteger(dispSteps));
  SET_VECTOR_ELT(list, i++, Rf_ScalarInteger(dispDist));
  SET_VECTOR_ELT(list, i++, realVector(dispKernel, dispDist));
  SET_VECTOR_ELT(list, i++, Rf_ScalarInteger(iniMatAge));
  SET_VECTOR_ELT(list, i++, Rf_ScalarInteger(fullMatAge));
  SET_VECTOR_ELT(list, i++, realVector(propaguleProd, seedEntries));
  SET_VECTOR_ELT(list, i++, Rf_ScalarInteger(rcThreshold));
  SET_VECTOR_ELT(list, i++, Rf_ScalarReal(lddFreq));
  SET_VECTOR_ELT(list, i++, Rf_ScalarInteger(lddMinDist));
  SET_VECTOR_ELT(list, i++, Rf_ScalarInteger(lddMaxDist));
  SET_VECTOR_ELT(list, i++, Rf_ScalarLogical(fullOutput));
  SET_VECTOR_ELT(list, i++, Rf_ScalarInteger(replicateNb));
  SET_VECTOR_ELT(list, i++, Rf_mkString(simulName));
  UNPROTECT(2);
  return list;
}

SEXP conversionFailed(SEXP, void*) { return R_NilValue; }

}  // namespace
}  // namespace glue
}  // namespace sporvel

// The parameter set as svInit read it (a list named by keyword), or NULL
// after svInit's message.
extern "C" SEXP svr_read_params(SEXP pathArg) {
  const char* path = sporvel::glue::stringArg(pathArg);
  if (path == nullptr) Rf_error("'file' must be a file name.");
  sporvel::glue::beginCall();
  const bool ok = sporvel::glue::readParams(path);
  sporvel::glue::endCall(ok);
  if (!ok) return R_NilValue;
  SEXP result = PROTECT(R_tryCatchError(sporvel::glue::paramsAsList, nullptr,
                                        sporvel::glue::conversionFailed, nullptr));
  sporvel::releaseParamArrays();
  if (result == R_NilValue) Rf_error("Not enough memory for the parameters of %s.", path);
  UNPROTECT(1);
  return result;
}

// Each number as the shortest text from which the library's "%f" reads the
// single-precision value nearest to it.
extern "C" SEXP svr_format_floats(SEXP values) {
  if (TYPEOF(values) != REALSXP) Rf_error("internal: svr_format_floats takes doubles.");
  const R_xlen_t n = XLENGTH(values);
  SEXP out = PROTECT(Rf_allocVector(STRSXP, n));
  for (R_xlen_t i = 0; i < n; ++i) {
    char text[64];
    const double x = REAL(values)[i];
    // Beyond the float range the conversion is undefined; the scanner reads
    // such a number as an infinity.
    const float value = std::fabs(x) <= FLT_MAX || std::isnan(x)
                            ? static_cast<float>(x)
                            : std::copysign(HUGE_VALF, static_cast<float>(x > 0 ? 1 : -1));
    const std::to_chars_result r = std::to_chars(text, text + sizeof text - 1, value);
    *r.ptr = '\0';
    SET_STRING_ELT(out, i, Rf_mkChar(text));
  }
  UNPROTECT(1);
  return out;
}
