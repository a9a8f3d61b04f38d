#!/usr/bin/env python3
"""Mutation test of the dispersal engine.

Applies each small fault of MUTANTS below, one at a time, to a scratch copy
of the sources (the worktree is never changed), rebuilds the unit tests,
runs the dispersal tests (differential, pass, rule and run tests) and
reports the mutants that no test notices. A mutant that breaks the build is
reported as such (a fault list entry to fix, not a survivor).

    python3 tools/mutate.py [--workers N] [--jobs J] [--only TEXT] [--all]
    python3 tools/mutate.py --file PATH --old TEXT --new TEXT [--tests WHICH]

--workers: mutants built and tested at once, each in its own copy (default 2);
--jobs: parallel compile jobs per worker (default 3); --only: run the mutants
whose name contains TEXT (or one of the
texts separated by |, such as "036 |044 "); --all: also run the mutants marked equivalent.
Exit status 1 when a mutant survives.

The second form tries one fault of your own in any file, in the same kind of
scratch copy: the first occurrence of --old in --file becomes --new. A C++
file rebuilds the unit tests and runs those of the gtest filter --tests (all
by default); an R file (R/...) installs the package from the copy into a
scratch library and runs the testthat files of --tests (such as
"test-gather.R,test-checks.R"; all of tests/testthat by default). The answer
is "killed" with the first failing test, or "SURVIVED".
"""

import argparse
import os
import shutil
import subprocess
import sys
import time
from concurrent.futures import ThreadPoolExecutor

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SCRATCH = os.path.join(ROOT, "build", "mutants")
TESTS = ":".join(
    [
        "Differential.*",
        "ShortDistancePass.*",
        "LongDistance.*",
        "SrcCell.*",
        "Barrier.*",
        "Migrate.*",
        "Extremes.*",
        "EngineValues.*",
        "Batch.*",
        "CellTypes.*",
        "InputValues.TheBatch*",
    ]
)
TIMEOUT = 240  # seconds per test run; a mutant that hangs is noticed

E = "src/dispersal/engine/"
H = E + "engine.h"
S = E + "short_pass.cpp"
L = E + "long_pass.cpp"
M = E + "sources.cpp"
T = E + "tables.cpp"
B = E + "bits.cpp"
C = E + "engine.cpp"
D = "src/dispersal/dispersal.h"
R = "src/dispersal/rules.cpp"
I = E + "invariants.cpp"
GH = "src/migrate/grid_helpers.cpp"
SNAP = "src/migrate/snapshot.cpp"
LIT = "tests/unit/oracle/literal_engine.cpp"
DRIVER = "src/migrate/driver.cpp"
SPORVEL_H = '#include "sporvel.h"\n'


def m(path, old, new, nth=0, equivalent=None, prelude=""):
    """A mutant: the nth occurrence (from 0) of old in path becomes new.
    equivalent: why no test can notice it (it is then not run). prelude: text
    put before the file's first line, which the fault needs to build (such as
    the include of a header the file does without)."""
    return {"path": path, "old": old, "new": new, "nth": nth, "equivalent": equivalent,
            "prelude": prelude}


