test_that("a matrix is written in the library's format and read back unchanged", {
  m <- matrix(c(0L, 1L, NA, -5L, 1000L, 2147483647L), 2, 3)
  f <- file.path(scratch_dir(), "g.asc")
  sv_write_grid(m, f, xllcorner = 600000.5, yllcorner = -20, cellsize = 25, nodata = -9999)
  expect_identical(readLines(f)[7:8], c("0 -9999 1000 ", "1 -5 2147483647 "))
  expect_identical(readLines(f)[1:6], c("ncols 3", "nrows 2", "xllcorner 600000.500000000",
                                        "yllcorner -20.000000000", "cellsize 25.000000000",
                                        "NODATA_value -9999"))
  g <- sv_read_grid(f)
  expect_s3_class(g, "sv_grid")
  expect_identical(as.matrix(g), m)
  expect_identical(attributes(g)[c("xllcorner", "yllcorner", "cellsize", "nodata")],
                   list(xllcorner = 600000.5, yllcorner = -20, cellsize = 25, nodata = -9999L))
  # Written again, the grid keeps its georeference.
  f2 <- file.path(scratch_dir(), "g2.asc")
  sv_write_grid(g, f2)
  expect_identical(readLines(f2), readLines(f))
})

test_that("values are rounded halves away from zero and must fit 32 bits", {
  m <- matrix(c(0.5, -0.5, 2.5, -2.5, 1.4999, NaN), 1)
  f <- file.path(scratch_dir(), "g.asc")
  sv_write_grid(m, f)
  expect_identical(as.vector(as.matrix(sv_read_grid(f))), c(1L, -1L, 3L, -3L, 1L, NA))
  expect_identical(as.vector(as.matrix(sv_grid(matrix(c(TRUE, FALSE))))), c(1L, 0L))

  bad <- list(
    list(matrix(c(1, Inf), 1), "Cell \\[1, 2\\] of 'x' is infinite"),
    list(matrix(c(1, 2, 3, 3e9), 2), "Cell \\[2, 2\\] of 'x' \\(3000000000\\) is outside"),
    list(matrix(c(1, -2147483647.6), 1), "outside the 32-bit integer range"),
    list(matrix("a"), "'x' must hold numbers"),
    list(1:3, "'x' must be a matrix or a SpatRaster")
  )
  for (case in bad) expect_error(sv_write_grid(case[[1]], f), case[[2]])
  expect_error(sv_write_grid(matrix(1), f, cellsize = 0), "'cellsize' must be above 0")
  expect_error(sv_write_grid(matrix(1), f, nodata = 0.5), "'nodata' must be a single whole")
  expect_error(sv_write_grid(matrix(1), f, nodata = 0), "'nodata' must be -9999")
})

test_that("the no-data value comes from the library, and a grid is written with it", {
  expect_identical(sv_no_data(), -9999L)
  f <- file.path(scratch_dir(), "g.asc")
  # Cells written row after row, as the runs' inputs are, and doubles.
  for (values in list(c(1L, NA, 3L, 4L), c(1, NA, 3, 4))) {
    .Call(Sporvel:::svr_write_grid, f, values, c(2L, 2L), c(0, 0, 1, 0), TRUE)
    expect_identical(readLines(f)[6:8], c("NODATA_value -9999", "1 -9999 ", "3 4 "))
  }
  # A grid that holds another no-data value (one made by an older version)
  # takes the library's.
  old <- structure(matrix(c(1L, NA), 1), xllcorner = 0, yllcorner = 0, cellsize = 1,
                   nodata = -1L, class = "sv_grid")
  expect_identical(attr(sv_grid(old), "nodata"), -9999L)
  sv_write_grid(old, f)
  expect_identical(readLines(f)[6:7], c("NODATA_value -9999", "1 -9999 "))
})

