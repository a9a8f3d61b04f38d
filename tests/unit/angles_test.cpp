// The long-distance angle table against values of higher precision.
#include "angles/angles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iostream>

namespace sporvel {
namespace {

std::uint64_t bitsOf(double value) {
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// FNV-1a over the eight little-endian bytes of each value.
void digestInto(std::uint64_t& digest, double value) {
  const std::uint64_t bits = bitsOf(value);
  for (int i = 0; i < 8; ++i) {
    digest ^= (bits >> (8 * i)) & 0xFF;
    digest *= 0x100000001B3ull;
  }
}

TEST(AngleTable, EqualsTheExactValuesRoundedAtEveryAngle) {
  // The digest of cos, sin of every angle in turn, each the exact value
  // rounded to nearest, as tools/angle-reference.py computes them in exact
  // integer arithmetic.
  std::uint64_t digest = 0xCBF29CE484222325ull;
  for (int v = 0; v < kAngleCount; ++v) {
    digestInto(digest, cosSinOfDraw(v).cos);
    digestInto(digest, cosSinOfDraw(v).sin);
  }
  EXPECT_EQ(digest, 0x0b96a40125a88fa3ull);

  // A few of them as that script prints them.
  const struct {
    int v;
    double cos, sin;
  } samples[] = {
      {0, 1.0, 0.0},
      {1, 0x1.ffffff6213a31p-1, 0x1.9222d816c5fe9p-13},
      {8192, -0x1.917dedccab70bp-15, 0x1.fffffff629510p-1},
      {16383, -0x1.ffffffd864805p-1, 0x1.92c7c2a69f5bbp-14},
      {16384, -0x1.ffffffd8a543fp-1, -0x1.917dedc4f4613p-14},
      {32767, 0x1.ffffffffffe57p-1, -0x1.49d4e1c46983ep-22},
  };
  for (const auto& s : samples) {
    EXPECT_EQ(bitsOf(cosSinOfDraw(s.v).cos), bitsOf(s.cos)) << s.v;
    EXPECT_EQ(bitsOf(cosSinOfDraw(s.v).sin), bitsOf(s.sin)) << s.v;
  }
}

// The double nearest to x when x (of more precision) decides it: false when
// x lies so close to the midpoint of two doubles that its own error could be
// on the other side.
bool decidedRounding(long double x, double& nearest) {
  nearest = static_cast<double>(x);
  const double other =
      std::nextafter(nearest, x > static_cast<long double>(nearest) ? HUGE_VAL : -HUGE_VAL);
  const long double mid = (static_cast<long double>(nearest) + other) / 2;
  const long double margin = std::fabs(x) * 8 * LDBL_EPSILON;
  return std::fabs(x - mid) > margin;
}

TEST(AngleTable, AgreesWithLongDoubleWhereThatDecides) {
  if (LDBL_MANT_DIG < DBL_MANT_DIG + 8) GTEST_SKIP() << "long double is no wider than double here";
  // Emulators may compute long double in double precision (valgrind does).
  volatile long double one = 1.0L;
  if (one + LDBL_EPSILON == one) GTEST_SKIP() << "long double arithmetic is not wider here";
#if defined(__MINGW32__)
  // Its cosl and sinl miss by hundreds of double units near 2 pi (seen under
  // wine): no reference there; the digest above still holds.
  GTEST_SKIP() << "mingw's long double cos and sin are not accurate enough to decide";
#endif
  int decided = 0;
  for (int v = 0; v < kAngleCount; ++v) {
    const long double angle = angleOfDraw(v);
    const CosSin& t = cosSinOfDraw(v);
    double c, s;
    if (decidedRounding(std::cos(angle), c)) {
      ++decided;
      EXPECT_EQ(bitsOf(t.cos), bitsOf(c)) << v;
    }
    if (decidedRounding(std::sin(angle), s)) {
      ++decided;
      EXPECT_EQ(bitsOf(t.sin + 0.0), bitsOf(s + 0.0)) << v;
    }
  }
  // With 11 bits beyond a double (x86's long double) about 1 in 60 values
  // lies too near a midpoint to be decided.
  EXPECT_GT(decided, 2 * kAngleCount * 95 / 100);
}

TEST(AngleTable, MethodMatchesTheTableAndKnownValues) {
  for (int v = 0; v < kAngleCount; v += 97) {
    const CosSin direct = exactCosSin(angleOfDraw(v));
    EXPECT_EQ(bitsOf(direct.cos), bitsOf(cosSinOfDraw(v).cos)) << v;
    EXPECT_EQ(bitsOf(direct.sin), bitsOf(cosSinOfDraw(v).sin)) << v;
  }
  // Angles at and near the multiples of pi/2, where the reduction cancels.
  EXPECT_EQ(exactCosSin(0x1.921fb54442d18p+0).cos, 0x1.1a62633145c07p-54);
  EXPECT_EQ(exactCosSin(0x1.921fb54442d18p+1).sin, 0x1.1a62633145c07p-53);
  EXPECT_EQ(exactCosSin(0.5).sin, 0x1.eaee8744b05fp-2);
}

// The runs take the table, never the platform's std::cos and std::sin,
// which need not round alike everywhere. Where the platform's library is
// faithful (glibc's is, on every processor CI runs), it can differ from the
// correctly rounded table only by rounding the other way: one unit in the
// last place and never in sign. More than that means the table holds other
// angles than the runs form, or other values. Elsewhere (mingw's sin misses
// by over a hundred units near multiples of pi) the differences are only
// reported.
TEST(AngleTable, ReportsWhetherThePlatformLibraryAgrees) {
  int cosDiffer = 0, sinDiffer = 0;
  std::uint64_t worst = 0;
  const auto unitsApart = [](double a, double b) -> std::uint64_t {
    if (std::signbit(a) != std::signbit(b)) return a == b ? 0 : ~std::uint64_t{0};
    const std::uint64_t x = bitsOf(a), y = bitsOf(b);
    return x > y ? x - y : y - x;
  };
  for (int v = 0; v < kAngleCount; ++v) {
    const double angle = angleOfDraw(v);
    const CosSin& t = cosSinOfDraw(v);
    cosDiffer += std::cos(angle) != t.cos;
    sinDiffer += std::sin(angle) != t.sin;
    worst =
        std::max({worst, unitsApart(std::cos(angle), t.cos), unitsApart(std::sin(angle), t.sin)});
  }
  std::cout << "[ angles   ] std::cos differs from the table at " << cosDiffer
            << " angles, std::sin at " << sinDiffer << " of " << kAngleCount << ", by at most "
            << worst << " units in the last place\n";
  RecordProperty("cos_differences", cosDiffer);
  RecordProperty("sin_differences", sinDiffer);
#if defined(__GLIBC__)
  EXPECT_LE(worst, 1u);
  // A faithful library rounds the other way only near a midpoint: rarely.
  EXPECT_LT(cosDiffer + sinDiffer, 2 * kAngleCount / 100);
#endif
}

}  // namespace
}  // namespace sporvel
