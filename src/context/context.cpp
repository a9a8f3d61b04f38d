/*
 * Settles what a new call starts with: thread count, seeded generator and cache budget, the last
 * looked up first in a process-wide atomic that the C setter writes.
 */
#include "context/context.h"

#include <atomic>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "sporvel.h"
#include "threads/threads.h"

namespace sporvel {
namespace {

std::atomic<long> setCacheMiB{-1};  // below 0: not set

}  // namespace

std::size_t cacheBudgetBytes() {
  long mib = setCacheMiB.load();
  if (mib < 0) {
    const char* text = std::getenv("SPORVEL_CACHE_MB");
    long value = -1;
    if (text != nullptr) {
      const char* end = text + std::strlen(text);
      const auto [ptr, ec] = std::from_chars(text, end, value);
      // The whole text must parse: 512MB stops at the M and, like a number too large for long,
      // falls back to the default.
      if (ec != std::errc() || ptr != end) value = -1;
    }
    mib = value >= 0 ? value : kDefaultCacheMiB;
  }
  // At most half the address space, so that the bytes cannot overflow.
  const std::size_t maxMiB = (SIZE_MAX >> 20) / 2;
  const std::size_t m = static_cast<std::size_t>(mib);
  return (m > maxMiB ? maxMiB : m) << 20;
}

RunContext RunContext::forCall() {
  RunContext context;
  context.threads = threads::count();
  context.cacheBudget = cacheBudgetBytes();
  context.random.state = seedForCall();
  return context;
}

}  // namespace sporvel

extern "C" void svSetCacheBudget(int* megabytes) {
  // Null changes nothing; a negative value clears the setting, so later calls consult the
  // environment again.
  if (megabytes != nullptr) sporvel::setCacheMiB.store(*megabytes >= 0 ? *megabytes : -1);
}
