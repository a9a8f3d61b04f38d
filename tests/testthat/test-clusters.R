# genClust and validate through .C, as scripts call them.

write_grid <- function(path, values, nodata = -9999, xll = 0, yll = 0, cellsize = 1) {
  values <- as.matrix(values)
  lines <- c(sprintf("ncols %d", ncol(values)), sprintf("nrows %d", nrow(values)),
             sprintf("xllcorner %s", xll), sprintf("yllcorner %s", yll),
             sprintf("cellsize %s", cellsize), sprintf("NODATA_value %d", nodata),
             apply(values, 1, paste, collapse = " "))
  writeLines(lines, path)
}

read_cells <- function(path) {
  lines <- readLines(path)
  t(sapply(strsplit(trimws(lines[-(1:6)]), " +"), as.integer))
}

gen_clust <- function(dir, rows, cols, clusters, steps, threshold, ini = "") {
  capture.output(r <- .C("genClust", as.integer(rows), as.integer(cols),
                         as.integer(clusters), as.integer(steps), as.integer(threshold),
                         file.path(dir, "hs"), file.path(dir, "barrier"), file.path(dir, "out"),
                         ini, PACKAGE = "Sporvel"))
}

validate_points <- function(data, points, grid, clusters) {
  out <- capture.output(r <- .C("validate", data, as.integer(points), grid,
                                as.integer(clusters), result = double(2), PACKAGE = "Sporvel"))
  list(result = r$result, out = out)
}

with_seed <- function(seed, code) {
  .C("svSetSeed", as.integer(seed), PACKAGE = "Sporvel")
  on.exit(.C("svSetSeed", -1L, PACKAGE = "Sporvel"))
  code
}

test_that("genClust spreads drawn clusters and validate scores the result", {
  d <- scratch_dir()
  hs <- matrix(5L, 4, 6)
  hs[2, 3] <- 0L
  hs[4, 1] <- -9999L
  write_grid(file.path(d, "hs1.asc"), hs)
  write_grid(file.path(d, "barrier1.asc"), matrix(0L, 4, 6))
  write_grid(file.path(d, "hs2.asc"), matrix(5L, 4, 6))
  write_grid(file.path(d, "barrier2.asc"), matrix(0L, 4, 6))
  out <- with_seed(3, gen_clust(d, 4, 6, 3, 2, 5))
  expect_equal(out, c("Running the genetic clusters migration simulation.", "  1...", "  2...",
                      "done."))
  ini <- read_cells(file.path(d, "out0.asc"))
  expect_equal(sort(ini[ini > 0]), 1:3)
  step1 <- read_cells(file.path(d, "out1.asc"))
  expect_equal(step1[2, 3], 0L)
  expect_equal(step1[4, 1], -9999L)
  expect_true(all(step1[-c(10, 4)] %in% 1:3))
  expect_true(all(read_cells(file.path(d, "out2.asc")) %in% 1:3))

  # Each point on a cell of its own id, so the identity relabelling scores 1.
  cells <- which(step1 %in% 1:3)
  rc <- arrayInd(cells, dim(step1))
  pts <- data.frame(id = seq_along(cells), x = rc[, 2] - 0.5, y = 4 - rc[, 1] + 0.5,
                    cluster = step1[cells])
  data <- file.path(d, "points.txt")
  write.table(pts, data, row.names = FALSE, quote = FALSE)
  v <- validate_points(data, nrow(pts), file.path(d, "out1.asc"), 3)
  expect_equal(v$out, character(0))
  expect_equal(v$result, c(1, 1))
})

test_that("validate reports NaN for a cluster without points and -1 on failure", {
  d <- scratch_dir()
  write_grid(file.path(d, "hs1.asc"), matrix(5L, 2, 3))
  write_grid(file.path(d, "barrier1.asc"), matrix(0L, 2, 3))
  write_grid(file.path(d, "ini.asc"), matrix(c(1L, 0L, 0L, 0L, 0L, 2L), 2, 3, byrow = TRUE))
  gen_clust(d, 2, 3, 0, 1, 5, ini = file.path(d, "ini.asc"))
  data <- file.path(d, "points.txt")
  writeLines(c("id x y cluster", "1 0.5 1.5 1", "2 2.5 0.5 1"), data)
  v <- validate_points(data, 2, file.path(d, "out1.asc"), 2)
  expect_true(is.nan(v$result[2]))
  expect_equal(v$result[1], 0.5)
  expect_match(v$out, "observed in cluster 2", fixed = TRUE)

  v <- validate_points(file.path(d, "none.txt"), 2, file.path(d, "out1.asc"), 2)
  expect_equal(v$result, c(-1, -1))
  expect_equal(v$out, sprintf("Can't open data file %s.", file.path(d, "none.txt")))

  writeLines(c("id x y cluster", "1 0.5 1.5 3"), data)
  v <- validate_points(data, 1, file.path(d, "out1.asc"), 2)
  expect_equal(v$result, c(-1, -1))
  expect_match(v$out, "Invalid cluster id 3 on line 2", fixed = TRUE)
})

test_that("genClust refuses more clusters than free cells and writes nothing", {
  d <- scratch_dir()
  write_grid(file.path(d, "hs1.asc"), matrix(c(5L, 5L, 1L, 1L), 2, 2))
  write_grid(file.path(d, "barrier1.asc"), matrix(0L, 2, 2))
  out <- gen_clust(d, 2, 2, 3, 1, 5)
  expect_equal(out, sprintf(paste0("Cannot draw 3 initial clusters: only 2 cells can hold one ",
                                   "(suitability at least 5 in %s, no barrier in %s)."),
                            file.path(d, "hs1.asc"), file.path(d, "barrier1.asc")))
  expect_false(file.exists(file.path(d, "out0.asc")))
})
