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
#' @param crs Coordinate reference system of the \code{SpatRaster} (any form
#'   that \code{terra::crs()} takes); by default the \code{crs} attribute of
#'   \code{x}, which grids read from runs on \code{SpatRaster} inputs carry,
#'   else none.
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
sv_as_raster <- function(x, crs = attr(x, "crs")) {
  if (!has_pkg("terra")) stop("sv_as_raster() needs the terra package.", call. = FALSE)
  if (!inherits(x, "sv_grid")) x <- sv_grid(x)
  g <- grid_geo(x)
  nr <- nrow(x)
  nc <- ncol(x)
  terra::rast(as.matrix(x), crs = if (is.null(crs)) "" else crs,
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
#' @param ... Graphical parameters: titles (\code{cex.main}, ...), axes
#'   (\code{cex.axis}, \code{las}, ...), others for \code{\link[graphics]{image}}
#'   (\code{zlim}, say).
#' @return \code{x}, invisibly.
#' @export
plot.sv_grid <- function(x, col = grDevices::hcl.colors(64, "YlGn", rev = TRUE),
                         main = "Grid", xlab = "x (map units)", ylab = "y (map units)", ...) {
  # The frame is the grid's edge; no-data cells stay blank; axes in plain
  # numbers (600000, not 6e+05).
  g <- grid_geo(x)
  xlim <- g$xllcorner + c(0, ncol(x)) * g$cellsize
  ylim <- g$yllcorner + c(0, nrow(x)) * g$cellsize
  op <- graphics::par("plt")
  on.exit(graphics::par(plt = op))
  open_grid_window(xlim, ylim)
  dots <- list(...)
  xy <- grid_centres(x)
  do.call(graphics::image, c(list(x = xy$x, y = xy$y,
                                  z = t(unclass(x))[, rev(seq_len(nrow(x))), drop = FALSE],
                                  col = col, add = TRUE, useRaster = TRUE),
                             dots[setdiff(names(dots), c(axis_args, title_args))]))
  draw_plain_axes(dots[intersect(names(dots), axis_args)], list(xlim, ylim))
  graphics::box(col = "grey30")
  do.call(graphics::title, utils::modifyList(list(main = main, xlab = xlab, ylab = ylab),
                                             dots[intersect(names(dots), title_args)]))
  invisible(x)
}

grid_centres <- function(x) {
  g <- grid_geo(x)
  list(x = g$xllcorner + (seq_len(ncol(x)) - 0.5) * g$cellsize,
       y = g$yllcorner + (seq_len(nrow(x)) - 0.5) * g$cellsize)
}

#' Write and read ASCII grid files
#'
#' \code{sv_write_grid} writes a grid with the library's own writer, in the
#' ASCII grid format that the library reads: the six header lines (ncols,
#' nrows, xllcorner, yllcorner, cellsize, NODATA_value) and one line of whole
#' numbers per row, north first. \code{NA} cells are written as the no-data
#' value.
#'
#' \code{sv_read_grid} reads such a file with the library's own reader, so
#' it accepts exactly the files that a run accepts: header keys are matched
#' ignoring case, cells equal to the no-data value become \code{NA}. A file
#' that the library refuses gives an error of class \code{sv_error} whose
#' message is the library's. Any other raster file that terra reads (a
#' GeoTIFF, say; recognised by a file name not ending in ".asc") is read
#' through terra, with its values rounded to whole numbers.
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
  # An integer sv_grid is written as it is, without a copy of its cells.
  g <- if (inherits(x, "sv_grid") && is.integer(x) && ...length() == 0L) x else sv_grid(x, ...)
  write_grid_cells(g, dim(g), grid_geo(g), file, row_major = FALSE)
  invisible(file)
}

# Writes cells (integer, or doubles already checked to be whole numbers of
# 32 bits) with the library's writer. dims = c(rows, columns); cells are
# column-major, or row after row with row_major = TRUE.
write_grid_cells <- function(cells, dims, geo, file, row_major) {
  geometry <- c(geo$xllcorner, geo$yllcorner, geo$cellsize, geo$nodata)
  quiet_call(function() {
    .Call(svr_write_grid, file, cells, as.integer(dims), as.double(geometry), row_major)
  }, isFALSE)
}

#' @rdname sv_write_grid
#' @export
sv_read_grid <- function(file, as = c("sv_grid", "SpatRaster")) {
  as <- match.arg(as)
  if (!is_file_name(file)) stop_arg("file", "must be a file name.")
  if (!is_ascii_grid_name(file)) {
    r <- read_with_terra(file, "file")
    return(if (as == "SpatRaster") r else sv_grid(r))
  }
  g <- quiet_call(function() .Call(svr_read_grid, file, FALSE, FALSE), is.null)
  if (as == "SpatRaster") sv_as_raster(g) else g
}

# The header of a grid file as the library reads it: list(nrows, ncols,
# xllcorner, yllcorner, cellsize, nodata); the library's message as an
# sv_error when it refuses the header.
read_grid_header <- function(file) {
  quiet_call(function() .Call(svr_grid_header, file), is.null)
}

# File names the library reads itself; any other goes through terra.
is_ascii_grid_name <- function(file) grepl("[.]asc$", file, ignore.case = TRUE)

read_with_terra <- function(file, arg) {
  if (!has_pkg("terra")) {
    stop(sprintf("'%s' (%s) is not an ASCII grid (.asc); reading it needs the terra package.",
                 arg, file), call. = FALSE)
  }
  if (!file.exists(file)) {
    stop(sprintf("The grid file %s given as '%s' does not exist.", file, arg), call. = FALSE)
  }
  tryCatch(terra::rast(file), error = function(e) {
    stop(sprintf("terra cannot read the grid file %s given as '%s': %s", file, arg,
                 conditionMessage(e)), call. = FALSE)
  })
}

#' State codes as a categorical raster
#'
#' Turns a grid of cell state codes (the final grid or a step grid of a run)
#' into a categorical \code{SpatRaster} whose levels name the states: no
#' data, unoccupied, occupied since the start, colonised in environmental
#' change step j (codes j x 100 + k), lost in step j (decolonised, code
#' -(j x 100 + 1)), habitat lost but still occupied (codes 29900 and up, step
#' grids only), suitable but unoccupied (30000, final grid only), and other
#' codes.
#'
#' @param x A \code{SpatRaster} of one or more layers, an \code{sv_grid}, or
#'   an \code{sv_run} (its final grid of \code{replicate}).
#' @param envChgSteps Number of environmental change steps, for the levels;
#'   by default that of the run, or the largest step found in \code{x}.
#' @param replicate For an \code{sv_run}: which replicate.
#' @return A categorical \code{SpatRaster} (needs the terra package): cell
#'   values are the class numbers, \code{terra::levels()} gives their names.
#' @examples
#' if (requireNamespace("terra", quietly = TRUE)) {
#'   g <- sv_grid(matrix(c(1L, 101L, -201L, 0L, 30000L, NA), 2))
#'   s <- sv_state_raster(g, envChgSteps = 2)
#'   terra::levels(s)[[1]]
#' }
#' @export
sv_state_raster <- function(x, envChgSteps = NULL, replicate = 1L) {
  if (!has_pkg("terra")) stop("sv_state_raster() needs the terra package.", call. = FALSE)
  if (inherits(x, "sv_run")) {
    if (is.null(envChgSteps)) envChgSteps <- x$params$envChgSteps
    replicate <- check_int(replicate, "replicate", 1L, length(x$final))
    x <- x$final[[replicate]]
  }
  r <- if (is_spat_raster(x)) x else sv_as_raster(if (inherits(x, "sv_grid")) x else sv_grid(x))
  codes <- terra::values(r, mat = FALSE)
  if (is.null(envChgSteps)) {
    steps <- c(codes[!is.na(codes) & codes >= 101L & codes < 29900L] %/% 100L,
               (-codes[!is.na(codes) & codes < 0L & codes != -9999L]) %/% 100L)
    envChgSteps <- max(c(1L, steps))
  }
  envChgSteps <- check_int(envChgSteps, "envChgSteps", 1L)
  s <- state_levels(codes, envChgSteps)
  out <- terra::rast(r)
  terra::values(out) <- s$class
  names(out) <- names(r)
  levels(out) <- rep(list(s$levels), terra::nlyr(out))
  out
}
