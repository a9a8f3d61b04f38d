# Runs and sets of runs kept beyond the session that made them: saved
# objects read back in a new R session, run folders read back, and runs that
# did not end read as far as they went.

raster_landscape <- function() {
  land <- small_landscape()
  crs <- terra::crs("EPSG:32632")
  list(iniDist = sv_as_raster(land$iniDist, crs = crs),
       hsMaps = terra::rast(lapply(land$hsMaps, sv_as_raster, crs = crs)), crs = crs)
}

# Any external pointer in x (SpatRasters hold some).
has_pointer <- function(x) {
  if (typeof(x) == "externalptr") return(TRUE)
  if (isS4(x)) return(TRUE)
  if (is.environment(x)) return(FALSE)
  is.list(x) && any(vapply(x, has_pointer, logical(1)))
}

# What the methods make of a set of runs and of its first run, as plain
# values that can be compared across sessions.
outcome <- function(runs) {
  run <- runs$runs[[1]]
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  plot(runs)
  plot(run)
  list(
    summary = runs$summary[names(runs$summary) != "runTime"],
    occupancy = terra::values(sv_occupancy(runs, what = c("occupied", "lost"), steps = "all")),
    range = sv_range_summary(runs), data = as.data.frame(runs),
    final = terra::values(run$final[[1]]), crs = terra::crs(run$final[[1]]),
    steps = terra::values(run[["steps"]][[1]][["203"]]), step_names = names(run$steps[[1]]),
    states = summary(run)$states, state_raster = terra::values(sv_state_raster(run)),
    printed = utils::capture.output(print(runs))
  )
}

test_that("a set of runs saved with saveRDS() works in a new R session", {
  skip_if_not_installed("future")
  skip_if_not_installed("terra")
  skip_if_not_installed("callr")
  old_plan <- future::plan(future::sequential)
  on.exit(future::plan(old_plan), add = TRUE)
  land <- raster_landscape()
  runs <- sv_migrate_many(small_params(), land$iniDist, land$hsMaps, seeds = 1:3,
                          dir = scratch_dir(), fullOutput = TRUE, lddFreq = 0.5)
  single <- sv_migrate(small_params(), land$iniDist, land$hsMaps, dir = scratch_dir(),
                       seed = 2, verbose = FALSE, fullOutput = TRUE)
  # The set holds plain data only: its rasters are made over its files.
  expect_false(has_pointer(unclass(runs)))
  expect_identical(terra::crs(runs$runs[[2]]$final$small), land$crs)
  file <- tempfile(fileext = ".rds")
  saveRDS(list(runs = runs, single = single), file)
  there <- callr::r(function(file, outcome) {
    library(Sporvel)
    x <- readRDS(file)
    list(runs = outcome(x$runs), single = terra::values(x$single$final$small),
         single_crs = terra::crs(x$single[["final"]][[1]]),
         single_steps = terra::values(x$single$steps$small))
  }, list(file, outcome), libpath = .libPaths())
  expect_identical(there$runs, outcome(runs))
  expect_equal(there$single, terra::values(single$final$small))
  expect_identical(there$single_crs, land$crs)
  expect_identical(there$single_steps, terra::values(single$steps$small))
  # In this session too, after the round trip.
  again <- readRDS(file)
  expect_identical(outcome(again$runs), outcome(runs))
  expect_equal(terra::values(again$single$final$small), terra::values(single$final$small))
  # Files gone: a message that says so.
  unlink(runs$dir, recursive = TRUE)
  expect_error(again$runs$runs[[1]]$final, "not in memory and its file .*small_raster.asc is gone")
})

test_that("sv_read_runs() reopens a folder of runs, with or without scenarios", {
  skip_if_not_installed("future")
  skip_if_not_installed("terra")
  old_plan <- future::plan(future::sequential)
  on.exit(future::plan(old_plan), add = TRUE)
  land <- raster_landscape()
  d <- scratch_dir()
  runs <- sv_migrate_many(small_params(), land$iniDist, land$hsMaps, seeds = 4:6, dir = d,
                          fullOutput = TRUE, replicateNb = 2)
  back <- sv_read_runs(d)
  expect_s3_class(back, "sv_runs")
  expect_false(back$partial)
  expect_identical(outcome(back), outcome(runs))
  expect_identical(back$seeds, 4:6)
  expect_identical(back$runs[[3]]$stats, runs$runs[[3]]$stats)
  # The runs' own reader points to the set's.
  expect_error(sv_read_run(d), "holds a set of runs; read it with sv_read_runs")
  expect_identical(sv_read_run(file.path(d, "run2"))$stats, runs$runs[[2]]$stats)

  # Scenarios: each its folder, joined again with their names.
  scen <- data.frame(scenario = c("rare", "often"), n = c(2L, 1L), lddFreq = c(0, 0.6))
  ds <- scratch_dir()
  many <- sv_migrate_many(small_params(), land$iniDist, land$hsMaps, scenarios = scen,
                          seeds = 1:3, dir = ds)
  back <- sv_read_runs(ds)
  expect_identical(back$summary, many$summary)
  expect_identical(sv_range_summary(back), sv_range_summary(many))
  expect_identical(back$scenarios, scen)
  expect_error(sv_read_runs(scratch_dir()), "holds no set of runs")
})

