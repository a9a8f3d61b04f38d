# Summaries over many runs, on hand-made runs whose grids and statistics are
# small enough to work out every frequency and quantile by hand.

# A set of runs made of given grids: finals is a list of matrices (one per
# run), steps a list (per run) of lists of step-grid matrices or NULL,
# stats a list of statistics data frames or NULL, lost the runs' "lost some
# cells" flags.
fake_runs <- function(finals, steps = NULL, ini = NULL, stats = NULL, lost = FALSE,
                      dispDist = 1L, scenario = NULL, params = NULL) {
  dir <- scratch_dir()
  n <- length(finals)
  lost <- rep_len(lost, n)
  runs <- lapply(seq_len(n), function(i) {
    f <- file.path(dir, sprintf("run%d_raster.asc", i))
    sv_write_grid(finals[[i]], f, cellsize = 10)
    step_files <- character(0)
    if (!is.null(steps)) {
      ids <- as.integer(names(steps[[i]]))
      step_files <- file.path(dir, sprintf("run%d_step_%d.asc", i, ids))
      for (k in seq_along(ids)) sv_write_grid(steps[[i]][[k]], step_files[k], cellsize = 10)
    }
    ini_file <- file.path(dir, sprintf("run%d_ini.asc", i))
    if (!is.null(ini)) sv_write_grid(ini, ini_file, cellsize = 10)
    p <- if (!is.null(params)) params[[i]] else list(dispDist = dispDist, dispSteps = 2L)
    st <- if (!is.null(stats)) cbind(replicate = 1L, stats[[i]]) else
      data.frame(replicate = 1L, stepID = 1L)
    structure(list(params = p, stats = st,
                   summary = data.frame(replicate = 1L, totDecolonized = if (lost[i]) 1L else 0L),
                   files = list(iniDist = ini_file,
                                outputs = list(list(final = f, steps = step_files)))),
              class = "sv_run")
  })
  summary <- data.frame(run = seq_len(n), seed = seq_len(n))
  if (!is.null(scenario)) summary$scenario <- scenario
  structure(list(summary = summary, runs = runs, seeds = seq_len(n)), class = "sv_runs")
}

as_rows <- function(r) {
  m <- terra::as.matrix(r, wide = TRUE)
  dimnames(m) <- NULL
  m
}

test_that("occupancy and loss frequencies of final grids are counted per cell", {
  skip_if_not_installed("terra")
  finals <- list(matrix(c(1, 101, 0, NA, 30000, -101), 2, byrow = TRUE),
                 matrix(c(1, 0, 102, NA, 101, 30000), 2, byrow = TRUE),
                 matrix(c(0, 101, 102, NA, -101, 0), 2, byrow = TRUE))
  x <- fake_runs(finals)
  occ <- sv_occupancy(x)
  expect_s4_class(occ, "SpatRaster")
  expect_identical(names(occ), "final")
  expect_equal(as_rows(occ), matrix(c(2, 2, 2, NA, 1, 0) / 3, 2, byrow = TRUE))
  # The georeference of the grids.
  expect_equal(as.vector(terra::ext(occ)), c(xmin = 0, xmax = 30, ymin = 0, ymax = 20))
  # No coordinate reference system unless the runs know one.
  expect_identical(terra::crs(occ), "")
  x$crs <- "EPSG:2056"
  # The system given is the result's, whatever the runs know.
  for (crs in list(NULL, "EPSG:3035")) {
    expect_identical(terra::crs(sv_occupancy(x, crs = crs), describe = TRUE)$code,
                     if (is.null(crs)) "2056" else "3035")
  }
  expect_identical(terra::crs(sv_occupancy(fake_runs(finals), crs = "EPSG:3035"),
                              describe = TRUE)$code, "3035")
  lost <- sv_occupancy(x, what = "lost")
  expect_equal(as_rows(lost), matrix(c(0, 0, 0, NA, 1, 1) / 3, 2, byrow = TRUE))
  both <- sv_occupancy(x, what = c("occupied", "lost"))
  expect_identical(names(both), c("occupied_final", "lost_final"))
  expect_equal(as_rows(both[[2]]), as_rows(lost))
})

