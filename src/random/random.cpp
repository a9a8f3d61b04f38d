/*
 * Picks a call's seed, the fixed one or else the clock's, and sets the calling thread's generator
 * to it.
 */
#include "random/random.h"

#include <ctime>

#include "sporvel.h"

namespace sporvel {
namespace {

int fixedSeed = -1;  // below 0: seed by the time

}  // namespace

namespace detail {
thread_local Generator processRandom;
}  // namespace detail

void seedRandom(std::uint32_t seed) { detail::processRandom.state = seed; }

std::uint32_t seedForCall() {
  return fixedSeed >= 0 ? static_cast<std::uint32_t>(fixedSeed)
                        : static_cast<std::uint32_t>(std::time(nullptr));
}

void seedRandomForCall() { seedRandom(seedForCall()); }

}  // namespace sporvel

extern "C" void svSetSeed(int* seed) {
  // A seed of -5 is stored as -1 and brings back seeding by time; 0 counts as fixed.
  if (seed != nullptr) sporvel::fixedSeed = *seed < 0 ? -1 : *seed;
}
