# Input grids of the wrappers: given as matrices, sv_grid objects,
# SpatRasters or file names, turned into layers (the form that
# check_migrate_inputs() takes, see checks.R) and handed to the library from
# memory; a run records them in its folder under the names of its parameter
# file.

# A list of grids, one per step: a vector of file names, a list, a
# multi-layer SpatRaster (one layer per step) or a single grid.
as_grid_list <- function(x) {
  if (is.null(x)) return(NULL)
  if (is.character(x)) return(as.list(x))
  if (is_spat_raster(x)) return(lapply(seq_len(terra::nlyr(x)), function(i) x[[i]]))
  if (is.matrix(x)) return(list(x))
  if (is.list(x)) return(unname(x))
  list(x)
}

# One input as a layer (a plain matrix has no georeference: NA). Besides the
# fields of the layer form it keeps
#   file     an ASCII grid file to stage as it is (the library then reads
#            the user's file byte for byte), or NULL
#   raster   TRUE when it came from terra (a SpatRaster or a file terra read)
#   layer    its layer name, for a SpatRaster
input_layer <- function(x, name) {
  if (is_file_name(x)) {
    if (!file.exists(x)) {
      stop(sprintf("The grid file %s given as '%s' does not exist.", x, name), call. = FALSE)
    }
    if (!is_ascii_grid_name(x)) return(input_layer(read_with_terra(x, name), name))
    h <- quiet_call(function() .Call(svr_read_grid, x, TRUE, FALSE), is.null)
    return(list(name = name, values = h$values, nrows = h$nrows, ncols = h$ncols,
                xll = h$xllcorner, yll = h$yllcorner, cellsize = h$cellsize, crs = "",
                file = x, raster = FALSE, layer = NULL))
  }
  if (is_spat_raster(x)) {
    if (terra::nlyr(x) != 1L) {
      stop(sprintf("'%s' is a SpatRaster with %d layers; give one layer.", name,
                   terra::nlyr(x)), call. = FALSE)
    }
    return(raster_layer(x, name, raster_cells(x)[[1]], names(x)))
  }
  if (is.matrix(x) && (is.numeric(x) || is.logical(x))) {
    geo <- if (inherits(x, "sv_grid")) grid_geo(x) else list(xllcorner = NA, yllcorner = NA,
                                                               cellsize = NA)
    v <- t(unclass(x))
    attributes(v) <- NULL
    if (is.logical(v)) v <- as.integer(v)
    return(list(name = name, values = v, nrows = nrow(x), ncols = ncol(x),
                xll = geo$xllcorner, yll = geo$yllcorner, cellsize = geo$cellsize,
                crs = if (is.null(attr(x, "crs"))) "" else attr(x, "crs"), file = NULL,
                raster = FALSE, layer = NULL))
  }
  stop_arg(name, "must be a matrix, an sv_grid, a SpatRaster or a grid file name, not ",
           describe(x), ".")
}

# Every layer of a SpatRaster, as input_layer() makes a layer of each, named
# arg[[j]].
raster_layers <- function(x, arg) {
  cells <- raster_cells(x)
  lapply(seq_len(terra::nlyr(x)), function(j) {
    raster_layer(x, sprintf("%s[[%d]]", arg, j), cells[[j]], names(x)[j])
  })
}

# The cells of every layer of a SpatRaster, one buffer outside R's heap per
# layer (see release_layers()), read from terra in blocks of rows.
raster_cells <- function(x) {
  nr <- terra::nrow(x)
  nc <- terra::ncol(x)
  nl <- terra::nlyr(x)
  cells <- .Call(svr_cells_new, nl, as.double(nr) * nc)
  block <- max(1L, as.integer(2^19 %/% (as.double(nc) * nl)))
  terra::readStart(x)
  on.exit(terra::readStop(x))
  for (row in seq(1L, nr, by = block)) {
    k <- min(block, nr - row + 1L)
    .Call(svr_cells_append, cells, terra::readValues(x, row, k, 1L, nc, mat = FALSE))
  }
  cells
}

