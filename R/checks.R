# Checks of a migration run's inputs, made before anything is written.
#
# A layer, as these checks see it, is a list with
#   name     the argument's name as the user gave it ("iniDist", "hsMaps[[2]]", "barrier")
#   values   its cell values (numeric or integer), row after row from the
#            north-west cell, NA for no data
#   nrows, ncols, xll, yll, cellsize   its geometry (xll, yll and cellsize
#            NA when unknown, as for a plain matrix; then not compared)
#   crs      its coordinate reference system as WKT, "" when unknown
#
# check_migrate_inputs(ini, hs, barrier): ini is a layer, hs a list of layers,
# barrier a layer or NULL. Stops with a message naming the layer and the first
# offending cell, warns where a layer is valid but probably not meant.
#
# Cells are named [row, column], both counted from 1 at the north-west
# corner, as R indexes a matrix whose first row is the northernmost (the
# grid files' order, and terra's). The library reads -9999 as no data in
# every layer, so -9999 passes wherever NA does.
check_migrate_inputs <- function(ini, hs, barrier, rcThreshold = 0L, scaled = "") {
  check_same_geometry(c(list(ini), hs, if (!is.null(barrier)) list(barrier)))
  check_codes(ini, "iniDist", "0 (absent), 1 (present) or NA (no data)")
  scale <- lapply(hs, check_suitability, scaled = scaled, can_scale = TRUE)
  if (!is.null(barrier)) check_codes(barrier, "barrier", "0 (open), 1 (barrier) or NA (no data)")
  # Reclassification turns every value from the threshold up into full
  # suitability, so a 0/1 mask with a threshold of 1 is meant.
  if (rcThreshold == 0L) warn_suitability_scale(hs, scale)
  check_inputs_together(ini, hs, barrier, rcThreshold, scale)
  invisible(TRUE)
}

# Inputs that pass every rule of their own but make a run that cannot show
# what was meant. No initial population (none at all, or only on barrier
# cells, which remove it at the start) is an error: every output would be
# empty whatever the parameters. The others still run a model that can mean
# something (a layer without data removes every population in its step;
# populations on unsuitable cells send seeds for one step), so they warn.
check_inputs_together <- function(ini, hs, barrier, rcThreshold, scale) {
  for (j in seq_along(hs)) {
    if (isTRUE(scale[[j]]$no_data)) {
      warning(sprintf(paste0("'%s' holds no data at all (every cell NA): the run reads it as ",
                             "unsuitable everywhere, so every population is lost in that step. ",
                             "Check the layer (a failed projection or a wrong band?)."),
                      hs[[j]]$name), call. = FALSE)
    }
  }
  s <- .Call(svr_scan_joint, ini$values, lapply(hs, `[[`, "values"),
             if (!is.null(barrier)) barrier$values, as.double(rcThreshold))
  if (s[["ini_present"]] == 0) {
    if (s[["ini_on_barrier"]] > 0) {
      stop(sprintf(paste0("Every cell that 'iniDist' marks present (%d) is a barrier cell, where ",
                          "populations are removed at the start: the run would have no ",
                          "population. Check 'barrier' against 'iniDist'."),
                   as.integer(s[["ini_on_barrier"]])), call. = FALSE)
    }
    stop(paste0("'iniDist' marks no cell present (1): the run would have no population. ",
                "Give at least one cell of 1."), call. = FALSE)
  }
  if (s[["ini_unsuitable"]] == s[["ini_present"]]) {
    warning(sprintf(paste0("Every cell that 'iniDist' marks present (%d) is unsuitable in '%s' ",
                           "(0, NA%s): all of them send seeds during the first step and are ",
                           "lost at its end."), as.integer(s[["ini_present"]]), hs[[1]]$name,
                    if (rcThreshold > 0) sprintf(" or below rcThreshold = %d", rcThreshold) else ""),
            call. = FALSE)
  }
  # Full suitability everywhere is a landscape where nothing declines: no
  # loss is expected there.
  if (s[["loss"]] == 0 && s[["below_full"]] == 1) {
    warning(paste0("No suitability grid has an unsuitable cell (0 or NA) where the species ",
                   "can live, so no population can ever be lost: only a suitability of 0 ",
                   "removes one, and low values only make colonisation rarer. To have ",
                   "populations lost where suitability is low, give 'lossBelow' (cells below ",
                   "it become 0 before the run) or 'rcThreshold' (which makes the grids 0/1000)."),
            call. = FALSE)
  }
}

