// The process-wide random generator, the uniform draw and the rounding rule.
//
// The generator is a fixed linear congruential one (not the C library's rand,
// whose range and sequence differ between platforms), so a run with a given
// seed draws the same sequence everywhere.
#ifndef SPORVEL_RANDOM_H
#define SPORVEL_RANDOM_H

#include <cmath>
#include <cstdint>

namespace sporvel {

constexpr int kRandMax = 32767;

// Sets the generator's state to the seed.
void seedRandom(std::uint32_t seed);

// Seeds the generator for one svMigrate or genClust call: with the seed fixed
// by svSetSeed when there is one, else with the current time in seconds.
void seedRandomForCall();

// Next value, 0 to 32767 inclusive.
int nextRandom();

// Next value divided by 32767.0: 0.0 to 1.0, both included.
inline double uniformDraw() { return nextRandom() / 32767.0; }

// Nearest integer, halves away from zero.
inline int roundHalfAway(double x) { return static_cast<int>(std::round(x)); }

}  // namespace sporvel

#endif
