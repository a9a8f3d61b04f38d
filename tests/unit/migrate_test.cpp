// The run driver: loops, state codes, counters, output files and failures.
// The kernel is 0 and there are no long-distance seeds, so nothing colonizes
// and every figure follows from the driver's own rules.
#include "migrate/migrate.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "console/console.h"
#include "status/status.h"
#include "test_support.h"

namespace sporvel {
namespace {

using Rows = std::vector<std::vector<int>>;

// Flattens the rows in row-major order. The column count comes from the first row, so the rows
// must all be equally long. noData only changes the header; the cells are written as given.
std::string gridText(const Rows& rows, const std::string& noData = "-9999") {
  std::vector<int> cells;
  for (const auto& row : rows) cells.insert(cells.end(), row.begin(), row.end());
  testsupport::GridHeader header;
  header.noData = noData;
  return testsupport::gridFileText(static_cast<int>(rows.size()),
                                   rows.empty() ? 0 : static_cast<int>(rows[0].size()), cells,
                                   header);
}

// Splits at line feeds. A final line feed adds no empty entry, so "a\nb\n" gives two lines, while
// an empty line in the middle and an unterminated tail are both kept.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    out.push_back(text.substr(start, end - start));
  if (start < text.size()) out.push_back(text.substr(start));
  return out;
}

void writeText(const std::string& path, const std::string& text) {
  testsupport::writeFile(path, text);
}
std::string readText(const std::string& path) { return testsupport::readFile(path); }

const char* kStatsHeader =
    "envChgStep\tdispStep\tstepID\tunivDispersal\tNoDispersal\toccupied\tabsent\t"
    "stepColonized\tstepDecolonized\tstepLDDsuccess";
const char* kSummaryHeader =
    "simulName\tiniCount\tnoDispCount\tunivDispCount\toccupiedCount\tabsentCount\t"
    "totColonized\ttotDecolonized\ttotLDDsuccess\trunTime";
// Closes the console output of each run below that returns -1, after the message that gives the
// reason.
const char* kAbort = "Sporvel simulation aborted...\n";

// A small landscape in a scratch directory that is the working directory
// while the run lasts (the output directory is relative to it). Keys of the
// parameter file can be overridden or dropped.
class Scenario {
 public:
  Scenario() {
    // iniDist and hsMap are base names: the inputs are written as ini.asc, hs1.asc and hs2.asc.
    // The map keeps the keys sorted, which fixes the line order of the parameter file.
    keys_ = {{"nrRows", "3"},      {"nrCols", "4"},     {"iniDist", "ini"}, {"hsMap", "hs"},
             {"envChgSteps", "2"}, {"dispSteps", "3"},  {"dispDist", "1"},  {"iniMatAge", "1"},
             {"fullMatAge", "1"},  {"simulName", "out"}};
    ini = {{1, 0, 0, 0}, {1, 1, 0, -9999}, {0, 0, 0, 0}};
    // The two steps differ only at (1,0), where 1000 drops to 0; that one change causes the single
    // decolonization of the default run.
    hs = {{{1000, 500, 0, 200}, {1000, 1000, 700, 300}, {0, 0, 900, 100}},
          {{1000, 500, 0, 200}, {0, 1000, 700, 300}, {0, 0, 900, 100}}};
    // The run writes into a directory named after simulName and fails when it does not exist, so
    // the default one is made up front.
    std::filesystem::create_directories(dir_.file("out"));
  }

  void set(const std::string& key, const std::string& value) { keys_[key] = value; }
  void drop(const std::string& key) { keys_.erase(key); }
  std::string path(const std::string& name) const { return dir_.file(name); }
  std::string out(const std::string& name) const { return readText(dir_.file("out/" + name)); }
  bool hasOut(const std::string& name) const {
    return std::filesystem::exists(dir_.file("out/" + name));
  }
  size_t outCount() const {
    size_t n = 0;
    for (auto it = std::filesystem::directory_iterator(dir_.file("out"));
         it != std::filesystem::directory_iterator(); ++it)
      ++n;
    return n;
  }

