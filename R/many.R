# Many migration runs, each a future of its own.

#' Run many migration simulations
#'
#' Runs \code{\link{sv_migrate}} once per seed (or per parameter set), each
#' run as a future of its own, so that the runs spread over the workers of
#' the current \code{future::plan()}: background R sessions under
#' \code{plan(multisession)}, jobs of a Slurm cluster under
#' \code{plan(future.batchtools::batchtools_slurm)} with the package's
#' template (see the article "On a cluster", \code{vignette("cluster",
#' package = "Sporvel")}). The library keeps process-wide state,
#' so two runs must never share a process at the same time: every future
#' runs in a worker process of its own under \code{plan(multisession)} and
#' the like, and in the R session itself, one run after another, under
#' \code{plan(sequential)}.
#'
#' The inputs are read, checked and written once, before the first run
#' starts, into the folder \code{inputs} of \code{dir} (one folder
#' \code{inputs<k>} per distinct set of grid files when parameter sets name
#' their own grids); every run reads them from there. The workers must
#' therefore see \code{dir} (they do on one machine).
#'
#' The seeds are fixed before the runs are dispatched: drawn in order from
#' R's generator (so \code{set.seed()} fixes them) or given. Each run
#' receives its seed explicitly, so the results are the same whatever the
#' plan and the number of workers.
#'
#' A run that fails is reported in its row of the summary (column
#' \code{error}) without stopping the others, also when its job ended
#' without a result (the error then gives the scheduler's reason, such as
#' an exceeded memory limit).
#' Progress is reported through \code{progressr} when it is installed (wrap
#' the call in \code{progressr::with_progress()} to see it; in a session
#' that is not interactive, such as \code{Rscript}, progressr's handlers are
#' off unless enabled: \code{with_progress(..., enable = TRUE)} or
#' \code{options(progressr.enable = TRUE)}).
#'
#' @section Interrupts: On an interrupt (Ctrl-C) while runs are under way,
#'   \code{sv_migrate_many()} leaves a file \code{STOP} in \code{dir},
#'   which every run that has not started yet reads and then does not start;
#'   a run already under way in a worker process runs to its end there (its
#'   files stay in its folder \code{run<i>}). The finished runs are kept:
#'   the call returns the \code{sv_runs} of every run that had finished,
#'   the others with the error "interrupted", and warns. Under
#'   \code{plan(sequential)} the run under way is stopped by the library
#'   itself at its next dispersal step. A later call with the same \code{dir}
#'   removes \code{STOP}.
#'
#' @param params An \code{sv_params} object or parameter file name, or a list
#'   of them: one run per parameter set.
#' @param iniDist,hsMaps,barrier Inputs as for \code{\link{sv_migrate}}, used
#'   by every run.
#' @param n Number of runs when \code{params} is a single set and
#'   \code{seeds} is not given.
#' @param seeds Seeds of the runs, or \code{NULL} to draw them.
#' @param dir Directory under which every run gets its own directory
#'   \code{run<i>}.
#' @param verbose Whether the library's progress lines are shown.
#' @param hsScale,lossBelow How suitability is read, as for
#'   \code{\link{sv_migrate}}: applied once to the inputs of every run.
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
#'   \code{as.data.frame()} gives the statistics of every run, with a first
#'   column \code{run}.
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
                            scenarios = NULL, hsScale = NULL, lossBelow = 0, ...) {
  if (!is.null(scenarios)) {
    return(migrate_scenarios(scenarios, if (!missing(params)) params,
                             list(iniDist = iniDist, hsMaps = hsMaps, barrier = barrier), seeds,
                             dir, verbose, hsScale = hsScale, lossBelow = lossBelow, ...))
  }
  reading <- hs_reading(hsScale, lossBelow)
  if (!has_pkg("future")) stop("sv_migrate_many() needs the future package.", call. = FALSE)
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
  stop_file <- file.path(dir, "STOP")
  unlink(stop_file)
  run_dirs <- file.path(dir, sprintf("run%0*d", nchar(n_runs), seq_len(n_runs)))

  shared <- stage_shared_inputs(param_list, iniDist, hsMaps, barrier, dir, reading)
  # Distances in map units become cells with the grids' cell size, once per
  # parameter set; a warning about them is given once.
  seen <- character(0)
  param_list <- withCallingHandlers(
    Map(function(p, s) if (is.null(s$error)) map_dist_params(p, s$outline$geometry) else p,
        param_list, shared[seq_along(param_list)]),
    warning = function(w) {
      if (conditionMessage(w) %in% seen) invokeRestart("muffleWarning")
      seen <<- c(seen, conditionMessage(w))
    }, error = function(e) for (s in shared) .Call(svr_stage_release, s$shared$known))
  one_run <- make_one_run(param_list, shared, run_dirs, seeds, verbose, stop_file, n_runs)
  results <- tryCatch(collect_runs(one_run, n_runs, stop_file), finally = {
    for (s in shared) .Call(svr_stage_release, s$shared$known)
  })
  runs <- lapply(results, function(r) unpack_rasters(r$run))
  summary <- combine_summaries(runs, vapply(results, `[[`, "", "error"), seeds)
  structure(list(summary = summary, runs = runs, seeds = seeds, dir = dir), class = "sv_runs")
}

# A SpatRaster holds a pointer that does not survive the way back from a
# worker process, so the rasters of a run travel packed.
pack_rasters <- function(run) {
  pack <- function(x) if (is_spat_raster(x)) terra::wrap(x) else x
  run$final <- lapply(run$final, pack)
  if (!is.null(run$steps)) run$steps <- lapply(run$steps, pack)
  run
}

