# A dispersal kernel in cells from a dispersal function in map units.

#' Build a dispersal kernel from a function of distance
#'
#' \code{dispKernel} holds one probability per distance class, in cells (see
#' \link{sv_inputs}): a source at a distance of d cells, rounded to the
#' nearest whole number (halves up), colonises a cell with probability
#' \code{dispKernel[d]}. \code{sv_kernel} builds that vector from a function
#' that gives the probability of colonisation at a distance in map units,
#' for a grid of cell size \code{cellSize}.
#'
#' Every cell offset in the disc of radius \code{dispDist} falls in one
#' distance class; with \code{at = "cells"} (the default) the entry of a
#' class is the mean of \code{fun} over the distances, centre to centre, of
#' the offsets in that class (class 1 holds the four neighbours at 1 cell
#' and the four diagonal ones at 1.41 cells), so the kernel gives each
#' source the mean chance of its class. With \code{at = "class"} the entry
#' is \code{fun(d * cellSize)}.
#'
#' @param fun A function of a numeric vector of distances in map units that
#'   returns probabilities from 0 to 1, such as
#'   \code{function(r) exp(-r / 2000)}.
#' @param cellSize Cell size of the grids, in map units.
#' @param dispDist Number of distance classes (the dispersal distance in
#'   cells); by default the classes up to \code{maxDist}.
#' @param maxDist Largest distance of dispersal in map units, used when
#'   \code{dispDist} is not given: \code{dispDist} is then
#'   \code{maxDist / cellSize} rounded to the nearest whole number, at least
#'   1.
#' @param at \code{"cells"} or \code{"class"}: where \code{fun} is
#'   evaluated (see Details).
#' @return A numeric vector of \code{dispDist} probabilities, for
#'   \code{\link{sv_params}(dispKernel = )}.
#' @seealso \link{sv_inputs}, \code{\link{sv_params}}
#' @examples
#' # A negative exponential kernel with a mean distance of 1.5 km, on cells
#' # of 1 km, dispersal up to 3 km:
#' k <- sv_kernel(function(r) exp(-r / 1500), cellSize = 1000, dispDist = 3)
#' round(k, 3)
#' # The same kernel on cells of 500 m needs twice the classes:
#' round(sv_kernel(function(r) exp(-r / 1500), cellSize = 500, maxDist = 3000), 3)
#' p <- sv_params(dispSteps = 5, dispKernel = k, iniMatAge = 1, fullMatAge = 1,
#'                propaguleProd = 1)
#' @export
sv_kernel <- function(fun, cellSize, dispDist = NULL, maxDist = NULL, at = c("cells", "class")) {
  if (!is.function(fun)) stop_arg("fun", "must be a function of the distance in map units.")
  cellSize <- check_real(cellSize, "cellSize")
  if (cellSize <= 0) stop_arg("cellSize", "must be above 0, not ", format_num(cellSize), ".")
  at <- match.arg(at)
  if (is.null(dispDist)) {
    if (is.null(maxDist)) stop_arg("dispDist", "or 'maxDist' is required.")
    maxDist <- check_real(maxDist, "maxDist", 0)
    dispDist <- max(1, floor(maxDist / cellSize + 0.5))
  }
  dispDist <- check_int(dispDist, "dispDist", 1L, 10000L)
  # The offsets of one quadrant and their classes as the colonisation test
  # computes them: the square root of the integer sum of squares, rounded
  # half up.
  off <- 0:dispDist
  sq <- outer(off, off, function(a, b) a * a + b * b)
  dist <- sqrt(sq)
  cls <- floor(dist + 0.5)
  keep <- cls >= 1 & cls <= dispDist
  if (at == "class") {
    r <- seq_len(dispDist) * cellSize
    k <- fun(r)
  } else {
    # Each offset of the quadrant stands for its mirror images; weighting
    # them all alike, the count per offset cancels except on the axes, which
    # two quadrants share.
    weight <- ifelse(outer(off, off, function(a, b) a == 0 | b == 0), 0.5, 1)
    values <- fun(dist[keep] * cellSize)
    if (!is.numeric(values) || length(values) != sum(keep)) {
      stop_arg("fun", "must return one number per distance.")
    }
    k <- vapply(seq_len(dispDist), function(d) {
      in_d <- cls[keep] == d
      sum(values[in_d] * weight[keep][in_d]) / sum(weight[keep][in_d])
    }, 0)
  }
  if (!is.numeric(k) || length(k) != dispDist) {
    stop_arg("fun", "must return one number per distance.")
  }
  bad <- which(!is.finite(k) | k < 0 | k > 1)
  if (length(bad) > 0L) {
    stop(sprintf("'fun' gives %s for distance class %d (%s map units); probabilities lie from 0 to 1.",
                 format_num(k[bad[1]]), bad[1], format_num(bad[1] * cellSize)), call. = FALSE)
  }
  as.double(k)
}