  // Writes every input and runs from the scratch directory.
  int run(std::string& console, const RunHooks& hooks = RunHooks{}) {
    std::string params;
    // Keys come out in alphabetical order, with dispKernel and propaguleProd slipped in behind
    // dispDist and fullMatAge. Error messages quote line numbers from this order: nrRows is the
    // eleventh line. A new default key that sorts before it would shift that number.
    for (const auto& [key, value] : keys_) {
      params += key + " " + value + "\n";
      // Writes as many zero kernel values as dispDist says, so changing dispDist keeps the two in
      // step. dispDist must be a number here, because std::stoi throws otherwise.
      if (key == "dispDist") params += "dispKernel" + zeros(std::stoi(value)) + "\n";
      if (key == "fullMatAge") params += "propaguleProd 0.5\n";
    }
    writeText(dir_.file("params.txt"), params);
    writeText(dir_.file("ini.asc"), gridText(ini, declaredNoData));
    // Files are numbered from 1, so hs[0] becomes hs1.asc. Tests that shorten hs without lowering
    // envChgSteps leave the last step without its file, which makes the run fail there.
    for (size_t j = 0; j < hs.size(); ++j)
      writeText(dir_.file("hs" + std::to_string(j + 1) + ".asc"), gridText(hs[j], declaredNoData));
    // Filling barrier only writes the file; a test must also set the "barrier" key for the run to
    // read it.
    if (!barrier.empty()) writeText(dir_.file("bar.asc"), gridText(barrier, declaredNoData));
    const auto previous = std::filesystem::current_path();
    // The working directory belongs to the whole process, so two scenarios must not run at the
    // same time. It is put back before the scratch directory goes away.
    std::filesystem::current_path(dir_.file("."));
    console::beginCapture();
    const int result = runMigration("params.txt", hooks);
    console = console::takeCapture();
    std::filesystem::current_path(previous);
    return result;
  }

  Rows ini;
  std::vector<Rows> hs;
  Rows barrier;
  // The NODATA_value that every input's header declares.
  std::string declaredNoData = "-9999";

 private:
  static std::string zeros(int n) {
    std::string k;
    for (int i = 0; i < n; ++i) k += " 0.0";
    return k;
  }

