// The library's ASCII grid reader and writer for R, and the no-data value
// that R reads as NA.
//
// R matrices are column-major and the library's grids row-major, so a grid
// is read into a row-major R buffer and transposed into the result (both
// allocated before the read, when the file can hold the cells), and written
// from a row-major copy of the matrix. The reader and writer take the size
// and header as values: reading or writing a grid from R changes nothing
// for the next run. NA is the model's no-data value alone (codes::kNoData),
// whatever a file's NODATA_value says, and grids are written with it.
#include "grid/grid.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "codes/codes.h"
#include "grid/ascii.h"
#include "grid/files.h"
#include "grid/raster.h"
#include "params/params.h"
#include "platform/platform.h"
#include "r/glue.h"
#include "random/random.h"
#include "status/status.h"
#include "threads/threads.h"

namespace sporvel {
namespace glue {
namespace {

// The size in a grid file's first two lines, read as the reader reads them
// ("%s %d" with the keys ncols and nrows); a size it cannot find stays 0,
// and the reader then reports the line. Also the file's length in bytes.
void peekSize(const char* path, int& rows, int& cols, long long& bytes) {
  rows = cols = 0;
  bytes = 0;
  if (isRasterName(path)) {
    // Compressed cells: the file's length bounds nothing, so it is taken to
    // hold every cell its size states.
    if (readRasterSize(path, rows, cols))
      bytes = static_cast<long long>(
          std::min(2.0 * static_cast<double>(rows) * static_cast<double>(cols) + 2.0, 9e18));
    return;
  }
  File file = openFile(path, "r");
  if (!file) return;
  if (std::fseek(file.get(), 0, SEEK_END) == 0) bytes = std::ftell(file.get());
  std::rewind(file.get());
  char text[1024];
  int* targets[2] = {&cols, &rows};
  const char* keys[2] = {"ncols", "nrows"};
  for (int i = 0; i < 2; ++i) {
    if (std::fgets(text, sizeof text, file.get()) == nullptr) return;
    const std::string_view line(text);
    size_t pos = 0;
    std::string_view key;
    int value = 0;
    if (!scan::scanWord(line, pos, key) || key.size() != 5 ||
        scan::scanInt(line, pos, value) != scan::IntResult::kOk)
      return;
    for (size_t k = 0; k < 5; ++k)
      if ((key[k] | 0x20) != keys[i][k]) return;
    *targets[i] = value;
  }
}

// The other way, rows split over threads.
void toRowMajor(const int* cells, int rows, int cols, int noDataValue, int* grid) {
  constexpr int kTile = 64;
  const size_t nr = static_cast<size_t>(rows);
  forEachRowPart(
      nr, static_cast<size_t>(cols), threads::count(), [&](size_t begin, size_t end, int) {
        for (int c0 = 0; c0 < cols; c0 += kTile) {
          const int c1 = std::min(cols, c0 + kTile);
          for (int r0 = static_cast<int>(begin); r0 < static_cast<int>(end); r0 += kTile) {
            const int r1 = std::min(static_cast<int>(end), r0 + kTile);
            for (int r = r0; r < r1; ++r) {
              int* row = grid + static_cast<size_t>(r) * static_cast<size_t>(cols);
              for (int c = c0; c < c1; ++c) {
                const int v = cells[static_cast<size_t>(c) * nr + r];
                row[c] = v == NA_INTEGER ? noDataValue : v;
              }
            }
          }
        }
      });
}

// Runs fn(begin, end) over [0, n) split over threads; false when a part
// returned false.
template <typename Fn>
bool overCells(size_t n, Fn&& fn) {
  std::vector<char> ok(static_cast<size_t>(threads::kMaxThreads), 1);
  const int parts =
      threads::forEachPart(n, threads::count(), [&](size_t begin, size_t end, int part) {
        ok[static_cast<size_t>(part)] = fn(begin, end) ? 1 : 0;
      });
  return std::all_of(ok.begin(), ok.begin() + parts, [](char c) { return c != 0; });
}

// Row pointers into a buffer of `capacity` cells. Rows that start beyond it
// get the buffer's start: the reader never reaches them, since the file
// cannot hold their cells (see readGrid).
std::vector<int*> rowPointers(int* buffer, size_t capacity, int rows, int cols) {
  std::vector<int*> pointers(static_cast<size_t>(rows));
  for (size_t r = 0; r < pointers.size(); ++r) {
    const size_t start = r * static_cast<size_t>(cols);
    pointers[r] = start < capacity ? buffer + start : buffer;
  }
  return pointers;
}

// Reads with the library's reader into `buffer`, row after row; no data
// becomes NA.
// `buffer` holds rows x cols cells, or is null when the file is too short to hold them: the read
// then fails, and a scratch buffer of one cell more than the file can hold takes what it reads
// before it does.
bool readGrid(const char* path, int rows, int cols, long long bytes, int* buffer, Geometry& read) {
  try {
    std::vector<int> scratch;
    size_t capacity = static_cast<size_t>(rows) * static_cast<size_t>(cols);
    if (buffer == nullptr) {
      capacity = static_cast<size_t>(std::max(0LL, bytes) / 2 + 2);
      scratch.resize(capacity);
      buffer = scratch.data();
    }
    std::vector<int*> pointers = rowPointers(buffer, capacity, std::max(rows, 0), cols);
    // A negative size in the header then differs from the one expected, and
    // the reader says so.
    GridHeader header;
    if (readGridCells(path, std::max(rows, 0), std::max(cols, 0), pointers.data(), header,
                      threads::count()) != 0)
      return false;
    if (!scratch.empty()) return false;  // cannot happen: the file is too short
    read = {rows, cols, header.xll, header.yll, header.cellSize, codes::kNoData};
    if (rows == 0 || cols == 0) return true;
    const int value = codes::kNoData;
    overCells(capacity, [buffer, value](size_t begin, size_t end) {
      for (size_t i = begin; i < end; ++i)
        if (buffer[i] == value) buffer[i] = NA_INTEGER;
      return true;
    });
    return true;
  } catch (const std::exception&) {
    sporvel::fail("Not enough memory to read data file %s\n", path);
    return false;
  }
}

// A cell of a double vector as a whole number: rounded halves away from
// zero, no data for NA. False when it does not fit 32 bits.
bool wholeCell(double v, int noDataValue, int& cell) {
  if (std::isnan(v)) {
    cell = noDataValue;
    return true;
  }
  const double r = std::round(v);
  if (!(r >= -2147483647.0 && r <= 2147483647.0)) return false;
  cell = static_cast<int>(r);
  return true;
}

// The same, sooner for the usual cell (a whole number in range): one
// conversion instead of a call of round() per cell.
inline bool fastWholeCell(double v, int noDataValue, int& cell) {
  if (v >= -2147483647.0 && v <= 2147483647.0) {
    const int i = static_cast<int>(v);
    if (static_cast<double>(i) == v) {
      cell = i;
      return true;
    }
  }
  return wholeCell(v, noDataValue, cell);
}

}  // namespace

bool toGridCells(const Cells& cells, const Geometry& g, const char* path, int* out) {
  const size_t n = static_cast<size_t>(g.rows) * static_cast<size_t>(g.cols);
  if (cells.ints != nullptr && !cells.rowMajor) {
    toRowMajor(cells.ints, g.rows, g.cols, g.noData, out);
    return true;
  }
  if (cells.ints != nullptr) {
    const int* in = cells.ints;
    const int value = g.noData;
    overCells(n, [in, out, value](size_t begin, size_t end) {
      for (size_t i = begin; i < end; ++i) out[i] = in[i] == NA_INTEGER ? value : in[i];
      return true;
    });
    return true;
  }
  const double* in = cells.reals;
  const bool rowMajor = cells.rowMajor;
  const size_t nr = static_cast<size_t>(g.rows), nc = static_cast<size_t>(g.cols);
  const int value = g.noData;
  const bool whole = overCells(n, [=](size_t begin, size_t end) {
    if (rowMajor) {
      for (size_t i = begin; i < end; ++i)
        if (!fastWholeCell(in[i], value, out[i])) return false;
      return true;
    }
    for (size_t i = begin; i < end; ++i) {
      const size_t from = (i % nc) * nr + i / nc;
      if (!wholeCell(in[from], value, out[i])) return false;
    }
    return true;
  });
  if (!whole) sporvel::fail("A cell for data file %s is not a 32-bit whole number.\n", path);
  return whole;
}

namespace {

bool writeGrid(const char* path, const Cells& cells, const Geometry& g) {
  try {
    const platform::CallGuard call;
    if (!call.entered("sv_write_grid")) return false;
    IntGrid grid;
    if (!grid.allocate(g.rows, g.cols)) {
      sporvel::fail("Not enough memory to write data file %s\n", path);
      return false;
    }
    if (!toGridCells(cells, g, path, grid.cells())) return false;
    GridHeader header;
    header.rows = g.rows;
    header.cols = g.cols;
    header.xll = g.xll;
    header.yll = g.yll;
    header.cellSize = g.cellSize;
    return writeGridCells(path, grid.rows(), header.forOutput(), threads::count()) == 0;
  } catch (const std::exception&) {
    sporvel::fail("Not enough memory to write data file %s\n", path);
    return false;
  }
}

}  // namespace

// The header alone, read and tested as the reader reads it (its size the
// one the file states). It changes nothing outside, so unlike the other
// calls it may run while a run waits in an event handler.
bool readHeader(const char* path, Geometry& read) {
  try {
    int rows = 0, cols = 0;
    if (!readGridSize(path, rows, cols)) rows = cols = 0;
    GridHeader header;
    if (readGridHeader(path, std::max(rows, 0), std::max(cols, 0), header) != 0) return false;
    read = {rows, cols, header.xll, header.yll, header.cellSize, header.noData};
    return true;
  } catch (const std::exception&) {
    sporvel::fail("Not enough memory to read data file %s\n", path);
    return false;
  }
}

namespace {

// The reader and writer alone, on memory of their own, for the benchmark.
bool ioAlone(const char* path, bool write, const char* outPath) {
  try {
    const platform::CallGuard call;
    if (!call.entered("grid_io_alone")) return false;
    int rows = 0, cols = 0;
    long long bytes = 0;
    peekSize(path, rows, cols, bytes);
    IntGrid grid;
    if (!grid.allocate(rows, cols)) return false;
    GridHeader header;
    if (readGridCells(path, rows, cols, grid.rows(), header, threads::count()) != 0) return false;
    if (!write) return true;
    return writeGridCells(outPath, grid.rows(), header.forOutput(), threads::count()) == 0;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

void seedForCall() {
  const platform::CallGuard call;
  if (!call.entered("svr_seed_call")) return;
  seedRandomForCall();
}

namespace {

// list(values, nrows, ncols, xllcorner, yllcorner, cellsize, nodata), or
// without values when it is null (R_NilValue).
SEXP headerList(const Geometry& g, SEXP values) {
  const char* names[] = {"values",    "nrows",    "ncols", "xllcorner",
                         "yllcorner", "cellsize", "nodata"};
  const int first = values == R_NilValue ? 1 : 0;
  SEXP list = PROTECT(Rf_allocVector(VECSXP, 7 - first));
  SEXP nm = PROTECT(Rf_allocVector(STRSXP, 7 - first));
  if (first == 0) SET_VECTOR_ELT(list, 0, values);
  SET_VECTOR_ELT(list, 1 - first, Rf_ScalarInteger(g.rows));
  SET_VECTOR_ELT(list, 2 - first, Rf_ScalarInteger(g.cols));
  SET_VECTOR_ELT(list, 3 - first, Rf_ScalarReal(g.xll));
  SET_VECTOR_ELT(list, 4 - first, Rf_ScalarReal(g.yll));
  SET_VECTOR_ELT(list, 5 - first, Rf_ScalarReal(g.cellSize));
  SET_VECTOR_ELT(list, 6 - first, Rf_ScalarInteger(g.noData));
  for (int i = first; i < 7; ++i) SET_STRING_ELT(nm, i - first, Rf_mkChar(names[i]));
  Rf_setAttrib(list, R_NamesSymbol, nm);
  UNPROTECT(2);
  return list;
}

// The reader straight into a column-major matrix (NA for no data), for a
// file that can hold its cells (else readGrid, with its scratch buffer).
bool readGridTransposed(const char* path, int rows, int cols, int* columnMajor, Geometry& read) {
  try {
    CellTarget target;
    target.columns = columnMajor;
    target.noDataAs = NA_INTEGER;
    GridHeader header;
    if (readGrid(path, rows, cols, target, header, threads::count()) != 0) return false;
    read = {rows, cols, header.xll, header.yll, header.cellSize, codes::kNoData};
    return true;
  } catch (const std::exception&) {
    sporvel::fail("Not enough memory to read data file %s\n", path);
    return false;
  }
}

// readGrid of the cells row after row into doubles (NA for no data), for
// terra, which takes doubles: through a buffer of the library's own.
bool readGridAsDoubles(const char* path, int rows, int cols, long long bytes, double* out,
                       Geometry& read) {
  try {
    const size_t n = static_cast<size_t>(rows) * static_cast<size_t>(cols);
    std::unique_ptr<int[]> cells(new int[std::max<size_t>(1, n)]);
    if (!readGrid(path, rows, cols, bytes, cells.get(), read)) return false;
    const int* in = cells.get();
    overCells(n, [in, out](size_t begin, size_t end) {
      for (size_t i = begin; i < end; ++i) out[i] = in[i] == NA_INTEGER ? NA_REAL : in[i];
      return true;
    });
    return true;
  } catch (const std::exception&) {
    sporvel::fail("Not enough memory to read data file %s\n", path);
    return false;
  }
}

}  // namespace
}  // namespace glue
}  // namespace sporvel

using sporvel::glue::Geometry;

// The grid as an sv_grid (an integer matrix with the attributes xllcorner,
// yllcorner, cellsize and nodata), or with rowMajor TRUE as list(values,
// nrows, ncols, xllcorner, yllcorner, cellsize, nodata) with the cells row
// after row from the north-west cell (doubles with asDouble TRUE); NA for
// no data. NULL after the reader's message (see svr_status).
extern "C" SEXP svr_read_grid(SEXP pathArg, SEXP rowMajorArg, SEXP asDoubleArg) {
  const char* path = sporvel::glue::stringArg(pathArg);
  if (path == nullptr) Rf_error("'file' must be a file name.");
  const bool rowMajor = Rf_asLogical(rowMajorArg) == TRUE;
  const bool asDouble = rowMajor && Rf_asLogical(asDoubleArg) == TRUE;
  int rows = 0, cols = 0;
  long long bytes = 0;
  sporvel::glue::peekSize(path, rows, cols, bytes);
  // n whole numbers need at least 2n - 1 characters.
  const double cells = static_cast<double>(std::max(rows, 0)) * std::max(cols, 0);
  const bool fits = rows >= 0 && cols >= 0 && 2.0 * cells <= static_cast<double>(bytes) + 1.0;
  // Only the result is R's: a matrix is read through a buffer of the
  // library's own, which R's collector never has to reclaim.
  SEXP values = R_NilValue;
  if (fits && asDouble) {
    values = Rf_allocVector(REALSXP, static_cast<R_xlen_t>(cells));
  } else if (fits) {
    values = rowMajor ? Rf_allocVector(INTSXP, static_cast<R_xlen_t>(cells))
                      : Rf_allocMatrix(INTSXP, rows, cols);
  }
  PROTECT(values);
  Geometry g;
  sporvel::glue::beginCall();
  bool ok = false;
  if (!fits) {
    ok = sporvel::glue::readGrid(path, rows, cols, bytes, nullptr, g);
  } else if (asDouble) {
    ok = sporvel::glue::readGridAsDoubles(path, rows, cols, bytes, REAL(values), g);
  } else if (rowMajor) {
    ok = sporvel::glue::readGrid(path, rows, cols, bytes, INTEGER(values), g);
  } else {
    ok = sporvel::glue::readGridTransposed(path, rows, cols, INTEGER(values), g);
  }
  sporvel::glue::endCall(ok);
  if (!ok) {
    UNPROTECT(1);
    return R_NilValue;
  }
  if (!rowMajor) {
    // The sv_grid itself, so that R adds no copy of the cells.
    Rf_setAttrib(values, Rf_install("xllcorner"), Rf_ScalarReal(g.xll));
    Rf_setAttrib(values, Rf_install("yllcorner"), Rf_ScalarReal(g.yll));
    Rf_setAttrib(values, Rf_install("cellsize"), Rf_ScalarReal(g.cellSize));
    Rf_setAttrib(values, Rf_install("nodata"), Rf_ScalarInteger(g.noData));
    Rf_setAttrib(values, R_ClassSymbol, Rf_mkString("sv_grid"));
    UNPROTECT(1);
    return values;
  }
  SEXP result = sporvel::glue::headerList(g, values);
  UNPROTECT(1);
  return result;
}

// list(nrows, ncols, xllcorner, yllcorner, cellsize, nodata) of a grid
// file's header, or NULL after the reader's message.
extern "C" SEXP svr_grid_header(SEXP pathArg) {
  const char* path = sporvel::glue::stringArg(pathArg);
  if (path == nullptr) Rf_error("'file' must be a file name.");
  Geometry g;
  sporvel::glue::beginCall();
  const bool ok = sporvel::glue::readHeader(path, g);
  sporvel::glue::endCall(ok);
  if (!ok) return R_NilValue;
  return sporvel::glue::headerList(g, R_NilValue);
}

// values: integer or double cells of a grid of dims = c(rows, columns),
// column-major as a matrix or, with rowMajor TRUE, row after row from the
// north-west cell; NA for no data. geometry: c(xllcorner, yllcorner,
// cellsize, nodata), nodata unused: the grid is written with the model's
// no-data value. TRUE, or FALSE after the writer's message.
extern "C" SEXP svr_write_grid(SEXP pathArg, SEXP values, SEXP dims, SEXP geometry, SEXP rowMajor) {
  const char* path = sporvel::glue::stringArg(pathArg);
  if (path == nullptr) Rf_error("'file' must be a file name.");
  if ((TYPEOF(values) != INTSXP && TYPEOF(values) != REALSXP) || TYPEOF(dims) != INTSXP ||
      XLENGTH(dims) != 2 || TYPEOF(geometry) != REALSXP || XLENGTH(geometry) != 4)
    Rf_error("internal: svr_write_grid takes cells, two sizes and four numbers.");
  const int rows = INTEGER(dims)[0], cols = INTEGER(dims)[1];
  if (rows < 0 || cols < 0 ||
      static_cast<double>(rows) * cols != static_cast<double>(XLENGTH(values)))
    Rf_error("internal: the cells do not match the grid size.");
  const double* geo = REAL(geometry);
  // NA cells are written as the model's no-data value, which the header
  // declares, whatever geometry[4] asks for.
  Geometry g{rows, cols, geo[0], geo[1], geo[2], sporvel::codes::kNoData};
  sporvel::glue::Cells cells;
  if (TYPEOF(values) == INTSXP) {
    cells.ints = INTEGER(values);
  } else {
    cells.reals = REAL(values);
  }
  cells.rowMajor = Rf_asLogical(rowMajor) == TRUE;
  sporvel::glue::beginCall();
  const bool ok = sporvel::glue::writeGrid(path, cells, g);
  sporvel::glue::endCall(ok);
  return Rf_ScalarLogical(ok);
}

extern "C" SEXP svr_grid_io_alone(SEXP pathArg, SEXP modeArg, SEXP outArg) {
  const char* path = sporvel::glue::stringArg(pathArg);
  const char* mode = sporvel::glue::stringArg(modeArg);
  const char* out = sporvel::glue::stringArg(outArg);
  if (path == nullptr || mode == nullptr) Rf_error("'file' and 'mode' are required.");
  const bool write = mode[0] == 'w';
  if (write && out == nullptr) Rf_error("'out' is required to write.");
  sporvel::glue::beginCall();
  const bool ok = sporvel::glue::ioAlone(path, write, out);
  sporvel::glue::endCall(ok);
  return Rf_ScalarLogical(ok);
}

// Seeds the generator that validate continues, as a migration call would
// (with the seed of svSetSeed when one is fixed).
extern "C" SEXP svr_seed_call() {
  sporvel::glue::seedForCall();
  return R_NilValue;
}

// The value that stands for no data in every grid the library reads or
// writes: R reads it, and it alone, as NA.
extern "C" SEXP svr_no_data() { return Rf_ScalarInteger(sporvel::codes::kNoData); }

// The file that the run reads for an input a parameter file names as
// <base>.asc: that file, or when it is missing the raster standing in for it
// (<base>.tif, .tiff or .nc), so that R reads the grid the run would.
extern "C" SEXP svr_input_grid_file(SEXP pathArg) {
  const char* path = sporvel::glue::stringArg(pathArg);
  if (path == nullptr) Rf_error("'path' must be a file name.");
  std::string file;
  try {
    file = sporvel::inputGridFile(path);
  } catch (...) {
    Rf_error("Not enough memory.");
  }
  return Rf_mkString(file.c_str());
}