test_that("the reader accepts what the library accepts", {
  d <- scratch_dir()
  # Only -9999 is no data: the header's -1 is a value like any other.
  header <- c("NCOLS 3", "NRows 2", "XLLCORNER 1", "yllcorner 2", "CellSize 10",
              "nodata_value -1")
  layouts <- list(
    one_per_row = c(header, "1 -1 3", "4 -9999 6"),
    single_line = c(header, "1 -1 3 4 -9999 6"),
    spread = c(header, "1", "-1 3 4", "-9999", "6 7 8")
  )
  expected <- matrix(c(1L, 4L, -1L, NA, 3L, 6L), 2)
  for (name in names(layouts)) {
    f <- file.path(d, paste0(name, ".asc"))
    writeLines(layouts[[name]], f)
    g <- sv_read_grid(f)
    expect_identical(as.matrix(g), expected, info = name)
    expect_identical(attr(g, "nodata"), -9999L)
    rows <- .Call(Sporvel:::svr_read_grid, f, TRUE, FALSE)
    expect_identical(rows$values, as.vector(t(expected)), info = name)
    reals <- .Call(Sporvel:::svr_read_grid, f, TRUE, TRUE)
    expect_identical(reals$values, as.double(t(expected)), info = name)
  }
  f <- file.path(d, "crlf.asc")
  writeBin(charToRaw(paste0(paste(c(header, "1 -1 3", "4 -9999 6"), collapse = "\r\n"), "\r\n")),
           f)
  expect_identical(as.matrix(sv_read_grid(f)), expected)
})

test_that("a grid file is refused exactly as the library refuses it", {
  d <- scratch_dir()
  header <- c("ncols 2", "nrows 2", "xllcorner 0", "yllcorner 0", "cellsize 1",
              "NODATA_value -9999")
  cases <- list(
    list(c(header[c(2, 1, 3:6)], "1 2", "3 4"), "'ncols' expected in data file %s."),
    list(c(header[1:2], "xllcenter 0", header[4:6], "1 2", "3 4"),
         "'xllcorner' expected in data file %s"),
    list(c(header[1:5], "1 2", "3 4"), "'NODATA_value' expected in data file %s"),
    list(c(header, "1 2", "3"), "Invalid value in data file %s"),
    list(c(header, "1 0.5", "3 4"), "Invalid value in data file %s"),
    list(c(header, "1 2", "3 4000000000"), "Invalid value in data file %s"),
    # The header announces more cells than the file can hold.
    list(c("ncols 100000", "nrows 100000", header[3:6], "1 2"), "Invalid value in data file %s")
  )
  for (case in cases) {
    f <- file.path(d, "bad.asc")
    writeLines(case[[1]], f)
    err <- expect_error(sv_read_grid(f), class = "sv_error")
    expect_identical(conditionMessage(err), sprintf(case[[2]], f))
    # The same message as when a run reads the file.
    expect_identical(err$status$status, "failed")
  }
  # The status of the last call says how it ended, with its last line.
  status <- Sporvel:::native_status()
  expect_identical(status[c("status", "message")],
                   list(status = "failed", message = sprintf(cases[[length(cases)]][[2]], f)))
  writeLines(c(header, "1 2", "3 4"), f)
  sv_read_grid(f)
  expect_identical(Sporvel:::native_status()$status, "ok")
  missing <- file.path(d, "none.asc")
  expect_error(sv_read_grid(missing), sprintf("Can't open data file %s", missing), fixed = TRUE,
               class = "sv_error")
  # Accepted as the library accepts: a size with a fraction stops at its
  # point, a corner that is no number reads as 0.
  f <- file.path(d, "odd.asc")
  writeLines(c("ncols 2.5", header[2:4], "cellsize big", header[6], "1 2", "3 4"), f)
  g <- sv_read_grid(f)
  expect_identical(as.matrix(g), matrix(c(1L, 3L, 2L, 4L), 2))
  expect_identical(attr(g, "cellsize"), 0)
})

test_that("the writer's failure is the library's message", {
  f <- file.path(scratch_dir(), "no-such-dir", "g.asc")
  err <- expect_error(sv_write_grid(matrix(1L), f), class = "sv_error")
  expect_identical(conditionMessage(err), sprintf("Can't open data file %s for writing.", f))
})

