// One pass over a layer's values for the R input checks: what R would find
// with several passes of min(), max(), which() and all() over every cell.
// R's own missing values (NA, NaN, NA_integer_) are what this scans for, so
// it is glue, not core.
#include <cmath>
#include <cstddef>
#include <exception>
#include <type_traits>
#include <vector>

#include "codes/codes.h"
#include "r/glue.h"
#include "threads/threads.h"

namespace sporvel {
namespace glue {
namespace {

// No data for the checks: R's NA (and NaN) and the library's code -9999.
constexpr double kNoData = codes::kNoData;

struct Scan {
  bool empty = true;     // no value but NA and +Inf (R's min() would be +Inf)
  double dataCount = 0;  // cells that are not no data
  double max = NA_REAL;  // the largest of those
  double min = NA_REAL;  // and the smallest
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
  if (s.dataCount == 0 || v < s.min) s.min = v;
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
    if (p.dataCount > 0 && (s.dataCount == 0 || p.min < s.min)) s.min = p.min;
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

// c(empty, data, max, bad, first_bad, only01, unit, min) of an integer, logical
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
  SEXP out = PROTECT(Rf_allocVector(REALSXP, 8));
  double* o = REAL(out);
  o[0] = s.empty ? 1.0 : 0.0;
  o[1] = s.dataCount;
  o[2] = s.max;
  o[3] = s.badCount;
  o[4] = s.firstBad;
  o[5] = s.only01 ? 1.0 : 0.0;
  o[6] = s.unit ? 1.0 : 0.0;
  o[7] = s.min;
  SEXP names = PROTECT(Rf_allocVector(STRSXP, 8));
  const char* keys[] = {"empty", "data", "max", "bad", "first_bad", "only01", "unit", "min"};
  for (int i = 0; i < 8; ++i) SET_STRING_ELT(names, i, Rf_mkChar(keys[i]));
  Rf_setAttrib(out, R_NamesSymbol, names);
  UNPROTECT(2);
  return out;
}

namespace sporvel {
namespace glue {
namespace {

// Read access to the values of a layer as the checks see them: R's NA and
// NaN as NaN.
class LayerValues {
 public:
  explicit LayerValues(SEXP values) {
    if (isCells(values)) {
      real_ = cellValues(values, n_);
      if (real_ == nullptr)
        Rf_error("internal: the cells of a layer were released or never filled.");
    } else if (TYPEOF(values) == REALSXP) {
      real_ = REAL(values);
      n_ = static_cast<size_t>(XLENGTH(values));
    } else if (TYPEOF(values) == INTSXP || TYPEOF(values) == LGLSXP) {
      int_ = TYPEOF(values) == INTSXP ? INTEGER(values) : LOGICAL(values);
      n_ = static_cast<size_t>(XLENGTH(values));
    } else {
      Rf_error("internal: a layer's values must be numbers or a buffer of cells.");
    }
  }
  size_t size() const { return n_; }
  double operator[](size_t i) const {
    if (real_ != nullptr) return real_[i];
    return int_[i] == NA_INTEGER ? NAN : static_cast<double>(int_[i]);
  }

