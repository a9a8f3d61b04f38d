// The inputs of a run from R: converted to the grid's cells, written as the
// run's grid files (several files at once) and kept, so that the run takes
// each grid from memory instead of converting the text it was just given.
// The run still reads each file's stamp: a file changed after it was written
// is read from its text as usual.
#include <algorithm>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "context/context.h"
#include "grid/ascii.h"
#include "grid/cache.h"
#include "grid/grid.h"
#include "params/params.h"
#include "platform/platform.h"
#include "r/glue.h"
#include "status/status.h"
#include "threads/threads.h"

namespace sporvel {
namespace glue {
namespace {

struct StagedGrids {
  static constexpr const char* kHandleTag = "sporvel_staged_grids";
  std::vector<std::unique_ptr<IntGrid>> grids;
  std::vector<KnownGrid> known;
};

// The grid of cells that a file of this stamp and header holds.
KnownGrid knownGrid(const FileStamp& stamp, const Geometry& g, const int* cells) {
  KnownGrid k;
  k.stamp = stamp;
  k.rows = g.rows;
  k.cols = g.cols;
  k.xll = g.xll;
  k.yll = g.yll;
  k.cellSize = g.cellSize;
  k.noData = g.noData;
  k.cells = cells;
  return k;
}

struct Layer {
  const char* path = nullptr;
  Cells cells;
  Geometry geometry;
};

// Converts and writes every layer; the grids stay in `staged` while they fit
// the input cache's budget. False after the first failure's message (in
// layer order).
bool stage(const Layer* layers, size_t n, StagedGrids& staged) {
  const platform::CallGuard call;
  if (!call.entered("sv_migrate")) return false;
  staged.grids.resize(n);
  for (size_t i = 0; i < n; ++i) {
    const Layer& l = layers[i];
    staged.grids[i] = std::make_unique<IntGrid>();
    if (!staged.grids[i]->allocate(l.geometry.rows, l.geometry.cols)) {
      sporvel::fail("Not enough memory to write data file %s\n", l.path);
      return false;
    }
    if (!toGridCells(l.cells, l.geometry, l.path, staged.grids[i]->cells())) return false;
  }
  // Several files at once: writing text into the file system is the part of
  // a write that one file's threads do not share. No more threads than the
  // setting allows (one keeps every file on the calling thread).
  std::vector<std::string> messages(n);
  std::vector<char> written(n, 0);
  const int threadCount = threads::count();
  const int atOnce =
      static_cast<int>(std::min<size_t>(std::max(threadCount, 1), std::max<size_t>(n, 1)));
  const int perFile = std::max(1, threadCount / atOnce);
  threads::runParts(atOnce, [&](int part) {
    for (size_t i = static_cast<size_t>(part); i < n; i += static_cast<size_t>(atOnce)) {
      const Geometry& g = layers[i].geometry;
      const GridHeader header{g.rows, g.cols, g.xll, g.yll, g.cellSize, g.noData};
      written[i] = writeGridQuietly(layers[i].path, staged.grids[i]->rows(), header, kGridChunkSize,
                                    perFile, messages[i])
                       ? 1
                       : 0;
    }
  });
  for (size_t i = 0; i < n; ++i)
    if (!written[i]) {
      sporvel::fail("%s", messages[i].c_str());
      return false;
    }
  const size_t budget = cacheBudgetBytes();
  size_t used = 0;
  for (size_t i = 0; i < n; ++i) {
    FileStamp stamp;
    Geometry read;
    if (!readHeader(layers[i].path, read)) return false;
    const size_t bytes = staged.grids[i]->cellCount() * sizeof(int);
    if (!stampOf(layers[i].path, stamp) || bytes > budget - used) {
      staged.grids[i].reset();
      continue;
    }
    used += bytes;
    staged.known.push_back(knownGrid(stamp, read, staged.grids[i]->cells()));
  }
  return true;
}

bool stageGuarded(const Layer* layers, size_t n, StagedGrids& staged) {
  try {
    return stage(layers, n, staged);
  } catch (const std::exception&) {
    sporvel::fail("Not enough memory to write the input grids.\n");
    return false;
  }
}

// Reads grid files that runs to come will read (in a worker process, the
// inputs that another process staged), so that each of those runs takes the
// grids from memory while the files keep their stamps. A file that does not
// fit the budget, or changes while it is read, is left to the runs to read.
// False after the reader's message.
bool readKnown(const std::vector<const char*>& paths, StagedGrids& staged) {
  const platform::CallGuard call;
  if (!call.entered("sv_migrate_many")) return false;
  const size_t budget = cacheBudgetBytes();
  size_t used = 0;
  for (const char* path : paths) {
    Geometry g;
    if (!readHeader(path, g)) return false;
    FileStamp before, after;
    const size_t bytes = static_cast<size_t>(g.rows) * static_cast<size_t>(g.cols) * sizeof(int);
    if (!stampOf(path, before) || bytes > budget - used) continue;
    auto grid = std::make_unique<IntGrid>();
    if (!grid->allocate(g.rows, g.cols)) continue;
    GridHeader header;
    if (readGridCells(path, g.rows, g.cols, grid->rows(), header, threads::count()) != 0)
      return false;
    if (!stampOf(path, after) || !(after == before)) continue;
    used += bytes;
    staged.known.push_back(knownGrid(before, g, grid->cells()));
    staged.grids.push_back(std::move(grid));
  }
  return true;
}

bool readKnownGuarded(const std::vector<const char*>& paths, StagedGrids& staged) {
  try {
    return readKnown(paths, staged);
  } catch (const std::exception&) {
    // Without the memory the runs read the files themselves.
    return true;
  }
}

}  // namespace

const std::vector<KnownGrid>& knownGrids(SEXP handle) {
  static const std::vector<KnownGrid> none;
  const StagedGrids* staged = handleObject<StagedGrids>(handle);
  return staged != nullptr ? staged->known : none;
}

}  // namespace glue
}  // namespace sporvel

