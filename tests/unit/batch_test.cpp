// A batch of runs on one set of inputs gives, run for run, the files of the
// same runs made alone: the statistics rows, the final grid and the
// occupancy of every step grid, for 1, 2 and 4 threads; runs it cannot make
// are refused before any runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "console/console.h"
#include "dispersal/engine/engine.h"
#include "migrate/migrate.h"
#include "run_support.h"
#include "sporvel.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace sporvel {
namespace {

using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

// Sets the thread count for one scope and hands back 0 at its end. Being a destructor, that also
// happens when a failed ASSERT returns early from the test, so the count does not carry over to
// the tests that follow.
struct ThreadCount {
  explicit ThreadCount(int n) { svSetThreads(&n); }
  ~ThreadCount() {
    int off = 0;
    svSetThreads(&off);
  }
};

// Cells are row-major, rows * cols of them. The header is six lines long, which gridCells relies
// on, and its NODATA_value line is the text that the header test searches for and replaces.
std::string gridText(int rows, int cols, const std::vector<int>& cells) {
  std::ostringstream out;
  out << "ncols " << cols << "\nnrows " << rows
      << "\nxllcorner 0\nyllcorner 0\ncellsize 1\nNODATA_value -9999\n";
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) out << cells[static_cast<size_t>(r) * cols + c] << ' ';
    out << '\n';
  }
  return out.str();
}

// barrier only decides whether paramFile names the barrier map; writeLandscape writes bar.asc in
// either case.
struct Landscape {
  int rows, cols, envSteps;
  bool barrier;
};

// Random inputs: no-data cells, barrier cells, suitability of every level.
Landscape writeLandscape(std::mt19937& rng, const fs::path& in) {
  auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  // A braced list is evaluated from left to right, so the four draws come in a fixed order and one
  // seed gives one landscape.
  Landscape l{pick(3, 30), pick(3, 30), pick(1, 3), pick(0, 1) == 1};
  const size_t n = static_cast<size_t>(l.rows) * l.cols;
  std::vector<int> ini(n), bar(n);
  // About 20% of the cells start occupied; one in twenty of the others, so 4% of all, has no data,
  // and the remaining 76% are empty.
  for (int& v : ini) v = pick(0, 9) < 2 ? 1 : pick(0, 19) == 0 ? -9999 : 0;
  for (int& v : bar) v = pick(0, 12) == 0 ? 1 : 0;
  fs::create_directories(in);
  writeFile((in / "ini.asc").string(), gridText(l.rows, l.cols, ini));
  writeFile((in / "bar.asc").string(), gridText(l.rows, l.cols, bar));
  // The suitability maps are numbered from 1, while paramFile gives only the shared prefix "hs".
  // Their no-data cells are drawn apart from those of ini.asc, so a cell may lack data in one map
  // and have it in another.
  for (int j = 1; j <= l.envSteps; ++j) {
    std::vector<int> hs(n);
    for (int& v : hs) v = pick(0, 9) < 2 ? 0 : pick(0, 29) == 0 ? -9999 : pick(1, 1000);
    writeFile((in / ("hs" + std::to_string(j) + ".asc")).string(), gridText(l.rows, l.cols, hs));
  }
  return l;
}

// Draws a run that keeps the relations checkBatchRun asks for: one kernel value for each unit of
// dispDist, fullMatAge not below iniMatAge, and lddMaxDist above lddMinDist. Probabilities are
// whole hundredths, which a stream writes in full at its default six digits; the run made alone
// from a text file therefore gets the same numbers as the batch.
BatchRun drawRun(std::mt19937& rng) {
  auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  BatchRun run;
  run.dispSteps = pick(1, 4);
  run.dispDist = pick(1, 5);
  for (int d = 0; d < run.dispDist; ++d) run.dispKernel.push_back(pick(1, 100) / 100.0);
  run.iniMatAge = pick(1, 2);
  run.fullMatAge = run.iniMatAge + pick(0, 3);
  // One value for each age from iniMatAge up to fullMatAge, but at least one: ages 2 and 5 give
  // three values, ages 2 and 2 give one.
  for (int a = 0; a < std::max(run.fullMatAge - run.iniMatAge, 1); ++a)
    run.propaguleProd.push_back(pick(1, 100) / 100.0);
  run.rcThreshold = pick(0, 1) == 0 ? 0 : pick(1, 900);
  run.lddFreq = pick(0, 3) == 0 ? 0.0 : pick(1, 100) / 100.0;
  run.lddMinDist = pick(0, 3);
  run.lddMaxDist = run.lddMinDist + pick(1, 8);
  // At most 2^30, so the later cast to int for the run made alone keeps the value.
  run.seed = static_cast<std::uint32_t>(pick(0, 1 << 30));
  return run;
}

