// The parameters of a run, one entry per key: its type, whether a file must
// state it, its default, its range and the reader's messages. The parameter
// file reader works from this table, RunParams takes its defaults from it,
// and R builds sv_params()'s defaults and checks from it (svr_param_table).
#ifndef SPORVEL_PARAMS_TABLE_H
#define SPORVEL_PARAMS_TABLE_H

#include <climits>
#include <string_view>

#include "codes/codes.h"

namespace sporvel {
namespace params {

// In the order of the table (the order in which a parameter file is
// written); each continuation follows the key that gives its count.
enum Key {
  kNrRows,
  kNrCols,
  kIniDist,
  kHsMap,
  kBarrier,
  kBarrierType,
  kEnvChgSteps,
  kDispSteps,
  kDispDist,
  kDispKernel,
  kIniMatAge,
  kFullMatAge,
  kPropaguleProd,
  kRcThreshold,
  kLddFreq,
  kLddMinDist,
  kLddMaxDist,
  kFullOutput,
  kReplicateNb,
  kSimulName,
  kKeyCount
};

enum class Type {
  kWhole,    // "%d"
  kReal,     // "%f", held at single precision
  kWord,     // "%s", at most codes::kMaxFileName bytes
  kChoice,   // one of two words, held as its number
  kFlag,     // "true" or "false"
  kNumbers,  // continuation line: its word, then one "%f" number per entry
};

struct Rule {
  const char* key;
  Type type;
  bool required;
  // Numbers, and the held value of a choice or flag; words in defaultWord
  // ("" when the key has no default: required, or optional and absent).
  double defaultValue;
  const char* defaultWord;
  // Inclusive range (a word's length for words); lower is raised to the
  // value of `above` + 1 when `above` is not kKeyCount.
  double lower, upper;
  Key above;
  // Whether the file reader refuses a value outside the range. The numbers
  // of the continuation lines are read as they are; callers that build a
  // parameter set themselves (R) hold them to the range.
  bool readerChecksRange;
  const char* choices[2];  // the words of a choice or flag, for values 1 and 2 (flag: 1, 0)
  const char* invalid;     // "%d" line, "%s" file: value missing or refused
  const char* missing;     // "%s" file: a required key absent
  // A choice's or flag's word not among the choices (when not `invalid`);
  // for continuations, the word or the first number missing.
  const char* badWord;
  const char* noMemory;  // continuations only
};

constexpr double kIntMin = INT_MIN, kIntMax = INT_MAX;

// clang-format off
inline constexpr Rule kTable[kKeyCount] = {
    {"nrRows", Type::kWhole, true, 0, "", 1, kIntMax, kKeyCount, true, {},
     "Invalid number of rows on line %d in parameter file %s\n",
     "No number of rows specified in parameter file %s\n", nullptr, nullptr},
    {"nrCols", Type::kWhole, true, 0, "", 1, kIntMax, kKeyCount, true, {},
     "Invalid number of columns on line %d in parameter file %s\n",
     "No number of columns specified in parameter file %s\n", nullptr, nullptr},
    {"iniDist", Type::kWord, true, 0, "", 1, codes::kMaxFileName, kKeyCount, true, {},
     "Invalid initial distribution file name on line %d in parameter file %s\n",
     "No initial distribution file name specified in parameter file %s\n", nullptr, nullptr},
    {"hsMap", Type::kWord, true, 0, "", 1, codes::kMaxFileName, kKeyCount, true, {},
     "Invalid habitat suitability map file name on line %d in parameter file %s\n",
     "No habitat suitability map file name specified in parameter file %s\n", nullptr, nullptr},
    {"barrier", Type::kWord, false, 0, "", 1, codes::kMaxFileName, kKeyCount, true, {},
     "Invalid barrier file name on line %d in parameter file %s\n", nullptr, nullptr, nullptr},
    {"barrierType", Type::kChoice, false, 2, "strong", 1, 2, kKeyCount, true, {"weak", "strong"},
     "Invalid barrier type on line %d in parameter file %s\n", nullptr,
     "Invalid barrier type on line %d in parameter file %s\n", nullptr},
    {"envChgSteps", Type::kWhole, true, 0, "", 1, kIntMax, kKeyCount, true, {},
     "Invalid number of environmental change steps on line %d in parameter file %s\n",
     "No number of environmental change steps specified in parameter file %s\n", nullptr,
     nullptr},
    {"dispSteps", Type::kWhole, true, 0, "", 1, kIntMax, kKeyCount, true, {},
     "Invalid number of dispersal steps on line %d in parameter file %s\n",
     "No number of dispersal steps specified in parameter file %s\n", nullptr, nullptr},
    {"dispDist", Type::kWhole, true, 0, "", 1, kIntMax, kKeyCount, true, {},
     "Invalid dispersal distance on line %d in parameter file %s\n",
     "No dispersal distance specified in parameter file %s\n", nullptr, nullptr},
    {"dispKernel", Type::kNumbers, true, 0, "", 0, 1, kKeyCount, false, {},
     "Invalid dispersal kernel values on line %d in parameter file %s.\n", nullptr,
     "Dispersal kernel expected on line %d in parameter file %s\n",
     "Not enough memory for the dispersal kernel on line %d in parameter file %s\n"},
    {"iniMatAge", Type::kWhole, true, 0, "", 1, kIntMax, kKeyCount, true, {},
     "Invalid initial maturity age on line %d in parameter file %s\n",
     "No initial maturity age specified in parameter file %s\n", nullptr, nullptr},
    {"fullMatAge", Type::kWhole, true, 0, "", 1, kIntMax, kKeyCount, true, {},
     "Invalid full maturity age on line %d in parameter file %s\n",
     "No full maturity age specified in parameter file %s\n", nullptr, nullptr},
    {"propaguleProd", Type::kNumbers, true, 0, "", 0, 1, kKeyCount, false, {},
     "Invalid seed production probability on line %d in parameter file %s\n", nullptr,
     "Seed production probabilities expected on line %d in parameter file %s\n",
     "Not enough memory for the seed production probabilities on line %d in parameter file %s\n"},
    {"rcThreshold", Type::kWhole, false, 0, "", 0, codes::kFullSuitability, kKeyCount, true, {},
     "Invalid reclassification threshold on line %d in parameter file %s\n", nullptr, nullptr,
     nullptr},
    {"lddFreq", Type::kReal, false, 0.0, "", 0, 1, kKeyCount, true, {},
     "Invalid long-distance dispersal frequency on line %d in parameter file %s\n", nullptr,
     nullptr, nullptr},
    {"lddMinDist", Type::kWhole, false, 10, "", 0, kIntMax, kKeyCount, true, {},
     "Invalid minimum long-distance dispersal value on line %d in parameter file %s\n", nullptr,
     nullptr, nullptr},
    {"lddMaxDist", Type::kWhole, false, 15, "", kIntMin, kIntMax, kLddMinDist, true, {},
     "Invalid maximum long-distance dispersal value on line %d in parameter file %s\n", nullptr,
     nullptr, nullptr},
    {"fullOutput", Type::kFlag, false, 0, "false", 0, 1, kKeyCount, true, {"true", "false"},
     "Incomplete 'fullOutput' argument on line %d in parameter file %s\n", nullptr,
     "Invalid value for argument 'fullOutput' on line %d in parameter file %s\n", nullptr},
    {"replicateNb", Type::kWhole, false, 1, "", kIntMin, kIntMax, kKeyCount, true, {},
     "Invalid value for replicateNb parameter on line %d in parameter file %s\n", nullptr,
     nullptr, nullptr},
    {"simulName", Type::kWord, false, 0, "SporvelTest", 1, codes::kMaxFileName, kKeyCount, true,
     {}, "Invalid output file name on line %d in parameter file %s\n", nullptr, nullptr, nullptr},
};
// clang-format on

constexpr const Rule& rule(Key k) { return kTable[k]; }
constexpr int wholeDefault(Key k) { return static_cast<int>(kTable[k].defaultValue); }
constexpr double realDefault(Key k) { return kTable[k].defaultValue; }
constexpr bool flagDefault(Key k) { return kTable[k].defaultValue != 0; }

// The key of a line's keyword, or kKeyCount; continuations are not keys of
// a line of their own.
Key lineKey(std::string_view word);

const char kUnknownKey[] = "Unknown parameter on line %d in parameter file %s\n";

}  // namespace params
}  // namespace sporvel

#endif
