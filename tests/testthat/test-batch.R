# sv_migrate_batch(): every run as the same run made alone by sv_migrate(),
# whatever the threads and the order of the runs.

# The example landscape (60 x 80 cells, four suitability grids that shift, a
# barrier, no-data cells) and runs that differ in every value a batch varies.
batch_case <- local({
  case <- NULL
  function() {
    if (!is.null(case)) return(case)
    params <- file.path(example_dir(), "example_params.txt")
    sets <- data.frame(
      lddFreq = c(0.05, 0, 0.2, 0.05, 0.1, 0.05, 0.3, 0.05),
      iniMatAge = c(1, 1, 2, 1, 1, 3, 1, 1),
      fullMatAge = c(3, 3, 4, 1, 3, 5, 2, 3),
      rcThreshold = c(0, 0, 0, 0, 500, 0, 0, 0),
      dispSteps = c(5, 5, 5, 5, 5, 4, 5, 5),
      lddMinDist = c(6, 6, 3, 6, 6, 6, 1, 6),
      lddMaxDist = c(12, 12, 5, 12, 12, 12, 30, 12)
    )
    sets$dispKernel <- list(c(0.8, 0.4, 0.1), 1, c(1, 0.9, 0.7, 0.5, 0.3, 0.1), c(0.8, 0.4, 0.1),
                            c(0.6, 0.3), c(1, 1, 1), c(0.9, 0.2, 0.05, 0.01), c(0.25, 0.125))
    sets$propaguleProd <- list(c(0.3, 0.7), c(0.3, 0.7), c(0.5, 0.9), 1, c(0.3, 0.7),
                               c(0.1, 0.6), 0.2, c(0.3, 0.7))
    seeds <- c(1L, 2L, 3L, 4L, 5L, 6L, 2147483647L, 0L)
    alone <- lapply(seq_len(nrow(sets)), function(i) {
      changes <- lapply(sets[i, , drop = FALSE], function(v) if (is.list(v)) v[[1]] else v)
      do.call(sv_migrate, c(list(params, dir = scratch_dir(), seed = seeds[i], progress = FALSE,
                                 fullOutput = TRUE), changes))
    })
    case <<- list(params = params, sets = sets, seeds = seeds, alone = alone)
    case
  }
})

plain_matrix <- function(g) {
  g <- unclass(g)
  attributes(g) <- list(dim = dim(g))
  storage.mode(g) <- "integer"
  g
}

# Occupied as the statistics count it: above 0, below the codes of the cells
# that lost their habitat in the current environmental change step.
occupied_in <- function(file) {
  g <- plain_matrix(sv_read_grid(file))
  !is.na(g) & g > 0L & g < 29900L
}

test_that("every run of a batch is the same run made alone, for any threads and order", {
  case <- batch_case()
  n <- nrow(case$sets)
  for (threads in c(1L, 2L, 4L)) {
    b <- sv_migrate_batch(case$params, case$sets, seeds = case$seeds,
                          output = c("stats", "final"), threads = threads)
    expect_s3_class(b, "sv_batch")
    for (i in seq_len(n)) {
      expect_identical(b$stats[[i]], case$alone[[i]]$stats, info = sprintf("run %d, %d threads", i, threads))
      expect_identical(b$final[[i]], plain_matrix(case$alone[[i]]$final[[1]]),
                       info = sprintf("run %d, %d threads", i, threads))
    }
  }
  # The runs differ (else the comparison would prove little), and some cells
  # lost their habitat.
  ends <- vapply(case$alone, function(r) r$stats$occupied[nrow(r$stats)], 1L)
  expect_gt(length(unique(ends)), 5L)
  expect_true(any(vapply(case$alone, function(r) sum(r$stats$stepDecolonized) > 0, NA)))
  # In another order each run still gives its own result.
  order <- c(5L, 8L, 1L, 3L, 7L, 2L, 6L, 4L)
  shuffled <- sv_migrate_batch(case$params, case$sets[order, ], seeds = case$seeds[order],
                               output = "stats", threads = 3L)
  expect_identical(shuffled$stats, lapply(case$alone[order], `[[`, "stats"))
  expect_identical(shuffled$seeds, case$seeds[order])
  # Without step grids the statistics are the same too.
  quiet <- sv_migrate(case$params, dir = scratch_dir(), seed = case$seeds[3], progress = FALSE,
                      lddFreq = 0.2, iniMatAge = 2, fullMatAge = 4, lddMinDist = 3, lddMaxDist = 5,
                      dispKernel = case$sets$dispKernel[[3]], propaguleProd = c(0.5, 0.9))
  expect_identical(quiet$stats, case$alone[[3]]$stats)
})

