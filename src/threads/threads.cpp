#include "threads/threads.h"

#include <atomic>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>

#if defined(__linux__)
#include <sched.h>
#endif
#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

#include "sporvel.h"

namespace sporvel {
namespace threads {
namespace {

// The settings named by the exported interface. Atomics, as an R session may
// set them from one thread while nothing runs.
std::atomic<int> setThreads{0};
std::atomic<std::size_t> shareOverride{0};

// The grid files cost some microseconds per thread started; below this many
// cells (or characters) a thread would cost more than it saves.
constexpr std::size_t kDefaultMinimumShare = 64 * 1024;

// A whole number of 1 or more in the environment variable, else 0.
long positiveFromEnvironment(const char* name) {
  const char* text = std::getenv(name);
  if (text == nullptr) return 0;
  long value = 0;
  const char* end = text + std::strlen(text);
  const auto [ptr, ec] = std::from_chars(text, end, value);
  return ec == std::errc() && ptr == end && value > 0 ? value : 0;
}

int coresAvailable() {
#if defined(__linux__)
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
#endif
  const unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? static_cast<int>(n) : 1;
}

}  // namespace

int defaultCount() {
  long n = coresAvailable();
  for (const char* name : {"SLURM_CPUS_PER_TASK", "OMP_NUM_THREADS"}) {
    const long limit = positiveFromEnvironment(name);
    if (limit > 0 && limit < n) n = limit;
  }
  if (n > kDefaultCap) n = kDefaultCap;
  return n < 1 ? 1 : static_cast<int>(n);
}

static thread_local int countHere = 0;  // above 0: count() on this thread
static thread_local const std::atomic<bool>* stopHere = nullptr;

StopFlagOnThisThread::StopFlagOnThisThread(const std::atomic<bool>* flag) : saved_(stopHere) {
  stopHere = flag;
}
StopFlagOnThisThread::~StopFlagOnThisThread() { stopHere = saved_; }
const std::atomic<bool>* stopFlagHere() { return stopHere; }

CountOnThisThread::CountOnThisThread(int n) : saved_(countHere) { countHere = n; }
CountOnThisThread::~CountOnThisThread() { countHere = saved_; }

int count() {
  if (countHere > 0) return countHere;
  long n = setThreads.load();
  if (n <= 0) n = positiveFromEnvironment("SPORVEL_THREADS");
  if (n <= 0) return defaultCount();
  return n > kMaxThreads ? kMaxThreads : static_cast<int>(n);
}

void setMinimumShare(std::size_t units) { shareOverride.store(units); }

std::size_t minimumShare() {
  const std::size_t units = shareOverride.load();
  return units > 0 ? units : kDefaultMinimumShare;
}

int partsFor(std::size_t units, int threadCount) {
  if (threadCount <= 1) return 1;
  const std::size_t share = minimumShare();
  const std::size_t worth = units / share;
  if (worth <= 1) return 1;
  return worth < static_cast<std::size_t>(threadCount) ? static_cast<int>(worth) : threadCount;
}

int partsForItems(std::size_t n, std::size_t weight, int threadCount) {
  // Saturated where n * weight would not fit.
  const std::size_t units = weight != 0 && n > SIZE_MAX / weight ? SIZE_MAX : n * weight;
  const int parts = partsFor(units, threadCount);
  return n < static_cast<std::size_t>(parts) ? (n > 0 ? static_cast<int>(n) : 1) : parts;
}

Team::Team(int threadCount) {
  const int wanted = threadCount < 1 ? 0 : threadCount - 1;
  try {
    errors_.resize(static_cast<size_t>(wanted) + 1);
    helpers_.reserve(static_cast<size_t>(wanted));
    for (int part = 1; part <= wanted; ++part) helpers_.emplace_back([this, part] { serve(part); });
  } catch (...) {
    // Fewer threads: the team works with those it has.
  }
}

Team::~Team() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_.store(true);
  }
  wake_.notify_all();
  for (std::thread& t : helpers_) t.join();
}

// A job of a grid file takes a millisecond or less, so that waking a
// sleeping thread for it would cost as much as the job: a thread waits a
// little while awake first.
constexpr int kSpins = 1000;

inline void relax() {
#if defined(__SSE2__) || defined(_M_X64)
  _mm_pause();
#else
  std::this_thread::yield();
#endif
}

void Team::serve(int part) {
  unsigned long seen = 0;
  for (;;) {
    for (int i = 0; i < kSpins && generation_.load(std::memory_order_acquire) == seen &&
                    !stop_.load(std::memory_order_acquire);
         ++i)
      relax();
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [&] {
        return stop_.load(std::memory_order_acquire) ||
               generation_.load(std::memory_order_acquire) != seen;
      });
      if (stop_.load()) return;
      seen = generation_.load();
    }
    try {
      job_(fn_, part);
    } catch (...) {
      errors_[static_cast<size_t>(part)] = std::current_exception();
    }
    if (pending_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      std::lock_guard<std::mutex> lock(mutex_);
      done_.notify_one();
    }
  }
}

void Team::dispatch(Job job, void* fn) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    job_ = job;
    fn_ = fn;
    pending_.store(static_cast<int>(helpers_.size()), std::memory_order_relaxed);
    generation_.fetch_add(1, std::memory_order_release);
  }
  wake_.notify_all();
  try {
    job(fn, 0);
  } catch (...) {
    errors_[0] = std::current_exception();
  }
  for (int i = 0; i < kSpins && pending_.load(std::memory_order_acquire) != 0; ++i) relax();
  {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&] { return pending_.load(std::memory_order_acquire) == 0; });
  }
  for (std::exception_ptr& e : errors_) {
    if (e) {
      std::exception_ptr first = e;
      for (std::exception_ptr& other : errors_) other = nullptr;
      std::rethrow_exception(first);
    }
  }
}

}  // namespace threads
}  // namespace sporvel

extern "C" void svSetThreads(int* threadCount) {
  if (threadCount != nullptr)
    sporvel::threads::setThreads.store(*threadCount > 0 ? *threadCount : 0);
}
