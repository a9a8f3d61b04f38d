// The parameter set as a value, its reader and its copy in the exported
// variables of sporvel.h (which only the files that implement them include),
// and the formatted-scanner primitives that every text reader shares.
#ifndef SPORVEL_PARAMS_H
#define SPORVEL_PARAMS_H

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "params/table.h"

namespace sporvel {

// One run's parameters as a value: what a parameter file states, read once
// and passed to what needs it. The exported variables of sporvel.h are a
// copy of it made for the callers of the C interface (svInit).
// Its defaults are the table's (params/table.h).
struct RunParams {
  int nrRows = params::wholeDefault(params::kNrRows);
  int nrCols = params::wholeDefault(params::kNrCols);
  std::string iniDist = params::rule(params::kIniDist).defaultWord;
  std::string hsMap = params::rule(params::kHsMap).defaultWord;
  std::string barrier = params::rule(params::kBarrier).defaultWord;  // base names, as given
  bool useBarrier = false;                                           // a barrier line was read
  int barrierType = params::wholeDefault(params::kBarrierType);      // 1 weak, 2 strong
  int envChgSteps = params::wholeDefault(params::kEnvChgSteps);
  int dispSteps = params::wholeDefault(params::kDispSteps);
  int dispDist = params::wholeDefault(params::kDispDist);
  std::vector<double> dispKernel;  // dispDist entries once read
  int iniMatAge = params::wholeDefault(params::kIniMatAge);
  int fullMatAge = params::wholeDefault(params::kFullMatAge);
  // The entries the file gave: at least max(1, fullMatAge - iniMatAge), the
  // ones the rules index (more when the fullMatAge line came before a
  // raising iniMatAge line).
  std::vector<double> propaguleProd;
  int rcThreshold = params::wholeDefault(params::kRcThreshold);
  double lddFreq = params::realDefault(params::kLddFreq);
  int lddMinDist = params::wholeDefault(params::kLddMinDist);
  int lddMaxDist = params::wholeDefault(params::kLddMaxDist);
  bool fullOutput = params::flagDefault(params::kFullOutput);
  int replicateNb = params::wholeDefault(params::kReplicateNb);
  std::string simulName = params::rule(params::kSimulName).defaultWord;
};

// Reads a parameter file from the table's rules; false after a failure (its
// message given through status.h). params starts from the defaults and
// holds what was read before a failure too (svInit publishes that).
bool readRunParams(const char* path, RunParams& params);

// Sets the exported parameter set to params (svInit's effect on it). The
// arrays get the entries read; after a failed read a continuation that was
// announced but not read still gets an (empty-valued) array, as svInit
// always allocated one.
void publishRunParams(const RunParams& params);

// Frees dispKernel and propaguleProd and sets both to null.
void releaseParamArrays();

}  // namespace sporvel

// Primitives that reproduce the formatted scanner's conversions ("%d", "%s",
// "%f", a blank, literal text) over a line held in memory or over a stream.
// The parameter file and the grid header are read with them; none of them has
// undefined behaviour on out-of-range numbers, and none depends on the locale
// except the final float conversion (R keeps LC_NUMERIC at "C").
namespace sporvel {
namespace scan {

// White space as the "C" locale's isspace sees it.
inline bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
inline bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Skips white space (a blank in a pattern).
void skipSpace(std::string_view text, size_t& pos);

// Matches literal text at pos exactly (no white space skipped first).
bool matchLiteral(std::string_view text, size_t& pos, std::string_view literal);

enum class IntResult { kOk, kNoNumber, kOutOfRange };

// "%d": white space, an optional sign, one or more digits, stopping at the
// first non-digit. A number beyond int32 consumes all its digits and gives
// kOutOfRange with value untouched.
IntResult scanInt(std::string_view text, size_t& pos, int& value);

// "%s": white space, then the longest run of non-white-space characters.
bool scanWord(std::string_view text, size_t& pos, std::string_view& word);

// Tracks whether the characters fed so far are a prefix of a number that a
// "%f" conversion accepts: decimal with optional fraction and exponent,
// hexadecimal, INF, INFINITY, NAN, NAN(chars), each with an optional sign.
// The scanner takes the longest such prefix with one character of look-ahead;
// the conversion succeeds only when that prefix is a complete number.
class FloatSyntax {
 public:
  // True when c extends the prefix (the caller then keeps c).
  bool feed(char c);
  bool complete() const;

 private:
  enum State {
    kStart,
    kSign,
    kZero,
    kInt,
    kDot,
    kFrac,
    kExpMark,
    kExpSign,
    kExp,
    kHexMark,
    kHexInt,
    kHexDot,
    kHexFrac,
    kBinExpMark,
    kBinExpSign,
    kBinExp,
    kWord,
    kNanChars,
    kNanClosed
  };
  State state_ = kStart;
  const char* word_ = nullptr;  // "infinity" or "nan" while in kWord
  size_t wordPos_ = 0;
};

// "%f" at single precision. On success stores the value and returns true.
bool scanFloat(std::string_view text, size_t& pos, float& value);

// Stream versions, reading with getc and pushing back the one character of
// look-ahead with ungetc, as the formatted scanner does on a file.
void skipSpace(std::FILE* file);
bool matchLiteral(std::FILE* file, std::string_view literal);
bool scanFloat(std::FILE* file, float& value);

// Converts a complete number accepted by FloatSyntax.
float toFloat(const std::string& number);

}  // namespace scan
}  // namespace sporvel

#endif
