# The library refuses a call made while another one runs in the process: R's
# interrupt check runs event handlers (here a Tcl timer), which may call in.
# Loading tcltk changes how the session handles events and interrupts for
# the rest of its life, so the trial runs in an R process of its own.

guard_trial <- function() {
  example_run_dir <- function() {
    d <- tempfile("sporvel-guards-")
    dir.create(d)
    ex <- system.file("extdata", package = "Sporvel")
    file.copy(list.files(ex, full.names = TRUE), d)
    dir.create(file.path(d, "example"))
    d
  }
  migrate_in <- function(d, seed) {
    old <- setwd(d)
    on.exit(setwd(old))
    .C("svSetSeed", as.integer(seed), PACKAGE = "Sporvel")
    on.exit(.C("svSetSeed", -1L, PACKAGE = "Sporvel"), add = TRUE)
    out <- utils::capture.output(
      r <- .C("svMigrate", "example_params.txt", result = integer(1), PACKAGE = "Sporvel")$result
    )
    list(result = r, out = out,
         stats = readLines(file.path(d, "example", "example_stats.txt")),
         final = readLines(file.path(d, "example", "example_raster.asc")))
  }
  library(Sporvel)
  plain <- migrate_in(example_run_dir(), 5L)
  d <- example_run_dir()
  nested <- list()
  handler <- function() {
    # Waits, re-armed at every event check, until the outer run has started.
    if (!file.exists(file.path(d, "example", "example_stats.txt"))) {
      tcltk::tcl("after", 0, handler)
      return(invisible())
    }
    nested$migrate <<- .C("svMigrate", "example_params.txt", result = integer(1),
                          PACKAGE = "Sporvel")$result
    nested$validate <<- .C("validate", "points.txt", 1L, "iniDist.asc", 1L,
                           result = double(2), PACKAGE = "Sporvel")$result
  }
  suppressWarnings(tcltk::tcl("after", 0, handler))
  outer <- migrate_in(d, 5L)
  list(plain = plain, outer = outer, nested = nested, again = migrate_in(d, 5L))
}

test_that("a call from an event handler during a run is refused and changes nothing", {
  # Not requireNamespace(): loading tcltk here is what the child process avoids.
  skip_if_not(isTRUE(capabilities("tcltk")) && nzchar(system.file(package = "tcltk")), "no tcltk")
  script <- tempfile(fileext = ".R")
  result <- tempfile(fileext = ".rds")
  writeLines(c(paste("guard_trial <-", paste(deparse(guard_trial), collapse = "\n")),
               sprintf("saveRDS(guard_trial(), %s)", deparse(result))), script)
  libs <- paste(.libPaths(), collapse = .Platform$path.sep)
  status <- system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", shQuote(script)),
                    env = paste0("R_LIBS=", shQuote(libs)), stdout = FALSE, stderr = FALSE)
  expect_identical(status, 0L)
  r <- readRDS(result)

  expect_identical(r$plain$result, 4L)
  expect_identical(r$outer$result, 4L)
  expect_identical(r$nested$migrate, -1L)
  expect_identical(r$nested$validate, c(-1, -1))
  expect_true(any(r$outer$out ==
                    "Another Sporvel call is running in this process: svMigrate refused."))
  expect_true(any(r$outer$out ==
                    "Another Sporvel call is running in this process: validate refused."))
  expect_identical(r$outer$stats, r$plain$stats)
  expect_identical(r$outer$final, r$plain$final)
  # Once the run is over, calls are accepted again.
  expect_identical(r$again$stats, r$plain$stats)
})

test_that("sv_validate bounds nrClusters by the points and grid cells", {
  pts <- data.frame(x = c(0.5, 1.5), y = c(0.5, 0.5), cluster = c(1L, 2L))
  grid <- matrix(c(1L, 2L), 1)
  expect_error(sv_validate(pts, grid, nrClusters = 250000000L, seed = 1),
               "'nrClusters' = 250000000 is more than the points and grid cells (4) can hold.",
               fixed = TRUE)
  res <- suppressWarnings(sv_validate(pts, grid, nrClusters = 4L, seed = 1))
  expect_identical(unname(res[1]), 1)
})
