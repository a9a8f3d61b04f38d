// The parameter file reader: one keyword and value per line, and two
// continuations (dispersal kernel, seed production) read as a stream of
// numbers. Lines are read as fgets reads them into a 1024-byte buffer, so a
// longer line arrives in pieces that each count as a line.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "codes/codes.h"
#include "console/console.h"
#include "grid/files.h"
#include "params/params.h"
#include "sporvel.h"
#include "status/status.h"

namespace sporvel {
namespace {

constexpr int kLineBufferSize = 1024;

using params::Key;
using params::kTable;
using params::Type;

// Where each key's value lives in the parameter set.
int* wholeField(RunParams& p, Key k) {
  switch (k) {
    case params::kNrRows:
      return &p.nrRows;
    case params::kNrCols:
      return &p.nrCols;
    case params::kBarrierType:
      return &p.barrierType;
    case params::kEnvChgSteps:
      return &p.envChgSteps;
    case params::kDispSteps:
      return &p.dispSteps;
    case params::kDispDist:
      return &p.dispDist;
    case params::kIniMatAge:
      return &p.iniMatAge;
    case params::kFullMatAge:
      return &p.fullMatAge;
    case params::kRcThreshold:
      return &p.rcThreshold;
    case params::kLddMinDist:
      return &p.lddMinDist;
    case params::kLddMaxDist:
      return &p.lddMaxDist;
    case params::kReplicateNb:
      return &p.replicateNb;
    default:
      return nullptr;
  }
}

std::string* wordField(RunParams& p, Key k) {
  switch (k) {
    case params::kIniDist:
      return &p.iniDist;
    case params::kHsMap:
      return &p.hsMap;
    case params::kBarrier:
      return &p.barrier;
    case params::kSimulName:
      return &p.simulName;
    default:
      return nullptr;
  }
}

std::vector<double>* numbersField(RunParams& p, Key k) {
  return k == params::kDispKernel ? &p.dispKernel : &p.propaguleProd;
}

class ParamFileReader {
 public:
  ParamFileReader(std::FILE* file, const char* path, RunParams& p)
      : file_(file), path_(path), p_(p) {}

  bool read() {
    char buffer[kLineBufferSize];
    while (std::fgets(buffer, kLineBufferSize, file_) != nullptr) {
      ++line_;
      // The line's scan ends at an embedded NUL, as a scan of the buffer would.
      if (!handleLine(std::string_view(buffer, std::strlen(buffer)))) return false;
    }
    return checkRequired() && checkSeedProduction();
  }

 private:
  bool fail(const char* message) {
    sporvel::fail(message, line_, path_);
    return false;
  }

  bool handleLine(std::string_view line) {
    // A line without any word keeps the keyword of the line before.
    size_t pos = 0;
    std::string_view word;
    if (scan::scanWord(line, pos, word)) keyword_.assign(word);
    const Key k = params::lineKey(keyword_);
    if (k == params::kKeyCount) return fail(params::kUnknownKey);

    // The pattern "<keyword> %x" must match from the line's first character;
    // the blank after the keyword is covered by the conversion's own skip.
    pos = 0;
    const bool literal = scan::matchLiteral(line, pos, kTable[k].key);
    switch (kTable[k].type) {
      case Type::kWord:
        return readWord(k, literal, line, pos);
      case Type::kChoice:
      case Type::kFlag:
        return readChoice(k, literal, line, pos);
      case Type::kReal:
        return readReal(k, literal, line, pos);
      case Type::kWhole:
        return readWholeNumber(k, literal, line, pos);
      case Type::kNumbers:
        break;
    }
    return fail(kTable[k].invalid);
  }

  // A word within the length range; longer ones are refused rather than cut.
  bool readWord(Key k, bool literal, std::string_view line, size_t& pos) {
    std::string_view value;
    if (!literal || !scan::scanWord(line, pos, value) ||
        value.size() > static_cast<size_t>(kTable[k].upper))
      return fail(kTable[k].invalid);
    wordField(p_, k)->assign(value);
    if (k == params::kBarrier) p_.useBarrier = true;
    return true;
  }

  // Refused values are not stored.
  bool readReal(Key k, bool literal, std::string_view line, size_t& pos) {
    float value = 0.0f;
    if (!literal || !scan::scanFloat(line, pos, value)) return fail(kTable[k].invalid);
    if (!(value >= kTable[k].lower && value <= kTable[k].upper)) return fail(kTable[k].invalid);
    p_.lddFreq = value;
    return true;
  }

