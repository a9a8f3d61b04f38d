# How sv_migrate() reads what a study brings: suitability on other scales
# and with a loss threshold, inputs that cannot mean what was meant,
# distances in map units, vector outlines, multi-layer files, the CRS of the
# results, the run's time and its progress.

geo <- list(xllcorner = 500000, yllcorner = 100000, cellsize = 250)
utm <- "EPSG:32632"
grid_of <- function(m) do.call(sv_grid, c(list(m), geo))
quiet_run <- function(..., seed = 3) sv_migrate(..., dir = scratch_dir(), seed = seed, verbose = FALSE)
staged_hs <- function(run, j = 1L) as.vector(t(sv_read_grid(run$files$hsMaps[j])))
final_codes <- function(run) as.vector(Sporvel:::state_codes(run$final[[1]]))
plain <- function(g) matrix(as.vector(g), nrow(g))
ldd_params <- function(...) Sporvel:::update_params(small_params(), list(...))

# A 6 x 8 landscape: a population in the west, suitability that declines
# over two steps but (in thousandths) never reaches 0 where the species can
# live, and a no-data corner.
sdm <- function() {
  p1 <- matrix(rep(seq(0.9, 0.3, length.out = 8), each = 6), 6)
  p1[1, 8] <- NA
  ini <- `[<-`(matrix(0L, 6, 8), 3:4, 1:2, 1L)
  ini[1, 8] <- NA
  list(ini = ini, probs = list(p1, p1 * 0.2))
}
sdm_params <- function(...) {
  sv_params(dispSteps = 2, dispKernel = c(1, 0.5), iniMatAge = 1, fullMatAge = 1, ...)
}

test_that("hsScale multiplies and rounds halves up, lossBelow zeroes what is below it first", {
  skip_if_not_installed("terra")
  # value given, hsScale, lossBelow, value the run reads
  cases <- list(
    list(0.2, 1000, 0, 200), list(0.0004, 1000, 0, 0), list(0.0006, 1000, 0, 1),
    list(0.15, 1000, 0.2, 0), list(0.2, 1000, 0.2, 200), list(0.999, 1000, 0.5, 999),
    list(150, NULL, 200, 0), list(200, NULL, 200, 200), list(999.5, 1, 0, 1000),
    list(5004, 0.1, 0, 500), list(5005, 0.1, 0, 501), list(45, 10, 0, 450)
  )
  for (k in seq_along(cases)) {
    cs <- cases[[k]]
    hs <- matrix(cs[[1]], 3, 4)
    hs[1, 1] <- 0
    hs[3, 4] <- NA
    ini <- `[<-`(matrix(0L, 3, 4), 2, 2, 1L)
    # (Some leave the initial cell unsuitable, which warns.)
    as_matrix <- suppressWarnings(quiet_run(sdm_params(), ini, list(hs), hsScale = cs[[2]],
                                            lossBelow = cs[[3]]))
    expect_equal(staged_hs(as_matrix)[c(1, 5, 12)], c(0, cs[[4]], NA), info = paste("case", k))
    # A SpatRaster's cells (held outside R) are read the same way.
    r <- terra::rast(hs, crs = utm)
    as_raster <- suppressWarnings(quiet_run(sdm_params(), ini, r, hsScale = cs[[2]],
                                            lossBelow = cs[[3]]))
    expect_equal(staged_hs(as_raster), staged_hs(as_matrix), info = paste("raster case", k))
  }
})

