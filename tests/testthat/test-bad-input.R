# Arguments that reach the library through .C unchecked: the C side must
# answer each with its message and a failure, never a crash.

test_that("svMigrate refuses an empty or NA parameter file name", {
  out <- capture.output(r <- .C("svMigrate", "", result = integer(1), PACKAGE = "Sporvel"))
  expect_equal(r$result, -1L)
  expect_equal(out, c("Can't open parameter file ", "Sporvel simulation aborted..."))
  out <- capture.output(r <- .C("svMigrate", NA_character_, result = integer(1),
                                PACKAGE = "Sporvel"))
  expect_equal(r$result, -1L)
  expect_equal(out, c("Can't open parameter file NA", "Sporvel simulation aborted..."))
})

# Runs genClust in an empty scratch directory; returns what it printed and
# the files it left.
gen_clust_in_scratch <- function(rows, cols, name) {
  d <- scratch_dir()
  old <- setwd(d)
  on.exit(setwd(old))
  out <- capture.output(invisible(.C("genClust", rows, cols, 2L, 2L, 5L, name, name, name, name,
                                     NAOK = TRUE, PACKAGE = "Sporvel")))
  list(out = out, files = list.files(d))
}

test_that("genClust with empty names or impossible sizes reads and writes nothing", {
  r <- gen_clust_in_scratch(3L, 4L, "")
  expect_equal(r$out, "Can't open data file 1.asc")
  expect_length(r$files, 0)
  r <- gen_clust_in_scratch(-1L, 4L, "x")
  expect_equal(r$out, "Invalid grid size: -1 rows and 4 columns.")
  expect_length(r$files, 0)
  r <- gen_clust_in_scratch(NA_integer_, 4L, "x")
  expect_equal(r$out, "Invalid grid size: -2147483648 rows and 4 columns.")
  expect_length(r$files, 0)
})

test_that("validate with empty names or no points leaves both results at -1", {
  gen_clust_in_scratch(3L, 4L, "")  # leaves a valid grid size
  out <- capture.output(r <- .C("validate", "", 3L, "", 3L, result = double(2),
                                PACKAGE = "Sporvel"))
  expect_equal(r$result, c(-1, -1))
  expect_equal(out, "Can't open data file .")
  out <- capture.output(r <- .C("validate", "", NA_integer_, "", 3L, result = double(2),
                                NAOK = TRUE, PACKAGE = "Sporvel"))
  expect_equal(r$result, c(-1, -1))
  expect_equal(out, paste("Invalid number of data points (-2147483648) for data file :",
                          "it must be at least 1."))
})
