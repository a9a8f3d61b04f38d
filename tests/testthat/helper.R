# Shared setup for the R tests: paths to the example landscape and a scratch
# directory per test.
example_dir <- function() system.file("extdata", package = "Sporvel")

scratch_dir <- function() {
  d <- tempfile("sporvel-")
  dir.create(d)
  d
}
