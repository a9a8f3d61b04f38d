/*
 * Checks the ASCII grid reader and writer and the packed in-memory cells, mostly by running two
 * ways of doing the same job and comparing results, console text, geometry and bytes. The int row
 * readers and writers take the expected size from the exported nrRows and nrCols and pass the
 * geometry through xllCorner, yllCorner, cellSize and noData, so a test sets these before a call
 * and saves what it needs before the next one. Other entry points carry the same facts in a
 * GridHeader. Tables of fixed cases pin down exact messages and partial results, while random
 * texts, tiny chunks and several thread counts search for disagreements.
 */
#include "grid/grid.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "codes/codes.h"
#include "console/console.h"
#include "grid/ascii.h"
#include "grid/cache.h"
#include "grid/grid.h"
#include "narrow_read.h"
#include "oracle/literal_grid_io.h"
#include "params/params.h"
#include "sporvel.h"
#include "test_support.h"
#include "threads/threads.h"

using namespace std::string_literals;

namespace sporvel {
namespace {

using testsupport::readFile;
using testsupport::TempDir;
using testsupport::withPath;
using testsupport::writeFile;

// Grids are filled with this before a read, so a cell that still holds it shows where the reader
// stopped. It also fits 16-bit and 8-bit cells.
constexpr int kUntouched = 77;
constexpr int kIntMin = std::numeric_limits<int>::min();
constexpr int kIntMax = std::numeric_limits<int>::max();

// What a call returned, together with all it printed while captured, so that two implementations
// can be compared on both.
struct Outcome {
  int result;
  std::string message;
};

// The result goes into a local first, so the call has finished printing when the capture is taken.
// The callable must return int, with 0 for success in the functions tested here.
template <typename F>
Outcome captured(F&& call) {
  console::beginCapture();
  const int result = call();
  return {result, console::takeCapture()};
}

// Copies the cells row after row into a vector, which gtest can compare and print. The copy stays
// as it was when the grid is filled again.
std::vector<int> cellsOf(IntGrid& grid) {
  return std::vector<int>(grid.cells(), grid.cells() + grid.cellCount());
}

// Writes the exported geometry that the int row functions share. Before a read it plants marker
// values that show which header lines arrived; before a write it supplies the header's values. The
// size, nrRows and nrCols, is set separately.
void setGeometry(double x, double y, double size, int nodata) {
  xllCorner = x;
  yllCorner = y;
  cellSize = size;
  noData = nodata;
}

using testsupport::expectNarrowReadAgrees;
using testsupport::expectSameHeader;

// The first two lines take 8 characters each, so kHeader.substr(16) is the header from xllcorner
// on. Cases that need their own ncols and nrows lines put those in front of it.
const std::string kHeader =
    "ncols 3\nnrows 2\nxllcorner 1.5\nyllcorner -2.25\ncellsize 25\nNODATA_value -9999\n";
const std::vector<int> kCells = {1, 2, 3, 4, 5, 6};
const std::vector<int> kNone(6, kUntouched);

// One input text and all that must hold after reading it. A message may contain %s for the file's
// path, and an empty one also means that the result must be 0. The check is optional and looks at
// the exported geometry straight after the read.
struct ReadCase {
  const char* name;
  std::string text;
  std::string message;     // empty for success
  std::vector<int> cells;  // the 2 x 3 grid afterwards, cells preset to kUntouched
  std::function<void()> check;
};

TEST(GridRead, HeaderAndValueRules) {
  // A header from yllcorner on, with its cells, for cases that write their own xllcorner line. Its
  // no-data value of -1 differs from the -9999 of kHeader.
  const std::string geometryTail = "yllcorner 2\ncellsize 25\nNODATA_value -1\n1 2 3\n4 5 6\n";
  // Header lines are checked in order and the first bad one decides the message. A wrong NODATA
  // key still stores its number: in a file without that line, "1 2 3" is taken as key 1 and number
  // 2, so noData becomes 2. Among the cells, 0.5 is read as 0 and then fails at the point when
  // another value is needed, but as the last cell it passes, because nothing is read after it.
  // Likewise 3x stores the 3 before the failure.
  const std::vector<ReadCase> cases = {
      {"plain grid", kHeader + "1 2 3\n4 5 6\n", "", kCells,
       [] {
         EXPECT_EQ(xllCorner, 1.5);
         EXPECT_EQ(yllCorner, -2.25);
         EXPECT_EQ(cellSize, 25.0);
         EXPECT_EQ(noData, -9999);
       }},
      {"keys in capitals",
       "NCOLS 3\nNROWS 2\nXLLCORNER 1.5\nYLLCORNER -2.25\nCELLSIZE 25\nNODATA_VALUE -9999\n"
       "1 2 3\n4 5 6\n",
       "",
       kCells,
       {}},
      {"keys in mixed case, indented, with trailing words",
       "  NCols 3 columns\nnRows\t2\nXllCorner 1.5 m\nyllcorner -2.25\ncellSize 25\n"
       "nodata_Value -9999 x\n1 2 3\n4 5 6\n",
       "",
       kCells,
       {}},
      {"whole number stops at its point",
       "ncols 3.0\nnrows 2.9\n" + kHeader.substr(16) + "1 2 3\n4 5 6\n",
       "",
       kCells,
       {}},
      {"real values converted like strtod",
       "ncols 3\nnrows 2\nxllcorner 1e3\nyllcorner 0x10\ncellsize 2.5km\nNODATA_value 0\n"
       "1 2 3\n4 5 6\n",
       "", kCells,
       [] {
         // The xllcorner 1e3 is an exponent form, the yllcorner 0x10 is hexadecimal and so 16, and
         // 2.5km ends at the k. A reader with a simpler number parser of its own would fail here.
         EXPECT_EQ(xllCorner, 1000.0);
         EXPECT_EQ(yllCorner, 16.0);
         EXPECT_EQ(cellSize, 2.5);
         EXPECT_EQ(noData, 0);
       }},
      {"xllcorner not a number stores 0.0", "ncols 3\nnrows 2\nxllcorner east\n" + geometryTail, "",
       kCells, [] { EXPECT_EQ(xllCorner, 0.0); }},
      {"empty file", "", "'ncols' expected in data file %s.\n", kNone, {}},
      {"nrows before ncols",
       "nrows 2\nncols 3\n" + kHeader.substr(16) + "1 2 3\n4 5 6\n",
       "'ncols' expected in data file %s.\n",
       kNone,
       {}},
      {"ncols without value", "ncols\n", "'ncols' expected in data file %s.\n", kNone, {}},
      {"ncols value not a number",
       "ncols three\n",
       "'ncols' expected in data file %s.\n",
       kNone,
       {}},
      {"ncols differs",
       "ncols 4\nnrows 2\n",
       "Invalid number of columns in data file %s\n",
       kNone,
       {}},
      {"ncols beyond int32",
       "ncols 4294967299\nnrows 2\n",
       "Invalid number of columns in data file %s\n",
       kNone,
       {}},
      {"nrows missing", "ncols 3\n", "'nrows' expected in data file %s\n", kNone, {}},
      {"nrows differs",
       "ncols 3\nnrows 3\n",
       "Invalid number of rows in data file %s.\n",
       kNone,
       {}},
      {"xllcenter", "ncols 3\nnrows 2\nxllcenter 1.5\n" + geometryTail,
       "'xllcorner' expected in data file %s\n", kNone, [] { EXPECT_EQ(xllCorner, -50.0); }},
      {"xllcorner without value",
       "ncols 3\nnrows 2\nxllcorner\n",
       "'xllcorner' expected in data file %s\n",
       kNone,
       {}},
      {"geometry kept as far as read", "ncols 3\nnrows 2\nxllcorner 1.5\nyllcorner 2\ncell 25\n",
       "'cellsize' expected in data file %s\n", kNone,
       [] {
         // The two lines before the fault have already reached the exported variables, while
         // cellSize and noData still hold the -50 planted before the read. A failed read therefore
         // leaves a mixture of new and old geometry.
         EXPECT_EQ(xllCorner, 1.5);
         EXPECT_EQ(yllCorner, 2.0);
         EXPECT_EQ(cellSize, -50.0);
         EXPECT_EQ(noData, -50);
       }},
      {"yllcorner line wrong",
       "ncols 3\nnrows 2\nxllcorner 1.5\nylcorner 2\n",
       "'yllcorner' expected in data file %s\n",
       kNone,
       {}},
      {"no NODATA line: first data row taken as its line",
       "ncols 3\nnrows 2\nxllcorner 1.5\nyllcorner 2\ncellsize 25\n1 2 3\n4 5 6\n",
       "'NODATA_value' expected in data file %s\n", kNone, [] { EXPECT_EQ(noData, 2); }},
      {"NODATA key wrong, number stored",
       "ncols 3\nnrows 2\nxllcorner 1\nyllcorner 2\n"
       "cellsize 25\nnodata -1\n1 2 3\n4 5 6\n",
       "'NODATA_value' expected in data file %s\n", kNone, [] { EXPECT_EQ(noData, -1); }},
      {"NODATA without number",
       "ncols 3\nnrows 2\nxllcorner 1\nyllcorner 2\ncellsize 25\n"
       "NODATA_value none\n",
       "'NODATA_value' expected in data file %s\n", kNone, [] { EXPECT_EQ(noData, -50); }},
      {"NODATA beyond int32",
       "ncols 3\nnrows 2\nxllcorner 1\nyllcorner 2\ncellsize 25\n"
       "NODATA_value 99999999999\n1 2 3\n4 5 6\n",
       "Invalid value in data file %s\n", kNone, [] { EXPECT_EQ(noData, -50); }},
      {"all values on one line", kHeader + "1 2 3 4 5 6\n", "", kCells, {}},
      {"CRLF, tabs, signs, leading zeros",
       kHeader + "+1\t02 3\r\n\r\n  4 +005 0006\r\n",
       "",
       kCells,
       {}},
      {"last value without line end", kHeader + "1 2 3\n4 5 6", "", kCells, {}},
      {"surplus ignored", kHeader + "1 2 3\n4 5 6\n7 8 9 x\n", "", kCells, {}},
      {"int32 limits",
       kHeader + "-2147483648 2147483647 -0\n-2147483647 0 1\n",
       "",
       {kIntMin, kIntMax, 0, -2147483647, 0, 1},
       {}},
      {"one value too few",
       kHeader + "1 2 3\n4 5\n",
       "Invalid value in data file %s\n",
       {1, 2, 3, 4, 5, kUntouched},
       {}},
      {"no values", kHeader, "Invalid value in data file %s\n", kNone, {}},
      {"fraction in the middle",
       kHeader + "1 0.5 3\n4 5 6\n",
       "Invalid value in data file %s\n",
       {1, 0, kUntouched, kUntouched, kUntouched, kUntouched},
       {}},
      {"fraction as the last value", kHeader + "1 2 3\n4 5 0.5\n", "", {1, 2, 3, 4, 5, 0}, {}},
      {"letters after digits",
       kHeader + "1 2 3x 4 5 6\n",
       "Invalid value in data file %s\n",
       {1, 2, 3, kUntouched, kUntouched, kUntouched},
       {}},
      {"sign apart from its digits",
       kHeader + "1 2 3\n- 5 5 6\n",
       "Invalid value in data file %s\n",
       {1, 2, 3, kUntouched, kUntouched, kUntouched},
       {}},
      {"value beyond int32",
       kHeader + "1 2 3\n4 2147483648 6\n",
       "Invalid value in data file %s\n",
       {1, 2, 3, 4, kUntouched, kUntouched},
       {}},
      {"value below int32",
       kHeader + "1 -2147483649 3\n4 5 6\n",
       "Invalid value in data file %s\n",
       {1, kUntouched, kUntouched, kUntouched, kUntouched, kUntouched},
       {}},
      {"ten digits wrapping 32 bits",
       kHeader + "1 2 3\n4 4294967297 6\n",
       "Invalid value in data file %s\n",
       {1, 2, 3, 4, kUntouched, kUntouched},
       {}},
      {"ten nines, negative",
       kHeader + "1 2 -9999999999\n4 5 6\n",
       "Invalid value in data file %s\n",
       {1, 2, kUntouched, kUntouched, kUntouched, kUntouched},
       {}},
      {"leading zeros beyond ten digits",
       kHeader + "-000000000000012 2 3\n4 5 6\n",
       "",
       {-12, 2, 3, 4, 5, 6},
       {}},
      {"NUL between values",
       kHeader + "1 2 3\n4\0 5 6\n"s,
       "Invalid value in data file %s\n",
       {1, 2, 3, 4, kUntouched, kUntouched},
       {}},
  };
  TempDir dir;
  const std::string path = dir.file("grid.asc");
  // readMat has no size parameters: it compares the header with these two, and they must also
  // match the size the grid is allocated with.
  nrRows = 2;
  nrCols = 3;
  IntGrid grid;
  ASSERT_TRUE(grid.allocate(2, 3));
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(path, c.text);
    // The file, the grid and the geometry are shared by all cases, so cells and geometry are reset
    // each time. Otherwise a case that fails early would show values left by the one before it.
    grid.fill(kUntouched);
    // No header in the table contains -50, so a variable that still has this value was not stored
    // by the read.
    setGeometry(-50.0, -50.0, -50.0, -50);
    const Outcome out = captured([&] { return readMat(path.c_str(), grid.rows()); });
    EXPECT_EQ(out.result, c.message.empty() ? 0 : -1);
    // The path is put in place of %s in the expected text. For a successful case the expected text
    // is empty, so any output at all fails the test.
    EXPECT_EQ(out.message, withPath(c.message, path));
    EXPECT_EQ(cellsOf(grid), c.cells);
    if (c.check) c.check();
    expectNarrowReadAgrees(path, 2, 3, kGridChunkSize, 1);
  }
}

TEST(GridRead, MissingFileAndEmptyGrid) {
  TempDir dir;
  const std::string missing = dir.file("absent.asc");
  IntGrid grid;
  // The grid is allocated for 2 x 3 although the file does not exist, and the later reads with
  // nrRows at 0 reuse its row pointers without storing a cell.
  ASSERT_TRUE(grid.allocate(2, 3));
  nrRows = 2;
  nrCols = 3;
  Outcome out = captured([&] { return readMat(missing.c_str(), grid.rows()); });
  EXPECT_EQ(out.result, -1);
  EXPECT_EQ(out.message, "Can't open data file " + missing + "\n");

  // With no rows only the header is read, and its nrows must be 0 too.
  const std::string path = dir.file("empty.asc");
  nrRows = 0;
  writeFile(path, "ncols 3\nnrows 0\nxllcorner 1\nyllcorner 2\ncellsize 3\nNODATA_value 4\n");
  out = captured([&] { return readMat(path.c_str(), grid.rows()); });
  EXPECT_EQ(out.result, 0);
  EXPECT_EQ(out.message, "");
  // NODATA_value is the last header line, so a 4 here shows that the whole header was read even
  // though no cells follow.
  EXPECT_EQ(noData, 4);
  // Only the expected row count is 0 now, while the file declares 1. The read must fail on the
  // header instead of quietly ignoring the row of nines.
  writeFile(path,
            "ncols 3\nnrows 1\nxllcorner 1\nyllcorner 2\ncellsize 3\nNODATA_value 4\n9 9 9\n");
  out = captured([&] { return readMat(path.c_str(), grid.rows()); });
  EXPECT_EQ(out.message, "Invalid number of rows in data file " + path + ".\n");
}

TEST(GridWrite, ExactTextAndRoundTrip) {
  TempDir dir;
  const std::string path = dir.file("out.asc");
  nrRows = 2;
  nrCols = 3;
  IntGrid grid;
  ASSERT_TRUE(grid.allocate(2, 3));
  const int values[] = {1, -2, 3, kIntMax, kIntMin, 0};
  std::copy(std::begin(values), std::end(values), grid.cells());
  // The x coordinate has one more decimal than the writer prints, so it comes out as
  // 600000.123456789. The two int32 limits among the cells are the longest and most easily
  // overflowed numbers to format.
  setGeometry(600000.1234567891, -0.5, 25.0, -9999);
  Outcome out = captured([&] { return writeMat(path.c_str(), grid.rows()); });
  EXPECT_EQ(out.result, 0);
  EXPECT_EQ(out.message, "");
  // The format has nine decimals for the three real values and a space after every cell, including
  // the last of a row. The text is compared byte for byte, so dropping that trailing space would
  // fail here.
  EXPECT_EQ(readFile(path),
            "ncols 3\nnrows 2\nxllcorner 600000.123456789\nyllcorner -0.500000000\n"
            "cellsize 25.000000000\nNODATA_value -9999\n1 -2 3 \n2147483647 -2147483648 0 \n");

  // Back through the reader: same cells, no-data value and (to nine
  // decimals) geometry.
  IntGrid back;
  ASSERT_TRUE(back.allocate(2, 3));
  // Zeroing the geometry makes sure that the values compared below came from the file and are not
  // left over from the write.
  setGeometry(0, 0, 0, 0);
  out = captured([&] { return readMat(path.c_str(), back.rows()); });
  EXPECT_EQ(out.result, 0);
  EXPECT_EQ(cellsOf(back), cellsOf(grid));
  // Exact comparison works because the expected literal has the same decimal digits as the file,
  // and both convert to the same double. The value originally set had more digits and need not be
  // equal.
  EXPECT_EQ(xllCorner, 600000.123456789);
  EXPECT_EQ(cellSize, 25.0);
  EXPECT_EQ(noData, -9999);

  // No rows: the header alone.
  nrRows = 0;
  out = captured([&] { return writeMat(path.c_str(), grid.rows()); });
  EXPECT_EQ(out.result, 0);
  EXPECT_EQ(readFile(path),
            "ncols 3\nnrows 0\nxllcorner 600000.123456789\nyllcorner -0.500000000\n"
            "cellsize 25.000000000\nNODATA_value -9999\n");
}

// /dev/full is a Linux device that opens normally and refuses every write for lack of space, which
// separates a failed write from a failed open. The second part covers the open, with a folder that
// does not exist.
TEST(GridWrite, FailuresAreReported) {
  IntGrid grid;
  nrRows = 600;
  nrCols = 600;
  ASSERT_TRUE(grid.allocate(nrRows, nrCols));
  grid.fill(-123456);  // about 3 MB of text: the first chunk write already fails
  setGeometry(0, 0, 1, -9999);
  // With 0 rows the header is all there is to write, so a failure must be noticed for a few bytes
  // as well as for megabytes of cells. The grid keeps its 600 rows; only nrRows says how many are
  // written.
  for (int rows : {0, 600}) {
    SCOPED_TRACE(rows);
    nrRows = rows;
    const Outcome out = captured([&] { return writeMat("/dev/full", grid.rows()); });
    EXPECT_EQ(out.result, -1);
    EXPECT_EQ(out.message, "Could not write data file /dev/full completely.\n");
  }
  TempDir dir;
  const std::string path = dir.file("no/such/dir/out.asc");
  const Outcome out = captured([&] { return writeMat(path.c_str(), grid.rows()); });
  EXPECT_EQ(out.result, -1);
  EXPECT_EQ(out.message, "Can't open data file " + path + " for writing.\n");
}

// Random grid text of every layout the reader must accept, with now and then
// a fault; all numbers stay inside int32 so that the literal reader is defined.
class GridTextMaker {
 public:
  // The seed fixes the sequence of texts for a given standard library, so a failing trial can be
  // repeated. Every draw advances the same generator, so adding or removing one changes all the
  // texts after it.
  explicit GridTextMaker(unsigned seed) : rng_(seed) {}

