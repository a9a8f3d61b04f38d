# Integer grids with their georeference, and the ASCII grid format the
# library reads and writes.

#' Integer grids with a georeference
#'
#' An \code{sv_grid} is an integer matrix (row 1 is the northernmost row, as
#' in the grid files) with the georeference of the ASCII grid format as
#' attributes: \code{xllcorner}, \code{yllcorner}, \code{cellsize} and
#' \code{nodata}, the value written for \code{NA} cells: always the
#' library's no-data value, -9999 (\code{\link{sv_no_data}}). \code{sv_grid}
#' builds one from a matrix or a single-layer \code{terra::SpatRaster};
#' \code{sv_as_raster} turns one into a \code{SpatRaster} (needs the terra
#' package).
#'
#' Values are rounded to whole numbers (halves away from zero), as the grid
#' format holds whole numbers only; they must lie within the 32-bit integer
#' range. \code{NA} and \code{NaN} are no data, and so is a cell of -9999.
#'
#' @param x A numeric or logical matrix, an \code{sv_grid}, or a
#'   single-layer \code{SpatRaster} (whose extent and resolution then give
#'   the georeference; its cells must be square).
#' @param xllcorner,yllcorner Coordinates of the lower-left corner of the
#'   grid. Default: those of \code{x} when it has them, else 0.
#' @param cellsize Cell size in map units. Default: that of \code{x}, else 1.
#' @param nodata Whole number written for \code{NA} cells: only the
#'   library's no-data value (-9999) is accepted, as the library reads no
#'   other value as no data.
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
  geo <- list(xllcorner = 0, yllcorner = 0, cellsize = 1, nodata = sv_no_data())
  if (is_spat_raster(x)) {
    from <- raster_to_matrix(x)
    x <- from$values
    geo[names(from$geo)] <- from$geo
  } else if (inherits(x, "sv_grid")) {
    # A grid made before the no-data value was the library's alone may hold
    # another; its NA cells are written as the library's all the same.
    geo <- utils::modifyList(grid_geo(x), list(nodata = sv_no_data()))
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
  if (geo$nodata != sv_no_data()) {
    stop_arg("nodata", "must be ", sv_no_data(), ", the library's no-data value, not ",
             geo$nodata, ": the library reads no other value as no data.")
  }
  new_grid(grid_values(x, "x"), geo)
}