test_that("a no-data cell in some runs counts as unoccupied there, NA only when in all", {
  skip_if_not_installed("terra")
  x <- fake_runs(list(matrix(c(NA, 1), 1), matrix(c(1, 1), 1)))
  expect_equal(as_rows(sv_occupancy(x)), matrix(c(0.5, 1), 1))
})

test_that("long-distance colonisations are found from the final grids", {
  skip_if_not_installed("terra")
  # Run 1: cell 4 was colonised in step 101 with no earlier occupied cell
  # within reach (one cell, diagonals included). Run 2: cell 2 has the
  # initial cell beside it, cell 5 nothing occupied before step 102 beside
  # it. Run 3 lost cells, so its suitable empty cell (30000) beside cell 4
  # may have been occupied once: nothing found.
  finals <- list(matrix(c(1, 0, 0, 101, 0), 1), matrix(c(1, 101, 0, 0, 102), 1),
                 matrix(c(1, 0, 30000, 101, 0), 1))
  x <- fake_runs(finals, lost = c(FALSE, FALSE, TRUE))
  # Which the map can only undercount: a warning says so, and how to do better.
  expect_warning(ldd <- sv_occupancy(x, what = c("occupied", "ldd")),
                 "1 of 3 run\\(s\\) lost cells.*fullOutput = TRUE.*steps = \"all\"")
  expect_equal(as_rows(ldd[["ldd_final"]]), matrix(c(0, 0, 0, 1, 1) / 3, 1))
  expect_warning(sv_occupancy(c(x$runs[[1]]$files$outputs[[1]]$final), what = "ldd"),
                 "grid files tell nothing of the runs' losses")
  # Without the loss, run 3's 30000 was never occupied; no warning.
  x <- fake_runs(finals, lost = FALSE)
  expect_no_warning(ldd <- sv_occupancy(x, what = "ldd"))
  expect_equal(as_rows(ldd), matrix(c(0, 0, 0, 2, 1) / 3, 1))
  expect_no_warning(sv_occupancy(fake_runs(finals, lost = TRUE), what = "occupied"))
  # A longer reach sees the initial cell three cells away.
  x <- fake_runs(finals[1], dispDist = 3L)
  expect_equal(as_rows(sv_occupancy(x, what = "ldd")), matrix(0, 1, 5))
  # Two rows: a diagonal neighbour colonised earlier is within reach 1.
  x <- fake_runs(list(matrix(c(101, 0, 0, 102), 2), matrix(c(0, 101, 102, 0), 2)))
  expect_equal(as_rows(sv_occupancy(x, what = "ldd")), matrix(c(0.5, 0.5, 0, 0), 2))
})

test_that("with step grids every dispersal step gets a layer", {
  skip_if_not_installed("terra")
  ini <- matrix(c(1, 0, 0, 0, 0), 1)
  steps <- list(
    list(`101` = matrix(c(1, 101, 0, 0, 0), 1), `102` = matrix(c(1, 101, 0, 0, 102), 1)),
    list(`101` = matrix(c(29901, 101, 0, 0, 0), 1),
         `102` = matrix(c(29902, 101, 102, 0, 0), 1)))
  finals <- list(matrix(c(1, 101, 30000, 30000, 102), 1),
                 matrix(c(-101, 101, 102, 30000, 30000), 1))
  x <- fake_runs(finals, steps = steps, ini = ini, lost = c(FALSE, TRUE))
  r <- sv_occupancy(x, what = c("occupied", "lost", "ldd"), steps = "all")
  lyr <- function(name) as.vector(terra::values(r[[name]]))
  expect_identical(names(r)[1:3], c("occupied_step_101", "occupied_step_102",
                                    "occupied_final"))
  # A cell whose habitat was lost (29901) is no longer counted as occupied,
  # as in the statistics.
  expect_equal(lyr("occupied_step_101"), c(0.5, 1, 0, 0, 0))
  expect_equal(lyr("occupied_step_102"), c(0.5, 1, 0.5, 0, 0.5))
  expect_equal(lyr("occupied_final"), c(0.5, 1, 0.5, 0, 0.5))
  # Habitat lost in step grids (29901) and decolonised in the final grid.
  expect_equal(lyr("lost_step_101"), c(0.5, 0, 0, 0, 0))
  expect_equal(lyr("lost_final"), c(0.5, 0, 0, 0, 0))
  # Run 1's cell 5, colonised in step 102 with nothing within reach in the
  # grid of step 101; run 2's cell 3 had cell 2 beside it.
  expect_equal(lyr("ldd_step_101"), c(0, 0, 0, 0, 0))
  expect_equal(lyr("ldd_step_102"), c(0, 0, 0, 0, 0.5))
  expect_equal(lyr("ldd_final"), c(0, 0, 0, 0, 0.5))
  expect_error(sv_occupancy(fake_runs(finals), steps = "all"), "fullOutput = TRUE")
})

