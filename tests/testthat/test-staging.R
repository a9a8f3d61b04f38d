# The grids a run records are the layers it was given, cell for cell, from
# double and integer values alike (no data as the library's -9999); the run
# takes them from memory and never writes over a file it reads.

test_that("recorded grid files hold the layers' values", {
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

# A run from R takes its grids from memory and hands its final grids back
# without reading them; the library run alone on the recorded parameter file
# (reading every file) must give the same files and grids, also without the
# memory to keep its inputs for later replicates (a budget of 0).
test_that("a run from SpatRasters equals the library's run on its recorded files", {
  skip_if_not_installed("terra")
  land <- small_landscape(2L)
  as_r <- function(g) sv_as_raster(g, crs = "EPSG:32632")
  hs <- terra::rast(lapply(land$hsMaps, as_r))
  p <- small_params(replicateNb = 2L, fullOutput = TRUE)
  for (budget in list(NULL, 0)) {
    old <- options(Sporvel.cache_mb = budget)
    d <- scratch_dir()
    run <- sv_migrate(p, as_r(land$iniDist), hs, as_r(land$barrier), dir = d, seed = 5,
                      verbose = FALSE, progress = FALSE)
    options(old)
    alone <- scratch_dir()
    dir.create(file.path(alone, "small"))
    file.copy(file.path(d, "small", "inputs"), file.path(alone, "small"), recursive = TRUE)
    res <- Sporvel:::in_dir(alone, function() Sporvel:::with_native_seed(5L, function() {
      utils::capture.output(r <- .C("svMigrate", "small/inputs/params.txt", result = integer(1),
                                    PACKAGE = "Sporvel")$result)
      r
    }))
    expect_equal(res, 2L)
    for (rep in c("small1", "small2")) {
      outs <- c(paste0(rep, "_raster.asc"), paste0(rep, "_stats.txt"),
                sprintf("%s_step_%d.asc", rep, c(101:103, 201:203)))
      expect_identical(unname(tools::md5sum(file.path(d, "small", outs))),
                       unname(tools::md5sum(file.path(alone, "small", outs))))
      from_file <- sv_read_grid(file.path(alone, "small", paste0(rep, "_raster.asc")))
      expect_identical(as.vector(terra::values(run$final[[rep]])),
                       as.double(t(unclass(from_file))))
    }
    expect_equal(terra::crs(run$final[[1]]), terra::crs(hs))
  }
})

# A run given an earlier run's recorded files back in another order (the
# same dir and name) runs on them in that order, and every file it was given
# stays as it was: its own record goes to a folder of its own.
test_that("a run given its recorded inputs back in another order leaves them intact", {
  land <- small_landscape(4L)
  p <- small_params()
  d <- scratch_dir()
  first <- sv_migrate(p, land$iniDist, land$hsMaps, land$barrier, dir = d, seed = 3,
                      verbose = FALSE, progress = FALSE)
  files <- first$files
  given <- unlist(files[c("iniDist", "hsMaps", "barrier")], use.names = FALSE)
  before <- tools::md5sum(given)
  # The last step's suitability, now first, leaves the initial cells unsuitable.
  expect_warning(again <- sv_migrate(p, files$iniDist, rev(files$hsMaps), files$barrier, dir = d,
                                     seed = 4, overwrite = TRUE, verbose = FALSE,
                                     progress = FALSE), "unsuitable")
  expect_identical(tools::md5sum(given), before)
  expect_warning(reversed <- sv_migrate(p, land$iniDist, rev(land$hsMaps), land$barrier,
                                        dir = scratch_dir(), seed = 4, verbose = FALSE,
                                        progress = FALSE), "unsuitable")
  expect_identical(run_outcome(again), run_outcome(reversed))
  # The record holds the order run, and runs again as the same run.
  expect_identical(unname(tools::md5sum(again$files$hsMaps)), unname(rev(before[2:5])))
  expect_false(any(again$files$hsMaps %in% given))
})

# Without a record the run writes no input grid, and its results are those
# of the run that records them.
test_that("a run without a record writes no input grid and runs alike", {
  land <- small_landscape(2L)
  p <- small_params(replicateNb = 2L)
  with_record <- sv_migrate(p, land$iniDist, land$hsMaps, land$barrier, dir = scratch_dir(),
                            seed = 8, verbose = FALSE, progress = FALSE)
  d <- scratch_dir()
  without <- sv_migrate(p, land$iniDist, land$hsMaps, land$barrier, dir = d, seed = 8,
                        record = FALSE, verbose = FALSE, progress = FALSE)
  expect_identical(run_outcome(without), run_outcome(with_record))
  expect_identical(list.files(file.path(d, "small", "inputs"), pattern = "[.]asc$"), character(0))
  expect_null(without$files$hsMaps)
  expect_true(all(file.exists(with_record$files$hsMaps)))
  expect_error(sv_migrate(p, land$iniDist, land$hsMaps, land$barrier, record = NA),
               "record")
})