// Writes the run as a parameter file. The seed is not part of it: a run made alone gets its seed
// as an argument of runMigrationIn. With steps true the run also writes the step grids that the
// batch's grids are compared with.
std::string paramFile(const Landscape& l, const fs::path& in, const BatchRun& r, bool steps) {
  std::ostringstream p;
  p << "nrRows " << l.rows << "\nnrCols " << l.cols << "\niniDist " << (in / "ini").string()
    << "\nhsMap " << (in / "hs").string() << "\n";
  if (l.barrier) p << "barrier " << (in / "bar").string() << "\nbarrierType strong\n";
  p << "envChgSteps " << l.envSteps << "\ndispSteps " << r.dispSteps << "\ndispDist " << r.dispDist
    << "\ndispKernel";
  for (double k : r.dispKernel) p << ' ' << k;
  p << "\niniMatAge " << r.iniMatAge << "\nfullMatAge " << r.fullMatAge << "\npropaguleProd";
  for (double k : r.propaguleProd) p << ' ' << k;
  p << "\nrcThreshold " << r.rcThreshold << "\nlddFreq " << r.lddFreq << "\nlddMinDist "
    << r.lddMinDist << "\nlddMaxDist " << r.lddMaxDist << "\nfullOutput "
    << (steps ? "true" : "false") << "\nreplicateNb 1\nsimulName out\n";
  return p.str();
}

// The cells of a grid file, row after row.
std::vector<int> gridCells(const std::string& text) {
  std::istringstream in(text);
  std::string line;
  // Skips the six header lines; the loop below then reads numbers until extraction fails at the
  // end of the text.
  for (int i = 0; i < 6; ++i) std::getline(in, line);
  std::vector<int> cells;
  for (int v; in >> v;) cells.push_back(v);
  return cells;
}

// Lays the flat statistics out as the body of a statistics file: tabs within a row and a newline
// after each kStatsColumns values. The file's heading line is left out, so callers cut it from the
// file's text before comparing.
std::string statsText(const BatchResult& r) {
  std::ostringstream out;
  for (size_t i = 0; i < r.stats.size(); ++i)
    out << r.stats[i] << ((i + 1) % BatchResult::kStatsColumns == 0 ? "\n" : "\t");
  return out.str();
}

// A missing file yields a text that cannot pass for a result. It has no newline, so find gives
// npos, npos + 1 wraps to 0, and the statistics comparison prints the whole text; gridCells makes
// an empty grid of it.
std::string fileNamed(const testsupport::RunOutput& run, const std::string& name) {
  for (const auto& f : run.files)
    if (f.first == name) return f.second;
  return "(missing " + name + ")";
}

