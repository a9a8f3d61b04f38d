// Parameter file reader svInit: one keyword and value per line, and two
// continuations (dispersal kernel, seed production) read as a stream of
// numbers. Lines are read as fgets reads them into a 1024-byte buffer, so a
// longer line arrives in pieces that each count as a line.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "codes/codes.h"
#include "console/console.h"
#include "grid/files.h"
#include "params/params.h"
#include "status/status.h"

namespace sporvel {
namespace {

constexpr int kLineBufferSize = 1024;

enum Keyword {
  kNrRows,
  kNrCols,
  kIniDist,
  kHsMap,
  kBarrier,
  kBarrierType,
  kEnvChgSteps,
  kDispSteps,
  kDispDist,
  kIniMatAge,
  kFullMatAge,
  kRcThreshold,
  kLddFreq,
  kLddMinDist,
  kLddMaxDist,
  kFullOutput,
  kReplicateNb,
  kSimulName,
  kKeywordCount
};

struct KeywordInfo {
  const char* name;
  const char* message;  // value missing or not accepted
};

const KeywordInfo kKeywords[kKeywordCount] = {
    {"nrRows", "Invalid number of rows on line %d in parameter file %s\n"},
    {"nrCols", "Invalid number of columns on line %d in parameter file %s\n"},
    {"iniDist", "Invalid initial distribution file name on line %d in parameter file %s\n"},
    {"hsMap", "Invalid habitat suitability map file name on line %d in parameter file %s\n"},
    {"barrier", "Invalid barrier file name on line %d in parameter file %s\n"},
    {"barrierType", "Invalid barrier type on line %d in parameter file %s\n"},
    {"envChgSteps",
     "Invalid number of environmental change steps on line %d in parameter file %s\n"},
    {"dispSteps", "Invalid number of dispersal steps on line %d in parameter file %s\n"},
    {"dispDist", "Invalid dispersal distance on line %d in parameter file %s\n"},
    {"iniMatAge", "Invalid initial maturity age on line %d in parameter file %s\n"},
    {"fullMatAge", "Invalid full maturity age on line %d in parameter file %s\n"},
    {"rcThreshold", "Invalid reclassification threshold on line %d in parameter file %s\n"},
    {"lddFreq", "Invalid long-distance dispersal frequency on line %d in parameter file %s\n"},
    {"lddMinDist",
     "Invalid minimum long-distance dispersal value on line %d in parameter file %s\n"},
    {"lddMaxDist",
     "Invalid maximum long-distance dispersal value on line %d in parameter file %s\n"},
    {"fullOutput", "Incomplete 'fullOutput' argument on line %d in parameter file %s\n"},
    {"replicateNb", "Invalid value for replicateNb parameter on line %d in parameter file %s\n"},
    {"simulName", "Invalid output file name on line %d in parameter file %s\n"},
};

const char kUnknown[] = "Unknown parameter on line %d in parameter file %s\n";
const char kFullOutputValue[] =
    "Invalid value for argument 'fullOutput' on line %d in parameter file %s\n";

struct Continuation {
  const char* word;
  const char* expected;  // the word or the first number missing
  const char* invalid;   // a further number missing
  const char* noMemory;
};

const Continuation kKernel = {
    "dispKernel", "Dispersal kernel expected on line %d in parameter file %s\n",
    "Invalid dispersal kernel values on line %d in parameter file %s.\n",
    "Not enough memory for the dispersal kernel on line %d in parameter file %s\n"};
const Continuation kSeedProduction = {
    "propaguleProd", "Seed production probabilities expected on line %d in parameter file %s\n",
    "Invalid seed production probability on line %d in parameter file %s\n",
    "Not enough memory for the seed production probabilities on line %d in parameter file %s\n"};

void resetParameters() {
  nrRows = 0;
  nrCols = 0;
  iniDist[0] = '\0';
  hsMap[0] = '\0';
  barrier[0] = '\0';
  useBarrier = false;
  barrierType = 2;
  envChgSteps = 0;
  dispSteps = 0;
  dispDist = 0;
  iniMatAge = 0;
  fullMatAge = 0;
  rcThreshold = 0;
  lddFreq = 0.0;
  lddMinDist = 10;
  lddMaxDist = 15;
  fullOutput = false;
  replicateNb = 1;
  std::strcpy(simulName, "SporvelTest");
}

int findKeyword(std::string_view word) {
  for (int k = 0; k < kKeywordCount; ++k)
    if (word == kKeywords[k].name) return k;
  return -1;
}

class ParamFileReader {
 public:
  ParamFileReader(std::FILE* file, const char* path) : file_(file), path_(path) {}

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
    const int k = findKeyword(keyword_);
    if (k < 0) return fail(kUnknown);

