# Output grids that GIS tools open with their CRS: the inputs' CRS as a .prj
# beside ASCII outputs, and GeoTIFF outputs.

utm32 <- "EPSG:32632"

run_small <- function(..., land = small_landscape(), seed = 1, dir = scratch_dir()) {
  sv_migrate(small_params(), land$iniDist, land$hsMaps, land$barrier, dir = dir, seed = seed,
             verbose = FALSE, ...)
}
crs_name <- function(file) terra::crs(terra::rast(file), describe = TRUE)$name

small_rasters <- function() {
  land <- small_landscape()
  as_r <- function(g) {
    r <- sv_as_raster(g)
    terra::crs(r) <- utm32
    r
  }
  list(iniDist = as_r(land$iniDist), hsMaps = terra::rast(lapply(land$hsMaps, as_r)),
       barrier = as_r(land$barrier))
}

test_that("ASCII outputs carry the CRS of the inputs in a .prj", {
  skip_if_not_installed("terra")
  run <- run_small(land = small_rasters(), fullOutput = TRUE)
  out <- run$files$outputs$small
  for (f in c(out$final, out$steps[c(1, 6)])) {
    expect_identical(crs_name(f), "WGS 84 / UTM zone 32N")
  }
  # A .prj beside an input file reaches every output as it is.
  d <- scratch_dir()
  ex <- example_dir()
  file.copy(list.files(ex, full.names = TRUE), d)
  prj <- "PROJCS[\"made up\"]\r\n"
  writeBin(charToRaw(prj), file.path(d, "barrier.prj"))
  run <- sv_migrate(file.path(d, "example_params.txt"), iniDist = file.path(d, "iniDist.asc"),
                    hsMaps = file.path(d, sprintf("hs%d.asc", 1:4)),
                    barrier = file.path(d, "barrier.asc"), dir = scratch_dir(), seed = 1,
                    verbose = FALSE, fullOutput = TRUE, envChgSteps = 4)
  out <- run$files$outputs$example
  for (f in c(out$final, out$steps)) {
    expect_identical(readBin(sub("[.]asc$", ".prj", f), "raw", 100), charToRaw(prj))
  }
})

test_that("GeoTIFF outputs hold the ASCII run's cells, no data and the inputs' CRS", {
  skip_if_not("gtiff" %in% sv_grid_formats())
  land <- small_rasters()
  asc <- run_small(land = land, fullOutput = TRUE)
  d <- scratch_dir()
  tif <- run_small(land = land, fullOutput = TRUE, format = "gtiff", dir = d)
  out <- tif$files$outputs$small
  expect_match(c(out$final, out$steps), "[.]tif$")
  expect_true(all(file.exists(c(out$final, out$steps))))
  expect_false(any(file.exists(sub("[.]tif$", ".asc", c(out$final, out$steps)))))
  expect_identical(tif$stats, asc$stats)
  expect_identical(terra::values(tif$final$small), terra::values(asc$final$small))
  expect_identical(terra::values(tif$steps$small), terra::values(asc$steps$small))
  r <- terra::rast(out$final)
  expect_identical(crs_name(out$final), "WGS 84 / UTM zone 32N")
  expect_identical(as.vector(terra::ext(r)), as.vector(terra::ext(asc$final$small)))
  expect_identical(terra::values(r), terra::values(terra::rast(asc$files$outputs$small$final)))
  expect_true(anyNA(terra::values(r)))
  # Read back later, from the files.
  again <- sv_read_run(d)
  expect_identical(terra::values(again$final$small), terra::values(asc$final$small))
  expect_identical(names(again$steps$small), names(asc$steps$small))

  # Grid inputs (no CRS): the final grids as sv_grids, as with ASCII.
  plain_asc <- run_small(seed = 3)
  plain_tif <- run_small(seed = 3, format = "gtiff")
  expect_identical(unclass(plain_tif$final$small), unclass(plain_asc$final$small))
  expect_identical(attr(plain_tif$final$small, "xllcorner"), 500000)
  expect_error(run_small(format = "png"), "'format' must be \"asc\" or \"gtiff\"")
})

