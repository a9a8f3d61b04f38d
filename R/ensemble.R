# Summaries over many runs: occupancy frequency maps, range-size summaries
# per dispersal step, and their pictures.

# The members of a set of runs: one row per replicate of every successful
# run, with the files of its grids and what its statistics say.
ensemble_members <- function(x, dispDist = NULL) {
  if (is.character(x)) return(file_members(x, dispDist))
  runs <- if (inherits(x, "sv_run")) list(x) else if (inherits(x, "sv_runs")) x$runs else {
    stop_arg("x", "must be an sv_run or an sv_runs object, not ", describe(x), ".")
  }
  scen <- if (inherits(x, "sv_runs")) x$summary$scenario else NULL
  rows <- list()
  for (i in seq_along(runs)) {
    r <- runs[[i]]
    if (is.null(r)) next
    check_run_files(r)
    outs <- r$files$outputs
    for (k in seq_along(outs)) {
      s <- r$summary[k, , drop = FALSE]
      rows[[length(rows) + 1L]] <- list(
        run = i, replicate = k,
        scenario = if (!is.null(scen)) scen[match(i, x$summary$run)] else NA_character_,
        final = outs[[k]]$final, steps = outs[[k]]$steps, initial = r$files$iniDist,
        hs = r$files$hsMaps, barrier = r$files$barrier,
        lost = isTRUE(s$totDecolonized > 0), params = r$params,
        stats = r$stats[r$stats$replicate == k, , drop = FALSE]
      )
    }
  }
  if (length(rows) == 0L) stop("These runs have no replicate to summarise.", call. = FALSE)
  rows
}

# Final grids given as files (from runs made elsewhere, such as the
# command-line tool's): nothing is known of their history, so every run
# counts as one that may have lost cells.
file_members <- function(files, dispDist) {
  if (length(files) == 0L || anyNA(files)) stop_arg("x", "must name at least one grid file.")
  reach <- if (is.null(dispDist)) 1L else check_int(dispDist, "dispDist", 1L)
  lapply(seq_along(files), function(i) {
    list(run = i, replicate = 1L, scenario = NA_character_, final = files[i],
         steps = character(0), initial = NULL, lost = TRUE, params = list(dispDist = reach),
         stats = NULL)
  })
}

# Scalar parameters whose values differ between members, as grouping
# columns (a data frame with one row per member, possibly without columns).
grouping_columns <- function(members) {
  has_scenario <- any(!is.na(vapply(members, `[[`, "", "scenario")))
  keys <- setdiff(unique(unlist(lapply(members, function(m) names(m$params)))),
                  c("simulName", "iniDist", "hsMap", "barrier"))
  varying <- list()
  for (k in keys) {
    v <- lapply(members, function(m) m$params[[k]])
    if (!all(vapply(v, function(e) is.atomic(e) && length(e) == 1L, logical(1)))) next
    v <- unlist(v)
    if (length(unique(v)) > 1L) varying[[k]] <- v
  }
  out <- data.frame(row.names = seq_along(members))
  if (has_scenario) out$scenario <- vapply(members, `[[`, "", "scenario")
  for (k in names(varying)) out[[k]] <- varying[[k]]
  out
}

# The header of the first of the runs' grids, after checking that every
# other one has its origin and cell size (the reader checks the size): they
# are counted cell by cell, so a grid that lies elsewhere would be counted as
# if it lay over the first.
check_run_geometry <- function(files) {
  first <- read_grid_header(files[1])
  tol <- max(1e-6 * first$cellsize, 1e-9)
  where <- function(h) {
    sprintf("its lower-left corner at (%s, %s) and cells of %s", format_num(h$xllcorner),
            format_num(h$yllcorner), format_num(h$cellsize))
  }
  for (i in seq_along(files)[-1]) {
    h <- read_grid_header(files[i])
    if (abs(h$xllcorner - first$xllcorner) > tol || abs(h$yllcorner - first$yllcorner) > tol ||
        abs(h$cellsize - first$cellsize) > tol) {
      stop(sprintf(paste0("The runs' grids do not lie on one grid: %s has %s, %s has %s; ",
                          "summarise runs of one landscape together."),
                   files[i], where(h), files[1], where(first)), call. = FALSE)
    }
  }
  first
}

