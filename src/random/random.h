// The random generator: a run's own (Generator) and the process-wide one
// (each thread's own) that the exported model functions draw from; the
// uniform draw and the rounding rule.
//
// The generator is a fixed linear congruential one (not the C library's rand,
// whose range and sequence differ between platforms), so a run with a given
// seed draws the same sequence everywhere.
#ifndef SPORVEL_RANDOM_H
#define SPORVEL_RANDOM_H

#include <cfloat>
#include <cmath>
#include <cstdint>

// Every draw compared with a probability, and every probability, must be
// rounded to double precision at each operation, as on every platform with
// SSE2 or a like unit. x87 arithmetic carries excess precision and would
// decide other outcomes silently; the build systems select SSE2 where the
// processor has it, and a build that still has excess precision stops here.
#if !defined(FLT_EVAL_METHOD) || FLT_EVAL_METHOD != 0
#error \
    "Sporvel needs floating-point arithmetic without excess precision (FLT_EVAL_METHOD 0): on 32-bit x86 compile with -msse2 -mfpmath=sse."
#endif

#include "codes/codes.h"

namespace sporvel {

constexpr int kRandMax = 32767;
static_assert(codes::kDrawDivisor == kRandMax, "the draw runs from 0.0 to 1.0");
// The generator's step: state * kRandMul + kRandAdd, modulo 2^32.
constexpr std::uint32_t kRandMul = 1103515245u;
constexpr std::uint32_t kRandAdd = 12345u;

// Sets the generator's state to the seed.
void seedRandom(std::uint32_t seed);

// Seeds the generator for one svMigrate or genClust call: with the seed fixed
// by svSetSeed when there is one, else with the current time in seconds.
void seedRandomForCall();
// The seed that seedRandomForCall uses.
std::uint32_t seedForCall();

// The value the generator yields on reaching this state, 0 to 32767.
inline int valueOfState(std::uint32_t state) { return static_cast<int>((state >> 16) & 0x7FFFu); }

// One step of the generator on the given state: its next value. Inline: the
// dispersal passes draw once per candidate source.
inline int advanceRandom(std::uint32_t& state) {
  state = state * kRandMul + kRandAdd;
  return valueOfState(state);
}

// A generator of its own (a run's, in its context): the same sequence as the
// process-wide one from the same seed.
struct Generator {
  std::uint32_t state = 1;  // an unseeded generator starts from 1
  int next() { return advanceRandom(state); }
  double uniform();
};

namespace detail {
// The process-wide generator, each thread's own; only this header and
// random.cpp touch it.
extern thread_local Generator processRandom;
}  // namespace detail

// The process-wide generator, for the exported functions and the callers
// that draw from it (svSetSeed's seed through seedRandomForCall).
inline Generator& processGenerator() { return detail::processRandom; }

// Next value of the process-wide generator.
inline int nextRandom() { return detail::processRandom.next(); }

// A generator value as a uniform draw: divided by 32767.0, so 0.0 to 1.0,
// both included.
inline double drawValue(int value) { return value / codes::kDrawDivisor; }

// The next value as a uniform draw.
inline double uniformDraw() { return drawValue(nextRandom()); }
inline double Generator::uniform() { return drawValue(next()); }

// Nearest integer, halves away from zero (as std::round, for values within
// the int range). Inline, without the library call: x minus its truncation
// is exact, so comparing it with one half decides exactly.
inline int roundHalfAway(double x) {
  const double whole = static_cast<double>(static_cast<std::int64_t>(x));
  const double fraction = x - whole;
  return static_cast<int>(whole) + (fraction >= 0.5) - (fraction <= -0.5);
}

}  // namespace sporvel

#endif