test_that("a SpatRaster goes in and comes out with its georeference", {
  skip_if_not_installed("terra")
  r <- terra::rast(nrows = 4, ncols = 5, xmin = 1000, xmax = 1500, ymin = 2000, ymax = 2400,
                   crs = "")
  terra::values(r) <- c(1:18, NA, 20)
  f <- file.path(scratch_dir(), "r.asc")
  sv_write_grid(r, f)
  g <- sv_read_grid(f)
  expect_identical(as.matrix(g), matrix(c(1:18, NA, 20L), 4, 5, byrow = TRUE))
  expect_identical(attributes(g)[c("xllcorner", "yllcorner", "cellsize")],
                   list(xllcorner = 1000, yllcorner = 2000, cellsize = 100))
  back <- sv_read_grid(f, as = "SpatRaster")
  expect_s4_class(back, "SpatRaster")
  expect_equal(as.vector(terra::ext(back)), as.vector(terra::ext(r)))
  expect_equal(terra::values(back), terra::values(r))
  expect_identical(sv_grid(sv_as_raster(g)), g)

  stack <- c(r, r)
  expect_error(sv_write_grid(stack, f), "2 layers cannot be one grid")
  oblong <- terra::rast(nrows = 4, ncols = 5, xmin = 0, xmax = 5, ymin = 0, ymax = 8, crs = "")
  terra::values(oblong) <- 1
  expect_error(sv_write_grid(oblong, f), "needs square cells")
})

test_that("writing and reading a large grid is fast", {
  m <- matrix(sample(c(0:1000, NA), 1e6, replace = TRUE), 1000)
  f <- file.path(scratch_dir(), "big.asc")
  write_time <- system.time(sv_write_grid(m, f))[["elapsed"]]
  read_time <- system.time(g <- sv_read_grid(f))[["elapsed"]]
  expect_identical(as.matrix(g), m)
  expect_lt(write_time, 5)
  expect_lt(read_time, 5)
})

test_that("a header's NODATA_value changes neither a run nor what R reads of its outputs", {
  # Suitability grids whose header declares 0, unsuitable cells among their
  # values: a run on them is the run on the same cells declared -9999, and
  # its final map has NA at the real no-data cells alone, its unoccupied
  # cells holding their state code.
  land <- small_landscape()
  d <- scratch_dir()
  files <- list(iniDist = file.path(d, "i.asc"), barrier = file.path(d, "b.asc"),
                hsMaps = file.path(d, c("h1.asc", "h2.asc")),
                zero = file.path(d, c("z1.asc", "z2.asc")))
  sv_write_grid(land$iniDist, files$iniDist)
  sv_write_grid(land$barrier, files$barrier)
  for (j in 1:2) {
    sv_write_grid(land$hsMaps[[j]], files$hsMaps[j])
    text <- readLines(files$hsMaps[j])
    expect_identical(text[6], "NODATA_value -9999")
    text[6] <- "NODATA_value 0"
    writeLines(text, files$zero[j])
  }
  run_on <- function(hs) {
    sv_migrate(small_params(), files$iniDist, hs, files$barrier, dir = scratch_dir(), seed = 5,
               verbose = FALSE)
  }
  reference <- run_on(files$hsMaps)
  zero <- run_on(files$zero)
  expect_identical(zero$stats, reference$stats)
  expect_identical(without_run_time(zero$summary), without_run_time(reference$summary))

  no_data <- is.na(unclass(land$hsMaps[[1]]))
  final <- as.matrix(zero$final[[1]])
  expect_identical(is.na(final), no_data)
  expect_true(any(final == 0L, na.rm = TRUE))
  expect_identical(final, as.matrix(reference$final[[1]]))
  out <- zero$files$outputs[[1]]$final
  expect_identical(readLines(out)[6], "NODATA_value -9999")
  expect_identical(as.matrix(sv_read_grid(out)), final)
})
