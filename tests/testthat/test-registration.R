test_that("the native routines are registered for .C", {
  routines <- getDLLRegisteredRoutines("Sporvel")$.C
  expect_setequal(names(routines), c("svMigrate", "genClust", "validate", "svSetSeed",
                                        "svSetThreads", "svSetCacheBudget", "svSetOutputFormat"))
})

test_that("svMigrate reports a missing parameter file as a failure", {
  out <- capture.output(r <- .C("svMigrate", file.path(tempdir(), "no-such-file.txt"),
                                result = integer(1), PACKAGE = "Sporvel"))
  expect_equal(r$result, -1L)
  expect_match(out[length(out)], "simulation aborted", fixed = TRUE)
})
