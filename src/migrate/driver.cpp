// svMigrate: replicates, environmental change steps and dispersal steps.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "codes/codes.h"
#include "console/console.h"
#include "context/context.h"
#include "dispersal/dispersal.h"
#include "grid/ascii.h"
#include "grid/files.h"
#include "grid/grid.h"
#include "grid/raster.h"
#include "migrate/migrate.h"
#include "params/params.h"
#include "platform/platform.h"
#include "random/random.h"
#include "sporvel.h"
#include "status/status.h"
#include "threads/threads.h"

namespace sporvel {
namespace {

using codes::kLostHabitat;
using codes::kSuitableUnoccupied;

// A run's own grids, each in the narrowest type that holds its values
// exactly: state codes and suitability in 16 bits, the barrier (with the
// initial distribution's no data) in a byte, ages in a byte when their
// layout allows, the no-dispersal occupancy in a bit.
struct Grids {
  Grid16 state, hs;
  ByteGrid barrier;  // 0, codes::kBarrierCell or kMaskNoData (see maskSetup)
  ByteGrid ageBytes;
  IntGrid ageInts;
  AgeLayout ageLayout;
  // The no-dispersal grid only tells whether a cell of the initial
  // distribution kept its habitat: a bit a cell, each row in whole words.
  std::vector<std::uint64_t> noDisp;
  size_t noDispWords = 0;
  std::uint64_t* noDispRow(int r) { return noDisp.data() + static_cast<size_t>(r) * noDispWords; }

