# Genetic cluster spread (genClust) and the validation of cluster grids
# against observed points (validate).

#' Spread genetic clusters over suitable habitat
#'
#' Runs the library's \code{genClust}: initial cluster ids, drawn at random
#' or given as a grid, spread step by step to every suitable cell that is
#' not a barrier, each such cell keeping its id or taking that of the
#' nearest cell that held one in the previous step. One cluster grid is
#' written per step.
#'
#' @param hsMaps Habitat suitability grids, one per step: a list of grids,
#'   a vector of grid file names, or a \code{SpatRaster} with one layer per
#'   step.
#' @param barriers Barrier grids (1 marks a barrier cell): one grid used for
#'   every step, one per step, or \code{NULL} for none.
#' @param nrClusters Number of initial clusters to draw; ignored when
#'   \code{iniClust} is given.
#' @param hsThreshold A cell is suitable when its suitability is at least
#'   this whole number (default 1). Suitability is checked as for
#'   \code{\link{sv_migrate}} (whole numbers from 0 to 1000, \code{NA} for
#'   no data; see \link{sv_inputs}); a grid in which no cell reaches the
#'   threshold gives a warning.
#' @param iniClust Grid of initial cluster ids (1 and up; 0 for none), or
#'   \code{NULL} to draw \code{nrClusters} ids at random cells.
#' @param nrSteps Number of steps; by default one per suitability grid.
#' @param dir Directory of the call's files; created when missing. The default
#'   is a new temporary directory for every call.
#' @param seed Seed of the library's generator, or \code{NULL} to draw one
#'   from R's generator.
#' @param verbose Whether the library's progress lines are shown.
#' @return An object of class \code{sv_clust}: a list with \code{initial}
#'   (the initial cluster grid), \code{steps} (a list of the cluster grid of
#'   every step), \code{seed}, \code{files} and \code{messages}. A failure
#'   becomes an error of class \code{sv_error}.
#' @seealso \code{\link{sv_validate}}, \link{sv_inputs}
#' @examples
#' ex <- system.file("extdata", package = "Sporvel")
#' # Four clusters spread over the cells of suitability 500 and more, which
#' # move north over four steps; the river is a barrier.
#' cl <- sv_gen_clust(file.path(ex, sprintf("hs%d.asc", 1:4)),
#'                    file.path(ex, "barrier.asc"), nrClusters = 4,
#'                    hsThreshold = 500, seed = 1)
#' cl
#' table(cl$steps$step4)
#' plot(cl$steps$step4, main = "Cluster ids after step 4")
#' @export
sv_gen_clust <- function(hsMaps, barriers = NULL, nrClusters = NULL, hsThreshold = 1L,
                         iniClust = NULL, nrSteps = NULL, dir = tempfile("sporvel-"), seed = NULL,
                         verbose = interactive()) {
  hsMaps <- as_grid_list(hsMaps)
  if (length(hsMaps) == 0L) stop_arg("hsMaps", "must hold at least one grid.")
  nrSteps <- if (is.null(nrSteps)) length(hsMaps) else check_int(nrSteps, "nrSteps", 0L)
  if (length(hsMaps) < max(1L, nrSteps)) {
    stop(sprintf("'hsMaps' holds %d grid(s) but %d step(s) need %d.", length(hsMaps), nrSteps,
                 max(1L, nrSteps)), call. = FALSE)
  }
  hsThreshold <- check_int(hsThreshold, "hsThreshold")
  if (is.null(iniClust)) {
    if (is.null(nrClusters)) stop_arg("nrClusters", "is required when 'iniClust' is not given.")
    nrClusters <- check_int(nrClusters, "nrClusters", 0L)
  } else {
    nrClusters <- 0L
  }
  n_grids <- max(1L, nrSteps)
  barriers <- as_grid_list(barriers)
  if (length(barriers) == 1L) barriers <- rep(barriers, n_grids)
  if (length(barriers) > 0L && length(barriers) < n_grids) {
    stop(sprintf("'barriers' holds %d grid(s); give one, or one per step (%d).",
                 length(barriers), n_grids), call. = FALSE)
  }
  verbose <- check_flag(verbose, "verbose")
  check_cluster_inputs(hsMaps[seq_len(n_grids)], barriers, iniClust, hsThreshold)
  seed <- resolve_seed(seed)
  dir <- prepare_dir(dir)

  files <- list(hsMaps = file.path(dir, sprintf("gc_hs%d.asc", seq_len(n_grids))),
                barriers = file.path(dir, sprintf("gc_barrier%d.asc", seq_len(n_grids))),
                iniClust = if (!is.null(iniClust)) file.path(dir, "gc_ini.asc"))
  sizes <- list()
  for (j in seq_len(n_grids)) {
    arg <- sprintf("hsMaps[[%d]]", j)
    sizes[[arg]] <- stage_grid(hsMaps[[j]], arg, files$hsMaps[j])
  }
  if (length(barriers) == 0L) {
    # No barriers: an all-zero grid with the geometry of each suitability grid.
    for (j in seq_len(n_grids)) {
      hs <- sv_read_grid(files$hsMaps[j])
      zero <- hs
      zero[] <- 0L
      sv_write_grid(zero, files$barriers[j])
    }
  } else {
    for (j in seq_len(n_grids)) {
      arg <- sprintf("barriers[[%d]]", j)
      sizes[[arg]] <- stage_grid(barriers[[j]], arg, files$barriers[j])
    }
  }
  if (!is.null(iniClust)) sizes$iniClust <- stage_grid(iniClust, "iniClust", files$iniClust)
  size <- check_same_size(sizes)
  if (is.null(iniClust)) check_seed_cells(files, hsThreshold, nrClusters)

  out <- file.path(dir, sprintf("gc_clust%d.asc", c(if (is.null(iniClust)) 0L, seq_len(nrSteps))))
  unlink(out)
  args <- list(size[1], size[2], nrClusters, nrSteps, hsThreshold, "gc_hs", "gc_barrier",
               "gc_clust", if (is.null(iniClust)) "" else "gc_ini.asc")
  res <- in_dir(dir, function() with_native_seed(seed, function() {
    native_call(function() {
      .Call(svr_gen_clust, as.integer(unlist(args[1:5])), as.character(unlist(args[6:9])))
    }, verbose)
  }))
  if (!isTRUE(res$value) || !all(file.exists(out))) {
    native_failure("The genetic cluster simulation", res$messages, dir)
  }
  grids <- lapply(out, sv_read_grid)
  initial <- if (is.null(iniClust)) grids[[1]] else sv_read_grid(files$iniClust)
  steps <- if (is.null(iniClust)) grids[-1] else grids
  names(steps) <- if (nrSteps > 0L) paste0("step", seq_len(nrSteps)) else character(0)
  structure(list(initial = initial, steps = steps, seed = seed,
                 files = c(files, list(clusters = out)), messages = res$messages),
            class = "sv_clust")
}

