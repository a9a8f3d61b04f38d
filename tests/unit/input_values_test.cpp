// The values each input grid may hold, held for every caller: the .C entry
// point, the batch (from files and from memory) and the command-line tool
// refuse a grid with a value outside its
// kind's rules, naming the file and the cell, and run on no data (-9999)
// anywhere. The output names of a replicate and their length limit.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "codes/codes.h"
#include "console/console.h"
#include "migrate/migrate.h"
#include "sporvel.h"
#include "test_support.h"

namespace sporvel {
namespace {

using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

// A 3 x 4 landscape with a barrier and two steps; each case puts one value
// into one cell of one grid.
struct Landscape {
  std::vector<int> ini = {1, 0, 0, 0, 1, 1, 0, -9999, 0, 0, 0, 0};
  std::vector<int> barrier = {0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0};
  std::vector<int> hs1 = {1000, 500, 0, 200, 1000, 1000, 700, 300, 0, 0, 900, 100};
  std::vector<int> hs2 = {1000, 500, 0, 200, 0, 1000, 700, 300, 0, 0, 900, 100};

  void write(const TempDir& dir) const {
    const auto grid = [](const std::vector<int>& cells) {
      return testsupport::gridFileText(3, 4, cells);
    };
    writeFile(dir.file("ini.asc"), grid(ini));
    writeFile(dir.file("bar.asc"), grid(barrier));
    writeFile(dir.file("hs1.asc"), grid(hs1));
    writeFile(dir.file("hs2.asc"), grid(hs2));
    writeFile(dir.file("params.txt"),
              "nrRows 3\nnrCols 4\niniDist ini\nhsMap hs\nbarrier bar\nenvChgSteps 2\n"
              "dispSteps 2\ndispDist 1\ndispKernel 1.0\niniMatAge 1\nfullMatAge 2\n"
              "propaguleProd 0.5\nlddFreq 0.5\nsimulName out\n");
    std::filesystem::create_directories(dir.file("out"));
  }
};

enum Grid { kIni, kBarrier, kHs1, kHs2 };

struct Case {
  Grid grid;
  int cell;  // row-major
  int value;
  const char* message;  // empty: the run goes on
};

const Case kCases[] = {
    {kIni, 6, 2,
     "Invalid value 2 in the initial distribution grid ini.asc at row 2, column 3: its cells "
     "must be 0 or 1, or -9999 (no data).\n"},
    {kIni, 0, -1,
     "Invalid value -1 in the initial distribution grid ini.asc at row 1, column 1: its cells "
     "must be 0 or 1, or -9999 (no data).\n"},
    {kIni, 11, 101,
     "Invalid value 101 in the initial distribution grid ini.asc at row 3, column 4: its cells "
     "must be 0 or 1, or -9999 (no data).\n"},
    {kIni, 3, 29900,
     "Invalid value 29900 in the initial distribution grid ini.asc at row 1, column 4: its "
     "cells must be 0 or 1, or -9999 (no data).\n"},
    // A run reads its cells into 16 bits: a value beyond them is held at
    // their limit, and shown as such.
    {kIni, 3, 2147483647,
     "Invalid value 32767 or more in the initial distribution grid ini.asc at row 1, column 4: "
     "its cells must be 0 or 1, or -9999 (no data).\n"},
    {kHs2, 7, -40000,
     "Invalid value -32768 or less in the habitat suitability grid hs2.asc at row 2, column 4: "
     "its cells must be from 0 to 1000, or -9999 (no data).\n"},
    {kIni, 1, -9999, ""},
    {kBarrier, 4, 2,
     "Invalid value 2 in the barrier grid bar.asc at row 2, column 1: its cells must be 0 or 1, "
     "or -9999 (no data).\n"},
    {kBarrier, 5, -5,
     "Invalid value -5 in the barrier grid bar.asc at row 2, column 2: its cells must be 0 or 1, "
     "or -9999 (no data).\n"},
    {kBarrier, 0, -9999, ""},
    {kHs1, 2, 1001,
     "Invalid value 1001 in the habitat suitability grid hs1.asc at row 1, column 3: its cells "
     "must be from 0 to 1000, or -9999 (no data).\n"},
    {kHs1, 9, -1,
     "Invalid value -1 in the habitat suitability grid hs1.asc at row 3, column 2: its cells "
     "must be from 0 to 1000, or -9999 (no data).\n"},
    {kHs2, 4, -9998,
     "Invalid value -9998 in the habitat suitability grid hs2.asc at row 2, column 1: its cells "
     "must be from 0 to 1000, or -9999 (no data).\n"},
    {kHs1, 0, -9999, ""},
    {kHs2, 1, 1000, ""},
    {kHs2, 1, 0, ""},
};

void apply(const Case& c, Landscape& land) {
  std::vector<int>* grids[] = {&land.ini, &land.barrier, &land.hs1, &land.hs2};
  (*grids[c.grid])[static_cast<size_t>(c.cell)] = c.value;
}

TEST(InputValues, TheEntryPointRefusesValuesOutsideEachGridsRules) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.message) + " value " + std::to_string(c.value));
    TempDir dir;
    Landscape land;
    apply(c, land);
    land.write(dir);
    const auto home = std::filesystem::current_path();
    std::filesystem::current_path(dir.file(""));
    int seed = 3;
    svSetSeed(&seed);
    std::string name = "params.txt";
    char* argument[] = {&name[0]};
    int result = 12345;
    console::beginCapture();
    svMigrate(argument, &result);
    const std::string console = console::takeCapture();
    int off = -1;
    svSetSeed(&off);
    std::filesystem::current_path(home);
    if (c.message[0] == '\0') {
      EXPECT_EQ(result, 2) << console;
      EXPECT_TRUE(std::filesystem::exists(dir.file("out/out_summary.txt")));
      continue;
    }
    EXPECT_EQ(result, -1);
    EXPECT_NE(console.find(c.message), std::string::npos) << console;
    EXPECT_NE(console.find("Sporvel simulation aborted...\n"), std::string::npos) << console;
    // Refused before the replicate's counts were made: no summary with counts
    // such as an occupiedCount of -1.
    EXPECT_FALSE(std::filesystem::exists(dir.file("out/out_summary.txt")));
  }
}

