// The migration run: its driver, the sources and snapshot of its input
// grids, its step grid writer and the batch of runs on one set of inputs.
// (svMigrate and the grid helpers svFilterMatrix, svUnivDispCnt and
// updateNoDispMat are declared in sporvel.h.)
#ifndef SPORVEL_MIGRATE_H
#define SPORVEL_MIGRATE_H

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "grid/cache.h"
#include "grid/grid.h"
#include "grid/raster.h"
#include "params/params.h"

namespace sporvel {

class DispersalEngine;

// The whole of one svMigrate call: -1 after a failure (the abort message
// printed), else envChgSteps.
int runMigration(const char* paramFile);

// The same with the dispersal passes of the given engine (tests and the
// benchmark run the literal rules through this).
int runMigration(const char* paramFile, DispersalEngine& engine);

// Where a run takes its input grids from: the initial distribution, the
// barrier and the suitability grid of each environmental change step.
enum class InputRole { kInitial, kBarrier, kSuitability };

// A source of input grids: the files that the parameter set names, or grids
// that a caller holds in memory (R). Each read gives the grid's cells (of the
// run's size), the header it comes with and a hash of its cells.
class RunInputs {
 public:
  virtual ~RunInputs() = default;
  // Reads the grid of role (step j for suitability) into mat, the run's own
  // 16-bit cells (a value beyond them saturated, so that the value rules
  // refuse it), on up to threadCount threads; false after a failure's
  // message.
  virtual bool read(const RunParams& params, InputRole role, int j, int threadCount,
                    std::int16_t** mat, GridHeader& header, std::uint64_t& hash) = 0;
  // What messages call the grid (a file's path).
  virtual std::string name(const RunParams& params, InputRole role, int j) const = 0;
};

// The grids of the files that the parameter set names (base name + ".asc",
// or a raster standing in for it), read with readMat.
class FileInputs : public RunInputs {
 public:
  bool read(const RunParams& params, InputRole role, int j, int threadCount, std::int16_t** mat,
            GridHeader& header, std::uint64_t& hash) override;
  std::string name(const RunParams& params, InputRole role, int j) const override;
};

// Grids held by the caller, row after row with their header, unchanged for
// as long as the run goes on; the parameter set's file names are then only
// the names of the run's record.
class MemoryInputs : public RunInputs {
 public:
  struct Grid {
    const int* cells = nullptr;
    GridHeader header{};
  };
  Grid initial, barrier;
  std::vector<Grid> suitability;  // step j at j - 1
  bool read(const RunParams& params, InputRole role, int j, int threadCount, std::int16_t** mat,
            GridHeader& header, std::uint64_t& hash) override;
  std::string name(const RunParams& params, InputRole role, int j) const override;
  // The grid of role (step j), or null.
  const Grid* grid(InputRole role, int j) const;
};

// Empty when the cells of the grid of role (a grid whose cells lie one
// after the other, as Grid's do) keep their kind's rules
// (codes::checkInputGrid), else the message, which names the grid.
std::string checkInputValues(const RunParams& params, InputRole role, std::int16_t** mat,
                             const std::string& name);

// A hash of rows x cols cells (FNV-1a over each row, the rows combined by
// their index), the same for any thread count and for a value in either
// cell type.
std::uint64_t hashCells(int** mat, int rows, int cols, int threadCount);
std::uint64_t hashCells(std::int16_t** mat, int rows, int cols, int threadCount);

// What a caller may give a run besides its parameter file (the R glue): the
// source of its grids (null: the files the parameter file names), and a
// function given each replicate's final grid once its file is written (on
// the calling thread; it must not print or throw). With a source, the run
// writes the grids it read into <simulName>/inputs/ beside the outputs when
// recordInputs is set, as the files of the parameter file recordParams (a
// name relative to the working directory, in which the run reads them),
// so that the tool can run it again.
// What a run does about an earlier run of its simulName in its output folder,
// once it holds the folder's lock: keep its files (the run writes over the
// names it writes and leaves the others), replace it as a whole (every
// output file of that name removed before the first replicate), or refuse
// the run when that folder holds a finished one (a summary of the name).
enum class EarlierRun { kKeep, kReplace, kRefuse };

// Whether `file` (a name without folder) is an output of a run of
// `simulName`: its replicate's name (simulName, or simulName and a replicate
// number from 1) then _stats.txt, _summary.txt, _raster or _step_<id> with
// .asc, .tif or .prj. With `summaryOnly`, only the summary.
bool isRunOutputName(std::string_view file, std::string_view simulName, bool summaryOnly = false);

struct RunHooks {
  RunInputs* inputs = nullptr;
  EarlierRun earlierRun = EarlierRun::kKeep;
  bool recordInputs = false;
  // The caller already holds the output folder's lock (platform::FolderLock),
  // taken before it touched anything there; the run then takes none itself.
  bool folderLocked = false;
  std::function<void(int replicate, std::int16_t** grid, const GridHeader& header)> finalGrid;
  // Tests: called before each replicate from the second on.
  std::function<void(int replicate)> beforeReplicate;
  // The input grids' values are held to their rules (codes::checkInputGrid);
  // only tests that compare engines on other codes turn it off.
  bool checkInputValues = true;
  // Tests: ages in ints whatever the values (AgeLayout's wide layout), to
  // hold the byte layout to it.
  bool wideAges = false;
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

// Runs every run of `runs` in turn, results[i] for runs[i]. inputs: as
// RunHooks::inputs. False after a failure's message (the runs' results are
// then incomplete); with header the inputs' grid header.
bool runBatch(const char* paramFile, RunInputs* inputs, const std::vector<BatchRun>& runs,
              const BatchRequest& request, std::vector<BatchResult>& results, GridHeader& header);

// Row-level pieces of the grid helpers, which the driver's one-sweep
// preparation of an environmental change step shares with them.

// A run keeps its barrier grid as a byte a cell, after setup's masking: a
// barrier cell (codes::kBarrierCell), open ground (0), or a cell where the
// initial distribution has no data (which the int grid holds as no data).
constexpr std::uint8_t kMaskNoData = 2;

// Masks one row of suitability by its barrier row (svFilterMatrix with flags
// 1, 1, 1, the barrier's no data as kMaskNoData) and returns the number of
// its cells above 0 afterwards.
int maskSuitabilityRow(std::int16_t* hs, const std::uint8_t* barrierRow, int cols);

// Clears the cells of a no-dispersal row that hold 1 where the suitability is
// exactly 0; returns how many were cleared.
int clearNoDispersalRow(const int* hs, int* noDisp, int cols);
// The same over a row of the run's no-dispersal bits (a set bit: the cell
// held 1), bit c of word c / 64 for column c.
int clearNoDispersalRow(const std::int16_t* hs, std::uint64_t* noDisp, int cols);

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