test_that("a grid that cannot be read fails with the reader's message", {
  skip_if_not_installed("terra")
  x <- fake_runs(list(matrix(1, 2, 2), matrix(1, 2, 2)))
  unlink(x$runs[[2]]$files$outputs[[1]]$final)
  expect_error(sv_occupancy(x), "Can't open data file .*run2_raster.asc", class = "sv_error")
  # A grid of another size.
  x <- fake_runs(list(matrix(1, 2, 2), matrix(1, 3, 2)))
  expect_error(sv_occupancy(x), "Invalid number of rows", class = "sv_error")
})

test_that("grids of the same size that lie elsewhere are not counted together", {
  d <- scratch_dir()
  files <- file.path(d, c("a.asc", "b.asc", "c.asc", "d.asc"))
  m <- matrix(1L, 3, 4)
  sv_write_grid(sv_grid(m, xllcorner = 0, yllcorner = 0, cellsize = 10), files[1])
  sv_write_grid(sv_grid(m, xllcorner = 0, yllcorner = 30, cellsize = 10), files[2])
  sv_write_grid(sv_grid(m, xllcorner = 0, yllcorner = 0, cellsize = 20), files[3])
  sv_write_grid(sv_grid(m, xllcorner = 1e-7, yllcorner = 0, cellsize = 10), files[4])
  for (k in 2:3) {
    expect_error(sv_occupancy(files[c(1, k)]),
                 sprintf("do not lie on one grid: .*%s has its lower-left corner", basename(files[k])))
  }
  # Within the reader's tolerance it is one grid.
  expect_identical(as.vector(as.matrix(sv_occupancy(files[c(1, 4)]))), rep(1, 12))
})

stats_with <- function(occupied, colonised = occupied, ldd = 0) {
  data.frame(envChgStep = c(0L, 1L), dispStep = c(0L, 1L), stepID = c(1L, 101L),
             univDispersal = c(5L, 100L), NoDispersal = c(5L, 4L), occupied = c(5L, occupied),
             absent = 0L, stepColonized = c(0L, colonised), stepDecolonized = 0L,
             stepLDDsuccess = c(0L, ldd))
}

test_that("range-size summaries give mean, sd and quantiles per step", {
  x <- fake_runs(rep(list(matrix(1)), 4),
                 stats = list(stats_with(10, ldd = 1), stats_with(20, ldd = 0),
                              stats_with(30, ldd = 3), stats_with(40, ldd = 0)))
  s <- sv_range_summary(x)
  expect_identical(names(s), c("stepID", "envChgStep", "dispStep", "step", "statistic", "n",
                               "mean", "sd", "q2.5", "q50", "q97.5", "noDispersal",
                               "fullDispersal"))
  occ <- s[s$statistic == "occupied", ]
  expect_identical(occ$stepID, c(1L, 101L))
  expect_equal(occ$mean, c(5, 25))
  expect_equal(occ$sd, c(0, sqrt(500 / 3)))
  # Type 7: h = 3p + 1 over the sorted values 10, 20, 30, 40.
  expect_equal(occ$q2.5, c(5, 10.75))
  expect_equal(occ$q50, c(5, 25))
  expect_equal(occ$q97.5, c(5, 39.25))
  expect_equal(occ$noDispersal, c(5, 4))
  expect_equal(occ$fullDispersal, c(5, 100))
  ldd <- s[s$statistic == "ldd" & s$stepID == 101L, ]
  expect_equal(c(ldd$mean, ldd$q50), c(1, 0.5))
  expect_setequal(unique(s$statistic), c("occupied", "colonised", "decolonised", "ldd"))
  q <- sv_range_summary(x, probs = c(0.1, 0.9), statistics = "occupied")
  expect_equal(q$q10[2], 13)
  expect_equal(q$q90[2], 37)
  expect_output(print(summary(x)), "4 run\\(s\\), 0 failed")
})

