# The thread count and the input cache, set by options, change no output.

# The run's time (in the summary files and the record) is the one thing
# that differs.
run_files <- function(dir) {
  files <- sort(list.files(dir, recursive = TRUE))
  files <- files[!grepl("_summary\\.txt$|params", files)]
  lapply(stats::setNames(files, files), function(f) {
    if (!grepl("_run\\.rds$", f)) return(readLines(file.path(dir, f)))
    rec <- readRDS(file.path(dir, f))
    rec$time <- NULL
    rec
  })
}

test_that("outputs are the same for every thread count and cache budget", {
  land <- small_landscape(steps = 3L)
  run_with <- function(threads, cache) {
    old <- options(Sporvel.threads = threads, Sporvel.cache_mb = cache)
    on.exit(options(old))
    dir <- scratch_dir()
    run <- sv_migrate(small_params(replicateNb = 3, fullOutput = TRUE), land$iniDist,
                      land$hsMaps, land$barrier, dir = dir, seed = 11)
    list(files = run_files(dir), summary = run$summary[names(run$summary) != "runTime"])
  }
  reference <- run_with(1L, 0L)
  expect_gt(length(reference$files), 20L)
  for (threads in c(2L, 4L)) expect_identical(run_with(threads, 64L), reference)
  expect_identical(run_with(NULL, NULL), reference)  # the library's defaults
})

test_that("bad settings are refused before the run", {
  land <- small_landscape()
  old <- options(Sporvel.threads = 0L, Sporvel.cache_mb = getOption("Sporvel.cache_mb"))
  on.exit(options(old))
  expect_error(sv_migrate(small_params(), land$iniDist, land$hsMaps, dir = scratch_dir()),
               "Sporvel.threads")
  options(Sporvel.threads = NULL, Sporvel.cache_mb = -1)
  expect_error(sv_migrate(small_params(), land$iniDist, land$hsMaps, dir = scratch_dir()),
               "Sporvel.cache_mb")
})
