test_that("runs on two worker processes equal sequential runs with the same seeds", {
  skip_if_not_installed("future")
  skip_if_not_installed("future.apply")
  land <- small_landscape()
  old_plan <- future::plan()
  on.exit(future::plan(old_plan), add = TRUE)

  future::plan(future::sequential)
  set.seed(7)
  sequential <- sv_migrate_many(small_params(), land$iniDist, land$hsMaps, land$barrier, n = 4,
                                dir = scratch_dir())
  expect_s3_class(sequential, "sv_runs")
  expect_identical(sequential$summary$run, 1:4)
  expect_true(all(is.na(sequential$summary$error)))
  # The seeds come from R's generator, in order.
  set.seed(7)
  expect_identical(sequential$seeds, vapply(1:4, function(i) sample.int(2147483647L, 1L) - 1L,
                                            integer(1)))

  future::plan(future::multisession, workers = 2)
  # No warning: in particular none of future's about random numbers drawn
  # in a future that did not ask for them.
  expect_no_warning(parallel <- sv_migrate_many(small_params(), land$iniDist, land$hsMaps,
                                                land$barrier, seeds = sequential$seeds,
                                                dir = scratch_dir()))
  expect_identical(run_outcome(parallel), run_outcome(sequential))
  # Drawn seeds leave R's generator where drawing them leaves it, whatever
  # the plan.
  set.seed(7)
  expect_no_warning(drawn <- sv_migrate_many(small_params(), land$iniDist, land$hsMaps,
                                             land$barrier, n = 4, dir = scratch_dir()))
  after <- stats::runif(1)
  expect_identical(drawn$seeds, sequential$seeds)
  set.seed(7)
  for (i in 1:4) sample.int(2147483647L, 1L)
  expect_identical(after, stats::runif(1))
  # Each run is the single run with its seed.
  single <- sv_migrate(small_params(), land$iniDist, land$hsMaps, land$barrier,
                       dir = scratch_dir(), seed = sequential$seeds[3], verbose = FALSE)
  expect_identical(parallel$runs[[3]]$stats, single$stats)
})

test_that("a failed run is reported in its row and the others complete", {
  skip_if_not_installed("future.apply")
  old_plan <- future::plan(future::sequential)
  on.exit(future::plan(old_plan), add = TRUE)
  land <- small_landscape()
  ok <- small_params()
  runs <- sv_migrate_many(list(ok, ok, ok), land$iniDist, land$hsMaps, seeds = c(1, 2, 3),
                          dir = scratch_dir())
  expect_true(all(is.na(runs$summary$error)))
  # The same three sets, the second with grids of another size.
  bad <- sv_migrate_many(list(ok, update_size(ok), ok), land$iniDist, land$hsMaps,
                         seeds = c(1, 2, 3), dir = scratch_dir())
  expect_identical(is.na(bad$summary$error), c(TRUE, FALSE, TRUE))
  expect_match(bad$summary$error[2], "'nrRows' is 5 but the grids have 12")
  expect_null(bad$runs[[2]])
  expect_identical(bad$runs[[3]]$stats, runs$runs[[3]]$stats)
  expect_true(is.na(bad$summary$occupiedCount[2]))
  expect_output(print(bad), "3 run\\(s\\), 1 failed")
})

test_that("several replicates per run give one summary row each", {
  skip_if_not_installed("future.apply")
  old_plan <- future::plan(future::sequential)
  on.exit(future::plan(old_plan), add = TRUE)
  land <- small_landscape()
  runs <- sv_migrate_many(small_params(), land$iniDist, land$hsMaps, seeds = c(4, 5),
                          dir = scratch_dir(), replicateNb = 3)
  expect_identical(runs$summary$run, rep(1:2, each = 3))
  expect_identical(runs$summary$replicate, rep(1:3, 2))
  expect_identical(runs$summary$simulName, rep(paste0("small", 1:3), 2))
})

