# End-to-end dispersal: fixed-seed runs repeat file for file, and a barrier
# wall holds short-distance dispersal while long-distance seeds jump it.

write_grid <- function(path, m) {
  lines <- c(sprintf("ncols %d", ncol(m)), sprintf("nrows %d", nrow(m)),
             "xllcorner 0", "yllcorner 0", "cellsize 1", "NODATA_value -9999",
             apply(m, 1, function(r) paste(r, collapse = " ")))
  writeLines(lines, path)
}

read_grid <- function(path) {
  values <- scan(path, skip = 6, quiet = TRUE)
  header <- readLines(path, n = 2)
  cols <- as.integer(sub("^ncols ", "", header[1]))
  matrix(as.integer(values), ncol = cols, byrow = TRUE)
}

# Writes the parameter file and runs svMigrate in `dir` (paths in the file are
# relative to the working directory). Returns the result code.
run_migration <- function(dir, params, seed) {
  old <- setwd(dir)
  on.exit(setwd(old))
  writeLines(params, "params.txt")
  dir.create(sub("^simulName ", "", grep("^simulName ", params, value = TRUE)),
             showWarnings = FALSE)
  .C("svSetSeed", as.integer(seed), PACKAGE = "Sporvel")
  on.exit(.C("svSetSeed", -1L, PACKAGE = "Sporvel"), add = TRUE)
  capture.output(r <- .C("svMigrate", "params.txt", result = integer(1),
                         PACKAGE = "Sporvel"))
  r$result
}

base_params <- function(rows, cols, extra,
                        maturity = c("iniMatAge 1", "fullMatAge 3", "propaguleProd 0.5 0.8")) {
  c(sprintf("nrRows %d", rows), sprintf("nrCols %d", cols), "iniDist ini", "hsMap hs",
    extra, maturity, "simulName run")
}

# Every source fully mature from age 1: with a kernel of 1.0 short-distance
# dispersal then fills all that it can reach, two cells per dispersal step.
mature_at_once <- c("iniMatAge 1", "fullMatAge 1", "propaguleProd 1.0")

# A landscape of 24 x 24 cells with patchy suitability that changes between
# the two environmental change steps, and a few occupied cells.
write_patchy_landscape <- function(dir) {
  set.seed(11)
  ini <- matrix(0L, 24, 24)
  ini[10:12, 10:12] <- 1L
  ini[1, ] <- -9999L
  write_grid(file.path(dir, "ini.asc"), ini)
  for (step in 1:2) {
    hs <- matrix(sample(c(0L, 250L, 600L, 1000L), 24 * 24, replace = TRUE), 24, 24)
    hs[1, ] <- -9999L
    write_grid(file.path(dir, sprintf("hs%d.asc", step)), hs)
  }
}

test_that("a fixed seed gives identical output files", {
  params <- base_params(24, 24, c("envChgSteps 2", "dispSteps 4", "dispDist 3",
                                  "dispKernel 0.9 0.5 0.2", "lddFreq 0.3",
                                  "lddMinDist 4", "lddMaxDist 9", "fullOutput true"))
  dirs <- c(scratch_dir(), scratch_dir(), scratch_dir())
  for (d in dirs) write_patchy_landscape(d)
  expect_equal(run_migration(dirs[1], params, 2024L), 2L)
  expect_equal(run_migration(dirs[2], params, 2024L), 2L)
  expect_equal(run_migration(dirs[3], params, 7L), 2L)

  files <- sort(list.files(file.path(dirs[1], "run")))
  expect_equal(sort(list.files(file.path(dirs[2], "run"))), files)
  expect_true(all(c("run_stats.txt", "run_raster.asc", "run_summary.txt",
                    "run_step_101.asc", "run_step_204.asc") %in% files))
  for (f in setdiff(files, "run_summary.txt")) {
    expect_identical(readLines(file.path(dirs[2], "run", f)),
                     readLines(file.path(dirs[1], "run", f)), info = f)
  }
  summaries <- lapply(dirs, function(d) read.delim(file.path(d, "run", "run_summary.txt")))
  expect_identical(without_run_time(summaries[[2]]), without_run_time(summaries[[1]]))
  # The run did disperse, both ways, so the comparison means something.
  expect_gt(summaries[[1]]$totColonized, summaries[[1]]$totLDDsuccess)
  expect_gt(summaries[[1]]$totLDDsuccess, 0)
  # Another seed takes another course.
  expect_false(identical(readLines(file.path(dirs[3], "run", "run_stats.txt")),
                         readLines(file.path(dirs[1], "run", "run_stats.txt"))))
})

# 12 x 30 cells, all fully suitable, a barrier wall in column 16 (1-based)
# from top to bottom, and the species in the three leftmost columns.
write_walled_landscape <- function(dir) {
  ini <- matrix(0L, 12, 30)
  ini[, 1:3] <- 1L
  write_grid(file.path(dir, "ini.asc"), ini)
  write_grid(file.path(dir, "hs1.asc"), matrix(1000L, 12, 30))
  wall <- matrix(0L, 12, 30)
  wall[, 16] <- 1L
  write_grid(file.path(dir, "wall.asc"), wall)
}

occupied <- function(codes) codes > 0 & codes < 29900

test_that("a barrier wall stops short-distance dispersal but not long-distance seeds", {
  for (type in c("strong", "weak")) {
    short_only <- base_params(12, 30, c("barrier wall", sprintf("barrierType %s", type),
                                        "envChgSteps 1", "dispSteps 12", "dispDist 2",
                                        "dispKernel 1.0 1.0", "lddFreq 0"),
                              mature_at_once)
    d <- scratch_dir()
    write_walled_landscape(d)
    expect_equal(run_migration(d, short_only, 99L), 1L)
    final <- read_grid(file.path(d, "run", "run_raster.asc"))
    expect_true(all(occupied(final[, 1:15])), info = type)
    expect_true(all(final[, 16] == 0L), info = type)
    expect_true(all(final[, 17:30] == 30000L), info = type)
  }

  with_ldd <- base_params(12, 30, c("barrier wall", "barrierType strong", "envChgSteps 1",
                                    "dispSteps 12", "dispDist 2", "dispKernel 1.0 1.0",
                                    "lddFreq 1.0", "lddMinDist 3", "lddMaxDist 8"),
                          mature_at_once)
  d <- scratch_dir()
  write_walled_landscape(d)
  expect_equal(run_migration(d, with_ldd, 99L), 1L)
  final <- read_grid(file.path(d, "run", "run_raster.asc"))
  expect_true(any(occupied(final[, 17:30])))
  expect_true(all(final[, 16] == 0L))
  summary <- read.delim(file.path(d, "run", "run_summary.txt"))
  expect_gt(summary$totLDDsuccess, 0)
})
