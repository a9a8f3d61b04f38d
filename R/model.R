# The migration model as a function of named parameter values: what
# calibration and sensitivity analysis vary, turned into the parameter sets
# of a batch of runs.

# Parameters of sv_params() that can be varied: numeric values of the
# dispersal rules (not the steps or the grids, which fix what is observed).
varied_params <- c("iniMatAge", "fullMatAge", "rcThreshold", "lddFreq", "lddMinDist",
                   "lddMaxDist", "propaguleProd")
integer_params <- c("iniMatAge", "fullMatAge", "rcThreshold", "lddMinDist", "lddMaxDist")

# SpatRasters hold pointers that do not travel to worker processes: their
# cells go as sv_grids. Files and R grids travel as they are.
portable_input <- function(x) {
  if (is.null(x) || isFALSE(x) || is.character(x)) return(x)
  if (is_spat_raster(x)) {
    if (terra::nlyr(x) == 1L) return(sv_grid(x))
    return(lapply(seq_len(terra::nlyr(x)), function(k) sv_grid(x[[k]])))
  }
  if (is.list(x) && !is.data.frame(x)) return(lapply(x, portable_input))
  x
}

# Everything a batch of runs needs: the base parameter set, the inputs, the
# kernel family and the names of the varied parameters; also the grid's
# size and georeference and the number of dispersal steps.
migration_setup <- function(params, iniDist, hsMaps, barrier, kernel, names) {
  params <- as_param_set(params)
  if (!is.null(kernel) && !inherits(kernel, "sv_kernel_family")) {
    stop_arg("kernel", "must be an sv_kernel_family (see sv_kernel_family()) or NULL.")
  }
  kernel_names <- if (!is.null(kernel)) kernel$parameters else character(0)
  bad <- setdiff(names, c(varied_params, kernel_names))
  if (length(bad) > 0L) {
    stop(sprintf(paste0("Can't vary %s: the parameters are %s%s."), quote_names(bad),
                 quote_names(varied_params),
                 if (length(kernel_names) > 0L) paste0(" and the kernel's ",
                                                        quote_names(kernel_names))
                 else " (and a kernel family's, given as 'kernel')"), call. = FALSE)
  }
  if ("propaguleProd" %in% names && length(params$propaguleProd) != 1L) {
    stop("'propaguleProd' can be varied only when the set has one seed production value.",
         call. = FALSE)
  }
  layers <- migration_layers(params, iniDist, hsMaps, barrier)
  on.exit(release_layers(layers[c("ini", "hs", "barrier")]), add = TRUE)
  ini <- layers$ini
  if (!is.null(kernel)) params <- update_params(params, list(
    dispKernel = sv_kernel_values(kernel, kernel_start(kernel))
  ))
  list(params = params, iniDist = portable_input(iniDist), hsMaps = portable_input(hsMaps),
       barrier = portable_input(barrier), kernel = kernel, names = names,
       kernel_names = intersect(names, kernel_names),
       size = layers$size, n_steps = length(layers$hs) * params$dispSteps,
       dispSteps = params$dispSteps,
       geo = list(xllcorner = if (is.na(ini$cellsize)) 0 else ini$xll,
                  yllcorner = if (is.na(ini$cellsize)) 0 else ini$yll,
                  cellsize = if (is.na(ini$cellsize)) 1 else ini$cellsize,
                  crs = layers$geometry$crs))
}

# Values that make a valid kernel, for the base set (the varied values
# replace them run by run).
kernel_start <- function(kernel) {
  v <- c(scale = kernel$cellSize, shape = 1, prob = 1)
  v[kernel$parameters]
}