test_that("runs of several scenarios are summarised per scenario", {
  x <- fake_runs(rep(list(matrix(1)), 4),
                 stats = list(stats_with(10), stats_with(20), stats_with(30), stats_with(50)),
                 scenario = c("dry", "dry", "wet", "wet"))
  s <- sv_range_summary(x, statistics = "occupied")
  expect_identical(names(s)[1], "scenario")
  last <- s[s$stepID == 101L, ]
  expect_identical(last$scenario, c("dry", "wet"))
  expect_equal(last$mean, c(15, 40))
  expect_equal(last$n, c(2L, 2L))
  # Runs that differ in a parameter, without scenarios: grouped by it.
  p <- function(f) list(dispDist = 1L, lddFreq = f)
  y <- fake_runs(rep(list(matrix(1)), 3), stats = list(stats_with(10), stats_with(20),
                                                        stats_with(60)),
                 params = list(p(0), p(0), p(0.1)))
  s <- sv_range_summary(y, statistics = "occupied")
  expect_equal(s$lddFreq[s$stepID == 101L], c(0, 0.1))
  expect_equal(s$mean[s$stepID == 101L], c(15, 60))
  skip_if_not_installed("terra")
  expect_equal(as.vector(terra::values(sv_occupancy(x, scenario = "wet"))), 1)
  expect_error(sv_occupancy(x, scenario = "cold"), "No run of scenario \"cold\"")
})

test_that("the statistics of all runs come as one data frame with a run column", {
  x <- fake_runs(rep(list(matrix(1)), 2), stats = list(stats_with(10), stats_with(20)))
  d <- as.data.frame(x)
  expect_identical(d$run, c(1L, 1L, 2L, 2L))
  expect_equal(d$occupied, c(5, 10, 5, 20))
})

test_that("the replicates of one run are summarised like a set of runs", {
  skip_if_not_installed("terra")
  land <- small_landscape()
  run <- sv_migrate(small_params(replicateNb = 3, fullOutput = TRUE), land$iniDist, land$hsMaps,
                    land$barrier, dir = scratch_dir(), seed = 3, verbose = FALSE)
  s <- sv_range_summary(run, statistics = "occupied")
  per_step <- split(run$stats$occupied, run$stats$stepID)
  expect_equal(s$mean, unname(vapply(per_step, mean, 0)))
  # summary() of the run shows it.
  expect_equal(summary(run)$range$mean[summary(run)$range$statistic == "occupied"], s$mean)
  expect_output(print(summary(run)), "At the last dispersal step")
  occ <- sv_occupancy(run, steps = "all")
  expect_equal(terra::nlyr(occ), 7)
  # The final layer is the mean of the final grids' occupied cells.
  occupied <- lapply(run$final, function(g) {
    v <- unclass(g)
    ifelse(is.na(v), NA, v > 0 & v < 29900)
  })
  expected <- Reduce(`+`, occupied) / 3
  expect_equal(as_rows(occ[["final"]]), matrix(as.vector(expected), nrow(expected)))
  # Counted from the outputs, the occupied cells of each step match the
  # statistics files.
  last <- sum(terra::values(occ[["step_203"]]), na.rm = TRUE) * 3
  expect_equal(last, sum(run$stats$occupied[run$stats$stepID == 203L]))
  # Inputs given as SpatRasters with a CRS: the frequencies have it too.
  ras <- lapply(c(list(land$iniDist), land$hsMaps, list(land$barrier)), function(g) {
    r <- sv_as_raster(g)
    terra::crs(r) <- "EPSG:2056"
    r
  })
  run <- sv_migrate(small_params(replicateNb = 2), ras[[1]], terra::rast(ras[2:3]), ras[[4]],
                    dir = scratch_dir(), seed = 3, verbose = FALSE)
  occ <- sv_occupancy(run)
  expect_identical(terra::crs(occ, describe = TRUE)$code, "2056")
  expect_equal(as.vector(terra::ext(occ)), as.vector(terra::ext(ras[[1]])))
})