# The suitability grids hold whole numbers from 0 to 1000 as in a migration
# run, and every grid has the geometry of the first. Suitability is only
# compared with hsThreshold here, so a mask or percentages are fine as long
# as some cell reaches the threshold; when none does, the scale is the
# likely mistake.
check_cluster_inputs <- function(hsMaps, barriers, iniClust, hsThreshold) {
  hs <- lapply(seq_along(hsMaps), function(j) input_layer(hsMaps[[j]], sprintf("hsMaps[[%d]]", j)))
  on.exit(release_layers(hs))
  others <- lapply(seq_along(barriers), function(j) {
    input_layer(barriers[[j]], sprintf("barriers[[%d]]", j))
  })
  on.exit(release_layers(others), add = TRUE)
  if (!is.null(iniClust)) others <- c(others, list(input_layer(iniClust, "iniClust")))
  check_same_geometry(c(hs, others))
  scale <- lapply(hs, check_suitability)
  for (j in seq_along(hs)) {
    top <- scale[[j]]$max
    if (!is.na(top) && top < hsThreshold) {
      warning(sprintf(paste0("No cell of '%s' reaches 'hsThreshold' = %d (its largest value is ",
                             "%s), so none is suitable; suitability is in thousandths (1000 is ",
                             "full suitability)."), hs[[j]]$name, hsThreshold, format_num(top)),
              call. = FALSE)
    }
  }
}