TEST(Batch, EveryRunIsTheRunMadeAloneForEveryThreadCount) {
  TempDir tmp;
  int compared = 0;
  for (unsigned id = 0; id < 25; ++id) {
    // The case number is the seed, so the number in a failure message is enough to draw the same
    // inputs again.
    std::mt19937 rng(id);
    const fs::path dir = fs::path(tmp.file(std::to_string(id)));
    const Landscape land = writeLandscape(rng, dir / "in");
    std::vector<BatchRun> runs;
    for (int i = 0; i < 5; ++i) runs.push_back(drawRun(rng));
    // All runs share one list of steps, so it may only reach as far as the shortest run. With 2
    // environmental steps and runs of 3 and 4 dispersal steps, the list is 0 to 6, although the
    // second run has 8. The starting value 99 lies above anything drawRun draws.
    int fewestSteps = 99;
    for (const BatchRun& r : runs) fewestSteps = std::min(fewestSteps, r.dispSteps);
    BatchRequest request;
    request.stats = request.final = request.grids = true;
    for (int s = 0; s <= land.envSteps * fewestSteps; ++s) request.steps.push_back(s);
    // The first and the last cell of the grid, the two ends of the valid range.
    request.cells = {0, static_cast<size_t>(land.rows * land.cols - 1)};

    std::vector<testsupport::RunOutput> alone;
    for (size_t i = 0; i < runs.size(); ++i) {
      const fs::path runDir = dir / ("alone" + std::to_string(i));
      fs::create_directories(runDir);
      writeFile((runDir / "params.txt").string(), paramFile(land, dir / "in", runs[i], true));
      alone.push_back(
          testsupport::runMigrationIn(runDir, "params.txt", static_cast<int>(runs[i].seed)));
      ASSERT_NE(alone.back().result, -1) << alone.back().console;
    }
    // The base file's values are replaced by every run's.
    writeFile((dir / "base.txt").string(), paramFile(land, dir / "in", drawRun(rng), false));
    for (int threadCount : {1, 2, 4}) {
      const ThreadCount t(threadCount);
      std::vector<BatchResult> results;
      GridHeader header{};
      console::beginCapture();
      const bool ok =
          runBatch((dir / "base.txt").string().c_str(), {}, runs, request, results, header);
      EXPECT_EQ(console::takeCapture(), "");
      ASSERT_TRUE(ok);
      ASSERT_EQ(results.size(), runs.size());
      for (size_t i = 0; i < runs.size(); ++i) {
        const std::string what = "case " + std::to_string(id) + ", run " + std::to_string(i) +
                                 ", " + std::to_string(threadCount) + " threads";
        const std::string stats = fileNamed(alone[i], "out_stats.txt");
        EXPECT_EQ(statsText(results[i]), stats.substr(stats.find('\n') + 1)) << what;
        EXPECT_EQ(results[i].final, gridCells(fileNamed(alone[i], "out_raster.asc"))) << what;
        const size_t cells = static_cast<size_t>(land.rows) * land.cols;
        // Step 0 is passed over because the numbering below starts at 1. A running step k is split
        // into environmental step j and dispersal step within it: with dispSteps 3, k = 5 gives j
        // = 4 / 3 + 1 = 2 and step = 4 % 3 + 1 = 2, hence the file out_step_202.asc.
        for (size_t s = 1; s < request.steps.size(); ++s) {
          const int k = request.steps[s], j = (k - 1) / runs[i].dispSteps + 1,
                    step = (k - 1) % runs[i].dispSteps + 1;
          const std::vector<int> grid =
              gridCells(fileNamed(alone[i], "out_step_" + std::to_string(j * 100 + step) + ".asc"));
          // Must stop the test on a mismatch, since the loop below indexes grid up to cells.
          ASSERT_EQ(grid.size(), cells) << what;
          std::vector<unsigned char> occupied(cells);
          // Reduces a state code to occupancy: 101 counts as occupied, while 0, -9999 and the
          // lost-habitat codes from 29900 up do not.
          for (size_t c = 0; c < cells; ++c) occupied[c] = grid[c] > 0 && grid[c] < 29900;
          // The grids of the requested steps lie one after another, each of cells values, so grid
          // s starts at s * cells. The listed cells are packed likewise, two values for each step.
          const auto from = results[i].grids.begin() + static_cast<std::ptrdiff_t>(s * cells);
          EXPECT_TRUE(std::equal(occupied.begin(), occupied.end(), from)) << what << ", step " << k;
          EXPECT_EQ(results[i].cells[s * 2], occupied[0]) << what;
          EXPECT_EQ(results[i].cells[s * 2 + 1], occupied[cells - 1]) << what;
        }
        ++compared;
      }
      // EXPECT failures let the loop go on, so this ends the test after the first thread count
      // that fails instead of repeating the messages for later cases.
      if (HasFailure()) return;
    }
  }
  // Shows that no comparison was skipped: 25 landscapes, 5 runs and 3 thread counts make 375.
  EXPECT_EQ(compared, 25 * 5 * 3);
}

