test_that("state codes fall into the legend's classes, colonisation by step", {
  codes <- c(NA, -9999L, 0L, 1L, 101L, 105L, 203L, 29900L, 29903L, -101L, -201L, 30000L, 7L)
  cls <- Sporvel:::state_classes(codes, envChgSteps = 2L)
  expect_identical(cls$group, c("no data", "no data", "unoccupied",
                                "occupied since the start", "colonised", "colonised", "colonised",
                                "habitat lost", "habitat lost", "decolonised", "decolonised",
                                "suitable, unoccupied", "other"))
  expect_identical(cls$labels[cls$key[5:7]], c("colonised in step 1", "colonised in step 1",
                                               "colonised in step 2"))
  expect_identical(length(cls$labels), length(cls$colours))
  # Many environmental change steps share legend entries.
  many <- Sporvel:::state_classes(c(101L, 3001L, 29801L), envChgSteps = 298L)
  expect_identical(many$labels[many$key], c("colonised in steps 1-30", "colonised in steps 1-30",
                                            "colonised in steps 271-298"))
})

# Each state's colour covers its cells' share of the map: per cell, every
# state present takes as many pixels as the others (within the frame, the
# barrier and the outline drawn over some), and no-data cells stay blank.
expect_cells_drawn <- function(counts, codes, envChgSteps, info = NULL, barrier = NULL) {
  cls <- Sporvel:::state_classes(codes, envChgSteps, barrier)
  drawn <- cls$group != "no data"
  cells <- table(cls$colours[cls$key[drawn]])
  per_cell <- pixels_of(counts, names(cells)) / as.vector(cells)
  expect_true(all(abs(per_cell / stats::median(per_cell) - 1) < 0.2),
              info = paste(info, paste(names(per_cell), round(per_cell), collapse = ", ")))
  expect_gt(stats::median(per_cell), 500)
  blank <- cls$colours[cls$labels == "no data"]
  expect_lt(pixels_of(counts, blank), stats::median(per_cell) / 2, label = info)
}

test_that("a state grid and a run plot to a file, each cell in its state's colour", {
  g <- sv_grid(matrix(c(NA, 0, 1, 101, 102, 201, 29901, -101, 30000), 3), cellsize = 10)
  d <- scratch_dir()
  grDevices::png(file.path(d, "grid%d.png"), width = 800, height = 500)
  sv_plot_states(g, envChgSteps = 2, main = "States")
  plot(g)
  grDevices::dev.off()
  expect_cells_drawn(png_colours(file.path(d, "grid1.png")), g, 2L)
  # The grid's palette: six cells in the first class, the two largest codes in
  # the last, the no-data cell blank.
  col <- grDevices::hcl.colors(64, "Emrld", rev = TRUE)
  n <- pixels_of(png_colours(file.path(d, "grid2.png")), c(col[c(1, 64)], "#FFFFFF"))
  expect_equal(n[[1]] / n[[2]], 3, tolerance = 0.01)
  expect_gt(n[[3]], n[[2]] / 2)

  land <- small_landscape()
  run <- sv_migrate(small_params(), land$iniDist, land$hsMaps, land$barrier, dir = scratch_dir(),
                    seed = 1, verbose = FALSE, replicateNb = 2)
  # The two replicates differ, so a map of the wrong one would show.
  expect_false(identical(table(unclass(run$final[[1]])), table(unclass(run$final[[2]]))))
  grDevices::png(file.path(d, "run%d.png"), width = 1400, height = 600, res = 110)
  old_par <- graphics::par("mfrow")
  plot(run)
  plot(run, replicate = 2, which = "map")
  plot(run, which = "curve")
  expect_identical(graphics::par("mfrow"), old_par)
  grDevices::dev.off()
  pages <- lapply(file.path(d, sprintf("run%d.png", 1:3)), png_colours)
  # The run's barrier cells are drawn as barrier.
  bar <- unclass(land$barrier)
  expect_cells_drawn(pages[[1]], run$final[[1]], 2L, "map and curve", bar)
  expect_cells_drawn(pages[[2]], run$final[[2]], 2L, "map of replicate 2", bar)
  # The curve alone: two lines in colours of their own, no map; the first
  # page has them beside its map.
  hued <- function(counts) {
    rgb <- grDevices::col2rgb(names(counts))
    sort(counts[apply(rgb, 2, function(v) max(v) - min(v)) > 60], decreasing = TRUE)
  }
  lines <- hued(pages[[3]])
  expect_true(all(lines[1:2] > 300))
  cls <- Sporvel:::state_classes(run$final[[1]], 2L)
  map_colours <- cls$colours[grepl("^colonised|^decolonised|^suitable", cls$labels)]
  expect_true(all(pixels_of(pages[[3]], map_colours) == 0L))
  expect_true(all(pixels_of(pages[[1]], names(lines)[1:2]) > 300))

  expect_error(plot(run, replicate = 3), "'replicate' must be from 1 to 2")
  expect_output(print(run), "Sporvel migration run \"small\" \\(seed 1\\)")
  expect_output(print(summary(run)), "Cells per state in the final grid")
  states <- summary(run)$states
  expect_identical(states[["occupied since the start"]] + states[["colonised"]],
                   run$summary$occupiedCount)
})