# The random draw of initial clusters retries until it finds a free
# suitable cell for every id, so it could never end on a landscape with too
# few; such a call is refused beforehand. The draw reaches rows and columns
# up to 32767 only.
check_seed_cells <- function(files, hsThreshold, nrClusters) {
  hs <- unclass(sv_read_grid(files$hsMaps[1]))
  bar <- unclass(sv_read_grid(files$barriers[1]))
  reach_r <- seq_len(min(nrow(hs), 32768L))
  reach_c <- seq_len(min(ncol(hs), 32768L))
  ok <- !is.na(hs) & hs >= hsThreshold & (is.na(bar) | bar != 1L)
  n_ok <- sum(ok[reach_r, reach_c])
  if (n_ok < nrClusters) {
    stop(sprintf(paste0("Only %d cell(s) of the first suitability grid are suitable (at least ",
                        "'hsThreshold' = %d) and not barriers, fewer than the %d clusters to ",
                        "draw."), n_ok, hsThreshold, nrClusters), call. = FALSE)
  }
}

#' @export
print.sv_clust <- function(x, ...) {
  v <- as.vector(unclass(x$initial))
  n_ids <- length(unique(v[!is.na(v) & v > 0L]))
  cat(sprintf(paste0("Sporvel genetic clusters (seed %d): %d x %d cells, %d initial ",
                     "cluster(s), %d step(s)\n"), x$seed, nrow(x$initial), ncol(x$initial),
              n_ids, length(x$steps)))
  invisible(x)
}

