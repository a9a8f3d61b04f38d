# Integer grids with their georeference, and the ASCII grid format the
# library reads and writes.

#' Integer grids with a georeference
#'
#' An \code{sv_grid} is an integer matrix (row 1 is the northernmost row, as
#' in the grid files) with the georeference of the ASCII grid format as
#' attributes: \code{xllcorner}, \code{yllcorner}, \code{cellsize} and
#' \code{nodata}, the value written for \code{NA} cells. \code{sv_grid}
#' builds one from a matrix or a single-layer \code{terra::SpatRaster};
#' \code{sv_as_raster} turns one into a \code{SpatRaster} (needs the terra
#' package).
#'
#' Values are rounded to whole numbers (halves away from zero), as the grid
#' format holds whole numbers only; they must lie within the 32-bit integer
#' range. \code{NA} and \code{NaN} are no data.
#'
#' @param x A numeric or logical matrix, an \code{sv_grid}, or a
#'   single-layer \code{SpatRaster} (whose extent and resolution then give
#'   the georeference; its cells must be square).
#' @param xllcorner,yllcorner Coordinates of the lower-left corner of the
#'   grid. Default: those of \code{x} when it has them, else 0.
#' @param cellsize Cell size in map units. Default: that of \code{x}, else 1.
#' @param nodata Whole number written for \code{NA} cells. Default: that of
#'   \code{x}, else -9999.
#' @return \code{sv_grid}: an object of class \code{sv_grid}.
#'   \code{sv_as_raster}: a \code{SpatRaster}.
#' @examples
#' g <- sv_grid(matrix(c(0, 1, NA, 1000), 2), xllcorner = 600000,
#'              yllcorner = 200000, cellsize = 1000)
#' g
#' if (requireNamespace("terra", quietly = TRUE)) sv_as_raster(g)
#' @export
sv_grid <- function(x, xllcorner = NULL, yllcorner = NULL, cellsize = NULL, nodata = NULL) {
  geo <- list(xllcorner = 0, yllcorner = 0, cellsize = 1, nodata = -9999L)
  if (is_spat_raster(x)) {
    from <- raster_to_matrix(x)
    x <- from$values
    geo[names(from$geo)] <- from$geo
  } else if (inherits(x, "sv_grid")) {
    geo <- grid_geo(x)
  }
  if (!is.matrix(x)) stop_arg("x", "must be a matrix or a SpatRaster, not ", describe(x), ".")
  given <- list(xllcorner = xllcorner, yllcorner = yllcorner, cellsize = cellsize,
                nodata = nodata)
  given <- given[!vapply(given, is.null, logical(1))]
  geo[names(given)] <- given
  geo$xllcorner <- check_real(geo$xllcorner, "xllcorner")
  geo$yllcorner <- check_real(geo$yllcorner, "yllcorner")
  geo$cellsize <- check_real(geo$cellsize, "cellsize")
  if (geo$cellsize <= 0) stop_arg("cellsize", "must be above 0, not ", geo$cellsize, ".")
  geo$nodata <- check_int(geo$nodata, "nodata")
  new_grid(grid_values(x, "x"), geo)
}

new_grid <- function(values, geo) {
  structure(values, xllcorner = geo$xllcorner, yllcorner = geo$yllcorner,
            cellsize = geo$cellsize, nodata = geo$nodata, class = "sv_grid")
}

grid_geo <- function(x) {
  list(xllcorner = attr(x, "xllcorner"), yllcorner = attr(x, "yllcorner"),
       cellsize = attr(x, "cellsize"), nodata = attr(x, "nodata"))
}

# The cells as an integer matrix: whole numbers within the 32-bit range, NA
# for no data, rounded halves away from zero as the library rounds.
grid_values <- function(x, arg) {
  d <- dim(x)
  if (is.integer(x)) {
    v <- x
  } else if (is.logical(x)) {
    v <- as.integer(x)
  } else if (is.double(x)) {
    bad <- which(is.infinite(x))
    if (length(bad) > 0L) grid_cell_error(arg, d, bad[1], "is infinite")
    r <- sign(x) * floor(abs(x) + 0.5)
    bad <- which(!is.na(r) & abs(r) > int_max)
    if (length(bad) > 0L) {
      grid_cell_error(arg, d, bad[1], sprintf("(%s) is outside the 32-bit integer range",
                                              format_num(x[bad[1]])))
    }
    v <- as.integer(r)
  } else {
    stop_arg(arg, "must hold numbers, not values of type ", typeof(x), ".")
  }
  dim(v) <- d
  v
}

grid_cell_error <- function(arg, d, index, what) {
  row <- (index - 1L) %% d[1] + 1L
  col <- (index - 1L) %/% d[1] + 1L
  stop(sprintf("Cell [%d, %d] of '%s' %s.", row, col, arg, what), call. = FALSE)
}