# Frees the cell buffers of layers (a list of layers, or of lists of them)
# at once rather than at some later collection.
release_layers <- function(layers) {
  for (l in layers) {
    if (is.list(l) && is.null(l$values)) release_layers(l) else .Call(svr_cells_release, l$values)
  }
  invisible()
}

# One cell's value, of an R vector or a buffer.
cell_value <- function(values, i) {
  if (typeof(values) == "externalptr") .Call(svr_cells_value, values, i) else values[i]
}

# A layer of SpatRaster x with the given values and layer name.
raster_layer <- function(x, name, values, layer) {
  res <- terra::res(x)
  if (abs(res[1] - res[2]) > 1e-9 * max(abs(res))) {
    stop(sprintf("'%s': the grid format needs square cells; these are %s x %s.", name,
                 format_num(res[1]), format_num(res[2])), call. = FALSE)
  }
  e <- as.vector(terra::ext(x))
  list(name = name, values = values, nrows = terra::nrow(x), ncols = terra::ncol(x),
       xll = unname(e["xmin"]), yll = unname(e["ymin"]), cellsize = res[1], crs = terra::crs(x),
       file = NULL, raster = TRUE, layer = layer, extent = e)
}

# A layer without a georeference (a plain matrix) with that of `from`, or
# with the origin at 0 and cells of 1.
with_geometry <- function(layer, from) {
  if (!is.na(layer$cellsize)) return(layer)
  if (is.null(from)) from <- list(xll = 0, yll = 0, cellsize = 1)
  layer[c("xll", "yll", "cellsize")] <- from[c("xll", "yll", "cellsize")]
  layer
}

# Writes a layer as an ASCII grid file (no data as -9999, the library's
# code), or copies the file it came from.
# A file is linked where the file system allows it (a run may name one file
# for hundreds of steps), else copied; the staged name is removed first, so
# that writing there never goes through a link into the user's file.
stage_layer <- function(layer, path) {
  if (!is.null(layer$file)) {
    src <- normalizePath(layer$file, winslash = "/")
    if (identical(src, normalizePath(path, winslash = "/", mustWork = FALSE))) {
      return(invisible(path))
    }
    unlink(path)
    if (!suppressWarnings(file.link(src, path)) && !file.copy(src, path, overwrite = TRUE)) {
      stop(sprintf("Can't copy %s to %s.", src, path), call. = FALSE)
    }
    return(invisible(path))
  }
  write_layers(list(layer), path)
  invisible(path)
}

# Puts one input at `path`: a grid object is written, a file copied. Returns
# its size as c(rows, columns).
stage_grid <- function(x, arg, path, suitability = FALSE) {
  layer <- input_layer(x, arg)
  stage_layer(with_geometry(layer, NULL), path)
  c(layer$nrows, layer$ncols)
}

# All inputs must have the size of the first one.
check_same_size <- function(sizes) {
  ref <- sizes[[1]]
  for (name in names(sizes)) {
    if (!identical(as.integer(sizes[[name]]), as.integer(ref))) {
      stop(sprintf("'%s' has %d x %d cells but '%s' has %d x %d; all grids must have one size.",
                   name, sizes[[name]][1], sizes[[name]][2], names(sizes)[1], ref[1], ref[2]),
           call. = FALSE)
    }
  }
  as.integer(ref)
}

# A file named by the parameter set, looked up from the directory of the
# parameter file it was read from (else from the working directory).
param_file_input <- function(params, base, suffix) {
  file <- paste0(base, suffix)
  dir <- attr(params, "dir")
  if (!is.null(dir) && !grepl("^(/|[A-Za-z]:|~)", file)) file <- file.path(dir, file)
  # The library's rule: a raster beside a missing <base>.asc stands in for it.
  .Call(svr_input_grid_file, file)
}