test_that("probabilities with hsScale run as their thousandths; a file named twice is read once", {
  skip_if_not_installed("terra")
  land <- sdm()
  thousandths <- lapply(land$probs, function(g) round(g * 1000))
  # (Nothing can be lost in these, which warns: see below.)
  ref <- suppressWarnings(quiet_run(sdm_params(), land$ini, thousandths))
  scaled <- suppressWarnings(quiet_run(sdm_params(), land$ini, land$probs, hsScale = 1000))
  expect_identical(scaled$stats, ref$stats)
  expect_identical(final_codes(scaled), final_codes(ref))
  # The same GeoTIFF for both steps: its cells are scaled once, not twice.
  tif <- file.path(scratch_dir(), "p.tif")
  terra::writeRaster(terra::rast(land$probs[[1]], crs = utm), tif)
  twice <- suppressWarnings(quiet_run(sdm_params(), terra::rast(land$ini, crs = utm), c(tif, tif),
                                      hsScale = 1000))
  expect_equal(staged_hs(twice, 2L), staged_hs(twice, 1L))
  expect_equal(max(staged_hs(twice, 2L), na.rm = TRUE), 900)
})

test_that("suitability that never reaches 0 warns that nothing can be lost; lossBelow removes", {
  land <- sdm()
  expect_warning(run <- quiet_run(sdm_params(), land$ini, land$probs, hsScale = 1000),
                 paste0("No suitability grid has an unsuitable cell (0 or NA) where the species ",
                        "can live, so no population can ever be lost"), fixed = TRUE)
  expect_equal(run$summary$totDecolonized, 0L)
  # Below 0.1 (the second step's east) the cells become 0: populations there
  # are lost, and nothing warns.
  expect_silent(lost <- quiet_run(sdm_params(), land$ini, land$probs, hsScale = 1000,
                                  lossBelow = 0.1))
  expect_gt(lost$summary$totDecolonized, 0L)
  expect_lt(lost$summary$occupiedCount, run$summary$occupiedCount)
  # A threshold of the library counts too, and so does no data where the
  # species can live.
  expect_silent(quiet_run(sdm_params(rcThreshold = 300), land$ini, land$probs, hsScale = 1000))
  with_gap <- land$probs
  with_gap[[2]][6, 8] <- NA
  expect_silent(quiet_run(sdm_params(), land$ini, with_gap, hsScale = 1000))
  # Full suitability wherever the species can live: nothing declines, and
  # nothing is expected to be lost.
  full <- lapply(land$probs, function(m) ifelse(is.na(m), NA, 1000))
  expect_silent(quiet_run(sdm_params(), land$ini, full))
})

test_that("bad hsScale and lossBelow values, and refused scales, say what to do", {
  land <- sdm()
  run <- function(hs = land$probs, ...) quiet_run(sdm_params(), land$ini, hs, ...)
  thousandths <- lapply(land$probs, function(g) g * 1000)
  cases <- list(
    list(args = list(hsScale = 0), msg = "'hsScale' must be above 0, not 0."),
    list(args = list(hsScale = "1000"), msg = "'hsScale' must be a single finite number"),
    list(args = list(hsScale = 1000, lossBelow = -1), msg = "'lossBelow' must be from 0 to"),
    list(args = list(hs = thousandths, lossBelow = 0.2),
         msg = paste0("'lossBelow' (0.2) is below 1, but suitability without 'hsScale' is in ",
                      "whole thousandths, so it would change nothing: give it in thousandths ",
                      "(200), or give hsScale = 1000")),
    list(args = list(hsScale = 1000, lossBelow = 2),
         msg = "'lossBelow' (2, x hsScale = 2000) is above full suitability (1000)"),
    # Refused values with the hint of their scale.
    list(args = list(),
         msg = paste0("but cell [1, 1] holds 0.9 (row, column counted from 1 at the north-west ",
                      "corner); 47 such cells in all. Its values lie from 0 to 1: multiply them ",
                      "by 1000 and round (or give hsScale = 1000).")),
    list(args = list(hs = thousandths),
         msg = paste0("but cell [1, 2] holds 814.285714285714 (row, column counted from 1 at the north-west ",
                      "corner); 36 such cells in all. Its values lie from 0 to 1000 but are not ",
                      "all whole numbers: round them, as round(x) (or give hsScale = 1, which ",
                      "rounds).")),
    list(args = list(hs = lapply(land$probs, function(g) round(g * 10000))),
         msg = paste0("If its values are ten-thousandths (0 to 10000), divide them by 10 and ",
                      "round (or give hsScale = 0.1).")),
    list(args = list(hs = thousandths, lossBelow = 100),
         msg = paste0("or NA (no data) after lossBelow = 100, but cell [1, 2] holds ",
                      "814.285714285714 (row, column counted from 1 at the north-west corner); 36 ",
                      "such cells in all. Its values lie from 0 to 1000 but are not all whole")),
    # After a scale the message names it and gives no other hint.
    list(args = list(hs = lapply(land$probs, function(g) round(g * 100)), hsScale = 1000),
         msg = paste0("or NA (no data) after hsScale = 1000, but cell [1, 1] holds 90000 (row, ",
                      "column counted from 1 at the north-west corner); 47 such cells in all."))
  )
  for (k in seq_along(cases)) {
    expect_error(do.call(run, cases[[k]]$args), cases[[k]]$msg, fixed = TRUE,
                 info = paste("case", k))
  }
  expect_error(run(hsScale = 1000, progress = "loud"),
               "'progress' must be TRUE, FALSE or \"show\", not \"loud\".", fixed = TRUE)
})