test_that("sv_read_runs() reads a scenario folder of the job-array script", {
  ex <- example_dir()
  scen <- scratch_dir()
  p <- sv_read_params(file.path(ex, "example_params.txt"))
  # Tasks as the script runs them, in the folder; task 3 has not run.
  made <- list()
  for (t in 1:2) {
    made[[t]] <- sv_migrate(p, dir = scen, seed = t, simulName = paste0("task", t),
                            replicateNb = 2, verbose = FALSE)
    sv_write_params(made[[t]]$params, file.path(scen, sprintf("params_%d.txt", t)))
  }
  p3 <- made[[2]]$params
  p3$simulName <- "task3"
  sv_write_params(p3, file.path(scen, "params_3.txt"))
  expect_warning(runs <- sv_read_runs(scen), "did not end: 2 of 3 run\\(s\\) finished")
  expect_true(runs$partial)
  expect_identical(runs$summary$run, c(1L, 1L, 2L, 2L, 3L))
  expect_match(runs$summary$error[5], "no summary")
  expect_null(runs$runs[[3]])
  for (t in 1:2) {
    expect_identical(runs$runs[[t]]$stats, made[[t]]$stats)
    expect_identical(unclass(runs$runs[[t]]$final[[2]]), unclass(made[[t]]$final[[2]]))
  }
  expect_identical(sv_range_summary(runs), sv_range_summary(
    structure(list(summary = runs$summary[1:4, ], runs = made, seeds = 1:2),
              class = "sv_runs")))
  expect_warning(gathered <- sv_gather(scen, missing = "na"), "no summary: task31")
  expect_identical(gathered$totColonized[1:4], runs$summary$totColonized[1:4])
})

test_that("a run interrupted in a later replicate reads back as far as it went", {
  skip_on_os("windows")
  skip_if_not_installed("progressr")
  old <- options(progressr.enable = TRUE)
  on.exit(options(old))
  land <- small_landscape()
  d <- scratch_dir()
  sent <- FALSE
  err <- tryCatch(withCallingHandlers(
    sv_migrate(small_params(), land$iniDist, land$hsMaps, dir = d, seed = 3, verbose = FALSE,
               replicateNb = 3),
    progression = function(c) {
      if (!sent && file.exists(file.path(d, "small", "small1_summary.txt"))) {
        sent <<- TRUE
        tools::pskill(Sys.getpid(), tools::SIGINT)
      }
    }
  ), error = function(e) e)
  expect_s3_class(err, "sv_interrupt")
  expect_warning(run <- sv_read_run(d), "did not end: 1 of its 3 replicate\\(s\\) finished")
  expect_true(run$partial)
  expect_output(print(run), "did not end: 1 of 3 replicate\\(s\\) finished")
  ref <- sv_migrate(small_params(), land$iniDist, land$hsMaps, dir = scratch_dir(), seed = 3,
                    verbose = FALSE, replicateNb = 3)
  expect_identical(run$stats, ref$stats[ref$stats$replicate == 1L, ])
  keep <- names(ref$summary) != "runTime"
  expect_identical(run$summary[keep], ref$summary[1L, keep])
  expect_identical(unclass(run$final$small1), unclass(ref$final$small1))
  # Interrupted before any replicate finished: nothing to read, and it says so.
  rec <- file.path(d, "small", "small_run.rds")
  unlink(file.path(d, "small", "small1_summary.txt"))
  expect_error(sv_read_run(d), "did not end, and none of its replicates finished")
})