geometry_rule <- paste0("all layers must share rows, columns, origin, cell size and ",
                        "coordinate reference system")

# Every layer against the first one; origin and cell size against the first
# layer that has them, and so the coordinate reference system.
check_same_geometry <- function(layers) {
  known <- function(l) !is.na(l$cellsize)
  geo_ref <- Find(known, layers)
  crs_ref <- Find(function(l) is.character(l$crs) && nzchar(l$crs), layers)
  tol <- if (is.null(geo_ref)) 0 else max(1e-6 * geo_ref$cellsize, 1e-9)
  stop_differs <- function(l, ref, what) {
    stop(sprintf("'%s' has %s but '%s' %s; %s.", l$name, what(l), ref$name, what(ref),
                 geometry_rule), call. = FALSE)
  }
  for (l in layers[-1]) {
    ref <- layers[[1]]
    if (l$nrows != ref$nrows || l$ncols != ref$ncols) {
      stop_differs(l, ref, function(x) sprintf("%d rows and %d columns", x$nrows, x$ncols))
    }
  }
  for (l in layers) {
    if (!is.null(geo_ref) && known(l)) {
      if (abs(l$cellsize - geo_ref$cellsize) > tol) {
        stop_differs(l, geo_ref, function(x) sprintf("a cell size of %s", format_num(x$cellsize)))
      }
      if (abs(l$xll - geo_ref$xll) > tol || abs(l$yll - geo_ref$yll) > tol) {
        stop_differs(l, geo_ref, function(x) {
          sprintf("its lower-left corner at (%s, %s)", format_num(x$xll), format_num(x$yll))
        })
      }
    }
    if (!is.null(crs_ref) && !same_crs(l$crs, crs_ref$crs)) {
      stop_differs(l, crs_ref, function(x) {
        sprintf("the coordinate reference system \"%s\"", crs_name(x$crs))
      })
    }
  }
}

# Unknown on either side is no contradiction.
same_crs <- function(a, b) {
  if (is.null(a) || is.null(b) || !nzchar(a) || !nzchar(b)) return(TRUE)
  squash <- function(s) gsub("[[:space:]]+", "", s)
  if (identical(squash(a), squash(b))) return(TRUE)
  if (!has_pkg("terra")) return(FALSE)
  # Two texts of one system (written by different programs) share the
  # authority and code.
  code <- function(s) {
    d <- tryCatch(suppressWarnings(terra::crs(terra::rast(crs = s), describe = TRUE)),
                  error = function(e) NULL)
    if (is.null(d) || is.na(d$authority) || is.na(d$code)) NA_character_ else
      paste(d$authority, d$code)
  }
  ca <- code(a)
  !is.na(ca) && identical(ca, code(b))
}

crs_name <- function(wkt) {
  name <- sub("^[[:space:]]*[A-Za-z]+\\[\"([^\"]*)\".*$", "\\1", wkt)
  if (identical(name, wkt)) substr(wkt, 1L, 60L) else name
}

is_no_data <- function(v) is.na(v) | v == sv_no_data()

# What the checks need of a layer's data cells (neither NA nor -9999), in
# one pass in C over every cell: the checks run on every cell of every layer
# before each run. A named vector: empty (no value but NA and Inf), data (the
# count of data cells), max (their largest), bad and first_bad (the count and
# index of those that are not whole numbers from lower to upper), only01 (all 0
# or 1), unit (all from 0 to 1).
value_summary <- function(v, lower, upper) {
  apply_native_settings()
  .Call(svr_scan_values, v, lower, upper)
}