  // False without the memory (nothing printed); the size already checked.
  bool allocate(int rows, int cols) {
    if (!state.allocate(rows, cols) || !hs.allocate(rows, cols) || !barrier.allocate(rows, cols))
      return false;
    try {
      noDispWords = (static_cast<size_t>(cols) + 63) / 64;
      noDisp.assign(static_cast<size_t>(rows) * noDispWords, 0);
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }
  // The age grid in this layout (one already of its width is kept).
  bool allocateAges(const AgeLayout& layout, int rows, int cols) {
    const bool bytes = layout.width == 1;
    const bool had = agesAllocated_ && ageLayout.width == layout.width;
    ageLayout = layout;
    if (had) return true;
    agesAllocated_ = false;
    ageBytes.release();
    ageInts.release();
    if (!(bytes ? ageBytes.allocate(rows, cols) : ageInts.allocate(rows, cols))) return false;
    agesAllocated_ = true;
    return true;
  }
  AgeRows ages() {
    AgeRows a;
    a.layout = ageLayout;
    if (ageLayout.width == 1)
      a.bytes = ageBytes.rows();
    else
      a.ints = ageInts.rows();
    return a;
  }
  // The run's parameters, and what it keeps beside its grids: its inputs
  // (each read once), the writer of its step grids and its thread count.
  const RunParams* p = nullptr;
  InputSnapshot* inputs = nullptr;
  StepGridWriter* stepWriter = nullptr;
  const OutputGrids* outputs = nullptr;
  int threads = 1;
  // Whether this replicate keeps what it prepares (a later one will take
  // it), and the versions of the barrier and suitability grids in place (0:
  // not kept) that the engine may key its own tables on.
  bool keepPrepared = false;
  const RunHooks* hooks = nullptr;
  std::uint64_t barrierVersion = 0, hsVersion = 0;
  int rows() const { return p->nrRows; }
  int cols() const { return p->nrCols; }
  const DispersalValues* values = nullptr;  // the run's, as its engine has them

 private:
  bool agesAllocated_ = false;
};

// Runs fn(firstRow, endRow, part) over the grid's rows in parts, one thread
// each; the parts' counters are added in part order by the caller.
template <typename Fn>
int sweepRows(int rowCount, int colCount, int threadCount, Fn&& fn) {
  const size_t rows = static_cast<size_t>(rowCount > 0 ? rowCount : 0);
  const size_t cells = rows * static_cast<size_t>(colCount > 0 ? colCount : 0);
  const int parts = threads::partsFor(cells, threadCount);
  threads::runParts(parts, [&](int part) {
    size_t begin, end;
    threads::partRange(rows, parts, part, begin, end);
    fn(static_cast<int>(begin), static_cast<int>(end), part);
  });
  return parts;
}

template <typename Fn>
int sweepRows(const Grids& g, Fn&& fn) {
  return sweepRows(g.rows(), g.cols(), g.threads, fn);
}

StepGrids stepGrids(Grids& g) {
  StepGrids step{g.state.rows(), g.ages(), g.hs.rows(), g.barrier.rows()};
  step.barrierVersion = g.barrierVersion;
  step.hsVersion = g.hsVersion;
  return step;
}

struct Counters {
  int iniCount = 0;
  int noDispCount = 0;
  int univDispCount = 0;
  int occupiedCount = 0;
  int absentCount = 0;
  int stepColonized = 0;
  int stepDecolonized = 0;
  int stepLDDsuccess = 0;
  // Cells of a grid fit an int, but a cell may be colonized and lost once per
  // environmental change step, so the totals may not.
  long long totColonized = 0;
  long long totDecolonized = 0;
  long long totLDDsuccess = 0;
};

// Output paths of one replicate, all composed (and so length-checked) at
// setup, before the first file is written.
struct ReplicateNames {
  std::string replicate, stats, raster, summary;
};

bool composeReplicateNames(const RunParams& p, int number, const char* extension,
                           ReplicateNames& names) {
  codes::OutputNames composed;
  const std::string message =
      codes::composeOutputNames(p.simulName.c_str(), p.replicateNb, number, p.envChgSteps,
                                p.dispSteps, p.fullOutput, extension, composed);
  if (!message.empty()) return fail("%s", message.c_str()), false;
  names = {composed.replicate, composed.stats, composed.raster, composed.summary};
  return true;
}

// The state codes stay unambiguous only while every stepID lies below 29900
// and dispersal steps of different environmental change steps differ.
bool checkStepEncoding(const RunParams& p, const char* paramFile) {
  const std::int64_t lastStepID = std::int64_t{p.envChgSteps} * codes::kStepIdBase + p.dispSteps;
  if (p.dispSteps >= codes::kStepIdBase || lastStepID >= kLostHabitat) {
    fail(
        "Too many steps in parameter file %s: dispSteps must be at most 99 and "
        "envChgSteps x 100 + dispSteps below 29900.\n",
        paramFile);
    return false;
  }
  return true;
}

bool writeStatsRow(File& stats, const std::string& path, int envStep, int dispStep, int stepID,
                   const Counters& n) {
  const int written =
      std::fprintf(stats.get(), "%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d\n", envStep, dispStep,
                   stepID, n.univDispCount, n.noDispCount, n.occupiedCount, n.absentCount,
                   n.stepColonized, n.stepDecolonized, n.stepLDDsuccess);
  if (written < 0 || std::ferror(stats.get()) != 0) {
    fail("Could not write statistics file %s.\n", path.c_str());
    return false;
  }
  return true;
}

void setupAgesAndCounts(Grids& g, Counters& n) {
  std::int16_t** state = g.state.rows();
  const AgeRows age = g.ages();
  int ini[threads::kMaxThreads] = {}, absent[threads::kMaxThreads] = {};
  const int cols = g.cols();
  const int initialAge = g.ageLayout.cellOf(g.values->fullMatAge), noAge = g.ageLayout.cellOf(0);
  const int parts = sweepRows(g, [&](int first, int end, int part) {
    for (int r = first; r < end; ++r) {
      std::uint64_t* noDisp = g.noDispRow(r);
      std::fill(noDisp, noDisp + g.noDispWords, 0);
      for (int c = 0; c < cols; ++c) {
        const int s = state[r][c];
        age.set(r, c, s == codes::kInitiallyOccupied ? initialAge : noAge);
        noDisp[c >> 6] |= std::uint64_t{s == codes::kInitiallyOccupied} << (c & 63);
        if (s == codes::kInitiallyOccupied) ++ini[part];
        if (s == codes::kUnoccupied) ++absent[part];
      }
    }
  });
  for (int part = 0; part < parts; ++part) {
    n.iniCount += ini[part];
    n.absentCount += absent[part];
  }
  n.noDispCount = n.iniCount;
}

// One row of an environmental change step's preparation: reclassification,
// the mask by the barrier grid and the count of suitable cells, the
// no-dispersal update (when its count was above 0) and the marking of lost
// cells. Each reads only its own cell, so they are done row by row while the
// row is in cache.
// A suitability row taken over already prepared (maskHs false) skips the first two.
void prepareRow(std::int16_t* hs, const std::uint8_t* barrierRow, std::uint64_t* noDisp,
                std::int16_t* state, int cols, int threshold, bool maskHs, bool updateNoDisp,
                Counters& n) {
  if (maskHs) {
    if (threshold > 0)
      for (int c = 0; c < cols; ++c)
        hs[c] = static_cast<std::int16_t>(hs[c] >= threshold ? codes::kFullSuitability : 0);
    n.univDispCount += maskSuitabilityRow(hs, barrierRow, cols);
  }
  if (updateNoDisp) n.noDispCount -= clearNoDispersalRow(hs, noDisp, cols);
  int lost = 0;
  for (int c = 0; c < cols; ++c) {
    const int lose = (hs[c] == 0) & (state[c] > 0);
    state[c] = static_cast<std::int16_t>(lose ? kLostHabitat : state[c]);
    lost += lose;
  }
  n.stepDecolonized += lost;
}

// Reads, reclassifies and masks the suitability grid of step j, then updates
// the no-dispersal grid and marks the cells whose habitat was lost.
bool beginEnvironmentalStep(Grids& g, Counters& n, int j) {
  n.univDispCount = 0;
  n.stepDecolonized = 0;
  const bool takenOver = g.inputs->restoreStep(j, g.hs.rows(), n.univDispCount);
  if (!takenOver && !g.inputs->read(InputRole::kSuitability, j, g.hs.rows())) return false;
  const bool updateNoDisp = n.noDispCount > 0;
  Counters part[threads::kMaxThreads];
  const int cols = g.cols(), threshold = g.p->rcThreshold;
  const int parts = sweepRows(g, [&](int first, int end, int p) {
    for (int r = first; r < end; ++r)
      prepareRow(g.hs.rows()[r], g.barrier.rows()[r], g.noDispRow(r), g.state.rows()[r], cols,
                 threshold, !takenOver, updateNoDisp, part[p]);
  });
  for (int p = 0; p < parts; ++p) {
    n.univDispCount += part[p].univDispCount;
    n.noDispCount += part[p].noDispCount;
    n.stepDecolonized += part[p].stepDecolonized;
  }
  // The marking pass changed no suitability cell, so the grid kept is the
  // prepared one.
  if (!takenOver && g.keepPrepared) g.inputs->keepStep(j, g.hs.rows(), n.univDispCount);
  g.hsVersion = g.inputs->stepVersion(j);
  return true;
}

// The passes of dispersal step k and the ageing after them, with the step's
// counts; false when the user interrupted the short-distance pass.
bool runPasses(DispersalEngine& engine, const StepGrids& step, int stepID, int k, bool longDistance,
               Counters& n) {
  n.stepColonized = 0;
  if (k > 1) n.stepDecolonized = 0;
  const int colonized = engine.shortDistance(step, stepID);
  if (colonized == DispersalEngine::kInterrupted) return false;
  n.stepColonized += colonized;
  n.stepLDDsuccess = 0;
  if (longDistance) {
    n.stepLDDsuccess = engine.longDistance(step, stepID);
    n.stepColonized += n.stepLDDsuccess;
  }
  engine.ageOccupied(step, stepID);
  n.occupiedCount += n.stepColonized - n.stepDecolonized;
  n.absentCount += n.stepDecolonized - n.stepColonized;
  return true;
}

bool runDispersalStep(Grids& g, DispersalEngine& engine, Counters& n, File& stats,
                      const ReplicateNames& names, int j, int k) {
  if (userInterrupt()) {
    if (!g.stepWriter->finish()) return false;
    interrupted("Sporvel simulation interrupted by the user.\n");
    return false;
  }
  const int stepID = codes::stepIdOf(j, k);
  const StepGrids step = stepGrids(g);
  if (!runPasses(engine, step, stepID, k, g.values->lddFreq > 0.0, n)) {
    if (!g.stepWriter->finish()) return false;
    interrupted("Sporvel simulation interrupted by the user.\n");
    return false;
  }
  if (!g.stepWriter->finish()) return false;
  if (!writeStatsRow(stats, names.stats, j, k, stepID, n)) return false;
  if (g.p->fullOutput) {
    engine.settleStates(step);
    std::string path;
    if (!composeName(path, "%s/%s_step_%d%s", g.p->simulName.c_str(), names.replicate.c_str(),
                     stepID, g.outputs->extension()))
      return false;
    if (!g.stepWriter->write(path, g.state.rows(), g.inputs->header())) return false;
  }
  n.totColonized += n.stepColonized;
  n.totDecolonized += n.stepDecolonized;
  n.totLDDsuccess += n.stepLDDsuccess;
  if (reportsSteps() && !g.stepWriter->finish()) return false;
  if (!reportStep(stepID, n.occupiedCount)) {
    interrupted("Sporvel simulation interrupted by the user.\n");
    return false;
  }
  return true;
}

void settleLostCells(Grids& g, int j) {
  std::int16_t** state = g.state.rows();
  const AgeRows age = g.ages();
  const int cols = g.cols(), noAge = g.ageLayout.cellOf(0);
  const auto code = static_cast<std::int16_t>(codes::decolonizedCode(j));
  sweepRows(g, [&](int first, int end, int) {
    for (int r = first; r < end; ++r)
      for (int c = 0; c < cols; ++c)
        if (state[r][c] >= kLostHabitat) {
          state[r][c] = code;
          age.set(r, c, noAge);
        }
  });
}

void markSuitableUnoccupied(Grids& g) {
  std::int16_t** state = g.state.rows();
  std::int16_t** hs = g.hs.rows();
  const int cols = g.cols();
  sweepRows(g, [&](int first, int end, int) {
    for (int r = first; r < end; ++r)
      for (int c = 0; c < cols; ++c)
        if (hs[r][c] > 0 && state[r][c] <= 0) state[r][c] = kSuitableUnoccupied;
  });
}

bool writeSummary(const ReplicateNames& names, const Counters& n, int runTime) {
  File summary = openFile(names.summary.c_str(), "wb");
  if (!summary) {
    fail("Could not write summary output to file.\n");
    return false;
  }
  std::fprintf(summary.get(),
               "simulName\tiniCount\tnoDispCount\tunivDispCount\toccupiedCount\tabsentCount\t"
               "totColonized\ttotDecolonized\ttotLDDsuccess\trunTime\n");
  std::fprintf(summary.get(), "%s\t%d\t%d\t%d\t%d\t%d\t%lld\t%lld\t%lld\t%d\n",
               names.replicate.c_str(), n.iniCount, n.noDispCount, n.univDispCount, n.occupiedCount,
               n.absentCount, n.totColonized, n.totDecolonized, n.totLDDsuccess, runTime);
  if (!closeWritten(summary)) {
    fail("Could not write summary output to file.\n");
    return false;
  }
  return true;
}

// Masks the set-up grids by each other (svFilterMatrix's two passes, each
// cell depending only on itself): the barrier's negative cells cleared and
// its cells no data where the initial distribution has none, then the
// initial distribution cleared on barrier cells.
// read: the barrier grid as read (null: none, all open); bar gets the masked
// cells as bytes (no data: kMaskNoData; a value that is neither a barrier
// cell nor no data is open ground to every rule, so 0).
void maskSetup(std::int16_t** state, std::int16_t** read, std::uint8_t** bar, const RunParams& p,
               int threadCount) {
  const int cols = p.nrCols;
  const bool useBarrier = p.useBarrier;
  sweepRows(p.nrRows, p.nrCols, threadCount, [&](int first, int end, int) {
    for (int r = first; r < end; ++r)
      for (int c = 0; c < cols; ++c) {
        const bool barrier = read != nullptr && read[r][c] == codes::kBarrierCell;
        const bool noData = state[r][c] == codes::kNoData;
        bar[r][c] = noData ? kMaskNoData : barrier ? codes::kBarrierCell : 0;
        if (useBarrier && barrier && !noData) state[r][c] = 0;
      }
  });
}

// Reads the initial distribution (and barrier) grid and masks them by each
// other, or takes them over from the replicate before.
bool setUpGrids(Grids& g) {
  if (g.inputs->restoreSetup(g.state.rows(), g.barrier.rows())) {
    g.barrierVersion = g.inputs->setupVersion();
    return true;
  }
  if (!g.inputs->read(InputRole::kInitial, 0, g.state.rows())) return false;
  // The suitability grid's memory holds the barrier as read until the
  // first environmental change step reads into it.
  std::int16_t** read = nullptr;
  if (g.p->useBarrier) {
    read = g.hs.rows();
    if (!g.inputs->read(InputRole::kBarrier, 0, read)) return false;
  }
  maskSetup(g.state.rows(), read, g.barrier.rows(), *g.p, g.threads);
  if (g.keepPrepared) g.inputs->keepSetup(g.state.rows(), g.barrier.rows());
  g.barrierVersion = g.inputs->setupVersion();
  return true;
}

bool runReplicate(Grids& g, DispersalEngine& engine, int number) {
  const std::time_t start = std::time(nullptr);
  ReplicateNames names;
  if (!composeReplicateNames(*g.p, number, g.outputs->extension(), names)) return false;
  g.keepPrepared = number < g.p->replicateNb;
  if (!setUpGrids(g)) return false;
  Counters n;
  setupAgesAndCounts(g, n);

  File stats = openFile(names.stats.c_str(), "wb");
  if (!stats) {
    fail("Could not open statistics file for writing.\n");
    return false;
  }
  std::fprintf(stats.get(),
               "envChgStep\tdispStep\tstepID\tunivDispersal\tNoDispersal\toccupied\tabsent\t"
               "stepColonized\tstepDecolonized\tstepLDDsuccess\n");
  std::fprintf(stats.get(), "0\t0\t1\t%d\t%d\t%d\t%d\t%d\t%d\t%d\n", n.iniCount, n.noDispCount,
               n.iniCount, n.absentCount, 0, 0, 0);
  print("Running Sporvel simulation %s.\n", names.replicate.c_str());
  n.occupiedCount = n.iniCount;

  for (int j = 1; j <= g.p->envChgSteps; ++j) {
    if (!g.stepWriter->finish()) return false;
    print("  %d...\n", j);
    if (!beginEnvironmentalStep(g, n, j)) return false;
    engine.beginEnvironmentalStep(stepGrids(g));
    for (int k = 1; k <= g.p->dispSteps; ++k)
      if (!runDispersalStep(g, engine, n, stats, names, j, k)) return false;
    engine.settleAges(stepGrids(g));
    settleLostCells(g, j);
  }

  if (!g.stepWriter->finish()) return false;
  print("All dispersal steps completed. Final output in progress...\n");
  markSuitableUnoccupied(g);
  const GridHeader& header = g.inputs->header();
  if (g.outputs->write(names.raster.c_str(), g.state.rows(), header) != 0) return false;
  if (g.hooks->finalGrid) g.hooks->finalGrid(number, g.state.rows(), header.forOutput());
  const int runTime = static_cast<int>(std::difftime(std::time(nullptr), start));
  if (!writeSummary(names, n, runTime)) return false;
  if (!closeWritten(stats)) {
    fail("Could not write statistics file %s.\n", names.stats.c_str());
    return false;
  }
  return true;
}

// Writes the grids of a source in memory into the files that the parameter
// set names, beside the outputs, so that the parameter file runs the run
// again: the record of a run whose grids came from elsewhere. With more than
// one thread, on a thread of its own while the replicates run (the grids do
// not change, and the writes print nothing and touch no process-wide value);
// finish() waits for it.
class RecordWriter {
 public:
  RecordWriter() = default;
  RecordWriter(const RecordWriter&) = delete;
  RecordWriter& operator=(const RecordWriter&) = delete;
  // A run that ends early stops its record after the file being written.
  ~RecordWriter() {
    stop_.store(true);
    wait();
  }

