// The cosines and sines of the long-distance angles.
//
// The angle of a seed takes only 32768 values, one per draw value v:
// (v / 32767.0) * 6.283185. Their cosines and sines come from a table that
// the library computes itself, correctly rounded, instead of from the
// platform's maths library, whose cos and sin need not round alike
// everywhere: so the same draws give the same offsets on every platform.
#ifndef SPORVEL_ANGLES_H
#define SPORVEL_ANGLES_H

#include "codes/codes.h"

namespace sporvel {

struct CosSin {
  double cos;
  double sin;
};

// The model's full turn, slightly below 2 pi.
constexpr double kFullTurn = 6.283185;

// The number of draw values, and so of angles.
constexpr int kAngleCount = 32768;

// The angle of draw value v (0 to 32767), formed as the model forms it.
inline double angleOfDraw(int v) { return v / codes::kDrawDivisor * kFullTurn; }

// The cosine and sine of angleOfDraw(v), each the double nearest to the
// exact value. The table is built once, at the first call (thread-safe), and
// never changes.
const CosSin& cosSinOfDraw(int v);

// The same, computed afresh for any angle from 0 to 7 by the table's method
// (double-double arithmetic): for the tests.
CosSin exactCosSin(double angle);

}  // namespace sporvel

#endif