#' Validate a cluster grid against observed points
#'
#' Runs the library's \code{validate}: each observed point takes the
#' cluster id of the nearest grid cell that holds one, and 1000 random
#' relabellings of the observed ids are scored; the best overall accuracy
#' and the best mean per-cluster accuracy are returned.
#'
#' The library reads the cluster grid at the grid size of its previous call,
#' so the wrapper first sets that size to the grid's. The library's
#' generator is seeded with \code{seed}, which makes the relabellings
#' reproducible.
#'
#' @param points Observed points: a data frame with columns \code{x},
#'   \code{y} (map coordinates, in the units and coordinate reference system
#'   of the grid) and \code{cluster}, and optionally \code{id}; a
#'   \code{terra::SpatVector} of points with an attribute \code{cluster}; or
#'   the name of a text file with a header line and one line "id x y
#'   cluster" per point. Cluster ids are whole numbers from 1 to
#'   \code{nrClusters}, or a factor (or text), whose levels then become the
#'   ids 1, 2, ... (the ids are labels, matched by the relabellings). Points
#'   outside the grid's extent are still given the id of the nearest cell,
#'   with a warning that counts them (points in longitude and latitude
#'   against a grid in metres, for instance).
#' @param clust Cluster grid: a matrix, an \code{sv_grid}, a
#'   \code{SpatRaster}, a grid file name, or an \code{sv_clust} object (its
#'   last step is used).
#' @param nrClusters Number of cluster ids; by default the largest observed
#'   id.
#' @param dir Directory of the call's files; created when missing. The default
#'   is a new temporary directory for every call.
#' @param seed Seed of the library's generator, or \code{NULL} to draw one
#'   from R's generator.
#' @param verbose Whether the library's messages are shown.
#' @return A named numeric vector: \code{overall}, the best overall accuracy,
#'   and \code{mean_per_cluster}, the best mean per-cluster accuracy
#'   (\code{NaN} when some cluster id from 1 to \code{nrClusters} has no
#'   point, with a warning), both from 0 to 1; the seed as attribute
#'   \code{seed}. A failure becomes an error of class \code{sv_error}.
#' @seealso \code{\link{sv_gen_clust}}
#' @examples
#' ex <- system.file("extdata", package = "Sporvel")
#' cl <- sv_gen_clust(file.path(ex, sprintf("hs%d.asc", 1:2)),
#'                    file.path(ex, "barrier.asc"), nrClusters = 3,
#'                    hsThreshold = 500, seed = 1)
#' g <- cl$steps$step2
#' # Thirty sample points at the centres of cells that hold an id, observed
#' # with the clusters named by letters.
#' set.seed(1)
#' cells <- sample(which(!is.na(g) & g > 0), 30)
#' row <- (cells - 1) %% nrow(g) + 1
#' col <- (cells - 1) %/% nrow(g) + 1
#' size <- attr(g, "cellsize")
#' pts <- data.frame(x = attr(g, "xllcorner") + (col - 0.5) * size,
#'                   y = attr(g, "yllcorner") + (nrow(g) - row + 0.5) * size,
#'                   cluster = factor(c("a", "b", "c")[g[cells]]))
#' sv_validate(pts, cl, seed = 1)
#' @export
sv_validate <- function(points, clust, nrClusters = NULL, dir = tempfile("sporvel-"), seed = NULL,
                        verbose = FALSE) {
  pts <- read_points(points)
  if (is.null(nrClusters)) nrClusters <- max(pts$cluster)
  nrClusters <- check_int(nrClusters, "nrClusters", 1L)
  bad <- which(pts$cluster < 1L | pts$cluster > nrClusters)
  if (length(bad) > 0L) {
    stop(sprintf("Point %d has cluster id %d; ids must lie from 1 to 'nrClusters' = %d.",
                 bad[1], pts$cluster[bad[1]], nrClusters), call. = FALSE)
  }
  if (inherits(clust, "sv_clust")) {
    clust <- if (length(clust$steps) > 0L) clust$steps[[length(clust$steps)]] else clust$initial
  }
  verbose <- check_flag(verbose, "verbose")
  clust_layer <- input_layer(clust, "clust")
  check_points_on_grid(pts, clust_layer)
  release_layers(list(clust_layer))
  seed <- resolve_seed(seed)
  dir <- prepare_dir(dir)

  clust_file <- file.path(dir, "gc_validate_grid.asc")
  points_file <- file.path(dir, "gc_validate_points.txt")
  size <- stage_grid(clust, "clust", clust_file)
  # The library's bound: a relabelling costs nrClusters draws and tables.
  labels <- nrow(pts) + prod(as.numeric(size))
  if (nrClusters > labels) {
    stop(sprintf("'nrClusters' = %d is more than the points and grid cells (%.0f) can hold.",
                 nrClusters, labels), call. = FALSE)
  }
  write_points(pts, points_file)

  res <- in_dir(dir, function() with_native_seed(seed, function() {
    native_call(function() {
      .Call(svr_seed_call)
      .Call(svr_validate, "gc_validate_points.txt", nrow(pts), "gc_validate_grid.asc",
            nrClusters)
    }, verbose)
  }))
  if (is.null(res$value) || all(res$value == -1)) {
    native_failure("The cluster validation", res$messages, dir)
  }
  result <- c(overall = res$value[1], mean_per_cluster = res$value[2])
  empty <- setdiff(seq_len(nrClusters), pts$cluster)
  if (length(empty) > 0L) {
    warning(sprintf(paste0("Cluster id(s) %s have no observed point, so the mean per-cluster ",
                           "accuracy is undefined (NaN)."), paste(empty, collapse = ", ")),
            call. = FALSE)
    result[2] <- NaN
  }
  attr(result, "seed") <- seed
  result
}

