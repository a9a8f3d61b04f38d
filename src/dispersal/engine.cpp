// The library's dispersal engine.
#include "dispersal/engine.h"

#include "dispersal/dispersal.h"

namespace sporvel {
namespace {

class PassFunctions final : public DispersalEngine {
 public:
  int shortDistance(const StepGrids& g, int stepID) override {
    return shortDistancePass(g.state, g.age, g.hs, g.barrier, stepID);
  }
  int longDistance(const StepGrids& g, int stepID) override {
    return longDistancePass(g.state, g.age, g.hs, stepID);
  }
};

}  // namespace

std::unique_ptr<DispersalEngine> makeDefaultEngine() { return std::make_unique<PassFunctions>(); }

}  // namespace sporvel
