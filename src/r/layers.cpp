// The cells of input layers outside R's heap. A raster's values come from
// terra in blocks of rows and are appended to one buffer per layer: R then
// allocates only blocks, which die young, instead of vectors of whole
// layers that outlive collections and leave a full collection (with every
// object of the loaded packages to mark) to free them. The checks and the
// writer read the buffers; sv_migrate() releases them when it ends.
#include <cstring>
#include <memory>
#include <new>

#include "r/glue.h"

namespace sporvel {
namespace glue {
namespace {

struct CellBuffer {
  static constexpr const char* kHandleTag = "sporvel_cells";
  std::unique_ptr<double[]> values;
  size_t size = 0, filled = 0;
};

CellBuffer* bufferOf(SEXP handle) { return handleObject<CellBuffer>(handle); }

}  // namespace

bool isCells(SEXP x) {
  return TYPEOF(x) == EXTPTRSXP && R_ExternalPtrTag(x) == Rf_install(CellBuffer::kHandleTag);
}

const double* cellValues(SEXP handle, size_t& n) {
  const CellBuffer* b = bufferOf(handle);
  if (b == nullptr || b->filled != b->size) return nullptr;
  n = b->size;
  return b->values.get();
}

}  // namespace glue
}  // namespace sporvel

// A list of `layers` empty buffers of `cells` cells each.
extern "C" SEXP svr_cells_new(SEXP layersArg, SEXP cellsArg) {
  const int layers = Rf_asInteger(layersArg);
  const double cells = Rf_asReal(cellsArg);
  if (layers == NA_INTEGER || layers < 1 || !(cells >= 0) || cells > 9.0e15)
    Rf_error("internal: svr_cells_new takes a number of layers and of cells.");
  SEXP out = PROTECT(Rf_allocVector(VECSXP, layers));
  for (int j = 0; j < layers; ++j) {
    SEXP handle = sporvel::glue::newHandle<sporvel::glue::CellBuffer>();
    SET_VECTOR_ELT(out, j, handle);
    auto* b = new (std::nothrow) sporvel::glue::CellBuffer;
    if (b != nullptr) {
      b->size = static_cast<size_t>(cells);
      b->values.reset(new (std::nothrow) double[b->size > 0 ? b->size : 1]);
      if (!b->values) {
        delete b;
        b = nullptr;
      }
    }
    if (b == nullptr) Rf_error("Not enough memory for the cells of a grid of %.0f cells.", cells);
    R_SetExternalPtrAddr(handle, b);
  }
  UNPROTECT(1);
  return out;
}

// Appends a block of values (layer after layer, the same number of cells of
// each) to the buffers of `handles`.
extern "C" SEXP svr_cells_append(SEXP handles, SEXP block) {
  const R_xlen_t layers = XLENGTH(handles);
  if (TYPEOF(handles) != VECSXP || layers < 1 ||
      (TYPEOF(block) != REALSXP && TYPEOF(block) != INTSXP && TYPEOF(block) != LGLSXP) ||
      XLENGTH(block) % layers != 0)
    Rf_error("internal: svr_cells_append takes buffers and a block of whole layers.");
  const size_t n = static_cast<size_t>(XLENGTH(block) / layers);
  for (R_xlen_t j = 0; j < layers; ++j) {
    sporvel::glue::CellBuffer* b = sporvel::glue::bufferOf(VECTOR_ELT(handles, j));
    if (b == nullptr || b->size - b->filled < n)
      Rf_error("internal: the block does not fit the cells of layer %d.", static_cast<int>(j + 1));
    double* to = b->values.get() + b->filled;
    const size_t from = static_cast<size_t>(j) * n;
    if (TYPEOF(block) == REALSXP) {
      std::memcpy(to, REAL(block) + from, n * sizeof(double));
    } else {
      const int* in = TYPEOF(block) == INTSXP ? INTEGER(block) : LOGICAL(block);
      for (size_t i = 0; i < n; ++i) to[i] = in[from + i] == NA_INTEGER ? NA_REAL : in[from + i];
    }
    b->filled += n;
  }
  return R_NilValue;
}

// The value of 1-based cell i of a buffer (NA when it holds none).
extern "C" SEXP svr_cells_value(SEXP handle, SEXP indexArg) {
  size_t n = 0;
  const double* v = sporvel::glue::cellValues(handle, n);
  const double i = Rf_asReal(indexArg);
  if (v == nullptr || !(i >= 1) || i > static_cast<double>(n)) return Rf_ScalarReal(NA_REAL);
  return Rf_ScalarReal(v[static_cast<size_t>(i) - 1]);
}

// Frees the buffers of a list of handles (or one handle) now; the handles
// then hold nothing.
extern "C" SEXP svr_cells_release(SEXP handles) {
  if (TYPEOF(handles) == VECSXP) {
    for (R_xlen_t j = 0; j < XLENGTH(handles); ++j) svr_cells_release(VECTOR_ELT(handles, j));
  } else {
    sporvel::glue::releaseHandle<sporvel::glue::CellBuffer>(handles);
  }
  return R_NilValue;
}