test_that("inputs that cannot mean what was meant warn or stop before the run", {
  land <- small_landscape()
  ini <- plain(land$iniDist)
  on_barrier <- ini
  on_barrier[] <- ifelse(is.na(ini), NA, 0L)
  on_barrier[3:4, 9] <- 1L
  zero_start <- land$hsMaps
  zero_start[[1]][5:7, 3:5] <- 0L
  all_na <- land$hsMaps
  all_na[[2]][] <- NA
  cases <- list(
    list(what = "error", ini = ifelse(is.na(ini), NA, 0L),
         msg = paste0("'iniDist' marks no cell present (1): the run would have no population. ",
                      "Give at least one cell of 1.")),
    list(what = "error", ini = matrix(NA_integer_, 12, 15),
         msg = "'iniDist' marks no cell present (1)"),
    list(what = "error", ini = on_barrier,
         msg = paste0("Every cell that 'iniDist' marks present (2) is a barrier cell, where ",
                      "populations are removed at the start: the run would have no population. ",
                      "Check 'barrier' against 'iniDist'.")),
    list(what = "warning", hs = zero_start,
         msg = paste0("Every cell that 'iniDist' marks present (9) is unsuitable in ",
                      "'hsMaps[[1]]' (0, NA): all of them send seeds during the first step and ",
                      "are lost at its end.")),
    list(what = "warning", hs = all_na,
         msg = paste0("'hsMaps[[2]]' holds no data at all (every cell NA): the run reads it as ",
                      "unsuitable everywhere, so every population is lost in that step.")),
    # Metres typed as cells.
    list(what = "warning", params = ldd_params(lddMinDist = 1000, lddMaxDist = 5000),
         msg = paste0("'lddMaxDist' (5000 cells) is longer than the grid's diagonal (12 x 15 ",
                      "cells: 19); no long-distance seed can land on the grid. Distances count ",
                      "cells; for map units (such as metres) give sv_map_dist(5000).")),
    list(what = "warning", params = ldd_params(lddMinDist = 2, lddMaxDist = 40),
         msg = "cells: 19); the long-distance seeds sent farther never land on it.")
  )
  for (k in seq_along(cases)) {
    cs <- cases[[k]]
    go <- function() {
      quiet_run(if (is.null(cs$params)) small_params() else cs$params,
                if (is.null(cs$ini)) land$iniDist else grid_of(cs$ini),
                if (is.null(cs$hs)) land$hsMaps else cs$hs, land$barrier)
    }
    if (cs$what == "error") {
      expect_error(go(), cs$msg, fixed = TRUE, info = paste("case", k))
    } else {
      expect_warning(go(), cs$msg, fixed = TRUE, info = paste("case", k))
    }
  }
  # Without long-distance dispersal its distances do not matter.
  expect_silent(quiet_run(ldd_params(lddFreq = 0, lddMinDist = 1000, lddMaxDist = 5000),
                          land$iniDist, land$hsMaps, land$barrier))
  # The same checks before many runs, each warning once.
  w <- character(0)
  withCallingHandlers(
    sv_migrate_many(ldd_params(lddMinDist = 1000, lddMaxDist = 5000), land$iniDist,
                    land$hsMaps, land$barrier, n = 3, dir = scratch_dir()),
    warning = function(e) {
      w <<- c(w, conditionMessage(e))
      invokeRestart("muffleWarning")
    })
  expect_length(grep("longer than the grid's diagonal", w), 1L)
  failed <- sv_migrate_many(small_params(), grid_of(on_barrier), land$hsMaps, land$barrier,
                            n = 2, dir = scratch_dir())
  expect_match(failed$summary$error, "is a barrier cell", fixed = TRUE)
})