# How suitability is to be read, from the arguments of sv_migrate():
# hsScale (NULL: as given, else multiplied and rounded) and lossBelow
# (values below it, in the units given, become 0). Checked here.
hs_reading <- function(hsScale = NULL, lossBelow = 0) {
  if (!is.null(hsScale)) {
    hsScale <- check_real(hsScale, "hsScale")
    if (hsScale <= 0) stop_arg("hsScale", "must be above 0, not ", format_num(hsScale), ".")
  }
  lossBelow <- check_real(lossBelow, "lossBelow", 0)
  scale <- if (is.null(hsScale)) 1 else hsScale
  if (lossBelow * scale > 1000) {
    stop(sprintf(paste0("'lossBelow' (%s%s) is above full suitability (1000): every cell would ",
                        "become unsuitable."), format_num(lossBelow),
                 if (is.null(hsScale)) "" else sprintf(", x hsScale = %s", format_num(lossBelow * scale))),
         call. = FALSE)
  }
  if (is.null(hsScale) && lossBelow > 0 && lossBelow < 1) {
    stop(sprintf(paste0("'lossBelow' (%s) is below 1, but suitability without 'hsScale' is in ",
                        "whole thousandths, so it would change nothing: give it in thousandths ",
                        "(%s), or give hsScale = 1000 for suitability as 0-1 probabilities."),
                 format_num(lossBelow), format_num(lossBelow * 1000)), call. = FALSE)
  }
  list(scale = hsScale, below = lossBelow)
}

# A suitability layer read as `reading` says (see hs_reading()): the values
# replaced (a buffer of cells in place) and no longer staged from the user's
# file.
read_suitability <- function(layer, reading) {
  if (is.null(reading) || (is.null(reading$scale) && reading$below == 0)) return(layer)
  layer$values <- .Call(svr_hs_transform, layer$values, as.double(reading$below),
                        if (is.null(reading$scale)) NA_real_ else as.double(reading$scale))
  layer$file <- NULL
  layer
}

# The transform named in the messages about transformed values.
reading_label <- function(reading) {
  if (is.null(reading)) return("")
  parts <- c(if (reading$below > 0) sprintf("lossBelow = %s", format_num(reading$below)),
             if (!is.null(reading$scale)) sprintf("hsScale = %s", format_num(reading$scale)))
  if (length(parts) == 0L) "" else sprintf(" after %s", paste(parts, collapse = " and "))
}

# Suitability given as file names that terra reads: one SpatRaster over
# them when some file holds several layers (one per step), else NULL.
multi_layer_files <- function(x) {
  if (!is.character(x) || length(x) == 0L || anyNA(x) || any(is_ascii_grid_name(x)) ||
      !all(file.exists(x)) || !has_pkg("terra")) {
    return(NULL)
  }
  rs <- lapply(x, read_with_terra, "hsMaps")
  if (all(vapply(rs, terra::nlyr, 1) == 1)) return(NULL)
  tryCatch(terra::rast(rs), error = function(e) {
    stop(sprintf("The layers of the files given as 'hsMaps' do not stack: %s",
                 conditionMessage(e)), call. = FALSE)
  })
}

