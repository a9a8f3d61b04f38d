// The migration run driver svMigrate and its grid helpers svFilterMatrix,
// svUnivDispCnt and updateNoDispMat (all declared in sporvel.h).
#ifndef SPORVEL_MIGRATE_H
#define SPORVEL_MIGRATE_H

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "grid/cache.h"
#include "grid/grid.h"
#include "grid/raster.h"
#include "sporvel.h"

namespace sporvel {

class DispersalEngine;

// The whole of one svMigrate call: -1 after a failure (the abort message
// printed), else envChgSteps.
int runMigration(const char* paramFile);

// The same with the dispersal passes of the given engine (tests and the
// benchmark run the literal rules through this).
int runMigration(const char* paramFile, DispersalEngine& engine);

// What a caller may give a run besides its parameter file (the R glue):
// grids of input files that it has just written and still holds (reading a
// file whose stamp one of them has gives that grid instead of converting
// its text again), and a function given each replicate's final grid once
// its file is written (on the calling thread; it must not print or throw).
// The run's outcome, files and messages are the same with or without them.
struct RunHooks {
  std::vector<KnownGrid> known;
  // The caller already holds the output folder's lock (platform::FolderLock),
  // taken before it touched anything there; the run then takes none itself.
  bool folderLocked = false;
  std::function<void(int replicate, int** grid, const GridHeader& header)> finalGrid;
  // The input grids' values are held to their rules (codes::checkInputGrid);
  // only tests that compare engines on other codes turn it off.
  bool checkInputValues = true;
};
int runMigration(const char* paramFile, const RunHooks& hooks);
int runMigration(const char* paramFile, DispersalEngine& engine, const RunHooks& hooks);

// Many runs of one parameter file on the same inputs, read once: each run
// replaces the values below, draws from its own seed and keeps in memory
// only what the caller asks for. No file is written or read between runs
// and nothing is printed but a failure's message; each run's statistics and
// final grid are those of the same run made alone by runMigration (one
// replicate, no step grids).
struct BatchRun {
  int dispSteps = 1, dispDist = 1, iniMatAge = 1, fullMatAge = 1, rcThreshold = 0;
  int lddMinDist = 10, lddMaxDist = 15;
  // Real values are taken at single precision, as the parameter file holds
  // them.
  double lddFreq = 0.0;
  std::vector<double> dispKernel;     // dispDist entries
  std::vector<double> propaguleProd;  // max(1, fullMatAge - iniMatAge) entries
  std::uint32_t seed = 0;
};

struct BatchRequest {
  bool stats = false;  // the statistics rows
  bool final = false;  // the final grid
  // Occupancy (state above 0 and below the lost-habitat codes) after the
  // global dispersal steps `steps` (0: the initial distribution), at the
  // cells `cells` (row * columns + column) and/or over the whole grid.
  std::vector<int> steps;
  std::vector<std::size_t> cells;
  bool grids = false;
};

struct BatchResult {
  std::vector<int> stats;            // kStatsColumns a row
  std::vector<int> final;            // row after row
  std::vector<unsigned char> cells;  // by step, then by cell of `cells`
  std::vector<unsigned char> grids;  // by step, then row after row
  static constexpr int kStatsColumns = 10;
};

// Empty when the run can be made with these grids, else why not.
std::string checkBatchRun(const BatchRun& run, int envChgSteps);

// Runs every run of `runs` in turn, results[i] for runs[i]. known: as
// RunHooks::known. False after a failure's message (the runs' results are
// then incomplete); with header the inputs' grid header.
bool runBatch(const char* paramFile, const std::vector<KnownGrid>& known,
              const std::vector<BatchRun>& runs, const BatchRequest& request,
              std::vector<BatchResult>& results, GridHeader& header);

// Row-level pieces of the grid helpers, which the driver's one-sweep
// preparation of an environmental change step shares with them.

// Masks one row of suitability by its barrier row (svFilterMatrix with flags
// 1, 1, 1) and returns the number of its cells above 0 afterwards.
int maskSuitabilityRow(int* hs, const int* barrierRow, int cols);

// Clears the cells of a no-dispersal row that hold 1 where the suitability is
// exactly 0; returns how many were cleared.
int clearNoDispersalRow(const int* hs, int* noDisp, int cols);

// Writes the step grids of a run. With one thread, or without the memory
// for a copy of the state grid, each is written at once as writeMat writes
// it; else a copy is written on a thread of its own while the next
// dispersal step's passes run. The caller calls finish() before anything
// else that a user could see (console text, other files, the end of the
// run), so that a failed write shows exactly where it would have shown:
// finish() then prints writeMat's message and returns false.
class StepGridWriter {
 public:
  StepGridWriter() = default;
  StepGridWriter(const StepGridWriter&) = delete;
  StepGridWriter& operator=(const StepGridWriter&) = delete;
  ~StepGridWriter();

