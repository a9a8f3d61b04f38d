/*
 * Both reporting functions format, print and store their message through record; beginStatus must
 * come first in a call, or the previous outcome and message remain.
 */
#include "status/status.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "console/console.h"

namespace sporvel {
namespace {

// Calls do not overlap (platform::CallGuard) and helper threads never
// report, so one record serves the process.
Status current;

std::string formatted(const char* format, va_list args) {
  va_list copy;
  // Measuring uses up a va_list, so it runs on a copy and args stays fresh for the writing pass.
  va_copy(copy, args);
  const int size = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (size <= 0) return std::string();
  std::vector<char> text(static_cast<size_t>(size) + 1);
  std::vsnprintf(text.data(), text.size(), format, args);
  return std::string(text.data(), static_cast<size_t>(size));
}

void record(Outcome outcome, const char* format, va_list args) {
  std::string text;
  try {
    text = formatted(format, args);
  } catch (...) {
    // No memory for the text: the outcome is still recorded.
  }
  // Printed before the line end is stripped, and through "%s" so that a percent sign in the text
  // is not read as a format.
  print("%s", text.c_str());
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  // An interrupt sticks until beginStatus: a later fail replaces the message but not the outcome.
  if (current.outcome != Outcome::kInterrupted) current.outcome = outcome;
  try {
    current.message = std::move(text);
  } catch (...) {
  }
}

}  // namespace

void beginStatus() {
  current.outcome = Outcome::kOk;
  current.message.clear();
}

const Status& lastStatus() { return current; }

void fail(const char* format, ...) {
  va_list args;
  va_start(args, format);
  record(Outcome::kFailed, format, args);
  va_end(args);
}

void interrupted(const char* format, ...) {
  va_list args;
  va_start(args, format);
  record(Outcome::kInterrupted, format, args);
  va_end(args);
}

void noteInterrupted() { current.outcome = Outcome::kInterrupted; }

}  // namespace sporvel
