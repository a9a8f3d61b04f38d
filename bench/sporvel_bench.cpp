// sporvel_bench: runs named migration scenarios on generated landscapes with
// the library's dispersal engine and with the literal rules, in child
// processes, and prints time, throughput, peak memory, speed-up and whether
// the outputs are byte-identical. Run it without arguments for every
// scenario, or with --help.
#include <sys/statvfs.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "console/console.h"
#include "grid/ascii.h"
#include "grid/grid.h"
#include "migrate/migrate.h"
#include "oracle/literal_engine.h"
#include "oracle/literal_grid_io.h"
#include "sporvel.h"
#include "support/child.h"
#include "support/growth.h"
#include "support/hooks.h"
#include "support/outputs.h"
#include "support/scenarios.h"
#include "threads/threads.h"

namespace fs = std::filesystem;
using bench::Scenario;

namespace {

// Settings of the parent process. Zero threads and a negative cache size mean that the environment
// is left untouched, whereas a cache size of 0 is a real setting and is passed on.
struct Options {
  std::string dir = SPORVEL_BENCH_DEFAULT_DIR;
  int seed = 1;
  bool literal = true;
  int repeat = 1;
  bool keep = false;
  bool markdown = false;
  bool growth = false;  // the growth family's table
  // The memory check's bytes a cell before a smaller size has been measured.
  double bytesPerCell = 21.0;
  int threads = 0;    // 0: the library's default
  int cacheMiB = -1;  // below 0: the library's default
  std::vector<std::string> names;
};

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// ---- child side -------------------------------------------------------------

int childMigrate(const std::string& engine, const std::string& runDir, const std::string& params,
                 int seed) {
  // The run then works relative to its own directory, where freshDir() has made "out". The
  // parameter path must therefore be absolute, which main() ensures by making the scratch
  // directory absolute.
  if (chdir(runDir.c_str()) != 0) return 1;
  svSetSeed(&seed);
  // Built whichever engine was asked for, and before the clock starts, so its construction is in
  // neither engine's time.
  std::unique_ptr<sporvel::DispersalEngine> literal = sporvel::oracle::makeLiteralEngine();
  // Holds back the library's messages, so that standard output carries only the "key value" lines
  // that field() parses in the parent.
  sporvel::console::beginCapture();
  const auto start = std::chrono::steady_clock::now();
  const int result = engine == "literal" ? sporvel::runMigration(params.c_str(), *literal)
                                         : sporvel::runMigration(params.c_str());
  const double seconds = secondsSince(start);
  const std::string messages = sporvel::console::takeCapture();
  // A result of -1 is the failure case. The captured messages go to standard error, and the
  // nonzero status goes to the parent.
  if (result == -1) {
    std::fprintf(stderr, "%s", messages.c_str());
    return 1;
  }
  std::printf("seconds %.6f\n", seconds);
  return 0;
}

// The run timed by phase, with its occupied cell-steps.
int childGrowth(const std::string& runDir, const std::string& params, int seed) {
  if (chdir(runDir.c_str()) != 0) return 1;
  svSetSeed(&seed);
  bench::TimedEngine engine;
  sporvel::console::beginCapture();
  const auto start = std::chrono::steady_clock::now();
  // The phase clock starts and finishes inside the overall one, so the phases belong to the same
  // span that is reported as "seconds".
  engine.start();
  const int result = sporvel::runMigration(params.c_str(), engine);
  const bench::PhaseTimes t = engine.finish();
  const double seconds = secondsSince(start);
  const std::string messages = sporvel::console::takeCapture();
  if (result == -1) {
    std::fprintf(stderr, "%s", messages.c_str());
    return 1;
  }
  // These keys are a contract with GrowthTable::print(), which looks each one up by name; a
  // renamed key would read as -1 there.
  std::printf(
      "seconds %.6f\nsetup %.6f\nread %.6f\ntables %.6f\npasses %.6f\nbetween %.6f\nwrite "
      "%.6f\n",
      seconds, t.setup, t.read, t.tables, t.passes, t.between, t.write);
  // Counted from the output files after timing has ended, so reading them back costs the measured
  // run nothing. The relative path works because of the chdir() above.
  std::printf("occupied %.0f\n", bench::occupiedCellSteps("out"));
  return 0;
}

// Best of three reads and three writes of one grid into and from the 16-bit
// rows that a run keeps its grids in.
int childGridIo16(const Scenario& s, const std::string& runDir, const std::string& input) {
  sporvel::Grid16 grid;
  if (!grid.allocate(s.land.rows, s.land.cols)) return 1;
  const std::string output = runDir + "/grid.asc";
  const int threads = sporvel::threads::count();
  double bestRead = 1e30, bestWrite = 1e30;
  for (int i = 0; i < 3; ++i) {
    // The read fills the header and the write uses it, so the two calls must stay in this order.
    sporvel::GridHeader header;
    auto start = std::chrono::steady_clock::now();
    const int read = sporvel::readGridCells(input.c_str(), s.land.rows, s.land.cols, grid.rows(),
                                            header, threads);
    bestRead = std::min(bestRead, secondsSince(start));
    start = std::chrono::steady_clock::now();
    const int written = sporvel::writeGridCells(output.c_str(), grid.rows(), header, threads);
    bestWrite = std::min(bestWrite, secondsSince(start));
    if (read != 0 || written != 0) return 1;
  }
  std::printf("read %.6f\nwrite %.6f\n", bestRead, bestWrite);
  return 0;
}

// Best of three reads and three writes of one grid.
int childGridIo(const Scenario& s, const std::string& engine, const std::string& runDir,
                const std::string& input) {
  // The 16-bit variant passes its size and header as arguments, so it branches off before the
  // globals are set.
  if (engine == "fast16") return childGridIo16(s, runDir, input);
  // The int readers and writers take only a path and rows, and so need the grid's size in the
  // globals first.
  nrRows = s.land.rows;
  nrCols = s.land.cols;
  sporvel::IntGrid grid;
  if (!grid.allocate(nrRows, nrCols)) return 1;
  const bool naive = engine == "literal";
  const std::string output = runDir + "/grid.asc";
  double bestRead = 1e30, bestWrite = 1e30;
  for (int i = 0; i < 3; ++i) {
    auto start = std::chrono::steady_clock::now();
    const int read = naive ? oracle::readMatLiteral(input.c_str(), grid.rows())
                           : readMat(input.c_str(), grid.rows());
    bestRead = std::min(bestRead, secondsSince(start));
    start = std::chrono::steady_clock::now();
    const int written = naive ? oracle::writeMatLiteral(output.c_str(), grid.rows())
                              : writeMat(output.c_str(), grid.rows());
    bestWrite = std::min(bestWrite, secondsSince(start));
    // Both results are checked after both timings, and one failure in any round fails the whole
    // child, so no best time is printed from a partly failed run.
    if (read != 0 || written != 0) return 1;
  }
  std::printf("read %.6f\nwrite %.6f\n", bestRead, bestWrite);
  return 0;
}

// Entry point of the child processes. The program name, --child and six values make eight
// arguments, in the order childArgs() builds them. A wrong count or an unknown scenario ends with
// status 2.
int childMain(int argc, char** argv) {
  // --child KIND SCENARIO ENGINE RUNDIR ARG SEED
  if (argc != 8) return 2;
  const Scenario* s = bench::findScenario(argv[3]);
  if (s == nullptr) return 2;
  const std::string kind = argv[2], engine = argv[4], runDir = argv[5], arg = argv[6];
  const int seed = std::atoi(argv[7]);
  // The scenario name has already been looked up by now, so even the idle child needs a valid one;
  // main() passes the first in the list.
  if (kind == "idle") return 0;  // the process's own memory, for the baseline
  if (kind == "migrate") return childMigrate(engine, runDir, arg, seed);
  if (kind == "growth") return childGrowth(runDir, arg, seed);
  if (kind == "io") return childGridIo(*s, engine, runDir, arg);
  // Every kind not handled above is treated as a hook, including a misspelt one.
  const bench::HookTiming t = bench::runHook(s->name, runDir);
  // A hook that is not available still exits with status 0. Without a "seconds" line measure()
  // marks the run as not ok, and Table::print() recognises the word and shows "n/a" instead of
  // "FAILED".
  if (!t.available) {
    std::printf("unavailable\n");
    return 0;
  }
  std::printf("seconds %.6f\nwork %.0f\n", t.seconds, t.work);
  return 0;
}

// ---- parent side ------------------------------------------------------------

// A value printed by a child as "key value".
double field(const std::string& output, const std::string& key) {
  // Reads pairs until the key turns up: for "read 0.12 write 0.30" and the key "write" the result
  // is 0.30. Text that is not a pair of word and number ends the search, and a missing key gives
  // -1, which no valid time can be.
  std::istringstream in(output);
  std::string k;
  double v;
  while (in >> k >> v)
    if (k == key) return v;
  return -1.0;
}

// Reuses a generated landscape as long as its stamp matches the description of the one wanted. A
// missing stamp reads as an empty string, so the inputs are then built anew.
bool ensureInputs(const Scenario& s, const std::string& inputs) {
  const std::string stamp = inputs + "/stamp.txt";
  const std::string want = bench::describe(s.land);
  std::ifstream in(stamp);
  std::string have;
  std::getline(in, have);
  if (have == want) return true;
  bench::removeTree(inputs);
  fs::create_directories(inputs);
  std::fprintf(stderr, "generating %s inputs...\n", s.name.c_str());
  if (!bench::writeLandscape(s.land, inputs)) return false;
  // The stamp is written last. If generation fails or is interrupted, no stamp is left, and the
  // next run starts over instead of using half a landscape.
  std::ofstream(stamp) << want << '\n';
  return true;
}

// The outcome of one child, or of several merged by keepBest(). ran separates a run that was never
// started from one that failed, which the table prints differently; seconds means something only
// when ok is set.
struct Measure {
  bool ran = false;
  bool ok = false;
  double seconds = 0.0;
  double peakMB = 0.0;
  std::string output;
};

Measure measure(const std::vector<std::string>& args, const char* key) {
  Measure m;
  m.ran = true;
  const bench::ChildResult r = bench::runChild(args);
  m.ok = r.ok;
  m.peakMB = r.peakMB;
  m.output = r.output;
  m.seconds = field(r.output, key);
  // A child that exits normally without printing the expected key counts as failed.
  if (m.seconds < 0) m.ok = false;
  return m;
}

// One line of the main table. perStep is false for grid I/O and hook rows, where step counts and
// memory relative to five grids do not apply.
struct Row {
  std::string name;
  double cells = 0, steps = 0, work = 0;  // work: cells x steps (or cells for I/O)
  Measure fast, literal;
  std::string same = "-";
  bool perStep = true;
};

// Prints the main table row by row. It keeps the idle process's peak so that each row can also
// show memory net of what a process uses before any grid is loaded.
class Table {
 public:
  Table(bool markdown, double idleMB) : markdown_(markdown), idleMB_(idleMB) {}