  // Called once per run; wanted when the run writes step grids, which go
  // out in the format of grids (held by the caller for the run).
  bool prepare(bool wanted, int threadCount, const OutputGrids& grids);
  // False (the message printed) when this or the previous write failed.
  bool write(const std::string& path, int** state);
  bool finish();

 private:
  void wait();

  bool background_ = false;
  int threadCount_ = 1;
  const OutputGrids* grids_ = nullptr;
  IntGrid snapshot_;
  std::thread thread_;
  std::string path_;
  GridHeader header_{};
  bool ok_ = true;
  std::string message_;
};

// What the replicates of one call make of their inputs before they draw:
// the state and barrier grids after setup's reading and masking, and each
// environmental change step's suitability grid after reading,
// reclassification and masking, with its count of suitable cells. All of it
// depends only on the files and the parameter set, so a later replicate
// whose files are unchanged (the input cache's stamps) takes it instead of
// doing it again, with the same grids and header values. Kept within the
// input cache's budget, in place of the grids as read (which it lets go);
// with no room, a replicate reads and prepares as the first one did.
class PreparedInputs {
 public:
  explicit PreparedInputs(InputCache& inputs) : inputs_(inputs) {}
  PreparedInputs(const PreparedInputs&) = delete;
  PreparedInputs& operator=(const PreparedInputs&) = delete;
  ~PreparedInputs();

  // True when the grids and header values of a kept setup were restored,
  // all its files (barrierPath empty: none) being unchanged.
  bool restoreSetup(const std::string& iniPath, const std::string& barrierPath, int** state,
                    int** barrier);
  // After a setup made from these versions of the files (barrierPath empty:
  // none); with unknown versions pass known false: nothing is kept.
  void keepSetup(bool known, const std::string& iniPath, const FileStamp& ini,
                 const std::string& barrierPath, const FileStamp& barrierFile, int** state,
                 int** barrier);
  // Nonzero names the setup in use when it is kept: equal numbers mean equal
  // barrier grids.
  std::uint64_t setupVersion() const { return setup_.version; }

  // The same for the suitability grid of step j, made under the setup in use.
  bool restoreStep(int j, const std::string& path, int** hs, int& univDispCount);
  void keepStep(int j, bool known, const std::string& path, const FileStamp& stamp, int** hs,
                int univDispCount);
  std::uint64_t stepVersion(int j) const;

 private:
  struct Kept {
    std::uint64_t version = 0;  // 0: nothing kept
    std::uint64_t setup = 0;    // the setup it was made under (steps)
    FileStamp stamp, second;
    bool hasSecond = false;
    double xll = 0, yll = 0, cellSize = 0;
    int noData = 0;
    int univDispCount = 0;
    std::size_t bytes = 0;
    PackedCells cells, cells2;
  };
  // Packs grid into cells within the input cache's budget, adding what it
  // takes to bytes; false, with nothing reserved, without room.
  bool pack(int** grid, PackedCells& cells, std::size_t& bytes);
  void captureHeader(Kept& k) const;
  void restoreHeader(const Kept& k) const;
  void release(Kept& k);

  InputCache& inputs_;
  std::uint64_t nextVersion_ = 1;
  Kept setup_;
  std::map<int, Kept> steps_;
};

}  // namespace sporvel

#endif
