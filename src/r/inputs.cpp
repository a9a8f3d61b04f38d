// The input grids of runs from R: R's layers converted to the grid's cells
// and handed to the run as its source (migrate.h's MemoryInputs), nothing
// written first. The same handle holds grids read from files once for the
// many runs of a worker process, and writes grids as the files of runs in
// other processes.
#include <algorithm>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "context/context.h"
#include "grid/ascii.h"
#include "grid/grid.h"
#include "migrate/migrate.h"
#include "platform/platform.h"
#include "r/glue.h"
#include "sporvel.h"
#include "status/status.h"
#include "threads/threads.h"

namespace sporvel {
namespace glue {

struct HeldInputs {
  static constexpr const char* kHandleTag = "sporvel_run_inputs";
  // The layers' grids (initial, suitability by step, barrier): a layer given
  // more than once (one file for many steps) is held once.
  std::vector<std::unique_ptr<IntGrid>> grids;
  std::vector<std::size_t> gridOf;  // by layer
  MemoryInputs inputs;

  // The source over the layers: the first the initial distribution, then
  // `steps` suitability grids, then the barrier when there is one more.
  void point(int steps, const std::vector<GridHeader>& headers) {
    inputs = MemoryInputs();
    const auto at = [&](std::size_t i) {
      MemoryInputs::Grid g;
      g.cells = grids[gridOf[i]]->cells();
      g.header = headers[i];
      return g;
    };
    inputs.initial = at(0);
    for (int j = 1; j <= steps; ++j) inputs.suitability.push_back(at(static_cast<std::size_t>(j)));
    if (gridOf.size() > static_cast<std::size_t>(steps) + 1)
      inputs.barrier = at(static_cast<std::size_t>(steps) + 1);
  }
};

namespace {

struct Layer {
  const char* name = nullptr;
  Cells cells;
  Geometry geometry;
  const void* data() const {
    return cells.ints != nullptr ? static_cast<const void*>(cells.ints) : cells.reals;
  }
};

bool convert(const Layer* layers, std::size_t n, int steps, HeldInputs& held) {
  std::vector<GridHeader> headers;
  for (std::size_t i = 0; i < n; ++i) {
    const Layer& l = layers[i];
    std::size_t same = 0;
    while (same < i && layers[same].data() != l.data()) ++same;
    if (same < i) {
      held.gridOf.push_back(held.gridOf[same]);
    } else {
      auto grid = std::make_unique<IntGrid>();
      if (!grid->allocate(l.geometry.rows, l.geometry.cols)) {
        sporvel::fail("Not enough memory for the input grid %s\n", l.name);
        return false;
      }
      if (!toGridCells(l.cells, l.geometry, l.name, grid->cells())) return false;
      held.gridOf.push_back(held.grids.size());
      held.grids.push_back(std::move(grid));
    }
    const Geometry& g = l.geometry;
    headers.push_back(GridHeader{g.rows, g.cols, g.xll, g.yll, g.cellSize, g.noData});
  }
  held.point(steps, headers);
  return true;
}

// Reads grid files once for the runs to come (in a worker process, the
// inputs that another process wrote). False after the reader's message.
bool readFiles(const std::vector<const char*>& paths, int steps, HeldInputs& held) {
  const platform::CallGuard call;
  if (!call.entered("sv_migrate_many")) return false;
  std::vector<GridHeader> headers;
  for (const char* path : paths) {
    Geometry g;
    if (!readHeader(path, g)) return false;
    auto grid = std::make_unique<IntGrid>();
    if (!grid->allocate(g.rows, g.cols)) {
      sporvel::fail("Not enough memory for the input grid %s\n", path);
      return false;
    }
    GridHeader header{};
    if (readGridCells(path, g.rows, g.cols, grid->rows(), header, threads::count()) != 0)
      return false;
    headers.push_back(header);
    held.gridOf.push_back(held.grids.size());
    held.grids.push_back(std::move(grid));
  }
  held.point(steps, headers);
  return true;
}

// Writes the grids as the files `paths` (in the handle's order), several at
// once: writing text into the file system is the part of a write that one
// file's threads do not share.
bool writeFiles(const HeldInputs& held, const std::vector<const char*>& paths) {
  const std::size_t n = std::min(paths.size(), held.gridOf.size());
  std::vector<const MemoryInputs::Grid*> grids;
  grids.push_back(&held.inputs.initial);
  for (const MemoryInputs::Grid& g : held.inputs.suitability) grids.push_back(&g);
  if (held.inputs.barrier.cells != nullptr) grids.push_back(&held.inputs.barrier);
  std::vector<std::string> messages(n);
  std::vector<char> written(n, 0);
  const int threadCount = threads::count();
  const int atOnce =
      static_cast<int>(std::min<size_t>(std::max(threadCount, 1), std::max<size_t>(n, 1)));
  const int perFile = std::max(1, threadCount / atOnce);
  threads::runParts(atOnce, [&](int part) {
    for (size_t i = static_cast<size_t>(part); i < n; i += static_cast<size_t>(atOnce)) {
      IntGrid& grid = *held.grids[held.gridOf[i]];
      written[i] = writeGridQuietly(paths[i], grid.rows(), grids[i]->header, kGridChunkSize,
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
  return true;
}

template <typename Fn>
bool guarded(Fn&& fn) {
  try {
    return fn();
  } catch (const std::exception&) {
    sporvel::fail("Not enough memory for the input grids.\n");
    return false;
  }
}

// A new handle of input grids, filled by fill(held) as one call into the
// library: the handle, or NULL after the library's message. R API: call
// before any C++ owner exists in the caller.
template <typename Fill>
SEXP inputsHandle(Fill&& fill) {
  SEXP handle = PROTECT(newHandle<HeldInputs>());
  auto* held = new (std::nothrow) HeldInputs;
  bool ok = false;
  beginCall();
  if (held == nullptr) {
    sporvel::fail("Not enough memory for the input grids.\n");
  } else {
    R_SetExternalPtrAddr(handle, held);
    ok = guarded([&] { return fill(*held); });
  }
  endCall(ok);
  UNPROTECT(1);
  return ok ? handle : R_NilValue;
}

std::vector<const char*> pathsOf(SEXP paths) {
  if (TYPEOF(paths) != STRSXP) Rf_error("internal: file names expected.");
  std::vector<const char*> names;
  for (R_xlen_t i = 0; i < XLENGTH(paths); ++i) {
    if (STRING_ELT(paths, i) == NA_STRING) Rf_error("internal: a file name is NA.");
    names.push_back(Rf_translateChar(STRING_ELT(paths, i)));
  }
  return names;
}

int stepsArg(SEXP steps, R_xlen_t n) {
  const int s = Rf_asInteger(steps);
  if (s == NA_INTEGER || s < 0 || s + 1 > n || s + 2 < n)
    Rf_error("internal: the number of suitability grids does not match the grids.");
  return s;
}

}  // namespace

RunInputs* runInputs(SEXP handle) {
  HeldInputs* held = handleObject<HeldInputs>(handle);
  return held != nullptr ? &held->inputs : nullptr;
}

}  // namespace glue
}  // namespace sporvel

// names: per grid what messages call it; values: per grid its cells,
// integer (NA) or double or a buffer of cells, row after row from the
// north-west cell; dims: c(rows, columns); geometries: per grid
// c(xllcorner, yllcorner, cellsize, nodata); steps: how many of the grids
// after the first are suitability grids (a last one is the barrier). The
// handle of the grids as a run's source, or NULL after the message.
extern "C" SEXP svr_run_inputs(SEXP names, SEXP values, SEXP dims, SEXP geometries, SEXP steps) {
  using sporvel::glue::Layer;
  const R_xlen_t n = XLENGTH(values);
  if (TYPEOF(names) != STRSXP || XLENGTH(names) != n || TYPEOF(values) != VECSXP ||
      TYPEOF(geometries) != VECSXP || XLENGTH(geometries) != n || TYPEOF(dims) != INTSXP ||
      XLENGTH(dims) != 2)
    Rf_error("internal: svr_run_inputs takes names, cells, a size and geometries.");
  const int stepCount = sporvel::glue::stepsArg(steps, n);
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
        XLENGTH(geo) != 4 || STRING_ELT(names, i) == NA_STRING)
      Rf_error("internal: the cells or geometry of grid %d do not match.", static_cast<int>(i + 1));
    Layer& l = layers[i];
    l = Layer{};
    l.name = Rf_translateChar(STRING_ELT(names, i));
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
  return sporvel::glue::inputsHandle([&](sporvel::glue::HeldInputs& held) {
    return sporvel::glue::convert(layers, static_cast<size_t>(n), stepCount, held);
  });
}

// The grids of files (the initial distribution, steps suitability grids, a
// barrier) read once, as a handle like svr_run_inputs' one, or NULL after
// the reader's message.
extern "C" SEXP svr_read_inputs(SEXP paths, SEXP steps) {
  std::vector<const char*> names = sporvel::glue::pathsOf(paths);
  const int stepCount = sporvel::glue::stepsArg(steps, static_cast<R_xlen_t>(names.size()));
  return sporvel::glue::inputsHandle([&](sporvel::glue::HeldInputs& held) {
    return sporvel::glue::readFiles(names, stepCount, held);
  });
}

// Writes the grids of a handle as the files paths (in its order); TRUE, or
// FALSE after the writer's message.
extern "C" SEXP svr_write_inputs(SEXP handle, SEXP paths) {
  std::vector<const char*> names = sporvel::glue::pathsOf(paths);
  using sporvel::glue::HeldInputs;
  const HeldInputs* held = sporvel::glue::handleObject<HeldInputs>(handle);
  if (held == nullptr || held->gridOf.size() != names.size())
    Rf_error("internal: svr_write_inputs takes a handle of grids and one name per grid.");
  sporvel::glue::beginCall();
  const bool ok = sporvel::glue::guarded([&] { return sporvel::glue::writeFiles(*held, names); });
  sporvel::glue::endCall(ok);
  return Rf_ScalarLogical(ok);
}

// Frees the grids of a handle now (NULL: nothing).
extern "C" SEXP svr_inputs_release(SEXP handle) {
  sporvel::glue::releaseHandle<sporvel::glue::HeldInputs>(handle);
  return R_NilValue;
}