test_that("distances in map units become cells with the grids' cell size", {
  land <- small_landscape()
  md <- sv_map_dist
  # lddMinDist, lddMaxDist, dispDist given -> in cells of 250 (or the error)
  cases <- list(
    list(list(lddMinDist = md(500), lddMaxDist = md(1000)), c(2L, 4L, 2L)),
    list(list(lddMinDist = md(374), lddMaxDist = md(375)), c(1L, 2L, 2L)),
    list(list(lddMinDist = 1, lddMaxDist = md(1000), dispDist = md(500)), c(1L, 4L, 2L)),
    list(list(lddMinDist = md(0), lddMaxDist = 3), c(0L, 3L, 2L)),
    list(list(lddMinDist = md(1000), lddMaxDist = md(1100)),
         paste0("With cells of 250 map units, 'lddMinDist' 1000 map units is 4 cells, ",
                "'lddMaxDist' 1100 map units is 4 cells: 'lddMaxDist' (4) must be greater than ",
                "'lddMinDist' (4).")),
    list(list(dispDist = md(750)),
         paste0("'dispDist' (750 map units) is 3 cells of 250, but 'dispKernel' has 2 values: ",
                "build the kernel for these cells, e.g. sv_kernel(fun, cellSize = 250, ",
                "maxDist = 750)."))
  )
  for (k in seq_along(cases)) {
    p <- do.call(ldd_params, cases[[k]][[1]])
    want <- cases[[k]][[2]]
    if (is.character(want)) {
      expect_error(quiet_run(p, land$iniDist, land$hsMaps, land$barrier), want, fixed = TRUE,
                   info = paste("case", k))
      next
    }
    run <- quiet_run(p, land$iniDist, land$hsMaps, land$barrier)
    expect_identical(c(run$params$lddMinDist, run$params$lddMaxDist, run$params$dispDist), want,
                     info = paste("case", k))
    # The run is the one with those cells.
    cells <- quiet_run(ldd_params(lddMinDist = want[1], lddMaxDist = want[2]), land$iniDist,
                       land$hsMaps, land$barrier)
    expect_identical(run$stats, cells$stats, info = paste("case", k))
  }
  # A kernel as a function of the distance in map units is built for the cells.
  fun <- function(r) exp(-r / 500)
  run <- quiet_run(small_params(), land$iniDist, land$hsMaps, land$barrier, dispKernel = fun,
                   dispDist = md(750))
  expect_identical(run$params$dispDist, 3L)
  expect_identical(run$params$dispKernel, sv_kernel(fun, cellSize = 250, maxDist = 750))
  by_hand <- quiet_run(small_params(), land$iniDist, land$hsMaps, land$barrier,
                       dispKernel = sv_kernel(fun, cellSize = 250, dispDist = 3))
  expect_identical(run$stats, by_hand$stats)
  expect_match(format(ldd_params(dispKernel = fun, dispDist = md(750))),
               "dispKernel (a function of the distance in map units)", fixed = TRUE, all = FALSE)
  expect_error(ldd_params(dispKernel = fun),
               paste0("'dispKernel' is a function of the distance in map units, so 'dispDist' ",
                      "must be in map units too, such as dispDist = sv_map_dist(200)."),
               fixed = TRUE)
  # Given to sv_migrate() and to every run of sv_migrate_many().
  run <- quiet_run(small_params(), land$iniDist, land$hsMaps, land$barrier,
                   lddMaxDist = md(1500))
  expect_identical(run$params$lddMaxDist, 6L)
  runs <- sv_migrate_many(ldd_params(lddMaxDist = md(1500)), land$iniDist, land$hsMaps,
                          land$barrier, n = 2, dir = scratch_dir())
  expect_identical(runs$runs[[2]]$params$lddMaxDist, 6L)
  # Kept as map units until then.
  p <- ldd_params(lddMaxDist = md(1500))
  expect_match(format(p), "lddMaxDist 1500 map units", fixed = TRUE, all = FALSE)
  complete <- Sporvel:::update_params(p, list(nrRows = 12, nrCols = 15, iniDist = "ini",
                                              hsMap = "hs", envChgSteps = 2))
  expect_error(sv_write_params(complete, tempfile()),
               "'lddMaxDist' is in map units; a parameter file counts cells.", fixed = TRUE)
  expect_error(ldd_params(lddMinDist = md(2000), lddMaxDist = md(1000)),
               "'lddMaxDist' (1000 map units) must be greater than 'lddMinDist' (2000 map units).",
               fixed = TRUE)
  expect_error(md(-1), "'x' must be from 0 to", fixed = TRUE)
})