MUTANTS = [
    # ---- engine.h: helpers, draws, tables' accessors, deferred bookkeeping
    m(H, "static_cast<std::uint32_t>(offset) + static_cast<std::uint32_t>(index)",
      "static_cast<std::uint32_t>(offset) - static_cast<std::uint32_t>(index)"),
    m(H, "if (valueOfState(one) < bound0) {", "if (valueOfState(one) <= bound0) {"),
    m(H, "return valueOfState(two) < bound1 ? 1 : 2;", "return valueOfState(two) <= bound1 ? 1 : 2;"),
    m(H, "    state_ = two;\n", "    state_ = one;\n"),
    m(H, "kAdd2 = kRandAdd * kRandMul + kRandAdd;", "kAdd2 = kRandAdd * kRandMul;"),
    m(H, "return 1 + std::max<std::int64_t>(std::int64_t{v.fullMatAge} - v.iniMatAge, 0);",
      "return std::max<std::int64_t>(std::int64_t{v.fullMatAge} - v.iniMatAge, 0);"),
    m(H, ": v.iniMatAge + ageClass - 1;", ": v.iniMatAge + ageClass;"),
    m(H, "ageClass == 0 ? std::max(v.fullMatAge, v.iniMatAge)", "ageClass == 0 ? v.fullMatAge",
      equivalent="class 0 is used only as an age of at least fullMatAge, which both give "
      "(when fullMatAge < iniMatAge, fullMatAge itself is still >= fullMatAge), so the "
      "probabilities are the same"),
    m(H, "std::memcpy(tail, marks, static_cast<size_t>(count));",
      "std::memcpy(tail, marks, static_cast<size_t>(count - 1));"),
    m(H, "if (count >= 8) return", "if (count > 8) return",
      equivalent="at count 8 the copy into the tail takes all eight marks, which is the word"),
    m(H, "* (2 * radius_ + 1) + radius_;", "* (2 * radius_ + 1);"),
    m(H, "std::abs(dRow)) * (radius_ + 1) + std::abs(dCol)", "std::abs(dRow)) * radius_ + std::abs(dCol)"),
    m(H, "if (!tabled_) return rules::distanceClass(dRow, dCol);",
      "if (!tabled_) return rules::distanceClass(dRow, dCol + 1);"),
    m(H, "if (!filled_[static_cast<size_t>(s)]) fill(v, s, row);",
      "if (filled_[static_cast<size_t>(s)]) fill(v, s, row);"),
    m(H, "s > kFullSuitability) return nullptr;", "s >= kFullSuitability) return nullptr;",
      equivalent="a target of suitability 1000 then computes its probabilities instead of "
      "reading them from the table built by the same rule: same draws and outcomes"),
    m(H, "bottom = std::max(row1, row2) >> kBlockShift;", "bottom = std::min(row1, row2) >> kBlockShift;"),
    m(H, "right = std::max(col1, col2) >> kBlockShift;", "right = std::min(col1, col2) >> kBlockShift;"),
    m(H, "for (int br = top; br <= bottom; ++br)", "for (int br = top; br < bottom; ++br)"),
    m(H, "for (int bc = left; bc <= right; ++bc)", "for (int bc = left; bc < right; ++bc)"),
    m(H, "if (!ready_) return true;", "if (!ready_) return false;",
      equivalent="the blocks are built whenever a barrier is in use (beginEnvironmentalStep, "
      "or the first pass), before barrierClear can ask them"),
    m(H, "words_ = (static_cast<size_t>(cols) + 63) / 64;", "words_ = (static_cast<size_t>(cols) + 62) / 64;"),
    m(H, "const std::uint64_t bits = (word[0] >> shift) | ((word[1] << 1) << (63 - shift));",
      "const std::uint64_t bits = (word[0] >> shift) | (word[1] << (63 - shift));"),
    m(H, "return bits & (~std::uint64_t{0} >> (64 - count));",
      "return bits & (~std::uint64_t{0} >> (65 - count));"),
    m(H, "return (bits[c0 >> 6] >> (c0 & 63)) & 0xFFFFu;", "return (bits[c0 >> 6] >> (c0 & 63)) & 0xFFu;"),
    m(H, "if ((cells >> (32 * line)) & 0xFFFFFFFFu)", "if ((cells >> (32 * line)) & 0xFFFFu)",
      equivalent="a prefetch is only a hint to the cache; which lines are asked for changes "
      "no value"),
    m(H, "cohortCells_.size() >= deferCap_) {", "cohortCells_.size() > deferCap_) {",
      equivalent="the cap only bounds the lists' memory: one more cell listed (a vector "
      "that grows) leaves every result the same; the fall-back itself is tested"),
    m(H, "cohorts_.back().colonizedAt != passes_)", "cohorts_.back().colonizedAt == passes_)"),
    m(H, "if (cohorts_.size() == firstCohort_ ||", "if (cohorts_.empty() ||",
      equivalent="a settled cohort (the last one before firstCohort_) is at least "
      "settledAge_ >= 1 passes old, so its colonizedAt differs from passes_ and a new "
      "cohort is begun either way"),
    m(H, "g.age.layout.ageOf(g.age.get(row, col), pending_));", "g.age.layout.ageOf(g.age.get(row, col), 0));"),
    m(H, "g.age.set(row, col, g.age.layout.bias - pending_);", "g.age.set(row, col, g.age.layout.bias);"),
    m(H, "g.age.set(row, col, g.age.layout.bias - pending_);", "g.age.set(row, col, -pending_);"),
    m(H, "if (deferring_) keepColonized(row, col);", "(void)0;"),
    m(H, "occupied_.row(row)[col >> 6] |= std::uint64_t{1} << (col & 63);", "(void)0;"),
    m(H, "for (int k0 = first; k0 <= last; k0 += 64) {", "for (int k0 = first; k0 < last; k0 += 64) {"),
    m(H, "bitsFrom(bits, k0, std::min(64, last - k0 + 1))", "bitsFrom(bits, k0, std::min(64, last - k0))"),
    m(H, "return static_cast<std::uint32_t>(row) << 16 | static_cast<std::uint32_t>(col);",
      "return static_cast<std::uint32_t>(row) << 15 | static_cast<std::uint32_t>(col);"),
    m(H, "return static_cast<int>(name & 0xFFFFu);", "return static_cast<int>(name & 0x7FFFu);"),
    # ---- engine.cpp: set-up
    m(C, "classesTabled_ = ageClassCount(values_) <= kMaxAgeClasses;",
      "classesTabled_ = ageClassCount(values_) < kMaxAgeClasses;",
      equivalent="with the classes not tabled every source is marked 1 and its probability "
      "computed from its age by the same rule: a limit one lower gives the same draws"),
    m(C, "const int margin = packed_.usable() ? packed_.radius() : 0;",
      "const int margin = packed_.usable() ? packed_.radius() - 1 : 0;"),
    m(C, "canDefer_ = rows <= 65536 && cols <= 65536;",
      "canDefer_ = rows <= 65536 && cols <= 65537;"),
    m(C, "canDefer_ = rows <= 65536 && cols <= 65536;",
      "canDefer_ = rows <= 65537 && cols <= 65536;"),
    m(C, "classesTabled_ ? std::max(values_.iniMatAge, values_.fullMatAge) : values_.iniMatAge;",
      "classesTabled_ ? values_.iniMatAge : values_.iniMatAge;"),
    m(C, "classesTabled_ ? std::max(values_.iniMatAge, values_.fullMatAge) : values_.iniMatAge;",
      "std::max(values_.iniMatAge, values_.fullMatAge);",
      equivalent="untabled marks change only at iniMatAge; a later settled age only keeps "
      "cells listed longer, each then marked by the same rule"),
    m(C, "passBound(emissionProbability(values_, ageOfClass(values_, static_cast<int>(mark) - 1)))",
      "passBound(emissionProbability(values_, ageOfClass(values_, static_cast<int>(mark))))"),
    m(C, "  markedStep_ = -1;  // the driver changed states", "  // the driver changed states"),
    m(C, "  settleAges(g);     // in case the caller has not", "  // in case the caller has not",
      equivalent="the caller settles the ages before it changes a grid, and every path that then reads an age (a marking sweep of either pass, the ageing pass with the marks out of date) settles them first"),
    m(C, "barrierBlocks_.build(g.barrier, values_.rows, values_.cols, threads_);", "(void)0;",
      equivalent="without the blocks every candidate that passed its draw gets the full "
      "barrier test, which the blocks only skip where it would answer false"),
    # ---- short_pass.cpp
    m(S, "last = std::min(row + dist, values_.rows - 1); j <= last;",
      "last = std::min(row + dist, values_.rows - 1); j < last;"),
    m(S, "for (int j = std::max(row - dist, 0),", "for (int j = std::max(row - dist + 1, 0),"),
    m(S, "if (rowSources_[static_cast<size_t>(j)] == 0) continue;\n    const std::uint64_t* bits",
      "if (rowSources_[static_cast<size_t>(j)] != 0) continue;\n    const std::uint64_t* bits"),
    m(S, "if (rowSources_[static_cast<size_t>(j)] == 0) continue;\n    const std::uint64_t* bits",
      "const std::uint64_t* bits",
      equivalent="a row without sources has no source bits, so OR-ing it in changes nothing"),
    m(S, "smear(window_.data(), words, dist);", "smear(window_.data(), words, dist - 1);"),
    m(S, "for (int dr = -radius; dr <= radius; ++dr) {", "for (int dr = -radius; dr < radius; ++dr) {"),
    m(S, "if (j < 0 || j >= rows ||", "if (j < 0 || j > rows - 2 ||"),
    m(S, "if (scanRow(j, std::max(col - w, 0), std::min(col + w, lastCol),",
      "if (scanRow(j, std::max(col - w + 1, 0), std::min(col + w, lastCol),"),
    m(S, "if (scanRow(j, std::max(col - w, 0), std::min(col + w, lastCol),",
      "if (scanRow(j, std::max(col - w, 0), std::min(col + w - 1, lastCol),"),
    m(S, "const int first = col - radius + 64, shift = first & 63;",
      "const int first = col - radius + 63, shift = first & 63;"),
    m(S, "sourceBits_.row(row) + (first >> 6) - 1;", "sourceBits_.row(row) + (first >> 6);"),
    m(S, "const std::uint64_t bits = (at[0] >> shift) | ((at[1] << 1) << (63 - shift));",
      "const std::uint64_t bits = (at[0] >> shift) | (at[1] << (63 - shift));"),
    m(S, "word |= (bits & packed_.rowMask(groups[g].firstRow + i)) << (i * width);",
      "word |= (bits & packed_.rowMask(groups[g].firstRow)) << (i * width);"),
    m(S, "word |= (bits & packed_.rowMask(groups[g].firstRow + i)) << (i * width);",
      "word |= bits << (i * width);"),
    m(S, "for (int i = 0; i < groups[g].rows; ++i, at += stride) {",
      "for (int i = 0; i + 1 < groups[g].rows; ++i, at += stride) {"),
    m(S, "if (visit(cell, marks[cell.markOffset])) return true;",
      "if (visit(cell, marks[cell.markOffset + 1])) return true;"),
    m(S, "return draws.next() < bounds[cell.boundOffset + mark - 1] &&",
      "return draws.next() < bounds[cell.boundOffset] &&"),
    m(S, "return draws.next() < bounds[cell.boundOffset + mark - 1] &&",
      "return draws.next() <= bounds[cell.boundOffset + mark - 1] &&"),
    # the survivor of the earlier cases: the age class of the wide-disc path
    m(S, "const int bound = bounds[disc_.boundOffsets(dr)[k - col] + mark - 1];",
      "const int bound = bounds[disc_.boundOffsets(dr)[k - col]];"),
    m(S, "return draws.next() < bound && barrierClear(g, row, col, j, k);",
      "return draws.next() <= bound && barrierClear(g, row, col, j, k);"),
    m(S, "return draws.next() < bound && barrierClear(g, row, col, j, k);",
      "return draws.next() < bound && barrierClear(g, row, col, j, col);"),
    m(S, "!rules::intersectsBarrier(values_, row, col, j, k, g.barrier);",
      "!rules::intersectsBarrier(values_, j, k, row, col, g.barrier);"),
    m(S, "return !values_.useBarrier || !barrierBlocks_.mayBlock(row, col, j, k) ||",
      "return !values_.useBarrier || !barrierBlocks_.mayBlock(row, col, row, col) ||"),
    m(S, "colonizationProbability(values_, s, disc_.distanceClass(dr, k - col), currentAge(g, j, k));",
      "colonizationProbability(values_, s, disc_.distanceClass(dr, k - col), g.age.get(j, k));"),
    m(S, "colonizationProbability(values_, s, disc_.distanceClass(dr, k - col), currentAge(g, j, k));",
      "colonizationProbability(values_, s, disc_.distanceClass(dr, col - k + 1), currentAge(g, j, k));"),
    m(S, "return i < words ? suitable[i] & ~occupied[i] & window_[i] : 0;",
      "return i < words ? suitable[i] & window_[i] : 0;"),
    m(S, "const int c = static_cast<int>(i << 6) + lowestBit(near);",
      "const int c = static_cast<int>(i << 6) + lowestBit(near >> 1);"),
    m(S, "for (int e = 0; e < dist && e < rows; ++e) enter(e);",
      "for (int e = 0; e + 1 < dist && e < rows; ++e) enter(e);"),
    m(S, "if (r + dist < rows) enter(r + dist);", "if (r + dist < rows - 1) enter(r + dist);"),
    m(S, "if (r - dist - 1 >= 0) windowSources", "if (r - dist - 1 > 0) windowSources",
      equivalent="row 0's sources stay counted in the window: the count only lets rows without a source nearby be passed over, and such a row's window is empty anyway"),
    m(S, "windowSources -= rowSources_[static_cast<size_t>(r - dist - 1)];",
      "windowSources -= rowSources_[static_cast<size_t>(r - dist)];"),
    m(S, "if (windowSources == 0) continue;", "if (windowSources <= 1) continue;"),
    m(S, "if (windowSources == 0) continue;", "(void)0;",
      equivalent="with no source in rows r-dist..r+dist the window is empty, so the row has "
      "no target and makes no draw"),
    m(S, "if (!marked) startMarking(g);", "(void)0;"),
    # ---- long_pass.cpp
    m(L, "[&](int row, int col) { return ((occupied_.row(row)[col >> 6] >> (col & 63)) & 1u) != 0; }",
      "[&](int row, int col) { return ((occupied_.row(row)[col >> 6] >> (col & 62)) & 1u) != 0; }"),
    m(L, "at.row = addWrapping(at.row, row);", "at.row = addWrapping(at.row, col);"),
    m(L, "at.col = addWrapping(at.col, col);", "at.col = addWrapping(at.col, row);"),
    m(L, "scanRow(row, 0, values_.cols - 1, [&](int c, int) {",
      "scanRow(row, 1, values_.cols - 1, [&](int c, int) {"),
    m(L, "if (draws.passes(emissionProbability(values_, currentAge(g, row, c))) &&",
      "if (draws.passes(emissionProbability(values_, g.age.get(row, c))) &&"),
    m(L, "if (draws.next() < bounds[marks[c0]] && sendSeed(g, draws, row, c0, stepID)) ++settled;",
      "if (draws.next() <= bounds[marks[c0]] && sendSeed(g, draws, row, c0, stepID)) ++settled;"),
    m(L, "const int sender = draws.firstOfTwo(bounds[marks[c0]], bounds[marks[c1]]);",
      "const int sender = draws.firstOfTwo(bounds[marks[c1]], bounds[marks[c0]]);"),
    m(L, "if (sender != 0) word &= word - 1;  // c1 drawn too", "if (sender == 2) word &= word - 1;"),
    m(L, "sendSeed(g, draws, row, sender == 0 ? c0 : c1, stepID)", "sendSeed(g, draws, row, sender == 0 ? c1 : c0, stepID)"),
    m(L, "const int base = static_cast<int>(i << 6);", "const int base = static_cast<int>(i << 5);"),
    m(L, "if (markedStep_ != stepID || markedState_ != g.state) markAll(g, stepID);", "(void)0;"),
    m(L, "if (rowSources_[static_cast<size_t>(r)] != 0) settled", "if (rowSources_[static_cast<size_t>(r)] > 1) settled"),
    # ---- sources.cpp: marking, ageing, deferred ageing
    m(M, "const bool source = (state[c] > 0) & (state[c] != stepID) & (a >= matureCell);",
      "const bool source = (state[c] >= 0) & (state[c] != stepID) & (a >= matureCell);"),
    m(M, "const bool source = (state[c] > 0) & (state[c] != stepID) & (a >= matureCell);",
      "const bool source = (state[c] > 0) & (a >= matureCell);"),
    m(M, "const bool source = (state[c] > 0) & (state[c] != stepID) & (a >= matureCell);",
      "const bool source = (state[c] > 0) & (state[c] != stepID) & (a > matureCell);"),
    m(M, "const int ageClass = tabled && a < fullCell ? classBase + a : 0;",
      "const int ageClass = tabled && a <= fullCell ? classBase + a : 0;", nth=0),
    m(M, "classBase = 1 - matureCell;", "classBase = 2 - matureCell;", nth=0),
    m(M, "classBase = 1 - matureCell;", "classBase = 2 - matureCell;", nth=1),
    m(M, "const int a = age[c] + ((state[c] > 0) & (age[c] != topCell));",
      "const int a = age[c] + (state[c] > 0);"),
    m(M, "const int a = age[c] + ((state[c] > 0) & (age[c] != topCell));",
      "const int a = age[c] + ((state[c] >= 0) & (age[c] != topCell));"),
    m(M, "const bool source = (state[c] > 0) & (state[c] != nextStepID) & (a >= matureCell);",
      "const bool source = (state[c] > 0) & (state[c] != nextStepID) & (a > matureCell);"),
    m(M, "const bool source = (state[c] > 0) & (state[c] != nextStepID) & (a >= matureCell);",
      "const bool source = (state[c] > 0) & (a >= matureCell);"),
    m(M, "const int ageClass = tabled && a < fullCell ? classBase + a : 0;",
      "const int ageClass = tabled && a <= fullCell ? classBase + a : 0;", nth=1),
    m(M, "lost |= state[c] >= kLostHabitat;", "lost |= state[c] > kLostHabitat;"),
    m(M, "state[c] + ((state[c] >= kLostHabitat) & (state[c] != kMaxCode))",
      "state[c] + (state[c] >= kLostHabitat)"),
    m(M, "state[c] + ((state[c] >= kLostHabitat) & (state[c] != kMaxCode))",
      "state[c] + ((state[c] > kLostHabitat) & (state[c] != kMaxCode))"),
    m(M, "bits |= std::uint64_t{markedBits(marks + half, n - half)} << half;",
      "bits |= std::uint64_t{markedBits(marks + half, 8)} << half;"),
    m(M, "word = (word & ~(std::uint64_t{0xFFFF} << (c0 & 63))) | run << (c0 & 63);",
      "word = (word & ~(std::uint64_t{0xFF} << (c0 & 63))) | run << (c0 & 63);"),
    m(M, "c0 += occupied[c0 >> 6] == 0 ? 64 - (c0 & 63) : kRun;", "c0 += occupied[c0 >> 6] == 0 ? 64 : kRun;",
      equivalent="c0 reaches the middle of a word only right after a stretch holding an occupied cell of that word, which is then not 0; at a word's start both skip 64"),
    m(M, "c0 += occupied[c0 >> 6] == 0 ? 64 - (c0 & 63) : kRun;", "c0 += kRun;",
      equivalent="skipping an empty word at once or run by run visits the same stretches"),
    m(M, "while (c1 < cols && runBits(occupied, c1) != 0) c1 += kRun;",
      "while (c1 + kRun < cols && runBits(occupied, c1) != 0) c1 += kRun;",
      equivalent="a stretch cut one run short is taken up by the next one, so the same cells are visited"),
    m(M, "setRunBits(bits, c, markBits(mark + c, std::min(kRun, end - c)));",
      "setRunBits(bits, c, markBits(mark + c, std::min(kRun, end - c - 1)));"),
    m(M, "  std::memset(mark, 0, static_cast<size_t>(cols));\n", "",
      equivalent="marks are cleared whole at beginEnvironmentalStep; after it only occupied "
      "cells are marked, and they stay occupied (so inside the stretches, which are marked "
      "afresh) until the next beginEnvironmentalStep"),
    m(M, "  std::fill(bits, bits + sourceBits_.words(), 0);\n", "",
      equivalent="as for the marks: source bits outside the occupied stretches are already 0"),
    m(M, "  rowSources_[static_cast<size_t>(row)] = count;\n  if (deferring_)",
      "  rowSources_[static_cast<size_t>(row)] += count;\n  if (deferring_)"),
    m(M, "  if (deferring_) collectRow(g, row, stepID);", "  (void)0;"),
    m(M, "for (int r = first; r < end; ++r) ageRow(g, r, stepID + 1);",
      "for (int r = first; r < end; ++r) ageRow(g, r, stepID);"),
    m(M, "  ++pending_;\n", "", ),
    m(M, "  ++pendingCodes_;\n", ""),
    m(M, "  ++passes_;\n", ""),
    m(M, "setMark(row, col, state != nextStepID ? markOfAge(age) : 0);", "setMark(row, col, markOfAge(age));"),
    m(M, "if (age < settledAge_ || (state >= nextStepID && state < kLostHabitat)) young_[kept++] = at;",
      "if (age + 1 < settledAge_ || (state >= nextStepID && state < kLostHabitat)) young_[kept++] = at;"),
    m(M, "if (age < settledAge_ || (state >= nextStepID && state < kLostHabitat)) young_[kept++] = at;",
      "if (age < settledAge_ || (state > nextStepID && state < kLostHabitat)) young_[kept++] = at;"),
    m(M, "before = age == 1 ? 0 : markOfAge(age - 1);", "before = markOfAge(age - 1);",
      equivalent="at age 1 markOfAge(0) is 0 anyway, since iniMatAge is at least 1"),
    m(M, "if (mark != before)", "if (mark == before)"),
    m(M, "if (age >= settledAge_ && k == firstCohort_) ++firstCohort_;",
      "if (age + 1 >= settledAge_ && k == firstCohort_) ++firstCohort_;"),
    m(M, "std::min<std::int64_t>(code + std::int64_t{pendingCodes_}, kMaxCode)",
      "std::min<std::int64_t>(code + std::int64_t{pendingCodes_} - 1, kMaxCode)"),
    m(M, "std::min<std::int64_t>(code + std::int64_t{pendingCodes_}, kMaxCode)",
      "(code + std::int64_t{pendingCodes_})"),
    m(M, "if (state[c] > 0) age[c] = static_cast<Age>(std::min(age[c] + passes, top));",
      "if (state[c] >= 0) age[c] = static_cast<Age>(std::min(age[c] + passes, top));"),
    m(M, "if (state[c] > 0) age[c] = static_cast<Age>(std::min(age[c] + passes, top));",
      "if (state[c] > 0) age[c] = static_cast<Age>(age[c] + passes + 0 * top);"),
    m(M, "  passes_ = 0;\n  deferring_ = canDefer_;", "  deferring_ = canDefer_;",
      equivalent="passes_ is only read as a difference with a cohort's colonizedAt, and cohorts are cleared with it"),
    m(M, "  firstCohort_ = 0;\n", ""),
    m(M, "  cohorts_.clear();\n", ""),
    m(M, "if (age[c] < settledCell || (state[c] >= stepID && state[c] < kLostHabitat))",
      "if (age[c] + 1 < settledCell || (state[c] >= stepID && state[c] < kLostHabitat))"),
    m(M, "if (age[c] < settledCell || (state[c] >= stepID && state[c] < kLostHabitat))",
      "if (age[c] < settledCell || (state[c] > stepID && state[c] < kLostHabitat))"),
    m(M, "if (state[c] >= kLostHabitat) listCell(lost_, row, c);", "if (state[c] > kLostHabitat) listCell(lost_, row, c);"),
    m(M, "rowSources_[static_cast<size_t>(row)] += mark != 0 ? 1 : -1;",
      "rowSources_[static_cast<size_t>(row)] += mark != 0 ? 1 : 0;"),
    m(M, "if ((current == 0) != (mark == 0)) {", "if ((current == 0) == (mark == 0)) {"),
    m(M, "  if (age < values_.iniMatAge) return 0;", "  if (age <= values_.iniMatAge) return 0;"),
    m(M, "static_cast<int>(age - values_.iniMatAge) + 1", "static_cast<int>(age - values_.iniMatAge)"),
    # ---- tables.cpp
    m(T, "  while (r <= kRandMax && rules::drawPasses(p, drawValue(r))) ++r;\n", ""),
    m(T, "while (r > 0 && !rules::drawPasses(p, drawValue(r - 1))) --r;",
      "while (r > 0 && !rules::drawPasses(p, drawValue(r))) --r;"),
    m(T, "radius_ = std::min(dist, reach);", "radius_ = std::min(dist, reach - 1);",
      equivalent="no two cells of the grid are more than max(rows, cols) - 1 rows or columns apart, so the smaller disc still holds every pair of cells"),
    m(T, "tabled_ = dist <= kMaxTabledDist;", "tabled_ = dist < kMaxTabledDist;",
      equivalent="untabled distance classes are computed by the same rule"),
    m(T, "if (d >= 1 && d <= dist_)", "if (d >= 1 && d < dist_)"),
    m(T, "boundOffsets_[static_cast<size_t>(dr + radius_) * side + dc + radius_] = (d - 1) * classes;",
      "boundOffsets_[static_cast<size_t>(dr + radius_) * side + dc + radius_] = d * classes;"),
    m(T, "while (w > 0 && rules::distanceClass(dr, w) > dist_) --w;",
      "while (w > 0 && rules::distanceClass(dr, w) >= dist_) --w;"),
    m(T, "if (width_ > 64) return;", "if (width_ > 65) return;"),
    m(T, "groups_.push_back({dr, std::min(rowsPerWord, radius_ - dr + 1)});",
      "groups_.push_back({dr, std::min(rowsPerWord, radius_ - dr)});"),
    m(T, "dr, dc, d >= 1 ? (d - 1) * boundClasses : 0,", "dr, dc, d >= 1 ? d * boundClasses : 0,"),
    m(T, "static_cast<std::ptrdiff_t>(dr) * columns + dc};", "static_cast<std::ptrdiff_t>(dr) * columns - dc};"),
    m(T, "rowMasks_.push_back((~std::uint64_t{0} >> (64 - (2 * w + 1))) << (radius_ - w));",
      "rowMasks_.push_back((~std::uint64_t{0} >> (64 - 2 * w)) << (radius_ - w));"),
    m(T, "rowMasks_.push_back((~std::uint64_t{0} >> (64 - (2 * w + 1))) << (radius_ - w));",
      "rowMasks_.push_back((~std::uint64_t{0} >> (64 - (2 * w + 1))) << (radius_ - w + 1));"),
    m(T, "std::int64_t{dist} * classes_ <= kMaxBoundsPerSuitability;",
      "std::int64_t{dist} * classes_ < kMaxBoundsPerSuitability;",
      equivalent="without the bound table the probabilities are computed by the same rule"),
    m(T, "    for (int a = 0; a < classes_; ++a)\n", "    for (int a = 0; a + 1 < classes_; ++a)\n"),
    m(T, "passBound(colonizationProbability(v, s, d, ageOfClass(v, a)))",
      "passBound(colonizationProbability(v, s, d, ageOfClass(v, a + 1)))"),
    m(T, "if (barrier[r][c] == codes::kBarrierCell) blocks_[index(r, c)] = 1;",
      "if (barrier[r][c] == codes::kBarrierCell) blocks_[index(r, c / 2)] = 1;"),
    # ---- bits.cpp
    m(B, "for (int c = 0; c < cols; ++c) flag[c] = values[c] > 0;",
      "for (int c = 0; c < cols; ++c) flag[c] = values[c] >= 0;"),
    m(B, "row[c0 >> 6] |= std::uint64_t{markedBits(flag + c0, cols - c0)} << (c0 & 63);",
      "row[c0 >> 6] |= std::uint64_t{markedBits(flag + c0, cols - c0 - 1)} << (c0 & 63);"),
    m(B, "const int s = std::min({reach + 1, dist - reach, 63});",
      "const int s = std::min({reach + 2, dist - reach, 63});", nth=0,
      equivalent="the gaps this leaves (of at most 2 columns, its reach still ending at dist) are filled by the other direction's pass, which smears every bit by the whole dist"),
    m(B, "const int s = std::min({reach + 1, dist - reach, 63});",
      "const int s = std::min({reach + 2, dist - reach, 63});", nth=1,
      equivalent="the first pass leaves a run of at least dist + 1 bits, which a shift of up to reach + 2 never splits, and the reach still ends at dist"),
    m(B, "x[i] |= x[i] << s | (i > 0 ? x[i - 1] >> (64 - s) : 0);", "x[i] |= x[i] << s;"),
    m(B, "x[i] |= x[i] >> s | (i + 1 < words ? x[i + 1] << (64 - s) : 0);", "x[i] |= x[i] >> s;"),
    # ---- the rules, defined once for the model functions and the engine
    m(D, "return roundHalfAway(std::sqrt(static_cast<double>(dRow * dRow + dCol * dCol)));",
      "return static_cast<int>(std::sqrt(static_cast<double>(dRow * dRow + dCol * dCol)));"),
    m(D, "if (age >= v.fullMatAge) return (s / codes::kSuitabilityScale) * v.kernel[d - 1];",
      "if (age >= v.fullMatAge) return (s * v.kernel[d - 1]) / codes::kSuitabilityScale;"),
    m(D, "return (v.kernel[d - 1] * v.propaguleProd[age - v.iniMatAge]) * (s / codes::kSuitabilityScale);",
      "return v.kernel[d - 1] * (v.propaguleProd[age - v.iniMatAge] * (s / codes::kSuitabilityScale));"),
    m(D, "if (age >= v.fullMatAge) return (s / codes::kSuitabilityScale)", "if (age > v.fullMatAge) return (s / codes::kSuitabilityScale)"),
    m(D, "return age >= v.fullMatAge ? v.lddFreq : v.propaguleProd[age - v.iniMatAge] * v.lddFreq;",
      "return age > v.fullMatAge ? v.lddFreq : v.propaguleProd[age - v.iniMatAge] * v.lddFreq;"),
    m(D, "inline bool drawPasses(double p, double u) { return p > u || p == 1.0; }",
      "inline bool drawPasses(double p, double u) { return p > u; }"),
    m(D, "inline bool drawPasses(double p, double u) { return p > u || p == 1.0; }",
      "inline bool drawPasses(double p, double u) { return p >= u || p == 1.0; }"),
    m(D, "  if (at.row >= rows) return false;\n", "  if (at.row > rows - 2) return false;\n"),
    m(D, "  if (at.col < 0) return false;\n", ""),
    m(D, "  if (suitability == 0) return false;\n", ""),
    m(D, "return u * codes::kSuitabilityScale <= static_cast<double>(suitability);",
      "return u * codes::kSuitabilityScale < static_cast<double>(suitability);"),
    # ---- values, not globals: the engine, the rules and the batch read the
    # run's values and draw from the run's generator, never the exported
    # variables or the process-wide generator. The engine's files do not see
    # the exported header (tools/check-includes.sh): a fault that reads an
    # exported variable there brings it in.
    m(H, "explicit Draws(Generator& random) : random_(random), state_(random.state) {}",
      "explicit Draws(Generator& random) : random_(random), state_(processGenerator().state) {}"),
    m(H, "return source_.data() + static_cast<size_t>(row) * static_cast<size_t>(values_.cols);",
      "return source_.data() + static_cast<size_t>(row) * static_cast<size_t>(nrCols);", prelude=SPORVEL_H),
    m(S, "return !values_.useBarrier || !barrierBlocks_.mayBlock(row, col, j, k) ||",
      "return !useBarrier || !barrierBlocks_.mayBlock(row, col, j, k) ||", prelude=SPORVEL_H),
    m(S, "last = std::min(row + dist, values_.rows - 1); j <= last;",
      "last = std::min(row + dist, nrRows - 1); j <= last;", prelude=SPORVEL_H),
    m(S, "const int dist = disc_.radius(), rows = values_.rows;",
      "const int dist = disc_.radius(), rows = nrRows;", prelude=SPORVEL_H),
    m(L, "at, values_.rows, values_.cols, g.hs,", "at, nrRows, nrCols, g.hs,", prelude=SPORVEL_H),
    m(L, "Pixel at = rules::randomPixel(values_, *random_);",
      "Pixel at = rules::randomPixel(DispersalValues::fromExported(), *random_);", prelude=SPORVEL_H),
    m(L, "Pixel at = rules::randomPixel(values_, *random_);",
      "Pixel at = rules::randomPixel(values_, processGenerator());"),
    m(M, "matureCell = values_.iniMatAge + bias, fullCell = values_.fullMatAge + bias;",
      "matureCell = iniMatAge + bias, fullCell = values_.fullMatAge + bias;", nth=0, prelude=SPORVEL_H),
    m(M, "matureCell = values_.iniMatAge + bias, fullCell = values_.fullMatAge + bias;",
      "matureCell = values_.iniMatAge + bias, fullCell = fullMatAge + bias;", nth=1, prelude=SPORVEL_H),
    m(C, "disc_.build(std::max(values_.dispDist, 0), reach);",
      "disc_.build(std::max(dispDist, 0), reach);", prelude=SPORVEL_H),
    m(C, "if (!values_.useBarrier) {", "if (!useBarrier) {", prelude=SPORVEL_H,
      equivalent="the barrier blocks only skip barrier tests that would find no barrier cell: "
      "without them every test runs, built when not needed they are never asked, so the draws "
      "are the same"),
    m(T, "blockCols_ = (cols >> kBlockShift) + 1;", "blockCols_ = (nrCols >> kBlockShift) + 1;",
      prelude=SPORVEL_H,
      equivalent="the block map is built and read with the same width: a wider one is exact, a "
      "narrower one folds blocks onto others and only runs more barrier tests (its last row may "
      "reach past the map, which a memory checker, not a result, shows)"),
    m(D, "if (age >= v.fullMatAge) return (s / codes::kSuitabilityScale) * v.kernel[d - 1];",
      "if (age >= v.fullMatAge) return (s / codes::kSuitabilityScale) * dispKernel[d - 1];", prelude=SPORVEL_H),
    m(D, "return age >= v.fullMatAge ? v.lddFreq :", "return age >= v.fullMatAge ? lddFreq :", prelude=SPORVEL_H),
    m(D, "  if (at.col >= cols) return false;\n", "  if (at.col >= nrCols) return false;\n", prelude=SPORVEL_H),
    m(R, "if (!drawPasses(p, random.uniform())) continue;",
      "if (!drawPasses(p, sporvel::uniformDraw())) continue;"),
    m(R, "if (!v.useBarrier) return true;", "if (!useBarrier) return true;"),
    m(R, "if (v.barrierType == kWeakBarrier) {", "if (barrierType == kWeakBarrier) {"),
    m(R, "u1 * static_cast<double>(v.lddMaxDist - v.lddMinDist)",
      "u1 * static_cast<double>(lddMaxDist - v.lddMinDist)"),
    m(R, "      [&] { return random.uniform(); });", "      [&] { return sporvel::uniformDraw(); });"),
    m(DRIVER, "  v.lddFreq = asFileValue(run.lddFreq);\n", ""),
    m(DRIVER, "  v.iniMatAge = run.iniMatAge;\n", ""),
    m(DRIVER, "random.state = runs[i].seed;", "random.state = runs[0].seed;"),
    m(DRIVER, "batchValues(fileValues, runs[i]);", "batchValues(fileValues, runs[0]);"),
    m(DRIVER, "initialAge = g.ageLayout.cellOf(g.values->fullMatAge),",
      "initialAge = g.ageLayout.cellOf(fullMatAge),", prelude=SPORVEL_H),

    # ---- the narrow cell types: byte ages, 16-bit codes, the byte barrier, the bit occupancy
    m(R, "cap + dispSteps <= std::numeric_limits<std::uint8_t>::max()",
      "cap + dispSteps < std::numeric_limits<std::uint8_t>::max()"),
    m(R, "cap + dispSteps <= std::numeric_limits<std::uint8_t>::max()", "cap + dispSteps <= 256"),
    m(R, "layout.bias = dispSteps;", "layout.bias = dispSteps - 1;"),
    m(R, "layout.bias = dispSteps;", "layout.bias = 0;"),
    m(D, "std::min<std::int64_t>(std::max<std::int64_t>(age, 0), cap) + bias",
      "std::min<std::int64_t>(age, cap) + bias",
      equivalent="no age below 0 is ever turned into a cell: the driver's are 0 and fullMatAge, "
      "the literal passes' at least 0"),
    m(M, "pending_ < g.age.layout.bias;", "true;"),
    m(M, "pending_ < g.age.layout.bias;", "pending_ <= g.age.layout.bias;"),
    m(M, "const int matureCell = values_.iniMatAge + bias,", "const int matureCell = values_.iniMatAge,", nth=0),
    m(M, "fullCell = values_.fullMatAge + bias;", "fullCell = values_.fullMatAge;", nth=0),
    m(M, "const int matureCell = values_.iniMatAge + bias,", "const int matureCell = values_.iniMatAge,", nth=1),
    m(M, "fullCell = values_.fullMatAge + bias;", "fullCell = values_.fullMatAge;", nth=1),
    m(M, "topCell = g.age.layout.topCell();", "topCell = g.age.layout.cap;"),
    m(M, "settledCell = settledAge_ + g.age.layout.bias;", "settledCell = settledAge_;"),
    m(M, "g.age.layout.ageOf(g.age.get(row, col), pending_);", "g.age.layout.ageOf(g.age.get(row, col));"),
    m(I, "return std::min<std::int64_t>(a, layout.cap); };", "return a; };"),
    m(I, "if (a != capped(age[r][c])) return breach", "if (a != age[r][c]) return breach"),
    m(I, "kMax = std::numeric_limits<std::int16_t>::max();", "kMax = std::numeric_limits<int>::max();"),
    m(DRIVER, "bar[r][c] = noData ? kMaskNoData : barrier", "bar[r][c] = noData ? 0 : barrier"),
    m(DRIVER, "std::fill(noDisp, noDisp + g.noDispWords, 0);", "",
      equivalent="the bits left by an earlier run on the same grids are a subset of the initial "
      "distribution's, which every run of them (replicates, a batch's) shares and sets again"),
    m(DRIVER, "const int cols = g.cols(), noAge = g.ageLayout.cellOf(0);",
      "const int cols = g.cols(), noAge = 0;",
      equivalent="an unoccupied cell's age is never read: the cell's next colonization writes "
      "it, and no output holds ages"),
    m(DRIVER, "const bool had = agesAllocated_ && ageLayout.width == layout.width;",
      "const bool had = agesAllocated_;"),
    m(GH, "hs[c] = static_cast<std::int16_t>(barrierRow[c] == kMaskNoData ? codes::kNoData : v);",
      "hs[c] = static_cast<std::int16_t>(v);"),
    m(GH, "lost &= word;", ""),
    m(GH, "<< (c - c0);", "<< (c - c0 + 1);"),
    m(GH, "<< (c - c0);", "<< (63 - (c - c0));"),
    m(SNAP, "setup_.cells2.unpack(barrier, threads_);", "",
      equivalent="the run's barrier grid is never written after its setup, and its replicates "
      "share one set of grids: the restored barrier is the one already there"),
    m(SNAP, "!pack(barrier, k.cells2, k.bytes)", "!pack(state, k.cells2, k.bytes)"),
    m(SNAP, "h ^= static_cast<std::uint32_t>(static_cast<int>(row[c]));",
      "h ^= static_cast<std::uint32_t>(static_cast<std::uint16_t>(row[c]));",
      equivalent="a hash is only compared with the hash of another read of the same grid in the "
      "same cell type, and the 16-bit pattern is as one-to-one as the value"),
    m(SNAP, "to[c] = saturated16(from[c]);", "to[c] = static_cast<std::int16_t>(from[c]);"),
    m("src/grid/grid_cache.cpp", "if (!packRows(grid, rows, cols, bytes_, threadCount)) return false;",
      "if (!packRows(grid, rows, cols, narrow_, threadCount)) return false;",
      equivalent="the barrier's bytes (0, 1, 2) are the same values in 16 bits, unpacked back "
      "into bytes"),
    m(LIT, "static_cast<std::int16_t>(std::min(state_.rows[r][c], 32767));",
      "static_cast<std::int16_t>(state_.rows[r][c]);"),
    m(LIT, "b == codes::kBarrierCell ? b : b == 0 ? 0 : codes::kNoData;", "b;",
      equivalent="the literal rules only ask whether a barrier cell is codes::kBarrierCell"),
]



