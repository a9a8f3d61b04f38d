/*
 * Takes numbers, words and literal text off a string or an open stream, one character at a time.
 * The string versions move pos past what they accept and do not put it back on failure, so a
 * caller that wants to try something else must keep its own copy. Both scanFloat versions skip
 * white space, feed a FloatSyntax until it refuses a character, and convert the collected text
 * with toFloat only if complete() agrees. The stream versions push the refused character back for
 * the next read.
 */
#include <cstdint>
#include <cstdlib>

#include "params/params.h"

namespace sporvel {
namespace scan {

namespace {

bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

char toLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool isNanChar(char c) {
  return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

constexpr char kInfinity[] = "infinity";
constexpr char kNan[] = "nan";

}  // namespace

void skipSpace(std::string_view text, size_t& pos) {
  while (pos < text.size() && isSpace(text[pos])) ++pos;
}

// A mismatch leaves pos after the part that matched: "abc" against "abd" returns false with pos
// two further on. An empty literal matches anywhere, even at the end.
bool matchLiteral(std::string_view text, size_t& pos, std::string_view literal) {
  for (char c : literal) {
    if (pos >= text.size() || text[pos] != c) return false;
    ++pos;
  }
  return true;
}

IntResult scanInt(std::string_view text, size_t& pos, int& value) {
  skipSpace(text, pos);
  bool negative = false;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    negative = text[pos] == '-';
    ++pos;
  }
  if (pos >= text.size() || !isDigit(text[pos])) return IntResult::kNoNumber;
  // The magnitude saturates just above 2^31, so any digit count is safe.
  constexpr uint64_t kLimit = 2147483648u;
  uint64_t magnitude = 0;
  while (pos < text.size() && isDigit(text[pos])) {
    // The last update starts from at most 2147483648 and so gives at most 21474836489, well within
    // 64 bits. Later digits are consumed but not counted.
    if (magnitude <= kLimit) magnitude = magnitude * 10 + static_cast<uint64_t>(text[pos] - '0');
    ++pos;
  }
  // The limit itself fits only with a minus sign: "-2147483648" is accepted, "2147483648" is out
  // of range. The negation below is done in 64 bits because int cannot hold the positive value.
  if (magnitude > kLimit || (!negative && magnitude == kLimit)) return IntResult::kOutOfRange;
  value =
      negative ? static_cast<int>(-static_cast<int64_t>(magnitude)) : static_cast<int>(magnitude);
  return IntResult::kOk;
}

bool scanWord(std::string_view text, size_t& pos, std::string_view& word) {
  skipSpace(text, pos);
  const size_t start = pos;
  while (pos < text.size() && !isSpace(text[pos])) ++pos;
  // The word is a view into text, not a copy, so it lasts only as long as the characters behind
  // text.
  word = text.substr(start, pos - start);
  return pos > start;
}

// A refused character leaves the state as it was, so complete() still judges the prefix before it.
// "1.5e3" passes through kInt, kFrac, kFrac, kExpMark and kExp.
bool FloatSyntax::feed(char c) {
  const char lower = toLower(c);
  switch (state_) {
    case kStart:
      if (c == '+' || c == '-') {
        state_ = kSign;
        return true;
      }
      [[fallthrough]];
    case kSign:
      if (c == '0') {
        state_ = kZero;
      } else if (isDigit(c)) {
        state_ = kInt;
      } else if (c == '.') {
        // A leading dot needs a digit after it, so "." is no number, while "5." is one because
        // kInt goes straight to kFrac.
        state_ = kDot;
      } else if (lower == 'i' || lower == 'n') {
        word_ = lower == 'i' ? kInfinity : kNan;
        wordPos_ = 1;
        state_ = kWord;
      } else {
        return false;
      }
      return true;
    case kZero:
      // Only a single leading zero can open a hexadecimal number; in "00x1" the second zero has
      // moved on to kInt, which refuses the x.
      if (lower == 'x') {
        state_ = kHexMark;
        return true;
      }
      [[fallthrough]];
    case kInt:
      if (isDigit(c)) {
        state_ = kInt;
      } else if (c == '.') {
        state_ = kFrac;
      } else if (lower == 'e') {
        state_ = kExpMark;
      } else {
        return false;
      }
      return true;
    case kDot:
      if (!isDigit(c)) return false;
      state_ = kFrac;
      return true;
    case kFrac:
      if (isDigit(c)) return true;
      if (lower != 'e') return false;
      state_ = kExpMark;
      return true;
    // Not a complete state: "1e" fails as a whole instead of giving 1, since the e has already
    // been taken.
    case kExpMark:
      if (c == '+' || c == '-') {
        state_ = kExpSign;
        return true;
      }
      [[fallthrough]];
    case kExpSign:
      if (!isDigit(c)) return false;
      state_ = kExp;
      return true;
    case kExp:
      return isDigit(c);
    case kHexMark:
      if (isHex(c)) {
        state_ = kHexInt;
      } else if (c == '.') {
        state_ = kHexDot;
      } else {
        return false;
      }
      return true;
    case kHexInt:
      if (isHex(c)) return true;
      if (c == '.') {
        state_ = kHexFrac;
        return true;
      }
      if (lower != 'p') return false;
      state_ = kBinExpMark;
      return true;
    case kHexDot:
      if (!isHex(c)) return false;
      state_ = kHexFrac;
      return true;
    case kHexFrac:
      if (isHex(c)) return true;
      if (lower != 'p') return false;
      state_ = kBinExpMark;
      return true;
    case kBinExpMark:
      if (c == '+' || c == '-') {
        state_ = kBinExpSign;
        return true;
      }
      [[fallthrough]];
    case kBinExpSign:
      if (!isDigit(c)) return false;
      state_ = kBinExp;
      return true;
    case kBinExp:
      return isDigit(c);
    case kWord:
      // The test for the terminator keeps a null character in the input from matching the end of
      // the word and moving wordPos_ past it.
      if (word_[wordPos_] != '\0' && lower == word_[wordPos_]) {
        ++wordPos_;
        return true;
      }
      if (word_ == kNan && wordPos_ == 3 && c == '(') {
        state_ = kNanChars;
        return true;
      }
      return false;
    case kNanChars:
      if (isNanChar(c)) return true;
      if (c != ')') return false;
      state_ = kNanClosed;
      return true;
    case kNanClosed:
      return false;
  }
  return false;
}

bool FloatSyntax::complete() const {
  switch (state_) {
    case kZero:
    case kInt:
    case kFrac:
    case kExp:
    case kHexInt:
    case kHexFrac:
    case kBinExp:
    case kNanClosed:
      return true;
    case kWord:
      // Length 3 is "inf" or "nan", length 8 is "infinity". Anything between fails: "infin" is no
      // number, but "info" gives infinity and leaves the o.
      return wordPos_ == 3 || (word_ == kInfinity && wordPos_ == 8);
    default:
      return false;
  }
}

float toFloat(const std::string& number) { return std::strtof(number.c_str(), nullptr); }

bool scanFloat(std::string_view text, size_t& pos, float& value) {
  skipSpace(text, pos);
  FloatSyntax syntax;
  const size_t start = pos;
  while (pos < text.size() && syntax.feed(text[pos])) ++pos;
  if (!syntax.complete()) return false;
  // strtof needs a terminating null, which a view into a longer line does not have, hence the
  // copy.
  value = toFloat(std::string(text.substr(start, pos - start)));
  return true;
}

void skipSpace(std::FILE* file) {
  int c;
  while ((c = std::getc(file)) != EOF && isSpace(static_cast<char>(c))) {
  }
  if (c != EOF) std::ungetc(c, file);
}

// Only the mismatching character goes back to the stream; those matched before it stay consumed.
bool matchLiteral(std::FILE* file, std::string_view literal) {
  for (char expected : literal) {
    const int c = std::getc(file);
    if (c == EOF) return false;
    if (static_cast<char>(c) != expected) {
      std::ungetc(c, file);
      return false;
    }
  }
  return true;
}

bool scanFloat(std::FILE* file, float& value) {
  skipSpace(file);
  FloatSyntax syntax;
  std::string number;
  int c;
  // EOF is tested on the int before the cast to char, so feed never sees it and a byte of 255 is
  // not taken for it.
  while ((c = std::getc(file)) != EOF && syntax.feed(static_cast<char>(c)))
    number.push_back(static_cast<char>(c));
  if (c != EOF) std::ungetc(c, file);
  if (!syntax.complete()) return false;
  value = toFloat(number);
  return true;
}

}  // namespace scan
}  // namespace sporvel