  testsupport::TempDir dir_;
  std::map<std::string, std::string> keys_;
};

// Drops the header line, so index 0 is the row of the initial state and index 1 is stepID 101.
// Empty text gives an empty list.
std::vector<std::string> dataLines(const std::string& text) {
  std::vector<std::string> all = lines(text);
  return std::vector<std::string>(all.begin() + (all.empty() ? 0 : 1), all.end());
}

// Cells (0,0), (1,0), (1,1) start occupied; (1,3) is no data. In step 2 the
// habitat of (1,0) is lost: marked 29900, reported once in row 201, settled.
TEST(Migrate, StatisticsSummaryAndFinalGrid) {
  Scenario s;
  std::string console;
  // A completed run returns its number of environmental change steps, not of dispersal steps or
  // replicates.
  ASSERT_EQ(s.run(console), 2);
  EXPECT_EQ(console,
            "Running Sporvel simulation out.\n  1...\n  2...\n"
            "All dispersal steps completed. Final output in progress...\n");
  const std::string stats = s.out("out_stats.txt");
  EXPECT_EQ(stats.find('\n'), 113u);  // header of 114 bytes with its line end
  EXPECT_EQ(lines(stats)[0], kStatsHeader);
  // stepID is envChgStep x 100 + dispStep, and the initial row has 1. Of the 12 cells one is no
  // data, so occupied and absent add up to 11. Step 1 has 8 suitable cells: three in each of the
  // first two rows, leaving out the 300 on the no data cell, and two in the last. Losing (1,0)
  // makes that 7.
  EXPECT_EQ(dataLines(stats), (std::vector<std::string>{
                                  "0\t0\t1\t3\t3\t3\t8\t0\t0\t0",
                                  "1\t1\t101\t8\t3\t3\t8\t0\t0\t0",
                                  "1\t2\t102\t8\t3\t3\t8\t0\t0\t0",
                                  "1\t3\t103\t8\t3\t3\t8\t0\t0\t0",
                                  "2\t1\t201\t7\t2\t2\t9\t0\t1\t0",
                                  "2\t2\t202\t7\t2\t2\t9\t0\t0\t0",
                                  "2\t3\t203\t7\t2\t2\t9\t0\t0\t0",
                              }));
  const std::string summary = s.out("out_summary.txt");
  EXPECT_EQ(summary.find('\n'), 120u);  // header of 121 bytes
  EXPECT_EQ(lines(summary)[0], kSummaryHeader);
  ASSERT_EQ(lines(summary).size(), 2u);
  // The last column is the run time, which differs between runs, so it is cut off before
  // comparing.
  EXPECT_EQ(lines(summary)[1].substr(0, lines(summary)[1].rfind('\t')),
            "out\t3\t2\t7\t2\t9\t0\t1\t0");
  // Suitable unoccupied cells (also the decolonized ones that are suitable
  // again) become 30000; -201 stays where the habitat is still lost.
  EXPECT_EQ(s.out("out_raster.asc"),
            "ncols 4\nnrows 3\nxllcorner 0.000000000\nyllcorner 0.000000000\n"
            "cellsize 1.000000000\nNODATA_value -9999\n"
            "1 30000 0 30000 \n-201 1 30000 -9999 \n0 0 30000 30000 \n");
  EXPECT_EQ(s.outCount(), 3u);
}

TEST(Migrate, StepGridsShowLostHabitatCodes) {
  Scenario s;
  s.set("fullOutput", "true");
  s.hs.push_back(s.hs[0]);  // step 3: (1,0) suitable again
  s.set("envChgSteps", "3");
  std::string console;
  ASSERT_EQ(s.run(console), 3);
  // Full output adds one grid for each dispersal step, 3 x 3 = 9, to the usual statistics, summary
  // and final raster.
  EXPECT_EQ(s.outCount(), 3u + 9u);
  // Six header lines come first, so index 7 is grid row 1. Six characters hold the code of (1,0)
  // plus the start of its neighbours when the code is short.
  const auto cell10 = [&](int stepID) {
    return lines(s.out("out_step_" + std::to_string(stepID) + ".asc"))[7].substr(0, 6);
  };
  EXPECT_EQ(cell10(103), "1 1 0 ");
  // While step 2 runs, the lost cell shows 29900 plus the dispersal step.
  EXPECT_EQ(cell10(201), "29901 ");
  EXPECT_EQ(cell10(202), "29902 ");
  EXPECT_EQ(cell10(203), "29903 ");
  // Once the step is over the code becomes minus the stepID at which the loss was counted. The
  // cell keeps -201 through step 3 although its habitat is back, and turns into 30000 only in the
  // final grid.
  EXPECT_EQ(cell10(301), "-201 1");
  EXPECT_EQ(lines(s.out("out_raster.asc"))[7], "30000 1 30000 -9999 ");
}

// Only -9999 is no data, whatever the inputs' headers declare, and every
// output grid declares -9999: a run on inputs that declare another value
// (one their cells hold, or none) writes the same bytes as on inputs that
// declare -9999.
TEST(Migrate, OutputsDeclareTheModelsNoDataWhateverTheInputsSay) {
  const auto outputs = [](const std::string& declared) {
    Scenario s;
    s.set("fullOutput", "true");
    s.set("barrier", "bar");
    s.barrier = {{0, 0, 1, 0}, {0, 0, 1, -9999}, {0, 0, 0, 0}};
    s.declaredNoData = declared;
    // The final grid handed to a caller comes with the header it was written
    // with.
    int handedNoData = 0;
    RunHooks hooks;
    hooks.finalGrid = [&](int, std::int16_t**, const GridHeader& h) { handedNoData = h.noData; };
    std::string console;
    // A fatal assertion needs a function returning void, so inside this lambda the check has to be
    // EXPECT.
    EXPECT_EQ(s.run(console, hooks), 2) << console;
    EXPECT_EQ(handedNoData, -9999);
    std::map<std::string, std::string> files;
    // The summary is left out because its run time would make equal runs compare unequal.
    for (const char* name : {"out_raster.asc", "out_stats.txt"}) files[name] = s.out(name);
    for (int id : {101, 102, 103, 201, 202, 203})
      files["step " + std::to_string(id)] = s.out("out_step_" + std::to_string(id) + ".asc");
    return files;
  };
  const auto reference = outputs("-9999");
  EXPECT_EQ(lines(reference.at("out_raster.asc"))[5], "NODATA_value -9999");
  // 0, 1 and 1000 occur as cell values in the inputs, so honouring the header would turn real
  // cells into no data; -1 occurs in none of them.
  for (const char* declared : {"0", "1", "1000", "-1"}) {
    SCOPED_TRACE(declared);
    EXPECT_EQ(outputs(declared), reference);
  }
}

TEST(Migrate, ReplicateNamesAndCounts) {
  // A single replicate keeps the plain name, several get their number appended. Zero or a negative
  // count still returns the number of steps, but writes no files and prints nothing.
  const struct {
    const char* replicates;
    int expectedFiles;
    std::vector<std::string> names;
  } cases[] = {
      {"1", 3, {"out_stats.txt", "out_summary.txt", "out_raster.asc"}},
      {"3", 9, {"out1_stats.txt", "out2_summary.txt", "out3_raster.asc"}},
      {"0", 0, {}},
      {"-3", 0, {}},
  };
  for (const auto& c : cases) {
    Scenario s;
    s.set("replicateNb", c.replicates);
    std::string console;
    EXPECT_EQ(s.run(console), 2) << c.replicates;
    EXPECT_EQ(s.outCount(), static_cast<size_t>(c.expectedFiles)) << c.replicates;
    for (const auto& name : c.names) EXPECT_TRUE(s.hasOut(name)) << name;
    if (c.expectedFiles == 0) {
      EXPECT_EQ(console, "");
    }
  }
  // Replicates repeat the same rules from the same inputs.
  Scenario s;
  s.set("replicateNb", "2");
  std::string console;
  ASSERT_EQ(s.run(console), 2);
  EXPECT_EQ(s.out("out1_stats.txt"), s.out("out2_stats.txt"));
  EXPECT_NE(console.find("Running Sporvel simulation out2.\n"), std::string::npos);
}

TEST(Migrate, InitialPopulationOnBarrierIsRemoved) {
  Scenario s;
  // The 1 lies on the occupied cell (0,0) and removes it. The -9999 lies on the occupied cell
  // (1,0) and does not act as a barrier: that cell is still counted in the initial population.
  s.barrier = {{1, 0, 0, 0}, {-9999, 0, 0, 0}, {0, 0, 0, 0}};
  s.set("barrier", "bar");
  std::string console;
  ASSERT_EQ(s.run(console), 2);
  // iniCount 2 and absent 9: (0,0) is emptied; its habitat becomes 0.
  EXPECT_EQ(dataLines(s.out("out_stats.txt"))[0], "0\t0\t1\t2\t2\t2\t9\t0\t0\t0");
  // One suitable cell fewer than the 8 of the default run, since (0,0) has lost its habitat.
  EXPECT_EQ(dataLines(s.out("out_stats.txt"))[1], "1\t1\t101\t7\t2\t2\t9\t0\t0\t0");
  EXPECT_EQ(lines(s.out("out_raster.asc"))[6], "0 30000 0 30000 ");
}

TEST(Migrate, ReclassificationThreshold) {
  // The threshold is inclusive. With 500, the cells 1000, 500, 1000, 1000, 700 and 900 count,
  // which makes 6; 499 and 100 drop out. With 0, any value above zero on a data cell counts.
  const struct {
    const char* threshold;
    int univ;  // suitable cells of step 1
    const char* finalRow0;
  } cases[] = {
      {"0", 8, "1 30000 0 30000 "},
      {"500", 6, "1 30000 0 0 "},  // 499 and below unsuitable, 500 suitable
      {"1000", 3, "1 0 0 0 "},
  };
  for (const auto& c : cases) {
    Scenario s;
    s.set("rcThreshold", c.threshold);
    s.set("envChgSteps", "1");
    s.hs = {{{1000, 500, 0, 499}, {1000, 1000, 700, 300}, {0, 0, 900, 100}}};
    std::string console;
    ASSERT_EQ(s.run(console), 1) << console;
    // Nine characters reach exactly through the univDispersal column, because each count here has
    // one digit.
    EXPECT_EQ(dataLines(s.out("out_stats.txt"))[1].substr(0, 9),
              "1\t1\t101\t" + std::to_string(c.univ))
        << c.threshold;
    EXPECT_EQ(lines(s.out("out_raster.asc"))[6], c.finalRow0) << c.threshold;
  }
}

TEST(Migrate, NoDataSuitabilityDecolonizes) {
  Scenario s;
  // An occupied cell without a suitability value is treated as unsuitable: it is decolonized in
  // step 101 and counted as absent, not taken out of the grid.
  s.hs[0][0][0] = -9999;  // data in the initial distribution, no data here
  s.set("envChgSteps", "1");
  s.hs.pop_back();
  std::string console;
  ASSERT_EQ(s.run(console), 1);
  EXPECT_EQ(dataLines(s.out("out_stats.txt"))[1], "1\t1\t101\t7\t2\t2\t9\t0\t1\t0");
  EXPECT_EQ(lines(s.out("out_raster.asc"))[6], "-101 30000 0 30000 ");
}

TEST(Migrate, FailuresEndTheRunWithTheirMessage) {
  // Each case changes a fresh default scenario. The console is compared in full, so message must
  // include the progress lines printed before the failure. filesLeft covers the "out" directory
  // only. The stepID case fails because 299 x 100 + 3 = 29903 reaches the limit.
  const struct {
    const char* name;
    std::function<void(Scenario&)> change;
    std::string message;  // before the abort message
    std::vector<std::string> filesLeft;
  } cases[] = {
      {"rejected parameter",
       [](Scenario& s) { s.set("nrRows", "0"); },
       "Invalid number of rows on line 11 in parameter file params.txt\n",
       {}},
      {"missing initial distribution",
       [](Scenario& s) { s.set("iniDist", "nothing"); },
       "Can't open data file nothing.asc\n",
       {}},
      {"missing barrier grid",
       [](Scenario& s) { s.set("barrier", "nothing"); },
       "Can't open data file nothing.asc\n",
       {}},
      {"missing output directory",
       [](Scenario& s) { s.set("simulName", "absent"); },
       "Could not open statistics file for writing.\n",
       {}},
      {"missing suitability of step 2",
       [](Scenario& s) { s.hs.pop_back(); },
       "Running Sporvel simulation out.\n  1...\n  2...\nCan't open data file hs2.asc\n",
       {"out_stats.txt"}},
      {"more than 99 dispersal steps",
       [](Scenario& s) { s.set("dispSteps", "100"); },
       "Too many steps in parameter file params.txt: dispSteps must be at most 99 and "
       "envChgSteps x 100 + dispSteps below 29900.\n",
       {}},
      {"stepIDs reaching 29900",
       [](Scenario& s) { s.set("envChgSteps", "299"); },
       "Too many steps in parameter file params.txt: dispSteps must be at most 99 and "
       "envChgSteps x 100 + dispSteps below 29900.\n",
       {}},
      {"replicate name too long",
       [](Scenario& s) {
         s.set("simulName", std::string(120, 'n'));
         s.set("replicateNb", "2");
         // The directory exists, so the length of the name is the only reason left to fail.
         std::filesystem::create_directories(s.path(std::string(120, 'n')));
       },
       "File name too long (over 127 characters): " + std::string(120, 'n') + "/" +
           std::string(120, 'n') + "1_stats.txt\n",
       {}},
      {"input name too long",
       [](Scenario& s) { s.set("iniDist", std::string(124, 'i')); },
       "File name too long (over 127 characters): " + std::string(124, 'i') + ".asc\n",
       {}},
  };
  for (const auto& c : cases) {
    Scenario s;
    c.change(s);
    std::string console;
    EXPECT_EQ(s.run(console), -1) << c.name;
    EXPECT_EQ(console, c.message + kAbort) << c.name;
    EXPECT_EQ(s.outCount(), c.filesLeft.size()) << c.name;
    for (const auto& f : c.filesLeft) EXPECT_TRUE(s.hasOut(f)) << c.name << ": " << f;
  }
}

TEST(Migrate, StatisticsOfAFailedStepAreKept) {
  Scenario s;
  s.hs.pop_back();
  std::string console;
  ASSERT_EQ(s.run(console), -1);
  // The suitability file of step 2 is needed before its first dispersal step, so no row of step 2
  // is written.
  EXPECT_EQ(dataLines(s.out("out_stats.txt")).size(), 4u);  // initial row and step 1
}

TEST(Migrate, InterruptStopsAtTheNextDispersalStep) {
  // The handler must be in place before the signal is raised, or the default action would end the
  // test program. The interrupt is remembered until the run looks for it.
  console::installInterruptHandler();
  std::raise(SIGINT);
  Scenario s;
  std::string console;
  // EXPECT rather than ASSERT, so that the cleanup below runs even on a wrong result. An interrupt
  // left set would stop the runs of later tests too.
  EXPECT_EQ(s.run(console), -1);
  console::clearInterrupt();
  std::signal(SIGINT, SIG_DFL);
  EXPECT_EQ(console,
            "Running Sporvel simulation out.\n  1...\n"
            "Sporvel simulation interrupted by the user.\n" +
                std::string(kAbort));
  // Only the initial row: the run stops before stepID 101 gets its own.
  EXPECT_EQ(dataLines(s.out("out_stats.txt")).size(), 1u);
}

// Each call ends with its own status, whatever the call before it: the
// outcome and the failure's message as a value, not as console text.
TEST(Migrate, EachCallEndsWithItsOwnStatus) {
  const auto expectStatus = [](Outcome outcome, const std::string& message, const char* what) {
    EXPECT_EQ(lastStatus().outcome, outcome) << what;
    EXPECT_EQ(lastStatus().message, message) << what;
  };
  std::string console;
  Scenario failing;
  failing.hs.pop_back();
  ASSERT_EQ(failing.run(console), -1);
  const std::string failure = console.substr(0, console.rfind(kAbort));
  // Finds the last line before the abort text. The search starts at size - 2 to skip the line feed
  // that ends it; if no earlier one exists, npos + 1 wraps to 0 and the whole text is taken.
  const std::string lastLine =
      failure.substr(failure.rfind('\n', failure.size() - 2) + 1, std::string::npos);
  // The status message carries no line end, so the console's is removed before comparing.
  expectStatus(Outcome::kFailed, lastLine.substr(0, lastLine.size() - 1), "a failed run");
  EXPECT_EQ(lastStatus().message.rfind("Can't open data file", 0), 0u) << lastStatus().message;

  Scenario plain;
  ASSERT_NE(plain.run(console), -1);
  // A successful run must clear the message left by the failure before it, not just set the
  // outcome.
  expectStatus(Outcome::kOk, "", "a run after a failed one");

  console::installInterruptHandler();
  std::raise(SIGINT);
  Scenario stopped;
  EXPECT_EQ(stopped.run(console), -1);
  console::clearInterrupt();
  std::signal(SIGINT, SIG_DFL);
  expectStatus(Outcome::kInterrupted, "Sporvel simulation interrupted by the user.",
               "an interrupted run");
}

}  // namespace
}  // namespace sporvel