  void start(const RunParams& p, const MemoryInputs& source, int threadCount) {
    const FileInputs names;
    const auto add = [&](InputRole role, int j) {
      const MemoryInputs::Grid* g = source.grid(role, j);
      if (g != nullptr && g->cells != nullptr) files_.push_back({names.name(p, role, j), g});
    };
    add(InputRole::kInitial, 0);
    if (p.useBarrier) add(InputRole::kBarrier, 0);
    for (int j = 1; j <= p.envChgSteps; ++j) add(InputRole::kSuitability, j);
    // One thread keeps all the work on the calling thread.
    if (threadCount <= 1)
      writeAll(1);
    else
      thread_ = std::thread([this, threadCount] { writeAll(threadCount); });
  }
  // False, with the first failure's message, when a file was not written.
  bool finish() {
    wait();
    if (message_.empty()) return true;
    fail("%s", message_.c_str());
    return false;
  }

 private:
  struct Target {
    std::string path;
    const MemoryInputs::Grid* grid;
  };
  void writeAll(int threadCount) {
    try {
      for (const Target& t : files_) {
        if (stop_.load()) return;
        const GridHeader& h = t.grid->header;
        std::vector<int*> rows(static_cast<size_t>(h.rows > 0 ? h.rows : 0));
        for (size_t r = 0; r < rows.size(); ++r)
          rows[r] = const_cast<int*>(t.grid->cells) + r * static_cast<size_t>(h.cols);
        if (!writeGridQuietly(t.path.c_str(), rows.data(), h, kGridChunkSize, threadCount,
                              message_))
          return;
      }
    } catch (...) {
      message_ = "Not enough memory to write the run's input grids.\n";
    }
  }
  void wait() {
    if (thread_.joinable()) thread_.join();
  }

