# sv_migrate_batch(): many runs of one set of inputs in one call into the
# library, each a single replicate with its own seed.

#' Many migration runs in one call
#'
#' Runs a batch of parameter sets on the same inputs: the grids are read and
#' checked once, held in memory for the whole batch, and the runs write and
#' read no files; each keeps only the outputs asked for. Run \code{i} gives
#' exactly what
#' \code{sv_migrate(params, iniDist, hsMaps, barrier, seed = seeds[i], <the values of sets[i, ]>)}
#' gives (the same statistics, the same final grid), whatever the number of
#' threads and the order of the runs: the tool for calibration and
#' sensitivity analyses, which need thousands of runs.
#'
#' The runs go in turn, in the library; the passes of each run that draw no
#' random numbers use the threads of \code{\link{sv_threads}} (a small grid
#' uses one).
#'
#' @inheritParams sv_migrate
#' @param sets A data frame with one row per run, whose columns replace
#'   parameters of \code{params} for that run: any of \code{dispSteps},
#'   \code{dispDist}, \code{iniMatAge}, \code{fullMatAge},
#'   \code{rcThreshold}, \code{lddFreq}, \code{lddMinDist},
#'   \code{lddMaxDist}, and list columns \code{dispKernel} and
#'   \code{propaguleProd} (a numeric vector per row). A new
#'   \code{dispKernel} brings its own \code{dispDist}, as in
#'   \code{\link{sv_migrate}}. \code{NULL}: one run of \code{params} as it
#'   is. Every run is a single replicate.
#' @param seeds One seed per run (whole numbers from 0 to 2147483647), or
#'   \code{NULL} to draw them from R's generator: after \code{set.seed()} the
#'   same seeds as as many calls of \code{sv_migrate()} would draw.
#' @param output Any of \code{"stats"}, \code{"final"}, \code{"occupied"}
#'   and \code{"grids"} (see Value).
#' @param cells For \code{"occupied"}: a two-column matrix of 1-based row
#'   (from the north) and column.
#' @param steps For \code{"occupied"} and \code{"grids"}: global dispersal
#'   steps, 0 for the initial distribution (after its masking by the
#'   barrier), \code{k} for the state after the \code{k}-th dispersal step
#'   counted over the whole run (1 to \code{envChgSteps * dispSteps}).
#' @param threads The threads of the runs; \code{NULL} takes
#'   \code{\link{sv_threads}}'s setting. The results do not depend on it.
#' @return A list of class \code{sv_batch} with \code{sets} (the runs'
#'   values, one row per run), \code{seeds}, and the outputs asked for:
#'   \describe{
#'     \item{stats}{a list (one per run) of data frames, each identical to
#'       \code{sv_migrate()}'s \code{$stats};}
#'     \item{final}{a list (one per run) of integer matrices: the final state
#'       grid as its file holds it, rows north to south, \code{NA} for no
#'       data;}
#'     \item{occupied}{a logical array \code{[run, cell, step]}: whether each
#'       cell of \code{cells} is occupied after each step of \code{steps};}
#'     \item{grids}{a list (one per run) of lists (one per step of
#'       \code{steps}) of logical matrices: the occupancy of every cell.}
#'   }
#'   A cell is occupied when its state code is above 0, except the codes
#'   from 29900 of cells that lost their habitat in the current
#'   environmental change step: the cells that the statistics count as
#'   \code{occupied}.
#' @seealso \code{\link{sv_migrate}}, \code{\link{sv_migrate_many}}
#' @examples
#' ex <- system.file("extdata", package = "Sporvel")
#' sets <- data.frame(lddFreq = c(0, 0.05, 0.1))
#' sets$dispKernel <- list(c(1, 0.5), c(1, 0.4), c(0.8, 0.2))
#' b <- sv_migrate_batch(file.path(ex, "example_params.txt"), sets, seeds = 1:3,
#'                       output = c("stats", "occupied"), cells = cbind(10, 10:12),
#'                       steps = c(0, 5))
#' sapply(b$stats, function(s) s$occupied[nrow(s)])
#' b$occupied[, , 2]
#' @export
sv_migrate_batch <- function(params, sets = NULL, iniDist = NULL, hsMaps = NULL, barrier = NULL,
                             seeds = NULL, output = "stats", cells = NULL, steps = NULL,
                             threads = NULL, hsScale = NULL, lossBelow = 0) {
  params <- as_param_set(params)
  reading <- hs_reading(hsScale, lossBelow)
  if (!is.character(output) || length(output) == 0L || anyNA(output) ||
      !all(output %in% batch_outputs)) {
    stop_arg("output", "must name one or more of ", paste0("\"", batch_outputs, "\"",
                                                            collapse = ", "), ".")
  }
  if (!is.null(threads)) threads <- check_int(threads, "threads", 1L)
  sets <- check_batch_sets(sets)
  n <- nrow(sets)
  seeds <- if (is.null(seeds)) {
    sample.int(int_max, n, replace = TRUE) - 1L
  } else {
    if (!is.numeric(seeds) || length(seeds) != n) {
      stop_arg("seeds", sprintf("must hold %d whole number(s), one per run, not %s.", n,
                                describe(seeds)))
    }
    if (anyNA(seeds) || any(seeds != round(seeds)) || any(seeds < 0 | seeds > int_max)) {
      stop_arg("seeds", "must be whole numbers from 0 to 2147483647.")
    }
    as.integer(seeds)
  }
  want_steps <- any(c("occupied", "grids") %in% output)
  if (want_steps) {
    if (is.null(steps)) stop_arg("steps", "is required for the outputs \"occupied\" and \"grids\".")
    if (!is.numeric(steps) || length(steps) == 0L || anyNA(steps) ||
        any(steps != round(steps)) || any(steps < 0)) {
      stop_arg("steps", "must be whole numbers of 0 or more, not ", describe(steps), ".")
    }
    steps <- as.integer(steps)
  } else {
    steps <- integer(0)
  }
  if ("occupied" %in% output) {
    if (!is.matrix(cells) || ncol(cells) != 2L || nrow(cells) == 0L || !is.numeric(cells) ||
        anyNA(cells) || any(cells != round(cells))) {
      stop_arg("cells", "must be a two-column matrix of whole numbers: row and column of each cell.")
    }
  }
  base <- update_params(params, list(replicateNb = 1L, fullOutput = FALSE))
  layers <- migration_layers(base, iniDist, hsMaps, barrier, reading)
  on.exit(release_layers(layers[c("ini", "hs", "barrier")]), add = TRUE)
  # Distances in map units become cells before the runs' values are taken.
  base <- map_dist_params(base, layers$geometry)
  runs <- batch_runs(base, sets)
  size <- layers$size
  n_env <- length(layers$hs)
  last <- n_env * min(runs$ints[, "dispSteps"])
  if (length(steps) > 0L && any(steps > last)) {
    stop_arg("steps", sprintf(paste0("must lie from 0 to %d, the dispersal steps of every run ",
                                     "(envChgSteps x dispSteps); got %d."), last, max(steps)))
  }
  index <- numeric(0)
  if ("occupied" %in% output) {
    out_of_grid <- cells[, 1] < 1 | cells[, 1] > size[1] | cells[, 2] < 1 | cells[, 2] > size[2]
    if (any(out_of_grid)) {
      k <- which(out_of_grid)[1]
      stop_arg("cells", sprintf("row %d (%s, %s) lies outside the grid of %d x %d cells.", k,
                                format_num(cells[k, 1]), format_num(cells[k, 2]), size[1], size[2]))
    }
    index <- (cells[, 1] - 1) * size[2] + (cells[, 2] - 1)
  }

  dir <- prepare_dir(tempfile("sporvel-batch-"))
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  stage <- file.path(dir, "inputs")
  dir.create(stage)
  staged <- run_layers(layers, stage, dir)
  on.exit(.Call(svr_inputs_release, staged$inputs), add = TRUE)
  base <- update_params(base, list(
    nrRows = size[1], nrCols = size[2], iniDist = staged$iniDist, hsMap = staged$hsMap,
    barrier = staged$barrier, envChgSteps = n_env
  ))
  param_file <- file.path(stage, param_file_name)
  sv_write_params(base, param_file)
  rel_param_file <- relative_path(param_file, dir)
  what <- c("stats", "final", "grids") %in% output
  res <- in_dir(dir, function() {
    apply_native_settings()
    if (!is.null(threads)) {
      .C("svSetThreads", threads, PACKAGE = "Sporvel")
      # Later calls take sv_threads()'s setting again.
      on.exit(apply_native_settings(), add = TRUE)
    }
    native_call(function() {
      .Call(svr_migrate_batch, rel_param_file, staged$inputs, runs$ints, runs$lddFreq,
            runs$dispKernel, runs$propaguleProd, seeds, what, index, steps)
    }, FALSE)
  })
  if (is.null(res$value)) native_failure("The Sporvel batch of runs", res$messages, dir)
  out <- list(sets = sets, seeds = seeds)
  v <- res$value
  if ("stats" %in% output) out$stats <- v$stats
  if ("final" %in% output) out$final <- v$final
  if ("occupied" %in% output) {
    out$occupied <- array(v$occupied, c(n, length(index), length(steps)))
  }
  if ("grids" %in% output) out$grids <- v$grids
  structure(out, class = "sv_batch")
}