test_that("map units need a projected grid with a cell size", {
  skip_if_not_installed("terra")
  land <- small_landscape()
  p <- ldd_params(lddMaxDist = sv_map_dist(1500))
  expect_error(quiet_run(p, plain(land$iniDist), lapply(land$hsMaps, plain)),
               paste0("'lddMaxDist' is in map units, but no input grid has a cell size (plain ",
                      "matrices have none)"), fixed = TRUE)
  lonlat <- terra::rast(nrows = 12, ncols = 15, xmin = 5, xmax = 5.15, ymin = 45, ymax = 45.12,
                        crs = "EPSG:4326")
  as_lonlat <- function(g) terra::setValues(lonlat, as.vector(t(plain(g))))
  expect_error(quiet_run(p, as_lonlat(land$iniDist), lapply(land$hsMaps, as_lonlat)),
               paste0("'lddMaxDist' is in map units, but the grids' coordinate reference system ",
                      "is geographic (degrees), where cells differ in size on the ground: project ",
                      "the grids (terra::project()) or give the distances in cells."), fixed = TRUE)
  oblong <- terra::rast(nrows = 12, ncols = 15, xmin = 0, xmax = 1500, ymin = 0, ymax = 2400,
                        crs = utm)
  expect_error(quiet_run(p, terra::setValues(oblong, as.vector(t(plain(land$iniDist)))),
                         land$hsMaps),
               "'iniDist': the grid format needs square cells; these are 100 x 200.", fixed = TRUE)
})

test_that("a raster file of several layers is taken as one suitability layer per step", {
  skip_if_not_installed("terra")
  land <- small_landscape(steps = 3L)
  hs <- terra::rast(lapply(land$hsMaps, sv_as_raster, crs = utm))
  names(hs) <- c("y2030", "y2050", "y2070")
  tif <- file.path(scratch_dir(), "hs.tif")
  terra::writeRaster(hs, tif)
  ini <- sv_as_raster(land$iniDist, crs = utm)
  from_object <- quiet_run(small_params(), ini, hs, land$barrier)
  from_file <- quiet_run(small_params(), ini, tif, land$barrier)
  expect_identical(from_file$stats, from_object$stats)
  expect_identical(from_file$params$envChgSteps, 3L)
  expect_error(quiet_run(small_params(envChgSteps = 2), ini, tif),
               "'hsMaps' holds 3 grid(s) but 'envChgSteps' is 2", fixed = TRUE)
})

