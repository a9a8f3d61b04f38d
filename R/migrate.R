# sv_migrate(): one migration run through the library's svMigrate.

param_file_name <- "sporvel_params.txt"

#' Run a migration simulation
#'
#' Writes the input grids and the parameter file into \code{dir}, runs the
#' library's \code{svMigrate} there and reads its outputs back: per
#' replicate the statistics of every dispersal step, the summary line and the
#' final grid.
#'
#' The run takes place with \code{dir} as working directory (restored
#' afterwards), so the names the library composes stay short. The outputs go
#' to the subdirectory \code{simulName} of \code{dir}; files of an earlier run
#' with the same \code{dir} and \code{simulName} are replaced.
#'
#' The library's generator is seeded with \code{seed}. By default the seed is
#' drawn from R's generator, so \code{set.seed()} makes a run reproducible.
#'
#' @param params An \code{sv_params} object (see \code{\link{sv_params}}) or
#'   the path of a parameter file.
#' @param iniDist Initial distribution grid: 1 for occupied cells, 0 for
#'   unoccupied ones, \code{NA} (or -9999) for no data. A matrix, an
#'   \code{sv_grid}, a single-layer \code{SpatRaster} or a grid file name.
#'   \code{NULL}: the file that \code{params} names.
#' @param hsMaps Habitat suitability grids, one per environmental change
#'   step, in thousandths (0 unsuitable, 1000 fully suitable): a list of
#'   grids, a vector of file names, or a \code{SpatRaster} with one layer per
#'   step. \code{NULL}: the files that \code{params} names.
#' @param barrier Barrier grid (1 marks a barrier cell), \code{NULL} for the
#'   file that \code{params} names if it names one, or \code{FALSE} for no
#'   barrier.
#' @param dir Directory of the run's files; created when missing. The default
#'   is a new temporary directory for every call, so runs never share files.
#' @param seed Seed of the library's generator, a whole number from 0 to
#'   2147483647, or \code{NULL} to draw one from R's generator.
#' @param verbose Whether the library's progress lines are shown.
#' @param progress Whether every dispersal step is reported through
#'   \code{progressr} (when installed): the step, the cells occupied and an
#'   estimate of the time left. Silent unless a progress handler listens,
#'   for instance inside \code{progressr::with_progress()}.
#' @param ... Parameter values that replace those of \code{params}, for
#'   example \code{replicateNb = 3} or \code{fullOutput = TRUE}.
#' @return An object of class \code{sv_run}, a list with
#'   \describe{
#'     \item{params}{the parameter set as run;}
#'     \item{seed}{the seed;}
#'     \item{stats}{a data frame of the statistics files of all replicates,
#'       with a first column \code{replicate};}
#'     \item{summary}{a data frame of the summary lines, one row per
#'       replicate, with a first column \code{replicate};}
#'     \item{final}{a list of the final grids (\code{sv_grid}), one per
#'       replicate, named by replicate;}
#'     \item{files}{paths of the parameter file, the input grids and, per
#'       replicate, the output files (statistics, summary, final grid and,
#'       with \code{fullOutput}, the grid of every dispersal step);}
#'     \item{messages}{everything the library printed.}
#'   }
#'   A failure of the library becomes an error of class \code{sv_error}
#'   whose message holds the library's messages; an interrupt (Ctrl-C)
#'   becomes an error of class \code{sv_interrupt}.
#' @seealso \link{sv_inputs} (what each layer holds), \code{\link{plot.sv_run}},
#'   \code{\link{sv_migrate_many}}
#' @examples
#' \donttest{
#' ex <- system.file("extdata", package = "Sporvel")
#' run <- sv_migrate(file.path(ex, "example_params.txt"), dir = tempfile(), seed = 1)
#' run
#' plot(run)
#' }
#' @export
sv_migrate <- function(params, iniDist = NULL, hsMaps = NULL, barrier = NULL, dir = tempfile("sporvel-"),
                       seed = NULL, verbose = interactive(), progress = TRUE, ...) {
  if (is_file_name(params)) params <- sv_read_params(params)
  if (!inherits(params, "sv_params")) {
    stop_arg("params", "must be an sv_params object or a parameter file name.")
  }
  params <- update_params(params, list(...))
  verbose <- check_flag(verbose, "verbose")
  seed <- resolve_seed(seed)
  dir <- prepare_dir(dir)

  staged <- stage_migration_inputs(params, iniDist, hsMaps, barrier, dir)
  params <- staged$params
  sv_write_params(params, file.path(dir, param_file_name))
  out_dir <- file.path(dir, params$simulName)
  if (!dir.exists(out_dir)) dir.create(out_dir)
  outputs <- output_files(params, dir)
  unlink(unlist(outputs))

  res <- in_dir(dir, function() with_native_seed(seed, function() {
    native_call(function() run_svmigrate(params, check_flag(progress, "progress")), verbose)
  }))
  if (res$value == -1L) native_failure("The Sporvel migration run", res$messages, dir)
  read_run(params, seed, dir, staged$files, outputs, res$messages)
}

