// Bad input at the three entry points, through their C interface: for every
// malformed input the exact message, the result, the files left behind
// (nothing beyond what is expected) and the file handles (none left open).
// Then the extremes that must either work or fail cleanly.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "console/console.h"
#include "random/random.h"
#include "sporvel.h"
#include "test_support.h"

namespace sporvel {
namespace {

namespace fs = std::filesystem;
using testsupport::readFile;
using testsupport::writeFile;

// This closes the console text of a failed svMigrate call, after the message that names the cause.
// The genClust and validate tests expect their message alone, so this text is added just for
// migration runs.
const std::string kAbort = "Sporvel simulation aborted...\n";
constexpr int kIntMax = std::numeric_limits<int>::max();

// Counts the entries of this process's descriptor directory. The descriptor that the iteration
// itself holds is counted too, but it is there on both counts in Workspace::call, so it cancels
// out and a difference means a handle was left open or closed by the call.
size_t openHandles() {
  size_t n = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++n;
  }
  return n;
}

std::string repeat(char c, size_t n) { return std::string(n, c); }

// Takes columns before rows, the reverse of gridHeader, so 4, 3 gives "ncols 4" and "nrows 3". The
// cells are appended as they come and are not counted against the size, which lets a test build a
// grid whose data disagrees with its header. The no-data value is text for the same reason.
std::string gridText(int cols, int rows, const std::string& cells,
                     const std::string& nodata = "-9999") {
  testsupport::GridHeader header;
  header.noData = nodata;
  return testsupport::gridHeader(rows, cols, header) + cells;
}

// Puts a carriage return before each line feed. The text must have plain line feeds: one that
// already has carriage returns would get a second one on each line.
std::string crlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// Counts line feeds, so a last line without its line end is not counted.
size_t lineCount(const std::string& text) {
  size_t n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

// A scratch directory that is the working directory during each call, so
// that every name in the inputs, and so in the messages, is relative. Inputs
// are registered; everything else found afterwards is output.
class Workspace {
 public:
  // Writes the file, replacing one of that name, and registers it. Calling it again for the same
  // name is fine, since the names are a set.
  void put(const std::string& name, const std::string& text) {
    writeFile(dir_.file(name), text);
    inputs_.insert(name);
  }
  void putDirectory(const std::string& name) {
    fs::create_directories(dir_.file(name));
    inputs_.insert(name);
  }
  // The link is deliberately absent from the registered inputs, so outputs() lists it. Tests that
  // link an output name to /dev/full therefore expect that name among the outputs, whether or not
  // the run wrote anything through it.
  void putLink(const std::string& name, const std::string& target) {
    fs::create_symlink(target, dir_.file(name));
  }
  void remove(const std::string& name) {
    fs::remove_all(dir_.file(name));
    // Once forgotten, the name counts as output if something by that name is there after the call.
    inputs_.erase(name);
  }
  std::string path(const std::string& name) const { return dir_.file(name); }
  std::string text(const std::string& name) const { return readFile(dir_.file(name)); }

  // Runs the call from the directory; the console text is returned, and the
  // open file handles must be the same before and after.
  std::string call(const std::function<void()>& body) {
    const auto previous = fs::current_path();
    fs::current_path(dir_.file("."));
    // The count is taken before the capture begins and again after it ends, so handles that the
    // capture may hold in between do not enter the comparison. Both counts are taken inside the
    // scratch directory, and the old working directory is restored before the check.
    const size_t before = openHandles();
    console::beginCapture();
    body();
    std::string text = console::takeCapture();
    const size_t after = openHandles();
    fs::current_path(previous);
    EXPECT_EQ(after, before) << "file handles left open";
    return text;
  }

  // Every file or directory that is not an input, by relative name.
  std::set<std::string> outputs() const {
    // Names are relative to the scratch directory with forward slashes, in the form the tests pass
    // to put. A registered directory hides only itself: with "out" registered, "out/out_stats.txt"
    // is still reported.
    std::set<std::string> found;
    const fs::path root = dir_.file(".");
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
      const std::string name = it->path().lexically_relative(root).generic_string();
      if (inputs_.count(name) == 0) found.insert(name);
      // A link is listed under its own name but not entered, so nothing outside the scratch
      // directory can appear in the result.
      if (it->is_symlink()) it.disable_recursion_pending();
    }
    return found;
  }

 private:
  testsupport::TempDir dir_;
  std::set<std::string> inputs_;
};

// ---- Migration runs ------------------------------------------------------

const std::string kIni = gridText(4, 3, "1 0 0 0\n1 1 0 -9999\n0 0 0 0\n");
const std::string kHs1 = gridText(4, 3, "1000 500 0 200\n1000 1000 700 300\n0 0 900 100\n");
// Differs from the first step's grid in one cell: row 2, column 1 falls from 1000 to 0. That cell
// is occupied in the initial grid, so the second environmental step has a real change to process.
const std::string kHs2 = gridText(4, 3, "1000 500 0 200\n0 1000 700 300\n0 0 900 100\n");
const std::string kBar = gridText(4, 3, "0 0 1 0\n0 0 1 0\n0 0 0 0\n");

// The parameter file as key and value lines, in order; the kernel and seed
// production lines follow their keys.
struct Migration {
  std::vector<std::pair<std::string, std::string>> keys = {
      {"nrRows", "3"},    {"nrCols", "4"},      {"iniDist", "ini"}, {"hsMap", "hs"},
      {"barrier", "bar"}, {"envChgSteps", "2"}, {"dispSteps", "3"}, {"dispDist", "1"},
      {"iniMatAge", "1"}, {"fullMatAge", "2"},  {"lddFreq", "0.5"}, {"simulName", "out"}};
  // Holds the whole line, keyword included, so that a test can also give a line with a wrong count
  // of values. The same goes for the seed production line.
  std::string kernel = "dispKernel 1.0";
  std::string seeds = "propaguleProd 0.5";
  // Grid files by the name they get on disk. The parameter file gives "hs" and "ini" without an
  // ending; the step number and ".asc" are added, so two environmental steps need hs1.asc and
  // hs2.asc.
  std::map<std::string, std::string> files = {
      {"ini.asc", kIni}, {"hs1.asc", kHs1}, {"hs2.asc", kHs2}, {"bar.asc", kBar}};
  bool outDir = true;

