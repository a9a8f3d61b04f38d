test_that("an interrupt during a run becomes an sv_interrupt error", {
  skip_on_os("windows")
  skip_on_cran()
  # A run of 298 x 99 dispersal steps over 600 x 600 cells lasts long enough
  # to be interrupted (tens of seconds, even with its one grid read once). A
  # forked helper waits until the library has opened the statistics file,
  # so the signal arrives while the run is in native code.
  # Without the input cache every step reads its grid, which keeps the run
  # long although its 298 grids are one file (staged as links to it).
  old_options <- options(Sporvel.cache_mb = 0L)
  on.exit(options(old_options), add = TRUE)
  nr <- 600L
  ini <- matrix(0L, nr, nr)
  ini[300, 300] <- 1L
  d <- scratch_dir()
  hs_file <- file.path(d, "hs.asc")
  sv_write_grid(matrix(1000L, nr, nr), hs_file)
  p <- sv_params(dispSteps = 99, dispKernel = 1, iniMatAge = 1, fullMatAge = 1,
                 propaguleProd = 1, simulName = "long")
  stats_file <- file.path(d, "long", "long_stats.txt")
  parent <- Sys.getpid()
  helper <- parallel::mcparallel({
    deadline <- Sys.time() + 30
    while (!file.exists(stats_file) && Sys.time() < deadline) Sys.sleep(0.05)
    Sys.sleep(0.3)
    tools::pskill(parent, tools::SIGINT)
  })
  old_wd <- getwd()
  err <- tryCatch(sv_migrate(p, ini, rep(hs_file, 298), dir = d, seed = 1, verbose = FALSE),
                  error = function(e) e)
  parallel::mccollect(helper)
  expect_s3_class(err, "sv_interrupt")
  expect_match(conditionMessage(err), "interrupted by the user")
  expect_identical(err$messages[length(err$messages)], "Sporvel simulation aborted...")
  expect_identical(getwd(), old_wd)
  # The library runs again afterwards.
  land <- small_landscape()
  expect_s3_class(sv_migrate(small_params(), land$iniDist, land$hsMaps, dir = scratch_dir(),
                             seed = 1, verbose = FALSE), "sv_run")
})

test_that("an interrupt that reaches R inside a progress report ends the run as interrupted", {
  skip_on_os("windows")
  skip_if_not_installed("progressr")
  old <- options(progressr.enable = TRUE)
  on.exit(options(old))
  land <- small_landscape()
  # The progress report is R code run from inside the library; the signal
  # sent at the first report is delivered there, not to the library's own
  # check.
  sent <- FALSE
  err <- tryCatch(withCallingHandlers(
    sv_migrate(small_params(), land$iniDist, land$hsMaps, dir = scratch_dir(), seed = 1,
               verbose = FALSE),
    progression = function(c) {
      if (!sent) tools::pskill(Sys.getpid(), tools::SIGINT)
      sent <<- TRUE
    }
  ), error = function(e) e)
  expect_true(sent)
  expect_s3_class(err, "sv_interrupt")
  expect_true("Sporvel simulation interrupted by the user." %in% err$messages)
  expect_true("Sporvel simulation aborted..." %in% err$messages)
  expect_s3_class(sv_migrate(small_params(), land$iniDist, land$hsMaps, dir = scratch_dir(),
                             seed = 1, verbose = FALSE), "sv_run")
})

test_that("an interrupt during a batch becomes an sv_interrupt error", {
  skip_on_os("windows")
  skip_on_cran()
  # 2000 runs of 99 dispersal steps over 300 x 300 fully suitable cells take
  # far longer than the helper waits before its signal; the inputs are
  # staged well before it.
  nr <- 300L
  ini <- matrix(0L, nr, nr)
  ini[150, 150] <- 1L
  hs <- matrix(1000L, nr, nr)
  p <- sv_params(dispSteps = 99, dispKernel = 1, iniMatAge = 1, fullMatAge = 1,
                 propaguleProd = 1, simulName = "long")
  sets <- data.frame(lddFreq = rep(0, 2000))
  parent <- Sys.getpid()
  helper <- parallel::mcparallel({
    Sys.sleep(1.5)
    tools::pskill(parent, tools::SIGINT)
  })
  started <- Sys.time()
  err <- tryCatch(sv_migrate_batch(p, sets, ini, list(hs), seeds = seq_len(2000), threads = 2),
                  error = function(e) e)
  parallel::mccollect(helper)
  expect_s3_class(err, "sv_interrupt")
  expect_match(conditionMessage(err), "interrupted by the user")
  expect_lt(as.numeric(difftime(Sys.time(), started, units = "secs")), 15)
  # The library runs batches again afterwards.
  land <- small_landscape()
  expect_s3_class(sv_migrate_batch(small_params(), NULL, land$iniDist, land$hsMaps, seeds = 1),
                  "sv_batch")
})
