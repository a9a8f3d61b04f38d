/*
 * Checks how svInit turns a parameter file into global parameters and which message it prints when
 * it refuses one, then tests the float and integer scanners directly. Four of the tests build
 * tables of Case rows for runCases, which writes each text to a file, runs svInit with the console
 * captured, and compares the result, the message and the globals. Since the results live in
 * globals, and two of them are allocated arrays, runSvInit releases the arrays before a run, and a
 * check has to read them before they are released again.
 */
#include "params/params.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "console/console.h"
#include "params/params.h"
#include "sporvel.h"
#include "test_support.h"

using namespace std::string_literals;

namespace sporvel {
namespace {

using testsupport::TempDir;
using testsupport::withPath;
using testsupport::writeFile;

// A minimal valid file: lines 1-6, kernel on lines 7-8, ages on lines 9-11.
const std::string kHead =
    "nrRows 10\nnrCols 20\niniDist init\nhsMap hs\nenvChgSteps 3\ndispSteps 2\n";
const std::string kKernel = "dispDist 2\ndispKernel 0.5 0.25\n";
const std::string kAges = "iniMatAge 1\nfullMatAge 3\npropaguleProd 0.1 0.2\n";
const std::string kValid = kHead + kKernel + kAges;

// The expected messages are spelled out in full, so a change of wording in the reader has to be
// repeated here. Punctuation counts as well: kKernelInvalid is the one in this group that ends in
// a full stop.
const char kUnknown[] = "Unknown parameter on line %d in parameter file %s\n";
const char kRows[] = "Invalid number of rows on line %d in parameter file %s\n";
const char kCols[] = "Invalid number of columns on line %d in parameter file %s\n";
const char kIniDist[] = "Invalid initial distribution file name on line %d in parameter file %s\n";
const char kBarrierType[] = "Invalid barrier type on line %d in parameter file %s\n";
const char kDispDist[] = "Invalid dispersal distance on line %d in parameter file %s\n";
const char kFullMatAge[] = "Invalid full maturity age on line %d in parameter file %s\n";
// The accepted thresholds run from 0 to 1000 with both ends included; the table tries -1 and 1001
// as the nearest values outside.
const char kRc[] = "Invalid reclassification threshold on line %d in parameter file %s\n";
const char kLddFreq[] =
    "Invalid long-distance dispersal frequency on line %d in parameter file %s\n";
const char kLddMin[] =
    "Invalid minimum long-distance dispersal value on line %d in parameter file %s\n";
const char kLddMax[] =
    "Invalid maximum long-distance dispersal value on line %d in parameter file %s\n";
const char kIncomplete[] = "Incomplete 'fullOutput' argument on line %d in parameter file %s\n";
const char kFullOutputValue[] =
    "Invalid value for argument 'fullOutput' on line %d in parameter file %s\n";
// Given for text that is no int, such as x or -2147483649. Zero and negative counts are accepted
// and stored as they stand.
const char kReplicate[] =
    "Invalid value for replicateNb parameter on line %d in parameter file %s\n";
const char kSimulName[] = "Invalid output file name on line %d in parameter file %s\n";
const char kKernelExpected[] = "Dispersal kernel expected on line %d in parameter file %s\n";
const char kKernelInvalid[] = "Invalid dispersal kernel values on line %d in parameter file %s.\n";
const char kSeedExpected[] =
    "Seed production probabilities expected on line %d in parameter file %s\n";
const char kSeedInvalid[] = "Invalid seed production probability on line %d in parameter file %s\n";

// The message with its line number filled in and "%s" left for the path.
std::string at(const char* format, int line) {
  char text[256];
  std::snprintf(text, sizeof text, format, line, "%s");
  return text;
}

struct InitRun {
  int result;
  std::string message;
};

// Releases the arrays of an earlier run first, so a null dispKernel or propaguleProd afterwards
// means that this run allocated none. The capture starts before svInit and is taken after it, so
// the message holds everything printed in between.
InitRun runSvInit(const std::string& path) {
  releaseParamArrays();
  console::beginCapture();
  const int result = svInit(path.c_str());
  return {result, console::takeCapture()};
}

// The reader scans numbers at single precision and stores them as double. 0.1 therefore arrives as
// 0.100000001490116..., which is not equal to the double 0.1, and exact comparisons need the
// expected value to take the same way through float. Values such as 0.5 and 0.25 are exact in both
// types and need no widening.
double widened(float value) { return static_cast<double>(value); }

// One parameter file and its expected outcome. message also decides the expected result: empty
// means 0, anything else means -1. check may be left empty; it looks at the globals, after a
// refused file too, since what svInit leaves behind is part of what is tested.
struct Case {
  const char* name;
  std::string text;
  std::string message;  // empty for success
  std::function<void()> check;
};

// All rows share one path, and each row overwrites the file of the row before. Rows do not depend
// on each other because svInit resets the parameters before it reads.
void runCases(const std::vector<Case>& cases) {
  TempDir dir;
  const std::string path = dir.file("params.txt");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(path, c.text);
    const InitRun run = runSvInit(path);
    EXPECT_EQ(run.result, c.message.empty() ? 0 : -1);
    EXPECT_EQ(run.message, withPath(c.message, path));
    // Has to come before the release below, because checks read dispKernel and propaguleProd. An
    // empty function is skipped, as calling it would throw.
    if (c.check) c.check();
    releaseParamArrays();
  }
}

TEST(ParamFile, KeywordsValuesAndTheirMessages) {
  // Several rows pin down what a refused line leaves in its global. A whole number that can be
  // read but is out of range stays stored, so nrRows -5 leaves -5; one that is missing or does not
  // fit an int leaves the earlier value, here 10; a refused lddFreq is not stored at all. The row
  // with a NUL needs the s suffix on its literal, since a plain literal would be cut at the NUL
  // when it is appended.
  const std::vector<Case> cases = {
      {"empty file", "", "No number of rows specified in parameter file %s\n", {}},
      {"required keys only keep the defaults of the rest", kValid, "",
       [] {
         EXPECT_EQ(nrRows, 10);
         EXPECT_EQ(nrCols, 20);
         EXPECT_STREQ(iniDist, "init");
         EXPECT_STREQ(hsMap, "hs");
         EXPECT_EQ(envChgSteps, 3);
         EXPECT_EQ(dispSteps, 2);
         EXPECT_EQ(iniMatAge, 1);
         EXPECT_EQ(fullMatAge, 3);
         // From here on the values are defaults, as kValid does not mention these keywords. The
         // default distances 10 and 15 also matter to the lddMaxDist rows further down, which set
         // only one of the two.
         EXPECT_STREQ(barrier, "");
         EXPECT_FALSE(useBarrier);
         EXPECT_EQ(barrierType, 2);
         EXPECT_EQ(rcThreshold, 0);
         EXPECT_EQ(lddFreq, 0.0);
         EXPECT_EQ(lddMinDist, 10);
         EXPECT_EQ(lddMaxDist, 15);
         EXPECT_FALSE(fullOutput);
         EXPECT_EQ(replicateNb, 1);
         EXPECT_STREQ(simulName, "SporvelTest");
       }},
      {"first missing required key only",
       "nrRows 10\niniDist init\nenvChgSteps 3\ndispSteps 2\n" + kKernel + kAges,
       "No number of columns specified in parameter file %s\n",
       {}},
      {"keyword in another case", "nrrows 10\n" + kValid, at(kUnknown, 1), {}},
      {"keyword glued to its value", kValid + "nrRows5\n", at(kUnknown, 12), {}},
      {"indented keyword fails its pattern", " nrRows 10\n" + kValid, at(kRows, 1),
       [] { EXPECT_EQ(nrRows, 0); }},
      {"tab-indented keyword", kValid + "replicateNb 2\n\tnrCols 5\n", at(kCols, 13),
       [] { EXPECT_EQ(nrCols, 20); }},
      {"whole number stops at the point", kValid + "nrRows 17.9\n", "",
       [] { EXPECT_EQ(nrRows, 17); }},
      {"further word ignored", kValid + "nrRows 18 rows\n", "", [] { EXPECT_EQ(nrRows, 18); }},
      {"digits then letters", kValid + "nrRows 12abc\n", "", [] { EXPECT_EQ(nrRows, 12); }},
      {"plus sign", kValid + "nrCols +7\n", "", [] { EXPECT_EQ(nrCols, 7); }},
      {"later line wins", kValid + "nrCols 33\niniDist other\n", "",
       [] {
         // kValid has already set nrCols to 20 and iniDist to init; a repeated keyword is no error
         // and simply overwrites.
         EXPECT_EQ(nrCols, 33);
         EXPECT_STREQ(iniDist, "other");
       }},
      {"zero rows rejected", kValid + "nrRows 0\n", at(kRows, 12), [] { EXPECT_EQ(nrRows, 0); }},
      {"rejected number stays stored", kValid + "nrRows -5\n", at(kRows, 12),
       [] { EXPECT_EQ(nrRows, -5); }},
      {"no value", kValid + "nrRows\n", at(kRows, 12), [] { EXPECT_EQ(nrRows, 10); }},
      {"no value at end of file", kValid + "nrRows", at(kRows, 12), {}},
      {"word as value", kValid + "nrRows many\n", at(kRows, 12), {}},
      {"sign alone", kValid + "nrRows -\n", at(kRows, 12), {}},
      {"largest int32", kValid + "nrRows 2147483647\n", "", [] { EXPECT_EQ(nrRows, 2147483647); }},
      {"beyond int32 is refused, not stored", kValid + "nrRows 2147483648\n", at(kRows, 12),
       [] { EXPECT_EQ(nrRows, 10); }},
      {"far beyond int32", kValid + "nrCols 000099999999999999999999\n", at(kCols, 12),
       [] { EXPECT_EQ(nrCols, 20); }},
      {"below int32", kValid + "replicateNb -2147483649\n", at(kReplicate, 12),
       [] { EXPECT_EQ(replicateNb, 1); }},
      {"smallest int32 replicates", kValid + "replicateNb -2147483648\n", "",
       [] { EXPECT_EQ(replicateNb, std::numeric_limits<int>::min()); }},
      {"zero replicates", kValid + "replicateNb 0\n", "", [] { EXPECT_EQ(replicateNb, 0); }},
      {"negative replicates", kValid + "replicateNb -3\n", "", [] { EXPECT_EQ(replicateNb, -3); }},
      {"replicates not a number", kValid + "replicateNb x\n", at(kReplicate, 12), {}},
      {"rcThreshold 0", kValid + "rcThreshold 0\n", "", [] { EXPECT_EQ(rcThreshold, 0); }},
      {"rcThreshold 1000", kValid + "rcThreshold 1000\n", "", [] { EXPECT_EQ(rcThreshold, 1000); }},
      {"rcThreshold -1", kValid + "rcThreshold -1\n", at(kRc, 12),
       [] { EXPECT_EQ(rcThreshold, -1); }},
      {"rcThreshold 1001", kValid + "rcThreshold 1001\n", at(kRc, 12),
       [] { EXPECT_EQ(rcThreshold, 1001); }},
      {"lddMaxDist not above default minimum", kValid + "lddMaxDist 10\n", at(kLddMax, 12),
       [] { EXPECT_EQ(lddMaxDist, 10); }},
      {"lddMaxDist above default minimum", kValid + "lddMaxDist 11\n", "",
       [] { EXPECT_EQ(lddMaxDist, 11); }},
      {"maximum tested against the minimum before it", kValid + "lddMinDist 5\nlddMaxDist 6\n", "",
       [] { EXPECT_EQ(lddMaxDist, 6); }},
      {"minimum after maximum not tested", kValid + "lddMaxDist 12\nlddMinDist 20\n", "",
       [] {
         // The maximum is compared with the minimum in force when its own line is read, and must
         // be greater: against the default 10, a maximum of 10 is refused and 12 passes. The
         // minimum is only tested for being negative, so 20 is accepted after a maximum of 12. The
         // order of the two lines therefore changes the outcome.
         EXPECT_EQ(lddMaxDist, 12);
         EXPECT_EQ(lddMinDist, 20);
       }},
      {"lddMinDist 0", kValid + "lddMinDist 0\n", "", [] { EXPECT_EQ(lddMinDist, 0); }},
      {"lddMinDist -1", kValid + "lddMinDist -1\n", at(kLddMin, 12), {}},
      {"lddFreq 0", kValid + "lddFreq 0\n", "", [] { EXPECT_EQ(lddFreq, 0.0); }},
      {"lddFreq 1", kValid + "lddFreq 1\n", "", [] { EXPECT_EQ(lddFreq, 1.0); }},
      {"lddFreq at single precision", kValid + "lddFreq 0.1\n", "",
       [] { EXPECT_EQ(lddFreq, 0.100000001490116119384765625); }},
      {"lddFreq exponent", kValid + "lddFreq 5e-1\n", "", [] { EXPECT_EQ(lddFreq, 0.5); }},
      {"lddFreq hexadecimal", kValid + "lddFreq 0x1p-2\n", "", [] { EXPECT_EQ(lddFreq, 0.25); }},
      {"lddFreq -0.1", kValid + "lddFreq -0.1\n", at(kLddFreq, 12), {}},
      {"rejected lddFreq not stored", kValid + "lddFreq 0.5\nlddFreq 1.5\n", at(kLddFreq, 13),
       [] { EXPECT_EQ(lddFreq, 0.5); }},
      {"lddFreq nan", kValid + "lddFreq nan\n", at(kLddFreq, 12), {}},
      {"lddFreq with an incomplete exponent", kValid + "lddFreq 1e\n", at(kLddFreq, 12), {}},
      {"barrier sets the flag", kValid + "barrier fence\n", "",
       [] {
         // One line sets two globals: the file name and the flag that a barrier is in use. By
         // default they are "" and false.
         EXPECT_STREQ(barrier, "fence");
         EXPECT_TRUE(useBarrier);
       }},
      {"barrierType weak", kValid + "barrierType weak\n", "", [] { EXPECT_EQ(barrierType, 1); }},
      {"barrierType strong", kValid + "barrierType weak\nbarrierType strong\n", "",
       [] { EXPECT_EQ(barrierType, 2); }},
      {"barrierType Strong", kValid + "barrierType weak\nbarrierType Strong\n",
       at(kBarrierType, 13), [] { EXPECT_EQ(barrierType, 1); }},
      {"barrierType without value", kValid + "barrierType\n", at(kBarrierType, 12), {}},
      {"fullOutput true", kValid + "fullOutput true\n", "", [] { EXPECT_TRUE(fullOutput); }},
      {"fullOutput false", kValid + "fullOutput true\nfullOutput false\n", "",
       [] { EXPECT_FALSE(fullOutput); }},
      {"fullOutput TRUE", kValid + "fullOutput TRUE\n", at(kFullOutputValue, 12),
       [] { EXPECT_FALSE(fullOutput); }},
      {"fullOutput yes", kValid + "fullOutput yes\n", at(kFullOutputValue, 12), {}},
      {"fullOutput without value", kValid + "fullOutput \n", at(kIncomplete, 12), {}},
      {"simulName", kValid + "simulName run7\n", "", [] { EXPECT_STREQ(simulName, "run7"); }},
      {"simulName without value", kValid + "simulName\n", at(kSimulName, 12),
       [] { EXPECT_STREQ(simulName, "SporvelTest"); }},
      {"text value of 127 characters", kValid + "iniDist " + std::string(127, 'a') + "\n", "",
       [] { EXPECT_EQ(std::string(iniDist), std::string(127, 'a')); }},
      {"text value of 128 characters refused, not cut",
       kValid + "iniDist " + std::string(128, 'a') + "\n", at(kIniDist, 12),
       [] { EXPECT_STREQ(iniDist, "init"); }},
      {"CRLF line ends",
       "nrRows 10\r\nnrCols 20\r\niniDist init\r\nhsMap hs\r\n"
       "envChgSteps 3\r\ndispSteps 2\r\ndispDist 2\r\ndispKernel 0.5 0.25\r\n"
       "iniMatAge 1\r\nfullMatAge 3\r\npropaguleProd 0.1 0.2\r\n"
       "fullOutput true\r\nbarrierType weak\r\n",
       "",
       [] {
         // The carriage return has to count as white space. If it stayed on the word, hsMap would
         // end in it, and neither "true" nor "weak" would be recognised.
         EXPECT_STREQ(hsMap, "hs");
         EXPECT_TRUE(fullOutput);
         EXPECT_EQ(barrierType, 1);
       }},
      {"last line without line end", kValid + "replicateNb 4", "",
       [] { EXPECT_EQ(replicateNb, 4); }},
      {"scan of a line ends at a NUL", kValid + "replicateNb 7\0 8 x\n"s, "",
       [] { EXPECT_EQ(replicateNb, 7); }},
  };
  runCases(cases);
}

TEST(ParamFile, LinesWithoutWordAndLongLines) {
  // The text before the padding has 13 characters, so 13 + 1009 blanks + the line end make 1023,
  // the longest line that is still read in one piece.
  const std::string padded = "replicateNb 5" + std::string(1009, ' ') + "\n";  // 1023 chars
  // One blank more fills the 1023 characters without reaching the line end, so the next piece
  // begins exactly at nrCols and is read as a line of its own.
  const std::string split = "replicateNb 5" + std::string(1010, ' ') + "nrCols 7\n";
  const std::vector<Case> cases = {
      {"empty first line", "\n" + kValid, at(kUnknown, 1), {}},
      {"empty line keeps the keyword before",
       kHead.substr(0, 33) + "\n" + kHead.substr(33),
       at(kIniDist, 4),
       {}},
      {"white-space line", "nrRows 10\n \t \nnrCols 20\n", at(kRows, 2), {}},
      {"empty line after barrierType takes its value word",
       kValid + "barrierType weak\n\n",
       at(kUnknown, 13),
       {}},
      {"empty line after fullOutput takes its value word",
       kValid + "fullOutput true\n\n",
       at(kUnknown, 13),
       {}},
      {"empty line at the end after a plain line",
       kValid + "replicateNb 2\n\n",
       at(kReplicate, 13),
       {}},
      {"empty lines at the end after a continuation", kValid + "\n\n \n", "", {}},
      {"line of exactly 1023 characters is one line", kValid + padded + "nrrows\n",
       at(kUnknown, 13), [] { EXPECT_EQ(replicateNb, 5); }},
      {"longer line arrives in pieces that count as lines", kValid + split + "nrrows\n",
       at(kUnknown, 14),
       [] {
         EXPECT_EQ(replicateNb, 5);
         EXPECT_EQ(nrCols, 7);
       }},
      {"second piece of a long line checked as a line",
       kValid + "simulName x" + std::string(1012, ' ') + "tail\n",
       at(kUnknown, 13),
       {}},
  };
  runCases(cases);
}

TEST(ParamFile, ContinuationLines) {
  const std::string ages = kAges;
  // A dispDist line must be followed by dispKernel with dispDist numbers, and a fullMatAge line by
  // propaguleProd with fullMatAge - iniMatAge numbers, but at least one: ages 1 and 3 need two, 2
  // and 5 need three, 4 and 4 or 4 and 2 need one. The reader goes by this count and not by line
  // ends. A surplus number is therefore taken for the next line, and a missing one is looked for
  // in the text that follows.
  const std::vector<Case> cases = {
      {"numbers widened from single precision", kValid, "",
       [] {
         ASSERT_EQ(dispDist, 2);
         ASSERT_NE(dispKernel, nullptr);
         EXPECT_EQ(dispKernel[0], 0.5);
         EXPECT_EQ(dispKernel[1], 0.25);
         ASSERT_NE(propaguleProd, nullptr);
         EXPECT_EQ(propaguleProd[0], widened(0.1f));
         EXPECT_EQ(propaguleProd[1], widened(0.2f));
       }},
      {"kernel over two lines; next line numbered dispDist + 2",
       kHead + "dispDist 3\ndispKernel 0.1 0.2\n0.3\nnrrows 1\n", at(kUnknown, 9),
       [] {
         ASSERT_NE(dispKernel, nullptr);
         EXPECT_EQ(dispKernel[2], widened(0.3f));
       }},
      {"one number too many is read as the next line",
       kHead + "dispDist 2\ndispKernel 0.5 0.25 0.125\n" + ages,
       at(kUnknown, 9),
       {}},
      {"one number too few reads into the next line", kHead + "dispDist 2\ndispKernel 0.5\n" + ages,
       at(kKernelInvalid, 8),
       [] {
         ASSERT_NE(dispKernel, nullptr);
         EXPECT_EQ(dispKernel[0], 0.5);
       }},
      {"dispDist as the last line", kHead + "dispDist 2\n", at(kKernelExpected, 8),
       [] {
         // The distance is stored and the array allocated before the kernel line is looked for, so
         // a refused file can still leave an array to be released.
         EXPECT_EQ(dispDist, 2);
         EXPECT_NE(dispKernel, nullptr);
       }},
      {"dispDist as the last line without line end",
       kHead + "dispDist 2",
       at(kKernelExpected, 8),
       {}},
      {"empty line before the kernel",
       kHead + "dispDist 2\n\ndispKernel 0.5 0.25\n" + ages,
       at(kKernelExpected, 8),
       {}},
      {"indented kernel line",
       kHead + "dispDist 2\n dispKernel 0.5 0.25\n" + ages,
       at(kKernelExpected, 8),
       {}},
      {"kernel word without numbers",
       kHead + "dispDist 2\ndispKernel\n" + ages,
       at(kKernelExpected, 8),
       {}},
      {"kernel word glued to the first number", kHead + "dispDist 2\ndispKernel0.5 0.25\n" + ages,
       "", [] { EXPECT_EQ(dispKernel[1], 0.25); }},
      {"kernel value not a number",
       kHead + "dispDist 2\ndispKernel 0.5 abc\n" + ages,
       at(kKernelInvalid, 8),
       {}},
      {"kernel value with an incomplete exponent",
       kHead + "dispDist 2\ndispKernel 0.5 1e\n" + ages,
       at(kKernelInvalid, 8),
       {}},
      {"kernel values not range-tested", kHead + "dispDist 2\ndispKernel -3 inf\n" + ages, "",
       [] {
         // Only the form of a kernel value is checked, not its range; negative and infinite values
         // pass through.
         EXPECT_EQ(dispKernel[0], -3.0);
         EXPECT_TRUE(std::isinf(dispKernel[1]));
       }},
      {"white space after a continuation is skipped, indentation included",
       kHead + kKernel + "\n\n   iniMatAge 1\nfullMatAge 3\npropaguleProd 0.1 0.2\nnrrows\n",
       at(kUnknown, 12),
       {}},
      {"dispDist 0 allocates nothing", kHead + "dispDist 0\n", at(kDispDist, 7),
       [] {
         // A distance of 0 is stored and then refused before any allocation, so the pointer stays
         // null.
         EXPECT_EQ(dispDist, 0);
         EXPECT_EQ(dispKernel, nullptr);
       }},
      {"second dispDist replaces the kernel",
       kHead + kKernel + "dispDist 3\ndispKernel 1 2 3\n" + ages, "",
       [] {
         // The second distance brings its own kernel of three values; the two values of the first
         // one must not remain, nor its length.
         ASSERT_EQ(dispDist, 3);
         EXPECT_EQ(dispKernel[0], 1.0);
         EXPECT_EQ(dispKernel[2], 3.0);
       }},
      {"dispKernel line elsewhere", kValid + "dispKernel 0.5 0.25\n", at(kUnknown, 12), {}},
      {"propaguleProd line elsewhere", kValid + "propaguleProd 0.5\n", at(kUnknown, 12), {}},
      {"seed production missing", kHead + kKernel + "iniMatAge 1\nfullMatAge 3\n",
       at(kSeedExpected, 11),
       [] {
         // As with the kernel, the age is stored and the array allocated before the propaguleProd
         // line is looked for.
         EXPECT_EQ(fullMatAge, 3);
         EXPECT_NE(propaguleProd, nullptr);
       }},
      {"seed production too short at end of file",
       kHead + kKernel + "iniMatAge 1\nfullMatAge 3\npropaguleProd 0.1\n",
       at(kSeedInvalid, 11),
       {}},
      {"ages 2 then 5 expect three numbers",
       kHead + kKernel + "iniMatAge 2\nfullMatAge 5\npropaguleProd 0.1 0.2 0.3\n", "",
       [] { EXPECT_EQ(propaguleProd[2], widened(0.3f)); }},
      {"ages 2 then 5 with two numbers",
       kHead + kKernel + "iniMatAge 2\nfullMatAge 5\npropaguleProd 0.1 0.2\n",
       at(kSeedInvalid, 11),
       {}},
      {"fullMatAge 5 before iniMatAge 2 expects five numbers",
       kHead + kKernel + "fullMatAge 5\npropaguleProd 1 2 3 4 5\niniMatAge 2\n", "",
       [] {
         // iniMatAge counts as 0 until its line is read, so fullMatAge 5 asks for five numbers
         // here. The count is checked again at the end of the file, but only for being too small.
         // Lowering iniMatAge from 2 to 1 below a fullMatAge of 3 leaves one number where two are
         // needed and is refused; raising it from 1 to 2 leaves one to spare and is accepted.
         EXPECT_EQ(propaguleProd[4], 5.0);
         EXPECT_EQ(iniMatAge, 2);
       }},
      {"fullMatAge 5 before iniMatAge 2 with three numbers",
       kHead + kKernel + "fullMatAge 5\npropaguleProd 1 2 3\niniMatAge 2\n",
       at(kSeedInvalid, 10),
       {}},
      {"equal ages expect exactly one number",
       kHead + kKernel + "iniMatAge 4\nfullMatAge 4\npropaguleProd 0.7\nnrrows\n", at(kUnknown, 12),
       [] { EXPECT_EQ(propaguleProd[0], widened(0.7f)); }},
      {"equal ages with two numbers: surplus is the next line",
       kHead + kKernel + "iniMatAge 4\nfullMatAge 4\npropaguleProd 0.7 0.8\n",
       at(kUnknown, 12),
       {}},
      {"fullMatAge below iniMatAge expects one number",
       kHead + kKernel + "iniMatAge 4\nfullMatAge 2\npropaguleProd 0.7\n", "",
       [] { EXPECT_EQ(fullMatAge, 2); }},
      {"iniMatAge lowered after the seed production line",
       kHead + kKernel + "iniMatAge 2\nfullMatAge 3\npropaguleProd 0.3\niniMatAge 1\n",
       "Seed production probabilities for ages 1 to 2 expected in parameter file %s (an "
       "iniMatAge line after the fullMatAge line lowered the initial maturity age)\n",
       {}},
      {"iniMatAge raised after the seed production line",
       kHead + kKernel + "iniMatAge 1\nfullMatAge 3\npropaguleProd 0.3 0.6\niniMatAge 2\n",
       "",
       {}},
      {"fullMatAge 0", kHead + kKernel + "fullMatAge 0\n", at(kFullMatAge, 9),
       [] { EXPECT_EQ(propaguleProd, nullptr); }},
  };
  runCases(cases);
}

TEST(ParamFile, RequiredKeysReportedInTableOrder) {
  // The ages come first so that dropping iniMatAge leaves the count at 3.
  const std::vector<std::pair<std::string, std::string>> keys = {
      {"nrRows 10\n", "No number of rows specified in parameter file %s\n"},
      {"nrCols 20\n", "No number of columns specified in parameter file %s\n"},
      {"iniDist init\n", "No initial distribution file name specified in parameter file %s\n"},
      {"hsMap hs\n", "No habitat suitability map file name specified in parameter file %s\n"},
      {"envChgSteps 3\n",
       "No number of environmental change steps specified in parameter file %s\n"},
      {"dispSteps 2\n", "No number of dispersal steps specified in parameter file %s\n"},
      {kKernel, "No dispersal distance specified in parameter file %s\n"},
      {"iniMatAge 1\n", "No initial maturity age specified in parameter file %s\n"},
      {"fullMatAge 3\npropaguleProd 0.1 0.2 0.3\n",
       "No full maturity age specified in parameter file %s\n"},
  };
  std::vector<Case> cases;
  // Runs one step past the last key on purpose: that round drops nothing and shows that the
  // complete text is accepted, so each failure is due to the dropped key alone.
  for (size_t drop = 0; drop <= keys.size(); ++drop) {
    std::string text;
    // Joins the keys from last to first, which puts fullMatAge ahead of iniMatAge. The index is
    // unsigned, so it is tested before it is lowered; a condition of k >= 0 would hold for ever.
    for (size_t k = keys.size(); k-- > 0;)
      if (k != drop) text += keys[k].first;
    cases.push_back({"one key dropped", text, drop < keys.size() ? keys[drop].second : "", {}});
  }
  runCases(cases);
}

TEST(ParamFile, CompleteFixtureSetsEveryParameter) {
  const InitRun run = runSvInit(SPORVEL_FIXTURES "/params/complete.txt");
  // Stops the test on failure, with the captured message as the explanation, since the comparisons
  // below would only repeat that the file was not read.
  ASSERT_EQ(run.result, 0) << run.message;
  EXPECT_EQ(run.message, "");
  EXPECT_EQ(nrRows, 120);
  EXPECT_EQ(nrCols, 80);
  EXPECT_STREQ(iniDist, "data/initial");
  EXPECT_STREQ(hsMap, "data/suitability");
  EXPECT_STREQ(barrier, "data/barriers");
  EXPECT_TRUE(useBarrier);
  EXPECT_EQ(barrierType, 1);
  EXPECT_EQ(envChgSteps, 5);
  EXPECT_EQ(dispSteps, 4);
  // Has to be an ASSERT: the loop below reads four elements, and a shorter kernel would be read
  // past its end.
  ASSERT_EQ(dispDist, 4);
  const double kernel[] = {1.0, widened(0.4f), widened(0.2f), widened(0.05f)};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(dispKernel[i], kernel[i]) << i;
  EXPECT_EQ(iniMatAge, 2);
  EXPECT_EQ(fullMatAge, 5);
  // Three values, for the ages 2, 3 and 4: fullMatAge 5 less iniMatAge 2.
  const double seeds[] = {widened(0.3f), widened(0.6f), widened(0.9f)};
  for (int i = 0; i < 3; ++i) EXPECT_EQ(propaguleProd[i], seeds[i]) << i;
  EXPECT_EQ(rcThreshold, 450);
  EXPECT_EQ(lddFreq, widened(0.05f));
  EXPECT_EQ(lddMinDist, 20);
  EXPECT_EQ(lddMaxDist, 40);
  EXPECT_TRUE(fullOutput);
  EXPECT_EQ(replicateNb, 3);
  EXPECT_STREQ(simulName, "alpine");
  // This test does not go through runCases, so it has to release the arrays itself.
  releaseParamArrays();
}

TEST(ParamFile, ResetsFirstAndLeavesGeometryAlone) {
  // Values from an earlier run, and geometry that only the grid reader sets.
  nrRows = 7;
  std::strcpy(simulName, "old");
  useBarrier = true;
  lddFreq = 0.5;
  xllCorner = 1.5;
  yllCorner = 2.5;
  cellSize = 3.5;
  noData = -1;
  rndPixel = {4, 5};
  TempDir dir;
  const std::string missing = dir.file("absent.txt");
  // The file does not exist, so nothing but the reset can have changed the parameters. Finding
  // nrRows at 0 instead of 7 shows that the reset comes before the attempt to open the file.
  InitRun run = runSvInit(missing);
  EXPECT_EQ(run.result, -1);
  EXPECT_EQ(run.message, "Can't open parameter file " + missing + "\n");
  EXPECT_EQ(nrRows, 0);
  EXPECT_STREQ(simulName, "SporvelTest");
  EXPECT_FALSE(useBarrier);
  EXPECT_EQ(lddFreq, 0.0);
  EXPECT_EQ(dispKernel, nullptr);

  const std::string path = dir.file("params.txt");
  writeFile(path, kValid);
  run = runSvInit(path);
  EXPECT_EQ(run.result, 0);
  // These values were set before both runs, so they have outlived a refused file and an accepted
  // one. A reset that covered them would wipe out what the grid reader had stored.
  EXPECT_EQ(xllCorner, 1.5);
  EXPECT_EQ(yllCorner, 2.5);
  EXPECT_EQ(cellSize, 3.5);
  EXPECT_EQ(noData, -1);
  EXPECT_EQ(rndPixel.row, 4);
  EXPECT_EQ(rndPixel.col, 5);
  releaseParamArrays();
}

TEST(Scanner, FloatTakesTheLongestPrefixAndNeedsItComplete) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // consumed includes leading white space and, on failure, the part already taken: "  -1.5e1" uses
  // 2 + 6 characters, and "1e" uses both although the exponent lacks its digits. The scanner does
  // not step back to a shorter number, so "1e" is not read as 1 and "infin" is not read as inf.
  // "00x1" stops after two characters because x opens a hexadecimal number only directly after a
  // single leading 0.
  const struct {
    const char* text;
    bool ok;
    size_t consumed;
    float value;
  } cases[] = {
      {"0.25 x", true, 4, 0.25f},  {"  -1.5e1", true, 8, -15.0f},
      {".5", true, 2, 0.5f},       {"5.", true, 2, 5.0f},
      {"1.e2", true, 4, 100.0f},   {"7x", true, 1, 7.0f},
      {"1e5x", true, 3, 1e5f},     {"0x1.8p1", true, 7, 3.0f},
      {"0X10", true, 4, 16.0f},    {"00x1", true, 2, 0.0f},
      {"+inf", true, 4, inf},      {"INFINITYx", true, 8, inf},
      {"nan(ab_1)", true, 9, nan}, {"1e", false, 2, 0},
      {"1e+", false, 3, 0},        {"0x", false, 2, 0},
      {"0x.p", false, 3, 0},       {"infin", false, 5, 0},
      {"nan(ab", false, 6, 0},     {".", false, 1, 0},
      {"-", false, 1, 0},          {"+-1", false, 1, 0},
      {"", false, 0, 0},           {"x1", false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    size_t pos = 0;
    // No row expects -7, so finding it unchanged after a failure proves that the scanner wrote
    // nothing.
    float value = -7.0f;
    EXPECT_EQ(scan::scanFloat(c.text, pos, value), c.ok);
    EXPECT_EQ(pos, c.consumed);
    if (!c.ok) {
      EXPECT_EQ(value, -7.0f);
    } else if (std::isnan(c.value)) {
      // NaN is unequal to itself, so EXPECT_EQ would fail even on the right result.
      EXPECT_TRUE(std::isnan(value));
    } else {
      EXPECT_EQ(value, c.value);
    }
  }
}

TEST(Scanner, IntSaturatesAndNeverOverflows) {
  // A number out of range is still consumed to its last digit, so the scan goes on after it and
  // not in its middle. The row of 21 digits is ten times 2 to the power 64, plus 1: a 64-bit total
  // that wrapped round would come out as 1 and look valid. In "- 1" the sign is consumed, but a
  // blank may not stand between it and the digits.
  const struct {
    const char* text;
    scan::IntResult result;
    int value;
    size_t consumed;
  } cases[] = {
      {" 42abc", scan::IntResult::kOk, 42, 3},
      {"+0007", scan::IntResult::kOk, 7, 5},
      {"-2147483648", scan::IntResult::kOk, std::numeric_limits<int>::min(), 11},
      {"2147483647 ", scan::IntResult::kOk, 2147483647, 10},
      {"2147483648", scan::IntResult::kOutOfRange, 0, 10},
      {"-2147483649", scan::IntResult::kOutOfRange, 0, 11},
      {"184467440737095516161", scan::IntResult::kOutOfRange, 0, 21},
      {"- 1", scan::IntResult::kNoNumber, 0, 1},
      {"\n", scan::IntResult::kNoNumber, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    size_t pos = 0;
    // The failing rows expect this 0 to be still there, so a scanner that stored the nearest int
    // limit would be caught.
    int value = 0;
    EXPECT_EQ(scan::scanInt(c.text, pos, value), c.result);
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(pos, c.consumed);
  }
}

}  // namespace
}  // namespace sporvel