  bool readChoice(Key k, bool literal, std::string_view line, size_t& pos) {
    const params::Rule& s = kTable[k];
    std::string_view value;
    if (!literal || !scan::scanWord(line, pos, value)) return fail(s.invalid);
    if (value == s.choices[0] || value == s.choices[1]) {
      const bool first = value == s.choices[0];
      if (s.type == Type::kFlag)
        p_.fullOutput = first;
      else
        *wholeField(p_, k) = first ? 1 : 2;
    } else {
      return fail(s.badWord);
    }
    // The value word takes the keyword's place for a following line without
    // any word.
    keyword_.assign(value);
    return true;
  }

  bool inRange(Key k, int value) const {
    const params::Rule& s = kTable[k];
    if (s.above != params::kKeyCount && !(value > *wholeField(p_, s.above))) return false;
    return value >= s.lower && value <= s.upper;
  }

  bool readWholeNumber(Key k, bool literal, std::string_view line, size_t& pos) {
    const char* message = kTable[k].invalid;
    int value = 0;
    if (!literal || scan::scanInt(line, pos, value) != scan::IntResult::kOk) return fail(message);
    // A value is stored before it is tested, so a refused one stays visible.
    *wholeField(p_, k) = value;
    if (!inRange(k, value)) return fail(message);
    if (k == params::kDispDist) return readContinuation(params::kDispKernel, value);
    if (k == params::kFullMatAge) {
      // iniMatAge is 0 or at least 1 here, so the difference cannot overflow.
      const int count = p_.fullMatAge - p_.iniMatAge;
      seedEntries_ = count > 1 ? count : 1;
      return readContinuation(params::kPropaguleProd, seedEntries_);
    }
    return true;
  }

  // Replaces the continuation's numbers by the word and count numbers read
  // straight from the file, and skips the white space after them.
  bool readContinuation(Key k, int count) {
    const params::Rule& s = kTable[k];
    std::vector<double>& numbers = *numbersField(p_, k);
    numbers.clear();
    ++line_;
    float value = 0.0f;
    if (!scan::matchLiteral(file_, s.key) || !scan::scanFloat(file_, value)) return fail(s.badWord);
    try {
      numbers.push_back(value);
      for (int i = 1; i < count; ++i) {
        if (!scan::scanFloat(file_, value)) return fail(s.invalid);
        numbers.push_back(value);
      }
    } catch (const std::bad_alloc&) {
      return fail(s.noMemory);
    }
    scan::skipSpace(file_);
    return true;
  }

  bool present(Key k) {
    if (int* whole = wholeField(p_, k)) return *whole != 0;
    if (std::string* word = wordField(p_, k)) return !word->empty();
    return true;  // continuations come with their line
  }

  bool checkRequired() {
    for (int k = 0; k < params::kKeyCount; ++k) {
      const params::Rule& s = kTable[k];
      if (!s.required || s.type == Type::kNumbers || present(static_cast<Key>(k))) continue;
      sporvel::fail(s.missing, path_);
      return false;
    }
    return true;
  }

  // The seed production line was sized by the iniMatAge in force when it was
  // read; a later iniMatAge line that lowers it would leave young sources
  // without an entry, and the dispersal rules would read past the array.
  bool checkSeedProduction() const {
    if (p_.fullMatAge - p_.iniMatAge <= seedEntries_) return true;
    sporvel::fail(
        "Seed production probabilities for ages %d to %d expected in parameter file %s (an "
        "iniMatAge line after the fullMatAge line lowered the initial maturity age)\n",
        p_.iniMatAge, p_.fullMatAge - 1, path_);
    return false;
  }

  std::FILE* file_;
  const char* path_;
  RunParams& p_;
  int seedEntries_ = 0;
  int line_ = 0;
  std::string keyword_;
};

}  // namespace

namespace params {

Key lineKey(std::string_view word) {
  for (int k = 0; k < kKeyCount; ++k)
    if (kTable[k].type != Type::kNumbers && word == kTable[k].key) return static_cast<Key>(k);
  return kKeyCount;
}

}  // namespace params

bool readRunParams(const char* path, RunParams& params) {
  params = RunParams{};
  bool refused = false;
  File file = openInput(path, refused);
  if (!file) {
    if (!refused) fail("Can't open parameter file %s\n", path);
    return false;
  }
  ParamFileReader reader(file.get(), path, params);
  return reader.read();
}

}  // namespace sporvel

// What was read is published whether or not the file was accepted, as the
// reader always left it in the exported variables.
extern "C" int svInit(const char* paramFile) {
  const char* path = paramFile != nullptr ? paramFile : "";
  try {
    sporvel::RunParams params;
    const bool ok = sporvel::readRunParams(path, params);
    sporvel::publishRunParams(params);
    return ok ? 0 : -1;
  } catch (const std::bad_alloc&) {
    sporvel::fail("Not enough memory to read parameter file %s\n", path);
  } catch (...) {
    sporvel::fail("Internal error while reading parameter file %s\n", path);
  }
  return -1;
}
