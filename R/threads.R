# The library's thread count and input cache budget, taken from R's options
# before every native run.

#' Threads and input cache of the simulations
#'
#' The library reads and writes the grid files, and runs the passes of a
#' migration run that draw no random numbers, on several threads, and keeps
#' the input grids that a run reads more than once (one per replicate) in
#' memory while their files are unchanged. The results are the same for
#' every setting: the same files, the same messages.
#'
#' Two options set them for every later run:
#' \describe{
#'   \item{\code{Sporvel.threads}}{A whole number of 1 or more; 1 runs
#'     everything on R's thread. Unset, the environment variable
#'     \code{SPORVEL_THREADS} decides, else the number of cores available to
#'     the R process (narrowed by \code{SLURM_CPUS_PER_TASK} and
#'     \code{OMP_NUM_THREADS} when set), at most 8.}
#'   \item{\code{Sporvel.cache_mb}}{The memory, in MiB, that a run may keep
#'     input grids in (0 keeps nothing). Unset, the environment variable
#'     \code{SPORVEL_CACHE_MB} decides, else 1024. A grid whose cells all fit
#'     16 bits (habitat suitability, initial distributions) takes 2 bytes a
#'     cell, others 4. The same budget bounds the grids that
#'     \code{\link{sv_migrate}} holds for a run besides its files (the grids
#'     it writes, and the final grids it hands back; 4 bytes a cell).}
#' }
#' \code{\link{sv_migrate_many}} runs every run with one thread (its workers
#' run side by side) unless \code{Sporvel.threads} is set.
#'
#' @name sv_threads
#' @examples
#' ex <- system.file("extdata", package = "Sporvel")
#' # Two threads and no input cache for the runs of this block; the results
#' # are those of any other setting.
#' old <- options(Sporvel.threads = 2, Sporvel.cache_mb = 0)
#' a <- sv_migrate(file.path(ex, "example_params.txt"), seed = 1, verbose = FALSE)
#' options(Sporvel.threads = 1)
#' b <- sv_migrate(file.path(ex, "example_params.txt"), seed = 1, verbose = FALSE)
#' options(old)
#' identical(a$stats, b$stats)
#' @seealso \code{\link{sv_migrate}}, \code{\link{sv_migrate_many}}
NULL

# Hands the two options to the library (unset options restore its defaults).
apply_native_settings <- function() {
  threads <- getOption("Sporvel.threads")
  threads <- if (is.null(threads)) 0L else check_int(threads, "option Sporvel.threads", 1L)
  .C("svSetThreads", as.integer(threads), PACKAGE = "Sporvel")
  cache <- getOption("Sporvel.cache_mb")
  cache <- if (is.null(cache)) -1L else check_int(cache, "option Sporvel.cache_mb", 0L)
  .C("svSetCacheBudget", as.integer(cache), PACKAGE = "Sporvel")
  invisible(NULL)
}