test_that("an interrupted set of runs keeps what finished and reads back as partial", {
  skip_on_os("windows")
  skip_if_not_installed("future")
  old_plan <- future::plan(future::sequential)
  on.exit(future::plan(old_plan), add = TRUE)
  land <- small_landscape()
  d <- scratch_dir()
  # Ctrl-C as the first run ends, once its files and record are written:
  # its result never reaches the loop, but its record says that it
  # finished. (Sent from within the run's own code, so that it is taken
  # there, as a Ctrl-C at that moment would be.)
  untraced <- function() {
    suppressMessages(try(untrace("run_migration", where = asNamespace("Sporvel")),
                         silent = TRUE))
  }
  suppressMessages(trace("run_migration", where = asNamespace("Sporvel"), print = FALSE,
                         exit = quote({
    if (identical(seed, 1L)) {
      tools::pskill(Sys.getpid(), tools::SIGINT)
      Sys.sleep(5)
    }
  })))
  on.exit(untraced(), add = TRUE)
  expect_warning(runs <- sv_migrate_many(small_params(), land$iniDist, land$hsMaps, seeds = 1:3,
                                         dir = d),
                 "Interrupted: 1 of 3 run\\(s\\) finished")
  untraced()
  expect_true(runs$partial)
  expect_identical(runs$summary$error, c(NA, "interrupted", "interrupted"))
  expect_false(file.exists(file.path(d, "STOP")))
  expect_false(dir.exists(file.path(d, "run2")))
  expect_output(print(runs), "the set did not end")
  ref <- sv_migrate(small_params(), land$iniDist, land$hsMaps, dir = scratch_dir(), seed = 1,
                    verbose = FALSE)
  expect_identical(runs$runs[[1]]$stats, ref$stats)
  expect_warning(back <- sv_read_runs(d), "did not end: 1 of 3 run\\(s\\) finished")
  expect_identical(back$runs[[1]]$stats, ref$stats)
  expect_identical(back$summary$error, c(NA, "interrupted", "interrupted"))
  # A set whose process died with run 2 under way: run 2 reads back with
  # the replicates that finished, the run not started as such.
  rec <- readRDS(file.path(d, "sporvel_runs.rds"))
  rec$state <- "running"
  rec$errors <- NULL
  saveRDS(rec, file.path(d, "sporvel_runs.rds"))
  dir.create(file.path(d, "run2"))
  expect_warning(back <- sv_read_runs(d), "did not end")
  expect_identical(back$summary$error, c(NA, "not finished", "not started"))
  # A later call in the same folder runs them all.
  again <- sv_migrate_many(small_params(), land$iniDist, land$hsMaps, seeds = 1:3, dir = d)
  expect_false(again$partial)
  expect_no_warning(back <- sv_read_runs(d))
  expect_false(back$partial)
})

test_that("an interrupt under multisession returns at once with what finished, and no error", {
  skip_on_os("windows")
  skip_on_cran()
  skip_if_not_installed("future")
  skip_if_not_installed("callr")
  d <- scratch_dir()
  # The session of the runs on two workers, interrupted (as by Ctrl-C)
  # while it waits for the second worker, whose runs last seconds more.
  job <- callr::r_bg(function(d) {
    future::plan(future::multisession, workers = 2)
    one_run <- function(idx) {
      if (1L %in% idx) writeLines("done", file.path(d, "first")) else Sys.sleep(6)
      lapply(idx, function(i) list(run = list(i = i), error = NA_character_))
    }
    told <- FALSE
    started <- Sys.time()
    out <- tryCatch(Sporvel:::collect_runs(one_run, 4L, stop_runs = function() told <<- TRUE,
                                           stopped = function() FALSE),
                    error = function(e) e)
    waited <- as.numeric(Sys.time() - started, units = "secs")
    # The plan runs futures again once its worker is free.
    later <- tryCatch(future::value(future::future(6 * 7)), error = function(e) e)
    list(out = out, told = told, waited = waited, later = later)
  }, list(d), libpath = .libPaths())
  deadline <- Sys.time() + 60
  while (!file.exists(file.path(d, "first")) && Sys.time() < deadline) Sys.sleep(0.05)
  Sys.sleep(1)
  job$interrupt()
  job$wait(60000)
  res <- job$get_result()
  expect_type(res$out, "list")
  expect_true(attr(res$out, "interrupted"))
  expect_true(res$told)
  expect_identical(lapply(res$out[c(1, 3)], `[[`, "run"), list(list(i = 1L), list(i = 3L)))
  expect_identical(vapply(res$out[c(2, 4)], `[[`, "", "error"), rep("interrupted", 2))
  expect_lt(res$waited, 5)
  expect_identical(res$later, 42)
})