  // Replaces the value where the key stands, so the line numbers of the others do not move. A key
  // not yet in the list goes to the end, after the seed production line and simulName.
  void set(const std::string& key, const std::string& value) {
    for (auto& kv : keys)
      if (kv.first == key) {
        kv.second = value;
        return;
      }
    keys.emplace_back(key, value);
  }
  // Builds the 12 default keys into 14 lines, because the kernel has to come directly after
  // dispDist and the seed production directly after fullMatAge.
  std::string paramText() const {
    std::string text;
    for (const auto& [key, value] : keys) {
      text += key + " " + value + "\n";
      if (key == "dispDist") text += kernel + "\n";
      if (key == "fullMatAge") text += seeds + "\n";
    }
    return text;
  }
};

struct MigrationRun {
  int result;
  std::string console;
  std::set<std::string> outputs;
};

// Writes the inputs, runs svMigrate once and gathers what it left. A non-null rawParams replaces
// the text built from m, while the grids of m are still written, so a parameter file case fails
// for its own reason and not for want of a grid.
MigrationRun runMigration(Workspace& w, const Migration& m, const std::string* rawParams = nullptr,
                          const std::function<void(Workspace&)>& prepare = nullptr) {
  w.put("params.txt", rawParams != nullptr ? *rawParams : m.paramText());
  for (const auto& [name, text] : m.files) w.put(name, text);
  if (m.outDir) w.putDirectory("out");
  // Comes after all inputs are in place, so that a test can remove or replace one of them, or put
  // a link inside the output directory.
  if (prepare) prepare(w);
  int seed = 99;
  svSetSeed(&seed);
  // Neither a failure (-1) nor a step count used here, so a call that leaves the result unset is
  // noticed.
  int result = 12345;
  std::string name = "params.txt";
  char* argument[] = {&name[0]};
  const std::string console = w.call([&] { svMigrate(argument, &result); });
  // The seed outlives the call, so the 99 is replaced afterwards and does not carry over into a
  // later test of the same process.
  int off = -1;
  svSetSeed(&off);
  return {result, console, w.outputs()};
}

// The console text of a run named "out" up to the start of environmental step upTo. progress(1) is
// the title line and "  1...". A test that changes simulName cannot use it.
std::string progress(int upTo) {
  std::string text = "Running Sporvel simulation out.\n";
  for (int j = 1; j <= upTo; ++j) text += "  " + std::to_string(j) + "...\n";
  return text;
}

// The full console text of a successful run with the default two environmental steps; a run that
// fails while writing its final files has printed this much too.
const std::string kRan =
    progress(2) + "All dispersal steps completed. Final output in progress...\n";

// The files of a single replicate without step grids. The directory "out" is not among them,
// because runMigration registers it as an input.
const std::set<std::string> kAllOutputs = {"out/out_raster.asc", "out/out_stats.txt",
                                           "out/out_summary.txt"};

TEST(BadInput, ParameterFiles) {
  // Used by the case that lowers the initial maturity. There, ages 5 to 6 give one seed production
  // value, for age 5; the later iniMatAge 1 would need values from age 1 on, so the file is
  // refused for ages 1 to 5.
  const std::string good = Migration().paramText();
  const struct {
    const char* name;
    std::string text;
    std::string message;  // before the abort message
  } cases[] = {
      {"empty file", "", "No number of rows specified in parameter file params.txt\n"},
      {"blank line only", "   \n", "Unknown parameter on line 1 in parameter file params.txt\n"},
      {"binary bytes", "\x01\x02\xff\xfe\n",
       "Unknown parameter on line 1 in parameter file params.txt\n"},
      {"NUL first", std::string("\0nrRows 3\n", 10),
       "Unknown parameter on line 1 in parameter file params.txt\n"},
      {"keyword in other case", "NRROWS 3\n",
       "Unknown parameter on line 1 in parameter file params.txt\n"},
      {"keyword cut at the end", "nrRows 3\nnrCo",
       "Unknown parameter on line 2 in parameter file params.txt\n"},
      {"value missing at the end", "nrRows 3\nnrCols",
       "Invalid number of columns on line 2 in parameter file params.txt\n"},
      {"rows beyond 32 bits", "nrRows 4294967299\n",
       "Invalid number of rows on line 1 in parameter file params.txt\n"},
      {"rows negative beyond 32 bits", "nrRows -99999999999999999999\n",
       "Invalid number of rows on line 1 in parameter file params.txt\n"},
      {"replicates beyond 32 bits", "replicateNb 2147483648\n",
       "Invalid value for replicateNb parameter on line 1 in parameter file params.txt\n"},
      {"maximum distance beyond 32 bits", "lddMaxDist 9999999999\n",
       "Invalid maximum long-distance dispersal value on line 1 in parameter file params.txt\n"},
      {"frequency beyond single precision", "lddFreq 1e39\n",
       "Invalid long-distance dispersal frequency on line 1 in parameter file params.txt\n"},
      {"frequency not a number", "lddFreq nan\n",
       "Invalid long-distance dispersal frequency on line 1 in parameter file params.txt\n"},
      {"name over 127 characters", "simulName " + repeat('s', 128) + "\n",
       "Invalid output file name on line 1 in parameter file params.txt\n"},
      // A line over 1023 characters arrives in pieces; the first piece's word
      // is too long for the name, which is refused, not cut.
      {"line over 1023 characters", "nrRows 3\niniDist " + repeat('i', 1500) + "\n",
       "Invalid initial distribution file name on line 2 in parameter file params.txt\n"},
      {"unknown line over 1023 characters", "nrRows 3\n" + repeat('#', 3000) + "\n",
       "Unknown parameter on line 2 in parameter file params.txt\n"},
      {"second piece of a long line", "simulName out" + repeat(' ', 1100) + "x\n",
       "Unknown parameter on line 2 in parameter file params.txt\n"},
      {"kernel missing at the end", "nrRows 3\ndispDist 2\n",
       "Dispersal kernel expected on line 3 in parameter file params.txt\n"},
      {"kernel cut in the word", "nrRows 3\ndispDist 2\ndispKer",
       "Dispersal kernel expected on line 3 in parameter file params.txt\n"},
      {"kernel cut in an exponent", "nrRows 3\ndispDist 2\ndispKernel 0.5 1e",
       "Invalid dispersal kernel values on line 3 in parameter file params.txt.\n"},
      {"kernel cut after a sign", "nrRows 3\ndispDist 3\ndispKernel 0.5 0.25 -",
       "Invalid dispersal kernel values on line 3 in parameter file params.txt.\n"},
      {"seed production cut", "fullMatAge 4\npropaguleProd 0.5 0.",
       "Invalid seed production probability on line 2 in parameter file params.txt\n"},
      {"kernel of two billion entries", "dispDist 2000000000\ndispKernel 1 1 1\n",
       "Invalid dispersal kernel values on line 2 in parameter file params.txt.\n"},
      {"initial maturity lowered after the seed production line",
       good + "iniMatAge 5\nfullMatAge 6\npropaguleProd 1\niniMatAge 4\niniMatAge 1\n",
       "Seed production probabilities for ages 1 to 5 expected in parameter file params.txt (an "
       "iniMatAge line after the fullMatAge line lowered the initial maturity age)\n"},
      {"required key missing", "nrRows 3\nnrCols 4\n",
       "No initial distribution file name specified in parameter file params.txt\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Workspace w;
    const MigrationRun run = runMigration(w, Migration(), &c.text);
    EXPECT_EQ(run.result, -1);
    EXPECT_EQ(run.console, c.message + kAbort);
    // A refused parameter file must leave even the prepared output directory empty.
    EXPECT_EQ(run.outputs, std::set<std::string>());
  }
}

TEST(BadInput, ParameterFileThatCannotBeRead) {
  const struct {
    const char* name;
    // Runs after params.txt was written with good text, so each case first takes that file away
    // and then puts its own obstacle in its place.
    std::function<void(Workspace&)> prepare;
    std::string message;
  } cases[] = {
      {"missing", [](Workspace& w) { w.remove("params.txt"); },
       "Can't open parameter file params.txt\n"},
      // A directory opens but yields no line, as an empty file does.
      {"a directory",
       [](Workspace& w) {
         w.remove("params.txt");
         w.putDirectory("params.txt");
       },
       "No number of rows specified in parameter file params.txt\n"},
      {"a dangling link",
       [](Workspace& w) {
         w.remove("params.txt");
         w.putLink("params.txt", "nowhere");
       },
       "Can't open parameter file params.txt\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Workspace w;
    const MigrationRun run = runMigration(w, Migration(), nullptr, c.prepare);
    EXPECT_EQ(run.result, -1);
    EXPECT_EQ(run.console, c.message + kAbort);
    std::set<std::string> expected;
    // The link was made by the test but is not a registered input, so it shows up here even though
    // the run wrote nothing.
    if (std::string(c.name) == "a dangling link") expected.insert("params.txt");
    EXPECT_EQ(run.outputs, expected);
  }
}

// A defect of a grid file: how the file is made from the good text, and the
// message, with %s for the file name.
struct GridDefect {
  const char* name;
  // kText rewrites the good text with make. For the other two kinds make is null and must not be
  // called: the file is left out, or a directory takes its name.
  enum Kind { kText, kMissing, kDirectory } kind;
  std::function<std::string(const std::string&)> make;
  const char* message;
};

// A text that lacks the part to be replaced fails the test at once. Otherwise the defect would
// quietly vanish and a good grid would be tested under its name.
std::string replaceFirst(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Steps past six line ends, the length of a grid header, so a defect can keep the header and
// supply its own cells. The text must have all six lines.
std::string headerOf(const std::string& grid) {
  size_t at = 0;
  for (int line = 0; line < 6; ++line) at = grid.find('\n', at) + 1;
  return grid.substr(0, at);
}

// Shared by every grid that the three entry points read. The good text must be 4 columns by 3
// rows, because several defects replace "ncols 4" or "nrows 3" or bring cells for that size. The
// oversized counts are chosen to look right if cut to 32 bits: 4294967300 less 2^32 is 4, and
// -4294967293 plus 2^32 is 3. A reader that wrapped them would accept the file.
const std::vector<GridDefect>& gridDefects() {
  static const std::vector<GridDefect> defects = {
      {"missing", GridDefect::kMissing, nullptr, "Can't open data file %s\n"},
      {"a directory", GridDefect::kDirectory, nullptr, "'ncols' expected in data file %s.\n"},
      {"empty", GridDefect::kText, [](const std::string&) { return std::string(); },
       "'ncols' expected in data file %s.\n"},
      {"columns differ", GridDefect::kText,
       [](const std::string& g) { return replaceFirst(g, "ncols 4", "ncols 5"); },
       "Invalid number of columns in data file %s\n"},
      {"rows differ", GridDefect::kText,
       [](const std::string& g) { return replaceFirst(g, "nrows 3", "nrows 2"); },
       "Invalid number of rows in data file %s.\n"},
      {"columns beyond 32 bits", GridDefect::kText,
       [](const std::string& g) { return replaceFirst(g, "ncols 4", "ncols 4294967300"); },
       "Invalid number of columns in data file %s\n"},
      {"rows beyond 32 bits", GridDefect::kText,
       [](const std::string& g) { return replaceFirst(g, "nrows 3", "nrows -4294967293"); },
       "Invalid number of rows in data file %s.\n"},
      {"header cut in a key", GridDefect::kText,
       [](const std::string& g) { return g.substr(0, g.find("xllcorner") + 5); },
       "'xllcorner' expected in data file %s\n"},
      {"header cut after the no-data key", GridDefect::kText,
       [](const std::string& g) { return g.substr(0, g.find("NODATA_value") + 12); },
       "'NODATA_value' expected in data file %s\n"},
      {"header cut in the no-data number", GridDefect::kText,
       [](const std::string& g) { return g.substr(0, g.find("NODATA_value") + 14); },
       "'NODATA_value' expected in data file %s\n"},
      {"no-data beyond 32 bits", GridDefect::kText,
       [](const std::string& g) {
         // The key is there and a number follows, so the complaint is about the value and not
         // about a missing key.
         return replaceFirst(g, "NODATA_value -9999", "NODATA_value 99999999999");
       },
       "Invalid value in data file %s\n"},
      // The first 1023 characters of the line are its first piece; the rest
      // is read as the next header line.
      {"header line over 1023 characters", GridDefect::kText,
       [](const std::string& g) {
         // The key and its space take 10 characters, so the first piece ends after 1013 of the
         // 1100 digits. The other 87 digits and the old value arrive as the next line, where the
         // yllcorner key is expected.
         return replaceFirst(g, "xllcorner ", "xllcorner " + repeat('7', 1100) + " ");
       },
       "'yllcorner' expected in data file %s\n"},
      {"one value short", GridDefect::kText,
       [](const std::string& g) { return g.substr(0, g.rfind(' ', g.size() - 3) + 1) + "\n"; },
       "Invalid value in data file %s\n"},
      {"cut after a sign", GridDefect::kText,
       [](const std::string& g) { return g.substr(0, g.rfind(' ', g.size() - 3) + 1) + "-"; },
       "Invalid value in data file %s\n"},
      {"a fraction", GridDefect::kText,
       [](const std::string& g) { return headerOf(g) + "1 0.5 0 0\n1 1 0 1\n0 0 0 0\n"; },
       "Invalid value in data file %s\n"},
      {"a value beyond 32 bits", GridDefect::kText,
       [](const std::string& g) { return headerOf(g) + "1 0 2147483648 0\n1 1 0 1\n0 0 0 0\n"; },
       "Invalid value in data file %s\n"},
      {"binary bytes among the values", GridDefect::kText,
       [](const std::string& g) { return headerOf(g) + "1 0 \x01\x02 0\n1 1 0 1\n0 0 0 0\n"; },
       "Invalid value in data file %s\n"},
  };
  return defects;
}

// Has to come before the run, which writes whatever m.files then holds. For a missing file or a
// directory the entry is erased, so that the run does not write a good file there; the directory
// is made in the workspace right away and counts as an input.
void applyDefect(Migration& m, Workspace& w, const std::string& file, const GridDefect& d) {
  if (d.kind == GridDefect::kText) m.files[file] = d.make(m.files[file]);
  if (d.kind != GridDefect::kText) m.files.erase(file);
  if (d.kind == GridDefect::kDirectory) w.putDirectory(file);
}

std::string withName(const char* format, const std::string& name) {
  return testsupport::withPath(format, name);
}

TEST(BadInput, MigrationGrids) {
  // The initial and barrier grids are read before the statistics file is opened, so their failure
  // leaves nothing. A suitability grid is read after its step number is printed. A bad hs1.asc
  // leaves the header and the initial row, 2 lines; a bad hs2.asc adds the three dispersal steps
  // of step 1, which makes 5.
  const struct {
    const char* file;
    std::string before;  // printed before the reader's message
    std::set<std::string> outputs;
    size_t statsLines;  // lines of the statistics file left
  } roles[] = {
      {"ini.asc", "", {}, 0},
      {"bar.asc", "", {}, 0},
      {"hs1.asc", progress(1), {"out/out_stats.txt"}, 2},
      {"hs2.asc", progress(2), {"out/out_stats.txt"}, 5},
  };
  for (const auto& role : roles) {
    for (const GridDefect& d : gridDefects()) {
      SCOPED_TRACE(std::string(role.file) + ": " + d.name);
      Workspace w;
      Migration m;
      applyDefect(m, w, role.file, d);
      const MigrationRun run = runMigration(w, m);
      EXPECT_EQ(run.result, -1);
      EXPECT_EQ(run.console, role.before + withName(d.message, role.file) + kAbort);
      EXPECT_EQ(run.outputs, role.outputs);
      if (role.statsLines > 0) {
        EXPECT_EQ(lineCount(w.text("out/out_stats.txt")), role.statsLines);
      }
    }
  }
}

// Outputs that cannot be written: the run must fail, never report success.
// Root ignores permissions, so an unwritable directory is made as a path
// through a regular file; a full disk is /dev/full behind a link.
TEST(BadInput, MigrationOutputs) {
  ASSERT_TRUE(fs::exists("/dev/full"));
  const std::string statsFailed = "Could not write statistics file out/out_stats.txt.\n";
  // Makes a prepare function for one name. On Linux, /dev/full can be opened for writing but every
  // write to it fails for lack of space, so the error shows only when buffered data is flushed.
  // The name is captured by value because the function is called after this one has returned.
  const auto full = [](const std::string& name) {
    return [name](Workspace& w) { w.putLink(name, "/dev/full"); };
  };
  // The expected files also pin the order of the final output: a failed final grid leaves no
  // summary behind, while statistics that fail at the close are reported when grid and summary
  // already exist. Step grids are numbered 100 times the environmental step plus the dispersal
  // step, so 102 is the second dispersal step of step 1.
  const struct {
    const char* name;
    std::function<void(Migration&)> change;
    std::function<void(Workspace&)> prepare;  // after the inputs are written
    std::string console;                      // before the abort message
    std::set<std::string> outputs;
  } cases[] = {
      {"missing output directory",
       [](Migration& m) { m.outDir = false; },
       nullptr,
       "Could not open statistics file for writing.\n",
       {}},
      {"output directory is a file",
       [](Migration& m) { m.outDir = false; },
       [](Workspace& w) { w.put("out", "a file\n"); },
       "Could not open statistics file for writing.\n",
       {}},
      {"statistics on a full disk, found at the close", nullptr, full("out/out_stats.txt"),
       kRan + statsFailed, kAllOutputs},
      // Enough rows to fill the stream's buffer during step 1.
      {"statistics on a full disk, found at a row",
       [](Migration& m) { m.set("dispSteps", "99"); },
       full("out/out_stats.txt"),
       "",
       {"out/out_stats.txt"}},
      {"final grid on a full disk",
       nullptr,
       full("out/out_raster.asc"),
       kRan + "Could not write data file out/out_raster.asc completely.\n",
       {"out/out_raster.asc", "out/out_stats.txt"}},
      {"summary on a full disk", nullptr, full("out/out_summary.txt"),
       kRan + "Could not write summary output to file.\n", kAllOutputs},
      {"step grid on a full disk",
       [](Migration& m) { m.set("fullOutput", "true"); },
       full("out/out_step_102.asc"),
       progress(1) + "Could not write data file out/out_step_102.asc completely.\n",
       {"out/out_stats.txt", "out/out_step_101.asc", "out/out_step_102.asc"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Workspace w;
    Migration m;
    if (c.change) c.change(m);
    const MigrationRun run = runMigration(w, m, nullptr, c.prepare);
    EXPECT_EQ(run.result, -1);
    std::set<std::string> outputs = c.outputs;
    // An empty text marks the case where the failing row depends on the size of the stream's
    // buffer. Only the start, the message followed by the abort line, and the absence of the final
    // output line are then checked.
    if (c.console.empty()) {
      EXPECT_EQ(run.console.rfind(progress(1), 0), 0u) << run.console;
      EXPECT_NE(run.console.find(statsFailed + kAbort), std::string::npos) << run.console;
      EXPECT_EQ(run.console.find("Final output"), std::string::npos);
    } else {
      EXPECT_EQ(run.console, c.console + kAbort);
    }
    EXPECT_EQ(run.outputs, outputs);
  }
}

// Root writes into read-only folders: run as root (as on CI), the case runs
// in this program started again as the unprivileged user nobody.
TEST(BadInput, MigrationOutputDirectoryNotWritable) {
  if (geteuid() == 0) {
    const testsupport::TempDir logs;
    const std::string log = logs.file("nobody.log");
    // The path of the running test program, wherever it was started from.
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const std::string command = testsupport::asUnprivilegedUser() + "\"" + self +
                                "\" --gtest_filter=BadInput.MigrationOutputDirectoryNotWritable"
                                " >\"" +
                                log + "\" 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << readFile(log);
    const std::string out = readFile(log);
    // Success of the command is not enough: googletest also exits with 0 when the filter matches
    // no test or when the test is skipped. The log must show that one test ran and passed.
    EXPECT_NE(out.find("[  PASSED  ] 1 test."), std::string::npos) << out;
    EXPECT_EQ(out.find("SKIPPED"), std::string::npos) << out;
    return;
  }
  Workspace w;
  Migration m;
  const MigrationRun run = runMigration(w, m, nullptr, [](Workspace& ws) {
    // Without write permission no file can be created in the directory, but it can still be listed
    // and entered, which outputs() needs after the run.
    fs::permissions(ws.path("out"), fs::perms::owner_read | fs::perms::owner_exec);
  });
  // Write permission is restored before the checks, so that anything in the directory can be
  // deleted together with the workspace.
  fs::permissions(w.path("out"), fs::perms::owner_all);
  EXPECT_EQ(run.result, -1);
  EXPECT_EQ(run.console, "Could not open statistics file for writing.\n" + kAbort);
}

TEST(BadInput, MigrationArguments) {
  Workspace w;
  int result = 12345;
  // The three calls cover a null array, an array whose first name is null, and an empty name. The
  // first two count as no name given; the empty one is taken as a name and fails at the open, so
  // its message ends in an empty file name.
  std::string console = w.call([&] { svMigrate(nullptr, &result); });
  EXPECT_EQ(result, -1);
  EXPECT_EQ(console, "No parameter file given.\n" + kAbort);

  char* none[] = {nullptr};
  // Set again before each call, since the last one left -1 and would hide a call that reports
  // nothing.
  result = 12345;
  console = w.call([&] { svMigrate(none, &result); });
  EXPECT_EQ(result, -1);
  EXPECT_EQ(console, "No parameter file given.\n" + kAbort);

  std::string empty;
  char* emptyName[] = {&empty[0]};
  result = 12345;
  console = w.call([&] { svMigrate(emptyName, &result); });
  EXPECT_EQ(result, -1);
  EXPECT_EQ(console, "Can't open parameter file \n" + kAbort);

  // Without a result argument the run still goes through, and says so.
  Migration m;
  w.put("params.txt", m.paramText());
  for (const auto& [name, text] : m.files) w.put(name, text);
  w.putDirectory("out");
  std::string name = "params.txt";
  char* argument[] = {&name[0]};
  console = w.call([&] { svMigrate(argument, nullptr); });
  EXPECT_EQ(console, kRan);
  EXPECT_EQ(w.outputs(), kAllOutputs);
}

// ---- genClust -------------------------------------------------------------

const std::string kClustHs = gridText(4, 3, "5 5 5 5\n5 0 5 5\n5 5 -9999 5\n");
// The barrier takes one cell that would otherwise be suitable. Of the 12 cells, one has
// suitability 0, one is no-data and one is blocked here, which leaves the 9 that the message about
// too many clusters counts.
const std::string kClustBar = gridText(4, 3, "0 0 0 0\n0 0 1 0\n0 0 0 0\n");

struct ClusterCall {
  // Sizes that fit the grids below. The threshold of 5 equals the highest suitability in them, so
  // the cells holding 5 qualify only because the comparison includes equality.
  int rows = 3, cols = 4, nrClusters = 2, nrSteps = 2, threshold = 5;
  std::string hs = "hs", barrier = "bar", out = "out/gc", ini = "";
  std::map<std::string, std::string> files = {{"hs1.asc", kClustHs},
                                              {"hs2.asc", kClustHs},
                                              {"bar1.asc", kClustBar},
                                              {"bar2.asc", kClustBar}};
};

// The call is taken by value because genClust receives writable pointers to its numbers and names;
// the caller's copy stays as it was. The console text is returned and the files found go into
// outputs, which is overwritten.
std::string genClustRun(Workspace& w, ClusterCall c, std::set<std::string>& outputs,
                        const std::function<void(Workspace&)>& prepare = nullptr) {
  for (const auto& [name, text] : c.files) w.put(name, text);
  w.putDirectory("out");
  if (prepare) prepare(w);
  char* hs[] = {&c.hs[0]};
  char* bar[] = {&c.barrier[0]};
  char* out[] = {&c.out[0]};
  char* ini[] = {&c.ini[0]};
  // A fixed seed makes the drawn clusters repeatable, so two calls with equal inputs can be
  // compared file by file.
  int seed = 5;
  svSetSeed(&seed);
  const std::string console = w.call([&] {
    genClust(&c.rows, &c.cols, &c.nrClusters, &c.nrSteps, &c.threshold, hs, bar, out, ini);
  });
  int off = -1;
  svSetSeed(&off);
  outputs = w.outputs();
  return console;
}

const std::string kClustRunning = "Running the genetic clusters migration simulation.\n";

TEST(BadInput, GenClustGrids) {
  // Grids of step 1 are read before the running line is printed, so a defect there leaves no
  // output. Those of step 2 are read after "  2...", when the initial clusters (gc0) and the
  // result of step 1 (gc1) are already on disk.
  const struct {
    const char* file;
    std::string before;
    std::set<std::string> outputs;
  } roles[] = {
      {"hs1.asc", "", {}},
      {"bar1.asc", "", {}},
      {"hs2.asc", kClustRunning + "  1...\n  2...\n", {"out/gc0.asc", "out/gc1.asc"}},
      {"bar2.asc", kClustRunning + "  1...\n  2...\n", {"out/gc0.asc", "out/gc1.asc"}},
  };
  for (const auto& role : roles) {
    for (const GridDefect& d : gridDefects()) {
      SCOPED_TRACE(std::string(role.file) + ": " + d.name);
      Workspace w;
      ClusterCall c;
      Migration holder;  // applyDefect works on a file map
      // The default migration grids are replaced as a whole, so only genClust's own files are
      // written in the end.
      holder.files = c.files;
      applyDefect(holder, w, role.file, d);
      c.files = holder.files;
      std::set<std::string> outputs;
      const std::string console = genClustRun(w, c, outputs);
      EXPECT_EQ(console, role.before + withName(d.message, role.file));
      EXPECT_EQ(outputs, role.outputs);
    }
  }
  // The initial cluster grid, read instead of drawn.
  for (const GridDefect& d : gridDefects()) {
    SCOPED_TRACE(std::string("ini.asc: ") + d.name);
    Workspace w;
    ClusterCall c;
    c.ini = "ini.asc";
    Migration holder;
    holder.files = c.files;
    // A good grid for the defects to start from, with the same 4 by 3 size as the others. It is
    // read before the running line, so a defect leaves neither that line nor a file.
    holder.files["ini.asc"] = gridText(4, 3, "1 0 0 0\n0 0 0 0\n0 0 0 2\n");
    applyDefect(holder, w, "ini.asc", d);
    c.files = holder.files;
    std::set<std::string> outputs;
    EXPECT_EQ(genClustRun(w, c, outputs), withName(d.message, "ini.asc"));
    EXPECT_EQ(outputs, std::set<std::string>());
  }
}

TEST(BadInput, GenClustArguments) {
  const std::string missing = "genClust: an argument is missing.\n";
  {
    Workspace w;
    // One number and one name serve for every argument, since the check for missing ones has to
    // come before any use. If a file were opened first, the console would show a message about "x"
    // instead.
    int n = 3;
    std::string s = "x";
    char* name[] = {&s[0]};
    char* none[] = {nullptr};
    EXPECT_EQ(w.call([&] { genClust(nullptr, &n, &n, &n, &n, name, name, name, name); }), missing);
    EXPECT_EQ(w.call([&] { genClust(&n, &n, &n, &n, nullptr, name, name, name, name); }), missing);
    EXPECT_EQ(w.call([&] { genClust(&n, &n, &n, &n, &n, nullptr, name, name, name); }), missing);
    EXPECT_EQ(w.call([&] { genClust(&n, &n, &n, &n, &n, name, name, name, none); }), missing);
    EXPECT_EQ(w.outputs(), std::set<std::string>());
  }
  const std::string running = kClustRunning + "  1...\n  2...\ndone.\n";
  // Names are completed by the step number and ".asc" before use, so an empty suitability name
  // asks for "1.asc". The same addition makes the long output name fail: "out/" and 123 letters
  // are exactly 127 characters, and "0.asc" takes it to 132. With a step count of -1 only the
  // initial grid is written.
  const struct {
    const char* name;
    std::function<void(ClusterCall&)> change;
    std::string console;
    std::set<std::string> outputs;
    std::function<void(Workspace&)> prepare;
  } cases[] = {
      {"empty suitability name",
       [](ClusterCall& c) { c.hs = ""; },
       "Can't open data file 1.asc\n",
       {},
       nullptr},
      {"empty barrier name",
       [](ClusterCall& c) { c.barrier = ""; },
       "Can't open data file 1.asc\n",
       {},
       nullptr},
      // An empty output name writes "0.asc", "1.asc", ... into the working
      // directory: accepted as given.
      {"empty output name",
       [](ClusterCall& c) { c.out = ""; },
       running,
       {"0.asc", "1.asc", "2.asc"},
       nullptr},
      {"negative rows",
       [](ClusterCall& c) { c.rows = -3; },
       "Invalid grid size: -3 rows and 4 columns.\n",
       {},
       nullptr},
      {"rows disagree with the files",
       [](ClusterCall& c) { c.rows = 4; },
       "Invalid number of rows in data file hs1.asc.\n",
       {},
       nullptr},
      {"zero columns",
       [](ClusterCall& c) { c.cols = 0; },
       "Invalid number of columns in data file hs1.asc\n",
       {},
       nullptr},
      {"more clusters than cells",
       [](ClusterCall& c) { c.nrClusters = kIntMax; },
       "Cannot draw 2147483647 initial clusters: only 9 cells can hold one (suitability at "
       "least 5 in hs1.asc, no barrier in bar1.asc).\n",
       {},
       nullptr},
      {"negative clusters",
       [](ClusterCall& c) { c.nrClusters = -4; },
       running,
       {"out/gc0.asc", "out/gc1.asc", "out/gc2.asc"},
       nullptr},
      {"no steps",
       [](ClusterCall& c) { c.nrSteps = -1; },
       kClustRunning + "done.\n",
       {"out/gc0.asc"},
       nullptr},
      {"output directory is a file",
       [](ClusterCall& c) { c.out = "plain/gc"; },
       "Can't open data file plain/gc0.asc for writing.\n",
       {},
       [](Workspace& w) { w.put("plain", "a file\n"); }},
      {"output directory missing",
       [](ClusterCall& c) { c.out = "absent/gc"; },
       "Can't open data file absent/gc0.asc for writing.\n",
       {},
       nullptr},
      {"output name too long",
       [](ClusterCall& c) { c.out = "out/" + repeat('g', 123); },
       "File name too long (over 127 characters): out/" + repeat('g', 123) + "0.asc\n",
       {},
       nullptr},
      {"drawn clusters on a full disk",
       [](ClusterCall&) {},
       "Could not write data file out/gc0.asc completely.\n",
       {"out/gc0.asc"},
       [](Workspace& w) { w.putLink("out/gc0.asc", "/dev/full"); }},
      {"step grid on a full disk",
       [](ClusterCall&) {},
       kClustRunning + "  1...\n  2...\nCould not write data file out/gc2.asc completely.\n",
       {"out/gc0.asc", "out/gc1.asc", "out/gc2.asc"},
       [](Workspace& w) { w.putLink("out/gc2.asc", "/dev/full"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Workspace w;
    ClusterCall call;
    c.change(call);
    std::set<std::string> outputs;
    EXPECT_EQ(genClustRun(w, call, outputs, c.prepare), c.console);
    EXPECT_EQ(outputs, c.outputs);
  }
}

// ---- validate -------------------------------------------------------------

const std::string kClusterGrid =
    "ncols 4\nnrows 3\nxllcorner 100\nyllcorner 200\ncellsize 10\nNODATA_value -9999\n"
    "1 1 0 2\n1 -9999 0 2\n3 3 0 2\n";
// Each point lies in the centre of a cell that holds its own cluster. Point 1 at 105, 225 is
// column 1 of the top row, since the grid starts at x 100 and its three rows of 10 reach from y
// 200 up to 230. Point 2 is the last column of that row, point 3 the first column of the bottom
// row.
const std::string kPoints = "id x y cluster\n1 105 225 1\n2 135 225 2\n3 105 205 3\n";

// The defaults match the points and the grid above: three data lines after the header, and cluster
// ids 1 to 3.
struct ValidateCall {
  std::string data = "points.txt", grid = "clusters.asc";
  int nrPoints = 3, nrClusters = 3;
  int rows = 3, cols = 4;  // the size an earlier call left
};

// The two accuracies validate reports, both -1 when it fails, and what it printed.
struct ValidateRun {
  double result[2];
  std::string console;
};

// The cluster grid is written unless grid is null.
ValidateRun validateRun(Workspace& w, ValidateCall c, const std::string& points,
                        const std::string* grid = &kClusterGrid) {
  w.put("points.txt", points);
  if (grid != nullptr) w.put("clusters.asc", *grid);
  // These are exported variables of the library, so they keep their values after the call. They
  // are set every time, which keeps one test from depending on the size another left.
  nrRows = c.rows;
  nrCols = c.cols;
  char* data[] = {&c.data[0]};
  char* clust[] = {&c.grid[0]};
  // Neither value can be an accuracy or the failure mark, so a result that was never written
  // stands out.
  ValidateRun run{{12.0, 34.0}, ""};
  run.console = w.call([&] { validate(data, &c.nrPoints, clust, &c.nrClusters, run.result); });
  EXPECT_EQ(w.outputs(), std::set<std::string>()) << "validate writes nothing";
  return run;
}

TEST(BadInput, ValidateObservationFile) {
  const struct {
    const char* name;
    std::string text;
    std::string message;
  } cases[] = {
      {"empty", "", "No data in file points.txt.\n"},
      {"header only", "id x y cluster\n", "Invalid number of data points in file points.txt.\n"},
      {"header without line end", "id x y cluster",
       "Invalid number of data points in file points.txt.\n"},
      {"one line short", "id x y cluster\n1 105 225 1\n2 135 225 2\n",
       "Invalid number of data points in file points.txt.\n"},
      {"cut in the last line", "id x y cluster\n1 105 225 1\n2 135 225 2\n3 105 2",
       "Invalid data format in file points.txt.\n"},
      {"cut in an exponent", "id x y cluster\n1 105 225 1\n2 135 225 2\n3 105 2e",
       "Invalid data format in file points.txt.\n"},
      {"a field missing", "id x y cluster\n1 105 225\n2 135 225 2\n3 105 205 3\n",
       "Invalid data format in file points.txt.\n"},
      {"a word for a number", "id x y cluster\n1 105 north 1\n2 135 225 2\n3 105 205 3\n",
       "Invalid data format in file points.txt.\n"},
      {"an id beyond 32 bits", "id x y cluster\n4294967297 105 225 1\n2 135 225 2\n3 105 205 3\n",
       "Invalid data format in file points.txt.\n"},
      {"a cluster beyond 32 bits", "id x y cluster\n1 105 225 4294967297\n2 135 225 2\n3 1 2 3\n",
       "Invalid data format in file points.txt.\n"},
      {"a cluster out of range", "id x y cluster\n1 105 225 1\n2 135 225 4\n3 105 205 3\n",
       "Invalid cluster id 4 on line 3 of data file points.txt: ids must lie from 1 to 3.\n"},
      {"a cluster of 0", "id x y cluster\n1 105 225 0\n2 135 225 2\n3 105 205 3\n",
       "Invalid cluster id 0 on line 2 of data file points.txt: ids must lie from 1 to 3.\n"},
      // The second piece of a line over 1023 characters is read as the next
      // point line.
      {"line over 1023 characters",
       "id x y cluster\n1 105 225 1" + repeat(' ', 1100) + "9\n2 135 225 2\n3 105 205 3\n",
       "Invalid data format in file points.txt.\n"},
      {"binary bytes", "id x y cluster\n\x01\x02\x03\n2 135 225 2\n3 105 205 3\n",
       "Invalid data format in file points.txt.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Workspace w;
    const ValidateRun run = validateRun(w, ValidateCall(), c.text);
    EXPECT_EQ(run.result[0], -1.0);
    EXPECT_EQ(run.result[1], -1.0);
    EXPECT_EQ(run.console, c.message);
  }
  {
    SCOPED_TRACE("missing");
    Workspace w;
    ValidateCall c;
    c.data = "absent.txt";
    const ValidateRun run = validateRun(w, c, kPoints);
    EXPECT_EQ(run.result[0], -1.0);
    EXPECT_EQ(run.console, "Can't open data file absent.txt.\n");
  }
  {
    SCOPED_TRACE("a directory");
    Workspace w;
    // A directory can be opened but gives no line, so it is reported like an empty file and not as
    // one that cannot be opened.
    w.putDirectory("dir");
    ValidateCall c;
    c.data = "dir";
    const ValidateRun run = validateRun(w, c, kPoints);
    EXPECT_EQ(run.result[0], -1.0);
    EXPECT_EQ(run.console, "No data in file dir.\n");
  }
}

TEST(BadInput, ValidateClusterGrid) {
  for (const GridDefect& d : gridDefects()) {
    // A header's own size is the cluster grid's: validate expects no other.
    const std::string name = d.name;
    // These two headers are well formed and merely state another size, for which the message in
    // the list would be wrong. The counts beyond 32 bits stay in, as they are refused whatever
    // size is expected.
    if (name == "columns differ" || name == "rows differ") continue;
    SCOPED_TRACE(d.name);
    Workspace w;
    Migration holder;
    holder.files = {{"clusters.asc", kClusterGrid}};
    applyDefect(holder, w, "clusters.asc", d);
    // applyDefect erases the entry when the file is to be missing or a directory. The null pointer
    // then keeps validateRun from writing a good grid over it.
    const auto grid = holder.files.find("clusters.asc");
    const ValidateRun run = validateRun(w, ValidateCall(), kPoints,
                                        grid == holder.files.end() ? nullptr : &grid->second);
    EXPECT_EQ(run.result[0], -1.0);
    EXPECT_EQ(run.result[1], -1.0);
    EXPECT_EQ(run.console, withName(d.message, "clusters.asc"));
  }
}

TEST(BadInput, ValidateArguments) {
  Workspace w;
  w.put("points.txt", kPoints);
  w.put("clusters.asc", kClusterGrid);
  std::string dataName = "points.txt", gridName = "clusters.asc";
  char* data[] = {&dataName[0]};
  char* grid[] = {&gridName[0]};
  char* none[] = {nullptr};
  int three = 3;
  double result[2] = {12.0, 34.0};
  const std::string missing = "validate: an argument is missing.\n";
  // Without the result array there is nowhere to put the -1 values, so this case has a message of
  // its own and is tested first, while result still holds its starting values.
  EXPECT_EQ(w.call([&] { validate(data, &three, grid, &three, nullptr); }),
            "validate: the result argument is missing.\n");
  EXPECT_EQ(w.call([&] { validate(nullptr, &three, grid, &three, result); }), missing);
  EXPECT_EQ(result[0], -1.0);
  EXPECT_EQ(w.call([&] { validate(data, nullptr, grid, &three, result); }), missing);
  EXPECT_EQ(w.call([&] { validate(data, &three, none, &three, result); }), missing);
  EXPECT_EQ(w.call([&] { validate(data, &three, grid, nullptr, result); }), missing);

  const struct {
    const char* name;
    std::function<void(ValidateCall&)> change;
    std::string message;
  } cases[] = {
      {"empty data name", [](ValidateCall& c) { c.data = ""; }, "Can't open data file .\n"},
      {"empty grid name", [](ValidateCall& c) { c.grid = ""; }, "Can't open data file \n"},
      {"no points", [](ValidateCall& c) { c.nrPoints = 0; },
       "Invalid number of data points (0) for data file points.txt: it must be at least 1.\n"},
      {"negative points", [](ValidateCall& c) { c.nrPoints = -kIntMax; },
       "Invalid number of data points (-2147483647) for data file points.txt: it must be at "
       "least 1.\n"},
      {"more points than lines", [](ValidateCall& c) { c.nrPoints = kIntMax; },
       "Invalid number of data points in file points.txt.\n"},
      {"no clusters", [](ValidateCall& c) { c.nrClusters = 0; },
       "Invalid number of clusters (0) for data file points.txt: it must be at least 1.\n"},
  };
  // One workspace is enough, because validateRun writes both files anew for each case and validate
  // adds none.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ValidateCall call;
    c.change(call);
    const ValidateRun run = validateRun(w, call, kPoints);
    EXPECT_EQ(run.result[0], -1.0);
    EXPECT_EQ(run.result[1], -1.0);
    EXPECT_EQ(run.console, c.message);
  }
}

// The cluster grid's size is the one its header states, whatever size an
// earlier call left in the exported variables.
TEST(BadInput, ValidateTakesTheSizeOfItsGrid) {
  Workspace w;
  ValidateCall call;
  // The relabellings continue the generator: each call from the same state.
  sporvel::seedRandom(7);
  const ValidateRun right = validateRun(w, call, kPoints);
  ASSERT_EQ(right.console, "");
  ASSERT_NE(right.result[0], -1.0);
  // The true size is 3 by 4. The pairs left behind are empty, too large, negative and too small.
  const std::pair<int, int> left[] = {{0, 0}, {4, 4}, {-1, 4}, {3, 2}};
  for (const auto& size : left) {
    SCOPED_TRACE(std::to_string(size.first) + " x " + std::to_string(size.second));
    call.rows = size.first;
    call.cols = size.second;
    // Relabelling draws random numbers, so without the same start the accuracies could differ for
    // a reason that has nothing to do with the size.
    sporvel::seedRandom(7);
    const ValidateRun run = validateRun(w, call, kPoints);
    EXPECT_EQ(run.console, "");
    EXPECT_EQ(run.result[0], right.result[0]);
    EXPECT_EQ(run.result[1], right.result[1]);
    // The size in the header is for this call only: the exported variables must come back as they
    // were, even when they hold a size no grid has.
    EXPECT_EQ(nrRows, size.first);
    EXPECT_EQ(nrCols, size.second);
  }
}

// A long genClust or validate call stops at the user's interrupt, between
// steps or relabellings, and reports it as the migration run does.
TEST(BadInput, InterruptStopsGenClustAndValidate) {
  console::installInterruptHandler();
  // Raised before either call, so the request is already pending when they start. Both have to see
  // it, which also shows that genClust reports the interrupt without clearing it.
  std::raise(SIGINT);
  Workspace w;
  std::set<std::string> outputs;
  const std::string clusters = genClustRun(w, ClusterCall(), outputs);
  Workspace v;
  const ValidateRun run = validateRun(v, ValidateCall(), kPoints);
  // Cleared, and the default action restored, before any check runs, so that no later test finds
  // the interrupt still pending.
  console::clearInterrupt();
  std::signal(SIGINT, SIG_DFL);
  EXPECT_EQ(clusters, kClustRunning + "Genetic clusters simulation interrupted by the user.\n");
  // The initial clusters are written before the first look at the interrupt, and that look comes
  // before the first step number is printed.
  EXPECT_EQ(outputs, std::set<std::string>{"out/gc0.asc"});
  EXPECT_EQ(run.result[0], -1.0);
  EXPECT_EQ(run.result[1], -1.0);
  EXPECT_EQ(run.console, "Cluster validation interrupted by the user.\n");
}

// ---- Extremes that must work -------------------------------------------------

std::map<std::string, std::string> outputTexts(Workspace& w, const std::set<std::string>& names) {
  std::map<std::string, std::string> texts;
  for (const auto& n : names)
    if (fs::is_regular_file(w.path(n))) texts[n] = w.text(n);
  return texts;
}

// The summary's last column is the run time, which may differ between runs.
std::string withoutRunTime(std::string summary) { return summary.substr(0, summary.rfind('\t')); }

TEST(Extremes, MigrationRunsThatMustWork) {
  // Each case changes the default run just enough to reach one limit, and all keep two
  // environmental steps, so one expected result fits them all.
  const struct {
    const char* name;
    std::function<void(Migration&)> change;
  } cases[] = {
      {"one cell",
       [](Migration& m) {
         m.set("nrRows", "1");
         m.set("nrCols", "1");
         // All four grids are replaced, since their headers must state the new size. The only cell
         // is occupied, is a barrier and loses its suitability in step 2, so there is nowhere to
         // disperse to.
         m.files = {{"ini.asc", gridText(1, 1, "1\n")},
                    {"hs1.asc", gridText(1, 1, "1000\n")},
                    {"hs2.asc", gridText(1, 1, "0\n")},
                    {"bar.asc", gridText(1, 1, "1\n")}};
       }},
      {"dispersal distance far beyond the grid",
       [](Migration& m) {
         m.set("dispDist", "400");
         m.kernel = "dispKernel";
         // The kernel needs one value for each unit of distance, 400 here, although the grid has
         // only 4 columns and 3 rows. Nearly all these distances lie outside it.
         for (int d = 0; d < 400; ++d) m.kernel += " 0.9";
       }},
      {"long-distance range far beyond the grid",
       [](Migration& m) {
         m.set("lddFreq", "1");
         m.set("lddMinDist", "0");
         // The largest int. Adding it to a row or column of 1 or more leaves the 32-bit range, so
         // target cells this far out have to be rejected without overflow.
         m.set("lddMaxDist", "2147483647");
       }},
      {"long-distance range of a few cells",
       [](Migration& m) {
         m.set("lddFreq", "1");
         m.set("lddMinDist", "0");
         m.set("lddMaxDist", "1");
       }},
      {"ages at the int limit",
       [](Migration& m) {
         m.set("iniMatAge", "2147483640");
         m.set("fullMatAge", "2147483647");
         // Seven values, for 2147483647 less 2147483640. An age counted one past full maturity
         // would no longer fit an int.
         m.seeds = "propaguleProd 1 1 1 1 1 1 1";
       }},
      {"full maturity below initial maturity",
       [](Migration& m) {
         m.set("iniMatAge", "5");
         m.set("fullMatAge", "2");
         // Full maturity less initial maturity is -3 here, so no age needs a probability. The line
         // must still follow fullMatAge, and the run is accepted.
         m.seeds = "propaguleProd 0.5";
       }},
      // Cells are read as a stream of numbers, so their lines have no limit.
      {"data lines over 1023 characters",
       [](Migration& m) {
         // All 12 cells stand on one line, with a run of 3000 spaces and a tab between them.
         m.files["ini.asc"] =
             gridText(4, 3, "1 0 0 0" + repeat(' ', 3000) + "1 1 0 -9999 0\t0 0 0\n");
         m.files["hs1.asc"] = gridText(4, 3,
                                       repeat('\n', 2000) + "1000 500 0 200 1000 1000 " +
                                           repeat(' ', 2000) + "700 300 0 0 900 100\n");
       }},
      {"replicates of zero and below", [](Migration& m) { m.set("replicateNb", "-2147483648"); }},
      {"the largest step numbers",
       [](Migration& m) {
         m.set("envChgSteps", "2");
         // With 99 dispersal steps the grid numbers run from 101 to 199 and from 201 to 299. One
         // step more would give step 1 the number 200, in the range of step 2.
         m.set("dispSteps", "99");
         m.set("fullOutput", "true");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Workspace w;
    Migration m;
    c.change(m);
    const MigrationRun run = runMigration(w, m);
    // A successful run returns its count of environmental steps, even when no replicate was asked
    // for.
    EXPECT_EQ(run.result, 2);
    // The three files of the one replicate, and a grid per step when asked.
    std::set<std::string> expected = kAllOutputs;
    // With fewer than one replicate nothing is simulated and nothing written, yet the call
    // succeeds.
    if (std::string(c.name) == "replicates of zero and below") expected.clear();
    if (std::string(c.name) == "the largest step numbers")
      for (int j = 1; j <= 2; ++j)
        for (int k = 1; k <= 99; ++k)
          expected.insert("out/out_step_" + std::to_string(j * 100 + k) + ".asc");
    EXPECT_EQ(run.outputs, expected);
    EXPECT_EQ(run.console.find("abort"), std::string::npos) << run.console;
  }
}

// Line ends of carriage return and line feed in every input give the same
// outputs as plain line feeds.
TEST(Extremes, CarriageReturnsInEveryInput) {
  Migration m;
  // Step grids are asked for so that every intermediate state is compared, not just the final one.
  m.set("fullOutput", "true");
  Workspace plain;
  const MigrationRun a = runMigration(plain, m);
  ASSERT_EQ(a.result, 2);
  Migration crlfRun = m;
  for (auto& [name, text] : crlfRun.files) text = crlf(text);
  // Passed as raw text, since paramText writes plain line feeds.
  const std::string params = crlf(m.paramText());
  Workspace dos;
  const MigrationRun b = runMigration(dos, crlfRun, &params);
  ASSERT_EQ(b.result, 2);
  EXPECT_EQ(a.console, b.console);
  ASSERT_EQ(a.outputs, b.outputs);
  auto ta = outputTexts(plain, a.outputs), tb = outputTexts(dos, b.outputs);
  // The text is cut at its last tab, which drops the final column of the one data row and keeps
  // the header line and the other values.
  ta["out/out_summary.txt"] = withoutRunTime(ta["out/out_summary.txt"]);
  tb["out/out_summary.txt"] = withoutRunTime(tb["out/out_summary.txt"]);
  EXPECT_EQ(ta, tb);

  // The observation file and genClust's grids.
  Workspace v1, v2;
  const ValidateRun r1 = validateRun(v1, ValidateCall(), kPoints);
  const std::string dosGrid = crlf(kClusterGrid);
  const ValidateRun r2 = validateRun(v2, ValidateCall(), crlf(kPoints), &dosGrid);
  EXPECT_EQ(r1.console, "");
  EXPECT_EQ(r2.console, "");
  EXPECT_EQ(r1.result[0], r2.result[0]);
  Workspace g1, g2;
  ClusterCall c1, c2;
  for (auto& [name, text] : c2.files) text = crlf(text);
  std::set<std::string> o1, o2;
  // The two calls may be evaluated in either order. That does not matter, because genClustRun sets
  // the same seed before each one.
  EXPECT_EQ(genClustRun(g1, c1, o1), genClustRun(g2, c2, o2));
  EXPECT_EQ(outputTexts(g1, o1), outputTexts(g2, o2));
}

TEST(Extremes, GridsOfOneCellAndOfNoRow) {
  // genClust over one cell, and over grids of no row at all.
  {
    Workspace w;
    ClusterCall c;
    c.rows = c.cols = 1;
    c.nrClusters = 1;
    c.files = {{"hs1.asc", gridText(1, 1, "5\n")},
               {"hs2.asc", gridText(1, 1, "5\n")},
               {"bar1.asc", gridText(1, 1, "0\n")},
               {"bar2.asc", gridText(1, 1, "0\n")}};
    std::set<std::string> outputs;
    EXPECT_EQ(genClustRun(w, c, outputs), kClustRunning + "  1...\n  2...\ndone.\n");
    // The exact bytes of a written grid: corners and cell size with nine decimals, and a space
    // after every cell, the last one included.
    EXPECT_EQ(w.text("out/gc2.asc"),
              "ncols 1\nnrows 1\nxllcorner 0.000000000\nyllcorner 0.000000000\n"
              "cellsize 1.000000000\nNODATA_value -9999\n1 \n");
  }
  {
    Workspace w;
    ClusterCall c;
    c.rows = 0;
    c.cols = 5;
    c.nrClusters = 0;
    c.files = {{"hs1.asc", gridText(5, 0, "")},
               {"hs2.asc", gridText(5, 0, "")},
               {"bar1.asc", gridText(5, 0, "")},
               {"bar2.asc", gridText(5, 0, "")}};
    std::set<std::string> outputs;
    EXPECT_EQ(genClustRun(w, c, outputs), kClustRunning + "  1...\n  2...\ndone.\n");
    // Only the six header lines, as there is no row to write.
    EXPECT_EQ(lineCount(w.text("out/gc2.asc")), 6u);
    // A grid of no row holds no cluster: no point gets an id, no match.
    Workspace points;
    ValidateCall v;
    v.rows = 0;
    v.cols = 5;
    const std::string empty = gridText(5, 0, "");
    const ValidateRun run = validateRun(points, v, kPoints, &empty);
    // An accuracy of 0 and not the failure mark -1: the grid is valid and simply matches none of
    // the points.
    EXPECT_EQ(run.result[0], 0.0);
    EXPECT_EQ(run.result[1], 0.0);
    EXPECT_EQ(run.console, "");
  }
  // A parameter file cannot ask for no row.
  Workspace w;
  Migration m;
  m.set("nrRows", "0");
  const MigrationRun run = runMigration(w, m);
  EXPECT_EQ(run.result, -1);
  EXPECT_EQ(run.console,
            "Invalid number of rows on line 1 in parameter file params.txt\n" + kAbort);
}

// On Linux the value is in kilobytes. It is the highest level the process ever reached and does
// not fall when memory is freed, so a difference of two readings shows only growth beyond the
// earlier peak.
long peakResidentKb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// A size far beyond the files, as a typing slip gives it, is refused by the
// first header read; the grids allocated for it are never written, so the
// refusal costs address space only (five grids of 3.6 GB here).
TEST(Extremes, SizeFarBeyondTheFilesTouchesNoMemory) {
  const long before = peakResidentKb();
  {
    Workspace w;
    Migration m;
    m.set("nrRows", "30000");
    // 30000 by 30000 cells of 4 bytes are 3.6 GB for a single grid. The first header read, that of
    // ini.asc with 4 columns, already disagrees.
    m.set("nrCols", "30000");
    const MigrationRun run = runMigration(w, m);
    EXPECT_EQ(run.result, -1);
    EXPECT_EQ(run.console, "Invalid number of columns in data file ini.asc\n" + kAbort);
  }
  {
    Workspace w;
    ClusterCall c;
    c.rows = c.cols = 30000;
    std::set<std::string> outputs;
    EXPECT_EQ(genClustRun(w, c, outputs), "Invalid number of columns in data file hs1.asc\n");
  }
  // The limit is in kilobytes, so 1024 times 1024 is 1 GB. Filling even one of the grids would
  // take more than three times that.
  EXPECT_LT(peakResidentKb() - before, 1024L * 1024L) << "more than 1 GB touched";
}

}  // namespace
}  // namespace sporvel
