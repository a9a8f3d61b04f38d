# Runs from posterior draws, as a set of runs for the ensemble summaries.

#' Posterior-predictive runs
#'
#' Draws \code{n} parameter sets from the posterior of a calibration (by
#' weight, with replacement), runs the model once with each and returns the
#' runs as an \code{sv_runs} object, so that the ensemble summaries apply:
#' \code{\link{sv_occupancy}} for the posterior-predictive occupancy map,
#' \code{\link{sv_range_summary}} and \code{\link{sv_plot_runs}} for the
#' range-size band. The final grids are written to \code{dir} (one folder
#' per run, as \code{\link{sv_migrate_many}} does), with the statistics
#' and summary of every run.
#'
#' The runs of a posterior-predictive set belong together: they carry the
#' base parameter set (the drawn values are in \code{draws}), so that the
#' summaries pool them rather than tell them apart by their values.
#'
#' @param fit An \code{sv_abc} from \code{\link{sv_calibrate}} with the
#'   migration model.
#' @param n Number of runs.
#' @param dir Directory of the runs' files.
#' @param iniDist,hsMaps,barrier Inputs for the projection; by default
#'   those of the calibration. New suitability grids (of the same size)
#'   project the fitted spread under another climate, more of them over a
#'   longer time.
#' @param ... Parameter values that replace those of the calibration's
#'   parameter set in every run (not the calibrated ones), such as
#'   \code{dispSteps}.
#' @return An object of class \code{sv_runs} (see
#'   \code{\link{sv_migrate_many}}) with, in addition, \code{draws}: the
#'   parameter values of every run.
#' @seealso \code{\link{sv_calibrate}}, \code{\link{sv_occupancy}},
#'   \code{\link{sv_plot_runs}}
#' @examples
#' \donttest{
#' nr <- 30
#' ini <- matrix(0L, nr, nr)
#' ini[15, 15] <- 1L
#' hs <- list(matrix(1000L, nr, nr))
#' p <- sv_params(dispSteps = 6, dispKernel = 0.5, iniMatAge = 1, fullMatAge = 1)
#' obs <- data.frame(step = c(3, 6), occupied = c(20, 60))
#' set.seed(1)
#' fit <- sv_calibrate(p, priors = list(scale = c(0.2, 3)), observed = obs, iniDist = ini,
#'                     hsMaps = hs, kernel = sv_kernel_family("exponential", 1, maxDist = 2),
#'                     particles = 50, generations = 2)
#' runs <- sv_posterior_runs(fit, n = 10)
#' sv_plot_runs(runs)
#' }
#' @export
sv_posterior_runs <- function(fit, n = 50L, dir = tempfile("sporvel-"), iniDist = NULL,
                              hsMaps = NULL, barrier = NULL, ...) {
  if (!inherits(fit, "sv_abc")) stop_arg("fit", "must be an sv_abc from sv_calibrate().")
  if (!identical(fit$model$type, "migration")) {
    stop("Posterior runs need a calibration of the migration model.", call. = FALSE)
  }
  if (nrow(fit$posterior) == 0L) stop("The calibration has no posterior to draw from.",
                                      call. = FALSE)
  n <- check_int(n, "n", 1L)
  setup <- fit$model$setup
  changes <- list(...)
  if (any(names(changes) %in% setup$names)) {
    stop(sprintf("%s are calibrated; their values come from the posterior.",
                 quote_names(intersect(names(changes), setup$names))), call. = FALSE)
  }
  if (length(changes) > 0L) setup$params <- update_params(setup$params, changes)
  if (!is.null(iniDist)) setup$iniDist <- portable_input(iniDist)
  if (!is.null(hsMaps)) setup$hsMaps <- portable_input(hsMaps)
  if (!is.null(barrier)) setup$barrier <- portable_input(barrier)
  post <- fit$posterior
  idx <- sample.int(nrow(post), n, replace = TRUE, prob = post$weight)
  draws <- post[idx, setup$names, drop = FALSE]
  rownames(draws) <- NULL
  seeds <- vapply(seq_len(n), function(i) resolve_seed(NULL), integer(1))
  b <- run_sets(setup, draws, seeds, c("stats", "final"))
  dir <- prepare_dir(dir)
  layers <- migration_layers(setup$params, setup$iniDist, setup$hsMaps, setup$barrier)
  on.exit(release_layers(layers[c("ini", "hs", "barrier")]), add = TRUE)
  geo <- list(xllcorner = layers$ini$xll, yllcorner = layers$ini$yll,
              cellsize = layers$ini$cellsize)
  if (is.na(geo$cellsize)) geo <- list(xllcorner = 0, yllcorner = 0, cellsize = 1)
  ini_file <- file.path(dir, "iniDist.asc")
  ini <- matrix(layers$ini$values, layers$size[1], layers$size[2], byrow = TRUE)
  do.call(sv_write_grid, c(list(ini, ini_file), geo))
  name <- setup$params$simulName
  base <- update_params(setup$params, list(envChgSteps = length(layers$hs)))
  runs <- lapply(seq_len(n), function(i) {
    run_dir <- file.path(dir, sprintf("run%0*d", nchar(n), i), name)
    dir.create(run_dir, recursive = TRUE, showWarnings = FALSE)
    final <- file.path(run_dir, paste0(name, "_raster.asc"))
    do.call(sv_write_grid, c(list(b$final[[i]], final), geo))
    stats <- b$stats[[i]]
    stats_file <- file.path(run_dir, paste0(name, "_stats.txt"))
    utils::write.table(stats[, -1L], stats_file, sep = "\t", quote = FALSE, row.names = FALSE)
    last <- nrow(stats)
    summary <- data.frame(replicate = 1L, simulName = name, iniCount = stats$occupied[1],
                          noDispCount = stats$NoDispersal[last],
                          univDispCount = stats$univDispersal[last],
                          occupiedCount = stats$occupied[last], absentCount = stats$absent[last],
                          totColonized = sum(stats$stepColonized),
                          totDecolonized = sum(stats$stepDecolonized),
                          totLDDsuccess = sum(stats$stepLDDsuccess), stringsAsFactors = FALSE)
    structure(list(params = base, seed = seeds[i], dir = dirname(run_dir), stats = stats,
                   summary = summary, final = stats::setNames(list(sv_read_grid(final)), name),
                   steps = NULL,
                   files = list(iniDist = ini_file,
                                outputs = stats::setNames(list(list(
                                  stats = stats_file, summary = character(0), final = final,
                                  steps = character(0))), name)),
                   messages = character(0)), class = "sv_run")
  })
  summary <- combine_summaries(runs, rep(NA_character_, n), seeds)
  structure(list(summary = summary, runs = runs, seeds = seeds, dir = dir, draws = draws,
                 crs = setup$geo$crs), class = "sv_runs")
}