#' The no-data value
#'
#' The one value that stands for no data in every grid the library reads
#' and writes: -9999. A cell holding it is no data whatever the
#' \code{NODATA_value} line of its file says, and every grid the library
#' writes (a run's outputs, \code{\link{sv_gen_clust}}'s grids,
#' \code{\link{sv_write_grid}}) declares it. R reads it, and only it, as
#' \code{NA}.
#'
#' @return The no-data value, an integer.
#' @examples
#' sv_no_data()
#' @export
sv_no_data <- function() .Call(svr_no_data)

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
#' Draws the cells of an \code{sv_grid} in map coordinates, north up, framed
#' by the grid's edge, with a colour key of the value range beside it;
#' no-data cells stay blank. The axis titles follow the grid's coordinate
#' reference system when it has one (its \code{crs} attribute), and a
#' projected map gets a scale bar.
#'
#' @param x An \code{sv_grid}.
#' @param col Colours of the value range, from the lowest to the highest.
#'   The default runs from a light green, apart from the blank of no data,
#'   to a dark teal.
#' @param main,xlab,ylab Title and axis titles (by default from the CRS:
#'   easting and northing in metres, longitude and latitude in degrees, or
#'   map units when there is none; none without axes).
#' @param legend Whether the colour key is drawn.
#' @param legend_title Title of the colour key.
#' @param scalebar Whether a projected map gets a scale bar.
#' @param ... Graphical parameters: \code{axes = FALSE} (no axes), \code{zlim}
#'   (the value range of the colours), titles (\code{cex.main}, ...), axes
#'   (\code{cex.axis}, \code{las}, ...), \code{cex} for the key, others for
#'   \code{\link[graphics]{image}}.
#' @return \code{x}, invisibly.
#' @examples
#' hs <- sv_read_grid(system.file("extdata", "hs1.asc", package = "Sporvel"))
#' plot(hs, main = "Suitability, step 1", zlim = c(0, 1000), legend_title = "suitability")
#' # Panels of a figure, without axes:
#' op <- par(mfrow = c(1, 2), mar = c(1, 1, 2, 1))
#' plot(hs, main = "Step 1", axes = FALSE, zlim = c(0, 1000))
#' plot(hs, main = "Step 1, no key", axes = FALSE, legend = FALSE)
#' par(op)
#' @export
plot.sv_grid <- function(x, col = grDevices::hcl.colors(64, "Emrld", rev = TRUE),
                         main = "Grid", xlab = NULL, ylab = NULL, legend = TRUE,
                         legend_title = "value", scalebar = TRUE, ...) {
  legend <- check_flag(legend, "legend")
  scalebar <- check_flag(scalebar, "scalebar")
  g <- grid_geo(x)
  xlim <- g$xllcorner + c(0, ncol(x)) * g$cellsize
  ylim <- g$yllcorner + c(0, nrow(x)) * g$cellsize
  dots <- list(...)
  dots$xlab <- xlab
  dots$ylab <- ylab
  v <- unclass(x)
  zlim <- if (!is.null(dots$zlim)) dots$zlim else if (all(is.na(v))) c(0, 1) else {
    range(v, na.rm = TRUE)
  }
  if (zlim[1] == zlim[2]) zlim <- zlim + c(-0.5, 0.5)
  cex <- if (is.null(dots$cex)) 0.8 else dots$cex
  ticks <- pretty(zlim)
  ticks <- ticks[ticks >= zlim[1] & ticks <= zlim[2]]
  op <- graphics::par(c("mar", "plt"))
  on.exit(graphics::par(op))
  layout <- colour_bar_layout(plain_labels(ticks), if (anyNA(v)) "no data", legend_title, xlim,
                              ylim, cex)
  if (legend) graphics::par(mar = c(op$mar[1:3], max(op$mar[4], layout$mar)))
  open_grid_window(xlim, ylim)
  xy <- grid_centres(x)
  image_dots <- dots[setdiff(names(dots), c(map_args, "zlim"))]
  do.call(graphics::image, c(list(x = xy$x, y = xy$y,
                                  z = t(v)[, rev(seq_len(nrow(x))), drop = FALSE],
                                  col = col, zlim = zlim, add = TRUE, useRaster = TRUE),
                             image_dots))
  finish_map(dots, xlim, ylim, main, grid_crs(x), scalebar)
  if (legend) {
    boxes <- if (anyNA(v) && layout$keep > 0L) {
      data.frame(label = "no data", fill = NA, border = "grey30")
    }
    draw_colour_bar(col, seq(zlim[1], zlim[2], length.out = length(col) + 1L), ticks,
                    plain_labels(ticks), legend_title, xlim, ylim, boxes, cex, layout$side)
  }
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
#' numbers per row, north first. \code{NA} cells are written as the
#' library's no-data value, -9999 (\code{\link{sv_no_data}}), which the
#' header declares.
#'
#' \code{sv_read_grid} reads such a file with the library's own reader, so
#' it accepts exactly the files that a run accepts: header keys are matched
#' ignoring case, and cells of -9999 become \code{NA}, whatever the file's
#' \code{NODATA_value} (as for a run, no other value is no data). A file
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
  geometry <- c(geo$xllcorner, geo$yllcorner, geo$cellsize, sv_no_data())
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
#' into a categorical \code{SpatRaster} whose levels name the states with
#' the labels of the plot legend (\code{\link{sv_plot_states}}): occupied
#' since the start, colonised in environmental change step j (codes j x 100
#' + k), habitat lost but still occupied (codes 29900 and up, step grids
#' only), decolonised in step j (code -(j x 100 + 1)), suitable but
#' unoccupied (30000, final grid only), unoccupied (0), barrier (cells of
#' value 1 of \code{barrier} that hold no population), no data, and other
#' codes. Steps are grouped as in the legend when there are more than 12.
#'
#' @param x A \code{SpatRaster} of one or more layers, an \code{sv_grid}, or
#'   an \code{sv_run} (its final grid of \code{replicate}).
#' @param envChgSteps Number of environmental change steps, for the levels;
#'   by default that of the run, or the largest step found in \code{x}.
#' @param replicate For an \code{sv_run}: which replicate.
#' @param barrier The barrier grid (an \code{sv_grid}, matrix,
#'   \code{SpatRaster} or file name); by default that of the run for an
#'   \code{sv_run}, else none.
#' @return A categorical \code{SpatRaster} (needs the terra package): cell
#'   values are the class numbers, \code{terra::levels()} gives their names
#'   (every state, whether present or not, in the legend's order).
#' @examples
#' if (requireNamespace("terra", quietly = TRUE)) {
#'   g <- sv_grid(matrix(c(1L, 101L, -201L, 0L, 30000L, NA), 2))
#'   s <- sv_state_raster(g, envChgSteps = 2)
#'   terra::levels(s)[[1]]
#' }
#' @export
sv_state_raster <- function(x, envChgSteps = NULL, replicate = 1L, barrier = NULL) {
  if (!has_pkg("terra")) stop("sv_state_raster() needs the terra package.", call. = FALSE)
  if (inherits(x, "sv_run")) {
    if (is.null(envChgSteps)) envChgSteps <- x$params$envChgSteps
    replicate <- check_int(replicate, "replicate", 1L, length(x$final))
    if (is.null(barrier)) barrier <- run_barrier(x$files)
    x <- x$final[[replicate]]
  }
  r <- if (is_spat_raster(x)) x else sv_as_raster(if (inherits(x, "sv_grid")) x else sv_grid(x))
  if (!is.null(envChgSteps)) envChgSteps <- check_int(envChgSteps, "envChgSteps", 1L)
  codes <- terra::values(r, mat = FALSE)
  # Cells row by row, layer after layer, as terra holds them.
  b <- barrier_cells(barrier, terra::nrow(r), terra::ncol(r))
  if (!is.null(b)) {
    b <- rep(as.vector(t(matrix(b, terra::nrow(r), terra::ncol(r)))), terra::nlyr(r))
  }
  cls <- state_classes(codes, envChgSteps, b)
  out <- terra::rast(r)
  terra::values(out) <- cls$key
  names(out) <- names(r)
  levels(out) <- rep(list(data.frame(value = seq_along(cls$labels), state = cls$labels)),
                     terra::nlyr(out))
  out
}