test_that("sv_migrate_many writes its runs' grids in the format asked for", {
  skip_if_not("gtiff" %in% sv_grid_formats())
  skip_if_not_installed("future")
  old_plan <- future::plan(future::sequential)
  on.exit(future::plan(old_plan), add = TRUE)
  land <- small_landscape()
  runs <- sv_migrate_many(small_params(), land$iniDist, land$hsMaps, land$barrier, n = 2,
                          seeds = 1:2, dir = scratch_dir(), format = "gtiff", fullOutput = TRUE)
  finals <- vapply(runs$runs, function(r) r$files$outputs$small$final, "")
  expect_match(finals, "[.]tif$")
  ref <- run_small(seed = 2, fullOutput = TRUE)
  expect_identical(unclass(runs$runs[[2]]$final$small), unclass(ref$final$small))
  # Frequencies read the GeoTIFF step grids.
  occ <- sv_occupancy(runs, steps = "all")
  expect_identical(names(occ), c(sprintf("step_%d", c(101:103, 201:203)), "final"))
})

test_that("the .C entry point reads GeoTIFF inputs standing in for missing ASCII grids", {
  skip_if_not("gtiff" %in% sv_grid_formats())
  ex <- example_dir()
  run_in <- function(work) {
    dir.create(file.path(work, "example"), recursive = TRUE, showWarnings = FALSE)
    old <- setwd(work)
    on.exit(setwd(old))
    .C("svSetSeed", 1L, PACKAGE = "Sporvel")
    on.exit(.C("svSetSeed", -1L, PACKAGE = "Sporvel"), add = TRUE)
    capture.output(r <- .C("svMigrate", "example_params.txt", result = integer(1),
                           PACKAGE = "Sporvel"))
    r$result
  }
  asc <- scratch_dir()
  file.copy(list.files(ex, full.names = TRUE), asc)
  expect_identical(run_in(asc), 4L)
  tif <- scratch_dir()
  file.copy(list.files(ex, full.names = TRUE), tif)
  for (f in c("iniDist", "barrier", sprintf("hs%d", 1:4))) {
    terra::writeRaster(terra::rast(file.path(tif, paste0(f, ".asc"))),
                       file.path(tif, paste0(f, ".tif")), datatype = "INT2S")
    unlink(file.path(tif, paste0(f, ".asc")))
  }
  expect_identical(run_in(tif), 4L)
  for (f in c("example_raster.asc", "example_stats.txt")) {
    expect_identical(readLines(file.path(tif, "example", f)), readLines(file.path(asc, "example", f)))
  }
})

test_that("a parameter file's grid may be a raster beside its missing .asc, as the library reads it", {
  skip_if_not_installed("terra")
  d <- scratch_dir()
  file.copy(list.files(example_dir(), full.names = TRUE), d)
  plain <- sv_migrate(file.path(d, "example_params.txt"), dir = scratch_dir(), seed = 4,
                      verbose = FALSE)
  # The initial distribution and a suitability grid as GeoTIFF only.
  for (name in c("iniDist", "hs2")) {
    r <- terra::rast(file.path(d, paste0(name, ".asc")))
    terra::writeRaster(r, file.path(d, paste0(name, ".tif")), datatype = "INT4S",
                       NAflag = -9999)
    unlink(file.path(d, paste0(name, ".asc")))
  }
  expect_identical(Sporvel:::param_file_input(sv_read_params(file.path(d, "example_params.txt")),
                                             "hs", "2.asc"),
                   file.path(d, "hs2.tif"))
  run <- sv_migrate(file.path(d, "example_params.txt"), dir = scratch_dir(), seed = 4,
                    verbose = FALSE)
  expect_identical(run$stats, plain$stats)
  expect_identical(as.vector(terra::values(run$final$example)),
                   as.vector(terra::values(sv_as_raster(plain$final$example))))
})