test_that("plots of a set of runs compose with the user's layout", {
  skip_if_not_installed("terra")
  finals <- list(matrix(c(1, 101, 0, NA), 2), matrix(c(1, 0, 102, NA), 2))
  x <- fake_runs(finals, ini = matrix(c(1, 0, 0, NA), 2),
                 stats = list(stats_with(10), stats_with(20)), scenario = c("a", "b"))
  f <- tempfile(fileext = ".png")
  grDevices::png(f)
  on.exit(grDevices::dev.off(), add = TRUE)
  # Two scenario maps and the band split a single region, and put it back.
  expect_invisible(plot(x))
  expect_identical(graphics::par("mfrow"), c(1L, 1L))
  graphics::par(mfrow = c(2, 2))
  plot(x, which = "band", band_col = c("red", "blue"), main = "band", cex.main = 0.5)
  expect_identical(graphics::par("mfrow"), c(2L, 2L))
  # Each panel took one region of the user's layout.
  expect_identical(graphics::par("mfg")[1:2], c(1L, 1L))
  plot(x, which = "map", col = grDevices::gray.colors(5))
  expect_identical(graphics::par("mfg")[1:2], c(2L, 1L))
  expect_error(plot(x, which = "pie"), "should be one of")
  # The outline of the initial range: the edges of cell [1, 1] of a 2 x 2
  # grid of 10 map units per cell.
  s <- outline_segments(matrix(c(TRUE, FALSE, FALSE, FALSE), 2), list(xllcorner = 0,
                                                                       yllcorner = 0,
                                                                       cellsize = 10))
  expect_setequal(split(s, row(s)), list(c(0, 20, 10, 20), c(0, 10, 10, 10), c(0, 20, 0, 10),
                                         c(10, 20, 10, 10)))
})

# The colour in which a frequency map draws each cell with data (cells row
# by row): never-occupied cells in their tone, those of the barrier dark,
# the others in their class of the palette.
frequency_colours <- function(v, barrier = NULL) {
  pal <- Sporvel:::occupancy_palette()
  col <- pal[.bincode(v, seq(0, 1, length.out = length(pal) + 1L), TRUE, TRUE)]
  col[!is.na(v) & v == 0] <- Sporvel:::never_colour
  if (!is.null(barrier)) {
    col[!is.na(v) & v == 0 & as.vector(t(as.matrix(barrier))) %in% 1L] <-
      Sporvel:::state_palette[["barrier"]]
  }
  col[!is.na(v)]
}