  void header() const {
    if (markdown_) {
      std::printf(
          "| scenario | cells | steps | seconds | M cell-steps/s | peak MiB | peak / 5 grids | "
          "net / 5 grids | literal s | speed-up | same |\n"
          "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|\n");
    } else {
      std::printf("%-13s %10s %5s %9s %14s %9s %8s %8s %10s %9s %s\n", "scenario", "cells", "steps",
                  "seconds", "Mcell-steps/s", "peak MiB", "/5 grids", "net /5", "literal s",
                  "speed-up", "same");
    }
    std::fflush(stdout);
  }

  void print(const Row& r) const {
    // Every column starts with its placeholder and is overwritten only when there is a value, so a
    // failed or skipped run still prints a complete row.
    char steps[16] = "-", secs[16] = "n/a", rate[16] = "n/a", peak[16] = "n/a", ratio[16] = "-",
         net[16] = "-", lit[16] = "-", speed[16] = "-";
    if (r.perStep && r.steps > 0) std::snprintf(steps, sizeof steps, "%.0f", r.steps);
    if (r.fast.ok) {
      std::snprintf(secs, sizeof secs, "%.3f", r.fast.seconds);
      std::snprintf(rate, sizeof rate, "%.1f", r.work / r.fast.seconds / 1e6);
      std::snprintf(peak, sizeof peak, "%.1f", r.fast.peakMB);
      if (r.perStep && r.cells > 0) {
        // Five grids of 4-byte cells take 20 bytes a cell, so 1,048,576 cells make 20 MiB. A peak
        // of 30 MiB is then 1.50 times that, or 1.25 net of an idle process of 5 MiB.
        const double grids = r.cells * 20.0 / 1048576.0;
        std::snprintf(ratio, sizeof ratio, "%.2f", r.fast.peakMB / grids);
        std::snprintf(net, sizeof net, "%.2f", (r.fast.peakMB - idleMB_) / grids);
      }
    } else if (r.fast.ran && r.fast.output.find("unavailable") == std::string::npos) {
      std::snprintf(secs, sizeof secs, "FAILED");
    }
    if (r.literal.ran && r.literal.ok) {
      std::snprintf(lit, sizeof lit, "%.3f", r.literal.seconds);
      if (r.fast.ok)
        std::snprintf(speed, sizeof speed, "%.1fx", r.literal.seconds / r.fast.seconds);
    } else if (r.literal.ran) {
      std::snprintf(lit, sizeof lit, "FAILED");
    } else if (r.perStep && r.fast.ok) {
      std::snprintf(lit, sizeof lit, "skipped");
    }
    if (markdown_) {
      std::printf("| %s | %.0f | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n", r.name.c_str(),
                  r.cells, steps, secs, rate, peak, ratio, net, lit, speed, r.same.c_str());
    } else {
      std::printf("%-13s %10.0f %5s %9s %14s %9s %8s %8s %10s %9s %s\n", r.name.c_str(), r.cells,
                  steps, secs, rate, peak, ratio, net, lit, speed, r.same.c_str());
    }
    // Flushed after each row, so results show up as the scenarios finish even when the output goes
    // to a pipe or a file.
    std::fflush(stdout);
  }