# Writes or copies the inputs as iniDist.asc, hs<j>.asc and barrier.asc and
# returns the parameter set completed with their names, the grid size and
# the number of steps.
stage_migration_inputs <- function(params, iniDist, hsMaps, barrier, dir) {
  if (is.null(iniDist)) {
    if (is.null(params$iniDist)) stop_arg("iniDist", "is required: give the initial distribution.")
    iniDist <- param_file_input(params, params$iniDist, ".asc")
  }
  if (is.null(hsMaps)) {
    if (is.null(params$hsMap) || is.null(params$envChgSteps)) {
      stop_arg("hsMaps", "is required: give the habitat suitability grids.")
    }
    hsMaps <- vapply(seq_len(params$envChgSteps), function(j) {
      param_file_input(params, params$hsMap, paste0(j, ".asc"))
    }, "")
  }
  hsMaps <- as_grid_list(hsMaps)
  if (length(hsMaps) == 0L) stop_arg("hsMaps", "must hold at least one grid.")
  if (!is.null(params$envChgSteps) && params$envChgSteps != length(hsMaps)) {
    stop(sprintf("'hsMaps' holds %d grid(s) but 'envChgSteps' is %d; give one grid per step.",
                 length(hsMaps), params$envChgSteps), call. = FALSE)
  }
  if (is.null(barrier) && !is.null(params[["barrier"]])) {
    barrier <- param_file_input(params, params[["barrier"]], ".asc")
  }
  if (isFALSE(barrier)) barrier <- NULL

  files <- list(iniDist = file.path(dir, "iniDist.asc"),
                hsMaps = file.path(dir, sprintf("hs%d.asc", seq_along(hsMaps))),
                barrier = if (!is.null(barrier)) file.path(dir, "barrier.asc"))
  sizes <- list(iniDist = stage_grid(iniDist, "iniDist", files$iniDist))
  for (j in seq_along(hsMaps)) {
    arg <- sprintf("hsMaps[[%d]]", j)
    sizes[[arg]] <- stage_grid(hsMaps[[j]], arg, files$hsMaps[j], suitability = TRUE)
  }
  if (!is.null(barrier)) sizes$barrier <- stage_grid(barrier, "barrier", files$barrier)
  size <- check_same_size(sizes)
  for (k in c("nrRows", "nrCols")) {
    given <- params[[k]]
    grid_value <- size[if (k == "nrRows") 1L else 2L]
    if (!is.null(given) && given != grid_value) {
      stop(sprintf("'%s' is %d but the grids have %d; set it to NULL to take the grids' size.",
                   k, given, grid_value), call. = FALSE)
    }
  }
  params <- update_params(params, list(
    nrRows = size[1], nrCols = size[2], iniDist = "iniDist", hsMap = "hs",
    barrier = if (!is.null(barrier)) "barrier", envChgSteps = length(hsMaps)
  ))
  list(params = params, files = files)
}

replicate_names <- function(params) {
  if (params$replicateNb < 1L) return(character(0))
  if (params$replicateNb == 1L) params$simulName else paste0(params$simulName,
                                                              seq_len(params$replicateNb))
}

