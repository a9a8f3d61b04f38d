/*
 * Builds the fixed list of benchmark scenarios and turns one into the parameter file that a run
 * reads. The list is made once, on first use, and the lookups hand out pointers into it. Most
 * scenarios start from the sparse-front parameters and change a few fields, so an edit to those
 * carries over to the others. The order of insertion is the order callers see.
 */
#include "support/scenarios.h"

#include <cmath>
#include <cstdio>
#include <memory>

namespace bench {
namespace {

// Fields not passed here keep their defaults: the kind stays kMigration, growth stays false, and
// the landscape's drift and seed are shared by all these scenarios.
Scenario migration(const char* name, const char* about, int rows, int cols, int envSteps,
                   InitialRange range, int rivers, RunParams run) {
  Scenario s;
  s.name = name;
  s.about = about;
  s.land.rows = rows;
  s.land.cols = cols;
  s.land.envSteps = envSteps;
  s.land.range = range;
  s.land.rivers = rivers;
  s.run = run;
  return s;
}

std::vector<Scenario> makeScenarios() {
  std::vector<Scenario> all;
  RunParams sparse;
  sparse.dispDist = 5;
  sparse.lddFreq = 0.01;
  all.push_back(migration("sparse-front", "small initial range spreading, dispDist 5, LDD 0.01",
                          2000, 2000, 5, InitialRange::kSmall, 1, sparse));

  RunParams replicated = sparse;
  replicated.replicates = 10;
  all.push_back(migration("replicates", "sparse-front with 10 replicates (inputs read once)", 2000,
                          2000, 5, InitialRange::kSmall, 1, replicated));

  // Starts from the defaults rather than from sparse, so the long-distance frequency has to be set
  // again. Ages 2 and 5 give three seed production entries: 0.25, 0.5 and 0.75.
  RunParams dense;
  dense.dispDist = 3;
  dense.iniMatAge = 2;
  dense.fullMatAge = 5;
  dense.lddFreq = 0.01;
  all.push_back(migration("dense", "half occupied, strong barriers, immature sources", 1000, 1000,
                          5, InitialRange::kDense, 6, dense));

  RunParams wide = sparse;
  wide.dispDist = 15;
  wide.dispSteps = 5;
  wide.lddMinDist = 40;
  wide.lddMaxDist = 120;
  all.push_back(migration("wide-kernel", "dispDist 15, small initial range", 1000, 1000, 3,
                          InitialRange::kSmall, 1, wide));

  RunParams full = sparse;
  full.fullOutput = true;
  all.push_back(migration("full-output", "as sparse-front, a grid written every step", 2000, 2000,
                          5, InitialRange::kSmall, 1, full));

  // large-ref, large and huge share these parameters, so they differ only in grid size. From
  // 2000x2000 to 8000x8000 the cell-steps grow 16 times, from 24 to 384 million.
  RunParams large = sparse;
  large.dispSteps = 3;
  all.push_back(migration("large-ref", "the large scenario at 2000x2000 (for scaling)", 2000, 2000,
                          2, InitialRange::kSmall, 1, large));
  Scenario big =
      migration("large", "8000x8000, 2 x 3 steps", 8000, 8000, 2, InitialRange::kSmall, 1, large);
  all.push_back(big);
  Scenario huge = migration("huge", "10000x10000 (10^8 cells), 2 x 3 steps", 10000, 10000, 2,
                            InitialRange::kSmall, 1, large);
  all.push_back(huge);

  // The growth family: sparse-front's shape (a small initial range, 5
  // suitability grids, dispDist 5, LDD 0.01, a river) from 10^6 to 10^9 cells.
  const struct {
    const char* name;
    const char* about;
    int rows, cols;
  } sizes[] = {
      {"growth-1e6", "growth family: 1000x1000 (10^6 cells), 5 x 10 steps", 1000, 1000},
      {"growth-1e7", "growth family: 4000x2500 (10^7 cells), 5 x 10 steps", 4000, 2500},
      {"growth-1e8", "growth family: 10000x10000 (10^8 cells), 5 x 10 steps", 10000, 10000},
      {"continent", "growth family: 40000x25000 (10^9 cells), 5 x 10 steps", 40000, 25000}};
  // Sizes must stay in ascending order in the table, since growthScenarios returns them as
  // inserted and promises the smallest first.
  for (const auto& size : sizes) {
    Scenario g =
        migration(size.name, size.about, size.rows, size.cols, 5, InitialRange::kSmall, 1, sparse);
    g.growth = true;
    all.push_back(g);
  }

  Scenario io;
  io.name = "grid-io";
  io.about = "read and write a 2000x2000 grid";
  io.kind = Kind::kGridIo;
  io.land.rows = io.land.cols = 2000;
  all.push_back(io);

  for (const char* hook : {"clusters", "validate"}) {
    Scenario h;
    h.name = hook;
    // The first letter picks the text, so a further hook name would need its own case here.
    h.about = hook[0] == 'c' ? "genClust, 50 clusters, 5 steps, through its files"
                             : "validate, 10000 points against the last cluster grid";
    h.kind = Kind::kHook;
    h.land.rows = h.land.cols = 2000;
    all.push_back(h);
  }
  return all;
}

// Writes one line, the key followed by count values with four decimals; n is handed on to value as
// its scale.
void writeNumbers(std::FILE* f, const char* key, int count, double (*value)(int, int), int n) {
  std::fprintf(f, "%s", key);
  for (int i = 0; i < count; ++i) std::fprintf(f, " %.4f", value(i, n));
  std::fprintf(f, "\n");
}

// Kernel: decays with distance class, 0.9 at distance 1.
double kernelEntry(int i, int n) { return 0.9 * std::exp(-static_cast<double>(i) / (0.45 * n)); }
// Seed production: rises towards full maturity.
double propaguleEntry(int i, int n) { return static_cast<double>(i + 1) / (n + 1); }

}  // namespace

const std::vector<Scenario>& scenarios() {
  // The vector is const and lives until the program ends, so pointers to its elements stay valid
  // for callers to keep.
  static const std::vector<Scenario> all = makeScenarios();
  return all;
}

const Scenario* findScenario(const std::string& name) {
  for (const Scenario& s : scenarios())
    if (s.name == name) return &s;
  return nullptr;
}

std::vector<const Scenario*> growthScenarios() {
  std::vector<const Scenario*> family;
  for (const Scenario& s : scenarios())
    if (s.growth) family.push_back(&s);
  return family;
}

bool writeParamFile(const Scenario& s, const std::string& inputDir, const std::string& path) {
  // The deleter closes the file if the function is left before the release at the end.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "w"), std::fclose);
  if (!f) return false;
  const RunParams& p = s.run;
  std::FILE* out = f.get();
  std::fprintf(out, "nrRows %d\nnrCols %d\n", s.land.rows, s.land.cols);
  std::fprintf(out, "iniDist %s/iniDist\nhsMap %s/hs\n", inputDir.c_str(), inputDir.c_str());
  // Without rivers no barrier grid is written, so the file must not name one.
  if (s.land.rivers > 0) {
    std::fprintf(out, "barrier %s/barrier\n", inputDir.c_str());
    std::fprintf(out, "barrierType %s\n", p.strongBarrier ? "strong" : "weak");
  }
  std::fprintf(out, "envChgSteps %d\ndispSteps %d\ndispDist %d\n", s.land.envSteps, p.dispSteps,
               p.dispDist);
  // For dispDist 5 the entries run from 0.9000 and 0.5771 down to 0.1521.
  writeNumbers(out, "dispKernel", p.dispDist, kernelEntry, p.dispDist);
  std::fprintf(out, "iniMatAge %d\nfullMatAge %d\n", p.iniMatAge, p.fullMatAge);
  // Equal ages still need one entry, which then comes out as 1 / 2 = 0.5.
  const int prodCount = p.fullMatAge > p.iniMatAge ? p.fullMatAge - p.iniMatAge : 1;
  writeNumbers(out, "propaguleProd", prodCount, propaguleEntry, prodCount);
  std::fprintf(out, "rcThreshold 0\nlddFreq %.4f\nlddMinDist %d\nlddMaxDist %d\n", p.lddFreq,
               p.lddMinDist, p.lddMaxDist);
  std::fprintf(out, "fullOutput %s\nreplicateNb %d\nsimulName out\n",
               p.fullOutput ? "true" : "false", p.replicates);
  // release gives up ownership first, so the file is not closed twice. Closing flushes the buffer,
  // so a failure at that point, such as a full disk, is returned as false.
  return std::fclose(f.release()) == 0;
}

double cellSteps(const Scenario& s) {
  // The cast comes first so that the whole product is computed in double: continent has 10^9 cells
  // x 5 x 10 = 5 x 10^10 cell-steps, too many for a 32-bit int. A replicate count below 1 counts
  // as no work.
  return static_cast<double>(s.land.rows) * s.land.cols * s.land.envSteps * s.run.dispSteps *
         (s.run.replicates > 0 ? s.run.replicates : 0);
}

}  // namespace bench