 private:
  bool markdown_;
  double idleMB_;
};

// Keeps the shorter time (and the larger peak) of repeated runs; any
// failed run fails the row.
void keepBest(Measure& best, const Measure& m) {
  // The first run is copied whole, so the result keeps that run's output text; later runs only
  // affect the time, the peak and the ok flag.
  if (!best.ran) {
    best = m;
    return;
  }
  // A failed run may bring in a time of -1, which would win as the shortest. That does no harm
  // only because ok is then false for good and the time is not printed.
  best.ok = best.ok && m.ok;
  if (m.seconds < best.seconds) best.seconds = m.seconds;
  if (m.peakMB > best.peakMB) best.peakMB = m.peakMB;
}

// The order must match the positions childMain() reads. With the program name in front, these
// seven strings make the eight arguments it insists on.
std::vector<std::string> childArgs(const char* kind, const Scenario& s, const char* engine,
                                   const std::string& runDir, const std::string& arg, int seed) {
  return {"--child", kind, s.name, engine, runDir, arg, std::to_string(seed)};
}

// Empties the directory and creates "out" in it, so files of an earlier run can neither be
// compared nor counted. Returning the path lets callers prepare the directory right inside the
// argument list of a run.
std::string freshDir(const std::string& dir) {
  bench::removeTree(dir);
  fs::create_directories(dir + "/out");
  return dir;
}

void runMigrationScenario(const Scenario& s, const Options& o, const Table& table) {
  Row row;
  row.name = s.name;
  row.cells = static_cast<double>(s.land.rows) * s.land.cols;
  // Environmental steps times dispersal steps times replicates: 10, 5 and 2 would give 100 steps.
  row.steps = static_cast<double>(s.land.envSteps) * s.run.dispSteps * s.run.replicates;
  row.work = bench::cellSteps(s);
  const std::string base = o.dir + "/" + s.name, inputs = base + "/inputs";
  const std::string params = base + "/params.txt";
  if (!ensureInputs(s, inputs) || !bench::writeParamFile(s, inputs, params)) {
    std::fprintf(stderr, "%s: cannot write the inputs under %s\n", s.name.c_str(), base.c_str());
    return;
  }
  const bool literal = o.literal;
  const std::string fastDir = base + "/run-fast", literalDir = base + "/run-literal";
  // The engines take turns, so that both meet the same machine load.
  for (int i = 0; i < o.repeat; ++i) {
    // Both engines get the same seed and parameters, without which their outputs could not be
    // expected to match. Each repeat clears its directory first, so the files of the last repeat
    // are the ones compared below.
    keepBest(row.fast, measure(childArgs("migrate", s, "fast", freshDir(fastDir), params, o.seed),
                               "seconds"));
    if (!literal) continue;
    keepBest(row.literal,
             measure(childArgs("migrate", s, "literal", freshDir(literalDir), params, o.seed),
                     "seconds"));
  }
  std::string why;
  // Outputs are compared only when all runs of both engines succeeded; otherwise the column keeps
  // its "-". This must come before the directories are removed.
  if (literal && row.fast.ok && row.literal.ok)
    row.same =
        bench::sameOutputs(fastDir + "/out", literalDir + "/out", why) ? "yes" : "NO: " + why;
  if (!o.keep) {
    bench::removeTree(literalDir);
    bench::removeTree(fastDir);
  }
  table.print(row);
}

void runGridIoScenario(const Scenario& s, const Options& o, const Table& table) {
  const std::string base = o.dir + "/" + s.name, inputs = base + "/inputs";
  if (!ensureInputs(s, inputs)) return;
  const std::string input = inputs + "/hs1.asc";
  const std::string fastDir = freshDir(base + "/run-fast");
  const std::string naiveDir = freshDir(base + "/run-literal");
  const std::string narrowDir = freshDir(base + "/run-fast16");
  // Each child takes its best of three; --repeat runs the children in turns
  // and keeps the best of all.
  Measure fast[2], narrow[2];
  bench::ChildResult naive;
  for (int i = 0; i < o.repeat; ++i) {
    const bench::ChildResult f = bench::runChild(childArgs("io", s, "fast", fastDir, input, 0));
    const bench::ChildResult n = bench::runChild(childArgs("io", s, "fast16", narrowDir, input, 0));
    for (int k = 0; k < 2; ++k) {
      const char* key = k == 0 ? "read" : "write";
      keepBest(fast[k], {true, f.ok, field(f.output, key), f.peakMB, f.output});
      keepBest(narrow[k], {true, n.ok, field(n.output, key), n.peakMB, n.output});
    }
  }
  // The literal code runs once, outside the repeat loop. Its file is the reference that both the
  // int and the 16-bit output are compared with.
  naive = bench::runChild(childArgs("io", s, "literal", naiveDir, input, 0));
  std::string why;
  const bool ran = fast[0].ok && narrow[0].ok && naive.ok;
  // The second comparison is skipped if the first finds a difference, so why describes the first
  // mismatch.
  const std::string same = ran ? (bench::sameOutputs(fastDir, naiveDir, why) &&
                                          bench::sameOutputs(narrowDir, naiveDir, why)
                                      ? "yes"
                                      : "NO: " + why)
                               : "-";
  // Four rows come out of two children's results: k = 0 and 1 are the int read and write, 2 and 3
  // the 16-bit ones. For k = 3 the key is "write", the name "grid-write16" and the measurement
  // narrow[1]. The literal time appears against both variants.
  for (int k = 0; k < 4; ++k) {
    const char* key = k % 2 == 0 ? "read" : "write";
    Row row;
    row.name = std::string("grid-") + key + (k < 2 ? "" : "16");
    row.cells = row.work = static_cast<double>(s.land.rows) * s.land.cols;
    row.perStep = false;
    row.fast = k < 2 ? fast[k] : narrow[k - 2];
    row.literal = {true, naive.ok, field(naive.output, key), naive.peakMB, naive.output};
    row.same = same;
    table.print(row);
  }
  if (!o.keep) {
    bench::removeTree(fastDir);
    bench::removeTree(narrowDir);
    bench::removeTree(naiveDir);
  }
}

// Runs the hook once in a child, without a literal counterpart. The "-" only fills the argument
// position, since childMain() does not pass it to the hook.
void runHookScenario(const Scenario& s, const Options& o, const Table& table) {
  Row row;
  row.name = s.name;
  row.perStep = false;
  const std::string dir = freshDir(o.dir + "/" + s.name);
  row.fast = measure(childArgs("hook", s, "fast", dir, "-", o.seed), "seconds");
  row.cells = static_cast<double>(s.land.rows) * s.land.cols;
  // field() gives -1 when an unavailable or failed hook printed no work, and this turns it into 0.
  row.work = std::max(0.0, field(row.fast.output, "work"));
  table.print(row);
}

// ---- the growth table ----------------------------------------------------

constexpr double kMiB = 1048576.0;

// MiB the kernel could give a new process now (MemAvailable); 0 if unknown.
double availableMiB() {
  std::ifstream in("/proc/meminfo");
  std::string key;
  double kib = 0.0;
  std::string unit;
  // Each pass expects a name, a number and a unit, as in "MemAvailable: 16777216 kB", which
  // returns 16384. A line without a unit would put the stream out of step, so the search relies on
  // the wanted line coming before any such line.
  while (in >> key >> kib >> unit)
    if (key == "MemAvailable:") return kib / 1024.0;
  // With 0 MiB available no size can leave the 4 GiB reserve, so an unknown amount makes the
  // growth table skip every size.
  return 0.0;
}

double freeDiskMiB(const std::string& dir) {
  struct statvfs v;
  // A failure reads as a full disk, which makes runGrowth() skip generating inputs. The free count
  // used is f_bavail, the blocks open to ordinary users, without those reserved for root.
  if (statvfs(dir.c_str(), &v) != 0) return 0.0;
  return static_cast<double>(v.f_bavail) * static_cast<double>(v.f_frsize) / kMiB;
}

// Bytes on disk of the files directly in dir.
double filesBytes(const std::string& dir) {
  std::error_code ec;
  double total = 0.0;
  // With the error code overload a missing directory yields an empty range and a total of 0
  // instead of an exception.
  for (const fs::directory_entry& e : fs::directory_iterator(dir, ec))
    if (e.is_regular_file(ec)) total += static_cast<double>(e.file_size(ec));
  return total;
}

// Makes the same stamp check as ensureInputs() but changes nothing, so runGrowth() can test the
// disk space before anything is generated.
bool inputsCurrent(const Scenario& s, const std::string& inputs) {
  std::ifstream in(inputs + "/stamp.txt");
  std::string have;
  std::getline(in, have);
  return have == bench::describe(s.land);
}

// Prints the growth family with the time split into phases and scaled per cell, so that sizes far
// apart can be compared. Like Table, it holds the idle peak for the net memory column.
class GrowthTable {
 public:
  GrowthTable(bool markdown, double idleMB) : markdown_(markdown), idleMB_(idleMB) {}

