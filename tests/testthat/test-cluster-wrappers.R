cluster_landscape <- function() {
  land <- small_landscape(3L)
  list(hsMaps = land$hsMaps, barrier = land$barrier)
}

test_that("drawn clusters spread to every suitable cell and repeat with the seed", {
  land <- cluster_landscape()
  cl <- sv_gen_clust(land$hsMaps, land$barrier, nrClusters = 3, hsThreshold = 400,
                     dir = scratch_dir(), seed = 11, verbose = FALSE)
  expect_s3_class(cl, "sv_clust")
  expect_identical(names(cl$steps), c("step1", "step2", "step3"))
  ini <- unclass(cl$initial)
  expect_identical(sort(ini[!is.na(ini) & ini > 0]), 1:3)
  for (j in 1:3) {
    hs <- unclass(land$hsMaps[[j]])
    ids <- unclass(cl$steps[[j]])
    open <- !is.na(hs) & hs >= 400 & unclass(land$barrier) != 1
    expect_true(all(ids[open] %in% 1:3), info = j)
    expect_true(all(ids[!open & !is.na(hs)] == 0L), info = j)
    expect_identical(is.na(ids), is.na(hs))
  }
  again <- sv_gen_clust(land$hsMaps, land$barrier, nrClusters = 3, hsThreshold = 400,
                        dir = scratch_dir(), seed = 11, verbose = FALSE)
  expect_identical(again$steps, cl$steps)
  expect_true(all(file.exists(cl$files$clusters)))
})

test_that("given initial clusters are used as they are", {
  land <- cluster_landscape()
  ini <- unclass(land$hsMaps[[1]])
  ini[] <- 0L
  ini[6, 2] <- 7L
  ini[6, 14] <- 9L
  cl <- sv_gen_clust(land$hsMaps[1:2], NULL, iniClust = ini, hsThreshold = 1,
                     dir = scratch_dir(), seed = 1, verbose = FALSE)
  expect_length(cl$files$clusters, 2L)
  ids <- unclass(cl$steps$step1)
  expect_setequal(unique(ids[!is.na(ids) & ids > 0]), c(7L, 9L))
  expect_identical(ids[6, 3], 7L)
})

test_that("cluster arguments are checked before the library runs", {
  land <- cluster_landscape()
  d <- scratch_dir()
  two_barriers <- list(land$barrier, land$barrier)
  cases <- list(
    list(quote(sv_gen_clust(land$hsMaps, land$barrier, hsThreshold = 1, dir = d)),
         "'nrClusters' is required"),
    list(quote(sv_gen_clust(land$hsMaps, land$barrier, nrClusters = 500, hsThreshold = 400,
                            dir = d)),
         "Only [0-9]+ cell\\(s\\) of the first suitability grid are suitable"),
    list(quote(sv_gen_clust(land$hsMaps, two_barriers, nrClusters = 2, dir = d)),
         "'barriers' holds 2 grid\\(s\\); give one, or one per step"),
    list(quote(sv_gen_clust(land$hsMaps, nrClusters = 2, nrSteps = 4, dir = d)),
         "'hsMaps' holds 3 grid\\(s\\) but 4 step\\(s\\) need 4")
  )
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], info = case[[2]])
})

# Points at the centres of chosen cells of a cluster grid, with their ids.
points_on <- function(g, cells) {
  xy <- Sporvel:::grid_centres(g)
  data.frame(id = seq_len(nrow(cells)), x = xy$x[cells[, 2]],
             y = xy$y[nrow(g) + 1L - cells[, 1]], cluster = unclass(g)[cells])
}

test_that("points on their own clusters validate perfectly, from a frame or a file", {
  g <- sv_grid(matrix(rep(c(1L, 1L, 2L, 2L, 3L), each = 4), 4), cellsize = 100,
               xllcorner = 1000, yllcorner = 5000)
  pts <- points_on(g, cbind(c(1, 2, 3, 4, 1, 2), c(1, 2, 3, 4, 5, 5)))
  v <- sv_validate(pts, g, seed = 2)
  expect_equal(as.vector(v), c(1, 1))
  expect_identical(names(v), c("overall", "mean_per_cluster"))
  f <- file.path(scratch_dir(), "points.txt")
  writeLines(c("id x y cluster", sprintf("%d %.3f %.3f %d extra", pts$id, pts$x, pts$y,
                                         pts$cluster)), f)
  expect_identical(sv_validate(f, g, seed = 2), v)
  # Swapped labels score the same: the relabellings find the match.
  swapped <- pts
  swapped$cluster <- c(2L, 3L, 1L)[pts$cluster]
  expect_equal(as.vector(sv_validate(swapped, g, seed = 2)), c(1, 1))
})

test_that("a cluster id without points gives NaN with a warning", {
  g <- sv_grid(matrix(rep(1:2, each = 6), 3), cellsize = 1)
  pts <- points_on(g, cbind(c(1, 2), c(1, 4)))
  expect_warning(v <- sv_validate(pts, g, nrClusters = 3, seed = 1), "Cluster id\\(s\\) 3 have no")
  expect_true(is.nan(v[["mean_per_cluster"]]))
  # Both points lie on their own clusters: the overall score is perfect.
  expect_identical(v[["overall"]], 1)
})

