// The angle table, by double-double arithmetic: every value is carried as an
// unevaluated sum of two doubles (about 106 bits), built from operations
// whose rounding errors are recovered exactly (Knuth's two-sum, Dekker's
// product), so only the final rounding to a double is inexact. The reduction
// by multiples of pi/2 uses pi/2 to about 160 bits, so even an angle close
// to such a multiple keeps its relative accuracy. Over the 32768 angles the
// results are checked against exact values in the unit tests.
#include "angles/angles.h"

#include <array>
#include <cfloat>
#include <cmath>
#include <memory>

namespace sporvel {
namespace {

static_assert(FLT_EVAL_METHOD == 0,
              "The angle table's error-free transformations need every double operation rounded "
              "to double precision.");

struct DD {
  double hi;
  double lo;
};

DD twoSum(double a, double b) {
  const double s = a + b;
  const double bb = s - a;
  const double err = (a - (s - bb)) + (b - bb);
  return {s, err};
}

DD quickTwoSum(double a, double b) {  // |a| >= |b|
  const double s = a + b;
  return {s, b - (s - a)};
}

// Splits a into two halves of 26 bits (Veltkamp), so that their products are
// exact.
void split(double a, double& hi, double& lo) {
  const double t = 134217729.0 * a;  // 2^27 + 1
  hi = t - (t - a);
  lo = a - hi;
}

DD twoProd(double a, double b) {
  const double p = a * b;
  double ah, al, bh, bl;
  split(a, ah, al);
  split(b, bh, bl);
  const double err = ((ah * bh - p) + ah * bl + al * bh) + al * bl;
  return {p, err};
}

DD add(DD a, DD b) {
  DD s = twoSum(a.hi, b.hi);
  const DD t = twoSum(a.lo, b.lo);
  s.lo += t.hi;
  s = quickTwoSum(s.hi, s.lo);
  s.lo += t.lo;
  return quickTwoSum(s.hi, s.lo);
}

DD mul(DD a, DD b) {
  DD p = twoProd(a.hi, b.hi);
  p.lo += a.hi * b.lo + a.lo * b.hi;
  return quickTwoSum(p.hi, p.lo);
}

DD divideBy(DD a, double b) {
  const double q1 = a.hi / b;
  DD r = add(a, DD{-twoProd(q1, b).hi, -twoProd(q1, b).lo});
  const double q2 = r.hi / b;
  r = add(r, DD{-twoProd(q2, b).hi, -twoProd(q2, b).lo});
  const double q3 = r.hi / b;
  return add(quickTwoSum(q1, q2), DD{q3, 0.0});
}

DD negate(DD a) { return {-a.hi, -a.lo}; }

// pi/2 as the sum of three doubles.
constexpr double kHalfPi1 = 0x1.921fb54442d18p+0;
constexpr double kHalfPi2 = 0x1.1a62633145c07p-54;
constexpr double kHalfPi3 = -0x1.f1976b7ed8fbcp-110;

// 1/k! for k = 0 to kTerms - 1; the series stops where a term of an argument
// up to a little over pi/4 is below 2^-120.
constexpr int kTerms = 34;

struct InverseFactorials {
  std::array<DD, kTerms> value;
  InverseFactorials() {
    value[0] = {1.0, 0.0};
    for (int k = 1; k < kTerms; ++k) value[k] = divideBy(value[k - 1], k);
  }
};

const InverseFactorials& inverseFactorials() {
  static const InverseFactorials table;
  return table;
}

// The cosine and sine of r (|r| up to a little over pi/4) by their Taylor
// series, the terms summed from the smallest.
void seriesCosSin(DD r, DD& c, DD& s) {
  const InverseFactorials& f = inverseFactorials();
  std::array<DD, kTerms> power;
  power[0] = {1.0, 0.0};
  for (int k = 1; k < kTerms; ++k) power[k] = mul(power[k - 1], r);
  c = {0.0, 0.0};
  s = {0.0, 0.0};
  for (int k = kTerms - 1; k >= 0; --k) {
    DD term = mul(power[k], f.value[k]);
    if (k % 4 >= 2) term = negate(term);
    if (k % 2 == 0)
      c = add(c, term);
    else
      s = add(s, term);
  }
}

struct Table {
  std::array<CosSin, kAngleCount> entries;
  Table() {
    for (int v = 0; v < kAngleCount; ++v) entries[v] = exactCosSin(angleOfDraw(v));
  }
};

}  // namespace

CosSin exactCosSin(double angle) {
  // angle = k * pi/2 + r, with r near [-pi/4, pi/4]; k from 0 to 4.
  const int k = static_cast<int>(std::floor(angle / kHalfPi1 + 0.5));
  const double kd = static_cast<double>(k);
  DD r = twoSum(angle, -twoProd(kd, kHalfPi1).hi);
  r = add(r, DD{-twoProd(kd, kHalfPi1).lo, 0.0});
  r = add(r, negate(twoProd(kd, kHalfPi2)));
  r = add(r, DD{-kd * kHalfPi3, 0.0});
  DD c, s;
  seriesCosSin(r, c, s);
  // Rounding the normalised pair to its high part rounds it to nearest.
  switch (((k % 4) + 4) % 4) {
    case 1:
      return {-s.hi + 0.0, c.hi};
    case 2:
      return {-c.hi, -s.hi + 0.0};
    case 3:
      return {s.hi, -c.hi};
    default:
      return {c.hi, s.hi};
  }
}

const CosSin& cosSinOfDraw(int v) {
  static const std::unique_ptr<const Table> table = std::make_unique<const Table>();
  return table->entries[static_cast<size_t>(v)];
}

}  // namespace sporvel