test_that("occupancy at cells and over grids is that of the step grids", {
  case <- batch_case()
  take <- c(2L, 3L, 6L)
  steps <- c(0L, 1L, 5L, 6L, 13L, 16L)
  cells <- cbind(c(1, 30, 31, 60, 12, 45), c(1, 40, 41, 80, 70, 20))
  b <- sv_migrate_batch(case$params, case$sets[take, ], seeds = case$seeds[take],
                        output = c("stats", "occupied", "grids"), cells = cells, steps = steps,
                        threads = 2L)
  expect_identical(dim(b$occupied), c(length(take), nrow(cells), length(steps)))
  ids <- function(p) as.vector(outer(seq_len(p$dispSteps), seq_len(p$envChgSteps) * 100L, "+"))
  for (r in seq_along(take)) {
    run <- case$alone[[take[r]]]
    step_files <- run$files$outputs[[1]]$steps
    expect_length(b$grids[[r]], length(steps))
    for (s in seq_along(steps)) {
      grid <- b$grids[[r]][[s]]
      k <- steps[s]
      # Every step's grid holds as many occupied cells as the statistics count.
      expect_equal(sum(grid), run$stats$occupied[k + 1L], info = sprintf("run %d, step %d", r, k))
      if (k > 0L) expect_identical(grid, occupied_in(step_files[k]), info = sprintf("run %d, step %d", r, k))
      expect_identical(b$occupied[r, , s], grid[cells], info = sprintf("run %d, step %d", r, k))
    }
    # Step 0: the initial distribution after its masking by the barrier.
    expect_equal(ids(run$params)[1], 101L)
  }
  ini <- plain_matrix(sv_read_grid(file.path(example_dir(), "iniDist.asc")))
  bar <- plain_matrix(sv_read_grid(file.path(example_dir(), "barrier.asc")))
  expect_identical(b$grids[[1]][[1]], !is.na(ini) & ini == 1L & (is.na(bar) | bar != 1L))
  # Cells that lost their habitat in a step are not occupied: some are in
  # this case, so the rule is tested.
  codes <- plain_matrix(sv_read_grid(case$alone[[2]]$files$outputs[[1]]$steps[16]))
  expect_true(any(codes >= 29900L, na.rm = TRUE))
})

test_that("a batch takes grids from R, seeds from set.seed, and one run of params alone", {
  land <- small_landscape()
  p <- small_params()
  sets <- data.frame(dispDist = c(2, 2, 2), lddFreq = c(0, 0.2, 0.5))
  set.seed(11)
  b <- sv_migrate_batch(p, sets, land$iniDist, land$hsMaps, land$barrier, output = c("stats", "final"))
  set.seed(11)
  expect_identical(b$seeds, vapply(1:3, function(i) Sporvel:::resolve_seed(NULL), 1L))
  for (i in 1:3) {
    run <- sv_migrate(p, land$iniDist, land$hsMaps, land$barrier, dir = scratch_dir(),
                      seed = b$seeds[i], progress = FALSE, lddFreq = sets$lddFreq[i])
    expect_identical(b$stats[[i]], run$stats)
    expect_identical(b$final[[i]], plain_matrix(run$final[[1]]))
  }
  # No data stays NA in the final grid.
  expect_true(is.na(b$final[[1]][1, 15]))
  one <- sv_migrate_batch(p, NULL, land$iniDist, land$hsMaps, land$barrier, seeds = 4)
  expect_identical(one$stats[[1]], sv_migrate(p, land$iniDist, land$hsMaps, land$barrier,
                                              dir = scratch_dir(), seed = 4, progress = FALSE)$stats)
  expect_identical(nrow(one$sets), 1L)
  expect_output(print(b), "batch of 3 run")
})

test_that("the runs' values checked all at once are those that sv_migrate() takes", {
  # Every run's values, checked one run at a time as sv_migrate() checks its
  # `...`, against the batch's check of all runs at once.
  one_by_one <- function(base, sets) {
    lapply(seq_len(nrow(sets)), function(i) {
      p <- Sporvel:::update_params(base, lapply(sets, function(v) v[[i]]))
      list(ints = vapply(Sporvel:::batch_int_keys, function(k) p[[k]], 1L),
           lddFreq = p$lddFreq, dispKernel = p$dispKernel,
           propaguleProd = p$propaguleProd[seq_len(Sporvel:::seed_entries(p))])
    })
  }
  base <- Sporvel:::update_params(Sporvel:::as_param_set(file.path(example_dir(), "example_params.txt")),
                                  list(replicateNb = 1L))
  set.seed(2)
  n <- 60
  ini <- sample(1:3, n, replace = TRUE)
  full <- ini + sample(0:3, n, replace = TRUE)
  ages <- data.frame(iniMatAge = as.double(ini), fullMatAge = full)
  ages$propaguleProd <- lapply(pmax(1, full - ini), runif)
  kernels <- data.frame(row.names = seq_len(n))
  kernels$dispKernel <- lapply(sample(1:7, n, replace = TRUE), runif)
  both <- data.frame(dispDist = rep(3, n))
  both$dispKernel <- lapply(1:n, function(i) runif(3))
  cases <- list(
    data.frame(lddFreq = runif(n), dispSteps = sample(1:99, n, replace = TRUE)),
    ages,
    data.frame(lddMinDist = 0:59, lddMaxDist = 1:60 + sample(0:3, n, replace = TRUE),
               rcThreshold = sample(0:1000, n)),
    kernels, both
  )
  for (sets in cases) {
    quick <- Sporvel:::batch_runs(base, sets)
    slow <- one_by_one(base, sets)
    for (i in seq_len(nrow(sets))) {
      expect_identical(quick$ints[i, ], slow[[i]]$ints, info = paste(names(sets), i))
      expect_identical(quick$lddFreq[i], slow[[i]]$lddFreq)
      expect_identical(quick$dispKernel[[i]], slow[[i]]$dispKernel)
      expect_identical(quick$propaguleProd[[i]], slow[[i]]$propaguleProd)
    }
  }
})

