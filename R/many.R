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
#' their own grids); every run reads them from there, so what travels to a
#' worker is the names of these files and the parameters, never the grids
#' nor a SpatRaster. The workers must therefore see \code{dir} (they do on
#' one machine, and on a cluster whose nodes share the file system). On a
#' plan of a few workers (\code{multisession}, \code{multicore},
#' \code{cluster}) the runs are dealt out to the workers in turn, one future
#' per worker, and a worker reads the shared grids once for all its runs;
#' under \code{sequential} or a scheduler's plan every run is a future of its
#' own. A run comes back as plain data (statistics, summaries, file names,
#' geometry): its final and step grids stay in their files, and
#' \code{x$runs[[i]]$final} gives SpatRasters over them (with the inputs'
#' CRS) when the inputs were SpatRasters.
#'
#' The seeds are fixed before the runs are dispatched: drawn in order from
#' R's generator (so \code{set.seed()} fixes them) or given. Each run
#' receives its seed explicitly, so the results are the same whatever the
#' plan and the number of workers. Each future also gets a generator seed of
#' its own, made from its first run's seed (R's generator in the session is
#' left as drawing the seeds left it), so future never warns of random
#' numbers drawn unasked.
#'
#' The set of runs is recorded in \code{dir} as it goes (the file
#' \code{sporvel_runs.rds}, and each run's record in its folder), so
#' \code{\link{sv_read_runs}} reopens it later, in another session, also when
#' it did not end. The returned object holds no live pointer: it survives
#' \code{saveRDS()} and \code{readRDS()} as long as \code{dir} stays.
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
#'   the record of the set in \code{dir} is marked interrupted, and every run
#'   that has not started yet reads it and then does not start; a run already
#'   under way in a worker process runs to its end there (its files stay in
#'   its folder \code{run<i>}). The call returns at once the \code{sv_runs}
#'   of every run that had finished (read from their records when their
#'   worker could not send them back), the others with the error
#'   "interrupted", with \code{partial} \code{TRUE}, and warns. Under
#'   \code{plan(sequential)} the run under way is stopped by the library
#'   itself at its next dispersal step. \code{\link{sv_read_runs}} later reads
#'   what has finished by then.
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
#' @param format Format of the output grids, as for \code{\link{sv_migrate}}.
#' @param overwrite Whether a finished set of runs in \code{dir} (one that
#'   \code{sv_read_runs()} reads as done) is replaced; if \code{FALSE}, such
#'   a \code{dir} is refused. Replaced runs are then refused by the
#'   \code{sv_run} objects of the earlier set, as for \code{\link{sv_migrate}}.
#' @param ... Parameter values that replace those of \code{params} in every
#'   run.
#' @return An object of class \code{sv_runs}: a list with \code{summary}, a
#'   data frame with one row per run and replicate (columns \code{run},
#'   \code{seed}, \code{error} and the summary line's columns; \code{NA} for a
#'   failed run), \code{runs}, the list of \code{sv_run} objects
#'   (\code{NULL} for a failed run), \code{seeds}, \code{dir} and
#'   \code{partial} (\code{TRUE} when the set was interrupted).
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
                            scenarios = NULL, hsScale = NULL, lossBelow = 0,
                            format = c("asc", "gtiff"), overwrite = FALSE, ...) {
  format <- check_format(format)
  overwrite <- check_flag(overwrite, "overwrite")
  if (!is.null(scenarios)) {
    return(migrate_scenarios(scenarios, if (!missing(params)) params,
                             list(iniDist = iniDist, hsMaps = hsMaps, barrier = barrier), seeds,
                             dir, verbose, hsScale = hsScale, lossBelow = lossBelow,
                             format = format, overwrite = overwrite, ...))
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
  # The set's folder is locked for the whole call, before its record and its
  # shared inputs are written: a second set on the same dir is refused at
  # once instead of replacing them under the first one's runs.
  set_lock <- lock_output_folder(dirname(dir), basename(dir))
  on.exit(unlock_output_folder(set_lock), add = TRUE)
  if (!overwrite) refuse_finished_set(dir)
  run_dirs <- file.path(dir, sprintf("run%0*d", nchar(n_runs), seq_len(n_runs)))
  set <- new_set_record(param_list, seeds, run_dirs)
  write_set_record(dir, set)

  shared <- stage_shared_inputs(param_list, iniDist, hsMaps, barrier, dir, reading)
  staged_here[[set$id]] <- lapply(shared, function(s) s$shared$inputs)
  # Distances in map units become cells with the grids' cell size, once per
  # parameter set; a warning about them is given once.
  seen <- character(0)
  param_list <- withCallingHandlers(
    Map(function(p, s) if (is.null(s$error)) map_dist_params(p, s$outline$geometry) else p,
        param_list, shared[seq_along(param_list)]),
    warning = function(w) {
      if (conditionMessage(w) %in% seen) invokeRestart("muffleWarning")
      seen <<- c(seen, conditionMessage(w))
    }, error = function(e) {
      for (s in shared) .Call(svr_inputs_release, s$shared$inputs)
      rm(list = set$id, envir = staged_here)
    })
  one_run <- make_one_run(param_list, shared, run_dirs, seeds, verbose, dir, set$id, n_runs,
                          format)
  results <- tryCatch(collect_runs(one_run, n_runs, stop_runs = function() {
    set$state <- "interrupted"
    write_set_record(dir, set)
  }, stopped = function() set_stopped(dir, set$id), seeds = seeds), finally = {
    for (s in shared) .Call(svr_inputs_release, s$shared$inputs)
    rm(list = set$id, envir = staged_here)
  })
  interrupted <- isTRUE(attr(results, "interrupted"))
  runs <- lapply(results, `[[`, "run")
  errors <- vapply(results, `[[`, "", "error")
  set$state <- if (interrupted) "interrupted" else "done"
  set$errors <- errors
  write_set_record(dir, set)
  if (interrupted) {
    # Runs whose result the interrupt kept from coming back may have
    # finished all the same, or some of their replicates: their records say.
    for (i in which(errors == "interrupted")) {
      r <- read_set_run(dir, set, i)
      runs[i] <- list(r)
      if (!is.null(r)) errors[i] <- NA_character_
    }
    warn_interrupted(runs, n_runs)
  }
  summary <- combine_summaries(runs, errors, seeds)
  structure(list(summary = summary, runs = runs, seeds = seeds, dir = dir,
                 partial = interrupted), class = "sv_runs")
}

# Run i of a set as its record gives it (NULL when it has not started or no
# replicate finished); its rasters are made over the files when asked for.
read_set_run <- function(dir, set, i) {
  run <- read_recorded_run(file.path(dir, set$runs[i]), set$simulNames[i], rasters = FALSE)
  if (is.null(run) || nrow(run$summary) == 0L) return(NULL)
  run
}

#' Read a set of runs back
#'
#' Reopens the runs that \code{\link{sv_migrate_many}} made in \code{dir}
#' (with or without scenarios, also in an earlier session or on another
#' machine that sees the folder) as the \code{sv_runs} that it returned, so
#' that \code{summary()}, \code{plot()}, \code{\link{sv_occupancy}},
#' \code{\link{sv_range_summary}} and the others work on it. Also reads a
#' folder laid out for the job-array script
#' (\code{system.file("scripts", "sporvel-array.sh", package = "Sporvel")}):
#' one run per parameter file \code{params_<t>.txt}, whose output folder is
#' its \code{simulName}; the seeds of such runs are not recorded
#' (\code{NA}) and their grids are \code{sv_grid}s.
#'
#' A set that did not end (interrupted, or its R session ended) is read as
#' far as it went: the runs that finished, and of a run under way the
#' replicates that finished; the others are \code{NULL} with the error
#' "not finished" or "not started" in \code{summary}. Such a set has
#' \code{partial} \code{TRUE}, and reading it warns.
#'
#' Final and step grids come back as SpatRasters over the run's files
#' (read when their values are needed) when the inputs were SpatRasters, so
#' reading a hundred runs takes no memory for their grids; moving or
#' removing the folder takes them away.
#'
#' @param dir The \code{dir} of \code{sv_migrate_many()}, or a scenario
#'   folder of the job-array script.
#' @return An \code{sv_runs} object, with \code{partial} \code{TRUE} when the
#'   set did not end.
#' @seealso \code{\link{sv_read_run}} for a single run, \code{\link{sv_gather}}
#'   for the summary lines of a job array alone.
#' @examples
#' \donttest{
#' if (requireNamespace("future", quietly = TRUE)) {
#'   ex <- system.file("extdata", package = "Sporvel")
#'   d <- tempfile()
#'   runs <- sv_migrate_many(file.path(ex, "example_params.txt"), seeds = 1:3, dir = d)
#'   again <- sv_read_runs(d)
#'   identical(again$summary, runs$summary)
#'   summary(again)
#' }
#' }
#' @export
sv_read_runs <- function(dir) {
  if (!is_file_name(dir) || !dir.exists(dir)) stop_arg("dir", "must be an existing directory.")
  dir <- normalizePath(dir, winslash = "/")
  rec <- read_set_record(dir)
  runs <- if (!is.null(rec$sets)) {
    read_scenario_sets(dir, rec)
  } else if (!is.null(rec)) {
    read_one_set(dir, rec)
  } else if (length(list.files(dir, pattern = "^params_[0-9]+\\.txt$")) > 0L) {
    read_array_folder(dir)
  } else {
    stop(sprintf(paste0("%s holds no set of runs: neither the record of sv_migrate_many() ",
                        "(%s) nor parameter files params_<task>.txt."), dir, set_record_name),
         call. = FALSE)
  }
  if (isTRUE(runs$partial)) {
    ok <- sum(vapply(runs$runs, function(r) !is.null(r) && !isTRUE(r$partial), logical(1)))
    warning(sprintf(paste0("The runs in %s did not end: %d of %d run(s) finished; those ",
                           "under way give the replicates that finished."),
                    dir, ok, length(runs$runs)), call. = FALSE)
  }
  runs
}

read_one_set <- function(dir, rec) {
  n <- length(rec$runs)
  runs <- lapply(seq_len(n), function(i) read_set_run(dir, rec, i))
  errors <- rec$errors
  if (is.null(errors)) errors <- rep(NA_character_, n)
  for (i in seq_len(n)) {
    started <- dir.exists(file.path(dir, rec$runs[i]))
    if (is.null(runs[[i]]) && is.na(errors[i])) {
      errors[i] <- if (started) "not finished" else "not started"
    }
    if (!is.null(runs[[i]]) && identical(errors[i], "interrupted")) errors[i] <- NA_character_
  }
  partial <- !identical(rec$state, "done") ||
    any(vapply(runs, function(r) isTRUE(r$partial), logical(1)))
  structure(list(summary = combine_summaries(runs, errors, rec$seeds), runs = runs,
                 seeds = rec$seeds, dir = dir, partial = partial), class = "sv_runs")
}

read_scenario_sets <- function(dir, rec) {
  sets <- list()
  for (k in seq_along(rec$sets)) {
    sub <- file.path(dir, rec$folders[k])
    sub_rec <- read_set_record(sub)
    if (is.null(sub_rec)) break
    sets[[rec$sets[k]]] <- read_one_set(sub, sub_rec)
  }
  if (length(sets) == 0L) stop(sprintf("No scenario of %s has started.", dir), call. = FALSE)
  runs <- join_scenario_sets(sets, dir, rec$scenarios)
  runs$partial <- length(sets) < length(rec$sets) || !identical(rec$state, "done") ||
    any(vapply(sets, function(s) isTRUE(s$partial), logical(1)))
  runs
}

# A scenario folder of the job-array script: task t ran params_<t>.txt, its
# outputs in the folder named by its simulName.
read_array_folder <- function(dir) {
  files <- list.files(dir, pattern = "^params_[0-9]+\\.txt$")
  tasks <- sort(as.integer(sub("^params_([0-9]+)\\.txt$", "\\1", files)))
  runs <- lapply(tasks, function(t) {
    p <- sv_read_params(file.path(dir, sprintf("params_%d.txt", t)))
    outputs <- output_files(p, dir)
    done <- vapply(outputs, function(o) file.exists(o$summary) && file.exists(o$final),
                   logical(1))
    outputs <- outputs[seq_len(sum(cumprod(done)))]
    if (length(outputs) == 0L) return(NULL)
    # The library's names: <iniDist>.asc, <hsMap><j>.asc, <barrier>.asc.
    inputs <- list(iniDist = file.path(dir, paste0(p$iniDist, ".asc")),
                   hsMaps = file.path(dir, paste0(p$hsMap, seq_len(p$envChgSteps), ".asc")),
                   barrier = if (!is.null(p[["barrier"]])) {
                     file.path(dir, paste0(p[["barrier"]], ".asc"))
                   })
    run <- read_run(p, NA_integer_, dir, c(list(params = file.path(dir, sprintf(
      "params_%d.txt", t))), inputs), outputs, character(0))
    run$partial <- length(outputs) < max(0L, p$replicateNb)
    run
  })
  errors <- ifelse(vapply(runs, is.null, logical(1)), "no summary (failed, or not run)",
                   NA_character_)
  partial <- any(!is.na(errors)) || any(vapply(runs, function(r) isTRUE(r$partial), logical(1)))
  seeds <- rep(NA_integer_, length(tasks))
  summary <- combine_summaries(runs, errors, seeds)
  summary$run <- tasks[summary$run]
  structure(list(summary = summary, runs = runs, seeds = seeds, dir = dir, partial = partial),
            class = "sv_runs")
}

# The handles of the grids staged by the sets of runs under way in this
# process, by set id: they never travel with the runs.
staged_here <- new.env(parent = emptyenv())

# The record of a set of runs in its folder (text, like a run's record): the
# runs' folders and seeds, and whether the set is under way, done or was
# interrupted. sv_read_runs() reads the set back from it; a run not yet
# started reads it to learn whether it should still start. The id tells this
# call's set apart from a later one in the same folder.
set_record_name <- "sporvel_runs.rds"

new_set_record <- function(param_list, seeds, run_dirs) {
  id <- paste(Sys.info()[["nodename"]], Sys.getpid(), format(Sys.time(), "%Y%m%d%H%M%OS6"),
              sep = "-")
  list(id = id, state = "running", seeds = seeds, runs = basename(run_dirs),
       simulNames = vapply(rep_len(param_list, length(seeds)), `[[`, "", "simulName"),
       errors = rep(NA_character_, length(seeds)))
}

# Written under another name and renamed, so that a run reading it never
# sees half a file.
write_set_record <- function(dir, record) {
  file <- file.path(dir, set_record_name)
  tmp <- paste0(file, ".", Sys.getpid(), ".tmp")
  write_run_file(tmp, function() saveRDS(record, tmp, ascii = TRUE, compress = FALSE), file)
  if (!file.rename(tmp, file)) {
    unlink(tmp)
    stop_not_writable(paste("the record of the runs", file), dir)
  }
  invisible(file)
}

# A finished set is replaced only when asked, as a finished run is.
refuse_finished_set <- function(dir) {
  if (identical(read_set_record(dir)$state, "done")) {
    stop(sprintf(paste0("%s holds a finished set of runs; give overwrite = TRUE to replace it, ",
                        "or another 'dir' (sv_read_runs() reads it)."), dir), call. = FALSE)
  }
}

read_set_record <- function(dir) {
  file <- file.path(dir, set_record_name)
  if (!file.exists(file)) return(NULL)
  tryCatch(readRDS(file), error = function(e) NULL)
}

# Whether the runs of set `id` not yet started must stay so: the set was
# interrupted, or a later call has taken the folder over.
set_stopped <- function(dir, id) {
  rec <- read_set_record(dir)
  is.null(rec) || !identical(rec$id, id) || identical(rec$state, "interrupted")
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
      make_folder(stage)
      staged <- run_layers(layers, stage, dir)
      # Written once for runs in other processes, which read the files; runs
      # in this process take the grids from memory.
      quiet_call(function() {
        .Call(svr_write_inputs, staged$inputs, unlist(staged$files, use.names = FALSE))
      }, isFALSE)
      list(outline = layers_outline(layers),
           shared = list(stage = stage, files = staged$files, inputs = staged$inputs))
    }, error = function(e) list(error = conditionMessage(e)))
  })
  lapply(keys, function(k) staged[[match(k, groups)]])
}

