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
#'   this whole number (default 1).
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
#' @seealso \code{\link{sv_validate}}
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
#'   \code{y} (map coordinates) and \code{cluster} (observed id, 1 to
#'   \code{nrClusters}), and optionally \code{id}; or the name of a text file
#'   with a header line and one line "id x y cluster" per point.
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
  seed <- resolve_seed(seed)
  dir <- prepare_dir(dir)

  clust_file <- file.path(dir, "gc_validate_grid.asc")
  points_file <- file.path(dir, "gc_validate_points.txt")
  size <- stage_grid(clust, "clust", clust_file)
  write_points(pts, points_file)

  res <- in_dir(dir, function() with_native_seed(seed, function() {
    native_call(function() {
      .Call(svr_set_grid_size, size[1], size[2])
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

read_points <- function(points) {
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
  data.frame(id = as.integer(id), x = as.double(points$x), y = as.double(points$y),
             cluster = as.integer(points$cluster))
}

write_points <- function(pts, file) {
  con <- file(file, open = "wb")
  on.exit(close(con))
  writeLines(c("id x y cluster",
               sprintf("%d %.17g %.17g %d", pts$id, pts$x, pts$y, pts$cluster)), con)
}
