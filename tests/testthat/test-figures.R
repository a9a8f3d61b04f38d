# What the figures show, read back from the rendered pixels or from the
# calls that reached the device.

# The colours of a PNG drawn by f(), as "#RRGGBB" with their pixel counts.
drawn_colours <- function(f, width = 700, height = 450) {
  file <- tempfile(fileext = ".png")
  grDevices::png(file, width = width, height = height, type = "cairo", antialias = "none")
  tryCatch(f(), finally = grDevices::dev.off())
  px <- magick::image_data(magick::image_read(file), "rgb")
  hex <- sprintf("#%02X%02X%02X", as.integer(px[1, , ]), as.integer(px[2, , ]),
                 as.integer(px[3, , ]))
  table(hex)
}

# Draws f() on a null device and returns the calls that reached it.
device_calls <- function(f, width = 9, height = 5) {
  grDevices::pdf(NULL, width = width, height = height)
  on.exit(grDevices::dev.off())
  grDevices::dev.control("enable")
  f()
  lapply(grDevices::recordPlot()[[1]], function(e) list(name = e[[2]][[1]]$name,
                                                        args = e[[2]][-1]))
}
drawn_text <- function(calls) {
  unlist(lapply(Filter(function(e) e$name %in% c("C_text", "C_title", "C_mtext"), calls),
                function(e) Filter(is.character, e$args)))
}
n_calls <- function(calls, name) sum(vapply(calls, function(e) identical(e$name, name), NA))

barrier_run <- function(...) {
  land <- small_landscape()
  sv_migrate(small_params(...), land$iniDist, land$hsMaps, land$barrier, dir = scratch_dir(),
             seed = 2, verbose = FALSE)
}

test_that("a run's map shows its barrier, and unoccupied cells apart from no data", {
  skip_if_not_installed("magick")
  run <- barrier_run()
  px <- drawn_colours(function() plot(run, which = "map"))
  pal <- Sporvel:::state_palette
  # Barrier cells and unoccupied cells are drawn in their own colours.
  expect_gt(px[[pal[["barrier"]]]], 50)
  expect_gt(px[[pal[["unoccupied"]]]], 50)
  # Unoccupied is far from the white of no data in every channel.
  rgb <- grDevices::col2rgb(pal[["unoccupied"]])
  expect_true(all(255 - rgb >= 20))
  # The barrier is in the legend.
  expect_true("barrier" %in% drawn_text(device_calls(function() plot(run, which = "map"))))
  # The occupancy map of the replicates draws barrier, never-occupied and no-data keys.
  reps <- barrier_run(replicateNb = 2)
  px <- drawn_colours(function() sv_plot_runs(reps, which = "map"))
  expect_gt(px[[pal[["barrier"]]]], 50)
  expect_gt(px[[Sporvel:::never_colour]], 50)
  # A cell occupied in a few runs is not taken for no data either.
  expect_gt(max(255 - grDevices::col2rgb(Sporvel:::occupancy_palette()[1])), 50)
  expect_true(all(c("barrier", "never occupied", "no data") %in%
                    drawn_text(device_calls(function() sv_plot_runs(reps, which = "map")))))
})

test_that("the legend's labels are the level names of the state raster", {
  skip_if_not_installed("terra")
  g <- sv_grid(matrix(c(NA, 0, 1, 101, 102, 201, 29901, -101, 30000, 0, 0, -201), 3),
               xllcorner = 600000, yllcorner = 200000, cellsize = 10000)
  bar <- matrix(0L, 3, 4)
  bar[1, 4] <- 1L
  s <- sv_state_raster(g, envChgSteps = 2, barrier = bar)
  lv <- terra::levels(s)[[1]]
  cells <- unique(lv$state[match(terra::values(s, mat = FALSE), lv$value)])
  legend <- drawn_text(device_calls(function() sv_plot_states(g, envChgSteps = 2,
                                                              barrier = bar)))
  expect_setequal(intersect(legend, lv$state), cells)
  expect_true(all(c("barrier", "decolonised in step 2", "unoccupied", "no data") %in% cells))
})

test_that("axes = FALSE leaves out axes and axis titles on every plot", {
  skip_if_not_installed("terra")
  g <- sv_grid(matrix(c(NA, 0, 500, 1000, 250, 750), 2), xllcorner = 600000,
               yllcorner = 200000, cellsize = 10000)
  run <- barrier_run(replicateNb = 2)
  cases <- list(
    grid = function(...) plot(g, ...),
    states = function(...) sv_plot_states(run$final[[1]], ...),
    run = function(...) plot(run, ...),
    runs = function(...) plot.sv_runs(run, ...)
  )
  for (case in names(cases)) {
    with_axes <- device_calls(function() cases[[case]]())
    without <- device_calls(function() cases[[case]](axes = FALSE))
    expect_gt(n_calls(with_axes, "C_axis"), 0L)
    expect_identical(n_calls(without, "C_axis"), 0L, info = case)
    expect_false(any(c("x (map units)", "y (map units)") %in% drawn_text(without)), info = case)
  }
})

