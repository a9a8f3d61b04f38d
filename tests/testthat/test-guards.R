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

test_that("a call from an event handler during a run is refused and changes nothing", {
  skip_if_not(suppressWarnings(requireNamespace("tcltk", quietly = TRUE)), "no tcltk")
  plain <- migrate_in(example_run_dir(), 5L)
  expect_identical(plain$result, 4L)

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

  expect_identical(outer$result, 4L)
  expect_identical(nested$migrate, -1L)
  expect_identical(nested$validate, c(-1, -1))
  expect_true(any(outer$out ==
                    "Another Sporvel call is running in this process: svMigrate refused."))
  expect_true(any(outer$out ==
                    "Another Sporvel call is running in this process: validate refused."))
  expect_identical(outer$stats, plain$stats)
  expect_identical(outer$final, plain$final)
  # Once the run is over, calls are accepted again.
  expect_identical(migrate_in(d, 5L)$stats, plain$stats)
})