  std::vector<Target> files_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::string message_;
};

// The earlier run's files: under the folder's lock only, so that no file of
// a run that holds it is touched. False, with a message, when the run must
// not go on.
bool refuseFinishedRun(const RunParams& p) {
  std::error_code error;
  for (std::filesystem::directory_iterator it(p.simulName, error), end; !error && it != end;
       it.increment(error)) {
    const std::string file = it->path().filename().string();
    if (!isRunOutputName(file, p.simulName, true)) continue;
    const std::filesystem::path folder = std::filesystem::absolute(p.simulName, error);
    fail(
        "Output folder %s holds a finished run of %s (%s): give --overwrite to replace it, or "
        "another simulName.\n",
        folder.string().c_str(), p.simulName.c_str(), file.c_str());
    return false;
  }
  if (!error || error == std::errc::no_such_file_or_directory) return true;
  fail("Output folder %s cannot be read: %s.\n", p.simulName.c_str(), error.message().c_str());
  return false;
}

bool removeEarlierRun(const RunParams& p) {
  std::error_code error;
  std::vector<std::filesystem::path> files;
  for (std::filesystem::directory_iterator it(p.simulName, error), end; !error && it != end;
       it.increment(error)) {
    std::error_code kind;
    if (it->is_directory(kind)) continue;
    if (isRunOutputName(it->path().filename().string(), p.simulName)) files.push_back(it->path());
  }
  if (error && error != std::errc::no_such_file_or_directory) {
    fail("Output folder %s cannot be read: %s.\n", p.simulName.c_str(), error.message().c_str());
    return false;
  }
  for (const auto& file : files) {
    if (!std::filesystem::remove(file, error) && error) {
      fail("Could not remove %s of the earlier run: %s.\n", file.string().c_str(),
           error.message().c_str());
      return false;
    }
  }
  return true;
}

int runAllReplicates(const char* paramFile, DispersalEngine& engine, const RunHooks& hooks) {
  RunParams p;
  // The exported variables get what was read either way, as svInit gives it.
  const bool read = readRunParams(paramFile, p);
  publishRunParams(p);
  if (!read) return -1;
  if (!checkStepEncoding(p, paramFile)) return -1;
  RunContext context = RunContext::forCall();
  FileInputs files;
  RunInputs& source = hooks.inputs != nullptr ? *hooks.inputs : files;
  // Held until the call ends: a second run on the same folder, in any
  // process, is refused instead of interleaving its files with this one's.
  platform::FolderLock lock;
  if (p.replicateNb >= 1) {
    const char* folder = p.simulName.c_str();
    const platform::FolderLock::Outcome locked =
        hooks.folderLocked ? platform::FolderLock::Outcome::kLocked : lock.lock(folder);
    if (locked == platform::FolderLock::Outcome::kHeldElsewhere) {
      fail("Output folder %s is in use by another Sporvel run.\n", folder);
      return -1;
    }
    if (locked == platform::FolderLock::Outcome::kFailed) {
      fail("Output folder %s cannot be locked for the run: %s.\n", folder, lock.reason().c_str());
      return -1;
    }
    if (hooks.earlierRun == EarlierRun::kRefuse && !refuseFinishedRun(p)) return -1;
    if (hooks.inputs == nullptr) {
      std::string path;
      if (!composeName(path, "%s.asc", p.iniDist.c_str()) ||
          !checkFirstGrid(path.c_str(), p.nrRows, p.nrCols))
        return -1;
    } else if (!checkGridSize(p.nrRows, p.nrCols)) {
      return -1;
    }
  }
  OutputGrids outputs;
  if (!outputs.prepare()) return -1;
  Grids g;
  g.p = &p;
  if (!checkGridSize(p.nrRows, p.nrCols)) return -1;
  const AgeLayout layout =
      hooks.wideAges ? AgeLayout{} : AgeLayout::forValues(p.iniMatAge, p.fullMatAge, p.dispSteps);
  if (!g.allocate(p.nrRows, p.nrCols) || !g.allocateAges(layout, p.nrRows, p.nrCols)) {
    noGridMemory(p.nrRows, p.nrCols);
    return -1;
  }
  const DispersalValues values = DispersalValues::fromParams(p, p.nrRows, p.nrCols);
  g.values = &values;
  if (!engine.prepare(values, context.random, context.threads)) {
    noGridMemory(p.nrRows, p.nrCols);
    return -1;
  }
  g.threads = context.threads;
  // One replicate prepares its inputs once: nothing to keep.
  InputSnapshot inputs(source, p, p.replicateNb > 1 ? context.cacheBudget : 0, context.threads,
                       hooks.checkInputValues);
  StepGridWriter stepWriter;
  stepWriter.prepare(p.fullOutput, g.threads, outputs, p.nrRows, p.nrCols);
  g.outputs = &outputs;
  g.inputs = &inputs;
  g.stepWriter = &stepWriter;
  g.hooks = &hooks;
  RecordWriter record;
  const auto* memory = dynamic_cast<const MemoryInputs*>(hooks.inputs);
  if (hooks.recordInputs && memory != nullptr && p.replicateNb >= 1)
    record.start(p, *memory, context.threads);
  // Once the run can start: a run that fails before it leaves the earlier
  // one whole.
  if (hooks.earlierRun == EarlierRun::kReplace && p.replicateNb >= 1 && !removeEarlierRun(p))
    return -1;
  for (int rep = 1; rep <= p.replicateNb; ++rep) {
    if (rep > 1 && hooks.beforeReplicate) hooks.beforeReplicate(rep);
    // A failed run's record is left unfinished (its writer is waited for).
    if (!runReplicate(g, engine, rep)) return -1;
  }
  if (!record.finish()) return -1;
  // For the C interface's callers, as reading the grids with readMat would.
  publishHeader(inputs.header());
  return p.envChgSteps;
}

int runMigrationWith(const char* paramFile, DispersalEngine& engine, const RunHooks& hooks) {
  const platform::CallGuard guard;
  if (!guard.entered("svMigrate")) {
    print("Sporvel simulation aborted...\n");
    return -1;
  }
  dispKernel = nullptr;
  propaguleProd = nullptr;
  int result = -1;
  try {
    result = runAllReplicates(paramFile, engine, hooks);
  } catch (const std::exception& e) {
    fail("Internal error: %s\n", e.what());
    result = -1;
  } catch (...) {
    fail("Internal error.\n");
    result = -1;
  }
  releaseParamArrays();
  if (result == -1) print("Sporvel simulation aborted...\n");
  return result;
}

// The batch: the inputs of one parameter file prepared once, then runs that
// differ only in the values of BatchRun.

// A value as the parameter file holds it: the text of the nearest single
// precision number, read back.
double asFileValue(double x) { return static_cast<double>(static_cast<float>(x)); }

// The inputs of every run of a batch: the state and barrier grids after
// setup's masking, and per reclassification threshold each environmental
// change step's suitability grid reclassified and masked, with its count of
// suitable cells. The barrier and suitability grids are read only by the runs.
struct BatchInputs {
  Grid16 state;
  ByteGrid barrier;
  std::vector<std::unique_ptr<Grid16>> rawHs;  // by step from 0, as read
  struct Prepared {
    std::vector<std::unique_ptr<Grid16>> hs;
    std::vector<int> univDispCount;
  };
  std::map<int, Prepared> byThreshold;