test_that("SpatVector outlines are drawn on the suitability grid", {
  skip_if_not_installed("terra")
  land <- small_landscape()
  hs <- lapply(land$hsMaps, sv_as_raster, crs = utm)
  # Cell [r, c] has its centre at x = 500000 + (c - 0.5) * 250, y = 103000 - (r - 0.5) * 250.
  x <- function(c) 500000 + (c - 0.5) * 250
  y <- function(r) 103000 - (r - 0.5) * 250
  pts <- terra::vect(cbind(x(c(3, 4, 4)), y(c(5, 5, 6))), crs = utm)
  ini_m <- matrix(0L, 12, 15)
  ini_m[cbind(c(5, 5, 6), c(3, 4, 4))] <- 1L
  ini_m[1:2, 14:15] <- NA  # the suitability's no data
  # A line down column 9 that leaves a gap in rows 6 and 7, and a diagonal
  # line, which marks every cell it touches.
  river <- terra::vect(list(cbind(x(9), y(c(1, 5))), cbind(x(9), y(c(8, 12)))), type = "lines",
                       crs = utm)
  bar_m <- matrix(0L, 12, 15)
  bar_m[c(1:5, 8:12), 9] <- 1L
  by_vector <- quiet_run(small_params(), pts, hs, river)
  by_grid <- quiet_run(small_params(), grid_of(ini_m), hs, grid_of(bar_m))
  expect_identical(by_vector$stats, by_grid$stats)
  expect_equal(as.vector(t(sv_read_grid(by_vector$files$iniDist))), as.vector(t(ini_m)))
  expect_equal(as.vector(t(sv_read_grid(by_vector$files$barrier))), as.vector(t(bar_m)))
  diagonal <- terra::vect(list(cbind(x(c(2, 6)), y(c(2, 6)))), type = "lines", crs = utm)
  touched <- sv_read_grid(quiet_run(small_params(), pts, hs, diagonal)$files$barrier)
  expect_true(all(diag(plain(touched))[2:6] == 1L))
  # A polygon marks the cells whose centre it covers, also from another CRS.
  square <- terra::as.polygons(terra::ext(x(3) - 100, x(5) + 100, y(7) - 100, y(5) + 100),
                               crs = utm)
  ini_sq <- sv_read_grid(quiet_run(small_params(), terra::project(square, "EPSG:4326"), hs,
                                   FALSE)$files$iniDist)
  expect_equal(which(plain(ini_sq) == 1L), which(row(ini_m) %in% 5:7 & col(ini_m) %in% 3:5))
  off_grid <- terra::vect(cbind(x(40), y(3)), crs = utm)
  expect_error(quiet_run(small_params(), pts, hs, off_grid),
               paste0("'barrier' (a SpatVector) covers no cell of the suitability grid: check its ",
                      "coordinates and coordinate reference system against the grid's."),
               fixed = TRUE)
  expect_error(quiet_run(small_params(), pts[0], hs), "'iniDist' is a SpatVector without features.",
               fixed = TRUE)
  expect_error(quiet_run(small_params(), pts, lapply(land$hsMaps, plain)),
               "'iniDist' is a SpatVector; drawing it on the grid needs a suitability grid with a",
               fixed = TRUE)
})

test_that("results keep the CRS whenever an input has one", {
  skip_if_not_installed("terra")
  land <- small_landscape()
  hs_r <- lapply(land$hsMaps, sv_as_raster, crs = utm)
  mixed <- quiet_run(small_params(), plain(land$iniDist), hs_r, plain(land$barrier))
  expect_s4_class(mixed$final[[1]], "SpatRaster")
  expect_identical(terra::crs(mixed$final[[1]]), terra::crs(hs_r[[1]]))
  expect_equal(as.vector(terra::ext(mixed$final[[1]])), as.vector(terra::ext(hs_r[[1]])))
  ini_crs <- land$iniDist
  attr(ini_crs, "crs") <- terra::crs(hs_r[[1]])
  grids <- quiet_run(small_params(), ini_crs, land$hsMaps, land$barrier)
  expect_s3_class(grids$final[[1]], "sv_grid")
  expect_identical(attr(grids$final[[1]], "crs"), terra::crs(hs_r[[1]]))
})