test_that("axis titles follow the CRS, and a projected map gets a scale bar", {
  skip_if_not_installed("terra")
  g <- sv_grid(matrix(c(0, 1, 101, 0), 2), xllcorner = 600000, yllcorner = 200000,
               cellsize = 1000)
  cases <- list(list(crs = "", x = "x (map units)", bar = FALSE),
                list(crs = "EPSG:32632", x = "Easting (m)", bar = TRUE),
                list(crs = "EPSG:4326", x = "Longitude (degrees)", bar = FALSE))
  for (k in cases) {
    r <- sv_as_raster(g, crs = k$crs)
    if (k$crs == "EPSG:4326") terra::ext(r) <- c(5, 7, 49, 51)
    text <- drawn_text(device_calls(function() sv_plot_states(r)))
    expect_true(k$x %in% text, info = k$crs)
    expect_identical(any(grepl("^[0-9.]+ k?m$", text)), k$bar, info = k$crs)
  }
  # The scale bar's length is a round number of metres.
  utm <- g
  attr(utm, "crs") <- "EPSG:32632"
  text <- drawn_text(device_calls(function() plot(utm)))
  expect_true(any(text %in% c("200 m", "500 m", "1 km")))
  expect_false(any(grepl("m$", drawn_text(device_calls(function() {
    sv_plot_states(sv_as_raster(g, crs = "EPSG:32632"), scalebar = FALSE)
  })))))
})

test_that("the band is scaled to the runs; the references only when asked", {
  # Slow spread: the full-dispersal reference is far above the runs.
  land <- small_landscape()
  p <- sv_params(dispSteps = 3, dispKernel = 0.2, iniMatAge = 1, fullMatAge = 2,
                 propaguleProd = 0.05, simulName = "slow", replicateNb = 3)
  run <- sv_migrate(p, land$iniDist, land$hsMaps, land$barrier, dir = scratch_dir(), seed = 2,
                    verbose = FALSE)
  rs <- sv_range_summary(run, statistics = "occupied")
  top <- function(...) {
    grDevices::pdf(NULL)
    on.exit(grDevices::dev.off())
    sv_plot_runs(run, which = "band", ...)
    graphics::par("usr")[4]
  }
  expect_lt(top(), 1.5 * max(rs$q97.5))
  expect_gt(top(references = TRUE), max(rs$fullDispersal))
  expect_gt(max(rs$fullDispersal), 1.5 * max(rs$q97.5))
})