  // Without long runs of leading zeros, so that the threaded reader reads
  // the cells itself instead of handing them to the sequential one.
  bool plain = false;

  // Both ends are included, so pick(0, 6) can index a table of seven entries. The lower bound must
  // not exceed the upper one.
  int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

  // One draw in six each gives values at the lower limit, at the upper limit, anywhere in int32,
  // and -9999. The remaining third are small numbers from -20 to 1000. The bounds are offset
  // inwards, so none of them overflows.
  int value() {
    switch (pick(0, 5)) {
      case 0:
        return pick(kIntMin, kIntMin + 3);
      case 1:
        return pick(kIntMax - 3, kIntMax);
      case 2:
        return pick(kIntMin, kIntMax);
      case 3:
        return -9999;
      default:
        return pick(-20, 1000);
    }
  }

  // Every entry has at least one character, so two neighbouring numbers never run together. Some
  // entries contain line ends, so the lines of the text need not match the rows of the grid.
  std::string space() {
    static const char* const kSpaces[] = {" ", "  ", "\t", "\n", "\r\n", " \r\n\r\n ", "\v\f "};
    return kSpaces[pick(0, 6)];
  }

  // Writes the same value in a less usual form now and then. The zeros go behind a sign, so -12
  // becomes -00012 and 5 may become +0005. With ten digits and three zeros a valid number can be
  // 13 digits long, so its length alone must not make it too large.
  std::string number(int v) {
    std::string text = std::to_string(v);
    if (v >= 0 && pick(0, 5) == 0) text = "+" + text;
    if (!plain && pick(0, 7) == 0) text.insert(text[0] == '-' || text[0] == '+' ? 1 : 0, "000");
    return text;
  }