# Draws f() on a null device and returns the calls that reached it (name
# and arguments), with the plot coordinates and layout left afterwards.
record_plot <- function(f, width = 7, height = 5, mfrow = c(1, 1)) {
  grDevices::pdf(NULL, width = width, height = height)
  on.exit(grDevices::dev.off())
  grDevices::dev.control("enable")
  graphics::par(mfrow = mfrow)
  f()
  calls <- lapply(grDevices::recordPlot()[[1]], function(e) {
    list(name = e[[2]][[1]]$name, args = e[[2]][-1])
  })
  list(calls = calls, usr = graphics::par("usr"), mfrow = graphics::par("mfrow"),
       mfg = graphics::par("mfg"))
}
calls_named <- function(rec, name) Filter(function(e) identical(e$name, name), rec$calls)

states_grid <- function() {
  sv_grid(matrix(c(NA, 0, 1, 101, 102, 201, 29901, -101, 30000), 3), xllcorner = 600000,
          yllcorner = 200000, cellsize = 10000)
}
# The colours of the cells of a state map, as drawn.
map_cells <- function(g = states_grid(), envChgSteps = 2, ...) {
  rec <- record_plot(function() sv_plot_states(g, envChgSteps = envChgSteps, ...))
  unclass(as.matrix(calls_named(rec, "C_raster")[[1]]$args[[1]]))
}
lightness <- function(col) {
  grDevices::convertColor(t(grDevices::col2rgb(col)) / 255, from = "sRGB", to = "Lab")[, "L"]
}

test_that("the map draws each cell in its colour, no data blank, framed by the grid", {
  rec <- record_plot(function() sv_plot_states(states_grid(), envChgSteps = 2))
  raster <- calls_named(rec, "C_raster")
  expect_length(raster, 1L)
  cells <- unclass(as.matrix(raster[[1]]$args[[1]]))
  # No data alone is blank; each state one colour of its own (101 and 102
  # are both colonised in step 1), unsuitable cells apart from the page.
  expect_identical(is.na(cells), is.na(unclass(states_grid())))
  expect_identical(cells[1, 2], cells[2, 2])
  expect_length(unique(cells[!is.na(cells)]), 7L)
  expect_gt(min(abs(lightness(cells[2, 1]) - lightness("white"))), 2)
  # Colonisation by step reads in order: later steps lighter, every step
  # apart from the next, also when steps share a legend entry.
  for (n in c(6L, 30L)) {
    first_of_entries <- seq(1L, n, by = if (n > 12L) 3L else 1L)
    by_step <- map_cells(sv_grid(matrix(first_of_entries * 100L + 1L, 1), cellsize = 1), n)
    expect_length(unique(as.vector(by_step)), length(first_of_entries))
    expect_true(all(diff(lightness(as.vector(by_step))) > 2), info = n)
  }
  # The image covers the grid's extent, which is the plot region.
  expect_equal(unlist(raster[[1]]$args[2:5]), c(600000, 200000, 630000, 230000))
  expect_equal(rec$usr, c(600000, 630000, 200000, 230000))
  labels <- unlist(lapply(calls_named(rec, "C_axis"), function(e) e$args[[3]]))
  expect_true("610000" %in% labels)
  expect_false(any(grepl("e+", labels, fixed = TRUE)))
  expect_identical(Sporvel:::plain_labels(c(0, 50000, 1e5, 2.5e5)),
                   c("0", "50000", "100000", "250000"))
})

