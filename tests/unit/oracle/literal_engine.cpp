#include "oracle/literal_engine.h"

#include "oracle/literal_passes.h"
#include "random/random.h"

namespace sporvel {
namespace oracle {
namespace {

// The literal passes read the exported variables and draw from the
// process-wide generator through the exported functions: for each pass that
// generator takes the run's state, and the run's generator takes it back.
class FollowRun {
 public:
  explicit FollowRun(Generator& run) : run_(run) { processGenerator().state = run.state; }
  ~FollowRun() { run_.state = processGenerator().state; }
  FollowRun(const FollowRun&) = delete;
  FollowRun& operator=(const FollowRun&) = delete;

 private:
  Generator& run_;
};

class LiteralEngine final : public DispersalEngine {
 public:
  bool prepare(const DispersalValues&, Generator& random, int) override {
    random_ = &random;
    return true;
  }
  int shortDistance(const StepGrids& g, int stepID) override {
    const FollowRun follow(*random_);
    return shortDistancePass(g.state, g.age, g.hs, g.barrier, stepID);
  }
  int longDistance(const StepGrids& g, int stepID) override {
    const FollowRun follow(*random_);
    return longDistancePass(g.state, g.age, g.hs, stepID);
  }
  void ageOccupied(const StepGrids& g, int) override { agePass(g.state, g.age); }

 private:
  Generator* random_ = nullptr;
};

}  // namespace

std::unique_ptr<DispersalEngine> makeLiteralEngine() { return std::make_unique<LiteralEngine>(); }

}  // namespace oracle
}  // namespace sporvel