test_that("a run's time is kept to the sub-second, and read back", {
  land <- small_landscape()
  d <- scratch_dir()
  run <- sv_migrate(small_params(replicateNb = 2), land$iniDist, land$hsMaps, land$barrier,
                    dir = d, seed = 1, verbose = FALSE)
  expect_true(is.double(run$time) && length(run$time) == 1L && run$time > 0 && run$time < 60)
  expect_true(is.integer(run$summary$runTime))
  expect_identical(sv_read_run(d)$time, run$time)
  expect_output(print(run), sprintf("ran in %.3f s", run$time), fixed = TRUE)
})

test_that("progress = \"show\" shows every step, in a session that is not interactive too", {
  skip_if_not_installed("progressr")
  skip_if(interactive())
  land <- small_landscape()
  go <- function(progress) {
    capture.output(type = "message", invisible(capture.output(
      quiet_run(small_params(), land$iniDist, land$hsMaps, land$barrier, progress = progress))))
  }
  shown <- paste(go("show"), collapse = "\n")
  expect_match(shown, "100%", fixed = TRUE)
  # Reported only, progressr's handlers stay off here unless enabled.
  expect_identical(go(TRUE), character(0))
})

test_that("weak and strong barriers block as documented, long-distance seeds cross both", {
  n <- 30L
  hs <- matrix(1000L, n, n)
  hs[1, n] <- 0L
  west <- matrix(0L, n, n)
  west[, 1:3] <- 1L
  corner <- matrix(0L, n, n)
  corner[cbind(c(n, n - 1L, n), c(1L, 1L, 2L))] <- 1L
  straight <- `[<-`(matrix(0L, n, n), , 15, 1L)
  diagonal <- matrix(0L, n, n)
  diagonal[cbind(1:n, 1:n)] <- 1L  # cells that touch at their corners only
  beyond_straight <- col(hs) > 15
  beyond_diagonal <- col(hs) > row(hs)
  # barrier type, barrier, start, the far side, long-distance seeds, colonised there
  cases <- list(
    list("weak", straight, west, beyond_straight, 0, FALSE),
    list("strong", straight, west, beyond_straight, 0, FALSE),
    list("weak", diagonal, corner, beyond_diagonal, 0, TRUE),
    list("strong", diagonal, corner, beyond_diagonal, 0, FALSE),
    list("strong", straight, west, beyond_straight, 0.5, TRUE),
    list("weak", straight, west, beyond_straight, 0.5, TRUE)
  )
  for (k in seq_along(cases)) {
    cs <- cases[[k]]
    p <- sv_params(dispSteps = 20, dispKernel = c(1, 1), iniMatAge = 1, fullMatAge = 1,
                   barrierType = cs[[1]], lddFreq = cs[[5]], lddMinDist = 14, lddMaxDist = 20)
    codes <- plain(quiet_run(p, cs[[3]], list(hs), cs[[2]])$final[[1]])
    colonised <- codes[cs[[4]]] > 100 & codes[cs[[4]]] < 29900
    expect_identical(any(colonised), cs[[6]], info = paste("case", k))
  }
})

test_that("a batch reads suitability and distances in map units as sv_migrate() does", {
  land <- small_landscape()
  p <- ldd_params(lddMinDist = sv_map_dist(500), lddMaxDist = sv_map_dist(1500))
  probs <- lapply(land$hsMaps, function(g) plain(g) / 1000)
  b <- sv_migrate_batch(p, NULL, land$iniDist, probs, land$barrier, seeds = 4, hsScale = 1000,
                        lossBelow = 0.3, output = c("stats", "final"))
  run <- quiet_run(p, land$iniDist, probs, land$barrier, seed = 4, hsScale = 1000,
                   lossBelow = 0.3)
  expect_identical(b$stats[[1]], run$stats)
  expect_identical(b$final[[1]], plain(run$final[[1]]))
  expect_identical(run$params$lddMaxDist, 6L)
})