# A terra SpatVector given as iniDist or barrier, as a layer of 1 (the
# features) and 0 on the grid of `grid` (a georeferenced layer): points
# mark the cell they fall in, lines every cell they touch, polygons the
# cells whose centre they cover. With `mask`, a layer, the cells where it has
# no data have none (the study area of the suitability grid).
vector_layer <- function(v, name, grid, mask = NULL) {
  if (is.null(grid)) {
    stop(sprintf(paste0("'%s' is a SpatVector; drawing it on the grid needs a suitability ",
                        "grid with a georeference (a SpatRaster, an sv_grid or a grid file)."),
                 name), call. = FALSE)
  }
  if (nrow(v) == 0L) stop(sprintf("'%s' is a SpatVector without features.", name), call. = FALSE)
  template <- terra::rast(nrows = grid$nrows, ncols = grid$ncols,
                          extent = terra::ext(grid$xll, grid$xll + grid$ncols * grid$cellsize,
                                              grid$yll, grid$yll + grid$nrows * grid$cellsize),
                          crs = grid$crs)
  if (nzchar(grid$crs) && nzchar(terra::crs(v)) && !same_crs(terra::crs(v), grid$crs)) {
    v <- terra::project(v, grid$crs)
  }
  lines <- terra::geomtype(v) == "lines"
  r <- terra::rasterize(v, template, field = 1, background = 0, touches = lines)
  # Features wholly off the grid leave terra's raster without values.
  values <- as.double(suppressWarnings(terra::values(r, mat = FALSE)))
  if (length(values) != as.double(grid$nrows) * grid$ncols || !any(values == 1, na.rm = TRUE)) {
    stop(sprintf(paste0("'%s' (a SpatVector) covers no cell of the suitability grid: check its ",
                        "coordinates and coordinate reference system against the grid's."), name),
         call. = FALSE)
  }
  if (!is.null(mask)) values <- .Call(svr_mask_no_data, values, mask$values)
  list(name = name, values = values, nrows = grid$nrows, ncols = grid$ncols, xll = grid$xll,
       yll = grid$yll, cellsize = grid$cellsize, crs = grid$crs, file = NULL, raster = TRUE,
       layer = NULL)
}

is_spat_vector <- function(x) inherits(x, "SpatVector")

# The inputs of a migration run as layers, each checked, with what the
# outputs need of them: the grid size, and for SpatRaster inputs their CRS,
# extent and names. Suitability is read as `reading` says (hs_reading()).
# Nothing is written here.
migration_layers <- function(params, iniDist, hsMaps, barrier, reading = NULL) {
  if (is.null(iniDist)) {
    if (is.null(params$iniDist)) stop_arg("iniDist", "is required: give the initial distribution.")
    iniDist <- param_file_input(params, params$iniDist, ".asc")
  }
  if (is.null(hsMaps)) {
    if (is.null(params$hsMap) || is.null(params$envChgSteps)) {
      stop_arg("hsMaps", "is required: give the habitat suitability grids.")
    }
    hsMaps <- vapply(seq_len(params$envChgSteps), function(j) {
      param_file_input(params, params$hsMap, paste0(j, ".asc"))
    }, "")
  }
  hs_names <- names(hsMaps)
  # The layers of a multi-layer SpatRaster (or file) are taken at once (not
  # one SpatRaster per layer, each a copy).
  hs_raster <- if (is_spat_raster(hsMaps) && terra::nlyr(hsMaps) > 1L) hsMaps else {
    multi_layer_files(hsMaps)
  }
  if (!is.null(hs_raster)) hs_names <- names(hs_raster)
  hsMaps <- if (is.null(hs_raster)) as_grid_list(hsMaps) else as.list(seq_len(terra::nlyr(hs_raster)))
  if (length(hsMaps) == 0L) stop_arg("hsMaps", "must hold at least one grid.")
  if (!is.null(params$envChgSteps) && params$envChgSteps != length(hsMaps)) {
    stop(sprintf("'hsMaps' holds %d grid(s) but 'envChgSteps' is %d; give one grid per step.",
                 length(hsMaps), params$envChgSteps), call. = FALSE)
  }
  if (is.null(barrier) && !is.null(params[["barrier"]])) {
    barrier <- param_file_input(params, params[["barrier"]], ".asc")
  }
  if (isFALSE(barrier)) barrier <- NULL

  # A file named more than once is read once (and suitability read as asked
  # once: a buffer of cells is changed in place).
  read <- list()
  layer_of <- function(x, name, hs = FALSE) {
    if (!is_file_name(x)) {
      l <- input_layer(x, name)
      return(if (hs) read_suitability(l, reading) else l)
    }
    key <- paste0(if (hs) "hs:" else "", normalizePath(x, winslash = "/", mustWork = FALSE))
    if (is.null(read[[key]])) {
      l <- input_layer(x, name)
      read[[key]] <<- if (hs) read_suitability(l, reading) else l
    }
    l <- read[[key]]
    l$name <- name
    l
  }
  hs <- if (!is.null(hs_raster)) {
    lapply(raster_layers(hs_raster, "hsMaps"), read_suitability, reading)
  } else {
    lapply(seq_along(hsMaps), function(j) {
      layer_of(hsMaps[[j]], sprintf("hsMaps[[%d]]", j), hs = TRUE)
    })
  }
  grid <- Find(function(l) !is.na(l$cellsize), hs)
  ini <- if (is_spat_vector(iniDist)) vector_layer(iniDist, "iniDist", grid, hs[[1]]) else {
    layer_of(iniDist, "iniDist")
  }
  bar <- if (is_spat_vector(barrier)) vector_layer(barrier, "barrier", grid) else {
    if (!is.null(barrier)) layer_of(barrier, "barrier")
  }
  check_migrate_inputs(ini, hs, bar, params$rcThreshold, reading_label(reading))
  # A matrix takes the georeference of the first layer that has one.
  known <- Find(function(l) !is.na(l$cellsize), c(list(ini), hs, if (!is.null(bar)) list(bar)))
  ini <- with_geometry(ini, known)
  hs <- lapply(hs, with_geometry, known)
  if (!is.null(bar)) bar <- with_geometry(bar, known)
  all <- c(list(ini), hs, if (!is.null(bar)) list(bar))
  sizes <- stats::setNames(lapply(all, function(l) c(l$nrows, l$ncols)),
                           vapply(all, `[[`, "", "name"))
  size <- check_same_size(sizes)
  check_grid_size(params, size)
  geometry <- output_geometry(all, hs_names)
  geometry$cellsize <- if (is.null(known)) NA_real_ else known$cellsize
  list(ini = ini, hs = hs, barrier = bar, size = size, geometry = geometry)
}