# Frequencies over the members' grids in C++: a list of arrays (rows x cols
# x layers) named by `what`, with the grids' georeference.
frequency_arrays <- function(members, what, steps) {
  finals <- vapply(members, `[[`, "", "final")
  step_files <- lapply(members, `[[`, "steps")
  has_steps <- all(lengths(step_files) > 0L) && length(unique(lengths(step_files))) == 1L
  if (steps == "all" && !has_steps) {
    stop("Frequencies after every dispersal step need the step grids: run with fullOutput = TRUE.",
         call. = FALSE)
  }
  step_ids <- if (steps == "all") {
    as.integer(sub(".*_step_([0-9]+)\\.(asc|tif)$", "\\1", step_files[[1]]))
  } else {
    integer(0)
  }
  layers <- lapply(seq_along(members), function(i) {
    native_path(c(if (steps == "all") step_files[[i]], finals[i]))
  })
  h <- check_run_geometry(finals)
  # Runs of several dispersal distances: the longest reach, so that no cell
  # that short-distance dispersal may have reached is taken for a seed's.
  reach <- max(1L, unlist(lapply(members, function(m) m$params$dispDist)))
  initial <- if ("ldd" %in% what && steps == "all") {
    native_path(vapply(members, `[[`, "", "initial"))
  }
  flags <- c("occupied", "lost", "ldd") %in% what
  res <- native_call(function() {
    .Call(svr_frequencies, h$nrows, h$ncols, as.integer(reach), c(step_ids, 0L), layers,
          initial, vapply(members, `[[`, logical(1), "lost"), flags)
  }, verbose = FALSE)
  if (is.null(res$value)) native_failure("Counting the grids of the runs", res$messages)
  names_out <- c(if (steps == "all") sprintf("step_%d", step_ids), "final")
  out <- res$value[flags]
  names(out) <- c("occupied", "lost", "ldd")[flags]
  # Each vector holds the layers one after the other, each row by row.
  list(values = out, layers = names_out, geo = h, runs = length(members))
}

# The frequencies as a SpatRaster backed by a file in the session's
# temporary directory (ENVI format: the doubles as they are, band after
# band), so that the values are not held twice in memory, once by R and once
# by terra. Written in pieces, so that writing copies no more than a piece.
frequency_raster <- function(f, what, crs) {
  g <- f$geo
  file <- tempfile("sporvel-frequency-", fileext = ".envi")
  con <- file(file, "wb")
  on.exit(close(con))
  piece <- 2^18
  for (w in what) {
    v <- f$values[[w]]
    for (from in seq(1, length(v), by = piece)) {
      writeBin(v[from:min(length(v), from + piece - 1)], con, size = 8, endian = "little")
    }
  }
  close(con)
  on.exit()
  names_out <- if (length(what) == 1L) f$layers else {
    as.vector(outer(f$layers, what, function(l, w) paste(w, l, sep = "_")))
  }
  writeLines(c("ENVI", sprintf("samples = %d", g$ncols), sprintf("lines = %d", g$nrows),
               sprintf("bands = %d", length(names_out)), "header offset = 0",
               "file type = ENVI Standard", "data type = 5", "interleave = bsq",
               "byte order = 0",
               sprintf("map info = {Arbitrary, 1, 1, %s, %s, %s, %s}", format_num(g$xllcorner),
                       format_num(g$yllcorner + g$nrows * g$cellsize), format_num(g$cellsize),
                       format_num(g$cellsize)),
               sprintf("band names = {%s}", paste(names_out, collapse = ", "))),
             sub("\\.envi$", ".hdr", file))
  r <- terra::rast(file)
  names(r) <- names_out
  terra::crs(r) <- crs
  r
}

native_path <- function(f) enc2native(normalizePath(f, winslash = "/", mustWork = FALSE))

# Members of the chosen scenario (all when NULL).
select_scenario <- function(members, scenario) {
  if (is.null(scenario)) return(members)
  keep <- vapply(members, function(m) identical(m$scenario, scenario), logical(1))
  if (!any(keep)) stop(sprintf("No run of scenario \"%s\".", scenario), call. = FALSE)
  members[keep]
}