  // The suitability grids under rcThreshold; null without memory.
  const Prepared* prepared(int threshold, int rows, int cols) {
    auto at = byThreshold.find(threshold);
    if (at != byThreshold.end()) return &at->second;
    Prepared p;
    for (const auto& raw : rawHs) {
      auto hs = std::make_unique<Grid16>();
      if (!hs->allocate(rows, cols)) return nullptr;
      std::copy(raw->cells(), raw->cells() + raw->cellCount(), hs->cells());
      int count = 0;
      for (int r = 0; r < rows; ++r) {
        std::int16_t* row = hs->rows()[r];
        if (threshold > 0)
          for (int c = 0; c < cols; ++c)
            row[c] = static_cast<std::int16_t>(row[c] >= threshold ? codes::kFullSuitability : 0);
        count += maskSuitabilityRow(row, barrier.rows()[r], cols);
      }
      p.hs.push_back(std::move(hs));
      p.univDispCount.push_back(count);
    }
    return &byThreshold.emplace(threshold, std::move(p)).first->second;
  }
};

// header: that of the grid read last, which the outputs are written with.
bool readBatchInputs(RunInputs& source, const RunParams& p, int threadCount, BatchInputs& in,
                     GridHeader& header) {
  if (!allocateGrids(p.nrRows, p.nrCols, &in.state, &in.barrier)) return false;
  const auto read = [&](InputRole role, int j, Grid16& grid) {
    std::uint64_t hash = 0;
    if (!source.read(p, role, j, threadCount, grid.rows(), header, hash)) return false;
    const std::string message = checkInputValues(p, role, grid.rows(), source.name(p, role, j));
    if (!message.empty()) return fail("%s", message.c_str()), false;
    return true;
  };
  if (!read(InputRole::kInitial, 0, in.state)) return false;
  {
    Grid16 barrier;
    if (p.useBarrier &&
        (!allocateGrids(p.nrRows, p.nrCols, &barrier) || !read(InputRole::kBarrier, 0, barrier)))
      return false;
    maskSetup(in.state.rows(), p.useBarrier ? barrier.rows() : nullptr, in.barrier.rows(), p,
              threadCount);
  }
  for (int j = 1; j <= p.envChgSteps; ++j) {
    auto hs = std::make_unique<Grid16>();
    if (!allocateGrids(p.nrRows, p.nrCols, hs.get()) || !read(InputRole::kSuitability, j, *hs))
      return false;
    in.rawHs.push_back(std::move(hs));
  }
  return true;
}

// Occupied as the statistics count it: a state above 0 that is not a cell
// that lost its habitat in this environmental change step.
inline unsigned char occupiedCode(int s) { return s > 0 && s < kLostHabitat ? 1 : 0; }

// Occupancy of a settled state grid for the steps of the request that equal
// globalStep.
void keepOccupancy(Grids& g, const BatchRequest& request, int globalStep, BatchResult& out) {
  const size_t cols = static_cast<size_t>(g.cols());
  const size_t cells = static_cast<size_t>(g.rows()) * cols;
  for (size_t i = 0; i < request.steps.size(); ++i) {
    if (request.steps[i] != globalStep) continue;
    const std::int16_t* state = g.state.cells();
    for (size_t c = 0; c < request.cells.size(); ++c)
      out.cells[i * request.cells.size() + c] = occupiedCode(state[request.cells[c]]);
    if (request.grids) {
      unsigned char* to = out.grids.data() + i * cells;
      for (size_t c = 0; c < cells; ++c) to[c] = occupiedCode(state[c]);
    }
  }
}

void addStatsRow(BatchResult& out, int envStep, int dispStep, int stepID, const Counters& n) {
  const int row[BatchResult::kStatsColumns] = {
      envStep,         dispStep,      stepID,          n.univDispCount,   n.noDispCount,
      n.occupiedCount, n.absentCount, n.stepColonized, n.stepDecolonized, n.stepLDDsuccess};
  out.stats.insert(out.stats.end(), row, row + BatchResult::kStatsColumns);
}

// One run of a batch: runReplicate's steps on the prepared inputs, the
// outputs kept instead of written. False when the user interrupted it.
bool runBatchMember(Grids& g, BatchInputs& in, const BatchInputs::Prepared& hs,
                    DispersalEngine& engine, const BatchRequest& request, BatchResult& out) {
  std::copy(in.state.cells(), in.state.cells() + in.state.cellCount(), g.state.cells());
  Counters n;
  setupAgesAndCounts(g, n);
  const size_t cells = static_cast<size_t>(g.rows()) * static_cast<size_t>(g.cols());
  out.cells.assign(request.steps.size() * request.cells.size(), 0);
  out.grids.assign(request.grids ? request.steps.size() * cells : 0, 0);
  const bool occupancy = !out.cells.empty() || !out.grids.empty();
  if (request.stats) {
    Counters first = n;
    first.univDispCount = n.iniCount;
    first.occupiedCount = n.iniCount;
    first.stepColonized = first.stepDecolonized = first.stepLDDsuccess = 0;
    addStatsRow(out, 0, 0, 1, first);
  }
  n.occupiedCount = n.iniCount;
  if (occupancy) keepOccupancy(g, request, 0, out);

  const RunParams& p = *g.p;
  for (int j = 1; j <= p.envChgSteps; ++j) {
    const size_t at = static_cast<size_t>(j - 1);
    std::copy(hs.hs[at]->cells(), hs.hs[at]->cells() + cells, g.hs.cells());
    n.univDispCount = hs.univDispCount[at];
    n.stepDecolonized = 0;
    const bool updateNoDisp = n.noDispCount > 0;
    Counters part[threads::kMaxThreads];
    const int parts = sweepRows(g, [&](int first, int end, int at) {
      for (int r = first; r < end; ++r)
        prepareRow(g.hs.rows()[r], g.barrier.rows()[r], g.noDispRow(r), g.state.rows()[r], p.nrCols,
                   p.rcThreshold, false, updateNoDisp, part[at]);
    });
    for (int at = 0; at < parts; ++at) {
      n.noDispCount += part[at].noDispCount;
      n.stepDecolonized += part[at].stepDecolonized;
    }
    engine.beginEnvironmentalStep(stepGrids(g));
    for (int k = 1; k <= p.dispSteps; ++k) {
      if (userInterrupt()) return false;
      const int stepID = codes::stepIdOf(j, k);
      const StepGrids step = stepGrids(g);
      if (!runPasses(engine, step, stepID, k, g.values->lddFreq > 0.0, n)) return false;
      if (request.stats) addStatsRow(out, j, k, stepID, n);
      if (occupancy) {
        engine.settleStates(step);
        keepOccupancy(g, request, (j - 1) * p.dispSteps + k, out);
      }
    }
    engine.settleAges(stepGrids(g));
    settleLostCells(g, j);
  }
  markSuitableUnoccupied(g);
  if (request.final) out.final.assign(g.state.cells(), g.state.cells() + cells);
  return true;
}

// The parameters of one run of a batch: the file's (the grid, the barrier)
// with the run's own values, its real values at single precision, as a
// parameter file holds them; its engine's values are made from them.
RunParams batchRunParams(const RunParams& base, const BatchRun& run) {
  RunParams p = base;
  p.dispSteps = run.dispSteps;
  p.dispDist = run.dispDist;
  p.iniMatAge = run.iniMatAge;
  p.fullMatAge = run.fullMatAge;
  p.rcThreshold = run.rcThreshold;
  p.lddMinDist = run.lddMinDist;
  p.lddMaxDist = run.lddMaxDist;
  p.lddFreq = asFileValue(run.lddFreq);
  p.dispKernel.clear();
  p.propaguleProd.clear();
  for (double x : run.dispKernel) p.dispKernel.push_back(asFileValue(x));
  for (double x : run.propaguleProd) p.propaguleProd.push_back(asFileValue(x));
  p.fullOutput = false;
  p.replicateNb = 1;
  return p;
}

bool runBatchRuns(const char* paramFile, RunInputs* given, const std::vector<BatchRun>& runs,
                  const BatchRequest& request, std::vector<BatchResult>& results,
                  GridHeader& header) {
  RunParams base;
  const bool read = readRunParams(paramFile, base);
  publishRunParams(base);
  if (!read) return false;
  const RunContext context = RunContext::forCall();
  // The runs bring their own arrays.
  releaseParamArrays();
  for (const BatchRun& run : runs) {
    const std::string why = checkBatchRun(run, base.envChgSteps);
    if (!why.empty()) {
      fail("%s\n", why.c_str());
      return false;
    }
  }
  FileInputs files;
  RunInputs& source = given != nullptr ? *given : files;
  if (given == nullptr) {
    std::string path;
    if (!composeName(path, "%s.asc", base.iniDist.c_str()) ||
        !checkFirstGrid(path.c_str(), base.nrRows, base.nrCols))
      return false;
  } else if (!checkGridSize(base.nrRows, base.nrCols)) {
    return false;
  }
  BatchInputs in;
  GridHeader last{};
  if (!readBatchInputs(source, base, context.threads, in, last)) return false;
  header = last.forOutput();
  const int rows = base.nrRows, cols = base.nrCols;
  const size_t cells = static_cast<size_t>(rows) * static_cast<size_t>(cols);
  for (size_t c : request.cells)
    if (c >= cells) {
      fail("A cell of the batch lies outside the grid.\n");
      return false;
    }
  // Everything shared by the runs is made here, before they start: the
  // suitability grids of every threshold, the process-wide settings.
  std::map<int, const BatchInputs::Prepared*> prepared;
  for (const BatchRun& run : runs) {
    if (prepared.count(run.rcThreshold) != 0) continue;
    const BatchInputs::Prepared* p = in.prepared(run.rcThreshold, rows, cols);
    if (p == nullptr) {
      return noGridMemory(rows, cols);
    }
    prepared[run.rcThreshold] = p;
  }
  std::vector<RunParams> runParams;
  runParams.reserve(runs.size());
  for (const BatchRun& run : runs) runParams.push_back(batchRunParams(base, run));
  results.assign(runs.size(), BatchResult{});

  // Each run on one thread, taking the next run not yet taken; a run's
  // result depends only on its values and seed, so not on the threads.
  enum Failure : char { kNone, kNoMemory, kInterrupted };
  const int workers = static_cast<int>(
      std::min<size_t>(static_cast<size_t>(context.threads), std::max<size_t>(runs.size(), 1)));
  std::atomic<size_t> next{0};
  std::atomic<bool> stop{false};
  std::atomic<int> working{workers};
  std::vector<char> failure(static_cast<size_t>(workers), kNone);
  // Out of runs, the calling thread goes on asking the host while the others
  // finish theirs, so an interrupt stops them too.
  const auto waitForOthers = [&](char& failed) {
    while (working.load() > 1 && !stop.load()) {
      if (userInterrupt()) {
        failed = kInterrupted;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  };
  threads::runParts(workers, [&](int part) {
    const threads::CountOnThisThread oneThread(1);
    // Only the calling thread asks the host whether the user interrupts.
    const threads::StopFlagOnThisThread stopFlag(part == 0 ? nullptr : &stop);
    char& failed = failure[static_cast<size_t>(part)];
    Grids g;
    if (!g.allocate(rows, cols)) failed = kNoMemory;
    std::unique_ptr<DispersalEngine> engine = makeDefaultEngine();
    if (failed == kNone)
      std::copy(in.barrier.cells(), in.barrier.cells() + cells, g.barrier.cells());
    g.threads = 1;
    while (failed == kNone && !stop.load()) {
      // Before each of its runs too: however late the calling thread starts,
      // it asks at least once.
      if (part == 0 && userInterrupt()) {
        failed = kInterrupted;
        break;
      }
      const size_t i = next.fetch_add(1);
      if (i >= runs.size()) break;
      // Each run its own values and generator, whatever thread takes it.
      const RunParams& rp = runParams[i];
      const DispersalValues values = DispersalValues::fromParams(rp, rows, cols);
      Generator random;
      random.state = runs[i].seed;
      g.values = &values;
      g.p = &rp;
      if (!g.allocateAges(AgeLayout::forValues(rp.iniMatAge, rp.fullMatAge, rp.dispSteps), rows,
                          cols) ||
          !engine->prepare(values, random, 1)) {
        failed = kNoMemory;
      } else if (!runBatchMember(g, in, *prepared.at(runs[i].rcThreshold), *engine, request,
                                 results[i])) {
        failed = kInterrupted;
      }
    }
    if (part == 0 && failed == kNone && !stop.load()) waitForOthers(failed);
    if (failed != kNone) stop.store(true);
    working.fetch_sub(1);
  });
  for (char f : failure) {
    if (f == kNoMemory) {
      return noGridMemory(rows, cols);
    }
  }
  for (char f : failure) {
    if (f == kInterrupted) {
      interrupted("Sporvel simulation interrupted by the user.\n");
      return false;
    }
  }
  return true;
}

}  // namespace

bool isRunOutputName(std::string_view file, std::string_view simulName, bool summaryOnly) {
  if (file.substr(0, simulName.size()) != simulName) return false;
  file.remove_prefix(simulName.size());
  // A number as the run writes it: digits, without leading zeros.
  const auto takeNumber = [&file] {
    size_t digits = 0;
    while (digits < file.size() && file[digits] >= '0' && file[digits] <= '9') ++digits;
    if (digits > 0 && file[0] == '0') return false;
    file.remove_prefix(digits);
    return digits > 0;
  };
  const bool numbered = !file.empty() && file[0] >= '0' && file[0] <= '9';
  if (numbered && !takeNumber()) return false;
  if (file == "_summary.txt") return true;
  if (summaryOnly) return false;
  if (file == "_stats.txt") return true;
  constexpr std::string_view kStep = "_step_";
  if (file.substr(0, kStep.size()) == kStep) {
    file.remove_prefix(kStep.size());
    if (!takeNumber()) return false;
  } else if (file.substr(0, 7) == "_raster") {
    file.remove_prefix(7);
  } else {
    return false;
  }
  return file == ".asc" || file == ".tif" || file == ".prj";
}

int runMigration(const char* paramFile, DispersalEngine& engine) {
  return runMigrationWith(paramFile, engine, RunHooks{});
}

int runMigration(const char* paramFile, DispersalEngine& engine, const RunHooks& hooks) {
  return runMigrationWith(paramFile, engine, hooks);
}

int runMigration(const char* paramFile, const RunHooks& hooks) {
  std::unique_ptr<DispersalEngine> engine;
  try {
    engine = makeDefaultEngine();
  } catch (...) {
    fail("Not enough memory to start the run.\n");
    print("Sporvel simulation aborted...\n");
    return -1;
  }
  return runMigrationWith(paramFile, *engine, hooks);
}

int runMigration(const char* paramFile) { return runMigration(paramFile, RunHooks{}); }

std::string checkBatchRun(const BatchRun& run, int envSteps) {
  if (run.dispSteps < 1 || run.dispSteps >= codes::kStepIdBase ||
      std::int64_t{envSteps} * codes::kStepIdBase + run.dispSteps >= kLostHabitat)
    return "dispSteps must be from 1 to 99, and envChgSteps x 100 + dispSteps below 29900.";
  if (run.dispDist < 1 || run.dispKernel.size() != static_cast<size_t>(run.dispDist))
    return "dispKernel must have dispDist values.";
  if (run.iniMatAge < 1 || run.fullMatAge < run.iniMatAge)
    return "iniMatAge must be at least 1 and fullMatAge at least iniMatAge.";
  const int entries = std::max(1, run.fullMatAge - run.iniMatAge);
  if (run.propaguleProd.size() != static_cast<size_t>(entries))
    return "propaguleProd must have one value per age from iniMatAge to fullMatAge - 1.";
  if (run.rcThreshold < 0 || run.rcThreshold > codes::kFullSuitability)
    return "rcThreshold must be from 0 to 1000.";
  if (run.lddMinDist < 0 || run.lddMaxDist <= run.lddMinDist)
    return "lddMaxDist must be greater than lddMinDist, itself at least 0.";
  const auto probability = [](double x) { return x >= 0.0 && x <= 1.0; };
  if (!probability(run.lddFreq) ||
      !std::all_of(run.dispKernel.begin(), run.dispKernel.end(), probability) ||
      !std::all_of(run.propaguleProd.begin(), run.propaguleProd.end(), probability))
    return "lddFreq, dispKernel and propaguleProd must lie from 0 to 1.";
  return std::string();
}

bool runBatch(const char* paramFile, RunInputs* inputs, const std::vector<BatchRun>& runs,
              const BatchRequest& request, std::vector<BatchResult>& results, GridHeader& header) {
  const platform::CallGuard guard;
  if (!guard.entered("svMigrate")) return false;
  bool ok = false;
  try {
    ok = runBatchRuns(paramFile, inputs, runs, request, results, header);
  } catch (const std::bad_alloc&) {
    fail("Not enough memory for the runs of the batch.\n");
  } catch (const std::exception& e) {
    fail("Internal error: %s\n", e.what());
  } catch (...) {
    fail("Internal error.\n");
  }
  releaseParamArrays();
  return ok;
}

}  // namespace sporvel

extern "C" void svMigrate(char** paramFile, int* result) {
  int outcome = -1;
  if (paramFile == nullptr || paramFile[0] == nullptr) {
    sporvel::fail("No parameter file given.\n");
    sporvel::print("Sporvel simulation aborted...\n");
  } else {
    outcome = sporvel::runMigration(paramFile[0]);
  }
  if (result != nullptr) *result = outcome;
}
