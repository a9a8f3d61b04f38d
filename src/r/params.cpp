// The library's parameter file reader and parameter table for R, and the
// numbers of a parameter file written from R.
#include "params/params.h"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>
#include <exception>
#include <new>

#include "platform/platform.h"
#include "r/glue.h"
#include "sporvel.h"
#include "status/status.h"

namespace sporvel {
namespace glue {
namespace {

// Reads with the library's reader; the exported variables stay as they are.
bool readParams(const char* path, RunParams& params) {
  const platform::CallGuard call;
  if (!call.entered("sv_read_params")) return false;
  try {
    return readRunParams(path, params);
  } catch (const std::bad_alloc&) {
    fail("Not enough memory to read parameter file %s\n", path);
  } catch (...) {
    fail("Internal error while reading parameter file %s\n", path);
  }
  return false;
}

SEXP realVector(const double* values, R_xlen_t n) {
  SEXP x = PROTECT(Rf_allocVector(REALSXP, n));
  if (n > 0) std::memcpy(REAL(x), values, static_cast<size_t>(n) * sizeof(double));
  UNPROTECT(1);
  return x;
}

SEXP namedList(const char* const* names, int n) {
  SEXP list = PROTECT(Rf_allocVector(VECSXP, n));
  SEXP nm = PROTECT(Rf_allocVector(STRSXP, n));
  for (int i = 0; i < n; ++i) SET_STRING_ELT(nm, i, Rf_mkChar(names[i]));
  Rf_setAttrib(list, R_NamesSymbol, nm);
  UNPROTECT(2);
  return list;
}

// The parameter set as R values, named by key in the table's order. Only R
// objects are made here, and the set is owned by the caller's frame: an
// allocation error is caught around this body.
SEXP paramsAsList(void* data) {
  const RunParams& p = *static_cast<const RunParams*>(data);
  const char* names[params::kKeyCount];
  for (int k = 0; k < params::kKeyCount; ++k) names[k] = params::kTable[k].key;
  SEXP list = PROTECT(namedList(names, params::kKeyCount));
  // Only the entries that the dispersal rules index: ages iniMatAge to
  // fullMatAge - 1, at least one. The reader has checked that they are there.
  const int seedEntries = p.fullMatAge - p.iniMatAge > 1 ? p.fullMatAge - p.iniMatAge : 1;
  const auto set = [list](params::Key k, SEXP value) { SET_VECTOR_ELT(list, k, value); };
  set(params::kNrRows, Rf_ScalarInteger(p.nrRows));
  set(params::kNrCols, Rf_ScalarInteger(p.nrCols));
  set(params::kIniDist, Rf_mkString(p.iniDist.c_str()));
  set(params::kHsMap, Rf_mkString(p.hsMap.c_str()));
  set(params::kBarrier, p.useBarrier ? Rf_mkString(p.barrier.c_str()) : R_NilValue);
  set(params::kBarrierType,
      Rf_mkString(params::kTable[params::kBarrierType].choices[p.barrierType == 1 ? 0 : 1]));
  set(params::kEnvChgSteps, Rf_ScalarInteger(p.envChgSteps));
  set(params::kDispSteps, Rf_ScalarInteger(p.dispSteps));
  set(params::kDispDist, Rf_ScalarInteger(p.dispDist));
  set(params::kDispKernel, realVector(p.dispKernel.data(), p.dispDist));
  set(params::kIniMatAge, Rf_ScalarInteger(p.iniMatAge));
  set(params::kFullMatAge, Rf_ScalarInteger(p.fullMatAge));
  set(params::kPropaguleProd, realVector(p.propaguleProd.data(), seedEntries));
  set(params::kRcThreshold, Rf_ScalarInteger(p.rcThreshold));
  set(params::kLddFreq, Rf_ScalarReal(p.lddFreq));
  set(params::kLddMinDist, Rf_ScalarInteger(p.lddMinDist));
  set(params::kLddMaxDist, Rf_ScalarInteger(p.lddMaxDist));
  set(params::kFullOutput, Rf_ScalarLogical(p.fullOutput));
  set(params::kReplicateNb, Rf_ScalarInteger(p.replicateNb));
  set(params::kSimulName, Rf_mkString(p.simulName.c_str()));
  UNPROTECT(1);
  return list;
}

const char* typeName(params::Type t) {
  switch (t) {
    case params::Type::kWhole:
      return "whole";
    case params::Type::kReal:
      return "real";
    case params::Type::kWord:
      return "word";
    case params::Type::kChoice:
      return "choice";
    case params::Type::kFlag:
      return "flag";
    case params::Type::kNumbers:
      return "numbers";
  }
  return "";
}

// A key's default as R holds it: NULL when it has none.
SEXP defaultValue(const params::Rule& s) {
  switch (s.type) {
    case params::Type::kWhole:
      return s.required ? R_NilValue : Rf_ScalarInteger(static_cast<int>(s.defaultValue));
    case params::Type::kReal:
      return s.required ? R_NilValue : Rf_ScalarReal(s.defaultValue);
    case params::Type::kFlag:
      return Rf_ScalarLogical(s.defaultValue != 0);
    case params::Type::kWord:
    case params::Type::kChoice:
      return s.defaultWord[0] != '\0' ? Rf_mkString(s.defaultWord) : R_NilValue;
    case params::Type::kNumbers:
      break;
  }
  return R_NilValue;
}

SEXP conversionFailed(SEXP, void*) { return R_NilValue; }

}  // namespace
}  // namespace glue
}  // namespace sporvel