 private:
  const double* real_ = nullptr;
  const int* int_ = nullptr;
  size_t n_ = 0;
};

inline bool isNoData(double v) { return std::isnan(v) || v == kNoData; }

}  // namespace
}  // namespace glue
}  // namespace sporvel

// What the layers of a run mean together, cell by cell, for the warnings
// about inputs that run but cannot show what was meant:
// c(ini_data, ini_present, ini_on_barrier, ini_unsuitable, loss): the cells
// where iniDist has data; those it marks present off barrier cells; those
// it marks present on barrier cells; the present ones off barrier cells that
// the first suitability grid makes unsuitable; and 1 when some cell with
// data, off barrier cells, is made unsuitable by some suitability grid (no
// data, 0, or below rcThreshold when it is above 0), else 0; and, when
// there is none, 1 when some such cell is below full suitability (1000).
// The search stops at the first unsuitable cell: a run with a 0 anywhere
// pays for little more than a pass over iniDist.
extern "C" SEXP svr_scan_joint(SEXP ini, SEXP hsList, SEXP barrier, SEXP rcArg) {
  using sporvel::glue::isNoData;
  using sporvel::glue::LayerValues;
  if (TYPEOF(hsList) != VECSXP || XLENGTH(hsList) < 1)
    Rf_error("internal: svr_scan_joint takes a list of suitability layers.");
  const double rc = Rf_asReal(rcArg);
  const LayerValues iniValues(ini);
  const size_t n = iniValues.size();
  std::vector<LayerValues> hs;
  for (R_xlen_t j = 0; j < XLENGTH(hsList); ++j) {
    hs.emplace_back(VECTOR_ELT(hsList, j));
    if (hs.back().size() != n) Rf_error("internal: the layers differ in size.");
  }
  const bool hasBarrier = barrier != R_NilValue;
  const LayerValues barrierValues(hasBarrier ? barrier : ini);
  if (barrierValues.size() != n) Rf_error("internal: the layers differ in size.");
  auto unsuitable = [rc](double v) { return isNoData(v) || v <= 0.0 || (rc > 0.0 && v < rc); };
  auto open = [&](size_t i) {
    return !isNoData(iniValues[i]) && !(hasBarrier && barrierValues[i] == 1.0);
  };
  double iniData = 0, present = 0, onBarrier = 0, presentUnsuitable = 0;
  for (size_t i = 0; i < n; ++i) {
    const double v = iniValues[i];
    if (isNoData(v)) continue;
    ++iniData;
    if (v != 1.0) continue;
    if (hasBarrier && barrierValues[i] == 1.0) {
      ++onBarrier;
    } else {
      ++present;
      if (unsuitable(hs[0][i])) ++presentUnsuitable;
    }
  }
  bool loss = false, belowFull = false;
  for (size_t j = 0; j < hs.size() && !loss; ++j) {
    for (size_t i = 0; i < n; ++i) {
      const double h = hs[j][i];
      if (unsuitable(h) && open(i)) {
        loss = true;
        break;
      }
      if (!belowFull && h < sporvel::codes::kSuitabilityScale && open(i)) belowFull = true;
    }
  }
  SEXP out = PROTECT(Rf_allocVector(REALSXP, 6));
  double* o = REAL(out);
  o[0] = iniData;
  o[1] = present;
  o[2] = onBarrier;
  o[3] = presentUnsuitable;
  o[4] = loss ? 1.0 : 0.0;
  o[5] = belowFull ? 1.0 : 0.0;
  SEXP names = PROTECT(Rf_allocVector(STRSXP, 6));
  const char* keys[] = {"ini_data",       "ini_present", "ini_on_barrier",
                        "ini_unsuitable", "loss",        "below_full"};
  for (int i = 0; i < 6; ++i) SET_STRING_ELT(names, i, Rf_mkChar(keys[i]));
  Rf_setAttrib(out, R_NamesSymbol, names);
  UNPROTECT(2);
  return out;
}

// Suitability as the user asked it to be read, before the checks: data
// cells below `below` (when above 0) become 0, then, with a finite `scale`,
// every data cell is multiplied by it and rounded to the nearest whole
// number, halves up. No data (NA, -9999) stays as it is. A buffer of cells
// is changed in place (it belongs to this run alone); R values give a new
// double vector.
extern "C" SEXP svr_hs_transform(SEXP values, SEXP belowArg, SEXP scaleArg) {
  using sporvel::glue::isNoData;
  const double below = Rf_asReal(belowArg), scale = Rf_asReal(scaleArg);
  const bool floorLow = below > 0.0, rescale = std::isfinite(scale);
  auto apply = [&](double v) {
    if (isNoData(v)) return v;
    if (floorLow && v < below) v = 0.0;
    if (rescale) v = std::floor(v * scale + 0.5);
    return v;
  };
  if (sporvel::glue::isCells(values)) {
    size_t n = 0;
    double* v = const_cast<double*>(sporvel::glue::cellValues(values, n));
    if (v == nullptr) Rf_error("internal: the cells of a layer were released or never filled.");
    for (size_t i = 0; i < n; ++i) v[i] = apply(v[i]);
    return values;
  }
  const sporvel::glue::LayerValues in(values);
  const size_t n = in.size();
  SEXP out = PROTECT(Rf_allocVector(REALSXP, static_cast<R_xlen_t>(n)));
  double* o = REAL(out);
  for (size_t i = 0; i < n; ++i) {
    const double v = in[i];
    o[i] = std::isnan(v) ? NA_REAL : apply(v);
  }
  UNPROTECT(1);
  return out;
}

// A layer's values (as a new double vector) with no data wherever `mask`
// has none: a rasterised outline takes the study area of the grid it was
// drawn on.
extern "C" SEXP svr_mask_no_data(SEXP values, SEXP mask) {
  const sporvel::glue::LayerValues in(values), m(mask);
  const size_t n = in.size();
  if (m.size() != n) Rf_error("internal: the layers differ in size.");
  SEXP out = PROTECT(Rf_allocVector(REALSXP, static_cast<R_xlen_t>(n)));
  double* o = REAL(out);
  for (size_t i = 0; i < n; ++i) {
    const double v = in[i];
    o[i] = std::isnan(v) || sporvel::glue::isNoData(m[i]) ? NA_REAL : v;
  }
  UNPROTECT(1);
  return out;
}