# Paths of every output file of a run, per replicate.
output_files <- function(params, dir) {
  out <- file.path(dir, params$simulName)
  reps <- replicate_names(params)
  step_ids <- as.vector(outer(seq_len(params$dispSteps), seq_len(params$envChgSteps) * 100L, "+"))
  stats::setNames(lapply(reps, function(r) {
    list(stats = file.path(out, paste0(r, "_stats.txt")),
         summary = file.path(out, paste0(r, "_summary.txt")),
         final = file.path(out, paste0(r, "_raster.asc")),
         steps = if (params$fullOutput) file.path(out, sprintf("%s_step_%d.asc", r, step_ids))
                 else character(0))
  }), reps)
}

read_run <- function(params, seed, dir, input_files, outputs, messages) {
  reps <- names(outputs)
  stats <- lapply(seq_along(reps), function(i) {
    cbind(replicate = i, utils::read.delim(outputs[[i]]$stats))
  })
  summaries <- lapply(seq_along(reps), function(i) {
    cbind(replicate = i, utils::read.delim(outputs[[i]]$summary, stringsAsFactors = FALSE))
  })
  finals <- stats::setNames(lapply(outputs, function(o) sv_read_grid(o$final)), reps)
  empty_stats <- data.frame(replicate = integer(0))
  structure(list(
    params = params, seed = seed, dir = dir,
    stats = if (length(stats) > 0L) do.call(rbind, stats) else empty_stats,
    summary = if (length(summaries) > 0L) do.call(rbind, summaries) else empty_stats,
    final = finals,
    files = c(list(params = file.path(dir, param_file_name)), input_files,
              list(outputs = outputs)),
    messages = messages
  ), class = "sv_run")
}

#' @export
print.sv_run <- function(x, ...) {
  p <- x$params
  cat(sprintf("Sporvel migration run \"%s\" (seed %d)\n", p$simulName, x$seed))
  cat(sprintf(paste0("  %d x %d cells; %d environmental change step(s) of %d dispersal ",
                     "step(s); %d replicate(s)\n"),
              p$nrRows, p$nrCols, p$envChgSteps, p$dispSteps, max(0L, p$replicateNb)))
  cat(sprintf("  outputs in %s\n", file.path(x$dir, p$simulName)))
  if (nrow(x$summary) > 0L) {
    cols <- c("simulName", "iniCount", "occupiedCount", "totColonized", "totDecolonized",
              "totLDDsuccess", "runTime")
    print(x$summary[, intersect(cols, names(x$summary)), drop = FALSE], row.names = FALSE)
  }
  invisible(x)
}

#' Summarise a migration run
#'
#' The summary lines of every replicate and the number of cells per state of
#' each final grid.
#'
#' @param object An \code{sv_run} from \code{\link{sv_migrate}}.
#' @param ... Unused.
#' @return An object of class \code{summary.sv_run}: a list with
#'   \code{summary} (the summary lines) and \code{states} (a data frame with
#'   one row per replicate and one column per state class).
#' @export
summary.sv_run <- function(object, ...) {
  states <- lapply(object$final, function(g) {
    cls <- state_classes(unclass(g), object$params$envChgSteps)
    counts <- table(factor(cls$group, levels = state_groups))
    as.data.frame(as.list(counts), check.names = FALSE)
  })
  states <- if (length(states) > 0L) {
    cbind(replicate = seq_along(states), do.call(rbind, states))
  } else {
    data.frame(replicate = integer(0))
  }
  structure(list(params = object$params, seed = object$seed, summary = object$summary,
                 states = states), class = "summary.sv_run")
}

#' @export
print.summary.sv_run <- function(x, ...) {
  p <- x$params
  cat(sprintf("Sporvel migration run \"%s\" (seed %d): %d x %d cells, %d x %d steps\n\n",
              p$simulName, x$seed, p$nrRows, p$nrCols, p$envChgSteps, p$dispSteps))
  cat("Summary per replicate:\n")
  print(x$summary, row.names = FALSE)
  cat("\nCells per state in the final grid:\n")
  print(x$states, row.names = FALSE)
  invisible(x)
}