# Points far from the grid are still given the id of its nearest cell, so
# points in another coordinate system score as 0 without a failure.
check_points_on_grid <- function(pts, grid) {
  crs <- attr(pts, "crs")
  if (!is.null(crs) && !same_crs(crs, grid$crs)) {
    stop(sprintf(paste0("'points' are in the coordinate reference system \"%s\" but 'clust' in ",
                        "\"%s\"; project the points onto the grid's (terra::project())."),
                 crs_name(crs), crs_name(grid$crs)), call. = FALSE)
  }
  geo <- if (is.na(grid$cellsize)) list(xll = 0, yll = 0, cellsize = 1) else grid
  x1 <- geo$xll + grid$ncols * geo$cellsize
  y1 <- geo$yll + grid$nrows * geo$cellsize
  out <- pts$x < geo$xll | pts$x > x1 | pts$y < geo$yll | pts$y > y1
  if (any(out)) {
    warning(sprintf(paste0("%d of %d points lie outside the grid (x from %s to %s, y from %s to ",
                           "%s) and are given the ids of its nearest cells; are the points in the ",
                           "grid's map units and coordinate reference system?"), sum(out),
                    length(out), format_num(geo$xll), format_num(x1), format_num(geo$yll),
                    format_num(y1)), call. = FALSE)
  }
}

read_points <- function(points) {
  crs <- NULL
  if (inherits(points, "SpatVector")) {
    if (terra::geomtype(points) != "points") {
      stop_arg("points", "must be a SpatVector of points, not of ", terra::geomtype(points), ".")
    }
    xy <- terra::crds(points, df = FALSE)
    crs <- terra::crs(points)
    attrs <- as.data.frame(points)
    if (!"cluster" %in% names(attrs)) stop_arg("points", "needs an attribute cluster.")
    attrs$x <- xy[, 1]
    attrs$y <- xy[, 2]
    points <- attrs
  }
  if (is_file_name(points)) {
    if (!file.exists(points)) stop(sprintf("Can't open point file %s.", points), call. = FALSE)
    lines <- readLines(points, warn = FALSE)[-1]
    lines <- lines[nzchar(trimws(lines))]
    fields <- strsplit(trimws(lines), "[[:space:]]+")
    short <- which(lengths(fields) < 4L)
    if (length(short) > 0L) {
      stop(sprintf("Line %d of point file %s needs four fields: id x y cluster.", short[1] + 1L,
                   points), call. = FALSE)
    }
    num <- function(k) suppressWarnings(as.numeric(vapply(fields, `[`, "", k)))
    points <- data.frame(id = num(1L), x = num(2L), y = num(3L), cluster = num(4L))
  }
  if (!is.data.frame(points)) stop_arg("points", "must be a data frame or a file name.")
  need <- c("x", "y", "cluster")
  if (!all(need %in% names(points))) {
    stop_arg("points", "needs the columns x, y and cluster.")
  }
  n <- nrow(points)
  if (n < 1L) stop_arg("points", "must hold at least one point.")
  id <- if ("id" %in% names(points)) points$id else seq_len(n)
  # Observed ids are labels matched by relabelling, so any labels will do:
  # those of a factor or of text become 1, 2, ... in the order of the levels.
  if (is.character(points$cluster)) points$cluster <- factor(points$cluster)
  if (is.factor(points$cluster)) {
    if (anyNA(points$cluster)) stop_arg("points", "column cluster must not hold NA.")
    points$cluster <- as.integer(droplevels(points$cluster))
  }
  for (col in c("x", "y")) {
    v <- points[[col]]
    if (!is.numeric(v) || any(!is.finite(v))) {
      stop_arg("points", sprintf("column %s must hold finite numbers.", col))
    }
  }
  whole <- function(v) is.numeric(v) && all(is.finite(v)) && all(v == round(v)) &&
    all(abs(v) <= int_max)
  if (!whole(points$cluster)) stop_arg("points", "column cluster must hold whole numbers.")
  if (!whole(id)) stop_arg("points", "column id must hold whole numbers.")
  structure(data.frame(id = as.integer(id), x = as.double(points$x), y = as.double(points$y),
                       cluster = as.integer(points$cluster)), crs = crs)
}

write_points <- function(pts, file) {
  con <- file(file, open = "wb")
  on.exit(close(con))
  writeLines(c("id x y cluster",
               sprintf("%d %.17g %.17g %d", pts$id, pts$x, pts$y, pts$cluster)), con)
}
