run_small <- function(..., land = small_landscape(), seed = 1, dir = scratch_dir()) {
  sv_migrate(small_params(), land$iniDist, land$hsMaps, land$barrier, dir = dir, seed = seed,
             verbose = FALSE, ...)
}

# Everything of a run that depends on its inputs and seed, not on the clock.
run_outcome <- function(run) {
  list(stats = run$stats, summary = run$summary[names(run$summary) != "runTime"],
       final = run$final)
}

test_that("a run returns the statistics, summary and final grid of every replicate", {
  old_wd <- getwd()
  run <- run_small(replicateNb = 2, fullOutput = TRUE)
  expect_identical(getwd(), old_wd)
  expect_s3_class(run, "sv_run")
  p <- run$params
  expect_identical(c(p$nrRows, p$nrCols, p$envChgSteps), c(12L, 15L, 2L))

  expect_identical(names(run$final), c("small1", "small2"))
  expect_identical(run$summary$simulName, c("small1", "small2"))
  expect_identical(nrow(run$stats), 2L * (1L + 2L * 3L))
  expect_identical(run$stats$stepID[1:7], c(1L, 101L, 102L, 103L, 201L, 202L, 203L))
  files <- unlist(run$files)
  expect_true(all(file.exists(files)))
  expect_length(run$files$outputs$small2$steps, 6L)

  for (i in 1:2) {
    g <- run$final[[i]]
    expect_identical(dim(g), c(12L, 15L))
    expect_identical(attr(g, "cellsize"), 250)
    codes <- as.vector(unclass(g))
    # The counts of the summary are the cells of the final grid by state.
    s <- run$summary[i, ]
    expect_identical(sum(codes >= 1L & codes < 29900L, na.rm = TRUE), s$occupiedCount)
    last <- run$stats[run$stats$replicate == i, ][7, ]
    expect_identical(last$occupied, s$occupiedCount)
    expect_true(all(is.na(codes[is.na(as.vector(unclass(small_landscape()$iniDist)))])))
  }
})

test_that("matrices, grids, rasters and files as inputs give the same run", {
  land <- small_landscape()
  d <- scratch_dir()
  files <- list(iniDist = file.path(d, "i.asc"), barrier = file.path(d, "b.asc"),
                hsMaps = file.path(d, c("h1.asc", "h2.asc")))
  sv_write_grid(land$iniDist, files$iniDist)
  sv_write_grid(land$barrier, files$barrier)
  for (j in 1:2) sv_write_grid(land$hsMaps[[j]], files$hsMaps[j])

  reference <- run_outcome(run_small(land = land, seed = 5))
  as_files <- sv_migrate(small_params(), files$iniDist, files$hsMaps, files$barrier,
                         dir = scratch_dir(), seed = 5, verbose = FALSE)
  expect_identical(run_outcome(as_files), reference)
  plain <- lapply(land, function(x) if (is.list(x)) lapply(x, as.matrix) else as.matrix(x))
  as_matrices <- sv_migrate(small_params(), plain$iniDist, plain$hsMaps, plain$barrier,
                            dir = scratch_dir(), seed = 5, verbose = FALSE)
  expect_identical(run_outcome(as_matrices)$stats, reference$stats)
  if (requireNamespace("terra", quietly = TRUE)) {
    stack <- terra::rast(lapply(land$hsMaps, sv_as_raster))
    as_rasters <- sv_migrate(small_params(), sv_as_raster(land$iniDist), stack,
                             sv_as_raster(land$barrier), dir = scratch_dir(), seed = 5,
                             verbose = FALSE)
    outcome <- run_outcome(as_rasters)
    expect_s4_class(outcome$final$small, "SpatRaster")
    outcome$final <- lapply(outcome$final, sv_grid)
    expect_identical(outcome, reference)
  }
})

test_that("set.seed makes runs reproducible", {
  set.seed(42)
  a <- run_small(seed = NULL)
  b <- run_small(seed = NULL)
  set.seed(42)
  a2 <- run_small(seed = NULL)
  expect_identical(a2$seed, a$seed)
  expect_false(identical(a$seed, b$seed))
  expect_identical(run_outcome(a2), run_outcome(a))
  expect_identical(run_outcome(run_small(seed = a$seed)), run_outcome(a))
  # The seed reaches the library: another seed colonises other cells.
  expect_false(identical(run_outcome(run_small(seed = 1))$final,
                         run_outcome(run_small(seed = 2))$final))
})