// The batch reads its inputs once for all its runs, from files or from a
// caller's memory: the same rules, the same messages.
TEST(InputValues, TheBatchRefusesThemFromFilesAndFromMemory) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.message) + " value " + std::to_string(c.value));
    TempDir dir;
    Landscape land;
    apply(c, land);
    land.write(dir);
    MemoryInputs memory;
    const auto grid = [](const std::vector<int>& cells) {
      MemoryInputs::Grid g;
      g.cells = cells.data();
      g.header = GridHeader{3, 4, 0, 0, 1, codes::kNoData};
      return g;
    };
    memory.initial = grid(land.ini);
    memory.barrier = grid(land.barrier);
    memory.suitability = {grid(land.hs1), grid(land.hs2)};
    BatchRun run;
    run.dispKernel = {1.0};
    run.propaguleProd = {1.0};
    run.seed = 4;
    for (RunInputs* source : {static_cast<RunInputs*>(nullptr), static_cast<RunInputs*>(&memory)}) {
      const auto home = std::filesystem::current_path();
      std::filesystem::current_path(dir.file(""));
      std::vector<BatchResult> results;
      GridHeader header{};
      console::beginCapture();
      const bool ok = runBatch("params.txt", source, {run}, BatchRequest{}, results, header);
      const std::string console = console::takeCapture();
      std::filesystem::current_path(home);
      EXPECT_EQ(ok, c.message[0] == '\0') << console;
      if (c.message[0] != '\0') {
        EXPECT_NE(console.find(c.message), std::string::npos) << console;
      }
    }
  }
}

TEST(InputValues, TheToolRefusesThemWithTheSameMessage) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.message) + " value " + std::to_string(c.value));
    TempDir dir;
    Landscape land;
    apply(c, land);
    land.write(dir);
    const std::string log = dir.file("tool.log");
    const std::string command = "cd \"" + dir.file("") + "\" && \"" + SPORVEL_CLI +
                                "\" migrate params.txt --seed 1 >\"" + log + "\" 2>&1";
    const int raw = std::system(command.c_str());
    const std::string out = readFile(log);
    if (c.message[0] == '\0') {
      EXPECT_EQ(raw, 0) << out;
    } else {
      EXPECT_NE(raw, 0);
      EXPECT_NE(out.find(c.message), std::string::npos) << out;
    }
  }
}

TEST(InputValues, TheCheckCountsEveryBadCellAndNamesTheFirst) {
  const int cells[] = {0, 1, -9999, 3, 1, 7, 0, 0};
  EXPECT_EQ(codes::checkInputGrid(codes::InputKind::kIniDist, cells, 3, 4, "a.asc"), "");
  EXPECT_EQ(codes::checkInputGrid(codes::InputKind::kIniDist, cells, 8, 4, "a.asc"),
            "Invalid value 3 in the initial distribution grid a.asc at row 1, column 4 (2 such "
            "cells): its cells must be 0 or 1, or -9999 (no data).\n");
  EXPECT_EQ(codes::checkInputGrid(codes::InputKind::kSuitability, cells, 8, 2, "h.asc"), "");
  EXPECT_EQ(codes::checkInputGrid(codes::InputKind::kBarrier, cells + 4, 4, 2, "b.asc"),
            "Invalid value 7 in the barrier grid b.asc at row 1, column 2: its cells must be 0 or "
            "1, or -9999 (no data).\n");
}

