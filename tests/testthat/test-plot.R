test_that("state codes fall into the legend's classes, colonisation by step", {
  codes <- c(NA, -9999L, 0L, 1L, 101L, 105L, 203L, 29900L, 29903L, -101L, -201L, 30000L, 7L)
  cls <- Sporvel:::state_classes(codes, envChgSteps = 2L)
  expect_identical(cls$group, c("no data", "no data", "unsuitable, unoccupied",
                                "occupied since start", "colonised", "colonised", "colonised",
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
  expect_identical(states[["occupied since start"]] + states[["colonised"]],
                   run$summary$occupiedCount)
})