#' Occupancy frequency over many runs
#'
#' For a set of runs (from \code{\link{sv_migrate_many}}) or the replicates
#' of one run (\code{\link{sv_migrate}} with \code{replicateNb} above 1),
#' the fraction of runs in which each cell is occupied at the end and, with
#' \code{steps = "all"} (runs made with \code{fullOutput = TRUE}), after
#' every dispersal step. Every grid file is read once by the library's
#' reader and added to counts in compiled code, so a hundred runs need no
#' more memory than a couple of grids besides the result.
#'
#' \code{what} chooses the maps:
#' \describe{
#'   \item{\code{"occupied"}}{fraction of runs in which the cell is occupied
#'     (state codes 1 to 29899, the cells that the statistics count as
#'     occupied);}
#'   \item{\code{"lost"}}{fraction of runs in which the cell has been lost
#'     (a decolonised code, or habitat lost in a step grid) at or before the
#'     layer. The final grid marks a decolonised cell that is suitable again
#'     as suitable and unoccupied (30000), so from final grids alone such
#'     losses go unseen; the step grids show them;}
#'   \item{\code{"ldd"}}{fraction of runs in which the cell has been
#'     colonised by a long-distance seed at or before the layer, as far as the
#'     grids can tell: the grids give when a cell was colonised, not how. A
#'     cell colonised in a step with no occupied cell within \code{dispDist}
#'     (the reach of short-distance dispersal) before that step can only have
#'     been reached by a long-distance seed, so such cells are counted; seeds
#'     that land within reach of occupied cells look like short-distance
#'     colonisations and are not. With step grids the test is exact; from the
#'     final grid alone it uses the colonisation steps the final grid still
#'     holds, and in a run that lost cells every cell whose history the final
#'     grid hides counts as possibly occupied, so fewer cells are found (often
#'     none: a warning says so when any run lost cells). A
#'     value above 0 marks the cells colonised by long-distance seeds in at
#'     least one run.}
#' }
#' Cells without data in every run are \code{NA}.
#'
#' @param x An \code{sv_runs} or \code{sv_run} object, or the names of
#'   final grid files (of runs made elsewhere, for instance by the
#'   command-line tool).
#' @param what One or more of \code{"occupied"}, \code{"lost"} and
#'   \code{"ldd"}.
#' @param steps \code{"final"} for the final grids only, \code{"all"} for a
#'   layer after every dispersal step and the final one.
#' @param scenario Name of one scenario of \code{x} to count, or \code{NULL}
#'   for every run.
#' @param crs Coordinate reference system of the result; by default that of
#'   the inputs when known (runs from \code{SpatRaster} inputs), else none.
#' @param dispDist For grid files only: the dispersal distance of their
#'   runs, for \code{"ldd"} (default 1).
#' @return A \code{terra::SpatRaster} with one layer per step (names
#'   \code{step_<stepID>} and \code{final}, prefixed by \code{what} when
#'   several maps are asked for), values from 0 to 1. Its values are kept in
#'   a file of the session's temporary directory rather than in memory (use
#'   \code{terra::writeRaster()} to keep them beyond the session).
#' @seealso \code{\link{sv_range_summary}}, \code{\link{plot.sv_runs}}
#' @examples
#' \donttest{
#' if (requireNamespace("terra", quietly = TRUE) &&
#'     requireNamespace("future", quietly = TRUE)) {
#'   ex <- system.file("extdata", package = "Sporvel")
#'   set.seed(1)
#'   runs <- sv_migrate_many(file.path(ex, "example_params.txt"), n = 4, dir = tempfile())
#'   occ <- sv_occupancy(runs)
#'   occ
#' }
#' }
#' @export
sv_occupancy <- function(x, what = "occupied", steps = c("final", "all"), scenario = NULL,
                         crs = NULL, dispDist = NULL) {
  what <- match.arg(what, c("occupied", "lost", "ldd"), several.ok = TRUE)
  steps <- match.arg(steps)
  if (!has_pkg("terra")) stop("sv_occupancy() needs the terra package.", call. = FALSE)
  members <- select_scenario(ensemble_members(x, dispDist), scenario)
  if ("ldd" %in% what && steps == "final") warn_ldd_from_finals(members, is.character(x))
  f <- frequency_arrays(members, what, steps)
  if (is.null(crs)) crs <- runs_crs(x)
  frequency_raster(f, what, crs)
}

# In a run that lost cells the final grid hides which cells were occupied
# before, so its long-distance map from the final grid finds few cells or
# none: an empty map that would read as "no long-distance colonisation".
warn_ldd_from_finals <- function(members, files) {
  lost <- sum(vapply(members, `[[`, logical(1), "lost"))
  if (lost == 0L) return(invisible())
  why <- if (files) {
    "grid files tell nothing of the runs' losses, so each counts as one that lost cells"
  } else {
    sprintf("%d of %d run(s) lost cells", lost, length(members))
  }
  warning(sprintf(paste0("Long-distance colonisations from final grids: %s, and the final grid ",
                         "of such a run hides which cells were occupied before, so few or none ",
                         "of its colonisations are found (the map may be all 0). The step grids ",
                         "give the exact map: run with fullOutput = TRUE and use steps = \"all\"."),
                  why), call. = FALSE)
}

# The CRS of the runs' inputs: that of their final grids when the inputs
# were SpatRasters, else none.
runs_crs <- function(x) {
  if (!is.list(x)) return("")
  if (is.character(x$crs)) return(x$crs)
  runs <- if (inherits(x, "sv_run")) list(x) else x$runs
  for (r in runs) {
    if (is.null(r)) next
    geometry <- .subset2(r, "geometry")
    if (is.character(geometry$crs)) return(geometry$crs)
    g <- r$final[[1]]
    if (is_spat_raster(g)) return(terra::crs(g))
  }
  ""
}

# Frequencies as matrices (row 1 northernmost), for drawing without terra.
frequency_matrix <- function(members, what = "occupied", layer = "final") {
  f <- frequency_arrays(members, what, if (layer == "final") "final" else "all")
  list(values = layer_matrix(f, what, match(layer, f$layers)), geo = f$geo, runs = f$runs)
}

# Layer k of a frequency vector as a matrix, row 1 northernmost.
layer_matrix <- function(f, what, k) {
  n <- f$geo$nrows * f$geo$ncols
  matrix(f$values[[what]][(k - 1) * n + seq_len(n)], f$geo$nrows, f$geo$ncols, byrow = TRUE)
}

