test_that("an interrupt during a run becomes an sv_interrupt error", {
  skip_on_os("windows")
  skip_on_cran()
  # A run of 298 x 99 dispersal steps over 600 x 600 cells, far longer than
  # the test waits (minutes; without the input cache every step reads its
  # grid, though its 298 grids are one file staged as links to it). The
  # library opens the statistics file inside the one native call of the
  # run, and without progress reports no R code runs from then to its end:
  # a signal sent once the file exists reaches the library's own check.
  old_options <- options(Sporvel.cache_mb = 0L)
  on.exit(options(old_options), add = TRUE)
  nr <- 600L
  ini <- matrix(0L, nr, nr)
  ini[300, 300] <- 1L
  d <- scratch_dir()
  hs_file <- file.path(d, "hs.asc")
  hs <- matrix(1000L, nr, nr)
  hs[1, 1] <- 0L  # a cell where populations can be lost, so that the run does not warn
  sv_write_grid(hs, hs_file)
  p <- sv_params(dispSteps = 99, dispKernel = 1, iniMatAge = 1, fullMatAge = 1,
                 propaguleProd = 1, simulName = "long")
  stats_file <- file.path(d, "long", "long_stats.txt")
  parent <- Sys.getpid()
  # The helper sends nothing unless the run has begun: a run that never
  # began fails below instead of being interrupted in R.
  helper <- parallel::mcparallel({
    deadline <- Sys.time() + 600
    while (!file.exists(stats_file) && Sys.time() < deadline) Sys.sleep(0.01)
    file.exists(stats_file) && isTRUE(tools::pskill(parent, tools::SIGINT))
  })
  old_wd <- getwd()
  err <- tryCatch(sv_migrate(p, ini, rep(hs_file, 298), dir = d, seed = 1, verbose = FALSE,
                             progress = FALSE),
                  error = function(e) e, interrupt = function(e) e)
  expect_true(parallel::mccollect(helper)[[1]])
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
  # is sent at the first step's report (the progress bar's first condition
  # comes before the library runs, where R alone would take the interrupt),
  # as the handler's last act, and reaches R inside the report or the
  # library's own check after it.
  sent <- FALSE
  err <- tryCatch(withCallingHandlers(
    sv_migrate(small_params(), land$iniDist, land$hsMaps, dir = scratch_dir(), seed = 1,
               verbose = FALSE),
    progression = function(c) {
      if (!sent && startsWith(paste(conditionMessage(c), collapse = ""), "step")) {
        sent <<- TRUE
        tools::pskill(Sys.getpid(), tools::SIGINT)
      }
    }
  ), error = function(e) e, interrupt = function(e) e)
  expect_true(sent)
  expect_s3_class(err, "sv_interrupt")
  expect_true("Sporvel simulation interrupted by the user." %in% err$messages)
  expect_true("Sporvel simulation aborted..." %in% err$messages)
  expect_s3_class(sv_migrate(small_params(), land$iniDist, land$hsMaps, dir = scratch_dir(),
                             seed = 1, verbose = FALSE), "sv_run")
})

test_that("an interrupt a handler takes before the library runs leaves the library free", {
  skip_on_os("windows")
  skip_if_not_installed("progressr")
  old <- options(progressr.enable = TRUE)
  on.exit(options(old))
  land <- small_landscape()
  # The progress bar's first condition comes before the library runs; the
  # handler's own sleep takes the interrupt, which is the caller's to catch
  # (R runs a calling handler with the handlers of its own caller only).
  out <- tryCatch(withCallingHandlers(
    sv_migrate(small_params(), land$iniDist, land$hsMaps, dir = scratch_dir(), seed = 1,
               verbose = FALSE),
    progression = function(c) {
      if (identical(c$type, "initiate")) {
        tools::pskill(Sys.getpid(), tools::SIGINT)
        Sys.sleep(5)
      }
    }
  ), interrupt = function(e) "interrupted")
  expect_identical(out, "interrupted")
  expect_s3_class(sv_migrate(small_params(), land$iniDist, land$hsMaps, dir = scratch_dir(),
                             seed = 1, verbose = FALSE), "sv_run")
})

test_that("an interrupt during a batch becomes an sv_interrupt error", {
  skip_on_os("windows")
  skip_on_cran()
  # 2000 runs of 99 dispersal steps over 300 x 300 fully suitable cells take
  # far longer than the helper takes to see the batch start.
  nr <- 300L
  ini <- matrix(0L, nr, nr)
  ini[150, 150] <- 1L
  hs <- matrix(1000L, nr, nr)
  hs[1, 1] <- 0L  # a cell where populations can be lost, so that the inputs do not warn
  p <- sv_params(dispSteps = 99, dispKernel = 1, iniMatAge = 1, fullMatAge = 1,
                 propaguleProd = 1, simulName = "long")
  sets <- data.frame(lddFreq = rep(0, 2000))
  parent <- Sys.getpid()
  # The signal is sent once the batch's second thread exists, so inside the
  # library: the checks and staging before it stay on R's thread.
  old <- options(Sporvel.threads = 1L)
  on.exit(options(old), add = TRUE)
  threads_of <- function(pid) {
    line <- grep("^Threads:", readLines(sprintf("/proc/%d/status", pid)), value = TRUE)
    as.integer(sub("^Threads:[[:space:]]*", "", line))
  }
  alone <- threads_of(parent)
  helper <- parallel::mcparallel({
    deadline <- Sys.time() + 60
    while (threads_of(parent) <= alone && Sys.time() < deadline) Sys.sleep(0.005)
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