// The check of 16-bit cells gives the int check's message for every value
// that fits them; a cell at a limit of int16 holds what the reader
// saturated, and the message says so.
TEST(InputValues, The16BitCheckSaysWhatASaturatedCellStandsFor) {
  using codes::InputKind;
  struct Case {
    InputKind kind;
    std::vector<int> cells;
    int cols;
    const char* message;  // null: the int check's (no cell at a limit)
  };
  const std::vector<Case> cases = {
      {InputKind::kIniDist, {0, 1, -9999, 3, 1, 7, 0, 0}, 4, nullptr},
      {InputKind::kSuitability, {0, 1000, -9999, 500}, 2, nullptr},
      {InputKind::kBarrier, {0, 1, -32767, 32766}, 2, nullptr},
      {InputKind::kSuitability, {-9999, 1001}, 2, nullptr},
      {InputKind::kSuitability,
       {0, 32767, 1001},
       3,
       "Invalid value 32767 or more in the habitat suitability grid g.asc at row 1, column 2 (2 "
       "such cells): its cells must be from 0 to 1000, or -9999 (no data).\n"},
      {InputKind::kIniDist,
       {1, 0, -32768, 32767},
       2,
       "Invalid value -32768 or less in the initial distribution grid g.asc at row 2, column 1 (2 "
       "such cells): its cells must be 0 or 1, or -9999 (no data).\n"},
      {InputKind::kBarrier,
       {0, 0, 0, 32767},
       2,
       "Invalid value 32767 or more in the barrier grid g.asc at row 2, column 2: its cells must "
       "be 0 or 1, or -9999 (no data).\n"},
      // Only the first bad cell is shown: a saturated one after it changes nothing.
      {InputKind::kBarrier,
       {5, -32768},
       2,
       "Invalid value 5 in the barrier grid g.asc at row 1, column 1 (2 such cells): its cells "
       "must be 0 or 1, or -9999 (no data).\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message != nullptr ? c.message : "as the int check");
    const std::vector<std::int16_t> narrow(c.cells.begin(), c.cells.end());
    const std::string got =
        codes::checkInputGrid(c.kind, narrow.data(), narrow.size(), c.cols, "g.asc");
    if (c.message == nullptr) {
      EXPECT_EQ(got,
                codes::checkInputGrid(c.kind, c.cells.data(), c.cells.size(), c.cols, "g.asc"));
    } else {
      EXPECT_EQ(got, c.message);
    }
  }
  // The int check shows a value of 32767 as it is.
  const int limit[] = {32767};
  EXPECT_EQ(codes::checkInputGrid(InputKind::kBarrier, limit, 1, 1, "g.asc"),
            "Invalid value 32767 in the barrier grid g.asc at row 1, column 1: its cells must be "
            "0 or 1, or -9999 (no data).\n");
}

// Each name is checked in the order a run writes them, and the first one
// over 127 bytes is named.
TEST(OutputNames, ComposedWithTheirLimit) {
  struct NameCase {
    std::string simulName;
    int replicateNb, number;
    bool fullOutput;
    std::string tooLong;  // empty: every name fits
  };
  const std::string s56(56, 's'), s57(57, 's'), s58(58, 's');
  const std::vector<NameCase> cases = {
      // "<57>/<57>_summary.txt" has 127 bytes, and so the longest name.
      {s57, 1, 1, false, ""},
      // Over the limit, the raster's name is the first (it comes before the summary's).
      {s58, 1, 1, false, s58 + "/" + s58 + "_raster.asc"},
      // Replicate numbers add their digits.
      {s56, 10, 10, false, ""},
      {s57, 10, 10, false, s57 + "/" + s57 + "10_raster.asc"},
      // The last step grid "<56>/<56>_step_3099.asc" has 127 bytes.
      {s56, 1, 1, true, ""},
      {s57, 1, 1, true, s57 + "/" + s57 + "_step_3099.asc"},
      {std::string(128, 'x'), 1, 1, false, std::string(128, 'x')},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.simulName.size());
    codes::OutputNames names;
    const std::string message = codes::composeOutputNames(c.simulName, c.replicateNb, c.number, 30,
                                                          99, c.fullOutput, ".asc", names);
    if (c.tooLong.empty()) {
      EXPECT_EQ(message, "");
    } else {
      EXPECT_EQ(message, "File name too long (over 127 characters): " + c.tooLong + "\n");
    }
  }
  codes::OutputNames names;
  ASSERT_EQ(codes::composeOutputNames("run", 3, 2, 2, 5, true, ".tif", names), "");
  EXPECT_EQ(names.replicate, "run2");
  EXPECT_EQ(names.stats, "run/run2_stats.txt");
  EXPECT_EQ(names.raster, "run/run2_raster.tif");
  EXPECT_EQ(names.summary, "run/run2_summary.txt");
  EXPECT_EQ(names.lastStep, "run/run2_step_205.tif");
  ASSERT_EQ(codes::composeOutputNames("run", 1, 1, 2, 5, false, ".asc", names), "");
  EXPECT_EQ(names.replicate, "run");
  EXPECT_EQ(names.lastStep, "");
}

}  // namespace
}  // namespace sporvel