# A layer of codes 0 and 1 (and no data): the library's range for its kind
# (svr_state_codes()$inputs), which refuses any other value too.
check_codes <- function(layer, kind, allowed) {
  range <- model_codes()$inputs[[kind]]
  s <- value_summary(layer$values, range[1], range[2])
  if (s[["empty"]] == 1 || s[["bad"]] == 0) return(invisible())
  layer_cell_error(layer, s, sprintf("may hold only %s", allowed))
}

# Whole numbers from 0 to 1000. Returns the largest value, whether the
# layer holds only 0 and 1, for the warnings about its scale, and whether it
# holds no data at all. `scaled` names the transform the values went through
# (sv_migrate()'s hsScale), for the message.
check_suitability <- function(layer, scaled = "", can_scale = FALSE) {
  range <- model_codes()$inputs$suitability
  s <- value_summary(layer$values, range[1], range[2])
  if (s[["empty"]] == 1) return(list(max = NA, mask = FALSE, no_data = TRUE))
  # Some cell is out of range or a fraction.
  if (s[["bad"]] > 0) {
    # After hsScale the values are whole: only a wrong scale is left.
    hint <- if (grepl("hsScale", scaled, fixed = TRUE)) "" else suitability_hint(s, can_scale)
    layer_cell_error(layer, s, paste0("must hold whole numbers from 0 to 1000 (thousandths ",
                                      "of full suitability) or NA (no data)", scaled), hint)
  }
  if (s[["data"]] == 0) return(list(max = NA, mask = FALSE, no_data = TRUE))
  list(max = s[["max"]], mask = s[["max"]] == 1 && s[["only01"]] == 1, no_data = FALSE)
}

# What the values of a refused suitability layer look like, and what to do
# (with `can_scale`, the call takes hsScale, which does it).
suitability_hint <- function(s, can_scale) {
  with_scale <- function(x) if (can_scale) sprintf(" (or give hsScale = %s)", x) else ""
  if (s[["unit"]] == 1) {
    return(paste0(" Its values lie from 0 to 1: multiply them by 1000 and round",
                  with_scale("1000"), "."))
  }
  if (is.na(s[["min"]]) || s[["min"]] < 0) return("")
  if (s[["max"]] <= 1000) {
    return(paste0(" Its values lie from 0 to 1000 but are not all whole numbers: round them, ",
                  "as round(x)", with_scale("1, which rounds"), "."))
  }
  if (s[["max"]] <= 10000) {
    return(paste0(" If its values are ten-thousandths (0 to 10000), divide them by 10 and round",
                  with_scale("0.1"), "."))
  }
  ""
}

warn_suitability_scale <- function(hs, scale) {
  names <- vapply(hs, function(l) l$name, "")
  mask <- vapply(scale, function(s) s$mask, NA)
  top <- vapply(scale, function(s) as.double(s$max), 0)
  low <- !mask & !is.na(top) & top > 0 & top <= 100
  if (any(mask)) {
    warning(sprintf(paste0("%s %s only 0 and 1, which the run reads as unsuitable and 1/1000 of ",
                           "full suitability; suitability is in thousandths: multiply a 0/1 mask ",
                           "by 1000 (hsScale = 1000, or set rcThreshold = 1)."), quote_names(names[mask]),
                    if (sum(mask) == 1L) "holds" else "hold"), call. = FALSE)
  }
  if (any(low)) {
    warning(sprintf(paste0("The largest value of %s is %s; suitability is in thousandths (1000 ",
                           "is full suitability): multiply percentages by 10 (hsScale = 10)."),
                    quote_names(names[low]), paste(format_num(top[low]), collapse = ", ")),
            call. = FALSE)
  }
}

quote_names <- function(x) paste0("'", x, "'", collapse = ", ")

