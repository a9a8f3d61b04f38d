// The output names of a replicate and their length limit, for the run and
// for R (which lists a run's outputs before it runs).
#include <string>

#include "codes/codes.h"

namespace sporvel {
namespace codes {
namespace {

// Counts bytes without a terminator, so 127 pass and 128 fail. The message is written only on
// failure, so a caller's empty string keeps meaning success.
bool fits(const std::string& name, std::string& message) {
  if (name.size() <= static_cast<size_t>(kMaxFileName)) return true;
  message = "File name too long (over 127 characters): " + name + "\n";
  return false;
}

}  // namespace

std::string stepGridName(const std::string& simulName, const std::string& replicate,
                         long long stepID, const char* extension) {
  return simulName + "/" + replicate + "_step_" + std::to_string(stepID) + extension;
}

std::string composeOutputNames(const std::string& simulName, int replicateNb, int number,
                               int envChgSteps, int dispSteps, bool fullOutput,
                               const char* extension, OutputNames& names) {
  names = OutputNames{};
  // With one replicate the number is ignored: "run" gives "run/run_stats.txt", while replicate 2
  // of 3 gives "run/run2_stats.txt".
  names.replicate = replicateNb == 1 ? simulName : simulName + std::to_string(number);
  const std::string stem = simulName + "/" + names.replicate;
  names.stats = stem + "_stats.txt";
  // Without fullOutput lastStep stays empty, which passes the length check below. The stepID is
  // computed in long long so that large step counts don't overflow int; steps 3 and 5 give 305.
  if (fullOutput)
    names.lastStep =
        stepGridName(simulName, names.replicate,
                     static_cast<long long>(envChgSteps) * kStepIdBase + dispSteps, extension);
  names.raster = stem + "_raster" + extension;
  names.summary = stem + "_summary.txt";
  std::string message;
  // Stops at the first name that is too long, so the message reports that one alone.
  for (const std::string* name :
       {&names.replicate, &names.stats, &names.lastStep, &names.raster, &names.summary})
    if (!fits(*name, message)) break;
  return message;
}

}  // namespace codes
}  // namespace sporvel
