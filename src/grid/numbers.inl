// Whole-number helpers of the grid readers (grid_io.cpp and the threaded
// reader in grid_parallel.cpp), included inside their anonymous namespace:
// eight characters tested and converted at once within a 64-bit word.

using bits::eightBytes;
using bits::kEachByte;

// Nonzero in every byte of word that is not a digit: a byte is a digit when
// its high half is 3 both as it is and plus 6. A carry out of a byte plus 6
// only disturbs the bytes after a non-digit.
inline uint64_t nonDigitBytes(uint64_t word) {
  const uint64_t high = 0xF0 * kEachByte, three = 0x30 * kEachByte;
  return ((word & high) ^ three) | (((word + 6 * kEachByte) & high) ^ three);
}

// The number of digits that text (8 readable characters) starts with, when
// a non-digit follows within the eight; else -1.
inline int shortDigitRun(const char* text) {
  const uint64_t others = bits::nonzeroBytes(nonDigitBytes(eightBytes(text)));
  return others == 0 ? -1 : bits::lowestBit(others) / 8;
}

// The value of the first `length` (1 to 7) characters of word, digits:
// moved to the top of the word as if after leading zeros, then pairs, fours
// and eights of digits combined.
inline uint64_t digitsValueOf(uint64_t word, int length) {
  word -= 0x30 * kEachByte;  // a borrow only disturbs the bytes after the digits
  word <<= 8 * (8 - length);
  word = (word * 10 + (word >> 8)) & 0x00FF00FF00FF00FFull;
  word = (word * 100 + (word >> 16)) & 0x0000FFFF0000FFFFull;
  return (word * 10000 + (word >> 32)) & 0xFFFFFFFFull;
}

inline uint64_t digitsValue(const char* text, int length) {
  return digitsValueOf(eightBytes(text), length);
}

// A run of `length` characters without white space (8 readable from text)
// that is 1 to 7 digits, maybe after a '-': its value.
inline bool plainNumber(const char* text, int length, int& value) {
  uint64_t word = eightBytes(text);
  const bool negative = (word & 0xFF) == '-';
  if (negative) {
    word >>= 8;
    --length;
  }
  if (length < 1 || length > 7) return false;
  if ((nonDigitBytes(word) & ((uint64_t{1} << (8 * length)) - 1)) != 0) return false;
  const int magnitude = static_cast<int>(digitsValueOf(word, length));
  value = negative ? -magnitude : magnitude;
  return true;
}
