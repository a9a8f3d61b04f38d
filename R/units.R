# Distances in map units: marked by sv_map_dist(), kept so in a parameter
# set, and converted into cells once a run knows its grids' cell size.

map_dist_keys <- c("dispDist", "lddMinDist", "lddMaxDist")

#' A distance in map units
#'
#' Marks a distance parameter (\code{dispDist}, \code{lddMinDist},
#' \code{lddMaxDist}) as given in the units of the grids' coordinate
#' reference system, metres for a UTM grid, instead of cells.
#' \code{\link{sv_migrate}} and \code{\link{sv_migrate_many}} convert it with
#' the cell size of their grids before the run: the distance divided by the
#' cell size, rounded to the nearest whole number of cells (halves up). The
#' parameter set keeps the distance in map units until then (it prints as
#' such, and \code{\link{sv_write_params}} refuses it, since a parameter file
#' counts cells); the run's parameter set (\code{run$params}) holds the
#' cells.
#'
#' The conversion needs a cell size: some input must be a SpatRaster, an
#' \code{\link{sv_grid}} or a grid file (a plain matrix has none). It is an
#' error when the grids' coordinate reference system is geographic (cells in
#' degrees differ in size on the ground: project the grids first, for
#' example with \code{terra::project()}), when the cells are not square, and
#' when the converted distances break the rules of \code{\link{sv_params}}
#' (\code{dispDist} must equal the length of \code{dispKernel}: build the
#' kernel with \code{\link{sv_kernel}} and the same cell size, or give
#' \code{dispKernel} as a function of the distance in map units, which the
#' run builds with \code{sv_kernel(fun, cellSize, maxDist = dispDist)};
#' \code{lddMaxDist} must stay above \code{lddMinDist}).
#'
#' @param x A single distance, at least 0, in map units.
#' @return \code{x} marked as a distance in map units, for
#'   \code{\link{sv_params}} or the \code{...} of \code{\link{sv_migrate}}.
#' @seealso \link{sv_inputs} (distances are otherwise in cells),
#'   \code{\link{sv_kernel}}
#' @examples
#' # Long-distance seeds from 1 to 5 km on a grid in metres:
#' p <- sv_params(dispSteps = 2, dispKernel = c(0.8, 0.4), iniMatAge = 1,
#'                fullMatAge = 1, lddFreq = 0.1, lddMinDist = sv_map_dist(1000),
#'                lddMaxDist = sv_map_dist(5000))
#' p
#' g <- sv_grid(matrix(1000L, 60, 60), xllcorner = 0, yllcorner = 0, cellsize = 100)
#' ini <- sv_grid(matrix(0L, 60, 60), xllcorner = 0, yllcorner = 0, cellsize = 100)
#' ini[30, 30] <- 1L
#' g[1, ] <- 0L
#' run <- sv_migrate(p, iniDist = ini, hsMaps = list(g), seed = 1, verbose = FALSE)
#' run$params$lddMinDist  # 10 cells of 100 m
#' # A kernel as a function of the distance in metres, up to 300 m:
#' p2 <- sv_params(dispSteps = 2, dispKernel = function(r) exp(-r / 150),
#'                 dispDist = sv_map_dist(300), iniMatAge = 1, fullMatAge = 1)
#' run2 <- sv_migrate(p2, iniDist = ini, hsMaps = list(g), seed = 1, verbose = FALSE)
#' round(run2$params$dispKernel, 3)
#' @export
sv_map_dist <- function(x) {
  if (is_map_dist(x)) return(x)
  x <- check_real(x, "x", 0)
  structure(x, class = "sv_map_dist")
}

is_map_dist <- function(x) inherits(x, "sv_map_dist")

#' @export
format.sv_map_dist <- function(x, ...) paste(format_num(unclass(x)), "map units")

#' @export
print.sv_map_dist <- function(x, ...) {
  cat(format(x), "\n", sep = "")
  invisible(x)
}

format_dist <- function(x) if (is_map_dist(x)) format(x) else format_num(x)

# A distance parameter: whole cells from `lower`, or a distance in map
# units (kept as given).
check_dist <- function(x, arg, lower = -int_max) {
  if (!is_map_dist(x)) return(check_int(x, arg, lower))
  v <- check_real(unclass(x), arg, 0)
  if (lower >= 1L && v <= 0) stop_arg(arg, "must be above 0 map units, not ", format_num(v), ".")
  structure(v, class = "sv_map_dist")
}