test_that("an animation has a frame per dispersal step and one for the end", {
  skip_if_not_installed("terra")
  skip_if_not_installed("magick")
  land <- small_landscape()
  run <- sv_migrate(small_params(replicateNb = 2, fullOutput = TRUE), land$iniDist, land$hsMaps,
                    land$barrier, dir = scratch_dir(), seed = 5, verbose = FALSE)
  f <- file.path(scratch_dir(), "spread.gif")
  # The whole grid, without the suitability backdrop, so that every cell
  # shows its frequency's colour.
  expect_identical(sv_animate(run, f, fps = 5, width = 300, height = 240, frame = "grid",
                              backdrop = FALSE),
                   normalizePath(f, winslash = "/"))
  img <- magick::image_coalesce(magick::image_read(f))
  expect_length(img, 7L)
  info <- magick::image_info(img)
  expect_identical(c(unique(info$width), unique(info$height)), c(300L, 240L))
  # Each frame is its step's occupancy: cells in none, one or both runs
  # take their colour, frame by frame in step order.
  occ <- sv_occupancy(run, steps = "all")
  expect_identical(names(occ), c(sprintf("step_%d", c(101:103, 201:203)), "final"))
  pal <- Sporvel:::occupancy_palette()
  shown <- c(Sporvel:::never_colour, pal[c(25, 50)])
  cells <- vapply(seq_along(img), function(k) {
    v <- terra::values(occ[[k]], mat = FALSE)
    tabulate(match(frequency_colours(v, land$barrier), shown), 3L)
  }, integer(3))
  expect_true(all(cells > 0L))
  # The steps differ, so frames out of order would show.
  expect_identical(anyDuplicated(t(cells[, 1:6])), 0L)
  drawn <- vapply(seq_along(img), function(k) {
    px <- magick::image_raster(img[k])$col
    pixels_of(table(toupper(substr(px, 1L, 7L))), shown)
  }, numeric(3))
  per_cell <- drawn / cells
  expect_lt(max(abs(per_cell / stats::median(per_cell) - 1)), 0.2)
  expect_gt(stats::median(per_cell), 40)
  # fps = 5: every frame shows for 20 hundredths of a second (the delay of
  # each frame's graphic control block, 21 F9 04 <flags> <delay, 2 bytes>).
  b <- readBin(f, "raw", file.size(f))
  at <- which(b[-length(b)] == as.raw(0x21) & b[-1] == as.raw(0xF9) &
                c(b[-(1:2)], as.raw(0)) == as.raw(4))
  expect_identical(vapply(at, function(i) as.integer(b[i + 4L]) + 256L * as.integer(b[i + 5L]),
                          0L), rep(20L, 7))
  expect_error(sv_animate(run, "spread.jpg"), "must end in .gif")
  one <- sv_migrate(small_params(), land$iniDist, land$hsMaps, land$barrier, dir = scratch_dir(),
                    seed = 5, verbose = FALSE)
  expect_error(sv_animate(one, f), "fullOutput = TRUE")
})

test_that("a run reports every dispersal step through progressr", {
  skip_if_not_installed("progressr")
  old <- options(progressr.enable = TRUE)
  on.exit(options(old), add = TRUE)
  land <- small_landscape()
  steps <- character(0)
  run <- withCallingHandlers(
    sv_migrate(small_params(replicateNb = 2), land$iniDist, land$hsMaps, land$barrier,
               dir = scratch_dir(), seed = 9, verbose = FALSE),
    progression = function(c) steps <<- c(steps, conditionMessage(c))
  )
  steps <- grep("^step", steps, value = TRUE)
  # Two replicates of 2 x 3 steps, each with its cells occupied.
  st <- run$stats[run$stats$stepID > 1L, ]
  expect_identical(steps, sprintf("step %d: %d cells occupied, about %s left", st$stepID,
                                  st$occupied, sub(".* about (.*) left$", "\\1", steps)))
  expect_match(steps, "about [0-9.]+ (s|min|h) left$")
  # The library's console lines are still in the result.
  expect_true("Running Sporvel simulation small1." %in% run$messages)
  # Without a handler the run is the same and says nothing.
  expect_silent(quiet <- sv_migrate(small_params(replicateNb = 2), land$iniDist, land$hsMaps,
                                    land$barrier, dir = scratch_dir(), seed = 9,
                                    verbose = FALSE))
  expect_identical(quiet$stats, run$stats)
  # A handler that counts grids during the run is refused: the run's grid
  # size is process-wide. The run goes on unharmed.
  skip_if_not_installed("terra")
  refused <- NULL
  during <- withCallingHandlers(
    sv_migrate(small_params(), land$iniDist, land$hsMaps, land$barrier, dir = scratch_dir(),
               seed = 9, verbose = FALSE),
    progression = function(c) {
      if (is.null(refused) && startsWith(paste(conditionMessage(c), collapse = ""), "step")) {
        refused <<- tryCatch(sv_occupancy(run), error = conditionMessage)
      }
    }
  )
  expect_match(refused, "Another Sporvel call is running in this process: frequencies refused")
  plain <- sv_migrate(small_params(), land$iniDist, land$hsMaps, land$barrier,
                      dir = scratch_dir(), seed = 9, verbose = FALSE, progress = FALSE)
  expect_identical(during$stats, plain$stats)
})

