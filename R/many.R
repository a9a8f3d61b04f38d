# Many migration runs through future.apply.

#' Run many migration simulations
#'
#' Runs \code{\link{sv_migrate}} once per seed (or per parameter set)
#' through \code{future.apply}, so that the runs spread over the workers of
#' the current \code{future::plan()}. The library keeps process-wide state,
#' so two runs must never share a process at the same time: every future
#' runs in a worker process of its own under \code{plan(multisession)} and
#' the like, and in the R session itself, one run after another, under
#' \code{plan(sequential)}.
#'
#' The seeds are fixed before the runs are dispatched: drawn in order from
#' R's generator (so \code{set.seed()} fixes them) or given. Each run
#' receives its seed explicitly, so the results are the same whatever the
#' plan and the number of workers.
#'
#' A run that fails is reported in its row of the summary (column
#' \code{error}) without stopping the others; an interrupt stops them all.
#' Progress is reported through \code{progressr} when it is installed (wrap
#' the call in \code{progressr::with_progress()} to see it).
#'
#' @param params An \code{sv_params} object or parameter file name, or a list
#'   of them: one run per parameter set.
#' @param iniDist,hsMaps,barrier Inputs as for \code{\link{sv_migrate}}, used
#'   by every run. Grids given as \code{SpatRaster} are converted before they
#'   are sent to the workers; file names must be readable by the workers.
#' @param n Number of runs when \code{params} is a single set and
#'   \code{seeds} is not given.
#' @param seeds Seeds of the runs, or \code{NULL} to draw them.
#' @param dir Directory under which every run gets its own directory
#'   \code{run<i>}.
#' @param verbose Whether the library's progress lines are shown.
#' @param scenarios A data frame of scenarios, one row each: a column
#'   \code{scenario} with their names, a column \code{n} with their numbers
#'   of runs, and columns of parameter values (such as \code{lddFreq}) that
#'   replace those of \code{params}; list columns \code{params},
#'   \code{iniDist}, \code{hsMaps} or \code{barrier} give a scenario its own
#'   parameter set or inputs. The runs of each scenario go to the directory
#'   named after it, and the result keeps the scenario of every run (column
#'   \code{scenario} of \code{summary}, and \code{scenarios}), so that
#'   \code{summary()} and \code{plot()} compare the scenarios side by side.
#'   \code{seeds}, if given, holds one seed per run of all scenarios.
#' @param ... Parameter values that replace those of \code{params} in every
#'   run.
#' @return An object of class \code{sv_runs}: a list with \code{summary}, a
#'   data frame with one row per run and replicate (columns \code{run},
#'   \code{seed}, \code{error} and the summary line's columns; \code{NA} for a
#'   failed run), \code{runs}, the list of \code{sv_run} objects
#'   (\code{NULL} for a failed run), and \code{seeds}.
#' @examples
#' \donttest{
#' ex <- system.file("extdata", package = "Sporvel")
#' set.seed(42)
#' runs <- sv_migrate_many(file.path(ex, "example_params.txt"), n = 3, dir = tempfile())
#' runs$summary
#' }
#' @export
sv_migrate_many <- function(params, iniDist = NULL, hsMaps = NULL, barrier = NULL, n = 1L,
                            seeds = NULL, dir = tempfile("sporvel-"), verbose = FALSE,
                            scenarios = NULL, ...) {
  if (!is.null(scenarios)) {
    return(migrate_scenarios(scenarios, if (!missing(params)) params,
                             list(iniDist = iniDist, hsMaps = hsMaps, barrier = barrier), seeds,
                             dir, verbose, ...))
  }
  if (!has_pkg("future.apply")) {
    stop("sv_migrate_many() needs the future.apply package.", call. = FALSE)
  }
  param_list <- if (inherits(params, "sv_params") || is_file_name(params)) list(params)
                else params
  if (!is.list(param_list) || length(param_list) == 0L) {
    stop_arg("params", "must be a parameter set or a non-empty list of them.")
  }
  param_list <- lapply(param_list, function(p) {
    p <- if (is_file_name(p)) sv_read_params(p) else p
    if (!inherits(p, "sv_params")) stop_arg("params", "must hold sv_params objects.")
    update_params(p, list(...))
  })
  n_runs <- if (!is.null(seeds)) length(seeds) else if (length(param_list) > 1L) {
    length(param_list)
  } else {
    check_int(n, "n", 1L)
  }
  if (length(param_list) != 1L && length(param_list) != n_runs) {
    stop(sprintf("%d parameter sets for %d runs; give one set or one per run.",
                 length(param_list), n_runs), call. = FALSE)
  }
  seeds <- if (is.null(seeds)) {
    vapply(seq_len(n_runs), function(i) resolve_seed(NULL), integer(1))
  } else {
    vapply(seq_along(seeds), function(i) check_int(seeds[i], sprintf("seeds[%d]", i), 0L),
           integer(1))
  }
  verbose <- check_flag(verbose, "verbose")
  dir <- prepare_dir(dir)
  run_dirs <- file.path(dir, sprintf("run%0*d", nchar(n_runs), seq_len(n_runs)))

  # Workers get plain objects: SpatRasters do not travel between processes,
  # and relative file names would depend on the worker's directory.
  portable <- function(x) {
    if (is.null(x) || isFALSE(x)) return(x)
    if (is.character(x)) return(normalizePath(x, winslash = "/", mustWork = FALSE))
    if (is_spat_raster(x)) {
      return(if (terra::nlyr(x) == 1L) sv_grid(x) else lapply(as_grid_list(x), sv_grid))
    }
    if (is.list(x) && !inherits(x, "sv_grid")) return(lapply(x, portable))
    x
  }
  iniDist <- portable(iniDist)
  hsMaps <- portable(hsMaps)
  barrier <- portable(barrier)
  param_list <- lapply(param_list, function(p) {
    if (!is.null(attr(p, "dir"))) attr(p, "dir") <- normalizePath(attr(p, "dir"), winslash = "/")
    p
  })

  progress <- if (has_pkg("progressr")) progressr::progressor(steps = n_runs) else NULL
  # Runs side by side: one thread each unless the user set the option.
  worker_threads <- getOption("Sporvel.threads", 1L)
  one_run <- function(i) {
    old_threads <- options(Sporvel.threads = worker_threads)
    on.exit(options(old_threads))
    p <- param_list[[if (length(param_list) == 1L) 1L else i]]
    out <- tryCatch(
      list(run = sv_migrate(p, iniDist = iniDist, hsMaps = hsMaps, barrier = barrier,
                            dir = run_dirs[i], seed = seeds[i], verbose = verbose,
                            progress = FALSE),
           error = NA_character_),
      sv_interrupt = function(e) stop(e),
      error = function(e) list(run = NULL, error = conditionMessage(e))
    )
    if (!is.null(progress)) {
      progress(sprintf("run %d of %d%s", i, n_runs, if (is.null(out$run)) " failed" else ""))
    }
    out
  }
  results <- run_futures(seq_len(n_runs), one_run)
  runs <- lapply(results, `[[`, "run")
  summary <- combine_summaries(runs, vapply(results, `[[`, "", "error"), seeds)
  structure(list(summary = summary, runs = runs, seeds = seeds, dir = dir), class = "sv_runs")
}

