// One pass over a layer's values for the R input checks: what R would find
// with several passes of min(), max(), which() and all() over every cell.
// R's own missing values (NA, NaN, NA_integer_) are what this scans for, so
// it is glue, not core.
#include <cmath>
#include <cstddef>
#include <exception>
#include <type_traits>
#include <vector>

#include "r_glue.h"
#include "threads/threads.h"

namespace sporvel {
namespace glue {
namespace {

// No data for the checks: R's NA (and NaN) and the library's code -9999.
constexpr double kNoData = -9999.0;

struct Scan {
  bool empty = true;     // no value but NA and +Inf (R's min() would be +Inf)
  double dataCount = 0;  // cells that are not no data
  double max = NA_REAL;  // the largest of those
  double badCount = 0;   // those that are not whole numbers from lo to hi
  double firstBad = 0;   // 1-based index of the first, 0 when none
  bool only01 = true;    // every data cell 0 or 1
  bool unit = true;      // every data cell finite, from 0 to 1
};

// Whole numbers are told by a conversion to integer, exact within the
// rule's range (floor() would be a library call per cell without SSE4.1).
inline bool inRule(double v, double lo, double hi) {
  return v >= lo && v <= hi && static_cast<double>(static_cast<long long>(v)) == v;
}

inline void noteData(double v, size_t i, bool ok, Scan& s) {
  if (s.dataCount == 0 || v > s.max) s.max = v;
  ++s.dataCount;
  if (v != 0.0 && v != 1.0) {
    s.only01 = false;
    if (!(v >= 0.0 && v <= 1.0)) s.unit = false;
  }
  if (!ok) {
    if (s.badCount == 0) s.firstBad = static_cast<double>(i) + 1.0;
    ++s.badCount;
  }
}

inline void scanCell(double v, size_t i, double lo, double hi, Scan& s) {
  if (std::isnan(v)) return;
  if (!(std::isinf(v) && v > 0)) s.empty = false;
  if (v == kNoData) return;
  noteData(v, i, inRule(v, lo, hi), s);
}

template <typename T>
Scan scanRange(const T* x, size_t begin, size_t end, double lo, double hi) {
  Scan s;
  for (size_t i = begin; i < end; ++i) {
    if constexpr (std::is_same<T, int>::value) {
      if (x[i] == NA_INTEGER) continue;
    }
    scanCell(static_cast<double>(x[i]), i, lo, hi, s);
  }
  return s;
}

// The parts' scans in part order: the first bad cell is the first part's.
Scan merge(const std::vector<Scan>& parts) {
  Scan s;
  for (const Scan& p : parts) {
    s.empty = s.empty && p.empty;
    if (p.dataCount > 0 && (s.dataCount == 0 || p.max > s.max)) s.max = p.max;
    s.dataCount += p.dataCount;
    if (s.badCount == 0 && p.badCount > 0) s.firstBad = p.firstBad;
    s.badCount += p.badCount;
    s.only01 = s.only01 && p.only01;
    s.unit = s.unit && p.unit;
  }
  return s;
}

// Over threads (the scan draws nothing and touches no R object); on one
// thread when threads cannot be had.
template <typename T>
Scan scanValues(const T* x, size_t n, double lo, double hi) {
  try {
    const int parts = threads::partsFor(n, threads::count());
    std::vector<Scan> scans(static_cast<size_t>(parts > 0 ? parts : 1));
    threads::runParts(parts, [&](int part) {
      size_t begin = 0, end = 0;
      threads::partRange(n, parts, part, begin, end);
      scans[static_cast<size_t>(part)] = scanRange(x, begin, end, lo, hi);
    });
    return merge(scans);
  } catch (const std::exception&) {
    return scanRange(x, 0, n, lo, hi);
  }
}

}  // namespace
}  // namespace glue
}  // namespace sporvel

// c(empty, data, max, bad, first_bad, only01, unit) of an integer, logical
// or double vector or a buffer of cells, for the rule "whole numbers from lo to hi": see Scan.
extern "C" SEXP svr_scan_values(SEXP values, SEXP loArg, SEXP hiArg) {
  const double lo = Rf_asReal(loArg), hi = Rf_asReal(hiArg);
  const size_t n = sporvel::glue::isCells(values) ? 0 : static_cast<size_t>(XLENGTH(values));
  sporvel::glue::Scan s;
  if (sporvel::glue::isCells(values)) {
    size_t count = 0;
    const double* v = sporvel::glue::cellValues(values, count);
    if (v == nullptr) Rf_error("internal: the cells of a layer were released or never filled.");
    s = sporvel::glue::scanValues(v, count, lo, hi);
  } else {
    switch (TYPEOF(values)) {
      case INTSXP:
        s = sporvel::glue::scanValues(INTEGER(values), n, lo, hi);
        break;
      case LGLSXP:
        s = sporvel::glue::scanValues(LOGICAL(values), n, lo, hi);
        break;
      case REALSXP:
        s = sporvel::glue::scanValues(REAL(values), n, lo, hi);
        break;
      default:
        Rf_error("internal: svr_scan_values takes integer, logical or double values.");
    }
  }
  SEXP out = PROTECT(Rf_allocVector(REALSXP, 7));
  double* o = REAL(out);
  o[0] = s.empty ? 1.0 : 0.0;
  o[1] = s.dataCount;
  o[2] = s.max;
  o[3] = s.badCount;
  o[4] = s.firstBad;
  o[5] = s.only01 ? 1.0 : 0.0;
  o[6] = s.unit ? 1.0 : 0.0;
  SEXP names = PROTECT(Rf_allocVector(STRSXP, 7));
  const char* keys[] = {"empty", "data", "max", "bad", "first_bad", "only01", "unit"};
  for (int i = 0; i < 7; ++i) SET_STRING_ELT(names, i, Rf_mkChar(keys[i]));
  Rf_setAttrib(out, R_NamesSymbol, names);
  UNPROTECT(2);
  return out;
}