stat_columns <- c(occupied = "occupied", colonised = "stepColonized",
                  decolonised = "stepDecolonized", ldd = "stepLDDsuccess")

#' Range size over many runs
#'
#' Per dispersal step, across the runs of a set (or the replicates of one
#' run), the mean, standard deviation and chosen quantiles of the number of
#' occupied cells and of the cells colonised, decolonised and colonised by
#' long-distance seeds in the step, as a tidy data frame. The no-dispersal
#' and full-dispersal references of the statistics files
#' (\code{NoDispersal}, \code{univDispersal}) come along as their mean.
#'
#' @param x An \code{sv_runs} or \code{sv_run} object.
#' @param probs Probabilities of the quantiles (\code{stats::quantile}, type
#'   7).
#' @param statistics Which counts: any of \code{"occupied"},
#'   \code{"colonised"}, \code{"decolonised"} and \code{"ldd"}.
#' @return A data frame with one row per group, step and statistic: the
#'   grouping columns (\code{scenario}, and every parameter whose value
#'   differs between runs) when there are any, then \code{stepID},
#'   \code{envChgStep}, \code{dispStep}, \code{step} (dispersal steps from
#'   the start, 0 for the initial state), \code{statistic}, \code{n} (runs),
#'   \code{mean}, \code{sd}, one column per quantile (\code{q2.5},
#'   \code{q50}, ...), \code{noDispersal} and \code{fullDispersal}.
#' @seealso \code{\link{sv_occupancy}}, \code{\link{summary.sv_runs}}
#' @examples
#' ex <- system.file("extdata", package = "Sporvel")
#' run <- sv_migrate(file.path(ex, "example_params.txt"), seed = 1, replicateNb = 3,
#'                   verbose = FALSE)
#' rs <- sv_range_summary(run, statistics = c("occupied", "ldd"))
#' tail(rs[rs$statistic == "occupied", c("step", "mean", "sd", "q2.5", "q97.5")], 3)
#' @export
sv_range_summary <- function(x, probs = c(0.025, 0.5, 0.975),
                             statistics = c("occupied", "colonised", "decolonised", "ldd")) {
  statistics <- match.arg(statistics, names(stat_columns), several.ok = TRUE)
  if (!is.numeric(probs) || length(probs) == 0L || anyNA(probs) || any(probs < 0 | probs > 1)) {
    stop_arg("probs", "must be probabilities from 0 to 1.")
  }
  members <- ensemble_members(x)
  groups <- grouping_columns(members)
  key <- if (ncol(groups) > 0L) do.call(paste, c(groups, sep = "\r")) else rep("", nrow(groups))
  out <- list()
  for (g in unique(key)) {
    idx <- which(key == g)
    st <- lapply(members[idx], `[[`, "stats")
    ids <- st[[1]]$stepID
    for (s in st[-1]) {
      if (!identical(s$stepID, ids)) {
        stop("Runs of one group have different steps; give them different scenarios.",
             call. = FALSE)
      }
    }
    base <- data.frame(stepID = ids, envChgStep = st[[1]]$envChgStep,
                       dispStep = st[[1]]$dispStep, step = seq_along(ids) - 1L)
    no_disp <- rowMeans(vapply(st, function(s) as.double(s$NoDispersal), numeric(length(ids))))
    full <- rowMeans(vapply(st, function(s) as.double(s$univDispersal), numeric(length(ids))))
    for (stat in statistics) {
      v <- vapply(st, function(s) as.double(s[[stat_columns[[stat]]]]), numeric(length(ids)))
      v <- matrix(v, nrow = length(ids))
      q <- t(apply(v, 1L, stats::quantile, probs = probs, names = FALSE, type = 7))
      q <- matrix(q, nrow = length(ids))
      colnames(q) <- paste0("q", vapply(100 * probs, format_num, ""))
      rows <- cbind(base, statistic = stat, n = ncol(v), mean = rowMeans(v),
                    sd = if (ncol(v) > 1L) apply(v, 1L, stats::sd) else NA_real_,
                    as.data.frame(q, check.names = FALSE), noDispersal = no_disp,
                    fullDispersal = full, stringsAsFactors = FALSE)
      if (ncol(groups) > 0L) {
        rows <- cbind(groups[rep(idx[1], nrow(rows)), , drop = FALSE], rows)
      }
      out[[length(out) + 1L]] <- rows
    }
  }
  res <- do.call(rbind, out)
  rownames(res) <- NULL
  res
}