unpack_rasters <- function(run) {
  if (is.null(run)) return(NULL)
  unpack <- function(x) if (inherits(x, "PackedSpatRaster")) terra::unwrap(x) else x
  run$final <- lapply(run$final, unpack)
  if (!is.null(run$steps)) run$steps <- lapply(run$steps, unpack)
  run
}

# Reads, checks and writes the inputs of every parameter set once: the grids
# given, or else the files each set names (sets naming the same files share
# them). Per set: the outline and staged files its runs use, or the error
# that its runs report.
stage_shared_inputs <- function(param_list, iniDist, hsMaps, barrier, dir, reading = NULL) {
  key <- function(p) {
    if (!is.null(iniDist) && !is.null(hsMaps) && (!is.null(barrier) || is.null(p[["barrier"]]))) {
      return("given")
    }
    paste(attr(p, "dir"), p$iniDist, p$hsMap, p$envChgSteps, p[["barrier"]], sep = "\r")
  }
  keys <- vapply(param_list, key, "")
  groups <- unique(keys)
  staged <- lapply(seq_along(groups), function(k) {
    p <- param_list[[match(groups[k], keys)]]
    tryCatch({
      layers <- migration_layers(p, iniDist, hsMaps, barrier, reading)
      on.exit(release_layers(layers[c("ini", "hs", "barrier")]), add = TRUE)
      stage <- file.path(dir, if (length(groups) == 1L) "inputs" else paste0("inputs", k))
      unlink(stage, recursive = TRUE)
      dir.create(stage)
      staged <- stage_layers(layers, stage, dir)
      # Runs in this process take the grids as written from memory (in a
      # worker process the handle is empty: they read the files).
      list(outline = layers_outline(layers),
           shared = list(stage = stage, files = staged$files, known = staged$known))
    }, error = function(e) list(error = conditionMessage(e)))
  })
  lapply(keys, function(k) staged[[match(k, groups)]])
}

# The function that a future runs for run i; its environment holds only
# what the runs need (no grid values), since it travels to the workers.
make_one_run <- function(param_list, shared, run_dirs, seeds, verbose, stop_file, n_runs) {
  progress <- if (has_pkg("progressr")) progressr::progressor(steps = n_runs) else NULL
  # Runs side by side: one thread each unless the user set the option.
  worker_threads <- getOption("Sporvel.threads", 1L)
  function(i) {
    old_threads <- options(Sporvel.threads = worker_threads)
    on.exit(options(old_threads))
    k <- if (length(param_list) == 1L) 1L else i
    p <- param_list[[k]]
    s <- shared[[k]]
    out <- if (file.exists(stop_file)) {
      list(run = NULL, error = "interrupted")
    } else if (!is.null(s$error)) {
      list(run = NULL, error = s$error)
    } else {
      tryCatch({
        check_grid_size(p, s$outline$size)
        if (!dir.exists(run_dirs[i])) dir.create(run_dirs[i])
        list(run = pack_rasters(run_migration(p, s$outline, run_dirs[i], seeds[i], verbose,
                                              shared = s$shared)),
             error = NA_character_)
      },
      # The runs not started yet are told to stay so, whether this one was
      # stopped in the library or in R.
      sv_interrupt = function(e) {
        writeLines("interrupted", stop_file)
        stop(e)
      },
      interrupt = function(e) {
        writeLines("interrupted", stop_file)
        list(run = NULL, error = "interrupted")
      },
      error = function(e) list(run = NULL, error = conditionMessage(e)))
    }
    if (!is.null(progress)) {
      progress(sprintf("run %d of %d%s", i, n_runs, if (is.null(out$run)) " failed" else ""))
    }
    out
  }
}

# Runs one_run(1), ..., one_run(n) as futures and collects their values. A
# future whose job the backend lost gives a failed run's result with the
# reason (job_failure_reason(), gather.R). On an interrupt the stop file
# keeps the runs not yet started from starting; what has finished is
# collected, the rest reported as interrupted.
collect_runs <- function(one_run, n, stop_file) {
  value_of <- function(f) {
    tryCatch(future::value(f), FutureError = function(e) {
      list(run = NULL, error = job_failure_reason(e))
    })
  }
  futures <- vector("list", n)
  results <- vector("list", n)
  interrupted <- FALSE
  on_interrupt <- function(e) {
    interrupted <<- TRUE
    writeLines("interrupted", stop_file)
  }
  tryCatch({
    for (i in seq_len(n)) {
      futures[[i]] <- future::future(one_run(i), globals = list(one_run = one_run, i = i),
                                     packages = "Sporvel", seed = FALSE)
    }
    for (i in seq_len(n)) results[i] <- list(value_of(futures[[i]]))
  }, interrupt = on_interrupt, sv_interrupt = on_interrupt)
  # A run stopped in R reports itself and leaves the stop file.
  interrupted <- interrupted || file.exists(stop_file)
  if (interrupted) {
    for (i in seq_len(n)) {
      if (!is.null(results[[i]])) next
      f <- futures[[i]]
      results[i] <- list(if (!is.null(f) && future::resolved(f)) {
        tryCatch(value_of(f), error = function(e) NULL)
      })
      if (is.null(results[[i]]$run)) results[[i]] <- list(run = NULL, error = "interrupted")
    }
    warning(sprintf(paste0("Interrupted: %d of %d run(s) finished and are kept; the others ",
                           "were not started or not finished."),
                    sum(vapply(results, function(r) !is.null(r$run), logical(1))), n),
            call. = FALSE)
  }
  results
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
