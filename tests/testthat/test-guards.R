# The library refuses a call made while another one runs in the process: R's
# interrupt check runs event handlers (here a Tcl timer), which may call in.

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

# The Tcl timer runs in a separate R process: once tcltk is loaded, R loses
# the SIGINT that test-interrupt.R sends (a plain R loop too), so tcltk must
# not be loaded into the test session.
nested_call_script <- function(d, seed, out) {
  sprintf('
    d <- "%s"
    library(Sporvel)
    .C("svSetSeed", %dL, PACKAGE = "Sporvel")
    setwd(d)
    nested <- list()
    handler <- function() {
      # Re-armed at every event check until the outer run has started.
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
    log <- utils::capture.output(
      outer <- .C("svMigrate", "example_params.txt", result = integer(1),
                  PACKAGE = "Sporvel")$result)
    saveRDS(list(outer = outer, nested = nested, log = log), "%s")
  ', d, seed, out)
}

test_that("a call from an event handler during a run is refused and changes nothing", {
  # Checked without loading tcltk here, for the reason above.
  skip_if_not(isTRUE(capabilities("tcltk")) && nzchar(system.file(package = "tcltk")), "no tcltk")
  plain <- migrate_in(example_run_dir(), 5L)
  expect_identical(plain$result, 4L)

  d <- example_run_dir()
  script <- file.path(d, "nested.R")
  out <- file.path(d, "nested.rds")
  writeLines(nested_call_script(d, 5L, out), script)
  status <- system2(file.path(R.home("bin"), "Rscript"), shQuote(script), stdout = FALSE,
                    stderr = FALSE, env = paste0("R_LIBS=", paste(.libPaths(), collapse = .Platform$path.sep)))
  expect_identical(status, 0L)
  r <- readRDS(out)
  expect_identical(r$outer, 4L)
  expect_identical(r$nested$migrate, -1L)
  expect_identical(r$nested$validate, c(-1, -1))
  expect_true(any(r$log == "Another Sporvel call is running in this process: svMigrate refused."))
  expect_true(any(r$log == "Another Sporvel call is running in this process: validate refused."))
  expect_identical(readLines(file.path(d, "example", "example_stats.txt")), plain$stats)
  expect_identical(readLines(file.path(d, "example", "example_raster.asc")), plain$final)
  # Once the run is over, calls are accepted again.
  expect_identical(migrate_in(d, 5L)$stats, plain$stats)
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