#' Summarise a set of runs
#'
#' The range-size summary of \code{\link{sv_range_summary}} over the runs,
#' with the number of runs and of failed runs.
#'
#' @param object An \code{sv_runs} object from \code{\link{sv_migrate_many}}.
#' @param probs Probabilities of the quantiles.
#' @param ... Unused.
#' @return An object of class \code{summary.sv_runs}: a list with
#'   \code{range} (the data frame of \code{\link{sv_range_summary}}),
#'   \code{runs} and \code{failed}.
#' @export
summary.sv_runs <- function(object, probs = c(0.025, 0.5, 0.975), ...) {
  structure(list(range = sv_range_summary(object, probs = probs), runs = length(object$runs),
                 failed = sum(vapply(object$runs, is.null, logical(1)))),
            class = "summary.sv_runs")
}

#' @export
print.summary.sv_runs <- function(x, ...) {
  cat(sprintf("Sporvel migration runs: %d run(s), %d failed\n", x$runs, x$failed))
  print_range_at_end(x$range)
  invisible(x)
}

# The last dispersal step's rows of a range-size summary, and its references.
print_range_at_end <- function(r) {
  last <- r[r$stepID == max(r$stepID), , drop = FALSE]
  cat("\nAt the last dispersal step (cells; mean, sd and quantiles across runs):\n")
  drop <- c("stepID", "envChgStep", "dispStep", "step", "noDispersal", "fullDispersal")
  print(last[, setdiff(names(last), drop), drop = FALSE], row.names = FALSE, digits = 4)
  refs <- unique(last[, intersect(c("scenario", "noDispersal", "fullDispersal"), names(last)),
                      drop = FALSE])
  cat("\n")
  cat(sprintf("Occupied without dispersal: %s; with full dispersal: %s%s\n",
              format_num(refs$noDispersal), format_num(refs$fullDispersal),
              if (is.null(refs$scenario)) "" else paste0(" (", refs$scenario, ")")), sep = "")
  cat(sprintf("\n(All steps in $range: %d rows, one per step and statistic.)\n", nrow(r)))
}

#' @rdname summary.sv_runs
#' @param x An \code{sv_runs} object.
#' @param row.names,optional Unused.
#' @return \code{as.data.frame}: the statistics of every run, one row per
#'   run, replicate and step, with the column \code{run} (and
#'   \code{scenario} when there are scenarios) first; the seeds are in the
#'   runs' \code{summary}.
#' @examples
#' \donttest{
#' if (requireNamespace("future", quietly = TRUE)) {
#'   ex <- system.file("extdata", package = "Sporvel")
#'   set.seed(1)
#'   runs <- sv_migrate_many(file.path(ex, "example_params.txt"), n = 3, dir = tempfile())
#'   summary(runs)
#'   head(as.data.frame(runs))
#' }
#' }
#' @export
as.data.frame.sv_runs <- function(x, row.names = NULL, optional = FALSE, ...) {
  rows <- lapply(seq_along(x$runs), function(i) {
    r <- x$runs[[i]]
    if (is.null(r) || nrow(r$stats) == 0L) return(NULL)
    lead <- data.frame(run = rep(i, nrow(r$stats)))
    if (!is.null(x$summary$scenario)) {
      lead$scenario <- x$summary$scenario[match(i, x$summary$run)]
    }
    cbind(lead, r$stats)
  })
  rows <- rows[!vapply(rows, is.null, logical(1))]
  if (length(rows) == 0L) return(data.frame(run = integer(0)))
  do.call(rbind, rows)
}

# ---- Pictures ----------------------------------------------------------

# From a light green, well apart from the blank of no data and from the tone
# of never-occupied cells, for a cell occupied in few runs, to a dark blue.
occupancy_palette <- function(n = 50L) {
  k <- ceiling(0.3 * n)
  grDevices::hcl.colors(n + k, "YlGnBu", rev = TRUE)[-seq_len(k)]
}

scenario_colours <- function(n) {
  if (n == 1L) "#B2182B" else grDevices::hcl.colors(n, "Dark 3")
}

# The scenarios of the members in their first order of appearance; one
# unnamed group when there are none.
member_scenarios <- function(members) {
  s <- vapply(members, `[[`, "", "scenario")
  if (all(is.na(s))) NA_character_ else unique(s)
}

# Boundary segments of the cells where mask is TRUE, in map coordinates.
outline_segments <- function(mask, geo) {
  nr <- nrow(mask)
  nc <- ncol(mask)
  m <- matrix(FALSE, nr + 2L, nc + 2L)
  m[2:(nr + 1L), 2:(nc + 1L)] <- !is.na(mask) & mask
  cs <- geo$cellsize
  top <- geo$yllcorner + nr * cs
  seg <- list()
  # Horizontal edges: between row i-1 and i of the padded matrix.
  h <- which(m[-1L, ] != m[-(nr + 2L), ], arr.ind = TRUE)
  if (nrow(h) > 0L) {
    y <- top - (h[, 1] - 1) * cs
    x0 <- geo$xllcorner + (h[, 2] - 2) * cs
    seg[[1]] <- cbind(x0, y, x0 + cs, y)
  }
  v <- which(m[, -1L] != m[, -(nc + 2L)], arr.ind = TRUE)
  if (nrow(v) > 0L) {
    x <- geo$xllcorner + (v[, 2] - 1) * cs
    y0 <- top - (v[, 1] - 2) * cs
    seg[[2]] <- cbind(x, y0, x, y0 - cs)
  }
  do.call(rbind, seg)
}

