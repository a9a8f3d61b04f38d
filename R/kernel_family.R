# Families of dispersal kernels with named parameters, turned into
# dispKernel through sv_kernel().

kernel_families <- list(
  exponential = list(
    parameters = c("scale", "prob"),
    fun = function(r, p) p[["prob"]] * exp(-r / p[["scale"]])
  ),
  "2Dt" = list(
    parameters = c("scale", "shape", "prob"),
    fun = function(r, p) p[["prob"]] * (1 + (r / p[["scale"]])^2)^(-(p[["shape"]] + 1))
  ),
  weibull = list(
    parameters = c("scale", "shape", "prob"),
    fun = function(r, p) p[["prob"]] * exp(-(r / p[["scale"]])^p[["shape"]])
  ),
  gaussian = list(
    parameters = c("scale", "prob"),
    fun = function(r, p) p[["prob"]] * exp(-(r / p[["scale"]])^2)
  )
)

#' A family of dispersal kernels with named parameters
#'
#' Describes a dispersal kernel by its shape and parameters in map units,
#' for a grid of given cell size and reach, so that its parameters can be
#' varied like those of \code{\link{sv_params}}: \code{\link{sv_calibrate}}
#' and \code{\link{sv_model_output}} take priors or ranges for them by name,
#' and \code{\link{sv_kernel_values}} turns a set of values into the
#' \code{dispKernel} vector (through \code{\link{sv_kernel}}).
#'
#' Each family gives the probability that a source colonises a cell at a
#' distance \eqn{r} (map units), \code{prob} times a shape that is 1 at
#' \eqn{r = 0}:
#' \describe{
#'   \item{\code{"exponential"}}{\eqn{\exp(-r / scale)};}
#'   \item{\code{"2Dt"}}{\eqn{(1 + (r / scale)^2)^{-(shape + 1)}}, the
#'     two-dimensional Student t kernel: its tail falls as a power of the
#'     distance, the fatter the smaller \code{shape};}
#'   \item{\code{"weibull"}}{\eqn{\exp(-(r / scale)^{shape})}: fat-tailed
#'     (slower than exponential) for \code{shape} below 1, exponential at 1,
#'     thin-tailed above;}
#'   \item{\code{"gaussian"}}{\eqn{\exp(-(r / scale)^2)}.}
#' }
#' The kernel always covers the distance classes up to \code{maxDist} (or
#' \code{dispDist} classes), whatever the values, so \code{dispDist} stays
#' fixed while the parameters vary; a kernel whose tail matters beyond
#' \code{maxDist} needs a larger \code{maxDist}, or long-distance dispersal
#' (\code{lddFreq}) for the rare far seeds.
#'
#' @param family \code{"exponential"}, \code{"2Dt"}, \code{"weibull"} or
#'   \code{"gaussian"}.
#' @param cellSize Cell size of the grids, in map units.
#' @param maxDist,dispDist The reach of the kernel: the largest distance in
#'   map units, or the number of distance classes (see
#'   \code{\link{sv_kernel}}).
#' @param ... Values of parameters that stay fixed, such as \code{shape = 1.5};
#'   the others (\code{prob} is 1 unless given) are free, to be given
#'   priors or ranges.
#' @return An object of class \code{sv_kernel_family}: a list with
#'   \code{family}, \code{parameters} (the free parameters' names),
#'   \code{fixed} (the fixed values), \code{cellSize} and \code{dispDist}.
#' @seealso \code{\link{sv_kernel}}, \code{\link{sv_calibrate}}
#' @examples
#' fam <- sv_kernel_family("weibull", cellSize = 1000, maxDist = 6000)
#' fam
#' round(sv_kernel_values(fam, c(scale = 1500, shape = 0.6)), 3)
#' # A fixed shape leaves the scale alone to vary:
#' exp_fam <- sv_kernel_family("2Dt", cellSize = 1000, maxDist = 6000, shape = 1)
#' exp_fam$parameters
#' @export
sv_kernel_family <- function(family = c("exponential", "2Dt", "weibull", "gaussian"), cellSize,
                             maxDist = NULL, dispDist = NULL, ...) {
  family <- match.arg(family)
  def <- kernel_families[[family]]
  cellSize <- check_real(cellSize, "cellSize")
  if (cellSize <= 0) stop_arg("cellSize", "must be above 0, not ", format_num(cellSize), ".")
  if (is.null(dispDist)) {
    if (is.null(maxDist)) stop_arg("maxDist", "or 'dispDist' is required.")
    maxDist <- check_real(maxDist, "maxDist", 0)
    dispDist <- max(1, floor(maxDist / cellSize + 0.5))
  }
  dispDist <- check_int(dispDist, "dispDist", 1L, 10000L)
  fixed <- list(...)
  if (length(fixed) > 0L) {
    bad <- setdiff(names(fixed), def$parameters)
    if (is.null(names(fixed)) || any(!nzchar(names(fixed))) || length(bad) > 0L) {
      stop(sprintf("The %s family has the parameters %s; not %s.", family,
                   quote_names(def$parameters), quote_names(bad)), call. = FALSE)
    }
    fixed <- lapply(names(fixed), function(k) check_real(fixed[[k]], k))
    names(fixed) <- names(list(...))
  }
  if (is.null(fixed$prob)) fixed$prob <- 1
  structure(list(family = family, parameters = setdiff(def$parameters, names(fixed)),
                 fixed = unlist(fixed), cellSize = cellSize, dispDist = dispDist),
            class = "sv_kernel_family")
}

#' @rdname sv_kernel_family
#' @param x An \code{sv_kernel_family}.
#' @param values Named values of the family's free parameters.
#' @return \code{sv_kernel_values}: the \code{dispKernel} vector, one
#'   probability per distance class.
#' @export
sv_kernel_values <- function(x, values) {
  if (!inherits(x, "sv_kernel_family")) stop_arg("x", "must be an sv_kernel_family.")
  values <- unlist(values)
  missing_values <- setdiff(x$parameters, names(values))
  if (length(missing_values) > 0L) {
    stop(sprintf("No value for the kernel parameter(s) %s.", quote_names(missing_values)),
         call. = FALSE)
  }
  p <- c(as.list(x$fixed), as.list(values[x$parameters]))
  if (!is.finite(p$scale) || p$scale <= 0) {
    stop_arg("scale", "must be above 0, not ", format_num(p$scale), ".")
  }
  if (!is.null(p$shape) && (!is.finite(p$shape) || p$shape <= 0)) {
    stop_arg("shape", "must be above 0, not ", format_num(p$shape), ".")
  }
  if (!is.finite(p$prob) || p$prob < 0 || p$prob > 1) {
    stop_arg("prob", "must be from 0 to 1, not ", format_num(p$prob), ".")
  }
  f <- kernel_families[[x$family]]$fun
  sv_kernel(function(r) f(r, p), cellSize = x$cellSize, dispDist = x$dispDist)
}

#' @export
print.sv_kernel_family <- function(x, ...) {
  cat(sprintf("Dispersal kernel family \"%s\": %d distance class(es) of %s map units\n",
              x$family, x$dispDist, format_num(x$cellSize)))
  cat(sprintf("  free parameters: %s\n",
              if (length(x$parameters) > 0L) paste(x$parameters, collapse = ", ") else "none"))
  if (length(x$fixed) > 0L) {
    cat(sprintf("  fixed: %s\n", paste(names(x$fixed), vapply(x$fixed, format_num, ""),
                                      sep = " = ", collapse = ", ")))
  }
  invisible(x)
}