// One thread's grids serve all its runs: runs whose ages fit a byte take
// turns with runs whose fullMatAge needs an int, and each is still the run
// made alone.
TEST(Batch, RunsOfByteAndIntAgesTakeTurnsOnOneThread) {
  TempDir tmp;
  std::mt19937 rng(11);
  const fs::path dir = fs::path(tmp.file("turns"));
  const Landscape land = writeLandscape(rng, dir / "in");
  std::vector<BatchRun> runs;
  // With iniMatAge 1 and one step, a fullMatAge of 254 is the last that fits a byte, so 300 forces
  // int ages. The order switches the width both ways and repeats 2 and 300, so leftovers of an
  // earlier run would show.
  for (int fullMatAge : {2, 300, 3, 300, 2}) {
    BatchRun r = drawRun(rng);
    r.iniMatAge = 1;
    r.fullMatAge = fullMatAge;
    // The drawn values belong to the drawn ages, so the list is rebuilt with fullMatAge - 1
    // entries; they grow by 0.3 and stay at 1 from the fourth on.
    r.propaguleProd.clear();
    for (int a = 1; a < fullMatAge; ++a) r.propaguleProd.push_back(std::min(1.0, 0.3 * a));
    runs.push_back(r);
  }
  BatchRequest request;
  request.stats = request.final = true;
  writeFile((dir / "base.txt").string(), paramFile(land, dir / "in", runs[0], false));
  const ThreadCount t(1);
  std::vector<BatchResult> results;
  GridHeader header{};
  console::beginCapture();
  const bool ok = runBatch((dir / "base.txt").string().c_str(), {}, runs, request, results, header);
  EXPECT_EQ(console::takeCapture(), "");
  ASSERT_TRUE(ok);
  ASSERT_EQ(results.size(), runs.size());
  for (size_t i = 0; i < runs.size(); ++i) {
    const fs::path runDir = dir / ("alone" + std::to_string(i));
    fs::create_directories(runDir);
    writeFile((runDir / "params.txt").string(), paramFile(land, dir / "in", runs[i], false));
    const testsupport::RunOutput alone =
        testsupport::runMigrationIn(runDir, "params.txt", static_cast<int>(runs[i].seed));
    ASSERT_NE(alone.result, -1) << alone.console;
    const std::string stats = fileNamed(alone, "out_stats.txt");
    EXPECT_EQ(statsText(results[i]), stats.substr(stats.find('\n') + 1)) << "run " << i;
    EXPECT_EQ(results[i].final, gridCells(fileNamed(alone, "out_raster.asc"))) << "run " << i;
  }
}