# `bad` is the summary of the layer's values (see value_summary).
layer_cell_error <- function(layer, bad, rule, hint = "") {
  first <- bad[["first_bad"]]
  i <- first - 1
  more <- if (bad[["bad"]] > 1) sprintf("; %d such cells in all", as.integer(bad[["bad"]])) else ""
  stop(sprintf(paste0("'%s' %s, but cell [%d, %d] holds %s (row, column counted from 1 at ",
                      "the north-west corner)%s.%s"), layer$name, rule, i %/% layer$ncols + 1,
               i %% layer$ncols + 1, format_num(cell_value(layer$values, first)), more, hint),
       call. = FALSE)
}

#' The inputs of a migration run: what each layer holds
#'
#' What \code{\link{sv_migrate}} expects of its layers, what no data
#' (\code{NA}) means in each, and how they are checked. All layers are
#' checked before anything is written; each error names the layer and the
#' first offending cell.
#'
#' @section Layers and their georeference:
#' A layer is a matrix, an \code{\link{sv_grid}}, a single-layer
#' \code{terra::SpatRaster} or the name of a grid file (\code{.asc}, read
#' by the library, or any raster file that terra reads; for \code{hsMaps}
#' a file of several layers holds one per step). All layers of a run
#' (\code{iniDist}, every grid of \code{hsMaps}, \code{barrier}) must have
#' the same rows and columns, lower-left corner, cell size and coordinate
#' reference system (where it is known on both sides); a plain matrix
#' carries no georeference and is compared on its rows and columns only.
#' Cells are named \code{[row, column]}, both counted from 1 at the
#' north-west corner: the cell \code{m[row, column]} of a matrix whose first
#' row is the northernmost, as in the grid files and in terra.
#'
#' \code{iniDist} and \code{barrier} may also be given as a
#' \code{terra::SpatVector}, drawn on the grid of the suitability layers
#' (which must then have a georeference) with \code{terra::rasterize()}:
#' points mark the cell they fall in, lines every cell they touch
#' (\code{touches = TRUE}, so that a line leaves no gap between cells),
#' polygons the cells whose centre they cover. The features are 1, the
#' other cells 0; for \code{iniDist}, cells where the first suitability
#' grid has no data have none. A vector in another coordinate reference
#' system is projected to the grids' first.
#'
#' The outputs are SpatRasters with the inputs' coordinate reference system
#' as soon as one input is a SpatRaster (or a file read through terra), else
#' \code{sv_grid}s (with the \code{crs} attribute of the inputs, if any).
#'
#' @section No data, and the value -9999:
#' \code{NA} is no data. The library's own no-data code is -9999, so a cell
#' of -9999 in a layer (given in R, or read from a grid file whose
#' \code{NODATA_value} is another number) is no data as well. Only -9999 is
#' no data in a grid file, whatever its \code{NODATA_value} says
#' (\code{\link{sv_no_data}}); the outputs declare -9999.
#'
#' @section iniDist, the initial distribution:
#' 1 where the species is present at the start, 0 where it is absent,
#' \code{NA} outside the study area. No-data cells of \code{iniDist} are no
#' data for the whole run: they are never colonised, keep no data in every
#' output grid, and mask the other layers (their suitability and barrier
#' values are ignored). Any other value is an error.
#'
#' @section hsMaps, habitat suitability:
#' One grid per environmental change step, in whole thousandths from 0 to
#' 1000: 1000 is full suitability, 0 unsuitable. Other scales are read with
#' \code{hsScale} of \code{\link{sv_migrate}} (1000 for probabilities from
#' 0 to 1), which multiplies and rounds every value before the checks. The chance that a source
#' colonises a cell is multiplied by the cell's suitability / 1000, so a
#' 0/1 mask (read as 1/1000) or percentages (at most 1/10 of full
#' suitability) give a warning. \code{NA} (where \code{iniDist} has data)
#' counts as 0, unsuitable, for that step.
#'
#' Only a suitability of 0 (or \code{NA}, or a barrier cell) removes a
#' population: when a step's grid makes an occupied cell 0, the population
#' goes on sending seeds during that step and is removed at its end. A
#' population in a cell of low suitability, however low, survives; the
#' suitability of a source does not change the seeds it sends. A
#' suitability from a species distribution model, rounded to thousandths,
#' is seldom exactly 0, so the run warns when no grid has an unsuitable cell
#' where the species can live (unless every such cell is fully suitable, a
#' landscape where nothing declines); \code{lossBelow} of \code{\link{sv_migrate}}
#' makes the cells below a threshold unsuitable (0) before the run, keeping
#' the other values as weights.
#'
#' With \code{rcThreshold} above 0 (see \code{\link{sv_params}}), every
#' grid is reclassified before it is used: cells of at least
#' \code{rcThreshold} become 1000 (fully suitable) and all others 0 (no
#' data included, outside the no data of \code{iniDist}). A 0/1 mask with
#' \code{rcThreshold = 1} is thus full suitability where it is 1, and no
#' warning about the scale is given. With \code{rcThreshold = 0}, the
#' default, the values are used as weights as they are.
#'
#' @section barrier:
#' 1 marks a barrier cell, 0 an open one; \code{NA} is open too (no data of
#' \code{iniDist} stays no data). Any other value is an error: an elevation
#' model or a fraction is not a barrier. A population that starts on a
#' barrier cell is removed at the start, and barrier cells are never
#' colonised (their suitability counts as 0).
#'
#' Barriers act on short-distance dispersal only: long-distance seeds
#' (\code{lddFreq}) ignore them and land beyond any barrier, however wide
#' (never on a barrier cell). A seed from a source to a cell is tested along
#' five straight lines: one from centre to centre and four parallel to it,
#' shifted by just under half a cell towards each corner. With
#' \code{barrierType = "weak"} the seed is blocked only when every one of
#' the five lines meets a barrier cell: a straight line of barrier cells,
#' one cell wide, in a row or a column, blocks every seed across it, but a
#' diagonal line of cells that touch only at their corners leaves gaps that
#' some lines pass through, so seeds cross it. With
#' \code{barrierType = "strong"} (the default) the seed is blocked as soon
#' as two of the lines meet a barrier cell, so diagonal lines block too. A
#' blocked seed does not colonise (its source's draw is spent).
#'
#' @section Distances are in cells:
#' \code{dispDist}, \code{dispKernel}, \code{lddMinDist} and
#' \code{lddMaxDist} count cells, not map units, unless given with
#' \code{\link{sv_map_dist}()}, which the run converts with the grids' cell
#' size (and then \code{dispKernel} may be a function of the distance in
#' map units). Entry d of
#' \code{dispKernel} is the chance of colonisation from a source whose
#' distance class is d: the distance between the two cell centres, in
#' cells, rounded to the nearest whole number (halves up), so the eight
#' neighbours, diagonal ones included, are class 1, and the sources that
#' count form a disc of rounded radius \code{dispDist}. The same kernel on
#' a grid of another cell size means other distances on the ground;
#' \code{\link{sv_kernel}} builds the kernel from a function of the
#' distance in map units.
#' @seealso \code{\link{sv_migrate}}, \code{\link{sv_params}},
#'   \code{\link{sv_kernel}}, \code{\link{sv_gen_clust}}
#' @examples
#' ex <- system.file("extdata", package = "Sporvel")
#' ini <- sv_read_grid(file.path(ex, "iniDist.asc"))
#' hs <- sv_read_grid(file.path(ex, "hs1.asc"))
#' p <- sv_params(dispSteps = 2, dispKernel = c(0.8, 0.4), iniMatAge = 1, fullMatAge = 1)
#' # The checks stop at the first cell that breaks a rule: suitability given
#' # as probabilities from 0 to 1,
#' try(sv_migrate(p, iniDist = ini, hsMaps = list(hs / 1000)))
#' # or an initial distribution with other codes than 0 and 1.
#' try(sv_migrate(p, iniDist = ini * 2, hsMaps = list(hs)))
#' # The same suitability rules hold for the genetic clusters:
#' try(sv_gen_clust(list(matrix(c(0, 250, 500, 1000, 1500, 800), 2)), nrClusters = 1))
#' @name sv_inputs
NULL
