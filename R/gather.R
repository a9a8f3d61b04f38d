# One summary table of many command-line runs (job arrays on a cluster).

#' Gather the summaries of many command-line runs
#'
#' Reads the summary files of every run of a folder of scenarios laid out
#' for the job-array script shipped with the package
#' (\code{system.file("scripts", "sporvel-array.sh", package = "Sporvel")}):
#' parameter files \code{params_1.txt}, \code{params_2.txt}, ... whose
#' \code{simulName} (a folder under \code{dir}) holds each task's outputs.
#' The script runs task \emph{t} as
#' \code{sporvel migrate params_<t>.txt --seed <base + t> --overwrite}, so
#' the table is the same whether the tasks ran as a job array, one after
#' another, or in any order.
#'
#' @param dir The scenario folder.
#' @param tasks Task numbers to gather, or \code{NULL} for every
#'   \code{params_<t>.txt} in \code{dir}.
#' @param missing What to do when replicates have no summary (a task that
#'   failed, was stopped or has not run): \code{"error"}, or \code{"na"} for
#'   a row of \code{NA}s for each of them, with a warning naming them.
#' @return A data frame with one row per task and replicate of its parameter
#'   file's \code{replicateNb}, ordered by task and replicate: \code{task},
#'   \code{folder} (the task's output folder, relative to \code{dir}),
#'   \code{replicate} (\code{NA} where there is no summary), \code{status}
#'   (\code{"ok"}, or \code{"missing"} for a replicate without a summary,
#'   whose \code{simulName} is then the name its files would have), and the
#'   summary line's columns. Summaries of replicates beyond a task's
#'   \code{replicateNb} (left by an earlier run of the folder) are left out,
#'   with a warning. The job-array script's \code{gather} applies the same
#'   rules and exits with status 1 when a replicate is missing.
#' @examples
#' # Three scenarios of the example landscape, run one after another here
#' # (on a cluster: sbatch --array=1-3 sporvel-array.sh <scen>).
#' ex <- system.file("extdata", package = "Sporvel")
#' scen <- tempfile("scenarios-")
#' p <- sv_read_params(file.path(ex, "example_params.txt"))
#' for (t in 1:3) {
#'   run <- sv_migrate(p, dir = scen, seed = t, simulName = paste0("task", t),
#'                     verbose = FALSE)
#'   sv_write_params(run$params, file.path(scen, sprintf("params_%d.txt", t)))
#' }
#' sv_gather(scen)
#' @export
sv_gather <- function(dir, tasks = NULL, missing = c("error", "na")) {
  if (!is_file_name(dir) || !dir.exists(dir)) stop_arg("dir", "must be an existing folder.")
  missing <- match.arg(missing)
  if (is.null(tasks)) {
    files <- list.files(dir, pattern = "^params_[0-9]+\\.txt$")
    tasks <- sort(as.integer(sub("^params_([0-9]+)\\.txt$", "\\1", files)))
    if (length(tasks) == 0L) {
      stop(sprintf("No parameter files params_<task>.txt in %s.", dir), call. = FALSE)
    }
  } else {
    tasks <- vapply(seq_along(tasks), function(i) check_int(tasks[i], sprintf("tasks[%d]", i), 0L),
                    integer(1))
  }
  lacking <- character(0)
  left_over <- character(0)
  rows <- lapply(tasks, function(t) {
    params <- sv_read_params(file.path(dir, sprintf("params_%d.txt", t)))
    folder <- params$simulName
    expected <- replicate_names(params)
    present <- file.exists(file.path(dir, folder, paste0(expected, "_summary.txt")))
    found <- sub("_summary\\.txt$", "", list.files(file.path(dir, folder),
                                                     pattern = "_summary\\.txt$"))
    extra <- setdiff(found, expected)
    if (length(extra) > 0L) {
      left_over <<- c(left_over, file.path(folder, paste0(extra, "_summary.txt")))
    }
    if (!any(present) && missing == "error") {
      stop(sprintf("Task %d has no summary in %s.", t, file.path(dir, folder)), call. = FALSE)
    }
    if (!all(present)) {
      if (missing == "error") {
        stop(sprintf("Task %d has no summary of replicate%s %s in %s.", t,
                     if (sum(!present) > 1L) "s" else "", paste(expected[!present], collapse = ", "),
                     file.path(dir, folder)), call. = FALSE)
      }
      lacking <<- c(lacking, sprintf("%s (task %d)", expected[!present], t))
    }
    # Replicates in number order: folder1, folder2, ..., folder10.
    lapply(seq_along(expected), function(k) {
      if (!present[k]) {
        return(data.frame(task = t, folder = folder, replicate = NA_integer_,
                          status = "missing", simulName = expected[k], stringsAsFactors = FALSE))
      }
      summary <- utils::read.delim(file.path(dir, folder, paste0(expected[k], "_summary.txt")),
                                   stringsAsFactors = FALSE)
      cbind(data.frame(task = t, folder = folder, replicate = k, status = "ok",
                       stringsAsFactors = FALSE), summary, row.names = NULL)
    })
  })
  rows <- unlist(rows, recursive = FALSE)
  if (length(left_over) > 0L) {
    warning(sprintf("Left out %d summar%s of replicates beyond their task's replicateNb (from an earlier run): %s.",
                    length(left_over), if (length(left_over) > 1L) "ies" else "y",
                    paste(left_over, collapse = ", ")), call. = FALSE)
  }
  if (length(lacking) > 0L) {
    warning(sprintf("%d replicate%s %s no summary: %s.", length(lacking),
                    if (length(lacking) > 1L) "s" else "", if (length(lacking) > 1L) "have" else "has",
                    paste(lacking, collapse = ", ")), call. = FALSE)
  }
  columns <- unique(unlist(lapply(rows, names)))
  rows <- lapply(rows, function(r) {
    for (col in setdiff(columns, names(r))) r[[col]] <- NA
    r[columns]
  })
  do.call(rbind, rows)
}

# The reason a run's job ended without a result (a future of a scheduler
# backend): the lines the scheduler wrote into the job's log, such as Slurm's
# "slurmstepd: error: Exceeded job memory limit" or "*** JOB 12 ... CANCELLED
# ... DUE TO TIME LIMIT ***", else the first line of the backend's message.
job_failure_reason <- function(e) {
  lines <- strsplit(conditionMessage(e), "\n", fixed = TRUE)[[1]]
  lines <- trimws(lines[nzchar(trimws(lines))])
  scheduler <- grep("slurmstepd|\\*\\*\\* JOB|CANCELLED|oom-kill|out of memory|TIME LIMIT",
                    lines, value = TRUE, ignore.case = TRUE)
  scheduler <- unique(sub("^slurmstepd[^:]*: (error: )?", "", scheduler))
  reason <- if (length(scheduler) > 0L) paste(scheduler, collapse = "; ") else lines[1]
  paste0("The run's job ended without a result: ", if (is.na(reason)) class(e)[1] else reason)
}