# Whether a coordinate reference system (WKT) is geographic: angles, not
# lengths, on its axes.
is_geographic_crs <- function(crs) {
  if (!nzchar(crs)) return(FALSE)
  if (has_pkg("terra")) {
    lonlat <- tryCatch(terra::is.lonlat(terra::rast(crs = crs), perhaps = FALSE, warn = FALSE),
                       error = function(e) NA)
    if (!is.na(lonlat)) return(isTRUE(lonlat))
  }
  grepl("^[[:space:]]*GEOG(CRS|CS)\\[", crs)
}

# The parameter set of a run on grids of `geometry` (migration_layers()):
# distances in map units converted into cells, then checked as the
# library's rules need. Warns when long-distance seeds would leave the grid.
map_dist_params <- function(params, geometry) {
  in_map <- Filter(function(k) is_map_dist(params[[k]]), map_dist_keys)
  if (length(in_map) > 0L) {
    named <- quote_names(in_map)
    cellsize <- geometry$cellsize
    if (is.null(cellsize) || is.na(cellsize)) {
      stop(sprintf(paste0("%s %s in map units, but no input grid has a cell size (plain ",
                          "matrices have none): give a SpatRaster, an sv_grid or a grid file, ",
                          "or the distances in cells."), named,
                   if (length(in_map) == 1L) "is" else "are"), call. = FALSE)
    }
    if (is_geographic_crs(geometry$crs)) {
      stop(sprintf(paste0("%s %s in map units, but the grids' coordinate reference system is ",
                          "geographic (degrees), where cells differ in size on the ground: ",
                          "project the grids (terra::project()) or give the distances in ",
                          "cells."), named, if (length(in_map) == 1L) "is" else "are"),
           call. = FALSE)
    }
    given <- stats::setNames(lapply(in_map, function(k) params[[k]]), in_map)
    changes <- lapply(given, function(d) as.integer(floor(unclass(d) / cellsize + 0.5)))
    if (is.function(params$dispKernel)) {
      changes$dispKernel <- sv_kernel(params$dispKernel, cellSize = cellsize,
                                      maxDist = unclass(given$dispDist))
      changes$dispDist <- length(changes$dispKernel)
    } else if ("dispDist" %in% in_map && changes$dispDist != length(params$dispKernel)) {
      stop(sprintf(paste0("'dispDist' (%s) is %d cells of %s, but 'dispKernel' has %d values: ",
                          "build the kernel for these cells, e.g. sv_kernel(fun, cellSize = %s, ",
                          "maxDist = %s)."), format(given$dispDist), changes$dispDist,
                   format_num(cellsize), length(params$dispKernel), format_num(cellsize),
                   format_num(unclass(given$dispDist))), call. = FALSE)
    }
    params <- tryCatch(update_params(params, changes), error = function(e) {
      stop(sprintf("With cells of %s map units, %s: %s", format_num(cellsize),
                   paste(sprintf("'%s' %s is %d cells", in_map, vapply(given, format, ""),
                                 unlist(changes)), collapse = ", "),
                   conditionMessage(e)), call. = FALSE)
    })
  }
  warn_ldd_beyond_grid(params, geometry)
  params
}

# Long-distance seeds land at lddMinDist to lddMaxDist cells from their
# source; beyond the grid's diagonal none can land on it.
warn_ldd_beyond_grid <- function(params, geometry) {
  if (is.null(params$lddFreq) || params$lddFreq <= 0) return(invisible())
  diagonal <- sqrt(as.double(geometry$nrows)^2 + as.double(geometry$ncols)^2)
  if (params$lddMaxDist <= diagonal) return(invisible())
  warning(sprintf(paste0("'lddMaxDist' (%d cells) is longer than the grid's diagonal (%d x %d ",
                         "cells: %s); %s. Distances count cells; for map units (such as metres) ",
                         "give sv_map_dist(%d)."),
                  params$lddMaxDist, geometry$nrows, geometry$ncols, format_num(round(diagonal)),
                  if (params$lddMinDist >= diagonal) "no long-distance seed can land on the grid"
                  else "the long-distance seeds sent farther never land on it",
                  params$lddMaxDist),
          call. = FALSE)
}