// The parameter set as the library's reader read it (a list named by key),
// or NULL after the reader's message.
extern "C" SEXP svr_read_params(SEXP pathArg) {
  const char* path = sporvel::glue::stringArg(pathArg);
  if (path == nullptr) Rf_error("'file' must be a file name.");
  // Owned by a frame below every R error raised here: the R objects are made
  // under a catch that returns.
  auto* params = new (std::nothrow) sporvel::RunParams();
  if (params == nullptr) Rf_error("Not enough memory for the parameters of %s.", path);
  sporvel::glue::beginCall();
  const bool ok = sporvel::glue::readParams(path, *params);
  sporvel::glue::endCall(ok);
  SEXP result = R_NilValue;
  if (ok)
    result = R_tryCatchError(sporvel::glue::paramsAsList, params, sporvel::glue::conversionFailed,
                             nullptr);
  delete params;
  if (ok && result == R_NilValue) Rf_error("Not enough memory for the parameters of %s.", path);
  return result;
}

// The parameter table: one element per column (key, type, required,
// default, lower, upper, above, checked, choices, message), one entry per key.
extern "C" SEXP svr_param_table() {
  using sporvel::params::kKeyCount;
  using sporvel::params::kTable;
  const char* columns[] = {"key",   "type",  "required", "default", "lower",
                           "upper", "above", "checked",  "choices", "message"};
  constexpr int nColumns = 10;
  SEXP table = PROTECT(sporvel::glue::namedList(columns, nColumns));
  SEXP key = PROTECT(Rf_allocVector(STRSXP, kKeyCount));
  SEXP type = PROTECT(Rf_allocVector(STRSXP, kKeyCount));
  SEXP required = PROTECT(Rf_allocVector(LGLSXP, kKeyCount));
  SEXP defaults = PROTECT(Rf_allocVector(VECSXP, kKeyCount));
  SEXP lower = PROTECT(Rf_allocVector(REALSXP, kKeyCount));
  SEXP upper = PROTECT(Rf_allocVector(REALSXP, kKeyCount));
  SEXP above = PROTECT(Rf_allocVector(STRSXP, kKeyCount));
  SEXP checked = PROTECT(Rf_allocVector(LGLSXP, kKeyCount));
  SEXP choices = PROTECT(Rf_allocVector(VECSXP, kKeyCount));
  SEXP message = PROTECT(Rf_allocVector(STRSXP, kKeyCount));
  for (int k = 0; k < kKeyCount; ++k) {
    const sporvel::params::Rule& s = kTable[k];
    SET_STRING_ELT(key, k, Rf_mkChar(s.key));
    SET_STRING_ELT(type, k, Rf_mkChar(sporvel::glue::typeName(s.type)));
    LOGICAL(required)[k] = s.required;
    SET_VECTOR_ELT(defaults, k, sporvel::glue::defaultValue(s));
    REAL(lower)[k] = s.lower;
    REAL(upper)[k] = s.upper;
    SET_STRING_ELT(above, k, s.above == kKeyCount ? NA_STRING : Rf_mkChar(kTable[s.above].key));
    LOGICAL(checked)[k] = s.readerChecksRange;
    if (s.choices[0] != nullptr) {
      SEXP words = PROTECT(Rf_allocVector(STRSXP, 2));
      SET_STRING_ELT(words, 0, Rf_mkChar(s.choices[0]));
      SET_STRING_ELT(words, 1, Rf_mkChar(s.choices[1]));
      SET_VECTOR_ELT(choices, k, words);
      UNPROTECT(1);
    }
    SET_STRING_ELT(message, k, Rf_mkChar(s.invalid));
  }
  SEXP cols[] = {key, type, required, defaults, lower, upper, above, checked, choices, message};
  for (int c = 0; c < nColumns; ++c) SET_VECTOR_ELT(table, c, cols[c]);
  UNPROTECT(nColumns + 1);
  return table;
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