  // Called once per run; wanted when the run writes step grids of rows x
  // cols cells, which go out in the format of grids (held by the caller for
  // the run).
  bool prepare(bool wanted, int threadCount, const OutputGrids& grids, int rows, int cols);
  // False (the message printed) when this or the previous write failed.
  bool write(const std::string& path, std::int16_t** state, const GridHeader& header);
  bool finish();

 private:
  void wait();

  bool background_ = false;
  int threadCount_ = 1;
  int rows_ = 0, cols_ = 0;
  const OutputGrids* grids_ = nullptr;
  Grid16 snapshot_;
  std::thread thread_;
  std::string path_;
  GridHeader header_{};
  bool ok_ = true;
  std::string message_;
};

// The inputs of one call as its replicates use them, each read once: the
// state and barrier grids after setup's reading and masking, and each
// environmental change step's suitability grid after reading,
// reclassification and masking, with its count of suitable cells. What fits
// the budget is kept (packed) for the later replicates, which take it
// instead of reading again; what does not is read again from the source and
// must hash as its first read did, else the run fails naming the file (its
// replicates would not share their inputs).
class InputSnapshot {
 public:
  // checkValues: each grid's values held to their rules at its first read.
  InputSnapshot(RunInputs& source, const RunParams& params, std::size_t budget, int threadCount,
                bool checkValues = true)
      : source_(source),
        params_(params),
        budget_(budget),
        threads_(threadCount),
        checkValues_(checkValues) {}
  InputSnapshot(const InputSnapshot&) = delete;
  InputSnapshot& operator=(const InputSnapshot&) = delete;

  // Reads the grid of role (step j) into mat; false after a failure's
  // message, also when its values break their rules or it is not the grid
  // first read.
  bool read(InputRole role, int j, std::int16_t** mat);
  // The header of the grid read or restored last, which the run's outputs
  // are written with.
  const GridHeader& header() const { return header_; }

  // True when the kept setup's grids and header were restored.
  bool restoreSetup(std::int16_t** state, std::uint8_t** barrier);
  // After a setup made from what read() gave.
  void keepSetup(std::int16_t** state, std::uint8_t** barrier);
  // Nonzero names the setup in use when it is kept: equal numbers mean equal
  // barrier grids.
  std::uint64_t setupVersion() const { return setup_.version; }

  // The same for the suitability grid of step j, made under the kept setup.
  bool restoreStep(int j, std::int16_t** hs, int& univDispCount);
  void keepStep(int j, std::int16_t** hs, int univDispCount);
  std::uint64_t stepVersion(int j) const;

  // Bytes kept.
  std::size_t bytesKept() const { return used_; }

 private:
  struct Kept {
    std::uint64_t version = 0;  // 0: nothing kept
    std::uint64_t setup = 0;    // the setup it was made under (steps)
    GridHeader header{};
    int univDispCount = 0;
    std::size_t bytes = 0;
    PackedCells cells, cells2;
  };
  struct FirstRead {
    std::uint64_t hash = 0;
    GridHeader header{};
  };
  bool reserve(std::size_t bytes);
  template <typename Cell>
  bool pack(Cell** grid, PackedCells& cells, std::size_t& bytes);
  void release(Kept& k);

  RunInputs& source_;
  const RunParams& params_;
  std::size_t budget_, used_ = 0;
  int threads_;
  bool checkValues_;
  std::uint64_t nextVersion_ = 1;
  GridHeader header_{};
  Kept setup_;
  std::map<int, Kept> steps_;
  std::map<std::pair<int, int>, FirstRead> firstReads_;
};

}  // namespace sporvel

#endif