batch_outputs <- c("stats", "final", "occupied", "grids")

# The parameters that may differ between the runs of a batch (the others
# are fixed by the inputs, or by every run being one replicate).
batch_int_keys <- c("dispSteps", "dispDist", "iniMatAge", "fullMatAge", "rcThreshold",
                    "lddMinDist", "lddMaxDist")
batch_keys <- c(batch_int_keys, "lddFreq", "dispKernel", "propaguleProd")

# The runs as a data frame (NULL: one run of the base set), each column a
# parameter of the batch: numeric, or a list of numeric vectors for the two
# arrays.
check_batch_sets <- function(sets) {
  if (is.null(sets)) return(data.frame(row.names = 1L))
  if (!is.data.frame(sets)) stop_arg("sets", "must be a data frame or NULL, not ", describe(sets), ".")
  if (nrow(sets) == 0L) stop_arg("sets", "has no rows: give one row per run.")
  keys <- names(sets)
  fixed <- intersect(keys, c("nrRows", "nrCols", "envChgSteps", "replicateNb"))
  if (length(fixed) > 0L) {
    stop_arg("sets", sprintf(paste0("can't change %s: the grids fix the size and the ",
                                    "environmental change steps, and every run is one replicate."),
                             paste0("'", fixed, "'", collapse = ", ")))
  }
  bad <- setdiff(keys, batch_keys)
  if (length(bad) > 0L || anyDuplicated(keys) > 0L) {
    stop_arg("sets", sprintf(paste0("has column(s) %s that are not parameters a batch varies; ",
                                    "the columns may be %s."),
                             paste0("'", if (length(bad) > 0L) bad else keys[duplicated(keys)],
                                    "'", collapse = ", "),
                             paste0("'", batch_keys, "'", collapse = ", ")))
  }
  for (k in keys) {
    v <- sets[[k]]
    ok <- if (k %in% c("dispKernel", "propaguleProd")) {
      is.list(v) && all(vapply(v, is.numeric, NA))
    } else {
      is.numeric(v) && !anyNA(v)
    }
    if (!ok) {
      stop_arg("sets", sprintf("column '%s' must be %s.", k,
                               if (is.list(v) || k %in% c("dispKernel", "propaguleProd")) {
                                 "a list of numeric vectors, one per run"
                               } else {
                                 "numeric, without NA"
                               }))
    }
  }
  sets
}