def run(cmd, cwd, timeout=None):
    try:
        p = subprocess.run(cmd, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           text=True, timeout=timeout)
        return p.returncode, p.stdout
    except subprocess.TimeoutExpired as e:
        out = e.stdout if isinstance(e.stdout, str) else (e.stdout or b"").decode("utf-8", "replace")
        return None, out


def copy_tree(tree):
    """A copy of the sources without builds, objects or version control."""
    if os.path.exists(tree):
        shutil.rmtree(tree)
    os.makedirs(tree)
    for item in sorted(os.listdir(ROOT)):
        if item in ("build", ".git") or item.startswith("."):
            continue
        src = os.path.join(ROOT, item)
        dst = os.path.join(tree, item)
        if os.path.isdir(src):
            # Fresh times (shutil.copy), so that objects left by an earlier
            # run (built from a mutant) are older than the copy and rebuilt.
            shutil.copytree(src, dst, ignore=shutil.ignore_patterns("*.o", "*.so"),
                            copy_function=shutil.copy)
        else:
            shutil.copy(src, dst)


def prepare_worker(n, jobs):
    """A copy of the sources and its own build directory, built once."""
    base = os.path.join(SCRATCH, "w%d" % n)
    tree = os.path.join(base, "tree")
    build = os.path.join(base, "build")
    copy_tree(tree)
    os.makedirs(build, exist_ok=True)
    rc, out = run(["cmake", "-S", tree, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
                   "-DCMAKE_CXX_FLAGS_RELEASE=-O1"], ROOT)
    if rc != 0:
        sys.exit("cmake failed:\n" + out)
    rc, out = run(["cmake", "--build", build, "--target", "sporvel_tests", "-j%d" % jobs], ROOT)
    if rc != 0:
        sys.exit("the unmutated build failed:\n" + out[-3000:])
    return tree, build


