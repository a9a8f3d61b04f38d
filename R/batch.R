# Many runs of one set of inputs, each a single replicate with its own seed.

#' Batch of migration runs
#'
#' @keywords internal
#' @noRd
sv_migrate_batch <- function(params, sets = NULL, iniDist = NULL, hsMaps = NULL, barrier = NULL,
                             seeds = NULL, output = "stats", cells = NULL, steps = NULL,
                             threads = NULL) {
  params <- as_param_set(params)
  output <- match.arg(output, c("stats", "final", "occupied", "grids"), several.ok = TRUE)
  if (!is.null(sets) && !is.data.frame(sets)) stop_arg("sets", "must be a data frame or NULL.")
  n <- if (is.null(sets)) 1L else nrow(sets)
  seeds <- if (is.null(seeds)) {
    vapply(seq_len(n), function(i) resolve_seed(NULL), integer(1))
  } else {
    if (length(seeds) != n) stop_arg("seeds", sprintf("must hold %d seed(s), one per run.", n))
    vapply(seq_len(n), function(i) check_int(seeds[i], sprintf("seeds[%d]", i), 0L), integer(1))
  }
  want_steps <- any(c("occupied", "grids") %in% output)
  if (want_steps) {
    if (is.null(steps)) stop_arg("steps", "is required for the outputs \"occupied\" and \"grids\".")
    steps <- vapply(seq_along(steps), function(i) check_int(steps[i], "steps", 0L), integer(1))
  }
  if ("occupied" %in% output) {
    if (!is.matrix(cells) || ncol(cells) != 2L) {
      stop_arg("cells", "must be a two-column matrix of row and column.")
    }
    cells <- matrix(as.integer(cells), ncol = 2L)
  }
  params <- update_params(params, list(replicateNb = 1L, fullOutput = want_steps && any(steps > 0L)))
  layers <- migration_layers(params, iniDist, hsMaps, barrier)
  on.exit(release_layers(layers[c("ini", "hs", "barrier")]), add = TRUE)
  n_steps <- length(layers$hs) * params$dispSteps
  if (want_steps && any(steps > n_steps)) {
    stop_arg("steps", sprintf("must lie from 0 to %d, the dispersal steps of a run.", n_steps))
  }
  ini <- NULL
  out <- list(sets = sets, seeds = seeds)
  stats <- finals <- grids <- vector("list", n)
  occupied <- if ("occupied" %in% output) array(FALSE, c(n, nrow(cells), length(steps)))
  for (i in seq_len(n)) {
    changes <- if (is.null(sets)) list() else lapply(sets[i, , drop = FALSE], function(v) {
      if (is.list(v)) v[[1]] else v
    })
    p <- update_params(params, changes)
    dir <- prepare_dir(tempfile("sporvel-batch-"))
    run <- run_migration(p, layers, dir, seeds[i], verbose = FALSE)
    files <- run$files$outputs[[1]]
    if ("stats" %in% output) stats[[i]] <- run$stats
    if ("final" %in% output) finals[[i]] <- grid_matrix(files$final)
    if (want_steps) {
      if (is.null(ini)) ini <- grid_matrix(run$files$iniDist)
      occ <- lapply(steps, function(k) {
        g <- if (k == 0L) ini else grid_matrix(files$steps[k])
        !is.na(g) & g > 0L
      })
      if ("grids" %in% output) grids[[i]] <- occ
      if (!is.null(occupied)) {
        for (j in seq_along(steps)) occupied[i, , j] <- occ[[j]][cells]
      }
    }
    unlink(dir, recursive = TRUE)
  }
  if ("stats" %in% output) out$stats <- stats
  if ("final" %in% output) out$final <- finals
  if (!is.null(occupied)) out$occupied <- occupied
  if ("grids" %in% output) out$grids <- grids
  structure(out, class = "sv_batch")
}

grid_matrix <- function(file) {
  g <- unclass(sv_read_grid(file))
  attributes(g) <- list(dim = dim(g))
  storage.mode(g) <- "integer"
  g
}
