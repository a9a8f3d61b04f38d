/*
 * Adapts the literal pass functions to the DispersalEngine interface by unpacking the grids each
 * pass needs. It keeps no state of its own; the long-distance pass gets no barrier grid, and
 * ageing ignores the step number.
 */
#include "oracle/literal_engine.h"

#include "oracle/literal_passes.h"

namespace sporvel {
namespace oracle {
namespace {

class LiteralEngine final : public DispersalEngine {
 public:
  int shortDistance(const StepGrids& g, int stepID) override {
    return shortDistancePass(g.state, g.age, g.hs, g.barrier, stepID);
  }
  int longDistance(const StepGrids& g, int stepID) override {
    return longDistancePass(g.state, g.age, g.hs, stepID);
  }
  void ageOccupied(const StepGrids& g, int) override { agePass(g.state, g.age); }
};

}  // namespace

std::unique_ptr<DispersalEngine> makeLiteralEngine() { return std::make_unique<LiteralEngine>(); }

}  // namespace oracle
}  // namespace sporvel