# The batch's parameter sets for a data frame of values: integer
# parameters rounded, the kernel's values turned into dispKernel.
make_sets <- function(setup, values) {
  values <- as.data.frame(values)
  plain <- intersect(names(values), setdiff(varied_params, "propaguleProd"))
  sets <- values[, plain, drop = FALSE]
  for (k in intersect(plain, integer_params)) sets[[k]] <- as.integer(round(sets[[k]]))
  if (length(setup$kernel_names) > 0L) {
    sets$dispKernel <- lapply(seq_len(nrow(values)), function(i) {
      sv_kernel_values(setup$kernel, unlist(values[i, setup$kernel_names, drop = FALSE]))
    })
  }
  if ("propaguleProd" %in% names(values)) sets$propaguleProd <- as.list(values$propaguleProd)
  if (ncol(sets) == 0L) sets <- data.frame(row.names = seq_len(nrow(values)))
  sets
}

# Whether each row of values makes a valid parameter set.
valid_sets <- function(setup, values) {
  vapply(seq_len(nrow(values)), function(i) {
    tryCatch({
      s <- make_sets(setup, values[i, , drop = FALSE])
      update_params(setup$params, lapply(s, function(v) if (is.list(v)) v[[1]] else v))
      TRUE
    }, error = function(e) FALSE)
  }, logical(1))
}

# Runs the sets of `values` with the given seeds as one batch.
run_sets <- function(setup, values, seeds, output, cells = NULL, steps = NULL) {
  sv_migrate_batch(setup$params, make_sets(setup, values), setup$iniDist, setup$hsMaps,
                   setup$barrier, seeds = seeds, output = output, cells = cells, steps = steps)
}

# The rows and columns of the cells at map coordinates x, y.
map_cells <- function(setup, x, y, arg = "points") {
  g <- setup$geo
  col <- floor((x - g$xllcorner) / g$cellsize) + 1
  row <- floor((g$yllcorner + setup$size[1] * g$cellsize - y) / g$cellsize) + 1
  out <- which(is.na(row) | is.na(col) | row < 1 | col < 1 | row > setup$size[1] |
                 col > setup$size[2])
  if (length(out) > 0L) {
    stop(sprintf("%d of the %s lie outside the grids (the first: x = %s, y = %s).",
                 length(out), arg, format_num(x[out[1]]), format_num(y[out[1]])),
         call. = FALSE)
  }
  cbind(row = as.integer(row), col = as.integer(col))
}

# Dispersal steps counted over the run from a data frame's column `step`
# (0 = the start) or `envChgStep` (the end of that environmental change
# step).
observation_steps <- function(setup, d, arg) {
  s <- if (!is.null(d$step)) d$step else if (!is.null(d$envChgStep)) {
    d$envChgStep * setup$dispSteps
  } else {
    stop_arg(arg, "needs a column 'step' (dispersal step) or 'envChgStep'.")
  }
  if (!is.numeric(s) || anyNA(s) || any(s != round(s)) || any(s < 0 | s > setup$n_steps)) {
    stop_arg(arg, sprintf("times must be whole dispersal steps from 0 to %d.", setup$n_steps))
  }
  as.integer(s)
}

