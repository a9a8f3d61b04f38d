// The library's dispersal engine: the literal passes' draws, found faster.
//
// It rests on one fact: the sources of a dispersal step (state above 0 and
// not the stepID, age at least iniMatAge) do not change while its two passes
// run. Cells colonized in the step carry the stepID, and no other state or
// age changes until the ageing pass. So the sources are marked once per step,
// a target without a source within dispDist is passed over without a draw,
// and the long-distance pass visits only the marked cells.
//
// This file sets the engine up for a run and for each environmental change
// step; sources.cpp marks and ages, short_pass.cpp and long_pass.cpp run the
// passes, tables.cpp and bits.cpp build what they read.
#include "dispersal/engine/engine.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace sporvel {
namespace engine {

bool FastEngine::prepare(const DispersalValues& values, Generator& random, int threads) {
  random_ = &random;
  blocksVersion_ = 0;  // versions are numbered afresh by every run
  keptSuitable_.clear();
  // Nothing known of this run's grids yet.
  bitsReady_ = false;
  markedStep_ = -1;
  markedState_ = nullptr;
  deferring_ = false;
  pending_ = pendingCodes_ = 0;
  try {
    values_ = values;
    const int rows = values_.rows, cols = values_.cols;
    const int reach = std::max(rows, cols);
    classesTabled_ = ageClassCount(values_) <= kMaxAgeClasses;
    disc_.build(std::max(values_.dispDist, 0), reach);
    bounds_.build(values_, classesTabled_);
    if (bounds_.tabled()) disc_.buildBoundOffsets(bounds_.classes());
    packed_.build(disc_, bounds_.tabled() ? bounds_.classes() : 0, cols);
    const int margin = packed_.usable() ? packed_.radius() : 0;
    // Grid-sized scratch untouched until used (see Scratch).
    if (!source_.allocate(static_cast<size_t>(rows) * cols + 8) ||
        !sourceBits_.allocate(rows, cols, margin) || !suitable_.allocate(rows, cols) ||
        !occupied_.allocate(rows, cols))
      return false;
    rowSources_.assign(static_cast<size_t>(rows), 0);
    // The lists' room is reserved, not touched, so it costs address space
    // until cells are listed.
    canDefer_ = rows <= 65536 && cols <= 65536;
    settledAge_ =
        classesTabled_ ? std::max(values_.iniMatAge, values_.fullMatAge) : values_.iniMatAge;
    deferCap_ = canDefer_ ? std::max<size_t>(static_cast<size_t>(rows) * cols / 4, 1024) : 0;
    young_.reserve(deferCap_);
    lost_.reserve(deferCap_);
    cohortCells_.reserve(deferCap_);
    threads_ = std::max(1, std::min(threads, threads::kMaxThreads));
    rowBytes_.assign((static_cast<size_t>(cols) + 8) * static_cast<size_t>(threads_), 0);
    window_.assign(sourceBits_.words(), 0);
    // Indexed by mark, 1 + age class; mark 0 is no source and never looked up.
    lddBounds_.assign(classesTabled_ ? static_cast<size_t>(ageClassCount(values_)) + 1 : 0, 0);
    for (size_t mark = 1; mark < lddBounds_.size(); ++mark)
      lddBounds_[mark] =
          passBound(emissionProbability(values_, ageOfClass(values_, static_cast<int>(mark) - 1)));
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

void FastEngine::beginEnvironmentalStep(const StepGrids& g) {
  settleAges(g);     // in case the caller has not: before the occupied bits change
  markedStep_ = -1;  // the driver changed states since the marks were made
  std::memset(source_.data(), 0,
              static_cast<size_t>(values_.rows) * static_cast<size_t>(values_.cols) + 8);
  sourceBits_.clear();
  // The barrier grid stays the same through a replicate, and through a run
  // whose replicates take it over: its blocks are built once per version.
  if (!values_.useBarrier) {
    barrierBlocks_.clear();
    blocksVersion_ = 0;
  } else if (g.barrierVersion == 0 || g.barrierVersion != blocksVersion_) {
    barrierBlocks_.build(g.barrier, values_.rows, values_.cols, threads_);
    blocksVersion_ = g.barrierVersion;
  }
  markSuitable(g);
  markPositive(g.state, values_.rows, values_.cols, occupied_, rowBytes_, threads_);
  bitsReady_ = true;
}

void FastEngine::markSuitable(const StepGrids& g) {
  const std::uint64_t version = g.hsVersion;
  if (version != 0) {
    for (const auto& kept : keptSuitable_)
      if (kept.first == version) {
        std::copy(kept.second.begin(), kept.second.end(), suitable_.data());
        return;
      }
  }
  markPositive(g.hs, values_.rows, values_.cols, suitable_, rowBytes_, threads_);
  if (version == 0) return;
  const size_t most = static_cast<size_t>(std::max(values_.envChgSteps, 1));
  if (keptSuitable_.size() >= most)
    keptSuitable_.erase(std::min_element(keptSuitable_.begin(), keptSuitable_.end()));
  try {
    keptSuitable_.emplace_back(
        version, std::vector<std::uint64_t>(suitable_.data(), suitable_.data() + suitable_.size()));
  } catch (const std::bad_alloc&) {
    // Without room the bits are made again next time.
  }
}

// The bit rows mirror the grids from the first pass on, if the caller has
// not begun an environmental change step yet.
void FastEngine::ensureBits(const StepGrids& g) {
  if (!bitsReady_) beginEnvironmentalStep(g);
}

void FastEngine::markAll(const StepGrids& g, int stepID) {
  ensureBits(g);
  startMarking(g);
  for (int r = 0, rows = values_.rows; r < rows; ++r) markRow(g, r, stepID);
  markedStep_ = stepID;
  markedState_ = g.state;
}

}  // namespace engine

std::unique_ptr<DispersalEngine> makeDefaultEngine() {
  return std::make_unique<engine::FastEngine>();
}

}  // namespace sporvel