# Each run's values, checked as sv_migrate() checks its `...` (an error
# names the run), as the vectors the library takes. The rules are first
# applied to all runs at once, each rule to every run (so at least as
# strictly as update_params(), which checks only the rules of the values it
# changes); a run that fails one goes through update_params() itself, which
# gives its message, or its values when the quick check was the stricter.
batch_runs <- function(base, sets) {
  n <- nrow(sets)
  given <- function(k) !is.null(sets[[k]])
  column <- function(k) if (given(k)) sets[[k]] else rep(base[[k]], n)
  kernels <- if (given("dispKernel")) sets$dispKernel else rep(list(base$dispKernel), n)
  prods <- if (given("propaguleProd")) sets$propaguleProd else rep(list(base$propaguleProd), n)
  dist <- if (given("dispDist")) sets$dispDist else if (given("dispKernel")) {
    lengths(kernels)
  } else {
    rep(base$dispDist, n)
  }
  cols <- lapply(stats::setNames(nm = batch_int_keys), function(k) {
    if (k == "dispDist") dist else column(k)
  })
  whole <- function(x, lower, upper = int_max) {
    is.finite(x) & x == round(x) & x >= lower & x <= upper
  }
  probs <- function(v) {
    is.numeric(v) && length(v) >= 1L && all(is.finite(v)) && all(v >= 0 & v <= 1)
  }
  ldd <- as.double(column("lddFreq"))
  # The library's ranges (params.R), dispSteps below the state codes' step base.
  codes <- model_codes()
  in_range <- function(k) whole(cols[[k]], param_range(k)[1], param_range(k)[2])
  ok <- whole(cols$dispSteps, param_range("dispSteps")[1], codes$stepIdBase - 1) &
    in_range("dispDist") & in_range("iniMatAge") & in_range("fullMatAge") &
    in_range("rcThreshold") & in_range("lddMinDist") & in_range("lddMaxDist") & is.finite(ldd) &
    ldd >= param_range("lddFreq")[1] & ldd <= param_range("lddFreq")[2]
  ok <- ok & cols$fullMatAge >= cols$iniMatAge & cols$lddMaxDist > cols$lddMinDist
  if (!is.null(base$envChgSteps)) {
    ok <- ok & base$envChgSteps * codes$stepIdBase + cols$dispSteps < codes$lostHabitat
  }
  ok <- ok & vapply(kernels, probs, NA) & lengths(kernels) == cols$dispDist &
    vapply(prods, probs, NA) & lengths(prods) == pmax(1, cols$fullMatAge - cols$iniMatAge)
  if (length(ok) != n) ok <- rep(FALSE, n)
  ok[is.na(ok)] <- FALSE
  ints <- matrix(0L, n, length(batch_int_keys), dimnames = list(NULL, batch_int_keys))
  for (k in batch_int_keys) ints[ok, k] <- as.integer(cols[[k]][ok])
  ldd[!ok] <- 0
  kernels <- lapply(kernels, as.double)
  prods <- lapply(prods, as.double)
  columns <- lapply(sets, function(v) v)
  for (i in which(!ok)) {
    changes <- lapply(columns, function(v) v[[i]])
    p <- tryCatch(update_params(base, changes), error = function(e) {
      stop(sprintf("Run %d of 'sets': %s", i, conditionMessage(e)), call. = FALSE)
    })
    for (k in batch_int_keys) ints[i, k] <- p[[k]]
    ldd[i] <- p$lddFreq
    kernels[[i]] <- as.double(p$dispKernel)
    prods[[i]] <- as.double(p$propaguleProd[seq_len(seed_entries(p))])
  }
  list(ints = ints, lddFreq = ldd, dispKernel = kernels, propaguleProd = prods)
}

#' @export
print.sv_batch <- function(x, ...) {
  outputs <- intersect(batch_outputs, names(x))
  cat(sprintf("Sporvel batch of %d run(s); outputs: %s\n", length(x$seeds),
              if (length(outputs) > 0L) paste(outputs, collapse = ", ") else "none"))
  if (ncol(x$sets) > 0L) print(utils::head(x$sets), row.names = FALSE)
  invisible(x)
}