#' Select the scalar output of migration runs
#'
#' Turns the migration model into a function of named parameter values
#' that returns one number per run, for \code{\link{sv_sensitivity}}: the
#' values replace those of \code{params} (parameters of
#' \code{\link{sv_params}} such as \code{lddFreq} or \code{iniMatAge}, and
#' the free parameters of a kernel family given as \code{kernel}), and the
#' runs are made with \code{sv_migrate_batch()}, many at a time.
#'
#' @param params The base run: an \code{sv_params} object or a parameter
#'   file.
#' @param iniDist,hsMaps,barrier Inputs as for \code{\link{sv_migrate}}.
#' @param output What to return per run:
#'   \describe{
#'     \item{\code{"range"}}{the cells occupied at the end (the final range
#'       size);}
#'     \item{\code{"occupied"}}{the cells occupied after dispersal step
#'       \code{step} (counted over the run, 0 for the start);}
#'     \item{\code{"colonised"}}{the cells colonised over the run;}
#'     \item{\code{"points"}}{the share of \code{points} occupied after
#'       \code{step}.}
#'   }
#' @param step The dispersal step of \code{"occupied"} and \code{"points"}.
#' @param points A data frame or matrix with the map coordinates \code{x}
#'   and \code{y} of points, for \code{"points"}.
#' @param kernel An \code{\link{sv_kernel_family}} whose free parameters
#'   may then be varied, or \code{NULL}.
#' @param replicates Runs per parameter set, averaged (the model is
#'   stochastic; more replicates give smoother outputs).
#' @return A function of the named parameter values (vectors of equal
#'   length: one run per element) that returns the output of every run, of
#'   class \code{sv_model_output}. Its seeds are drawn from R's generator,
#'   so \code{set.seed()} makes its results reproducible.
#' @seealso \code{\link{sv_sensitivity}}
#' @examples
#' nr <- 30
#' ini <- matrix(0L, nr, nr)
#' ini[15, 15] <- 1L
#' p <- sv_params(dispSteps = 5, dispKernel = 0.5, iniMatAge = 1, fullMatAge = 1,
#'                lddMinDist = 3, lddMaxDist = 6)
#' f <- sv_model_output(p, ini, list(matrix(1000L, nr, nr)), output = "range",
#'                      kernel = sv_kernel_family("exponential", cellSize = 1, maxDist = 2))
#' set.seed(1)
#' f(scale = c(0.5, 1, 2), lddFreq = c(0, 0, 0.1))
#' @export
sv_model_output <- function(params, iniDist = NULL, hsMaps = NULL, barrier = NULL,
                            output = c("range", "occupied", "colonised", "points"), step = NULL,
                            points = NULL, kernel = NULL, replicates = 1L) {
  output <- match.arg(output)
  replicates <- check_int(replicates, "replicates", 1L)
  setup <- NULL
  base <- list(params = params, iniDist = iniDist, hsMaps = hsMaps, barrier = barrier,
               kernel = kernel)
  probe <- migration_setup(params, iniDist, hsMaps, barrier, kernel, character(0))
  if (output %in% c("occupied", "points")) {
    if (is.null(step)) stop_arg("step", sprintf("is required for the output \"%s\".", output))
    step <- observation_steps(probe, list(step = step), "step")
    if (length(step) != 1L) stop_arg("step", "must be one dispersal step.")
  }
  cells <- NULL
  if (output == "points") {
    if (is.null(points)) stop_arg("points", "is required for the output \"points\".")
    points <- as.data.frame(points)
    if (is.null(points$x) || is.null(points$y)) stop_arg("points", "needs columns 'x' and 'y'.")
    cells <- map_cells(probe, points$x, points$y)
  }
  last <- probe$n_steps
  f <- function(...) {
    values <- as.data.frame(list(...))
    if (nrow(values) == 0L) return(numeric(0))
    if (is.null(setup) || !identical(setup$names, names(values))) {
      setup <<- migration_setup(base$params, base$iniDist, base$hsMaps, base$barrier,
                                base$kernel, names(values))
    }
    rows <- rep(seq_len(nrow(values)), each = replicates)
    seeds <- vapply(seq_along(rows), function(i) resolve_seed(NULL), integer(1))
    model_outputs(setup, values[rows, , drop = FALSE], seeds, output, step, cells, last,
                  replicates)
  }
  structure(f, class = c("sv_model_output", "function"))
}

# The outputs of the runs of values (rows) with their seeds, averaged over
# consecutive replicates.
model_outputs <- function(setup, values, seeds, output, step, cells, last, replicates) {
  res <- switch(output,
    range = , colonised = , occupied = {
      b <- run_sets(setup, values, seeds, "stats")
      vapply(b$stats, function(s) {
        switch(output, range = as.double(s$occupied[last + 1L]),
               occupied = as.double(s$occupied[step + 1L]),
               colonised = as.double(sum(s$stepColonized)))
      }, 0)
    },
    points = {
      b <- run_sets(setup, values, seeds, "occupied", cells = cells, steps = step)
      rowMeans(matrix(b$occupied[, , 1L], nrow = nrow(values)))
    })
  if (replicates > 1L) res <- colMeans(matrix(res, nrow = replicates))
  res
}

#' @export
print.sv_model_output <- function(x, ...) {
  cat("Sporvel model output: a function of named parameter values, one run per element\n")
  invisible(x)
}
