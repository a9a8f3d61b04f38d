/*
 * Wraps the library's engine so that a run's wall time is split by phase, and sums occupied cells
 * from the statistics files. Each forwarded call goes through enter, the real engine and leave:
 * enter books the gap since the previous call, leave books the call itself and restarts the gap
 * clock in last_. start must come before the run and finish after its last call.
 */
#include "support/growth.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace bench {

TimedEngine::TimedEngine() : engine_(sporvel::makeDefaultEngine()), last_(Clock::now()) {}

void TimedEngine::start() {
  t_ = PhaseTimes{};
  prepared_ = false;
  last_ = Clock::now();
}

PhaseTimes TimedEngine::finish() {
  // last_ stays where it is, so a second finish without a new start would add the closing gap
  // again.
  t_.write += std::chrono::duration<double>(Clock::now() - last_).count();
  return t_;
}

// The one clock reading both ends the gap and starts the call's own time, so no time is lost or
// counted twice.
TimedEngine::Clock::time_point TimedEngine::enter(Gap gap) {
  const Clock::time_point now = Clock::now();
  const double gapSeconds = std::chrono::duration<double>(now - last_).count();
  (gap == Gap::kSetup ? t_.setup : gap == Gap::kRead ? t_.read : t_.between) += gapSeconds;
  return now;
}

void TimedEngine::leave(Clock::time_point entered, double& into) {
  last_ = Clock::now();
  into += std::chrono::duration<double>(last_ - entered).count();
}

bool TimedEngine::prepare(const sporvel::DispersalValues& values, sporvel::Generator& random,
                          int threads) {
  // Only the first prepare after start closes the setup phase.
  const auto entered = enter(prepared_ ? Gap::kBetween : Gap::kSetup);
  prepared_ = true;
  const bool ok = engine_->prepare(values, random, threads);
  leave(entered, t_.tables);
  return ok;
}

void TimedEngine::beginEnvironmentalStep(const sporvel::StepGrids& g) {
  const auto entered = enter(Gap::kRead);
  engine_->beginEnvironmentalStep(g);
  leave(entered, t_.tables);
}

int TimedEngine::shortDistance(const sporvel::StepGrids& g, int stepID) {
  const auto entered = enter(Gap::kBetween);
  const int n = engine_->shortDistance(g, stepID);
  leave(entered, t_.passes);
  return n;
}

int TimedEngine::longDistance(const sporvel::StepGrids& g, int stepID) {
  const auto entered = enter(Gap::kBetween);
  const int n = engine_->longDistance(g, stepID);
  leave(entered, t_.passes);
  return n;
}

void TimedEngine::ageOccupied(const sporvel::StepGrids& g, int stepID) {
  const auto entered = enter(Gap::kBetween);
  engine_->ageOccupied(g, stepID);
  leave(entered, t_.passes);
}

void TimedEngine::settleStates(const sporvel::StepGrids& g) {
  const auto entered = enter(Gap::kBetween);
  engine_->settleStates(g);
  leave(entered, t_.passes);
}

void TimedEngine::settleAges(const sporvel::StepGrids& g) {
  const auto entered = enter(Gap::kBetween);
  engine_->settleAges(g);
  leave(entered, t_.tables);
}

double occupiedCellSteps(const std::string& dir) {
  namespace fs = std::filesystem;
  // With ec, a directory that cannot be opened gives an empty loop, and the result is -1.
  std::error_code ec;
  double total = 0.0;
  bool any = false;
  for (const fs::directory_entry& e : fs::directory_iterator(dir, ec)) {
    const std::string name = e.path().filename().string();
    // The size test comes first because the unsigned subtraction would wrap for shorter names.
    if (name.size() < 10 || name.compare(name.size() - 10, 10, "_stats.txt") != 0) continue;
    std::ifstream in(e.path());
    std::string line;
    if (!std::getline(in, line)) return -1.0;
    std::istringstream header(line);
    std::string key;
    int column = -1;
    for (int i = 0; header >> key; ++i)
      if (key == "occupied") column = i;
    if (column < 0) return -1.0;
    // The first row is the initial distribution, before any pass.
    for (bool initial = true; std::getline(in, line); initial = false) {
      if (initial) continue;
      std::istringstream row(line);
      double v = 0.0;
      // Reads up to and including the wanted column, so v ends as its value: column 2 takes three
      // reads. A short or blank row fails the whole sum.
      for (int i = 0; i <= column; ++i)
        if (!(row >> v)) return -1.0;
      total += v;
    }
    any = true;
  }
  return any ? total : -1.0;
}

}  // namespace bench