test_that("an error raised by a progress handler stops the run and reaches R", {
  skip_if_not_installed("progressr")
  old <- options(progressr.enable = TRUE)
  on.exit(options(old), add = TRUE)
  land <- small_landscape()
  seen <- 0L
  expect_error(withCallingHandlers(
    sv_migrate(small_params(), land$iniDist, land$hsMaps, land$barrier, dir = scratch_dir(),
               seed = 9, verbose = FALSE),
    progression = function(c) {
      text <- paste(conditionMessage(c), collapse = "")
      if (startsWith(text, "step 102")) stop("the handler broke")
      if (startsWith(text, "step")) seen <<- seen + 1L
    }
  ), "the handler broke")
  expect_identical(seen, 1L)
  # The library is left in order: the next run is the same as ever.
  again <- sv_migrate(small_params(), land$iniDist, land$hsMaps, land$barrier,
                      dir = scratch_dir(), seed = 9, verbose = FALSE, progress = FALSE)
  ref <- sv_migrate(small_params(), land$iniDist, land$hsMaps, land$barrier, dir = scratch_dir(),
                    seed = 9, verbose = FALSE)
  expect_identical(again$stats, ref$stats)
})

test_that("a table of scenarios runs each its number of times and keeps its name", {
  skip_if_not_installed("future")
  old_plan <- future::plan(future::sequential)
  on.exit(future::plan(old_plan), add = TRUE)
  land <- small_landscape()
  # Two climates (the second with the suitability of the first step held),
  # with and without long-distance seeds.
  still <- rep(land$hsMaps[1], 2)
  sc <- data.frame(scenario = c("shift", "shift, no LDD", "still"), n = c(3, 2, 2),
                   lddFreq = c(0.2, 0, 0.2))
  sc$hsMaps <- list(land$hsMaps, land$hsMaps, still)
  set.seed(11)
  x <- sv_migrate_many(small_params(), land$iniDist, barrier = land$barrier, scenarios = sc,
                       dir = scratch_dir())
  expect_s3_class(x, "sv_runs")
  expect_identical(x$summary$run, 1:7)
  expect_identical(x$summary$scenario, rep(sc$scenario, sc$n))
  expect_identical(x$scenarios, sc)
  # The seeds were drawn in order, before the runs.
  set.seed(11)
  expect_identical(x$seeds, vapply(1:7, function(i) sample.int(2147483647L, 1L) - 1L,
                                   integer(1)))
  # Run 4 is the second scenario's first run: its own parameters, its seed.
  expect_identical(x$runs[[4]]$params$lddFreq, 0)
  single <- sv_migrate(small_params(), land$iniDist, land$hsMaps, land$barrier, lddFreq = 0,
                       dir = scratch_dir(), seed = x$seeds[4], verbose = FALSE)
  expect_identical(x$runs[[4]]$stats, single$stats)
  s <- sv_range_summary(x, statistics = "ldd")
  expect_identical(unique(s$scenario), sc$scenario)
  expect_identical(s$n[s$stepID == 1L], c(3L, 2L, 2L))
  expect_true(all(s$mean[s$scenario == "shift, no LDD"] == 0))
  expect_output(print(summary(x)), "shift, no LDD")
  d <- as.data.frame(x)
  expect_identical(unique(d$scenario[d$run == 6L]), "still")
  skip_if_not_installed("terra")
  f <- tempfile(fileext = ".png")
  grDevices::png(f, width = 1200, height = 400)
  plot(x)
  grDevices::dev.off()
  # A map per scenario: each frequency class of the palette covers the cells
  # of all three maps in that class (beside its swatch in each colour bar).
  pal <- Sporvel:::occupancy_palette()
  classes <- unlist(lapply(sc$scenario, function(s) {
    frequency_colours(terra::values(sv_occupancy(x, scenario = s), mat = FALSE), land$barrier)
  }))
  expect_identical(length(classes), 3L * sum(!is.na(unclass(land$iniDist))))
  cells <- tabulate(match(classes, pal), length(pal))
  drawn <- pixels_of(png_colours(f), pal)
  bar <- stats::median(drawn[cells == 0L])
  per_cell <- (drawn[cells > 0L] - bar) / cells[cells > 0L]
  expect_gt(min(per_cell), 50)
  expect_lt(max(abs(per_cell / stats::median(per_cell) - 1)), 0.1)
  expect_lt(max(drawn[cells == 0L]), min(per_cell))
  # Never-occupied and barrier cells in their own colours, as many pixels a
  # cell (besides their legend keys).
  own <- c(Sporvel:::never_colour, Sporvel:::state_palette[["barrier"]])
  per_own <- pixels_of(png_colours(f), own) / tabulate(match(classes, own), 2L)
  expect_lt(max(abs(per_own / stats::median(per_cell) - 1)), 0.15)
  expect_error(sv_migrate_many(small_params(), land$iniDist, land$hsMaps,
                               scenarios = data.frame(n = 2)), "needs a column 'scenario'")
  expect_error(sv_migrate_many(small_params(), land$iniDist, land$hsMaps, seeds = 1:2,
                               scenarios = sc), "2 seeds for 7 runs")
})