  // Raises each lower-case letter with a chance of one in three. Letters that are already
  // capitals, as in NODATA, stay as they are.
  std::string key(const std::string& name) {
    std::string k = name;
    for (char& c : k)
      if (pick(0, 2) == 0 && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return k;
  }

  // Builds the header and the cells for the size given. Even without faults, one text in four may
  // be up to two cells short or three too long, so a failed read is a normal outcome that both
  // readers must report alike.
  std::string grid(int rows, int cols, bool faults) {
    const char* lineEnd = pick(0, 3) == 0 ? "\r\n" : "\n";
    std::string text = key("ncols") + " " + number(cols) + lineEnd;
    text += key("nrows") + (pick(0, 1) ? "\t" : "   ") + number(rows) + lineEnd;
    text += key("xllcorner") + " " + std::to_string(pick(-100000, 100000) / 7.0) + lineEnd;
    text += key("yllcorner") + " " + std::to_string(pick(-100000, 100000) / 3.0) + lineEnd;
    text += key("cellsize") + " " + std::to_string(pick(1, 1000)) + lineEnd;
    text += key("NODATA_value") + " " + number(value()) + lineEnd;
    const bool oneLine = pick(0, 4) == 0;
    // For an empty grid the count can fall to -2, and then the loop does not run. It can also rise
    // to 3, which gives surplus cells in a grid without columns.
    const int count = rows * cols + (pick(0, 3) == 0 ? pick(-2, 3) : 0);
    for (int i = 0; i < count; ++i) {
      text += number(value());
      // A fault is glued to the number just written, about once in 61 cells. Some, such as .5, may
      // still be accepted after the last cell that is needed.
      if (faults && pick(0, 60) == 0) {
        static const char* const kFaults[] = {".5", "x", "+", "-", " - 1", ",", "e7"};
        const int f = pick(0, 7);
        // The eighth fault is a NUL character. It has to be built with a length, since as a C
        // string it would be empty and add nothing.
        text += f == 7 ? std::string(1, '\0') : std::string(kFaults[f]);
      }
      // The condition on cols avoids a remainder by zero when surplus cells are written for a grid
      // without columns. A one-line text gets random white space even where a row ends.
      text += oneLine || (i + 1) % (cols > 0 ? cols : 1) != 0 ? space() : lineEnd;
    }
    // Cuts the text at any position, the header included, so the end can fall inside a key or a
    // number. The size itself is a possible draw and leaves the text whole.
    if (faults && pick(0, 4) == 0) text.resize(static_cast<size_t>(pick(0, int(text.size()))));
    return text;
  }

 private:
  std::mt19937 rng_;
};

// Every thread count gives small grids threads of their own while alive.
struct ThreadsForSmallGrids {
  // The setting is not tied to this object, so it would outlast the test. The destructor also runs
  // when an ASSERT leaves the test early. A test must give the object a name: an unnamed temporary
  // would end before the first read.
  ThreadsForSmallGrids() { threads::setMinimumShare(1); }
  ~ThreadsForSmallGrids() { threads::setMinimumShare(0); }
};

// The reader that returns its header, into columns (for R's matrices):
// the outcome and message of readMat, its header values in the header it
// gives instead of the exported variables (which it leaves alone), and on
// success the same cells column after column, only the model's no-data
// value as the value asked for, whatever the file's NODATA_value.
constexpr int kNoDataAs = -123456;
void expectColumnsRead(const std::string& path, size_t chunk, int threadCount,
                       const Outcome& byRows, IntGrid& rows) {
  // The exported geometry must hold what a row read of the same file left, since it is what the
  // returned header is compared with. It is saved here because the markers set below overwrite it.
  const double x = xllCorner, y = yllCorner, size = cellSize;
  const int nd = noData;
  const size_t nr = static_cast<size_t>(std::max(nrRows, 0));
  const size_t nc = static_cast<size_t>(std::max(nrCols, 0));
  std::vector<int> columns(nr * nc, kUntouched);
  setGeometry(-1, -1, -1, -1);
  CellTarget target;
  target.columns = columns.data();
  target.noDataAs = kNoDataAs;
  GridHeader header;
  const Outcome c = captured(
      [&] { return readGrid(path.c_str(), nrRows, nrCols, target, header, threadCount, chunk); });
  EXPECT_EQ(c.result, byRows.result);
  EXPECT_EQ(c.message, byRows.message);
  EXPECT_EQ(xllCorner, -1);
  EXPECT_EQ(yllCorner, -1);
  EXPECT_EQ(cellSize, -1);
  EXPECT_EQ(noData, -1);
  // Puts the saved values back once the markers have been checked, so the caller finds the
  // exported geometry as it was, also when the read failed and the function returns next.
  setGeometry(x, y, size, nd);
  // After a failure only the result, the message and the untouched exports are compared. The
  // header and the columns are compared for successful reads alone.
  if (c.result != 0) return;
  EXPECT_EQ(header.rows, nrRows);
  EXPECT_EQ(header.cols, nrCols);
  EXPECT_EQ(header.xll, x);
  EXPECT_EQ(header.yll, y);
  EXPECT_EQ(header.cellSize, size);
  EXPECT_EQ(header.noData, nd);
  std::vector<int> expected(nr * nc);
  for (size_t r = 0; r < nr; ++r)
    for (size_t col = 0; col < nc; ++col) {
      const int v = rows.rows()[r][col];
      // Columns are stored one after another, so cell (1, 2) of a 2 x 3 grid is at 2 * 2 + 1 = 5.
      // A cell equal to the file's own NODATA_value stays as it is unless that is the model's
      // value.
      expected[col * nr + r] = v == codes::kNoData ? kNoDataAs : v;
    }
  EXPECT_EQ(columns, expected);
}

TEST(GridRead, MatchesTheLiteralReaderOnRandomGrids) {
  TempDir dir;
  const std::string path = dir.file("random.asc");
  GridTextMaker maker(20240611);
  const ThreadsForSmallGrids small;
  // Odd trials may contain faults, the first two of every four are plain, and the thread count
  // changes with the remainder by 3. Every combination therefore returns after 12 trials and is
  // met 50 times.
  for (int trial = 0; trial < 600; ++trial) {
    // The sequential reader and the threaded one (which hands faults to it).
    const int threadCount = 1 + trial % 3 + trial % 3 / 2;  // 1, 2, 4
    SCOPED_TRACE("trial " + std::to_string(trial) + ", " + std::to_string(threadCount) +
                 " threads");
    nrRows = maker.pick(0, 12);
    nrCols = maker.pick(0, 12);
    maker.plain = trial % 4 < 2;
    std::string text = maker.grid(nrRows, nrCols, trial % 2 == 1);
    // A size or key not matching the expected geometry now and then.
    if (maker.pick(0, 15) == 0) nrCols += 1;
    writeFile(path, text);
    // The standard chunk size goes with the one-thread trials. Those with 2 or 4 threads get
    // chunks of 1 to 16 bytes, so that even these small texts are cut into many pieces.
    const size_t chunk = trial % 3 == 0 ? kGridChunkSize : static_cast<size_t>(maker.pick(1, 16));
    IntGrid fast, literal;
    // Allocation comes after the occasional change of nrCols, so the rows are as wide as the size
    // the readers will expect.
    ASSERT_TRUE(fast.allocate(nrRows, nrCols));
    ASSERT_TRUE(literal.allocate(nrRows, nrCols));
    fast.fill(kUntouched);
    literal.fill(kUntouched);
    setGeometry(-1, -1, -1, -1);
    const Outcome a =
        captured([&] { return readGridFile(path.c_str(), fast.rows(), chunk, threadCount); });
    // Both readers store their geometry in the same exported variables, so the first reader's
    // values have to be copied before the second one runs. Both start from -1, which makes partly
    // read headers comparable too.
    const double ax = xllCorner, ay = yllCorner, as = cellSize;
    const int an = noData;
    setGeometry(-1, -1, -1, -1);
    const Outcome b =
        captured([&] { return oracle::readMatLiteral(path.c_str(), literal.rows()); });
    EXPECT_EQ(a.result, b.result);
    EXPECT_EQ(a.message, b.message);
    EXPECT_EQ(cellsOf(fast), cellsOf(literal));
    EXPECT_EQ(ax, xllCorner);
    EXPECT_EQ(ay, yllCorner);
    EXPECT_EQ(as, cellSize);
    EXPECT_EQ(an, noData);
    expectColumnsRead(path, chunk, threadCount, a, fast);
    expectNarrowReadAgrees(path, nrRows, nrCols, chunk, threadCount);
    // The comparisons above do not stop the test, so all differences of one trial are listed. The
    // text is then printed once and the loop ends, since later trials would mostly bury it.
    if (HasFailure()) {
      ADD_FAILURE() << "chunk " << chunk << ", text:\n" << text;
      break;
    }
  }
}

// The threaded reader cuts the text into byte ranges, one per thread and
// round, and reads a little beyond each: every boundary falls inside numbers
// and long runs of these 3 x 4 grids at some range length, and each must
// read as the sequential reader reads it (the literal reader has no defined
// result for numbers beyond int32).
TEST(GridRead, ThreadedRangesAgreeWithTheSequentialReaderAtEveryBoundary) {
  // In front of a 6 these zeros make a number of 71 characters whose value is just 6, while behind
  // a 1 they make one far beyond int32. Length and size can thus be tested apart.
  const std::string zeros(70, '0');
  struct Case {
    const char* name;
    std::string cells;
  };
  const Case cases[] = {
      {"plain, no line end at the end", "1 -22 333 +4\n-5 66 -777 8\n9 10 2147483647 -2147483648"},
      {"a long valid number", "1 2 3 4\n5 " + zeros + "6 7 8\n9 10 11 12\n"},
      {"a long valid number last", "1 2 3 4\n5 6 7 8\n9 10 11 " + zeros + "12"},
      {"a long number too large", "1 2 3 4\n5 6 7 8\n9 1" + zeros + " 11 12\n"},
      {"a long fault after the cells", "1 2 3 4\n5 6 7 8\n9 10 11 12 " + std::string(90, 'x')},
      {"a fault in the last cell", "1 2 3 4\n5 6 7 8\n9 10 11 1x\n"},
      {"a fault in the last cell, numbers after it", "1 2 3 4\n5 6 7 8\n9 10 11 1x 13 14\n"},
      {"one cell short", "1 2 3 4\n5 6 7 8\n9 10 11\n"},
      {"the last cell cut by the end", "1 2 3 4\n5 6 7 8\n9 10 11 -"},
      {"wide white space", "1\t\t2\r\n3    4\v5\f6\n\n\n7 8 9 10 11 12" + std::string(80, ' ')},
  };
  TempDir dir;
  const std::string path = dir.file("ranges.asc");
  const ThreadsForSmallGrids small;
  for (const Case& c : cases) {
    writeFile(path, "ncols 4\nnrows 3\nxllcorner 0\nyllcorner 0\ncellsize 1\nNODATA_value -1\n" +
                        c.cells);
    // The length is passed as the chunk size. A length of 1 puts a boundary after every byte, 63
    // to 66 are a little shorter than the 71-character numbers, and 100 and 200 are longer than
    // any single run in the table.
    for (const size_t length : {1, 2, 3, 5, 8, 13, 63, 64, 65, 66, 100, 200}) {
      for (const int threadCount : {2, 4}) {
        SCOPED_TRACE(std::string(c.name) + ", ranges of " + std::to_string(length) + ", " +
                     std::to_string(threadCount) + " threads");
        nrRows = 3;
        nrCols = 4;
        IntGrid threaded, sequential;
        ASSERT_TRUE(threaded.allocate(nrRows, nrCols));
        ASSERT_TRUE(sequential.allocate(nrRows, nrCols));
        threaded.fill(kUntouched);
        sequential.fill(kUntouched);
        const Outcome a = captured(
            [&] { return readGridFile(path.c_str(), threaded.rows(), length, threadCount); });
        // The sequential read comes second on purpose: the exported geometry must be the one that
        // belongs to the sequential grid when both are handed to expectColumnsRead.
        const Outcome b = captured(
            [&] { return readGridFile(path.c_str(), sequential.rows(), kGridChunkSize, 1); });
        EXPECT_EQ(a.result, b.result);
        EXPECT_EQ(a.message, b.message);
        EXPECT_EQ(cellsOf(threaded), cellsOf(sequential));
        expectColumnsRead(path, length, threadCount, b, sequential);
        expectNarrowReadAgrees(path, 3, 4, length, threadCount);
      }
    }
  }
}

TEST(GridRead, WhiteSpaceOfABlockEitherWay) {
  // The reader finds a block's white space with 16-byte compares where it
  // can, else with word arithmetic: both must agree with the character test,
  // for every byte value at every position among other characters.
  std::mt19937 rng(5);
  // The array also holds the terminating NUL, which the draw leaves out by taking one from its
  // size. White space is frequent in this set, so blocks with many set bits are common.
  const char common[] = " \t\n\r\v\f0123456789-+.eE";
  for (int trial = 0; trial < 4000; ++trial) {
    char block[64];
    for (char& c : block)
      c = trial % 2 == 0 ? common[rng() % (sizeof common - 1)] : static_cast<char>(rng() & 0xFF);
    // Trial 32, for example, puts a space at position 32, and trial 200 puts byte 200 at position
    // 8. This guarantees each of the 256 values once, whatever the random bytes are.
    if (trial < 256) block[trial % 64] = static_cast<char>(trial);  // each byte value once
    std::uint64_t expected = 0;
    // Bit i stands for character i, so the first character is the lowest bit. The shifted 1 must
    // be 64 bits wide, because positions from 32 on do not fit a plain int.
    for (int i = 0; i < 64; ++i)
      if (scan::isSpace(block[i])) expected |= std::uint64_t{1} << i;
    ASSERT_EQ(whiteSpaceBits(block), expected) << "trial " << trial;
    ASSERT_EQ(whiteSpaceBitsPortable(block), expected) << "trial " << trial;
  }
}

TEST(GridWrite, MatchesTheLiteralWriterOnRandomGrids) {
  TempDir dir;
  const std::string fastPath = dir.file("fast.asc");
  const std::string literalPath = dir.file("literal.asc");
  GridTextMaker maker(77);
  std::mt19937_64 bits(5);
  const ThreadsForSmallGrids small;
  for (int trial = 0; trial < 300; ++trial) {
    const int threadCount = 1 + trial % 3 + trial % 3 / 2;  // 1, 2, 4
    SCOPED_TRACE("trial " + std::to_string(trial) + ", " + std::to_string(threadCount) +
                 " threads");
    nrRows = maker.pick(0, 15);
    nrCols = maker.pick(0, 15);
    IntGrid grid;
    ASSERT_TRUE(grid.allocate(nrRows, nrCols));
    for (size_t i = 0; i < grid.cellCount(); ++i) grid.cells()[i] = maker.value();
    // Sevenths and reciprocals have no short decimal form, so the two writers must also agree on
    // how the ninth decimal is rounded. The divisor starts at 1 and cannot be zero.
    setGeometry(maker.pick(-1000000, 1000000) / 7.0, -1.0 / maker.pick(1, 999),
                maker.pick(1, 100000) / 1000.0, maker.value());
    const size_t chunk = trial % 3 == 0 ? kGridChunkSize : static_cast<size_t>(maker.pick(1, 40));
    // Both writers take the same cells and the same exported geometry, and neither call is
    // preceded by a change, so any difference in the files comes from the writing alone.
    const Outcome a =
        captured([&] { return writeGridFile(fastPath.c_str(), grid.rows(), chunk, threadCount); });
    const Outcome b =
        captured([&] { return oracle::writeMatLiteral(literalPath.c_str(), grid.rows()); });
    EXPECT_EQ(a.result, 0);
    EXPECT_EQ(b.result, 0);
    EXPECT_EQ(a.message, "");
    ASSERT_EQ(readFile(fastPath), readFile(literalPath)) << "chunk " << chunk;
  }
}

// A grid of many batches of rows and many rounds of ranges at the sizes
// that readMat and writeMat use: the writer's ring of buffers goes round
// more than once, and the same bytes come out and read back for every
// thread count.
TEST(GridWrite, ManyBatchesAndRangesGiveTheSameFileForEveryThreadCount) {
  TempDir dir;
  const std::string literalPath = dir.file("literal.asc");
  const std::string path = dir.file("threaded.asc");
  nrRows = 4000;
  nrCols = 100;
  IntGrid grid;
  ASSERT_TRUE(grid.allocate(nrRows, nrCols));
  GridTextMaker maker(9);
  for (size_t i = 0; i < grid.cellCount(); ++i) grid.cells()[i] = maker.value();
  setGeometry(10.0, 20.0, 30.0, -9999);
  ASSERT_EQ(oracle::writeMatLiteral(literalPath.c_str(), grid.rows()), 0);
  const std::string expected = readFile(literalPath);
  const ThreadsForSmallGrids small;
  for (const int threadCount : {1, 2, 3, 4}) {
    SCOPED_TRACE(std::to_string(threadCount) + " threads");
    const Outcome w = captured(
        [&] { return writeGridFile(path.c_str(), grid.rows(), kGridChunkSize, threadCount); });
    EXPECT_EQ(w.result, 0);
    EXPECT_EQ(w.message, "");
    EXPECT_EQ(readFile(path), expected);
    IntGrid back;
    ASSERT_TRUE(back.allocate(nrRows, nrCols));
    back.fill(kUntouched);
    // Reads the literal writer's file and not the one just written, so a fault in the threaded
    // writer cannot hide or cause one in the threaded reader.
    const Outcome r = captured([&] {
      return readGridFile(literalPath.c_str(), back.rows(), kGridChunkSize, threadCount);
    });
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(cellsOf(back), cellsOf(grid));
  }
}

// Values beyond int16 reach 16-bit rows saturated, however they are read:
// plain numbers by the sequential reader and by the threaded one in ranges
// that cut them, long runs (which the threaded reader leaves to the
// sequential one) alike, in rows wider than the pieces the reader converts
// them in. A value beyond int32 fails as it does for int rows.
TEST(GridRead16, ValuesBeyondInt16AreSaturated) {
  // A number as it stands in the file and the 16-bit value it must become.
  struct Cell {
    const char* text;
    std::int16_t value;
  };
  // The pairs around each limit show where clamping starts: 32767 stays, 32768 becomes 32767, and
  // -32769 becomes -32768. Cutting off the upper bits instead would turn 32768 into -32768.
  const std::vector<Cell> plain = {
      {"32767", 32767},   {"32768", 32767},      {"-32768", -32768},
      {"-32769", -32768}, {"2147483647", 32767}, {"-2147483648", -32768},
      {"9999999", 32767}, {"-9999", -9999},      {"1000", 1000},
      {"0", 0},           {"+40000", 32767},     {"-32767", -32767},
  };
  const std::vector<Cell> longRuns = {{"+0000000000000000032768", 32767},
                                      {"-0000000000000000099999", -32768},
                                      {"0000000000000000000007", 7}};
  const int rows = 3, cols = 1500;  // a row is more than one piece
  TempDir dir;
  const ThreadsForSmallGrids small;
  for (const bool withLongRuns : {false, true}) {
    std::vector<Cell> kinds = plain;
    if (withLongRuns) kinds.insert(kinds.end(), longRuns.begin(), longRuns.end());
    std::string text =
        "ncols 1500\nnrows 3\nxllcorner 1\nyllcorner 2\ncellsize 3\nNODATA_value -9999\n";
    std::vector<std::int16_t> expected;
    for (int i = 0; i < rows * cols; ++i) {
      // The step of 7 has no common factor with the 12 plain kinds or the 15 with long runs, so
      // every kind is used, and neighbouring cells differ in length and sign.
      const Cell& c = kinds[static_cast<size_t>(i * 7 % static_cast<int>(kinds.size()))];
      text += std::string(c.text) + ((i + 1) % cols == 0 ? "\n" : " ");
      expected.push_back(c.value);
    }
    const std::string path = dir.file("wide.asc");
    writeFile(path, text);
    // A chunk of 7 bytes is shorter than numbers such as -2147483648, so a range can begin and end
    // inside the same number.
    for (const size_t chunk : {kGridChunkSize, size_t{7}, size_t{100}}) {
      for (const int threadCount : {1, 4}) {
        SCOPED_TRACE(std::string(withLongRuns ? "long runs" : "plain") + ", chunk " +
                     std::to_string(chunk) + ", " + std::to_string(threadCount) + " threads");
        Grid16 grid;
        ASSERT_TRUE(grid.allocate(rows, cols));
        grid.fill(kUntouched);
        GridHeader header;
        const Outcome out = captured([&] {
          return readGridCells(path.c_str(), rows, cols, grid.rows(), header, threadCount, chunk);
        });
        EXPECT_EQ(out.result, 0);
        EXPECT_EQ(out.message, "");
        EXPECT_EQ(std::vector<std::int16_t>(grid.cells(), grid.cells() + grid.cellCount()),
                  expected);
        expectSameHeader(header, GridHeader{rows, cols, 1, 2, 3, -9999});
        expectNarrowReadAgrees(path, rows, cols, chunk, threadCount);
      }
    }
    // One cell beyond int32, far into the grid.
    const std::string bad = dir.file("bad.asc");
    // The last digit and the line end are replaced by eleven nines. Without long runs the final
    // cell is -2147483648 and becomes -21474836499999999999; with them it is 1000 and becomes
    // 10099999999999. Both are beyond int32, so the read must fail instead of saturating.
    writeFile(bad, text.substr(0, text.size() - 2) + "99999999999\n");
    for (const int threadCount : {1, 4}) {
      Grid16 grid;
      ASSERT_TRUE(grid.allocate(rows, cols));
      GridHeader header;
      const Outcome out = captured(
          [&] { return readGridCells(bad.c_str(), rows, cols, grid.rows(), header, threadCount); });
      EXPECT_EQ(out.result, -1);
      EXPECT_EQ(out.message, "Invalid value in data file " + bad + "\n");
      expectNarrowReadAgrees(bad, rows, cols, kGridChunkSize, threadCount);
    }
  }
}

// 16-bit rows give the bytes that int rows of the same values give: the
// sequential writer at any chunk size, the threaded one over one batch and
// over many, rows wider than the pieces they are formatted in; and the
// same failures.
TEST(GridWrite16, GivesTheIntWritersBytes) {
  TempDir dir;
  const std::string widePath = dir.file("wide.asc"), narrowPath = dir.file("narrow.asc");
  std::mt19937 rng(16);
  const ThreadsForSmallGrids small;
  const struct { int rows, cols; } shapes[] = {{0, 3}, {1, 1}, {7, 13}, {3, 2500}, {4000, 100}};
  for (const auto& shape : shapes) {
    IntGrid wide;
    Grid16 narrow;
    ASSERT_TRUE(wide.allocate(shape.rows, shape.cols));
    ASSERT_TRUE(narrow.allocate(shape.rows, shape.cols));
    const int extremes[] = {-32768, 32767, -9999, 0, 1000, -1};
    for (size_t i = 0; i < wide.cellCount(); ++i) {
      // About a third of the cells take one of the listed extremes and the rest spread over the
      // 16-bit range. Every value fits both grids, so the cast below loses nothing and the files
      // must be equal.
      const int v = rng() % 3 == 0 ? extremes[rng() % 6]
                                   : std::uniform_int_distribution<int>(-32768, 32767)(rng);
      wide.cells()[i] = v;
      narrow.cells()[i] = static_cast<std::int16_t>(v);
    }
    const GridHeader header{shape.rows, shape.cols, 600000.1234567891, -0.5, 25.0, -9999};
    // Chunks of 1 and 13 bytes are tried for the grids of 0, 1 and 91 cells; those of 7500 and
    // 400000 cells use the standard size only. This flag hides the thread guard of the same name,
    // which stays alive until the test ends.
    const bool small = wide.cellCount() < 1000;
    for (const size_t chunk : {kGridChunkSize, size_t{1}, size_t{13}}) {
      if (!small && chunk != kGridChunkSize) continue;
      for (const int threadCount : {1, 2, 4}) {
        SCOPED_TRACE(std::to_string(shape.rows) + " x " + std::to_string(shape.cols) + ", chunk " +
                     std::to_string(chunk) + ", " + std::to_string(threadCount) + " threads");
        // Both texts start as x, so if one writer cleared its message on success and the other
        // left it alone, the comparison below would fail.
        std::string wideMessage = "x", narrowMessage = "x";
        EXPECT_TRUE(writeGridQuietly(widePath.c_str(), wide.rows(), header, chunk, threadCount,
                                     wideMessage));
        EXPECT_TRUE(writeGridQuietly(narrowPath.c_str(), narrow.rows(), header, chunk, threadCount,
                                     narrowMessage));
        EXPECT_EQ(narrowMessage, wideMessage);
        ASSERT_EQ(readFile(narrowPath), readFile(widePath));
      }
    }
    // Repeats the narrow write through the function that reports to the console, over the file of
    // the last round. The wide file is still there from that round to compare with.
    const Outcome out =
        captured([&] { return writeGridCells(narrowPath.c_str(), narrow.rows(), header, 4); });
    EXPECT_EQ(out.result, 0);
    EXPECT_EQ(out.message, "");
    EXPECT_EQ(readFile(narrowPath), readFile(widePath));
  }
  // The failures: a device that takes nothing (header alone or the cells),
  // a folder that is not there.
  IntGrid wide;
  Grid16 narrow;
  ASSERT_TRUE(wide.allocate(600, 600));
  ASSERT_TRUE(narrow.allocate(600, 600));
  wide.fill(-12345);
  narrow.fill(-12345);
  const std::string missing = dir.file("no/such/dir/out.asc");
  for (const char* path : {"/dev/full", missing.c_str()}) {
    for (const int rows : {0, 600}) {
      for (const int threadCount : {1, 4}) {
        SCOPED_TRACE(std::string(path) + ", " + std::to_string(rows) + " rows, " +
                     std::to_string(threadCount) + " threads");
        // The row count in the header decides how much is written, so the same two grids of 600
        // rows serve for the header-only case as well.
        const GridHeader header{rows, 600, 0, 0, 1, -9999};
        const Outcome a =
            captured([&] { return writeGridCells(path, wide.rows(), header, threadCount); });
        const Outcome b =
            captured([&] { return writeGridCells(path, narrow.rows(), header, threadCount); });
        EXPECT_EQ(a.result, -1);
        EXPECT_EQ(b.result, -1);
        EXPECT_EQ(b.message, a.message);
        // Equal messages could both be empty, so this also demands a text that names the file.
        EXPECT_NE(a.message.find(path), std::string::npos) << a.message;
      }
    }
  }
}

// Packed grids of every cell type come back as they were packed, into
// their own type and into a wider one, on any thread count; each takes the
// bytes its type says, and packing again replaces what was packed.
TEST(PackedGrids, EveryCellTypeComesBackAsPacked) {
  const struct { int rows, cols; } shapes[] = {{0, 5}, {3, 7}, {300, 301}};
  for (const auto& shape : shapes) {
    for (const int threadCount : {1, 4}) {
      SCOPED_TRACE(std::to_string(shape.rows) + " x " + std::to_string(shape.cols) + ", " +
                   std::to_string(threadCount) + " threads");
      const size_t rows = static_cast<size_t>(shape.rows), cols = static_cast<size_t>(shape.cols);
      const size_t cells = rows * cols;
      IntGrid narrowInts, wideInts, intsBack;
      Grid16 shorts, shortsBack;
      ByteGrid bytes, bytesBack;
      for (IntGrid* g : {&narrowInts, &wideInts, &intsBack})
        ASSERT_TRUE(g->allocate(shape.rows, shape.cols));
      ASSERT_TRUE(shorts.allocate(shape.rows, shape.cols));
      ASSERT_TRUE(shortsBack.allocate(shape.rows, shape.cols));
      ASSERT_TRUE(bytes.allocate(shape.rows, shape.cols));
      ASSERT_TRUE(bytesBack.allocate(shape.rows, shape.cols));
      for (size_t i = 0; i < cells; ++i) {
        // The factor is odd, so the values do not repeat within 65536 cells. The largest shape has
        // 90300 cells and therefore meets every 16-bit value, while cell 0 is always -32768.
        const int v = static_cast<int>(i * 7919 % 65536) - 32768;
        narrowInts.cells()[i] = v;
        // Every fifth value is multiplied by 1000, which still fits an int. Cell 0 becomes
        // -32768000, so any grid with cells needs more than 16 bits.
        wideInts.cells()[i] = i % 5 == 0 ? v * 1000 : v;
        shorts.cells()[i] = static_cast<std::int16_t>(v);
        bytes.cells()[i] = static_cast<std::uint8_t>(i * 31 % 256);
      }
      const auto ints = [](IntGrid& g) {
        return std::vector<int>(g.cells(), g.cells() + g.cellCount());
      };
      PackedCells packed;
      bool narrow = false;
      // For int cells bytesFor also looks at the values and reports through narrow whether they
      // can be kept in 2 bytes each. The answer is handed on to pack, so the two calls belong
      // together and must see the same cells.
      EXPECT_EQ(PackedCells::bytesFor(narrowInts.rows(), rows, cols, narrow), 2 * cells);
      EXPECT_TRUE(narrow);
      ASSERT_TRUE(packed.pack(narrowInts.rows(), rows, cols, narrow, threadCount));
      intsBack.fill(kUntouched);
      packed.unpack(intsBack.rows(), threadCount);
      EXPECT_EQ(ints(intsBack), ints(narrowInts));

      // One value outside 16 bits makes all cells take 4 bytes. An empty grid has no such value,
      // so it counts as narrow and takes no bytes.
      EXPECT_EQ(PackedCells::bytesFor(wideInts.rows(), rows, cols, narrow),
                cells > 0 ? 4 * cells : 0);
      EXPECT_EQ(narrow, cells == 0);
      ASSERT_TRUE(packed.pack(wideInts.rows(), rows, cols, narrow, threadCount));
      intsBack.fill(kUntouched);
      packed.unpack(intsBack.rows(), threadCount);
      EXPECT_EQ(ints(intsBack), ints(wideInts));

      // 16 bits, after the wide grid: nothing of that is left.
      EXPECT_EQ(PackedCells::bytesFor<std::int16_t>(rows, cols), 2 * cells);
      ASSERT_TRUE(packed.pack(shorts.rows(), rows, cols, threadCount));
      shortsBack.fill(kUntouched);
      packed.unpack(shortsBack.rows(), threadCount);
      EXPECT_EQ(std::vector<std::int16_t>(shortsBack.cells(), shortsBack.cells() + cells),
                std::vector<std::int16_t>(shorts.cells(), shorts.cells() + cells));
      intsBack.fill(kUntouched);
      // The same packed 16-bit cells are now unpacked into ints. They were made from the values of
      // narrowInts, so negative ones must keep their sign when widened.
      packed.unpack(intsBack.rows(), threadCount);
      EXPECT_EQ(ints(intsBack), ints(narrowInts));

      EXPECT_EQ(PackedCells::bytesFor<std::uint8_t>(rows, cols), cells);
      ASSERT_TRUE(packed.pack(bytes.rows(), rows, cols, threadCount));
      bytesBack.fill(77);
      packed.unpack(bytesBack.rows(), threadCount);
      EXPECT_EQ(std::vector<std::uint8_t>(bytesBack.cells(), bytesBack.cells() + cells),
                std::vector<std::uint8_t>(bytes.cells(), bytes.cells() + cells));
      shortsBack.fill(kUntouched);
      packed.unpack(shortsBack.rows(), threadCount);
      // Bytes are unsigned: a cell of 200 must come out as 200 in the 16-bit grid, not as -56.
      for (size_t i = 0; i < cells; ++i) ASSERT_EQ(shortsBack.cells()[i], bytes.cells()[i]) << i;
    }
  }
}

// Measures elapsed time, not processor time, with a clock that is never set back. With several
// threads this is the time a caller waits.
double secondsFor(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Timing report on a grid of typical size; the results must agree as well.
TEST(GridSpeed, BufferedAgainstLiteralOn2000By2000) {
  TempDir dir;
  const std::string fastPath = dir.file("fast.asc");
  const std::string literalPath = dir.file("literal.asc");
  nrRows = 2000;
  nrCols = 2000;
  IntGrid grid, fastBack, literalBack;
  ASSERT_TRUE(grid.allocate(nrRows, nrCols));
  ASSERT_TRUE(fastBack.allocate(nrRows, nrCols));
  ASSERT_TRUE(literalBack.allocate(nrRows, nrCols));
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> suitability(0, 1000);
  for (size_t i = 0; i < grid.cellCount(); ++i)
    grid.cells()[i] = i % 17 == 0 ? -9999 : suitability(rng);
  setGeometry(500000.0, 100000.0, 25.0, -9999);

  // Starting from 1 means that a call which never stored its result would be seen, since all four
  // must end as 0.
  int results[4] = {1, 1, 1, 1};
  // The writes have to come first because the reads use their files. The times are only printed
  // and never compared with a limit, so a slow or busy machine cannot fail the test.
  const double writeFast =
      secondsFor([&] { results[0] = writeMat(fastPath.c_str(), grid.rows()); });
  const double writeLiteral =
      secondsFor([&] { results[1] = oracle::writeMatLiteral(literalPath.c_str(), grid.rows()); });
  const double readFast =
      secondsFor([&] { results[2] = readMat(fastPath.c_str(), fastBack.rows()); });
  const double readLiteral = secondsFor(
      [&] { results[3] = oracle::readMatLiteral(literalPath.c_str(), literalBack.rows()); });
  for (int r : results) EXPECT_EQ(r, 0);
  // Each reader read the file of its own writer, so equal files are needed for the two reading
  // times to describe the same work.
  EXPECT_EQ(readFile(fastPath), readFile(literalPath));
  EXPECT_EQ(cellsOf(fastBack), cellsOf(grid));
  EXPECT_EQ(cellsOf(literalBack), cellsOf(grid));
  std::printf(
      "2000 x 2000 grid: write %.3f s buffered, %.3f s literal (%.1fx); "
      "read %.3f s buffered, %.3f s literal (%.1fx)\n",
      writeFast, writeLiteral, writeLiteral / writeFast, readFast, readLiteral,
      readLiteral / readFast);
}

}  // namespace
}  // namespace sporvel