# What the outputs of a run take from its inputs: SpatRaster results when
# some input came from terra, with the CRS of the first that has one and
# the extent of the first layer (every layer has the same, or none).
output_geometry <- function(layers, hs_names) {
  rasters <- vapply(layers, function(l) isTRUE(l$raster), logical(1))
  crs <- ""
  for (l in layers) if (nzchar(l$crs)) { crs <- l$crs; break }
  first <- layers[[1]]
  list(raster = any(rasters) && has_pkg("terra"), crs = crs, nrows = first$nrows,
       ncols = first$ncols,
       extent = c(xmin = first$xll, xmax = first$xll + first$ncols * first$cellsize,
                  ymin = first$yll, ymax = first$yll + first$nrows * first$cellsize),
       hs_names = hs_names)
}

# The inputs of a run in memory, and the names under which the run records
# them in folder `stage` (iniDist.asc, hs<j>.asc and barrier.asc): their
# paths, their base names relative to `from` (the directory the library runs
# in) and `inputs`, the handle of the grids that the run takes (release it
# with svr_inputs_release). Nothing but the CRS file is written here.
run_layers <- function(layers, stage, from) {
  files <- list(iniDist = file.path(stage, "iniDist.asc"),
                hsMaps = file.path(stage, sprintf("hs%d.asc", seq_along(layers$hs))),
                barrier = if (!is.null(layers$barrier)) file.path(stage, "barrier.asc"))
  inputs <- run_inputs(layers)
  record_crs(layers, stage)
  rel <- relative_path(stage, from)
  list(files = files, iniDist = file.path(rel, "iniDist"), hsMap = file.path(rel, "hs"),
       barrier = if (!is.null(layers$barrier)) file.path(rel, "barrier"), inputs = inputs)
}

