// Whole-number helpers of the grid readers (grid_io.cpp and the threaded
// reader in grid_parallel.cpp), included inside their anonymous namespace
// (after <emmintrin.h> where the processor has it), so that the hot loops
// of both inline them: eight characters tested and converted at once within
// a 64-bit word, and the white space of 64 characters found at once.

using bits::eightBytes;
using bits::kEachByte;

// The hot loops' parts inline into each reader that uses them, the int one
// and the 16-bit one alike: with two callers the compiler would otherwise
// call them, and the int reader would lose speed to the 16-bit one's being.
// A reader's loop over the rows stays a function of its own, where its
// cursor has the registers to itself.
#if !defined(SPORVEL_GRID_INLINE)
#if defined(__GNUC__)
#define SPORVEL_GRID_INLINE inline __attribute__((always_inline))
#define SPORVEL_GRID_OWN_FUNCTION __attribute__((noinline))
#else
#define SPORVEL_GRID_INLINE inline
#define SPORVEL_GRID_OWN_FUNCTION
#endif
#endif

// 16-bit rows go through the int readers and writers in pieces of this
// many cells, converted on the way: one loop reads (and one formats) both.
constexpr int kCellPiece = 1024;

// n ints into 16-bit cells, each saturated (saturated16), 8 at a time
// where the processor packs them so.
inline void saturateInto(const int* in, size_t n, std::int16_t* out) {
  size_t k = 0;
#if defined(__SSE2__) || defined(_M_X64)
  for (; k + 8 <= n; k += 8) {
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + k));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + k + 4));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), _mm_packs_epi32(low, high));
  }
#endif
  for (; k < n; ++k) out[k] = saturated16(in[k]);
}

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

// Bit i set when character i of the 64 is white space (' ', or '\t' to
// '\r'), 8 at a time within a word (no carry crosses a byte).
inline uint64_t portableSpaceBits(const char* text) {
  uint64_t spaces = 0;
  const uint64_t low7 = 0x7F * kEachByte, top = 0x80 * kEachByte;
  for (int i = 0; i < 8; ++i) {
    const uint64_t word = eightBytes(text + 8 * i);
    const uint64_t isBlank = ~bits::nonzeroBytes(word ^ (0x20 * kEachByte)) & top;
    const uint64_t atLeast9 = (word & low7) + (0x80 - 9) * kEachByte;
    const uint64_t atLeast14 = (word & low7) + (0x80 - 14) * kEachByte;
    const uint64_t isControl = atLeast9 & ~atLeast14 & ~word & top;
    spaces |= uint64_t{bits::topBitsOfBytes(isBlank | isControl)} << (8 * i);
  }
  return spaces;
}

// The same, 16 characters at a time where the processor compares them so.
inline uint64_t blockSpaceBits(const char* text) {
#if defined(__SSE2__) || defined(_M_X64)
  uint64_t spaces = 0;
  const __m128i blank = _mm_set1_epi8(' '), belowTab = _mm_set1_epi8('\t' - 1),
                aboveReturn = _mm_set1_epi8('\r' + 1);
  for (int i = 0; i < 4; ++i) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + 16 * i));
    // Signed comparisons: bytes from 0x80 are negative, below '\t'.
    const __m128i control =
        _mm_and_si128(_mm_cmpgt_epi8(v, belowTab), _mm_cmpgt_epi8(aboveReturn, v));
    const __m128i space = _mm_or_si128(_mm_cmpeq_epi8(v, blank), control);
    spaces |= uint64_t{static_cast<uint32_t>(_mm_movemask_epi8(space))} << (16 * i);
  }
  return spaces;
#else
  return portableSpaceBits(text);
#endif
}