test_that("an animation is framed on the range, over the suitability, quietly", {
  skip_if_not_installed("magick")
  # A wide grid whose species stays in its west.
  nr <- 20L
  nc <- 60L
  hs <- matrix(0L, nr, nc)
  hs[, 1:15] <- 1000L
  hs[, 40:60] <- 600L
  ini <- matrix(0L, nr, nc)
  ini[9:11, 4:6] <- 1L
  p <- sv_params(dispSteps = 2, dispKernel = 1, iniMatAge = 1, fullMatAge = 1,
                 simulName = "wide", fullOutput = TRUE)
  run <- sv_migrate(p, sv_grid(ini, cellsize = 100), list(sv_grid(hs, cellsize = 100)),
                    dir = scratch_dir(), seed = 1, verbose = FALSE)
  members <- Sporvel:::ensemble_members(run)
  f <- Sporvel:::frequency_arrays(members, "occupied", "all")
  w <- Sporvel:::range_window(f, Sporvel:::read_initial(members))
  occupied <- which(colSums(matrix(f$values$occupied, ncol = nc, byrow = TRUE) > 0) > 0)
  # The window holds every occupied column and leaves out the empty east.
  expect_lte(w$xlim[1], (min(occupied) - 1) * 100)
  expect_gte(w$xlim[2], max(occupied) * 100)
  expect_lt(diff(w$xlim), 0.5 * nc * 100)
  gif <- file.path(scratch_dir(), "wide.gif")
  sv_animate(run, gif, width = 320, height = 240)
  img <- magick::image_read(gif)
  expect_identical(magick::image_info(img)$width, rep(320L, length(img)))
  # Framed on the range, the last frame's occupied cells take a far larger
  # share of it than on the whole grid.
  occupied_share <- function(file) {
    frames <- magick::image_read(file)
    px <- magick::image_data(frames[length(frames)], "rgb")
    target <- grDevices::col2rgb(Sporvel:::occupancy_palette()[50])
    d <- abs(as.integer(px[1, , ]) - target[1]) + abs(as.integer(px[2, , ]) - target[2]) +
      abs(as.integer(px[3, , ]) - target[3])
    mean(d < 40)
  }
  whole <- file.path(scratch_dir(), "whole.gif")
  sv_animate(run, whole, width = 320, height = 240, frame = "grid")
  expect_gt(occupied_share(gif), 2 * occupied_share(whole))
  # One run: a key of its states, no colour bar of run fractions.
  calls <- device_calls(function() {
    Sporvel:::draw_frequency_map(matrix(c(0, 1, NA, 0), 2), list(xllcorner = 0, yllcorner = 0,
                                                                  cellsize = 1), runs = 1L)
  })
  expect_true("occupied" %in% drawn_text(calls))
  expect_false(any(grepl("fraction", drawn_text(calls))))
  # The suitability of the step is the backdrop: the east's cells of 600
  # are grey, not the colour of never-occupied cells.
  frame <- drawn_colours(function() {
    Sporvel:::draw_frequency_map(matrix(0, 2, 2), list(xllcorner = 0, yllcorner = 0,
                                                       cellsize = 1),
                                 backdrop = matrix(c(0, 1000, 1000, 0), 2))
  })
  expect_false(Sporvel:::never_colour %in% names(frame))
  expect_true("#9E9E9E" %in% names(frame))
  # Writing an .mp4 prints none of the encoder's log.
  skip_if_not_installed("av")
  rds <- tempfile(fileext = ".rds")
  saveRDS(run, rds)
  mp4 <- tempfile(fileext = ".mp4")
  code <- sprintf("suppressMessages(library(Sporvel)); invisible(sv_animate(readRDS('%s'), '%s'))",
                  rds, mp4)
  out <- system2(file.path(R.home("bin"), "Rscript"), c("-e", shQuote(code)), stdout = TRUE,
                 stderr = TRUE, env = paste0("R_LIBS=", paste(.libPaths(), collapse = .Platform$path.sep)))
  expect_true(file.exists(mp4))
  expect_false(any(grepl("frame|Stream|kb/s", out)), info = paste(out, collapse = "\n"))
})

test_that("a title wider than a narrow map is fitted to its figure, not cut", {
  g <- sv_grid(matrix(0L, 2, 12), cellsize = 10)
  main <- "Occupied at the end of every run of this long study"
  grDevices::pdf(NULL, width = 3, height = 3)
  on.exit(grDevices::dev.off())
  grDevices::dev.control("enable")
  sv_plot_states(g, main = main)
  calls <- lapply(grDevices::recordPlot()[[1]], function(e) list(name = e[[2]][[1]]$name,
                                                                 args = e[[2]][-1]))
  title <- Filter(function(e) identical(e$name, "C_mtext") && identical(e$args[[1]], main),
                  calls)
  expect_length(title, 1L)
  # Its width at the size it was drawn is within the figure's.
  cex <- title[[1]]$args[[8]]
  expect_lte(graphics::strwidth(main, "inches", cex = cex, font = 2),
             graphics::par("fin")[1])
  expect_gt(graphics::strwidth(main, "inches", cex = graphics::par("cex.main"), font = 2),
            graphics::par("fin")[1])
})

test_that("a grid's lowest values are drawn apart from the blank of no data", {
  skip_if_not_installed("magick")
  g <- sv_grid(matrix(c(NA, 0, 0, 1000, NA, 0), 2), cellsize = 10)
  px <- drawn_colours(function() plot(g, legend = FALSE, axes = FALSE))
  # The colour of 0 covers a third of the map; it is nowhere near white.
  zero <- names(px)[which.max(ifelse(names(px) == "#FFFFFF", 0, px))]
  expect_gt(max(255 - grDevices::col2rgb(zero)), 60)
})

test_that("a colour bar beside a low map keeps readable ticks", {
  labels_at <- function(height) {
    calls <- device_calls(function() {
      Sporvel:::draw_frequency_map(matrix(seq(0, 1, length.out = 800), 20),
                                   list(xllcorner = 0, yllcorner = 0, cellsize = 1),
                                   initial = matrix(c(1L, rep(0L, 799)), 20))
    }, width = 7, height = height)
    ticks <- Filter(function(e) identical(e$name, "C_text") &&
                      all(grepl("^[01][.][0-9]+$", e$args[[2]])), calls)
    labels <- unlist(lapply(ticks, function(e) e$args[[2]]))
    list(labels = labels, n = length(labels))
  }
  # A tall bar has all five labels; a short one fewer, 0 and 1 among them.
  expect_identical(labels_at(6)$n, 5L)
  short <- labels_at(2.5)
  expect_true(all(c("0.00", "1.00") %in% short$labels))
  expect_lt(short$n, 5L)
})