# The function that a future runs for the runs idx: a list of their
# results. Its environment holds only what the runs need (no grid values,
# no live pointers), since it travels to the workers. A run comes back as
# plain data: statistics, summaries, file names and the geometry, with
# sv_grid results read in the worker.
make_one_run <- function(param_list, shared, run_dirs, seeds, verbose, set_dir, set_id, n_runs,
                         format = "asc") {
  # Forced here: an unforced argument would carry the caller's frame (and
  # every input grid in it) to each worker.
  force(param_list)
  force(run_dirs)
  force(seeds)
  force(verbose)
  force(set_dir)
  force(set_id)
  force(n_runs)
  force(format)
  shared <- lapply(shared, function(s) {
    if (!is.null(s$shared)) s$shared$inputs <- NULL
    s
  })
  progress <- if (has_pkg("progressr")) progressr::progressor(steps = n_runs) else NULL
  # Runs side by side: one thread each unless the user set the option.
  worker_threads <- getOption("Sporvel.threads", 1L)
  stop_set <- function() {
    rec <- read_set_record(set_dir)
    if (!is.null(rec) && identical(rec$id, set_id)) {
      rec$state <- "interrupted"
      write_set_record(set_dir, rec)
    }
  }
  one <- function(i, inputs) {
    k <- if (length(param_list) == 1L) 1L else i
    p <- param_list[[k]]
    s <- shared[[k]]
    if (!is.null(s$shared)) s$shared$inputs <- inputs(k)
    out <- if (set_stopped(set_dir, set_id)) {
      list(run = NULL, error = "interrupted")
    } else if (!is.null(s$error)) {
      list(run = NULL, error = s$error)
    } else {
      tryCatch({
        check_grid_size(p, s$outline$size)
        make_folder(run_dirs[i])
        list(run = run_migration(p, s$outline, run_dirs[i], seeds[i], verbose,
                                 shared = s$shared, rasters = FALSE, format = format),
             error = NA_character_)
      },
      # The runs not started yet are told to stay so, whether this one was
      # stopped in the library or in R. (A handler of tryCatch() runs within
      # the scope of those after it: the library's interrupt, an error, is
      # told apart in the error handler, from which it goes on to the caller.)
      interrupt = function(e) {
        stop_set()
        list(run = NULL, error = "interrupted")
      },
      error = function(e) {
        if (inherits(e, "sv_interrupt")) {
          stop_set()
          stop(e)
        }
        list(run = NULL, error = conditionMessage(e))
      })
    }
    if (!is.null(progress)) {
      progress(sprintf("run %d of %d%s", i, n_runs, if (is.null(out$run)) " failed" else ""))
    }
    out
  }
  function(idx) {
    old_threads <- options(Sporvel.threads = worker_threads)
    on.exit(options(old_threads))
    # The grids as written, in the process that wrote them (or a fork of
    # it); in another process the staged files, read once for all the runs
    # it is given here when it is given several.
    here <- staged_here[[set_id]]
    read <- list()
    if (is.null(here)) on.exit(for (h in read) .Call(svr_inputs_release, h), add = TRUE)
    inputs <- function(k) {
      if (!is.null(here)) return(here[[k]])
      if (length(idx) < 2L || is.null(shared[[k]]$shared)) return(NULL)
      if (is.null(read[[as.character(k)]])) {
        files <- unlist(shared[[k]]$shared$files, use.names = FALSE)
        apply_native_settings()
        n_hs <- shared[[k]]$outline$n_hs
        h <- tryCatch(quiet_call(function() .Call(svr_read_inputs, files, n_hs), is.null),
                      error = function(e) NULL)
        read[[as.character(k)]] <<- if (is.null(h)) list() else h
      }
      h <- read[[as.character(k)]]
      if (is.list(h)) NULL else h
    }
    lapply(idx, one, inputs = inputs)
  }
}

