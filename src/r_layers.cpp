// The layers of a multi-layer raster's values (layer after layer in one
// vector, as terra gives them at once) as one vector per layer: one copy
// each, where indexing in R would build an index vector per layer.
#include <cstring>

#include "r_glue.h"

extern "C" SEXP svr_split_layers(SEXP values, SEXP layersArg) {
  const int layers = Rf_asInteger(layersArg);
  if ((TYPEOF(values) != REALSXP && TYPEOF(values) != INTSXP) || layers == NA_INTEGER ||
      layers < 1 || XLENGTH(values) % layers != 0)
    Rf_error("internal: svr_split_layers takes values of a whole number of layers.");
  const R_xlen_t n = XLENGTH(values) / layers;
  const size_t bytes =
      static_cast<size_t>(n) * (TYPEOF(values) == REALSXP ? sizeof(double) : sizeof(int));
  SEXP out = PROTECT(Rf_allocVector(VECSXP, layers));
  const char* from = TYPEOF(values) == REALSXP ? reinterpret_cast<const char*>(REAL(values))
                                               : reinterpret_cast<const char*>(INTEGER(values));
  for (int j = 0; j < layers; ++j) {
    SEXP layer = Rf_allocVector(TYPEOF(values), n);
    SET_VECTOR_ELT(out, j, layer);
    char* to = TYPEOF(values) == REALSXP ? reinterpret_cast<char*>(REAL(layer))
                                         : reinterpret_cast<char*>(INTEGER(layer));
    if (bytes > 0) std::memcpy(to, from + static_cast<size_t>(j) * bytes, bytes);
  }
  UNPROTECT(1);
  return out;
}