# The folder of out_dir in which a run records its inputs: "inputs", unless
# an input of this run is a file in there (a run given an earlier run's
# record), then the first "inputs<k>" that holds none, so that recording
# never writes over a file that the run reads.
record_folder <- function(out_dir, layers) {
  sources <- as.character(unlist(lapply(c(list(layers$ini), layers$hs, list(layers$barrier)),
                                         function(l) {
    if (!is.null(l$file)) normalizePath(l$file, winslash = "/", mustWork = FALSE)
  })))
  k <- 1L
  repeat {
    folder <- file.path(out_dir, if (k == 1L) "inputs" else paste0("inputs", k))
    inside <- normalizePath(folder, winslash = "/", mustWork = FALSE)
    if (!any(dirname(sources) == inside)) return(folder)
    k <- k + 1L
  }
}

# The layers of a run (initial distribution, suitability by step, barrier)
# as the library's grids, handed over from memory: the handle of the grids.
run_inputs <- function(layers) {
  all <- c(list(layers$ini), layers$hs, if (!is.null(layers$barrier)) list(layers$barrier))
  geometries <- lapply(all, function(l) as.double(c(l$xll, l$yll, l$cellsize, -9999)))
  size <- as.integer(c(all[[1]]$nrows, all[[1]]$ncols))
  quiet_call(function() {
    .Call(svr_run_inputs, vapply(all, `[[`, "", "name"), lapply(all, `[[`, "values"), size,
          geometries, length(layers$hs))
  }, is.null)
}

# The inputs' CRS as a .prj beside the recorded initial distribution, which
# the library copies beside every ASCII output grid: the .prj beside an
# input file as it is (initial distribution, barrier, suitability grids,
# the library's order), else the CRS of a SpatRaster input in the ESRI form
# that GIS tools read beside an ASCII grid (terra writes it).
record_crs <- function(layers, stage) {
  prj <- file.path(stage, "iniDist.prj")
  unlink(prj)
  for (l in c(list(layers$ini), if (!is.null(layers$barrier)) list(layers$barrier), layers$hs)) {
    beside <- if (!is.null(l$file)) sub("[.][^./]*$", ".prj", l$file)
    if (!is.null(beside) && file.exists(beside)) return(invisible(file.copy(beside, prj)))
  }
  crs <- layers$geometry$crs
  if (is.null(crs) || !nzchar(crs) || !has_pkg("terra")) return(invisible(FALSE))
  probe <- tempfile(fileext = ".asc")
  on.exit(unlink(paste0(sub("[.]asc$", "", probe), c(".asc", ".prj", ".asc.aux.xml"))), add = TRUE)
  made <- tryCatch({
    terra::writeRaster(terra::rast(nrows = 1, ncols = 1, crs = crs, vals = 0L), probe,
                       datatype = "INT2S")
    TRUE
  }, error = function(e) FALSE)
  invisible(made && file.exists(sub("[.]asc$", ".prj", probe)) &&
              file.copy(sub("[.]asc$", ".prj", probe), prj))
}

# Writes layers of one size with the library's writer, several files at
# once (no data as -9999), each file replaced whole.
write_layers <- function(layers, paths) {
  unlink(paths)
  geometries <- lapply(layers, function(l) as.double(c(l$xll, l$yll, l$cellsize, sv_no_data())))
  size <- as.integer(c(layers[[1]]$nrows, layers[[1]]$ncols))
  grids <- quiet_call(function() {
    .Call(svr_run_inputs, paths, lapply(layers, `[[`, "values"), size, geometries,
          length(layers) - 1L)
  }, is.null)
  on.exit(.Call(svr_inputs_release, grids))
  quiet_call(function() .Call(svr_write_inputs, grids, paths), isFALSE)
  invisible(paths)
}

# The path of `path` as seen from directory `from` (both absolute, the
# first inside the second or inside a sibling of it).
relative_path <- function(path, from) {
  from <- normalizePath(from, winslash = "/", mustWork = TRUE)
  parent <- dirname(from)
  vapply(normalizePath(path, winslash = "/", mustWork = TRUE), function(p) {
    if (startsWith(p, paste0(from, "/"))) return(substring(p, nchar(from) + 2L))
    if (startsWith(p, paste0(parent, "/"))) return(paste0("../", substring(p, nchar(parent) + 2L)))
    p
  }, "", USE.NAMES = FALSE)
}