# Colours of the frequency maps besides the palette: never occupied (0),
# clearly apart from the blank of no data; barrier cells; the initial range.
never_colour <- "#DDD6C6"
initial_colour <- "#D7301F"

# One occupancy map: frequencies 0 to 1 with a colour bar in the right
# margin (for a set of runs; a single run's map has a key of occupied cells
# instead), no-data cells left blank, never-occupied cells in a light tone
# of their own, barrier cells dark, the initial range outlined. With a
# suitability grid as `backdrop` (0 to 1000), the unoccupied cells show it
# in greys. xlim and ylim show a part of the grid; with fill = TRUE they
# grow to the shape of the plot region, so that the map fills it.
draw_frequency_map <- function(m, geo, initial = NULL, col = occupancy_palette(),
                               main = "Occupancy frequency", legend_title = "fraction\nof runs",
                               ..., runs = 2L, barrier = NULL, backdrop = NULL, crs = "",
                               scalebar = TRUE, fill = FALSE) {
  op <- graphics::par(c("mar", "plt"))
  on.exit(graphics::par(op))
  dots <- list(...)
  nr <- nrow(m)
  nc <- ncol(m)
  cs <- geo$cellsize
  x <- geo$xllcorner + (seq_len(nc) - 0.5) * cs
  y <- geo$yllcorner + (seq_len(nr) - 0.5) * cs
  xlim <- if (is.null(dots$xlim)) geo$xllcorner + c(0, nc) * cs else dots$xlim
  ylim <- if (is.null(dots$ylim)) geo$yllcorner + c(0, nr) * cs else dots$ylim
  cex <- if (is.null(dots$cex)) 0.8 else dots$cex
  single <- runs <= 1L
  bar <- !single
  is_barrier <- !is.null(barrier) && any(barrier == 1L & !is.na(m), na.rm = TRUE)
  boxes <- data.frame(label = character(0), fill = character(0), border = character(0))
  add_box <- function(label, fill, border = "grey30") {
    boxes[nrow(boxes) + 1L, ] <<- list(label, fill, border)
  }
  if (single) add_box("occupied", col[length(col)])
  if (is.null(backdrop)) {
    add_box(if (single) "not occupied" else "never occupied", never_colour)
  } else {
    add_box("unoccupied, suitable", "grey62")
    add_box("unoccupied, unsuitable", "grey94")
  }
  # The keys in the order in which they give way when the map is low.
  if (!is.null(initial) && any(initial == 1L, na.rm = TRUE)) add_box("initial range", NA,
                                                                     initial_colour)
  if (is_barrier) add_box("barrier", state_palette[["barrier"]])
  if (anyNA(m)) add_box("no data", NA)
  ticks <- seq(0, 1, by = 0.25)
  # Room for axes and titles, unless the map has none.
  if (!isFALSE(dots$axes)) graphics::par(mar = pmax(graphics::par("mar"), c(4, 4, 3, 0)))
  layout <- colour_bar_layout(if (bar) format(ticks), boxes$label,
                              if (bar) legend_title else "", xlim, ylim, cex)
  graphics::par(mar = c(graphics::par("mar")[1:3], max(graphics::par("mar")[4], layout$mar)))
  boxes <- boxes[seq_len(layout$keep), , drop = FALSE]
  if (isTRUE(fill)) {
    # The room of the plot region, in inches, and the limits grown to it.
    room <- graphics::par("fin") - c(sum(graphics::par("mai")[c(2, 4)]),
                                     sum(graphics::par("mai")[c(1, 3)]))
    shape <- room[2] / room[1]
    if (diff(ylim) / diff(xlim) < shape) {
      ylim <- mean(ylim) + c(-0.5, 0.5) * diff(xlim) * shape
    } else {
      xlim <- mean(xlim) + c(-0.5, 0.5) * diff(ylim) / shape
    }
  }
  # The frame is the grid's edge, as on the maps of single runs.
  open_grid_window(xlim, ylim)
  flip <- function(v) t(v)[, rev(seq_len(nr)), drop = FALSE]
  image_dots <- dots[setdiff(names(dots), map_args)]
  draw <- function(z, colours, breaks) {
    do.call(graphics::image, c(list(x = x, y = y, z = flip(z), col = colours, breaks = breaks,
                                    add = TRUE, useRaster = TRUE), image_dots))
  }
  if (!is.null(backdrop)) {
    # Five shades read at a glance, and keep animations small.
    draw(pmin(pmax(backdrop, 0), 1000), grDevices::grey.colors(5, 0.94, 0.62, gamma = 1),
         c(-1, 0, 250, 500, 750, 1000))
  }
  # Exactly 0 gets its own colour (or shows the backdrop), frequencies above
  # 0 the palette.
  breaks <- c(-1, seq(0, 1, length.out = length(col) + 1L))
  draw(m, c(if (is.null(backdrop)) never_colour else NA, col), breaks)
  if (is_barrier) {
    b <- ifelse(!is.na(barrier) & barrier == 1L & !is.na(m), 1, NA)
    draw(b, state_palette[["barrier"]], c(0.5, 1.5))
  }
  if (!is.null(initial)) {
    s <- outline_segments(initial == 1L, geo)
    if (!is.null(s)) {
      graphics::segments(s[, 1], s[, 2], s[, 3], s[, 4], col = initial_colour, lwd = 1.5)
    }
  }
  finish_map(dots, xlim, ylim, main, crs, scalebar)
  draw_colour_bar(if (bar) col else character(0), seq(0, 1, length.out = length(col) + 1L),
                  ticks, format(ticks), if (bar) legend_title else "", xlim, ylim, boxes, cex,
                  layout$side)
}

