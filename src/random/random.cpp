#include "random/random.h"

#include <ctime>

#include "sporvel.h"

namespace sporvel {
namespace {

std::uint32_t state = 1;  // an unseeded generator starts from 1
int fixedSeed = -1;       // below 0: seed by the time

}  // namespace

void seedRandom(std::uint32_t seed) { state = seed; }

void seedRandomForCall() {
  if (fixedSeed >= 0) {
    seedRandom(static_cast<std::uint32_t>(fixedSeed));
  } else {
    seedRandom(static_cast<std::uint32_t>(std::time(nullptr)));
  }
}

int nextRandom() {
  state = state * 1103515245u + 12345u;
  return static_cast<int>((state >> 16) & 0x7FFFu);
}

}  // namespace sporvel

extern "C" void svSetSeed(int* seed) {
  if (seed != nullptr) sporvel::fixedSeed = *seed < 0 ? -1 : *seed;
}
