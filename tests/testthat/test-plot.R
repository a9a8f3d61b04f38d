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

test_that("a state grid and a run plot to a file", {
  g <- sv_grid(matrix(c(NA, 0, 1, 101, 102, 201, 29901, -101, 30000), 3), cellsize = 10)
  f <- file.path(scratch_dir(), "states.png")
  grDevices::png(f, width = 800, height = 500)
  sv_plot_states(g, envChgSteps = 2, main = "States")
  plot(g)
  grDevices::dev.off()
  expect_gt(file.size(f), 1000)

  land <- small_landscape()
  run <- sv_migrate(small_params(), land$iniDist, land$hsMaps, land$barrier, dir = scratch_dir(),
                    seed = 1, verbose = FALSE, replicateNb = 2)
  f <- file.path(scratch_dir(), "run.png")
  grDevices::png(f, width = 1400, height = 600, res = 110)
  old_par <- graphics::par("mfrow")
  plot(run)
  plot(run, replicate = 2, which = "map")
  plot(run, which = "curve")
  expect_identical(graphics::par("mfrow"), old_par)
  grDevices::dev.off()
  expect_gt(file.size(f), 1000)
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

# The default colours of the two colonisation steps.
step_col <- grDevices::hcl.colors(3, "YlOrRd")[1:2]
lost_col <- grDevices::hcl.colors(4, "Purples 3")[1:2]
states_grid <- function() {
  sv_grid(matrix(c(NA, 0, 1, 101, 102, 201, 29901, -101, 30000), 3), xllcorner = 600000,
          yllcorner = 200000, cellsize = 10000)
}

test_that("the map draws each cell in its colour, no data blank, framed by the grid", {
  rec <- record_plot(function() sv_plot_states(states_grid(), envChgSteps = 2))
  raster <- calls_named(rec, "C_raster")
  expect_length(raster, 1L)
  expect_identical(unclass(as.matrix(raster[[1]]$args[[1]])),
                   matrix(c(NA, "#DDD6C6", "#1F3B73", step_col[c(1, 1, 2)], "#8C510A", lost_col[1],
                            "#C7E9C0"), 3))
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
  cells <- function(...) {
    rec <- record_plot(function() sv_plot_states(states_grid(), envChgSteps = 2, ...))
    unclass(as.matrix(calls_named(rec, "C_raster")[[1]]$args[[1]]))
  }
  by_name <- cells(col = c(colonised = "#123456", decolonised = "#654321"))
  expect_identical(by_name[, 2], rep("#123456", 3))
  expect_identical(by_name[2, 3], "#654321")
  expect_identical(by_name[3, 1], "#1F3B73")
  step2 <- cells(col = c("colonised in step 2" = "#00FF00"))
  expect_identical(step2[, 2], c(step_col[c(1, 1)], "#00FF00"))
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
