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
  expect_error(sv_gen_clust(land$hsMaps, land$barrier, hsThreshold = 1, dir = d),
               "'nrClusters' is required")
  expect_error(sv_gen_clust(land$hsMaps, land$barrier, nrClusters = 500, hsThreshold = 400,
                            dir = d),
               "Only [0-9]+ cell\\(s\\) of the first suitability grid are suitable")
  expect_error(sv_gen_clust(land$hsMaps, list(land$barrier, land$barrier), nrClusters = 2,
                            dir = d), "'barriers' holds 2 grid\\(s\\); give one, or one per step")
  expect_error(sv_gen_clust(land$hsMaps, nrClusters = 2, nrSteps = 4, dir = d),
               "'hsMaps' holds 3 grid\\(s\\) but 4 step\\(s\\) need 4")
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
  expect_gte(v[["overall"]], 0)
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