test_that("the examples of the help pages on many runs run", {
  skip_if_not_installed("terra")
  skip_if_not_installed("future")
  old_plan <- future::plan(future::sequential)
  on.exit(future::plan(old_plan), add = TRUE)
  f <- tempfile(fileext = ".png")
  grDevices::png(f, width = 1000, height = 500)
  on.exit(grDevices::dev.off(), add = TRUE)
  for (topic in c("sv_occupancy", "plot.sv_runs", "sv_animate")) {
    expect_no_error(utils::capture.output(utils::example(
      topic, package = "Sporvel", character.only = TRUE, run.donttest = TRUE, ask = FALSE,
      echo = FALSE
    )))
  }
})

test_that("Ctrl-C delivered in a progress handler stops the run and reaches the caller", {
  skip_on_os("windows")
  skip_on_cran()
  skip_if_not_installed("progressr")
  old <- options(progressr.enable = TRUE)
  on.exit(options(old), add = TRUE)
  land <- small_landscape()
  d <- scratch_dir()
  # R runs a calling handler with the handlers of its own caller only, so an
  # interrupt delivered inside it (here during its sleep) is the caller's to
  # catch; by then the run has stopped and returned through the library.
  out <- tryCatch(withCallingHandlers(
    sv_migrate(small_params(), land$iniDist, land$hsMaps, land$barrier, dir = d, seed = 9,
               verbose = FALSE),
    progression = function(c) {
      if (startsWith(paste(conditionMessage(c), collapse = ""), "step 102")) {
        tools::pskill(Sys.getpid(), tools::SIGINT)
        Sys.sleep(5)
      }
    }
  ), interrupt = function(e) "interrupted")
  expect_identical(out, "interrupted")
  # The run stopped after the step reported (header, initial row, 101 and
  # 102); the folder is free again and the library runs as before.
  expect_length(readLines(file.path(d, "small", "small_stats.txt")), 4L)
  again <- sv_migrate(small_params(), land$iniDist, land$hsMaps, land$barrier, dir = d, seed = 9,
                      verbose = FALSE, progress = FALSE)
  ref <- sv_migrate(small_params(), land$iniDist, land$hsMaps, land$barrier,
                    dir = scratch_dir(), seed = 9, verbose = FALSE)
  expect_identical(again$stats, ref$stats)
})
