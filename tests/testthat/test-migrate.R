`%|NA|%` <- function(x, value) {
  x[is.na(x)] <- value
  as.numeric(x)
}

run_small <- function(..., land = small_landscape(), seed = 1, dir = scratch_dir()) {
  sv_migrate(small_params(), land$iniDist, land$hsMaps, land$barrier, dir = dir, seed = seed,
             verbose = FALSE, ...)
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
  # No data is staged as the library's code -9999.
  staged <- scan(run$files$iniDist, skip = 6, quiet = TRUE)
  expect_identical(staged, as.vector(t(as.matrix(small_landscape()$iniDist))) %|NA|% -9999)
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

test_that("a parameter file runs as the library runs it", {
  # lddFreq written in hexadecimal: the library reads 0.5, so long-distance
  # seeds land; a run of the file through svMigrate itself must give the
  # same statistics as sv_migrate() of the file.
  ex <- example_dir()
  src <- scratch_dir()
  file.copy(list.files(ex, full.names = TRUE), src)
  lines <- readLines(file.path(src, "example_params.txt"))
  lines[startsWith(lines, "lddFreq")] <- "lddFreq 0x1p-1"
  lines[startsWith(lines, "dispKernel")] <- "dispKernel 0.9999999701976776 0.4 0.1"
  writeLines(lines, file.path(src, "example_params.txt"))
  run <- sv_migrate(file.path(src, "example_params.txt"), dir = scratch_dir(), seed = 3,
                    verbose = FALSE)
  expect_identical(run$params$lddFreq, 0.5)
  expect_identical(run$params$dispKernel[1], 0.999999940395355224609375)
  expect_gt(sum(run$stats$stepLDDsuccess), 0L)

  dir.create(file.path(src, "example"))
  old <- setwd(src)
  on.exit(setwd(old), add = TRUE)
  .C("svSetSeed", 3L, PACKAGE = "Sporvel")
  on.exit(.C("svSetSeed", -1L, PACKAGE = "Sporvel"), add = TRUE)
  capture.output(r <- .C("svMigrate", "example_params.txt", result = integer(1),
                         PACKAGE = "Sporvel")$result)
  expect_identical(r, 4L)
  direct <- utils::read.delim(file.path(src, "example", "example_stats.txt"))
  expect_identical(run$stats[, -1], direct)
  expect_identical(readLines(run$files$outputs$example$final),
                   readLines(file.path(src, "example", "example_raster.asc")))
})

test_that("SpatRaster inputs give SpatRaster results with their CRS, extent and names", {
  skip_if_not_installed("terra")
  land <- small_landscape()
  crs <- terra::crs("EPSG:32632")
  as_r <- function(g, name) {
    r <- sv_as_raster(g, crs = crs)
    names(r) <- name
    r
  }
  ini <- as_r(land$iniDist, "ini")
  hs <- c(as_r(land$hsMaps[[1]], "now"), as_r(land$hsMaps[[2]], "later"))
  d <- scratch_dir()
  run <- sv_migrate(small_params(), ini, hs, dir = d, seed = 4, verbose = FALSE,
                    fullOutput = TRUE, replicateNb = 2)
  f <- run$final$small2
  expect_s4_class(f, "SpatRaster")
  expect_identical(terra::crs(f), terra::crs(ini))
  expect_equal(as.vector(terra::ext(f)), as.vector(terra::ext(ini)))
  expect_identical(names(f), "small2")
  # The cells are those of the final grid file.
  expect_identical(as.vector(t(as.matrix(sv_read_grid(run$files$outputs$small2$final)))),
                   as.integer(terra::values(f, mat = FALSE)))
  steps <- run$steps$small1
  expect_identical(names(steps), c("101", "102", "103", "201", "202", "203"))
  expect_identical(terra::crs(steps), terra::crs(ini))
  expect_identical(as.integer(terra::values(steps[["203"]], mat = FALSE)),
                   as.vector(t(as.matrix(sv_read_grid(run$files$outputs$small1$steps[6])))))
  # Read back later, the run is the same.
  again <- sv_read_run(d)
  expect_identical(again$stats, run$stats)
  expect_identical(terra::crs(again$final$small1), terra::crs(ini))
  expect_identical(terra::values(again$final$small1), terra::values(run$final$small1))
  expect_identical(names(again$steps$small2), names(run$steps$small2))
  # Categorical states, named as in the plot legend.
  s <- sv_state_raster(run)
  lv <- terra::levels(s)[[1]]
  expect_identical(lv$state[1:3], c("occupied since the start", "colonised in step 1",
                                    "colonised in step 2"))
  codes <- as.integer(terra::values(run$final$small1, mat = FALSE))
  cls <- terra::values(s, mat = FALSE)
  state_of <- function(at) unique(lv$state[match(cls[at], lv$value)])
  expect_identical(state_of(!is.na(codes) & codes == 30000L), "suitable, unoccupied")
  expect_identical(state_of(is.na(codes)), "no data")
  expect_identical(state_of(!is.na(codes) & codes %/% 100L == 2L & codes < 29900L),
                   "colonised in step 2")
  # as.data.frame of a run: the statistics.
  expect_identical(as.data.frame(run), run$stats)
  # Matrix inputs keep sv_grid results.
  plain <- sv_migrate(small_params(), land$iniDist, land$hsMaps, dir = scratch_dir(), seed = 4,
                      verbose = FALSE)
  expect_s3_class(plain$final$small, "sv_grid")
})

test_that("a GeoTIFF is accepted where a grid file is", {
  skip_if_not_installed("terra")
  land <- small_landscape()
  d <- scratch_dir()
  tif <- file.path(d, "hs2.tif")
  terra::writeRaster(sv_as_raster(land$hsMaps[[2]]), tif, datatype = "INT2S")
  expect_identical(sv_read_grid(tif), land$hsMaps[[2]], ignore_attr = "nodata")
  ref <- run_outcome(sv_migrate(small_params(), land$iniDist, land$hsMaps, dir = scratch_dir(),
                                seed = 6, verbose = FALSE))
  with_tif <- run_outcome(sv_migrate(small_params(), land$iniDist, list(land$hsMaps[[1]], tif),
                                     dir = scratch_dir(), seed = 6, verbose = FALSE))
  expect_identical(with_tif$stats, ref$stats)
})

test_that("a grid file with the library's oddities is read alike by R and by a run", {
  land <- small_landscape()
  d <- scratch_dir()
  f <- file.path(d, "ini.asc")
  sv_write_grid(land$iniDist, f)
  lines <- readLines(f)
  # Keys in capitals, the size with a fraction, all cells on one line, CRLF.
  odd <- c("NCOLS 15.0", "NROWS 12", toupper(lines[3:6]), paste(lines[-(1:6)], collapse = " "))
  g <- file.path(d, "odd.asc")
  writeBin(charToRaw(paste0(paste(odd, collapse = "\r\n"), "\r\n")), g)
  expect_identical(as.matrix(sv_read_grid(g)), as.matrix(land$iniDist))
  a <- run_outcome(sv_migrate(small_params(), f, land$hsMaps, dir = scratch_dir(), seed = 8,
                              verbose = FALSE))
  b <- run_outcome(sv_migrate(small_params(), g, land$hsMaps, dir = scratch_dir(), seed = 8,
                              verbose = FALSE))
  expect_identical(b, a)
})

test_that("one dir is safe to share", {
  land <- small_landscape()
  d <- scratch_dir()
  # An earlier run of the same name with more replicates and step grids: its
  # outputs go, another run's folder and a file of the user's stay.
  sv_migrate(small_params(), land$iniDist, land$hsMaps, dir = d, seed = 1, verbose = FALSE,
             replicateNb = 3, fullOutput = TRUE)
  other <- sv_migrate(small_params(), land$iniDist, land$hsMaps, dir = d, seed = 1,
                      verbose = FALSE, simulName = "other")
  writeLines("mine", file.path(d, "small", "notes.txt"))
  # Replaced only when asked: refused, the folder untouched.
  before <- list.files(file.path(d, "small"), recursive = TRUE)
  expect_error(sv_migrate(small_params(), land$iniDist, land$hsMaps, dir = d, seed = 1,
                          verbose = FALSE, replicateNb = 2),
               "holds the finished run \"small\"; give overwrite = TRUE to replace it")
  expect_identical(list.files(file.path(d, "small"), recursive = TRUE), before)
  run <- sv_migrate(small_params(), land$iniDist, land$hsMaps, dir = d, seed = 1,
                    verbose = FALSE, replicateNb = 2, overwrite = TRUE)
  outs <- list.files(file.path(d, "small"))
  expect_setequal(outs, c("inputs", "notes.txt", "small_run.rds",
                          paste0(rep(c("small1", "small2"), each = 3),
                                 c("_stats.txt", "_summary.txt", "_raster.asc"))))
  expect_true(all(file.exists(unlist(other$files$outputs))))
  expect_identical(sv_read_run(d, "other")$stats, other$stats)
  expect_error(sv_read_run(d), "holds the runs \"other\", \"small\"; give 'simulName'")
  expect_false(file.exists(file.path(d, "small.lock")))

  # A run of a name whose folder is locked (here by this process, through a
  # lock of its own) fails at once, saying so, and touches nothing there.
  before <- lapply(unlist(run$files$outputs), function(f) readBin(f, "raw", file.size(f)))
  held <- Sporvel:::lock_output_folder(d, "small")
  res <- tryCatch(sv_migrate(small_params(), land$iniDist, land$hsMaps, dir = d, seed = 2,
                             verbose = FALSE), error = function(e) e)
  expect_s3_class(res, "sv_busy")
  expect_match(conditionMessage(res), "The output folder .*small is in use by another run")
  expect_identical(lapply(unlist(run$files$outputs), function(f) readBin(f, "raw", file.size(f))),
                   before)
  Sporvel:::unlock_output_folder(held)
  # Released, and a lock folder of an earlier version of the package left
  # beside it, whoever it names: neither holds the folder any longer.
  dir.create(file.path(d, "small.lock"))
  writeLines(c(as.character(Sys.getpid()), Sys.info()[["nodename"]]),
             file.path(d, "small.lock", "owner"))
  again <- sv_migrate(small_params(), land$iniDist, land$hsMaps, dir = d, seed = 2,
                      verbose = FALSE, overwrite = TRUE)
  expect_s3_class(again, "sv_run")
  expect_true(all(file.exists(unlist(again$files$outputs))))
})

test_that("the folder lock of a process that ended, however it ended, holds nothing", {
  skip_on_os("windows")
  land <- small_landscape()
  d <- scratch_dir()
  meet <- scratch_dir()
  # A process that takes the lock and waits until it is killed.
  job <- parallel::mcparallel({
    held <- Sporvel:::lock_output_folder(d, "small")
    file.create(file.path(meet, "holding"))
    Sys.sleep(300)
  })
  deadline <- Sys.time() + 60
  while (!file.exists(file.path(meet, "holding")) && Sys.time() < deadline) Sys.sleep(0.01)
  expect_true(file.exists(file.path(meet, "holding")))
  expect_error(sv_migrate(small_params(), land$iniDist, land$hsMaps, dir = d, seed = 1,
                          verbose = FALSE), class = "sv_busy")
  tools::pskill(job$pid, tools::SIGKILL)
  # Killed, it delivers no result.
  suppressWarnings(parallel::mccollect(job))
  run <- sv_migrate(small_params(), land$iniDist, land$hsMaps, dir = d, seed = 1, verbose = FALSE)
  expect_true(all(file.exists(unlist(run$files$outputs))))
})

# Waits until `file` exists, for at most `seconds`: TRUE when it does.
wait_for_file <- function(file, seconds = 120) {
  deadline <- Sys.time() + seconds
  while (!file.exists(file)) {
    if (Sys.time() > deadline) return(FALSE)
    Sys.sleep(0.01)
  }
  TRUE
}

# sv_migrate(...) with a meeting point inside the run: at its first step
# report it creates `arrived` and waits for `other` to exist. Returns the
# run (or its error) and whether the other side came.
run_meeting <- function(arrived, other, ...) {
  old <- options(progressr.enable = TRUE)
  on.exit(options(old))
  met <- NA
  run <- tryCatch(withCallingHandlers(sv_migrate(...), progression = function(c) {
    if (is.na(met) && startsWith(paste(conditionMessage(c), collapse = ""), "step")) {
      file.create(arrived)
      met <<- wait_for_file(other)
    }
  }), error = function(e) e)
  list(run = run, met = met)
}

test_that("two runs at once in one dir do not collide", {
  skip_on_os("windows")
  skip_on_cran()
  skip_if_not_installed("progressr")
  land <- small_landscape(steps = 2L)
  d <- scratch_dir()
  meet <- scratch_dir()
  p1 <- Sporvel:::update_params(small_params(), list(simulName = "first"))
  p2 <- Sporvel:::update_params(small_params(), list(simulName = "second"))
  # Each run waits inside its first step for the other to be inside its
  # own: both were running at once.
  job <- parallel::mcparallel(run_meeting(
    file.path(meet, "first"), file.path(meet, "second"), p1, land$iniDist, land$hsMaps,
    dir = d, seed = 1, verbose = FALSE, replicateNb = 3
  ))
  second <- run_meeting(file.path(meet, "second"), file.path(meet, "first"), p2, land$iniDist,
                        land$hsMaps, dir = d, seed = 2, verbose = FALSE, replicateNb = 3)
  first <- parallel::mccollect(job)[[1]]
  expect_true(first$met)
  expect_true(second$met)
  expect_s3_class(first$run, "sv_run")
  expect_s3_class(second$run, "sv_run")
  # Each is the run made alone, and its folder holds it.
  for (r in list(list(first$run, p1, 1), list(second$run, p2, 2))) {
    alone <- sv_migrate(r[[2]], land$iniDist, land$hsMaps, dir = scratch_dir(), seed = r[[3]],
                        verbose = FALSE, replicateNb = 3)
    expect_identical(r[[1]]$stats, alone$stats)
    expect_identical(sv_read_run(d, r[[2]]$simulName)$stats, alone$stats)
  }

  # The same name while a run holds it: the second fails at once and says
  # so (the first waits inside its run until it has), the first completes.
  unlink(list.files(meet, full.names = TRUE))
  job <- parallel::mcparallel(run_meeting(
    file.path(meet, "holding"), file.path(meet, "tried"), p1, land$iniDist, land$hsMaps,
    dir = d, seed = 1, verbose = FALSE, overwrite = TRUE
  ))
  expect_true(wait_for_file(file.path(meet, "holding")))
  err <- tryCatch(sv_migrate(p1, land$iniDist, land$hsMaps, dir = d, seed = 1, verbose = FALSE,
                             overwrite = TRUE), error = function(e) e)
  file.create(file.path(meet, "tried"))
  res <- parallel::mccollect(job)[[1]]
  expect_s3_class(err, "sv_busy")
  expect_match(conditionMessage(err), "is in use by another run")
  expect_true(res$met)
  expect_s3_class(res$run, "sv_run")
  expect_false(dir.exists(file.path(d, "first.lock")))
})

test_that("a run object refuses files that a later run of its name replaced", {
  skip_if_not_installed("terra")
  land <- small_landscape(steps = 2L)
  d <- scratch_dir()
  as_rasters <- lapply(land$hsMaps, sv_as_raster)
  ini <- sv_as_raster(land$iniDist)
  a <- sv_migrate(small_params(), ini, as_rasters, dir = d, seed = 1, verbose = FALSE,
                  fullOutput = TRUE)
  a_steps <- terra::values(a$steps[[1]])
  a_occupancy <- sv_occupancy(a)
  saved <- file.path(scratch_dir(), "a.rds")
  saveRDS(a, saved)
  b <- sv_migrate(small_params(), ini, as_rasters, dir = d, seed = 2, verbose = FALSE,
                  fullOutput = TRUE, lddFreq = 0.5, overwrite = TRUE)
  expect_false(identical(terra::values(b$steps[[1]]), a_steps))
  for (f in list(function(x) x$steps, function(x) sv_occupancy(x), function(x) x[["steps"]])) {
    expect_error(f(a), "files of run \"small\" in .* are no longer this run's")
  }
  # Read back in the same state as after the first run's end, it refuses too.
  expect_error(readRDS(saved)$final, "are no longer this run's")
  # The later run, and the folder read again, are the later run's.
  expect_identical(terra::values(sv_read_run(d)$steps[[1]]), terra::values(b$steps[[1]]))
  expect_s4_class(sv_occupancy(b), "SpatRaster")
})

test_that("a run's statistics or summary rewritten after it ended are refused as not its own", {
  skip_if_not_installed("terra")
  land <- small_landscape(steps = 2L)
  d <- scratch_dir()
  a <- sv_migrate(small_params(replicateNb = 2L), sv_as_raster(land$iniDist),
                  lapply(land$hsMaps, sv_as_raster), dir = d, seed = 7, verbose = FALSE,
                  fullOutput = TRUE)
  saved <- file.path(scratch_dir(), "a.rds")
  saveRDS(a, saved)
  accesses <- list(final = function() readRDS(saved)$final, steps = function() a$steps,
                   occupancy = function() sv_occupancy(a), read = function() sv_read_run(d))
  # Untouched, every access reads.
  for (f in accesses) expect_no_error(f())
  # As another run in the folder that bypasses the record (the command-line
  # tool's) leaves them: the second replicate's file with a number changed.
  for (what in c("stats", "summary")) {
    file <- a$files$outputs[[2]][[what]]
    kept <- readBin(file, "raw", file.size(file))
    writeBin(charToRaw(sub("([0-9])([^0-9]*)$", "\\11\\2", rawToChar(kept))), file)
    for (f in accesses) {
      expect_error(f(), paste0("files of run \"small\" in .* are no longer this run's: .*",
                               basename(file), " was rewritten"))
    }
    writeBin(kept, file)
    for (f in accesses) expect_no_error(f())
  }
  unlink(a$files$outputs[[1]]$summary)
  expect_error(sv_read_run(d), "no longer this run's: .*rewritten or removed")
})

test_that("a dir closed to writing is told so, whether or not the run's folder exists", {
  skip_on_os("windows")
  skip_if_not_installed("future")
  # Permissions do not stop root: as root the runs run as nobody, in a
  # folder that nobody can reach.
  as_root <- identical(unname(Sys.info()[["effective_user"]]), "root")
  base <- tempfile("sporvel-closed-", tmpdir = if (as_root) "/tmp" else tempdir())
  dir.create(base)
  base <- normalizePath(base)
  on.exit({
    Sys.chmod(list.dirs(base), "755")
    unlink(base, recursive = TRUE)
  }, add = TRUE)
  Sys.chmod(base, "755")
  file.copy(list.files(example_dir(), full.names = TRUE), base, recursive = TRUE)
  params <- file.path(base, "example_params.txt")
  cases <- list(fresh = character(0), existing = "sim")
  for (case in names(cases)) {
    closed <- file.path(base, case)
    made <- c(closed, file.path(closed, cases[[case]]))
    for (m in made) dir.create(m)
    script <- file.path(base, paste0(case, ".R"))
    writeLines(c(
      "library(Sporvel)",
      sprintf("p <- sv_read_params(%s)", deparse(params)),
      "p$simulName <- 'sim'",
      sprintf("d <- %s", deparse(closed)),
      "for (f in list(function() sv_migrate(p, dir = d, seed = 1, verbose = FALSE),",
      "               function() sv_migrate_many(p, dir = d, n = 1L))) {",
      "  cat(tryCatch({f(); 'no error'}, warning = function(w) paste('warning:', conditionMessage(w)),",
      "               error = conditionMessage), '\\n', sep = '')",
      "}"), script)
    Sys.chmod(made, "555")
    out <- system2(if (as_root) "setpriv" else file.path(R.home("bin"), "Rscript"),
                   c(if (as_root) c("--reuid=nobody", "--regid=nogroup", "--clear-groups",
                                    file.path(R.home("bin"), "Rscript")), script),
                   stdout = TRUE, stderr = TRUE,
                   env = paste0("R_LIBS=", paste(.libPaths(), collapse = .Platform$path.sep)))
    sim <- file.path(closed, "sim")
    expect_identical(out, c(
      if (case == "fresh") {
        sprintf("Can't create the output folder %s (is %s writable?).", sim, closed)
      } else {
        sprintf("Can't create the output folder %s/inputs (is %s writable?).", sim, sim)
      },
      sprintf("Can't create the file %s/sporvel_runs.rds (is %s writable?).", closed, closed)
    ), info = case)
  }
})
