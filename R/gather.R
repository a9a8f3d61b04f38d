# One summary table of many command-line runs (job arrays on a cluster).

#' Gather the summaries of many command-line runs
#'
#' Reads the summary files of every run of a folder of scenarios laid out
#' for the job-array script shipped with the package
#' (\code{system.file("scripts", "sporvel-array.sh", package = "Sporvel")}):
#' parameter files \code{params_1.txt}, \code{params_2.txt}, ... whose
#' \code{simulName} (a folder under \code{dir}) holds each task's outputs.
#' The script runs task \emph{t} as
#' \code{sporvel migrate params_<t>.txt --seed <base + t>}, so the table is
#' the same whether the tasks ran as a job array, one after another, or in
#' any order.
#'
#' @param dir The scenario folder.
#' @param tasks Task numbers to gather, or \code{NULL} for every
#'   \code{params_<t>.txt} in \code{dir}.
#' @param missing What to do when a task has no summary (it failed or has
#'   not run): \code{"error"}, or \code{"na"} for a row of \code{NA}s.
#' @return A data frame with one row per task and replicate, ordered by task
#'   and replicate: \code{task}, \code{folder} (the task's output folder,
#'   relative to \code{dir}), \code{replicate}, and the summary line's
#'   columns.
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
  rows <- lapply(tasks, function(t) {
    folder <- sv_read_params(file.path(dir, sprintf("params_%d.txt", t)))$simulName
    files <- list.files(file.path(dir, folder), pattern = "_summary\\.txt$", full.names = TRUE)
    if (length(files) == 0L) {
      if (missing == "error") {
        stop(sprintf("Task %d has no summary in %s.", t, file.path(dir, folder)), call. = FALSE)
      }
      return(data.frame(task = t, folder = folder, replicate = NA_integer_,
                        stringsAsFactors = FALSE))
    }
    # Replicates in number order: folder1, folder2, ..., folder10.
    names <- sub("_summary\\.txt$", "", basename(files))
    number <- suppressWarnings(as.integer(substring(names, nchar(folder) + 1L)))
    number[names == folder] <- 1L
    o <- order(number, names, method = "radix")
    files <- files[o]
    number <- number[o]
    summaries <- lapply(files, utils::read.delim, stringsAsFactors = FALSE)
    cbind(data.frame(task = t, folder = folder, replicate = number, stringsAsFactors = FALSE),
          do.call(rbind, summaries), row.names = NULL)
  })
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