// paths: the files to write; values: per file its cells, integer (NA) or
// double, row after row from the north-west cell; dims: c(rows, columns);
// geometries: per file c(xllcorner, yllcorner, cellsize, nodata). The
// handle of the grids as written (for svr_migrate), or NULL after the
// writer's message.
extern "C" SEXP svr_stage_grids(SEXP paths, SEXP values, SEXP dims, SEXP geometries) {
  using sporvel::glue::Layer;
  const R_xlen_t n = XLENGTH(paths);
  if (TYPEOF(paths) != STRSXP || TYPEOF(values) != VECSXP || XLENGTH(values) != n ||
      TYPEOF(geometries) != VECSXP || XLENGTH(geometries) != n || TYPEOF(dims) != INTSXP ||
      XLENGTH(dims) != 2)
    Rf_error("internal: svr_stage_grids takes names, cells, a size and geometries.");
  const int rows = INTEGER(dims)[0], cols = INTEGER(dims)[1];
  if (rows < 0 || cols < 0) Rf_error("internal: the grid size is negative.");
  // R's memory, so that an R error below leaves no C++ owner behind.
  Layer* layers = reinterpret_cast<Layer*>(R_alloc(static_cast<size_t>(n), sizeof(Layer)));
  for (R_xlen_t i = 0; i < n; ++i) {
    SEXP v = VECTOR_ELT(values, i), geo = VECTOR_ELT(geometries, i);
    size_t count = 0;
    const double* buffer =
        sporvel::glue::isCells(v) ? sporvel::glue::cellValues(v, count) : nullptr;
    if (buffer == nullptr) count = static_cast<size_t>(XLENGTH(v));
    if ((TYPEOF(v) != INTSXP && TYPEOF(v) != REALSXP && buffer == nullptr) ||
        static_cast<double>(rows) * cols != static_cast<double>(count) || TYPEOF(geo) != REALSXP ||
        XLENGTH(geo) != 4 || STRING_ELT(paths, i) == NA_STRING)
      Rf_error("internal: the cells or geometry of grid %d do not match.", static_cast<int>(i + 1));
    Layer& l = layers[i];
    l = Layer{};
    l.path = Rf_translateChar(STRING_ELT(paths, i));
    if (buffer != nullptr) {
      l.cells.reals = buffer;
    } else if (TYPEOF(v) == INTSXP) {
      l.cells.ints = INTEGER(v);
    } else {
      l.cells.reals = REAL(v);
    }
    l.cells.rowMajor = true;
    const double* g = REAL(geo);
    l.geometry = {rows, cols, g[0], g[1], g[2], static_cast<int>(g[3])};
  }
  SEXP handle = PROTECT(sporvel::glue::newHandle<sporvel::glue::StagedGrids>());
  auto* staged = new (std::nothrow) sporvel::glue::StagedGrids;
  bool ok = false;
  sporvel::glue::beginCall();
  if (staged == nullptr) {
    sporvel::fail("Not enough memory to write the input grids.\n");
  } else {
    R_SetExternalPtrAddr(handle, staged);
    ok = sporvel::glue::stageGuarded(layers, static_cast<size_t>(n), *staged);
  }
  sporvel::glue::endCall(ok);
  UNPROTECT(1);
  return ok ? handle : R_NilValue;
}

// Frees the grids of a handle of svr_stage_grids now (NULL: nothing).
extern "C" SEXP svr_stage_release(SEXP handle) {
  sporvel::glue::releaseHandle<sporvel::glue::StagedGrids>(handle);
  return R_NilValue;
}

// The grids of files written before (by another process) as a handle like
// svr_stage_grids' one, or NULL after the reader's message.
extern "C" SEXP svr_stage_files(SEXP paths) {
  if (TYPEOF(paths) != STRSXP) Rf_error("internal: svr_stage_files takes file names.");
  std::vector<const char*> names;
  names.reserve(static_cast<size_t>(XLENGTH(paths)));
  for (R_xlen_t i = 0; i < XLENGTH(paths); ++i) {
    if (STRING_ELT(paths, i) == NA_STRING) Rf_error("internal: a file name is NA.");
    names.push_back(Rf_translateChar(STRING_ELT(paths, i)));
  }
  SEXP handle = PROTECT(sporvel::glue::newHandle<sporvel::glue::StagedGrids>());
  auto* staged = new (std::nothrow) sporvel::glue::StagedGrids;
  bool ok = true;
  sporvel::glue::beginCall();
  if (staged != nullptr) {
    R_SetExternalPtrAddr(handle, staged);
    ok = sporvel::glue::readKnownGuarded(names, *staged);
  }
  sporvel::glue::endCall(ok);
  UNPROTECT(1);
  return ok ? handle : R_NilValue;
}