raster_to_matrix <- function(r) {
  if (terra::nlyr(r) != 1L) {
    stop(sprintf("A SpatRaster with %d layers cannot be one grid; pass one layer (r[[1]]).",
                 terra::nlyr(r)), call. = FALSE)
  }
  res <- terra::res(r)
  if (abs(res[1] - res[2]) > 1e-9 * max(abs(res))) {
    stop(sprintf("The grid format needs square cells; this SpatRaster's cells are %s x %s.",
                 format_num(res[1]), format_num(res[2])), call. = FALSE)
  }
  e <- as.vector(terra::ext(r))
  list(values = terra::as.matrix(r, wide = TRUE),
       geo = list(xllcorner = unname(e["xmin"]), yllcorner = unname(e["ymin"]),
                  cellsize = res[1]))
}

#' @rdname sv_grid
#' @export
sv_as_raster <- function(x) {
  if (!has_pkg("terra")) stop("sv_as_raster() needs the terra package.", call. = FALSE)
  if (!inherits(x, "sv_grid")) x <- sv_grid(x)
  g <- grid_geo(x)
  nr <- nrow(x)
  nc <- ncol(x)
  terra::rast(as.matrix(x), crs = "",
              extent = terra::ext(g$xllcorner, g$xllcorner + nc * g$cellsize, g$yllcorner,
                                  g$yllcorner + nr * g$cellsize))
}

#' @export
as.matrix.sv_grid <- function(x, ...) {
  attributes(x) <- list(dim = dim(x))
  x
}

#' @export
print.sv_grid <- function(x, ...) {
  g <- grid_geo(x)
  v <- unclass(x)
  cat(sprintf("Sporvel grid: %d rows x %d columns, cell size %s, lower-left corner (%s, %s)\n",
              nrow(x), ncol(x), format_num(g$cellsize), format_num(g$xllcorner),
              format_num(g$yllcorner)))
  n_na <- sum(is.na(v))
  range_text <- if (n_na == length(v)) "no values" else {
    sprintf("values %s to %s", min(v, na.rm = TRUE), max(v, na.rm = TRUE))
  }
  cat(sprintf("  %s; %d no-data cell(s), written as %d\n", range_text, n_na, g$nodata))
  invisible(x)
}

#' @export
summary.sv_grid <- function(object, ...) summary(as.vector(unclass(object)), ...)

#' Plot a grid
#'
#' Draws the cells of an \code{sv_grid} in map coordinates, north up.
#'
#' @param x An \code{sv_grid}.
#' @param col Colours of the value range.
#' @param main,xlab,ylab Title and axis labels.
#' @param ... Further arguments to \code{\link[graphics]{image}}.
#' @return \code{x}, invisibly.
#' @export
plot.sv_grid <- function(x, col = grDevices::hcl.colors(64, "YlGn", rev = TRUE),
                         main = "Grid", xlab = "x", ylab = "y", ...) {
  xy <- grid_centres(x)
  graphics::image(xy$x, xy$y, t(unclass(x))[, rev(seq_len(nrow(x))), drop = FALSE], col = col,
                  asp = 1, main = main, xlab = xlab, ylab = ylab, useRaster = TRUE, ...)
  g <- grid_geo(x)
  graphics::rect(g$xllcorner, g$yllcorner, g$xllcorner + ncol(x) * g$cellsize,
                 g$yllcorner + nrow(x) * g$cellsize, border = "grey30")
  invisible(x)
}

grid_centres <- function(x) {
  g <- grid_geo(x)
  list(x = g$xllcorner + (seq_len(ncol(x)) - 0.5) * g$cellsize,
       y = g$yllcorner + (seq_len(nrow(x)) - 0.5) * g$cellsize)
}

