// Standalone console: print() to standard output (or a capture buffer), and
// SIGINT as the user interrupt.
#include "console/console.h"

#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <vector>

#include "threads/threads.h"

namespace {

bool capturing = false;
std::string captured;
// A signal handler may portably write this type, so onInterrupt only sets the flag and
// userInterrupt() polls it.
volatile std::sig_atomic_t interruptRequested = 0;
sporvel::console::InterruptHook interruptHook = nullptr;
void* interruptHookContext = nullptr;

extern "C" void onInterrupt(int) { interruptRequested = 1; }

}  // namespace

void sporvel::print(const char* format, ...) {
  va_list args;
  va_start(args, format);
  if (!capturing) {
    std::vprintf(format, args);
    std::fflush(stdout);
    va_end(args);
    return;
  }
  // The measuring call uses up its argument list, so it gets a copy and args stays valid for the
  // real formatting.
  va_list copy;
  va_copy(copy, args);
  const int size = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  // A negative size is a formatting error and zero is empty text; neither adds anything. The extra
  // char holds the terminator, which append leaves out.
  if (size > 0) {
    std::vector<char> text(static_cast<size_t>(size) + 1);
    std::vsnprintf(text.data(), text.size(), format, args);
    captured.append(text.data(), static_cast<size_t>(size));
  }
  va_end(args);
}

namespace sporvel {

bool userInterrupt() {
  // Where a stop flag is returned, it alone decides: the hook isn't run and the SIGINT flag isn't
  // read.
  if (const std::atomic<bool>* stop = threads::stopFlagHere()) return stop->load();
  // A true from the hook is latched, so later checks here stay true until clearInterrupt(), even
  // if the hook then answers false.
  if (interruptHook != nullptr && interruptHook(interruptHookContext)) interruptRequested = 1;
  return interruptRequested != 0;
}

bool reportStep(int, int) { return true; }

bool reportsSteps() { return false; }

namespace console {

void beginCapture() {
  capturing = true;
  captured.clear();
}

std::string takeCapture() {
  capturing = false;
  std::string text;
  text.swap(captured);
  return text;
}

void installInterruptHandler() { std::signal(SIGINT, onInterrupt); }

void clearInterrupt() { interruptRequested = 0; }

void setInterruptHook(InterruptHook hook, void* context) {
  interruptHook = hook;
  interruptHookContext = context;
}

}  // namespace console
}  // namespace sporvel