combine_summaries <- function(runs, errors, seeds) {
  ok <- which(!vapply(runs, is.null, logical(1)))
  template <- if (length(ok) > 0L) runs[[ok[1]]]$summary[0, , drop = FALSE] else NULL
  rows <- lapply(seq_along(runs), function(i) {
    s <- if (is.null(runs[[i]])) NULL else runs[[i]]$summary
    if (is.null(s) || nrow(s) == 0L) {
      s <- if (is.null(template)) data.frame(row.names = 1L) else template[NA_integer_, ,
                                                                            drop = FALSE]
    }
    cbind(data.frame(run = i, seed = seeds[i], error = errors[i], stringsAsFactors = FALSE), s,
          row.names = NULL)
  })
  do.call(rbind, rows)
}

#' @export
print.sv_runs <- function(x, ...) {
  n_failed <- sum(vapply(x$runs, is.null, logical(1)))
  cat(sprintf("Sporvel migration runs: %d run(s), %d failed\n", length(x$runs), n_failed))
  cols <- intersect(c("run", "seed", "replicate", "occupiedCount", "totColonized",
                      "totDecolonized", "totLDDsuccess", "error"), names(x$summary))
  print(x$summary[, cols, drop = FALSE], row.names = FALSE)
  invisible(x)
}