test_that("a grid plot is framed by the grid, with plain axes, no data blank, in one panel", {
  g <- sv_grid(matrix(c(NA, 0, 500, 1000, 250, 750), 2), xllcorner = 600000, yllcorner = 200000,
               cellsize = 10000)
  rec <- record_plot(function() plot(g, col = c("red", "blue")), mfrow = c(1, 2))
  raster <- calls_named(rec, "C_raster")
  expect_length(raster, 1L)
  cells <- unclass(as.matrix(raster[[1]]$args[[1]]))
  expect_true(is.na(cells[1, 1]))
  expect_identical(cells, matrix(c(NA, "red", "red", "blue", "red", "blue"), 2))
  expect_equal(rec$usr, c(600000, 630000, 200000, 220000))
  labels <- unlist(lapply(calls_named(rec, "C_axis"), function(e) e$args[[3]]))
  expect_true("610000" %in% labels)
  expect_false(any(grepl("e+", labels, fixed = TRUE)))
  # The next panel of the figure is still free.
  expect_identical(rec$mfg[1:2], c(1L, 1L))
})

test_that("map colours follow col, by state name or as a palette of the steps", {
  cells <- function(...) map_cells(states_grid(), 2, ...)
  default <- cells()
  by_name <- cells(col = c(colonised = "#123456", decolonised = "#654321"))
  expect_identical(by_name[, 2], rep("#123456", 3))
  expect_identical(by_name[2, 3], "#654321")
  # The states not named keep their colours.
  expect_identical(by_name[, -2][-5], default[, -2][-5])
  step2 <- cells(col = c("colonised in step 2" = "#00FF00"))
  expect_identical(step2[, 2], c(default[1:2, 2], "#00FF00"))
  expect_identical(step2[, -2], default[, -2])
  expect_identical(cells(col = c("#FF0000", "#0000FF"))[, 2], c("#FF0000", "#FF0000", "#0000FF"))
  expect_identical(cells(col = function(n) rep("#ABCDEF", n))[, 2], rep("#ABCDEF", 3))
  expect_error(cells(col = c(colonized = "red")),
               "'col' names \"colonized\", which is no state of this map")
  # Further arguments reach the title and the axes.
  rec <- record_plot(function() sv_plot_states(states_grid(), xlab = "Easting (m)", las = 1))
  expect_true("Easting (m)" %in% unlist(lapply(calls_named(rec, "C_title"), `[[`, "args")))
})

test_that("run plots take one figure region each and leave the layout alone", {
  land <- small_landscape()
  run <- sv_migrate(small_params(), land$iniDist, land$hsMaps, land$barrier, dir = scratch_dir(),
                    seed = 1, verbose = FALSE)
  rec <- record_plot(function() {
    plot(run)
    plot(run, which = "map")
  }, width = 10, height = 8, mfrow = c(2, 2))
  expect_identical(rec$mfrow, c(2L, 2L))
  # Map and curve in the first row, the second map in the next figure.
  expect_identical(rec$mfg, c(2L, 1L, 2L, 2L))
  expect_length(calls_named(rec, "C_plot_new"), 3L)
  # On a device of one region both panels share it for that call only.
  rec <- record_plot(function() plot(run), width = 10)
  expect_identical(rec$mfrow, c(1L, 1L))
  expect_length(calls_named(rec, "C_plot_new"), 2L)

  rec <- record_plot(function() {
    plot(run, which = "curve", col = c("#010101", "#020202"), lwd = 3, xlab = "Step",
         main = "Spread")
  })
  lines <- calls_named(rec, "C_plotXY")
  drawn <- vapply(lines, function(e) paste(unlist(e$args[-1]), collapse = " "), "")
  expect_true(any(grepl("#010101", drawn, fixed = TRUE)))
  expect_true(any(grepl("#020202", drawn, fixed = TRUE)))
  titles <- unlist(lapply(calls_named(rec, "C_title"), `[[`, "args"))
  expect_true(all(c("Step", "Spread") %in% titles))
})

test_that("a label at the frame's corner starts there, or is left out when it would collide", {
  axis_calls <- function(...) {
    rec <- record_plot(function() sv_plot_states(states_grid(), legend = FALSE, ...),
                       width = 4, height = 4)
    lapply(calls_named(rec, "C_axis"), function(e) list(side = e$args[[1]], at = e$args[[2]],
                                                       labels = e$args[[3]]))
  }
  calls <- axis_calls()
  sides <- vapply(calls, `[[`, 0L, "side")
  for (side in 1:2) {
    main <- calls[sides == side][[1]]
    # The corner label is not centred on the corner.
    expect_true(is.na(main$labels[main$at == c(600000, 200000)[side]]))
  }
  # Horizontal labels on the y axis cannot reach the x axis's: all centred.
  calls <- axis_calls(las = 1)
  y <- Filter(function(e) e$side == 2L, calls)
  expect_length(y, 1L)
  expect_false(anyNA(y[[1]]$labels))
})