// Starts from a run that passes, so that each refusal below can only come from the one change made
// to it.
TEST(Batch, RunsThatCannotBeMadeAreRefusedWithTheirReason) {
  BatchRun good;
  good.dispDist = 2;
  good.dispKernel = {1.0, 0.5};
  good.iniMatAge = 1;
  good.fullMatAge = 3;
  good.propaguleProd = {0.2, 0.6};
  good.lddMinDist = 1;
  good.lddMaxDist = 3;
  good.dispSteps = 5;
  EXPECT_EQ(checkBatchRun(good, 2), "");
  struct Case {
    void (*spoil)(BatchRun&);
    const char* reason;
  };
  // Some reasons name the other field of a broken relation: a dispDist of 0 is reported through
  // dispKernel, a negative lddMinDist through lddMaxDist. An lddMaxDist equal to lddMinDist, here
  // 1, is refused too. With dispSteps 100 the code j * 100 + step would reach 200 for j = 1, which
  // is already in the next j's hundred.
  const Case cases[] = {
      {[](BatchRun& r) { r.dispSteps = 0; }, "dispSteps"},
      {[](BatchRun& r) { r.dispSteps = 100; }, "dispSteps"},
      {[](BatchRun& r) { r.dispKernel.pop_back(); }, "dispKernel"},
      {[](BatchRun& r) { r.dispDist = 0; }, "dispKernel"},
      {[](BatchRun& r) { r.fullMatAge = 0; }, "fullMatAge"},
      {[](BatchRun& r) { r.iniMatAge = 0; }, "iniMatAge"},
      {[](BatchRun& r) { r.propaguleProd.push_back(0.1); }, "propaguleProd"},
      {[](BatchRun& r) { r.rcThreshold = 1001; }, "rcThreshold"},
      {[](BatchRun& r) { r.lddMaxDist = 1; }, "lddMaxDist"},
      {[](BatchRun& r) { r.lddMinDist = -1; }, "lddMaxDist"},
      {[](BatchRun& r) { r.lddFreq = 1.5; }, "lddFreq"},
      {[](BatchRun& r) { r.dispKernel[1] = -0.1; }, "dispKernel"},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case, so the changes do not add up.
    BatchRun run = good;
    c.spoil(run);
    EXPECT_NE(checkBatchRun(run, 2).find(c.reason), std::string::npos) << c.reason;
  }
  // The steps' codes must stay below the lost-habitat codes.
  EXPECT_NE(checkBatchRun(good, 299).find("29900"), std::string::npos);

  // A refused run fails the whole batch with its reason, before any runs.
  std::vector<BatchResult> results;
  GridHeader header{};
  BatchRun bad = good;
  bad.lddFreq = 2;
  TempDir tmp;
  std::mt19937 rng(7);
  const Landscape land = writeLandscape(rng, fs::path(tmp.file("in")));
  // The file holds the good run, so the refusal comes from the list of runs and not from the base
  // parameters.
  writeFile(tmp.file("p.txt"), paramFile(land, fs::path(tmp.file("in")), good, false));
  console::beginCapture();
  EXPECT_FALSE(
      runBatch(tmp.file("p.txt").c_str(), {}, {good, bad}, BatchRequest{}, results, header));
  EXPECT_EQ(console::takeCapture(),
            "lddFreq, dispKernel and propaguleProd must lie from 0 to 1.\n");
  BatchRequest outside;
  // Cell indices run from 0 to rows * cols - 1, so this is the first one outside.
  outside.cells = {static_cast<size_t>(land.rows * land.cols)};
  outside.steps = {0};
  console::beginCapture();
  EXPECT_FALSE(runBatch(tmp.file("p.txt").c_str(), {}, {good}, outside, results, header));
  EXPECT_EQ(console::takeCapture(), "A cell of the batch lies outside the grid.\n");
}

// The header that the batch gives with its final grids is the one a run's
// final grid is written with: the inputs' georeference and -9999 as its
// no-data value, whatever the inputs' headers declare.
TEST(Batch, TheHeaderDeclaresTheModelsNoData) {
  TempDir tmp;
  std::mt19937 rng(5);
  const fs::path in = fs::path(tmp.file("in"));
  const Landscape land = writeLandscape(rng, in);
  for (const auto& entry : fs::directory_iterator(in)) {
    std::string text = readFile(entry.path().string());
    const size_t at = text.find("NODATA_value -9999");
    ASSERT_NE(at, std::string::npos);
    // 18 is the length of "NODATA_value -9999". Only the declaration changes; the cells keep their
    // -9999.
    text.replace(at, 18, "NODATA_value 0");
    writeFile(entry.path().string(), text);
  }
  const BatchRun run = drawRun(rng);
  writeFile(tmp.file("p.txt"), paramFile(land, in, run, false));
  std::vector<BatchResult> results;
  GridHeader header{};
  // Set to the value the inputs now declare, so the check at the end passes only if runBatch
  // itself writes -9999.
  header.noData = 0;
  ASSERT_TRUE(runBatch(tmp.file("p.txt").c_str(), {}, {run}, BatchRequest{}, results, header));
  EXPECT_EQ(header.rows, land.rows);
  EXPECT_EQ(header.cols, land.cols);
  EXPECT_EQ(header.noData, -9999);
}

