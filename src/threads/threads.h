// Threads for the work of a run that draws nothing (the grid files and the
// cheap sweeps), and the per-call setting behind svSetThreads (sporvel.h).
//
// Work split over threads must give the same result for every thread count:
// each part writes only its own cells and its own counters, which the caller
// adds up in part order. Nothing run on a helper thread may print: a helper
// reports through its part's result and the calling thread prints.
#ifndef SPORVEL_THREADS_H
#define SPORVEL_THREADS_H

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace sporvel {
namespace threads {

// The most threads the default takes (the cores available to the process,
// as the scheduler's allocation or an OpenMP setting narrows them).
constexpr int kDefaultCap = 8;
// The most threads any setting takes.
constexpr int kMaxThreads = 64;

// Threads for the current call: the count set by svSetThreads when above 0,
// else SPORVEL_THREADS when it holds a whole number of 1 or more, else the
// default. Read again at every call, so a changed variable takes effect.
int count();

// Makes count() give n on the calling thread while it lives (a thread that
// runs whole runs of a batch side by side with others takes 1).
class CountOnThisThread {
 public:
  explicit CountOnThisThread(int n);
  ~CountOnThisThread();
  CountOnThisThread(const CountOnThisThread&) = delete;
  CountOnThisThread& operator=(const CountOnThisThread&) = delete;

 private:
  int saved_;
};

// Makes userInterrupt() on the calling thread, a thread that must not ask
// the host (R is asked only on its own thread), answer from the flag while
// it lives: the thread that may ask sets it for the others. Null: ask.
class StopFlagOnThisThread {
 public:
  explicit StopFlagOnThisThread(const std::atomic<bool>* flag);
  ~StopFlagOnThisThread();
  StopFlagOnThisThread(const StopFlagOnThisThread&) = delete;
  StopFlagOnThisThread& operator=(const StopFlagOnThisThread&) = delete;

 private:
  const std::atomic<bool>* saved_;
};
const std::atomic<bool>* stopFlagHere();

// The default alone: the cores this process may run on (sched_getaffinity
// where there is one), narrowed by SLURM_CPUS_PER_TASK and OMP_NUM_THREADS
// when they are set, at most kDefaultCap, at least 1.
int defaultCount();

// Tests only: the least work (in cells or characters) that the grid files
// give a thread of its own; smaller work stays on fewer threads. 0 restores
// the default.
void setMinimumShare(std::size_t units);
std::size_t minimumShare();

// How many parts work of `units` is worth splitting into with `threads`
// threads: at most threads, each part at least minimumShare() units.
int partsFor(std::size_t units, int threads);

// The same for n items of `weight` units each (the rows of a grid, weighing
// its columns): partsFor(n * weight), at most n (at least 1).
int partsForItems(std::size_t n, std::size_t weight, int threads);

// Runs fn(0) to fn(parts - 1), part 0 on the calling thread and the others on
// threads of their own, and returns when all are done. When a thread cannot
// be started its part runs on the calling thread instead. An exception of a
// part is rethrown here after every part has ended (the first in part order).
// What a part needs of the run it takes from fn's captures: no value of the
// calling thread's own (thread_local) reaches the helpers.
template <typename Fn>
void runParts(int parts, Fn&& fn) {
  if (parts <= 1) {
    if (parts == 1) fn(0);
    return;
  }
  std::vector<std::exception_ptr> errors(static_cast<std::size_t>(parts));
  auto guarded = [&fn, &errors](int part) {
    try {
      fn(part);
    } catch (...) {
      errors[static_cast<std::size_t>(part)] = std::current_exception();
    }
  };
  std::vector<char> started(static_cast<std::size_t>(parts), 0);
  std::vector<std::thread> helpers;
  helpers.reserve(static_cast<std::size_t>(parts - 1));
  for (int part = 1; part < parts; ++part) {
    try {
      helpers.emplace_back(guarded, part);
      started[static_cast<std::size_t>(part)] = 1;
    } catch (...) {
      // No thread to be had: the part runs here below.
    }
  }
  guarded(0);
  for (int part = 1; part < parts; ++part)
    if (!started[static_cast<std::size_t>(part)]) guarded(part);
  for (std::thread& t : helpers) t.join();
  for (const std::exception_ptr& e : errors)
    if (e) std::rethrow_exception(e);
}

// Threads kept for the many small jobs of one grid file: started once,
// then given job after job. run(fn) calls fn(0) to fn(size() - 1), part 0
// on the calling thread, and returns when all are done; an exception of a
// part is rethrown there. A team has as many parts as threads could be
// started (at least 1).
class Team {
 public:
  explicit Team(int threadCount);
  Team(const Team&) = delete;
  Team& operator=(const Team&) = delete;
  ~Team();

  int size() const { return static_cast<int>(helpers_.size()) + 1; }

  template <typename Fn>
  void run(Fn&& fn) {
    if (helpers_.empty()) {
      fn(0);
      return;
    }
    Job job = [](void* f, int part) { (*static_cast<Fn*>(f))(part); };
    dispatch(job, &fn);
  }

 private:
  using Job = void (*)(void*, int);
  void dispatch(Job job, void* fn);
  void serve(int part);

  std::vector<std::thread> helpers_;
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  // Written under the mutex before generation_ moves on, read after.
  Job job_ = nullptr;
  void* fn_ = nullptr;
  std::atomic<unsigned long> generation_{0};
  std::atomic<int> pending_{0};
  std::atomic<bool> stop_{false};
  std::vector<std::exception_ptr> errors_;
};

// The half-open range [begin, end) of part `part` of `parts` over n items,
// the parts as equal as can be and in order.
inline void partRange(std::size_t n, int parts, int part, std::size_t& begin, std::size_t& end) {
  const std::size_t p = static_cast<std::size_t>(parts), i = static_cast<std::size_t>(part);
  begin = n / p * i + (i < n % p ? i : n % p);
  end = begin + n / p + (i < n % p ? 1 : 0);
}

// The common shape of work split over threads: n items of `weight` units
// each (the rows of a grid, weighing its columns) in partsForItems parts on
// up to threadCount threads, fn(begin, end, part) called for each part's
// half-open range of items. Returns the number of parts, so that the caller
// adds the parts' counters in part order.
template <typename Fn>
int forEachPart(std::size_t n, std::size_t weight, int threadCount, Fn&& fn) {
  const int parts = partsForItems(n, weight, threadCount);
  runParts(parts, [&](int part) {
    std::size_t begin = 0, end = 0;
    partRange(n, parts, part, begin, end);
    fn(begin, end, part);
  });
  return parts;
}

// The same for n items of one unit each: parts of at least minimumShare()
// items.
template <typename Fn>
int forEachPart(std::size_t n, int threadCount, Fn&& fn) {
  return forEachPart(n, 1, threadCount, std::forward<Fn>(fn));
}

}  // namespace threads
}  // namespace sporvel

#endif