def first_failure(output):
    for line in output.splitlines():
        if line.startswith("[  FAILED  ]"):
            return line[len("[  FAILED  ]"):].strip().split(" (")[0]
    return None


def test(build):
    rc, out = run([os.path.join(build, "sporvel_tests"), "--gtest_filter=" + TESTS,
                   "--gtest_fail_fast", "--gtest_brief=1"], build, timeout=TIMEOUT)
    if rc is None:
        return "timeout"
    if rc == 0:
        return None
    return first_failure(out) or ("exit status %d" % rc)


def locate(text, old, nth):
    at = -1
    for _ in range(nth + 1):
        at = text.find(old, at + 1)
        if at < 0:
            return -1
    return at


def try_mutant(worker, mutant, jobs):
    tree, build = worker
    path = os.path.join(tree, mutant["path"])
    with open(path) as f:
        original = f.read()
    at = locate(original, mutant["old"], mutant["nth"])
    if at < 0:
        return "not found", None
    mutated = mutant["prelude"] + original[:at] + mutant["new"] + original[at + len(mutant["old"]):]
    try:
        with open(path, "w") as f:
            f.write(mutated)
        rc, out = run(["cmake", "--build", build, "--target", "sporvel_tests", "-j%d" % jobs], ROOT)
        if rc != 0:
            return "build fails", None
        failure = test(build)
        return ("killed", failure) if failure else ("SURVIVED", None)
    finally:
        with open(path, "w") as f:
            f.write(original)