test_that("points are checked before the library runs", {
  g <- sv_grid(matrix(1L, 2, 2))
  cases <- list(
    list(data.frame(x = 1, y = 1, cluster = 4), 3, "Point 1 has cluster id 4"),
    list(data.frame(x = 1, y = 1, cluster = 0), NULL, "'nrClusters' must be at least 1"),
    list(data.frame(x = NA, y = 1, cluster = 1), NULL, "column x must hold finite numbers"),
    list(data.frame(x = 1, y = 1, cluster = 1.5), NULL, "column cluster must hold whole"),
    list(data.frame(x = 1, cluster = 1), NULL, "needs the columns x, y and cluster")
  )
  for (case in cases) {
    expect_error(sv_validate(case[[1]], g, nrClusters = case[[2]], dir = scratch_dir()),
                 case[[3]], info = case[[3]])
  }
  f <- file.path(scratch_dir(), "p.txt")
  writeLines(c("header", "1 2 3"), f)
  expect_error(sv_validate(f, g), "Line 2 of point file .* needs four fields")
})

test_that("cluster suitability is checked as a run's is, before anything is written", {
  land <- cluster_landscape()
  d <- file.path(scratch_dir(), "clusters")
  bad <- land$hsMaps
  bad[[2]][3, 4] <- 1001L
  expect_error(sv_gen_clust(bad, land$barrier, nrClusters = 2, dir = d),
               paste0("'hsMaps[[2]]' must hold whole numbers from 0 to 1000 (thousandths of full ",
                      "suitability) or NA (no data), but cell [3, 4] holds 1001 (row, column ",
                      "counted from 1 at the north-west corner)."), fixed = TRUE)
  expect_false(dir.exists(d))
  shifted <- sv_grid(land$barrier, xllcorner = 0)
  expect_error(sv_gen_clust(land$hsMaps, shifted, nrClusters = 2, dir = d),
               "'barriers[[1]]' has its lower-left corner at (0, 100000) but 'hsMaps[[1]]'",
               fixed = TRUE)
  # Percentages against a threshold in thousandths leave nothing suitable.
  pct <- lapply(land$hsMaps, function(g) sv_grid(round(unclass(g) / 10), xllcorner = 500000,
                                                 yllcorner = 100000, cellsize = 250))
  iniClust <- unclass(land$hsMaps[[1]])
  iniClust[] <- 0L
  iniClust[6, 3] <- 1L
  expect_warning(sv_gen_clust(pct[1], NULL, iniClust = iniClust, hsThreshold = 500,
                              dir = scratch_dir(), seed = 1, verbose = FALSE),
                 paste0("No cell of 'hsMaps[[1]]' reaches 'hsThreshold' = 500 (its largest value ",
                        "is 100), so none is suitable; suitability is in thousandths (1000 is ",
                        "full suitability)."), fixed = TRUE)
})

test_that("points outside the grid are counted in a warning", {
  g <- sv_grid(matrix(rep(1:2, each = 6), 3), cellsize = 1000, xllcorner = 600000,
               yllcorner = 200000)
  pts <- points_on(g, cbind(c(1, 2, 3), c(1, 2, 4)))
  expect_silent(sv_validate(pts, g, seed = 1))
  # The same points in longitude and latitude.
  lonlat <- data.frame(x = c(6.1, 6.2, 6.3), y = c(49.6, 49.7, 49.8), cluster = pts$cluster)
  expect_warning(sv_validate(lonlat, g, seed = 1),
                 paste0("3 of 3 points lie outside the grid (x from 600000 to 604000, y from ",
                        "200000 to 203000) and are given the ids of its nearest cells; are the ",
                        "points in the grid's map units and coordinate reference system?"),
                 fixed = TRUE)
  one_out <- rbind(pts, data.frame(id = 4L, x = 599999, y = 200500, cluster = 1L))
  expect_warning(sv_validate(one_out, g, seed = 1), "^1 of 4 points lie outside")
})

test_that("cluster ids may be a factor or text, and points a SpatVector", {
  g <- sv_grid(matrix(rep(c(1L, 1L, 2L, 2L, 3L), each = 4), 4), cellsize = 100,
               xllcorner = 1000, yllcorner = 5000)
  pts <- points_on(g, cbind(c(1, 2, 3, 4, 1, 2), c(1, 2, 3, 4, 5, 5)))
  v <- sv_validate(pts, g, seed = 2)
  named <- pts
  named$cluster <- factor(c("oak", "ash", "elm")[pts$cluster], levels = c("elm", "oak", "ash",
                                                                          "yew"))
  expect_identical(sv_validate(named, g, seed = 2), v)
  named$cluster <- as.character(named$cluster)
  expect_identical(sv_validate(named, g, seed = 2), v)
  # One wrong observation lowers the score; a factor does not hide it.
  named$cluster[1] <- "elm"
  expect_lt(sv_validate(named, g, seed = 2)[["overall"]], 1)

  skip_if_not_installed("terra")
  r <- sv_as_raster(g)
  terra::crs(r) <- "EPSG:3035"
  vec <- terra::vect(as.matrix(pts[, c("x", "y")]), type = "points", crs = "EPSG:3035",
                     atts = data.frame(cluster = pts$cluster))
  expect_identical(sv_validate(vec, r, seed = 2), v)
  expect_error(sv_validate(terra::project(vec, "EPSG:4326"), r, seed = 2),
               paste0("'points' are in the coordinate reference system \"WGS 84\" but 'clust' in ",
                      "\"ETRS89-extended / LAEA Europe\"; project the points onto the grid's ",
                      "(terra::project())."), fixed = TRUE)
  line <- terra::vect(matrix(c(1000, 5000, 1200, 5300), 2, byrow = TRUE), type = "lines")
  expect_error(sv_validate(line, r), "'points' must be a SpatVector of points, not of lines.")
})