  void header() const {
    if (markdown_) {
      std::printf(
          "| scenario | cells | steps | seconds | read s | tables s | passes s | write s | other s "
          "| "
          "occupied cell-steps | grid ns / cell | passes ns / occupied cell-step | peak MiB | "
          "bytes / cell | net bytes / cell |\n"
          "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    } else {
      std::printf("%-11s %10s %5s %8s %8s %8s %8s %8s %8s %12s %8s %9s %9s %7s %7s\n", "scenario",
                  "cells", "steps", "seconds", "read s", "tables s", "passes s", "write s",
                  "other s", "occ cell-st", "grid ns", "ns/occ", "peak MiB", "B/cell", "net B/c");
    }
    std::fflush(stdout);
  }

  // A size not run, and why.
  void skipped(const Scenario& s, double cells, const std::string& why) const {
    if (markdown_)
      std::printf("| %s | %.0f | - | not run: %s |||||||||||\n", s.name.c_str(), cells,
                  why.c_str());
    else
      std::printf("%-11s %10.0f not run: %s\n", s.name.c_str(), cells, why.c_str());
    std::fflush(stdout);
  }

  void print(const Scenario& s, double cells, double steps, const Measure& m) const {
    const std::string& out = m.output;
    // The setup phase is counted as reading, and the time between passes is shown below as
    // "other".
    const double read = field(out, "setup") + field(out, "read"), passes = field(out, "passes");
    const double write = field(out, "write"), other = field(out, "between");
    const double occupied = field(out, "occupied");
    const double tables = field(out, "tables");
    // The engine's tables are made of whole grids, once per environmental step.
    const double gridNs = (read + tables + write) / cells * 1e9;
    // The passes are divided by occupied cell-steps and not by all cells, since the other figure
    // already covers whole grids. A run with nothing occupied shows 0 instead of dividing by zero.
    const double occNs = occupied > 0 ? passes / occupied * 1e9 : 0.0;
    const double bytesPerCell = m.peakMB * kMiB / cells;
    const double netPerCell = (m.peakMB - idleMB_) * kMiB / cells;
    // Both formats take the same 15 values in the same order, so a column added to one must be
    // added to the other, to the arguments and to both headers.
    const char* format =
        markdown_ ? "| %s | %.0f | %.0f | %.3f | %.3f | %.3f | %.3f | %.3f | %.3f | %.0f "
                    "| %.2f | %.2f | %.1f | %.2f | %.2f |\n"
                  : "%-11s %10.0f %5.0f %8.3f %8.3f %8.3f %8.3f %8.3f %8.3f %12.0f "
                    "%8.2f %9.2f %9.1f %7.2f %7.2f\n";
    std::printf(format, s.name.c_str(), cells, steps, m.seconds, read, tables, passes, write, other,
                occupied, gridNs, occNs, m.peakMB, bytesPerCell, netPerCell);
    std::fflush(stdout);
  }

 private:
  bool markdown_;
  double idleMB_;
};

// Runs the growth family (or the chosen members of it), smallest first. A
// size runs only when the memory its predecessor's bytes per cell predicts
// (--bytes-per-cell before any) leaves 4 GiB of what is available, and its inputs
// are generated only when they fit the disk with 2 GiB to spare.
void runGrowth(const std::vector<const Scenario*>& family, const Options& o, double idleMB) {
  const GrowthTable table(o.markdown, idleMB);
  table.header();
  // Starting guesses for memory and input size. Each size that gets far enough replaces them with
  // its own measurements, which is why the family has to come in ascending order.
  double bytesPerCell = o.bytesPerCell, inputBytesPerCell = 30.0;
  for (const Scenario* s : family) {
    const double cells = static_cast<double>(s->land.rows) * s->land.cols;
    const double steps = static_cast<double>(s->land.envSteps) * s->run.dispSteps;
    const double needMiB = bytesPerCell * cells / kMiB, haveMiB = availableMiB();
    char why[200];
    // For 100 million cells at 21 bytes the need is about 2003 MiB, so at least 6099 MiB must be
    // available. A size that does not fit is reported and the loop goes on to the next.
    if (needMiB + 4096.0 > haveMiB) {
      std::snprintf(why, sizeof why,
                    "needs about %.1f GiB at %.1f bytes a cell, %.1f GiB available (4 GiB kept "
                    "spare)",
                    needMiB / 1024.0, bytesPerCell, haveMiB / 1024.0);
      table.skipped(*s, cells, why);
      continue;
    }
    const std::string base = o.dir + "/" + s->name, inputs = base + "/inputs";
    const std::string params = base + "/params.txt";
    // Inputs already on disk need no further space, so the disk check applies only when they must
    // be generated.
    if (!inputsCurrent(*s, inputs)) {
      // The directory has to exist before statvfs() can report on it; otherwise the free space
      // would read as 0.
      fs::create_directories(o.dir);
      const double diskMiB = inputBytesPerCell * cells / kMiB, freeMiB = freeDiskMiB(o.dir);
      if (diskMiB + 2048.0 > freeMiB) {
        std::snprintf(why, sizeof why,
                      "its inputs need about %.1f GiB of disk, %.1f GiB free (2 GiB kept spare)",
                      diskMiB / 1024.0, freeMiB / 1024.0);
        table.skipped(*s, cells, why);
        continue;
      }
    }
    const auto generating = std::chrono::steady_clock::now();
    // Must be taken before ensureInputs(), after which the inputs are current in either case and
    // the generation message would never appear.
    const bool fresh = !inputsCurrent(*s, inputs);
    if (!ensureInputs(*s, inputs) || !bench::writeParamFile(*s, inputs, params)) {
      std::fprintf(stderr, "%s: cannot write the inputs under %s\n", s->name.c_str(), base.c_str());
      return;
    }
    // The bytes per cell found here predict the disk space of the next size, in place of the
    // initial 30.
    inputBytesPerCell = filesBytes(inputs) / cells;
    if (fresh)
      std::fprintf(stderr, "%s: inputs generated in %.1f s, %.2f GiB (%.1f bytes a cell)\n",
                   s->name.c_str(), secondsSince(generating), filesBytes(inputs) / kMiB / 1024.0,
                   inputBytesPerCell);
    const std::string runDir = base + "/run-growth";
    Measure best;
    for (int i = 0; i < o.repeat; ++i) {
      const Measure m =
          measure(childArgs("growth", *s, "fast", freshDir(runDir), params, o.seed), "seconds");
      // The phases of the fastest run, with the largest peak of all.
      const double peak = std::max(best.peakMB, m.peakMB);
      // Unlike keepBest(), this replaces the whole measurement, because the phases in the output
      // text must belong to the same run as the time. The peak is worked out beforehand, since the
      // assignment would overwrite it.
      if (!best.ran || (m.ok && m.seconds < best.seconds)) best = m;
      best.ok = best.ok && m.ok;
      best.peakMB = peak;
    }
    if (!o.keep) bench::removeTree(runDir);
    if (!best.ok) {
      table.skipped(*s, cells, "FAILED");
      continue;
    }
    table.print(*s, cells, steps, best);
    // Reached only after a successful size; a skipped or failed one leaves the earlier estimate in
    // place.
    bytesPerCell = best.peakMB * kMiB / cells;
  }
}

// Prints to standard output when help was asked for and to standard error after a bad option, and
// hands the status back so that main() can return it directly.
int usage(int status) {
  std::fprintf(status == 0 ? stdout : stderr,
               "usage: sporvel_bench [--dir DIR] [--seed N] [--repeat N] [--no-literal] "
               "[--keep] [--markdown] [--growth] [--bytes-per-cell N] [--threads N] "
               "[--cache-mb N] [--list] "
               "[scenario...]\n"
               "  Runs the scenarios (default: all but the growth family) with the library's\n"
               "  engine and the literal rules, each in its own process, on landscapes\n"
               "  generated under DIR\n"
               "  (default %s; kept between runs).\n"
               "  --repeat N     run each engine N times, in turns, and keep the best time\n"
               "  --no-literal   skip the literal runs\n"
               "  --keep         keep the output files under DIR/<scenario>/run-*\n"
               "  --markdown     print the table in Markdown\n"
               "  --growth       the growth table: the growth family (or the members named),\n"
               "                 its time split into grid and front parts, bytes per cell; a size\n"
               "                 runs when the memory it needs (bytes a cell of the size before\n"
               "                 it) leaves 4 GiB of what is available\n"
               "  --bytes-per-cell N  the bytes a cell assumed before any size ran (default 21)\n"
               "  --threads N    threads of every run (SPORVEL_THREADS; default: the library's)\n"
               "  --cache-mb N   input cache budget of every run in MiB (SPORVEL_CACHE_MB)\n",
               SPORVEL_BENCH_DEFAULT_DIR);
  return status;
}

// Fills o from the arguments and returns false for an unknown option. An option missing its value
// falls through to that case too, since it still starts with "-". Anything without a dash is taken
// as a scenario name and checked later by main().
bool parseOptions(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--dir" && i + 1 < argc) {
      o.dir = argv[++i];
    } else if (a == "--seed" && i + 1 < argc) {
      o.seed = std::atoi(argv[++i]);
    } else if (a == "--no-literal") {
      o.literal = false;
    } else if (a == "--repeat" && i + 1 < argc) {
      // Text that is not a number becomes 0 in atoi() and is raised to 1 here, so there is always
      // at least one run.
      o.repeat = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--keep") {
      o.keep = true;
    } else if (a == "--markdown") {
      o.markdown = true;
    } else if (a == "--growth") {
      o.growth = true;
    } else if (a == "--bytes-per-cell" && i + 1 < argc) {
      o.bytesPerCell = std::max(0.0, std::atof(argv[++i]));
    } else if (a == "--threads" && i + 1 < argc) {
      o.threads = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--cache-mb" && i + 1 < argc) {
      o.cacheMiB = std::max(0, std::atoi(argv[++i]));
    } else if (!a.empty() && a[0] == '-') {
      return false;
    } else {
      o.names.push_back(a);
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // Comes before all option parsing: the children are this same program, and their arguments
  // follow a fixed layout that parseOptions() would reject.
  if (argc > 1 && std::strcmp(argv[1], "--child") == 0) return childMain(argc, argv);
  if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0))
    return usage(0);
  if (argc > 1 && std::strcmp(argv[1], "--list") == 0) {
    for (const Scenario& s : bench::scenarios())
      std::printf("%-13s %dx%d  %s\n", s.name.c_str(), s.land.rows, s.land.cols, s.about.c_str());
    return 0;
  }
  Options o;
  if (!parseOptions(argc, argv, o)) return usage(2);
  // The children change into their run directories, where a relative path would no longer lead to
  // the inputs.
  o.dir = fs::absolute(o.dir).lexically_normal().string();
  // A limit of 80 leaves 48 of the 128 characters for the scenario, the subdirectory and the file
  // name.
  if (o.dir.size() > 80) {
    std::fprintf(stderr, "scratch directory path too long for the 128-character file names: %s\n",
                 o.dir.c_str());
    return 2;
  }
  std::vector<const Scenario*> chosen;
  // All names are resolved before anything runs, so a misspelt one stops the program at once
  // instead of after long runs.
  for (const std::string& n : o.names) {
    const Scenario* s = bench::findScenario(n);
    if (s == nullptr) {
      std::fprintf(stderr, "unknown scenario %s (see --list)\n", n.c_str());
      return 2;
    }
    chosen.push_back(s);
  }
  // The growth family runs in its own table, by --growth or when named.
  std::vector<const Scenario*> growth;
  for (const Scenario* s : chosen)
    if (s->growth) growth.push_back(s);
  // Naming growth scenarios restricts the table to those; --growth without any such name takes the
  // whole family.
  if (o.growth && growth.empty()) growth = bench::growthScenarios();
  // The default set applies only when nothing was named and --growth is absent, so --growth alone
  // runs no ordinary scenario.
  if (chosen.empty() && !o.growth)
    for (const Scenario& s : bench::scenarios())
      if (!s.growth) chosen.push_back(&s);
  // The children take the settings from the environment, as a user's run would.
  if (o.threads > 0) setenv("SPORVEL_THREADS", std::to_string(o.threads).c_str(), 1);
  // The last argument makes the option override a value already in the environment; without the
  // option, the user's own setting passes through to the children.
  if (o.cacheMiB >= 0) setenv("SPORVEL_CACHE_MB", std::to_string(o.cacheMiB).c_str(), 1);
  // Done after the environment is set, because the heading prints this process's own thread count.
  int threads = 0;
  svSetThreads(&threads);
  std::printf(
      "sporvel_bench: seed %d, best of %d, build %s, %d thread(s), cache %s MiB, scratch %s\n",
      o.seed, o.repeat, SPORVEL_BENCH_BUILD_TYPE, sporvel::threads::count(),
      std::getenv("SPORVEL_CACHE_MB") != nullptr ? std::getenv("SPORVEL_CACHE_MB") : "1024",
      o.dir.c_str());
  // "net" leaves out what the process holds before it reads a grid.
  const bench::ChildResult idle = bench::runChild(
      {"--child", "idle", bench::scenarios().front().name, "fast", o.dir, "-", "0"});
  // If the idle child failed, the baseline is 0 and the net columns equal the gross ones.
  std::printf("baseline: an idle child process peaks at %.1f MiB\n", idle.ok ? idle.peakMB : 0.0);
  const Table table(o.markdown, idle.ok ? idle.peakMB : 0.0);
  // The main header is printed only if at least one chosen scenario belongs to the main table, so
  // a pure growth run shows just its own.
  bool ordinary = false;
  for (const Scenario* s : chosen) ordinary = ordinary || !s->growth;
  if (ordinary) table.header();
  for (const Scenario* s : chosen) {
    if (s->growth) continue;
    if (s->kind == bench::Kind::kMigration) runMigrationScenario(*s, o, table);
    if (s->kind == bench::Kind::kGridIo) runGridIoScenario(*s, o, table);
    if (s->kind == bench::Kind::kHook) runHookScenario(*s, o, table);
  }
  // The growth family comes after all ordinary scenarios, so its table is not interleaved with
  // theirs.
  if (!growth.empty()) runGrowth(growth, o, idle.ok ? idle.peakMB : 0.0);
  return 0;
}
