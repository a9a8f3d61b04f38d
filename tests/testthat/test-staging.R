# The grids a run stages are the layers it was given, cell for cell, from
# double and integer values alike (no data as the library's -9999).

test_that("staged grid files hold the layers' values", {
  hs <- matrix(c(0, 7, 1000, NA, 250, 999, 1, 2, 3, 4, 5, 6, -0, 500, 8, 9), 4)
  ini <- matrix(c(1, 0, 0, NA, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0), 4)
  p <- sv_params(dispSteps = 1, dispKernel = 0.5, iniMatAge = 1, fullMatAge = 1)
  for (as_int in c(FALSE, TRUE)) {
    h <- if (as_int) matrix(as.integer(hs), 4) else hs
    run <- sv_migrate(p, iniDist = ini, hsMaps = list(h), dir = tempfile(), seed = 1,
                      verbose = FALSE, progress = FALSE)
    staged_hs <- sv_read_grid(run$files$hsMaps[1])
    staged_ini <- sv_read_grid(run$files$iniDist)
    expect_identical(unclass(staged_hs)[seq_len(16)], as.integer(hs))
    expect_identical(unclass(staged_ini)[seq_len(16)], as.integer(ini))
    expect_identical(attr(staged_hs, "nodata"), -9999L)
  }
})
