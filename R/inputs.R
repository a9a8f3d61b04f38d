# Input grids of the wrappers: given as matrices, sv_grid objects,
# SpatRasters or file names, and put into the run directory under the names
# the library is told.

# A list of grids, one per step: a vector of file names, a list, a
# multi-layer SpatRaster (one layer per step) or a single grid.
as_grid_list <- function(x) {
  if (is.null(x)) return(NULL)
  if (is.character(x)) return(as.list(x))
  if (is_spat_raster(x)) return(lapply(seq_len(terra::nlyr(x)), function(i) x[[i]]))
  if (is.matrix(x)) return(list(x))
  if (is.list(x)) return(unname(x))
  list(x)
}

# The grid object of an input (files are left alone), with a check that
# suitability is on the library's scale of thousandths.
as_input_grid <- function(x, arg, suitability = FALSE) {
  # Arithmetic on an sv_grid keeps its class but may leave fractions.
  if (inherits(x, "sv_grid") && is.integer(x)) return(x)
  if (!is.matrix(x) && !is_spat_raster(x)) {
    stop_arg(arg, "must be a matrix, an sv_grid, a SpatRaster or a grid file name, not ",
             describe(x), ".")
  }
  raw <- if (is_spat_raster(x)) raster_to_matrix(x)$values else unclass(x)
  if (suitability && is.double(raw)) {
    v <- raw[is.finite(raw)]
    if (length(v) > 0L && all(v >= 0 & v <= 1) && any(v != round(v))) {
      stop_arg(arg, "holds suitability values from 0 to 1, but the library reads them in ",
               "thousandths (0 to 1000, with 1000 full suitability); multiply them by 1000.")
    }
  }
  tryCatch(sv_grid(x), error = function(e) {
    stop(sprintf("'%s': %s", arg, conditionMessage(e)), call. = FALSE)
  })
}

# Puts one input at `path`: a grid object is written, a file copied. Returns
# its size as c(rows, columns).
stage_grid <- function(x, arg, path, suitability = FALSE) {
  if (is_file_name(x)) {
    if (!file.exists(x)) {
      stop(sprintf("The grid file %s given as '%s' does not exist.", x, arg), call. = FALSE)
    }
    h <- read_grid_header(x)
    src <- normalizePath(x, winslash = "/")
    if (!identical(src, normalizePath(path, winslash = "/", mustWork = FALSE)) &&
        !file.copy(src, path, overwrite = TRUE)) {
      stop(sprintf("Can't copy %s to %s.", src, path), call. = FALSE)
    }
    return(c(h$nrows, h$ncols))
  }
  g <- as_input_grid(x, arg, suitability)
  sv_write_grid(g, path)
  dim(g)
}

# All inputs must have the size of the first one.
check_same_size <- function(sizes) {
  ref <- sizes[[1]]
  for (name in names(sizes)) {
    if (!identical(as.integer(sizes[[name]]), as.integer(ref))) {
      stop(sprintf("'%s' has %d x %d cells but '%s' has %d x %d; all grids must have one size.",
                   name, sizes[[name]][1], sizes[[name]][2], names(sizes)[1], ref[1], ref[2]),
           call. = FALSE)
    }
  }
  as.integer(ref)
}

# A file named by the parameter set, looked up from the directory of the
# parameter file it was read from (else from the working directory).
param_file_input <- function(params, base, suffix) {
  file <- paste0(base, suffix)
  dir <- attr(params, "dir")
  if (!is.null(dir) && !grepl("^(/|[A-Za-z]:|~)", file)) file <- file.path(dir, file)
  file
}