R_TESTS = """
library(testthat); library(Sporvel)
files <- strsplit(Sys.getenv("MUTANT_R_TESTS"), ",")[[1]]
run <- function(f) as.data.frame(test_file(file.path("tests/testthat", f), package = "Sporvel",
                                           load_package = "installed", reporter = "silent"))
df <- if (length(files)) do.call(rbind, lapply(files, run)) else
  as.data.frame(test_dir("tests/testthat", package = "Sporvel", load_package = "installed",
                         reporter = "silent", stop_on_failure = FALSE))
bad <- df[df$failed > 0 | df$error, ]
if (nrow(bad)) { cat("FAILED:", bad$file[1], "-", bad$test[1], "\n"); quit(status = 1) }
cat(sprintf("%d tests passed\n", nrow(df)))
"""


def one_mutant(args):
    """The second form: one fault of one's own, C++ or R."""
    base = os.path.join(SCRATCH, "one")
    tree = os.path.join(base, "tree")
    copy_tree(tree)
    path = os.path.join(tree, args.file)
    with open(path) as f:
        text = f.read()
    if args.old not in text:
        sys.exit("not found in %s: %s" % (args.file, args.old))
    with open(path, "w") as f:
        f.write(text.replace(args.old, args.new, 1))
    if args.file.endswith(".R"):
        lib = os.path.join(base, "rlib")
        os.makedirs(lib, exist_ok=True)
        env = dict(os.environ, MAKEFLAGS="-j%d" % args.jobs)
        p = subprocess.run(["R", "CMD", "INSTALL", "--no-multiarch", "--library=" + lib, tree],
                           cwd=base, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           universal_newlines=True)
        if p.returncode != 0:
            sys.exit("the mutant does not install:\n" + p.stdout[-3000:])
        env = dict(os.environ, NOT_CRAN="true", R_LIBS=lib, MUTANT_R_TESTS=args.tests)
        p = subprocess.run(["Rscript", "-e", R_TESTS], cwd=tree, env=env, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, universal_newlines=True)
        failed = [l for l in p.stdout.splitlines() if l.startswith("FAILED:")]
        if p.returncode != 0:
            print("killed    " + (failed[0][len("FAILED: "):] if failed else p.stdout[-2000:]))
            return 0
        print("SURVIVED  " + p.stdout.strip().splitlines()[-1])
        return 1
    build = os.path.join(base, "build")
    os.makedirs(build, exist_ok=True)
    rc, out = run(["cmake", "-S", tree, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
                   "-DCMAKE_CXX_FLAGS_RELEASE=-O1"], ROOT)
    if rc == 0:
        rc, out = run(["cmake", "--build", build, "-j%d" % args.jobs], ROOT)
    if rc != 0:
        sys.exit("the mutant does not build:\n" + out[-3000:])
    rc, out = run([os.path.join(build, "sporvel_tests"), "--gtest_filter=" + (args.tests or "*"),
                   "--gtest_brief=1"], build, timeout=TIMEOUT * 4)
    if rc == 0:
        print("SURVIVED")
        return 1
    print("killed    " + (first_failure(out) or "exit status %s" % rc))
    return 0


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--workers", type=int, default=2)
    ap.add_argument("--jobs", type=int, default=3)
    ap.add_argument("--only", default="")
    ap.add_argument("--all", action="store_true")
    ap.add_argument("--file", help="one mutant of your own: the file (relative to the tree)")
    ap.add_argument("--old", help="the text to change (its first occurrence)")
    ap.add_argument("--new", help="what it becomes")
    ap.add_argument("--tests", default="", help="gtest filter, or testthat files separated by ,")
    args = ap.parse_args()
    if args.file:
        if args.old is None or args.new is None:
            sys.exit("--file needs --old and --new")
        return one_mutant(args)

    for i, mu in enumerate(MUTANTS):
        mu["name"] = "%03d %s: %s -> %s" % (i + 1, os.path.basename(mu["path"]),
                                            " ".join(mu["old"].split()), " ".join(mu["new"].split()) or "(deleted)")
    chosen = [mu for mu in MUTANTS if any(part in mu["name"] for part in args.only.split("|"))]
    runnable = [mu for mu in chosen if args.all or not mu["equivalent"]]
    equivalent = [mu for mu in chosen if mu["equivalent"] and not args.all]

    start = time.time()
    print("preparing %d worker(s) in %s" % (args.workers, SCRATCH), flush=True)
    with ThreadPoolExecutor(args.workers) as pool:
        workers = list(pool.map(lambda n: prepare_worker(n, args.jobs), range(args.workers)))
    rc = test(workers[0][1])
    if rc is not None:
        sys.exit("the unmutated sources fail: " + rc)

    free = list(workers)
    import threading
    lock = threading.Lock()
    results = {}

    def job(mu):
        with lock:
            worker = free.pop()
        try:
            outcome = try_mutant(worker, mu, args.jobs)
            if mu["equivalent"]:
                # run by --all: an equivalent mutant should survive
                outcome = ("equiv-ok", None) if outcome[0] == "SURVIVED" else \
                    ("equiv-NOT", "marked equivalent but %s: %s" % outcome)
        finally:
            with lock:
                free.append(worker)
        with lock:
            results[mu["name"]] = outcome
            status, detail = outcome
            print("%-9s %s%s" % (status, mu["name"][:150], "  [%s]" % detail if detail else ""), flush=True)

    with ThreadPoolExecutor(args.workers) as pool:
        list(pool.map(job, runnable))

    survivors = [n for n, (s, _) in results.items() if s in ("SURVIVED", "equiv-NOT")]
    broken = [n for n, (s, _) in results.items() if s in ("build fails", "not found")]
    killed = sum(1 for s, _ in results.values() if s == "killed")
    confirmed = sum(1 for s, _ in results.values() if s == "equiv-ok")
    print()
    for mu in equivalent:
        print("equivalent %s\n    (%s)" % (mu["name"][:150], mu["equivalent"]))
    print()
    print("%d mutants run: %d killed, %d survived, %d not applied (build fails or text not found), "
          "%d marked equivalent and surviving as argued; %d marked equivalent and not run; %.0f s"
          % (len(runnable), killed, len(survivors), len(broken), confirmed, len(equivalent),
             time.time() - start))
    for n in sorted(broken):
        print("NOT APPLIED " + n)
    for n in sorted(survivors):
        print("SURVIVOR " + n)
    return 1 if survivors or broken else 0


if __name__ == "__main__":
    sys.exit(main())