// An interrupt seen on the calling thread (the only one that asks the host)
// stops the runs on every thread at their next step, and the batch fails
// with the run's message.
struct InterruptAfter {
  // The number of questions answered with no before the first yes: the hook counts down first and
  // then compares, so 0 makes the very first call return true and leaves -1.
  int checksLeft;
  std::thread::id caller;
  bool askedElsewhere = false;
  static bool hook(void* context) {
    auto* self = static_cast<InterruptAfter*>(context);
    if (std::this_thread::get_id() != self->caller) self->askedElsewhere = true;
    return --self->checksLeft < 0;
  }
};

TEST(Batch, AnInterruptStopsTheRunsOnEveryThread) {
  TempDir tmp;
  std::mt19937 rng(11);
  const fs::path in = fs::path(tmp.file("in"));
  const Landscape land = writeLandscape(rng, in);
  BatchRun run = drawRun(rng);
  // Longer than any drawn run, and with 400 copies there is work left for every thread to stop. No
  // other field depends on dispSteps, so the run stays valid.
  run.dispSteps = 50;
  std::vector<BatchRun> runs(400, run);
  writeFile(tmp.file("p.txt"), paramFile(land, in, run, false));
  const ThreadCount t(4);
  // The calling thread asks before each of its runs and at every step, so
  // however late it starts (the others may have made every run by then) it
  // sees an interrupt that comes at its first question.
  InterruptAfter interrupt{0, std::this_thread::get_id()};
  console::setInterruptHook(&InterruptAfter::hook, &interrupt);
  std::vector<BatchResult> results;
  GridHeader header{};
  console::beginCapture();
  const bool ok = runBatch(tmp.file("p.txt").c_str(), {}, runs, BatchRequest{}, results, header);
  const std::string text = console::takeCapture();
  // The hook holds a pointer to the local interrupt, so it is taken out before that goes out of
  // scope, and the interrupt state is cleared so that later tests can run.
  console::setInterruptHook(nullptr, nullptr);
  console::clearInterrupt();
  EXPECT_FALSE(ok);
  EXPECT_EQ(text, "Sporvel simulation interrupted by the user.\n");
  EXPECT_FALSE(interrupt.askedElsewhere);
  // The check after the interrupt was the last: the other threads stopped
  // without asking, and no run began after it.
  EXPECT_EQ(interrupt.checksLeft, -1);
}

// The draw bounds that every run tables (for each suitability it meets) are
// those of a search over every generator value with the literal rule.
TEST(Batch, DrawBoundsAreThoseOfTheLiteralRule) {
  // Finds the first generator value that fails, which is also the number of values that pass: 0 if
  // none does, kRandMax + 1 if all do. This needs draws to pass up to some value and fail from
  // there on. If 0 to 2 passed among 0 to 7, the range would go 0-8, 0-4, 3-4, 3-3 and give 3.
  const auto searched = [](double p) {
    int lo = 0, hi = kRandMax + 1;
    while (lo < hi) {
      const int mid = (lo + hi) / 2;
      if (rules::drawPasses(p, drawValue(mid))) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    return lo;
  };
  // Edge values: both zeros, probabilities outside 0 to 1, a tiny one, not-a-number, and the
  // largest double below 1, to which 1.0 - 1e-16 rounds.
  std::vector<double> ps = {0.0, -0.0, 1.0, 1.5, -1.0, 1e-300, std::nan(""), 0.5, 1.0 - 1e-16};
  // The bound can only change where p crosses a draw value, so each one is tried exactly, one
  // double to either side, and rounded through float; a bound off by one would show here.
  for (int r = 0; r <= kRandMax; ++r) {
    const double at = drawValue(r);
    ps.insert(ps.end(), {at, std::nextafter(at, 0.0), std::nextafter(at, 2.0),
                         static_cast<double>(static_cast<float>(at))});
  }
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  // The product of two uniform draws favours small probabilities.
  for (int i = 0; i < 100000; ++i) ps.push_back(u(rng) * u(rng));
  for (double p : ps) ASSERT_EQ(engine::passBound(p), searched(p)) << p;
}

}  // namespace
}  // namespace sporvel