test_that("bad batch arguments are refused with one clear message", {
  land <- small_landscape()
  p <- small_params()
  sets <- data.frame(lddFreq = c(0.1, 0.2))
  batch <- function(...) {
    args <- list(params = p, sets = sets, iniDist = land$iniDist, hsMaps = land$hsMaps,
                 barrier = land$barrier, seeds = 1:2)
    given <- list(...)
    args[names(given)] <- given
    do.call(sv_migrate_batch, args)
  }
  cases <- list(
    list(list(sets = data.frame(dispDistance = 1:2)), "'dispDistance'.*not parameters a batch"),
    list(list(sets = data.frame(lddFreq = c("a", "b"))), "column 'lddFreq' must be numeric"),
    list(list(sets = data.frame(lddFreq = c(0.1, NA))), "column 'lddFreq' must be numeric"),
    list(list(sets = data.frame(envChgSteps = 1:2)), "can't change 'envChgSteps'"),
    list(list(sets = data.frame(lddFreq = c(0.1, 2))), "Run 2 of 'sets': 'lddFreq'"),
    list(list(sets = data.frame(dispDist = c(2, 3))), "Run 2 of 'sets': 'dispKernel' must have"),
    list(list(sets = sets[0, , drop = FALSE]), "'sets' has no rows"),
    list(list(sets = list(lddFreq = 1)), "'sets' must be a data frame"),
    list(list(seeds = 1:3), "'seeds' must hold 2 whole number"),
    list(list(seeds = c(1, 2.5)), "'seeds' must be whole numbers"),
    list(list(seeds = c(1, -1)), "'seeds' must be whole numbers"),
    list(list(output = "maps"), "'output' must name one or more of"),
    list(list(output = "grids"), "'steps' is required"),
    list(list(output = "grids", steps = 7), "'steps' must lie from 0 to 6"),
    list(list(output = "grids", steps = -1), "'steps' must be whole numbers"),
    list(list(output = "occupied", steps = 1, cells = c(1, 1)), "'cells' must be a two-column"),
    list(list(output = "occupied", steps = 1, cells = cbind(13, 1)), "'cells' row 1 \\(13, 1\\) lies outside the grid of 12 x 15"),
    list(list(output = "occupied", steps = 1, cells = cbind(c(1, 2), c(1, 0))), "'cells' row 2 \\(2, 0\\) lies outside"),
    list(list(threads = 0), "'threads' must")
  )
  for (case in cases) {
    expect_error(do.call(batch, case[[1]]), case[[2]], info = case[[2]])
  }
  # dispSteps of a run narrows the steps that may be asked for.
  expect_error(batch(sets = data.frame(dispSteps = c(3, 2)), output = "grids", steps = 5),
               "'steps' must lie from 0 to 4")
})

test_that("real values are taken at the parameter file's single precision", {
  # Each x is a draw's value r / 32767 whose single precision number lies
  # above it: a draw of exactly r is decided by the rounding, and these
  # seeds meet one.
  params <- file.path(example_dir(), "example_params.txt")
  x <- c(1639, 6554, 13107) / 32767
  sets <- data.frame(lddFreq = x)
  sets$dispKernel <- lapply(x, function(v) c(v, v / 2))
  b <- sv_migrate_batch(params, sets, seeds = c(3L, 1L, 3L))
  for (i in seq_along(x)) {
    run <- sv_migrate(params, dir = scratch_dir(), seed = b$seeds[i], progress = FALSE,
                      lddFreq = x[i], dispKernel = sets$dispKernel[[i]])
    expect_identical(b$stats[[i]], run$stats, info = sprintf("run %d", i))
  }
})