    // The pattern "<keyword> %x" must match from the line's first character;
    // the blank after the keyword is covered by the conversion's own skip.
    pos = 0;
    const bool literal = scan::matchLiteral(line, pos, kKeywords[k].name);
    const char* message = kKeywords[k].message;
    switch (k) {
      case kIniDist:
        return literal && readText(line, pos, iniDist) ? true : fail(message);
      case kHsMap:
        return literal && readText(line, pos, hsMap) ? true : fail(message);
      case kSimulName:
        return literal && readText(line, pos, simulName) ? true : fail(message);
      case kBarrier:
        if (!literal || !readText(line, pos, barrier)) return fail(message);
        useBarrier = true;
        return true;
      case kBarrierType:
      case kFullOutput:
        return readChoice(k, literal, line, pos);
      case kLddFreq: {
        float value = 0.0f;
        if (!literal || !scan::scanFloat(line, pos, value)) return fail(message);
        if (!(value >= 0.0f && value <= 1.0f)) return fail(message);
        lddFreq = value;
        return true;
      }
      default:
        return readWholeNumber(k, literal, line, pos);
    }
  }

  // A word for one of the 128-byte text values; longer ones are refused
  // rather than cut.
  static bool readText(std::string_view line, size_t& pos, char (&target)[kNameBufferSize]) {
    std::string_view value;
    if (!scan::scanWord(line, pos, value) || value.size() >= kNameBufferSize) return false;
    std::memcpy(target, value.data(), value.size());
    target[value.size()] = '\0';
    return true;
  }

  bool readChoice(int k, bool literal, std::string_view line, size_t& pos) {
    std::string_view value;
    if (!literal || !scan::scanWord(line, pos, value)) return fail(kKeywords[k].message);
    if (k == kBarrierType) {
      if (value == "weak") {
        barrierType = 1;
      } else if (value == "strong") {
        barrierType = 2;
      } else {
        return fail(kKeywords[k].message);
      }
    } else {
      if (value == "true") {
        fullOutput = true;
      } else if (value == "false") {
        fullOutput = false;
      } else {
        return fail(kFullOutputValue);
      }
    }
    // The value word takes the keyword's place for a following line without
    // any word.
    keyword_.assign(value);
    return true;
  }

  bool readWholeNumber(int k, bool literal, std::string_view line, size_t& pos) {
    const char* message = kKeywords[k].message;
    int value = 0;
    if (!literal || scan::scanInt(line, pos, value) != scan::IntResult::kOk) return fail(message);
    // A value is stored before it is tested, so a refused one stays visible.
    switch (k) {
      case kNrRows:
        nrRows = value;
        return value >= 1 ? true : fail(message);
      case kNrCols:
        nrCols = value;
        return value >= 1 ? true : fail(message);
      case kEnvChgSteps:
        envChgSteps = value;
        return value >= 1 ? true : fail(message);
      case kDispSteps:
        dispSteps = value;
        return value >= 1 ? true : fail(message);
      case kIniMatAge:
        iniMatAge = value;
        return value >= 1 ? true : fail(message);
      case kRcThreshold:
        rcThreshold = value;
        return value >= 0 && value <= sporvel::codes::kFullSuitability ? true : fail(message);
      case kLddMinDist:
        lddMinDist = value;
        return value >= 0 ? true : fail(message);
      case kLddMaxDist:
        lddMaxDist = value;
        return value > lddMinDist ? true : fail(message);
      case kReplicateNb:
        replicateNb = value;
        return true;
      case kDispDist:
        dispDist = value;
        if (value < 1) return fail(message);
        return readContinuation(kKernel, dispKernel, dispDist);
      case kFullMatAge: {
        fullMatAge = value;
        if (value < 1) return fail(message);
        // iniMatAge is 0 or at least 1 here, so the difference cannot overflow.
        const int count = fullMatAge - iniMatAge;
        seedEntries_ = count > 1 ? count : 1;
        return readContinuation(kSeedProduction, propaguleProd, seedEntries_);
      }
      default:
        return fail(message);
    }
  }