#' Write and read ASCII grid files
#'
#' \code{sv_write_grid} writes a grid in the ASCII grid format that the
#' library reads: the six header lines (ncols, nrows, xllcorner, yllcorner,
#' cellsize, NODATA_value) and one line of whole numbers per row, north
#' first. \code{NA} cells are written as the no-data value. The file is the
#' same, byte for byte, as one the library writes.
#'
#' \code{sv_read_grid} reads such a file. Header keys are matched ignoring
#' case; cells equal to the no-data value become \code{NA}.
#'
#' @param x An \code{sv_grid}, a numeric matrix or a single-layer
#'   \code{terra::SpatRaster}; see \code{\link{sv_grid}} for how values are
#'   checked and rounded.
#' @param file Path of the grid file.
#' @param ... Georeference for \code{x}: \code{xllcorner}, \code{yllcorner},
#'   \code{cellsize}, \code{nodata}, as for \code{\link{sv_grid}}; they
#'   replace those of \code{x}.
#' @param as \code{"sv_grid"} (default) or \code{"SpatRaster"} (needs the
#'   terra package).
#' @return \code{sv_write_grid}: \code{file}, invisibly. \code{sv_read_grid}:
#'   an \code{sv_grid} or a \code{SpatRaster}.
#' @examples
#' f <- tempfile(fileext = ".asc")
#' sv_write_grid(matrix(c(0, 1, NA, 1000), 2), f, cellsize = 1000)
#' readLines(f)
#' sv_read_grid(f)
#' @export
sv_write_grid <- function(x, file, ...) {
  if (!is_file_name(file)) stop_arg("file", "must be a file name.")
  g <- sv_grid(x, ...)
  geo <- grid_geo(g)
  v <- unclass(g)
  nr <- nrow(v)
  nc <- ncol(v)
  v[is.na(v)] <- geo$nodata
  header <- c(sprintf("ncols %d", nc), sprintf("nrows %d", nr),
              sprintf("xllcorner %.9f", geo$xllcorner), sprintf("yllcorner %.9f", geo$yllcorner),
              sprintf("cellsize %.9f", geo$cellsize), sprintf("NODATA_value %d", geo$nodata))
  # One vectorised paste over the columns builds every row at once; each
  # value is followed by one blank, the last of a row included.
  cells <- as.character(v)
  dim(cells) <- c(nr, nc)
  rows <- if (nr == 0L) character(0) else if (nc == 0L) rep("", nr) else {
    paste0(do.call(paste, c(lapply(seq_len(nc), function(j) cells[, j]), list(sep = " "))), " ")
  }
  con <- file(file, open = "wb")
  on.exit(close(con))
  writeLines(c(header, rows), con)
  invisible(file)
}

#' @rdname sv_write_grid
#' @export
sv_read_grid <- function(file, as = c("sv_grid", "SpatRaster")) {
  as <- match.arg(as)
  if (!is_file_name(file)) stop_arg("file", "must be a file name.")
  h <- read_grid_header(file)
  n <- h$nrows * h$ncols
  values <- tryCatch(
    scan(file, what = integer(), skip = 6L, n = n, quiet = TRUE, na.strings = character(0)),
    error = function(e) {
      stop(sprintf("Invalid value in grid file %s: %s (cells must be whole numbers).", file,
                   sub("^scan\\(\\) ", "", conditionMessage(e))), call. = FALSE)
    },
    warning = function(w) {
      stop(sprintf("Invalid value in grid file %s: %s (cells must be 32-bit whole numbers).",
                   file, conditionMessage(w)), call. = FALSE)
    }
  )
  if (length(values) < n) {
    stop(sprintf("Grid file %s holds %d value(s); its header announces %d x %d = %d.", file,
                 length(values), h$nrows, h$ncols, n), call. = FALSE)
  }
  values[values == h$nodata] <- NA_integer_
  m <- matrix(values, nrow = h$nrows, ncol = h$ncols, byrow = TRUE)
  g <- new_grid(m, h[c("xllcorner", "yllcorner", "cellsize", "nodata")])
  if (as == "SpatRaster") sv_as_raster(g) else g
}

# The six header lines, in their fixed order, keys compared ignoring case.
read_grid_header <- function(file) {
  if (!file.exists(file)) stop(sprintf("Can't open grid file %s.", file), call. = FALSE)
  lines <- readLines(file, n = 6L, warn = FALSE)
  keys <- c("ncols", "nrows", "xllcorner", "yllcorner", "cellsize", "NODATA_value")
  h <- list()
  for (i in seq_along(keys)) {
    words <- if (i <= length(lines)) strsplit(trimws(lines[i]), "[[:space:]]+")[[1]] else ""
    if (length(words) < 2L || tolower(words[1]) != tolower(keys[i])) {
      stop(sprintf("'%s' expected on line %d of grid file %s.", keys[i], i, file), call. = FALSE)
    }
    value <- suppressWarnings(as.numeric(words[2]))
    if (is.na(value)) {
      stop(sprintf("Invalid %s value \"%s\" in grid file %s.", keys[i], words[2], file),
           call. = FALSE)
    }
    if (i %in% c(1L, 2L, 6L) && (value != round(value) || abs(value) > int_max ||
                                 (i < 3L && value < 0))) {
      stop(sprintf("Invalid %s value \"%s\" in grid file %s.", keys[i], words[2], file),
           call. = FALSE)
    }
    h[[tolower(keys[i])]] <- value
  }
  list(ncols = as.integer(h$ncols), nrows = as.integer(h$nrows), xllcorner = h$xllcorner,
       yllcorner = h$yllcorner, cellsize = h$cellsize, nodata = as.integer(h$nodata_value))
}