# A grid file of the members' inputs (barrier, or suitability of step j) as
# a matrix, row 1 northernmost; NULL when the runs had none or it is gone.
read_member_grid <- function(members, what, j = 1L) {
  f <- members[[1]][[what]]
  if (length(f) < j) return(NULL)
  f <- f[[j]]
  if (is.null(f) || !file.exists(f)) return(NULL)
  unclass(sv_read_grid(f))
}

read_initial <- function(members) {
  f <- members[[1]]$initial
  if (is.null(f) || !file.exists(f)) return(NULL)
  unclass(sv_read_grid(f))
}

# The band of a range-size statistic across runs, scaled to the runs; the
# no-dispersal and full-dispersal references only with references = TRUE
# (the full-dispersal one is often far above the runs).
draw_range_band <- function(range, statistic, probs, col, main, ..., references = FALSE) {
  r <- range[range$statistic == statistic, , drop = FALSE]
  groups <- if (!is.null(r$scenario)) unique(r$scenario) else NA_character_
  lo <- paste0("q", format_num(100 * min(probs)))
  hi <- paste0("q", format_num(100 * max(probs)))
  refs <- statistic == "occupied" && references
  dots <- list(...)
  axes <- if (is.null(dots$axes)) TRUE else check_flag(dots$axes, "axes")
  # Headroom at the top for the legend.
  ylim <- c(0, 1.3 * max(c(r[[hi]], r$mean, if (refs) c(r$noDispersal, r$fullDispersal)), 1,
                         na.rm = TRUE))
  label <- c(occupied = "Occupied cells", colonised = "Cells colonised in the step",
             decolonised = "Cells decolonised in the step",
             ldd = "Long-distance colonisations in the step")[[statistic]]
  args <- list(x = range(r$step), y = ylim, type = "n", xlab = "Dispersal step (cumulative)",
               ylab = label, main = main, axes = FALSE)
  keep <- setdiff(names(dots), c("axes", "cex", "scalebar", "xlim", "ylim", "zlim"))
  do.call(graphics::plot, utils::modifyList(args, dots[keep]))
  if (axes) draw_plain_axes(dots[intersect(names(dots), axis_args)])
  graphics::box()
  col <- rep_len(col, length(groups))
  for (k in seq_along(groups)) {
    g <- if (is.na(groups[k])) r else r[r$scenario == groups[k], , drop = FALSE]
    band <- grDevices::adjustcolor(col[k], alpha.f = 0.25)
    graphics::polygon(c(g$step, rev(g$step)), c(g[[lo]], rev(g[[hi]])), col = band, border = NA)
    graphics::lines(g$step, g$mean, col = col[k], lwd = 2)
    if (refs) {
      graphics::lines(g$step, g$noDispersal, col = col[k], lty = 2)
      graphics::lines(g$step, g$fullDispersal, col = col[k], lty = 3)
    }
  }
  leg <- c(if (!all(is.na(groups))) groups else "mean across runs",
           sprintf("%s%% to %s%% of runs", format_num(100 * min(probs)),
                   format_num(100 * max(probs))),
           if (refs) c("no dispersal", "full dispersal"))
  # The band's key in its own colour when there is one group, else neutral.
  band_key <- grDevices::adjustcolor(if (length(col) == 1L) col else "grey40", alpha.f = 0.25)
  leg_col <- c(col, band_key, if (refs) c("grey20", "grey20"))
  graphics::legend("topleft", legend = leg, col = leg_col,
                   lty = c(rep(1, length(col)), NA, if (refs) c(2, 3)),
                   lwd = c(rep(2, length(col)), NA, if (refs) c(1, 1)),
                   pch = c(rep(NA, length(col)), 15, if (refs) c(NA, NA)),
                   pt.cex = 2, bty = "n", cex = 0.8, ncol = if (length(leg) > 3L) 2L else 1L)
}