test_that("a parameter file and the grids it names run as given", {
  pf <- file.path(example_dir(), "example_params.txt")
  from_file <- sv_migrate(pf, dir = scratch_dir(), seed = 9, verbose = FALSE)
  ex <- example_dir()
  explicit <- sv_migrate(sv_read_params(pf), file.path(ex, "iniDist.asc"),
                         file.path(ex, sprintf("hs%d.asc", 1:4)), file.path(ex, "barrier.asc"),
                         dir = scratch_dir(), seed = 9, verbose = FALSE)
  expect_identical(run_outcome(from_file), run_outcome(explicit))
  expect_identical(from_file$params$simulName, "example")
  # The final grid as the library wrote it is what sv_write_grid writes.
  f <- file.path(scratch_dir(), "again.asc")
  sv_write_grid(from_file$final[[1]], f)
  expect_identical(readLines(f), readLines(from_file$files$outputs$example$final))
  no_barrier <- sv_migrate(pf, barrier = FALSE, dir = scratch_dir(), seed = 9, verbose = FALSE)
  expect_null(no_barrier$params[["barrier"]])
})

test_that("verbose shows the library's progress, quiet captures it", {
  land <- small_landscape()
  shown <- capture.output(run <- sv_migrate(small_params(), land$iniDist, land$hsMaps,
                                            dir = scratch_dir(), seed = 1, verbose = TRUE))
  expect_true("Running Sporvel simulation small." %in% shown)
  expect_identical(shown, run$messages)
  expect_identical(capture.output(quiet <- run_small()), character(0))
  expect_identical(quiet$messages, run$messages)
})

test_that("bad inputs are refused in R before the library runs", {
  land <- small_landscape()
  p <- small_params()
  d <- scratch_dir()
  cases <- list(
    list(quote(sv_migrate(p, land$iniDist, land$hsMaps[1], dir = d, envChgSteps = 2)),
         "'hsMaps' holds 1 grid\\(s\\) but 'envChgSteps' is 2"),
    list(quote(sv_migrate(p, land$iniDist[1:5, ], land$hsMaps, dir = d)),
         "'hsMaps\\[\\[1\\]\\]' has 12 rows and 15 columns but 'iniDist' 5 rows"),
    list(quote(sv_migrate(p, land$iniDist, land$hsMaps, dir = d, nrRows = 10)),
         "'nrRows' is 10 but the grids have 12"),
    list(quote(sv_migrate(p, file.path(d, "none.asc"), land$hsMaps, dir = d)),
         "none.asc given as 'iniDist' does not exist"),
    list(quote(sv_migrate(p, list(1), land$hsMaps, dir = d)), "'iniDist' must be a matrix"),
    list(quote(sv_migrate(p, dir = d)), "'iniDist' is required"),
    list(quote(sv_migrate(p, land$iniDist, land$hsMaps, dir = d, seed = -1)),
         "'seed' must be at least 0"),
    list(quote(sv_migrate(p, land$iniDist, land$hsMaps, dir = d, dispStep = 2)),
         "Unknown parameter\\(s\\) 'dispStep'"),
    list(quote(sv_migrate(p, land$iniDist, land$hsMaps, dir = d, lddFreq = 2)),
         "'lddFreq' must be from 0 to 1")
  )
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], info = case[[2]])
})

test_that("a failure of the library is an R error with its messages", {
  # The library refuses more than 99 dispersal steps when it runs, after its
  # reader has accepted the file.
  ex <- example_dir()
  f <- file.path(scratch_dir(), "params.txt")
  lines <- readLines(file.path(ex, "example_params.txt"))
  lines[startsWith(lines, "dispSteps")] <- "dispSteps 100"
  writeLines(lines, f)
  for (g in c("iniDist.asc", "barrier.asc", sprintf("hs%d.asc", 1:4))) {
    file.copy(file.path(ex, g), file.path(dirname(f), g))
  }
  err <- tryCatch(sv_migrate(f, dir = scratch_dir(), seed = 1, verbose = FALSE),
                  error = function(e) e)
  expect_s3_class(err, "sv_error")
  expect_match(conditionMessage(err), "The Sporvel migration run failed:\n  Too many steps")
  expect_identical(err$status$status, "failed")
  expect_identical(err$messages[length(err$messages)], "Sporvel simulation aborted...")
})