test_that("a finished set in dir is replaced only with overwrite = TRUE, alone or as scenarios", {
  skip_if_not_installed("future.apply")
  skip_if_not_installed("terra")
  old_plan <- future::plan(future::sequential)
  on.exit(future::plan(old_plan), add = TRUE)
  land <- small_landscape()
  many <- function(...) sv_migrate_many(small_params(), land$iniDist, land$hsMaps, ...)
  d <- scratch_dir()
  first <- many(seeds = c(1, 2), dir = d)
  expect_error(many(seeds = c(3, 4), dir = d, lddFreq = 0.5),
               "holds a finished set of runs; give overwrite = TRUE to replace it")
  # Refused, the earlier set stays as it was and reads.
  expect_identical(run_outcome(sv_read_runs(d)), run_outcome(first))
  expect_no_error(sv_occupancy(first))
  second <- many(seeds = c(3, 4), dir = d, lddFreq = 0.5, overwrite = TRUE)
  expect_identical(sv_read_runs(d)$seeds, c(3L, 4L))
  expect_error(sv_occupancy(first), "files of run \"small\" in .* are no longer this run's")
  expect_s4_class(sv_occupancy(second), "SpatRaster")

  sc <- data.frame(scenario = c("near", "far"), n = 1L, lddFreq = c(0.1, 0.5))
  d <- scratch_dir()
  first <- many(scenarios = sc, seeds = c(1, 2), dir = d)
  expect_error(many(scenarios = sc, seeds = c(3, 4), dir = d), "holds a finished set of runs")
  expect_identical(run_outcome(sv_read_runs(d)), run_outcome(first))
  expect_identical(many(scenarios = sc, seeds = c(3, 4), dir = d, overwrite = TRUE)$seeds,
                   c(3L, 4L))
  expect_error(sv_occupancy(first), "are no longer this run's")
})

test_that("shared inputs are staged once, not once per run", {
  skip_if_not_installed("future")
  old_plan <- future::plan(future::sequential)
  on.exit(future::plan(old_plan), add = TRUE)
  land <- small_landscape()
  d <- scratch_dir()
  runs <- sv_migrate_many(small_params(), land$iniDist, land$hsMaps, land$barrier,
                          seeds = 1:3, dir = d)
  staged <- list.files(file.path(d, "inputs"))
  expect_setequal(staged, c("iniDist.asc", "hs1.asc", "hs2.asc", "barrier.asc"))
  # No run has grids of its own: each reads the shared ones.
  for (i in 1:3) {
    run_inputs <- list.files(file.path(d, sprintf("run%d", i), "small", "inputs"))
    expect_identical(run_inputs, "params.txt")
    expect_identical(runs$runs[[i]]$files$iniDist, file.path(d, "inputs", "iniDist.asc"))
  }
  expect_true(any(grepl("^iniDist \\.\\./inputs/iniDist$",
                        readLines(runs$runs[[2]]$files$params))))
  # The same runs as single ones.
  single <- sv_migrate(small_params(), land$iniDist, land$hsMaps, land$barrier,
                       dir = scratch_dir(), seed = 2, verbose = FALSE)
  expect_identical(runs$runs[[2]]$stats, single$stats)
  # A set of runs as one data frame, with a run column.
  df <- as.data.frame(runs)
  expect_identical(df$run, rep(1:3, each = nrow(single$stats)))
  expect_identical(df[df$run == 2, -1, drop = FALSE], single$stats, ignore_attr = TRUE)

  # While a set runs in d (here: its lock held), a second set on d is
  # refused before it writes anything there.
  before <- lapply(list.files(d, recursive = TRUE, full.names = TRUE), function(f) {
    readBin(f, "raw", file.size(f))
  })
  held <- Sporvel:::lock_output_folder(dirname(d), basename(d))
  expect_error(sv_migrate_many(small_params(), land$iniDist, rev(land$hsMaps), seeds = 4:5,
                               dir = d), class = "sv_busy")
  Sporvel:::unlock_output_folder(held)
  expect_identical(lapply(list.files(d, recursive = TRUE, full.names = TRUE), function(f) {
    readBin(f, "raw", file.size(f))
  }), before)
})

