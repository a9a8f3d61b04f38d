// Dispersal steps made with the literal passes (tests/unit/oracle) and with
// the library's engine on two copies of one landscape, every pass compared.
#ifndef SPORVEL_TESTS_SAME_STEPS_H
#define SPORVEL_TESTS_SAME_STEPS_H

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "dispersal/dispersal.h"
#include "dispersal/engine/engine.h"
#include "oracle/literal_engine.h"
#include "random/random.h"
#include "run_copy.h"
#include "sporvel.h"

namespace sporvel {
namespace steptest {

// How a sequence of steps departs from the plain one: an environmental
// change before step number `changeAt` (1-based; 0: none), after which the
// step numbers start again at 201 when `renumber`; `longFirst`: the first
// step has no short-distance pass; `settleEvery`: the engine's ages are
// settled and compared after the steps whose number it divides (0: after the
// last step only, the engine left to defer as long as it will).
struct StepPlan {
  int changeAt = 0;
  bool renumber = true;
  bool longFirst = false;
  int settleEvery = 2;
};

struct Totals {
  long shortColonized = 0, longSettled = 0;
};

// Runs dispersal steps 101.. with the literal passes on `literal` and with
// the engine on `fast` (copies of one landscape as RunCopy holds them:
// step() gives the grids, cells[0] and cells[1] the states and ages once
// pulled, rows[0] and rows[1] their rows; the ages compared as far as the
// fast copy's layout tells them apart),
// from the same seeds, and requires the same results, grids and draws after
// every pass, and the engine's invariants. Both are given the values of the
// exported variables, and generators of their own. `change(copy)`
// makes the environmental change of the plan on a copy. `maps`: the engine
// builds its maps before the first pass rather than in it.
template <typename Copy, typename Change>
void expectSameSteps(Copy& literal, Copy& fast, Change change, unsigned seed, int steps, bool maps,
                     const std::string& what, Totals* totals = nullptr, StepPlan plan = {}) {
  std::unique_ptr<DispersalEngine> oracle = oracle::makeLiteralEngine(),
                                   engine = makeDefaultEngine();
  const auto* inside = dynamic_cast<const engine::FastEngine*>(engine.get());
  ASSERT_NE(inside, nullptr);
  Generator litRandom, fastRandom;
  ASSERT_TRUE(oracle->prepare(DispersalValues::fromExported(), litRandom, threads::count()));
  ASSERT_TRUE(engine->prepare(DispersalValues::fromExported(), fastRandom, threads::count()));
  // The engine's marks, bits, lists and ages against the literal grids.
  auto invariantsHold = [&](const char* after, int stepID) {
    const std::string breach =
        inside->invariantBreach(fast.step(), literal.rows[0].data(), literal.rows[1].data());
    EXPECT_EQ(breach, "") << what << ", after the " << after << " of step " << stepID;
    return breach.empty();
  };
  if (maps) engine->beginEnvironmentalStep(fast.step());  // else built by the first pass
  int stepID = 100;
  for (int step = 1; step <= steps; ++step) {
    ++stepID;
    if (step == plan.changeAt) {
      engine->settleAges(fast.step());
      literal.pull();
      fast.pull();
      change(literal);
      change(fast);
      literal.push();
      fast.push();
      engine->beginEnvironmentalStep(fast.step());
      if (plan.renumber) stepID = 201;
      if (!invariantsHold("environmental change", stepID)) return;
    }
    // Each pass from the same generator state as the literal one.
    litRandom.state = fastRandom.state = seed + stepID;
    int litShort = 0;
    if (step > 1 || !plan.longFirst) {
      litShort = oracle->shortDistance(literal.step(), stepID);
      const int fastShort = engine->shortDistance(fast.step(), stepID);
      literal.pull();
      fast.pull();
      ASSERT_EQ(fastShort, litShort) << what << " step " << stepID;
      ASSERT_EQ(fastRandom.state, litRandom.state) << what << ": a different number of draws";
      ASSERT_EQ(fast.cells[0], literal.cells[0]) << what << " step " << stepID;
      if (!invariantsHold("short-distance pass", stepID)) return;
    }
    fastRandom.state = litRandom.state;
    const int litLong = oracle->longDistance(literal.step(), stepID);
    const int fastLong = engine->longDistance(fast.step(), stepID);
    literal.pull();
    fast.pull();
    ASSERT_EQ(fastLong, litLong) << what << " step " << stepID;
    ASSERT_EQ(fastRandom.state, litRandom.state) << what << ": a different number of draws";
    ASSERT_EQ(fast.cells[0], literal.cells[0]) << what << " step " << stepID;
    if (!invariantsHold("long-distance pass", stepID)) return;
    oracle->ageOccupied(literal.step(), stepID);
    engine->ageOccupied(fast.step(), stepID);
    literal.pull();
    if (!invariantsHold("ageing pass", stepID)) return;
    engine->settleStates(fast.step());
    fast.pull();
    ASSERT_EQ(fast.cells[0], literal.cells[0]) << what << " ageing " << stepID;
    if (!invariantsHold("settling of the states", stepID)) return;
    // The engine may defer ages: between settlings they are left pending
    // for the next passes, and compared once settled.
    if ((plan.settleEvery > 0 && stepID % plan.settleEvery == 0) || step == steps) {
      engine->settleAges(fast.step());
      fast.pull();
      const int cap = fast.layout().cap;
      ASSERT_EQ(fast.agesCapped(cap), literal.agesCapped(cap)) << what << " ageing " << stepID;
    }
    if (totals != nullptr) {
      totals->shortColonized += litShort;
      totals->longSettled += litLong;
    }
  }
}

}  // namespace steptest
}  // namespace sporvel

#endif