#' Plot a set of runs
#'
#' Draws the occupancy frequency at the end of the runs (see
#' \code{\link{sv_occupancy}}): a sequential palette from just above 0 to 1
#' (occupied in every run) with its colour bar, never-occupied cells in a
#' light tone of their own, no-data cells left blank, barrier cells dark
#' and the initial range outlined, with axis titles from the CRS and a
#' scale bar when it is projected; one map per scenario. Beside it, the
#' range-size band over the dispersal steps (see
#' \code{\link{sv_range_summary}}), scaled to the runs: the mean across runs
#' as a line and the band between the lowest and highest quantile; with
#' \code{references = TRUE} also the no-dispersal and full-dispersal
#' references of the statistics as dashed and dotted lines; scenarios side
#' by side in one panel.
#'
#' Each panel fills one figure region, so the plots compose with
#' \code{par(mfrow = ...)} or \code{layout()}; only when the device holds a
#' single region and several panels are drawn does the function split it
#' (and restore it afterwards).
#'
#' @param x An \code{sv_runs} object, or an \code{sv_run} with several
#'   replicates (\code{sv_plot_runs}).
#' @param which \code{"map"}, \code{"band"} or both (default).
#' @param statistic The range-size statistic of the band: \code{"occupied"}
#'   (default), \code{"colonised"}, \code{"decolonised"} or \code{"ldd"}.
#' @param probs The quantiles bounding the band.
#' @param col Colours of the map's palette, from 0 to 1.
#' @param band_col Colours of the band, one per scenario.
#' @param main Titles, recycled over the panels; \code{NULL} for the default
#'   titles.
#' @param references Whether the band's panel also shows the no-dispersal
#'   and full-dispersal references of the statistics (for
#'   \code{statistic = "occupied"}); the panel is then scaled to them.
#' @param ... Further graphical parameters for \code{\link[graphics]{image}}
#'   and \code{\link[graphics]{plot}}, such as \code{cex.main},
#'   \code{axes = FALSE} or \code{scalebar = FALSE} (no scale bar on a
#'   projected map).
#' @return \code{x}, invisibly.
#' @examples
#' \donttest{
#' if (requireNamespace("future", quietly = TRUE)) {
#'   ex <- system.file("extdata", package = "Sporvel")
#'   set.seed(1)
#'   runs <- sv_migrate_many(file.path(ex, "example_params.txt"), n = 4, dir = tempfile())
#'   plot(runs)
#'   op <- par(mfrow = c(1, 2))
#'   plot(runs, which = "band", statistic = "ldd")
#'   plot(runs, which = "map", col = hcl.colors(20, "Inferno", rev = TRUE))
#'   par(op)
#' }
#' }
#' @export
plot.sv_runs <- function(x, which = c("map", "band"), statistic = "occupied",
                         probs = c(0.025, 0.975), col = occupancy_palette(),
                         band_col = NULL, main = NULL, references = FALSE, ...) {
  which <- match.arg(which, several.ok = TRUE)
  references <- check_flag(references, "references")
  statistic <- match.arg(statistic, names(stat_columns))
  members <- ensemble_members(x)
  scen <- member_scenarios(members)
  n_maps <- if ("map" %in% which) length(scen) else 0L
  n_panels <- n_maps + ("band" %in% which)
  if (n_panels > 1L && all(graphics::par("mfrow") == c(1L, 1L))) {
    op <- graphics::par(mfrow = c(1L, n_panels))
    on.exit(graphics::par(op))
  }
  titles <- if (is.null(main)) {
    c(if (n_maps > 0L) {
      if (is.na(scen[1])) sprintf("Occupied at the end (%d runs)", length(members))
      else sprintf("Occupied at the end: %s", scen)
    }, if ("band" %in% which) "Range size across runs")
  } else {
    rep_len(main, n_panels)
  }
  for (k in seq_len(n_maps)) {
    m <- if (is.na(scen[k])) members else select_scenario(members, scen[k])
    f <- frequency_matrix(m)
    draw_frequency_map(f$values, f$geo, read_initial(m), col = col, main = titles[k], ...,
                       runs = f$runs, barrier = read_member_grid(m, "barrier"),
                       crs = runs_crs(x))
  }
  if ("band" %in% which) {
    if (is.null(band_col)) band_col <- scenario_colours(length(scen))
    range <- sv_range_summary(x, probs = sort(unique(c(probs, 0.5))), statistics = statistic)
    draw_range_band(range, statistic, probs, band_col, titles[n_panels], ...,
                    references = references)
  }
  invisible(x)
}

#' @rdname plot.sv_runs
#' @export
sv_plot_runs <- function(x, ...) {
  if (!inherits(x, c("sv_runs", "sv_run"))) {
    stop_arg("x", "must be an sv_runs or an sv_run object, not ", describe(x), ".")
  }
  plot.sv_runs(x, ...)
}