test_that("on an interrupt the finished runs are kept and no further run starts", {
  skip_if_not_installed("future")
  old_plan <- future::plan(future::sequential)
  on.exit(future::plan(old_plan), add = TRUE)
  stopped <- FALSE
  started <- integer(0)
  one_run <- function(idx) lapply(idx, function(i) {
    if (stopped) return(list(run = NULL, error = "interrupted"))
    started <<- c(started, i)
    if (i == 2L) {
      stopped <<- TRUE
      stop(structure(class = c("sv_interrupt", "sv_error", "error", "condition"),
                     list(message = "The run was interrupted by the user.", call = NULL)))
    }
    list(run = list(i = i), error = NA_character_)
  })
  told <- 0L
  res <- Sporvel:::collect_runs(one_run, 4L, stop_runs = function() told <<- told + 1L,
                                stopped = function() stopped)
  expect_true(attr(res, "interrupted"))
  expect_identical(told, 1L)
  expect_identical(started, 1:2)
  expect_identical(res[[1]]$run, list(i = 1L))
  expect_identical(vapply(res[2:4], `[[`, "", "error"), rep("interrupted", 3))
  # On a plan of two workers the runs go out in two chunks, dealt in turn.
  future::plan(future::multisession, workers = 2)
  expect_identical(Sporvel:::run_chunks(5L), list(c(1L, 3L, 5L), c(2L, 4L)))
  future::plan(future::sequential)
  expect_identical(Sporvel:::run_chunks(3L), list(1L, 2L, 3L))
})

test_that("SpatRaster results come back from worker processes", {
  skip_if_not_installed("future")
  skip_if_not_installed("terra")
  land <- small_landscape()
  old_plan <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(old_plan), add = TRUE)
  crs <- terra::crs("EPSG:32632")
  ini <- sv_as_raster(land$iniDist, crs = crs)
  hs <- terra::rast(lapply(land$hsMaps, sv_as_raster, crs = crs))
  runs <- sv_migrate_many(small_params(), ini, hs, seeds = 1:2, dir = scratch_dir(),
                          fullOutput = TRUE)
  f <- runs$runs[[2]]$final$small
  expect_s4_class(f, "SpatRaster")
  expect_identical(terra::crs(f), crs)
  single <- sv_migrate(small_params(), ini, hs, dir = scratch_dir(), seed = 2, verbose = FALSE,
                       fullOutput = TRUE)
  expect_identical(terra::values(f), terra::values(single$final$small))
  expect_identical(names(runs$runs[[1]]$steps$small), names(single$steps$small))
  expect_identical(terra::values(runs$runs[[2]]$steps$small[["203"]]),
                   terra::values(single$steps$small[["203"]]))
})

test_that("what travels to the workers is small, and each future has its seed", {
  skip_if_not_installed("future")
  # The function the futures run carries its own values, not the frame of
  # its caller (which holds the inputs).
  make <- function(big, n) {
    Sporvel:::make_one_run(list(small_params()), list(list(error = "none")), c("r1", "r2"),
                           1:2, FALSE, scratch_dir(), "id", n)
  }
  one_run <- make(stats::runif(1e6), 2L)
  expect_lt(length(serialize(one_run, NULL)), 1e5)
  # Random numbers drawn in a future (loading a package may draw some) are
  # those of the seed it was given: no warning, the same on every plan.
  old_plan <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(old_plan), add = TRUE)
  draw <- function(idx) lapply(idx, function(i) list(run = stats::runif(1), error = NA))
  collect <- function() {
    Sporvel:::collect_runs(draw, 4L, stop_runs = function() NULL, stopped = function() FALSE,
                           seeds = 11:14)
  }
  expect_no_warning(parallel <- collect())
  expect_identical(collect(), parallel)
  future::plan(future::sequential)
  set.seed(3)
  expect_no_warning(sequential <- collect())
  after <- stats::runif(1)
  set.seed(3)
  expect_identical(after, stats::runif(1))
  # Under sequential each run is a future of its own, so the draws differ
  # from the chunks' of two workers; within each plan they follow the seeds.
  expect_identical(lengths(lapply(parallel, `[[`, "run")), rep(1L, 4))
  future::plan(future::sequential)
  expect_identical(collect(), sequential)
})