# Runs one_run(1), ..., one_run(n) as futures and collects their values. A
# future whose job the backend lost gives a failed run's result with the
# reason (job_failure_reason(), gather.R). On an interrupt stop_runs() keeps
# the runs not yet started from starting, and what has finished is
# collected (a worker's connection that the interrupt broke gives no result,
# never an error), the rest reported as interrupted; stopped() tells whether
# a run was stopped in R. The results carry the attribute "interrupted".
#
# On a plan of a few workers each future runs a chunk of the runs, one chunk
# per worker: every future costs a round trip to its worker or two (40 ms or
# more on a local socket), as much as a run on a million cells. Under
# sequential or a scheduler's plan (as many workers as jobs) every run is a
# future of its own.
#
# Each future gets a generator seed of its own, made from its first run's
# seed without drawing from the session's generator: the runs draw no R
# random numbers (their seeds are fixed before), but loading a package in a
# worker may, and so no future is taken for one that uses the generator
# unasked.
collect_runs <- function(one_run, n, stop_runs, stopped, seeds = seq_len(n),
                         chunks = run_chunks(n)) {
  value_of <- function(f, idx) {
    tryCatch(future::value(f), FutureError = function(e) {
      rep(list(list(run = NULL, error = job_failure_reason(e))), length(idx))
    })
  }
  futures <- vector("list", length(chunks))
  results <- vector("list", n)
  interrupted <- FALSE
  on_interrupt <- function(e) {
    interrupted <<- TRUE
    stop_runs()
  }
  tryCatch({
    for (k in seq_along(chunks)) {
      idx <- chunks[[k]]
      # The function and the run numbers go inside the expression, so that
      # launching the future sends no globals: each global costs a round
      # trip to the worker.
      futures[[k]] <- future::future(bquote(.(one_run)(.(idx))), substitute = FALSE,
                                     globals = FALSE, packages = "Sporvel",
                                     seed = future_seed(seeds[idx[1]]))
    }
    for (k in seq_along(chunks)) results[chunks[[k]]] <- value_of(futures[[k]], chunks[[k]])
  }, interrupt = on_interrupt, sv_interrupt = on_interrupt)
  interrupted <- interrupted || stopped()
  if (interrupted) {
    for (k in seq_along(chunks)) {
      idx <- chunks[[k]]
      if (!is.null(results[[idx[1]]])) next
      f <- futures[[k]]
      v <- tryCatch(if (!is.null(f) && future::resolved(f)) value_of(f, idx),
                    error = function(e) NULL, interrupt = function(e) NULL)
      if (!is.null(v)) results[idx] <- v
    }
    for (i in seq_len(n)) {
      if (is.null(results[[i]]$run)) {
        results[[i]] <- list(run = NULL, error = if (is.null(results[[i]]$error) ||
                                                       is.na(results[[i]]$error)) "interrupted"
                                                   else results[[i]]$error)
      }
    }
  }
  attr(results, "interrupted") <- interrupted
  results
}