  // Allocates the array (replacing and freeing an earlier one), then reads
  // the word and count numbers straight from the file, and skips the white
  // space after them.
  bool readContinuation(const Continuation& c, double*& array, int count) {
    const size_t entries = static_cast<size_t>(count);
    double* fresh = entries <= SIZE_MAX / sizeof(double)
                        ? static_cast<double*>(std::malloc(entries * sizeof(double)))
                        : nullptr;
    if (fresh == nullptr) return fail(c.noMemory);
    std::free(array);
    array = fresh;
    ++line_;
    float value = 0.0f;
    if (!scan::matchLiteral(file_, c.word) || !scan::scanFloat(file_, value))
      return fail(c.expected);
    fresh[0] = value;
    for (size_t i = 1; i < entries; ++i) {
      if (!scan::scanFloat(file_, value)) return fail(c.invalid);
      fresh[i] = value;
    }
    scan::skipSpace(file_);
    return true;
  }

  bool checkRequired() const {
    const struct {
      bool present;
      const char* message;
    } required[] = {
        {nrRows != 0, "No number of rows specified in parameter file %s\n"},
        {nrCols != 0, "No number of columns specified in parameter file %s\n"},
        {iniDist[0] != '\0', "No initial distribution file name specified in parameter file %s\n"},
        {hsMap[0] != '\0', "No habitat suitability map file name specified in parameter file %s\n"},
        {envChgSteps != 0,
         "No number of environmental change steps specified in parameter file %s\n"},
        {dispSteps != 0, "No number of dispersal steps specified in parameter file %s\n"},
        {dispDist != 0, "No dispersal distance specified in parameter file %s\n"},
        {iniMatAge != 0, "No initial maturity age specified in parameter file %s\n"},
        {fullMatAge != 0, "No full maturity age specified in parameter file %s\n"},
    };
    for (const auto& r : required) {
      if (!r.present) {
        sporvel::fail(r.message, path_);
        return false;
      }
    }
    return true;
  }

  // The seed production line was sized by the iniMatAge in force when it was
  // read; a later iniMatAge line that lowers it would leave young sources
  // without an entry, and the dispersal rules would read past the array.
  bool checkSeedProduction() const {
    if (fullMatAge - iniMatAge <= seedEntries_) return true;
    sporvel::fail(
        "Seed production probabilities for ages %d to %d expected in parameter file %s (an "
        "iniMatAge line after the fullMatAge line lowered the initial maturity age)\n",
        iniMatAge, fullMatAge - 1, path_);
    return false;
  }

  std::FILE* file_;
  const char* path_;
  int seedEntries_ = 0;
  int line_ = 0;
  std::string keyword_;
};

int readParamFile(const char* path) {
  resetParameters();
  bool refused = false;
  File file = openInput(path, refused);
  if (!file) {
    if (!refused) fail("Can't open parameter file %s\n", path);
    return -1;
  }
  ParamFileReader reader(file.get(), path);
  return reader.read() ? 0 : -1;
}

}  // namespace
}  // namespace sporvel

extern "C" int svInit(const char* paramFile) {
  const char* path = paramFile != nullptr ? paramFile : "";
  try {
    return sporvel::readParamFile(path);
  } catch (const std::bad_alloc&) {
    sporvel::fail("Not enough memory to read parameter file %s\n", path);
  } catch (...) {
    sporvel::fail("Internal error while reading parameter file %s\n", path);
  }
  return -1;
}
