// Bit and byte helpers of the fast loops (the dispersal engine, the grid
// reader): portable forms of what processors do in one instruction, and
// tests of eight bytes at once within a 64-bit word.
#ifndef SPORVEL_BITS_H
#define SPORVEL_BITS_H

#include <cstdint>

namespace sporvel {
namespace bits {

constexpr std::uint64_t kEachByte = 0x0101010101010101ull;

// Index of the lowest set bit (bits not 0).
inline int lowestBit(std::uint64_t bits) {
#if defined(__GNUC__)
  return __builtin_ctzll(bits);
#else
  int bit = 0;
  for (; (bits & 1u) == 0; bits >>= 1) ++bit;
  return bit;
#endif
}

// The number of set bits.
inline int popCount(std::uint64_t bits) {
#if defined(__GNUC__)
  return __builtin_popcountll(bits);
#else
  int n = 0;
  for (; bits != 0; bits &= bits - 1) ++n;
  return n;
#endif
}

// Eight bytes as one word, byte i in bits 8i to 8i + 7 (the same on every
// byte order; compilers make it one load).
inline std::uint64_t eightBytes(const unsigned char* b) {
  return std::uint64_t{b[0]} | std::uint64_t{b[1]} << 8 | std::uint64_t{b[2]} << 16 |
         std::uint64_t{b[3]} << 24 | std::uint64_t{b[4]} << 32 | std::uint64_t{b[5]} << 40 |
         std::uint64_t{b[6]} << 48 | std::uint64_t{b[7]} << 56;
}
inline std::uint64_t eightBytes(const char* text) {
  return eightBytes(reinterpret_cast<const unsigned char*>(text));
}

// The top bit of every nonzero byte of word, the rest 0 (no carry crosses a
// byte: the low seven bits plus 0x7F stay below 0x100).
inline std::uint64_t nonzeroBytes(std::uint64_t word) {
  constexpr std::uint64_t kLow7 = 0x7F * kEachByte;
  return (((word & kLow7) + kLow7) | word) & ~kLow7;
}

// The top bits of the bytes of `top` (its other bits 0) as eight bits, bit i
// from byte i.
inline unsigned topBitsOfBytes(std::uint64_t top) {
  return static_cast<unsigned>((((top >> 7) * 0x0102040810204080ull) >> 56));
}

}  // namespace bits
}  // namespace sporvel

#endif