# The runs of each future: one per run, or on a plan of a few workers the
# runs dealt out to them in turn.
run_chunks <- function(n) {
  strategy <- future::plan("next")
  workers <- future::nbrOfWorkers()
  own <- inherits(strategy, c("uniprocess", "batchtools")) || !is.finite(workers)
  k <- if (own) n else min(n, max(1L, as.integer(workers)))
  unname(split(seq_len(n), rep_len(seq_len(k), n)))
}

# The warning of an interrupted set of runs.
warn_interrupted <- function(runs, n) {
  warning(sprintf(paste0("Interrupted: %d of %d run(s) finished and are kept; the others ",
                         "were not started or not finished."),
                  sum(vapply(runs, Negate(is.null), logical(1))), n), call. = FALSE)
}

# A L'Ecuyer-CMRG seed (as future takes it) fixed by a run's seed.
future_seed <- function(seed) c(10407L, as.integer(seed), 1L, 1L, as.integer(seed), 1L, 1L)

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
  cat(sprintf("Sporvel migration runs: %d run(s), %d failed%s\n", length(x$runs), n_failed,
              if (isTRUE(x$partial)) " (the set did not end)" else ""))
  cols <- intersect(c("run", "seed", "replicate", "occupiedCount", "totColonized",
                      "totDecolonized", "totLDDsuccess", "error"), names(x$summary))
  print(x$summary[, cols, drop = FALSE], row.names = FALSE)
  invisible(x)
}
