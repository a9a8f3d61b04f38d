# sv_migrate(): one migration run through the library's svMigrate.


#' Run a migration simulation
#'
#' Hands the input grids to the library's migration run from memory, runs it
#' in \code{dir} and reads its outputs back: per replicate the statistics of
#' every dispersal step, the summary line and the final grid.
#'
#' The run takes place with \code{dir} as working directory (restored
#' afterwards), so the names the library composes stay short. Everything of
#' the run goes to the folder \code{simulName} of \code{dir}: the parameter
#' file as run and (with \code{record}) its input grids, in \code{inputs/},
#' its outputs and a record from which \code{\link{sv_read_run}} reads the
#' run back. The
#' outputs of an earlier run of the same name in \code{dir} are removed
#' first; other files are left alone. While a run is active its folder is
#' locked, with the same lock as the command-line tool takes: another run of
#' the same name in the same \code{dir}, from R or from the tool, fails at
#' once with a message saying so (before it touches the folder), while runs
#' of other names share \code{dir} safely. The system releases the lock
#' when the run's process ends, however it ends. On a file system that
#' cannot lock (some network file systems) the run fails, saying why.
#'
#' A parameter file is read with the library's own reader and run with the
#' values that it read (see \code{\link{sv_read_params}}).
#'
#' The inputs are read once, by R, and checked; the run takes exactly the
#' grids that were checked, converted to the library's cells (4 bytes a cell
#' each while the run lasts), whatever happens to their files meanwhile, and
#' its replicates all start from them. With \code{record} the library writes
#' them as the grid files that the parameter file in \code{inputs/} names,
#' while the replicates run, so that \code{sporvel migrate} runs that file
#' again; when an input is itself a file in that folder (the record of an
#' earlier run given back), the record goes to the next free folder
#' \code{inputs2}, \code{inputs3}, ... instead, so that no input is written
#' over. With SpatRaster results the library hands the final grids over
#' instead of R reading them back.
#'
#' Before the run, inputs that run but cannot mean what was meant are
#' reported: an error when no population would exist (\code{iniDist}
#' marks no cell present, or only barrier cells), a warning when no
#' population can ever be lost (no suitability grid has an unsuitable cell
#' where the species can live, and some is below full suitability: see
#' \code{lossBelow}), when a suitability
#' grid holds no data at all, when every initial population is on an
#' unsuitable cell, and when \code{lddMaxDist} exceeds the grid's diagonal
#' (likely map units given as cells: see \code{\link{sv_map_dist}}).
#'
#' The library's generator is seeded with \code{seed}. By default the seed is
#' drawn from R's generator, so \code{set.seed()} makes a run reproducible.
#'
#' @param params An \code{sv_params} object (see \code{\link{sv_params}}) or
#'   the path of a parameter file.
#' @param iniDist Initial distribution grid: 1 for occupied cells, 0 for
#'   unoccupied ones, \code{NA} (or -9999) for no data. A matrix, an
#'   \code{sv_grid}, a single-layer \code{SpatRaster}, a grid file name, or
#'   a \code{terra::SpatVector} of points or polygons, drawn on the grid of
#'   \code{hsMaps} (see \link{sv_inputs}). \code{NULL}: the file that
#'   \code{params} names.
#' @param hsMaps Habitat suitability grids, one per environmental change
#'   step, in thousandths (0 unsuitable, 1000 fully suitable; see
#'   \code{hsScale} for other scales): a list of grids, a vector of file
#'   names, or a \code{SpatRaster} or raster file (such as a GeoTIFF) with
#'   one layer per step. \code{NULL}: the files that \code{params} names.
#' @param barrier Barrier grid (1 marks a barrier cell), a
#'   \code{terra::SpatVector} of lines or polygons (drawn on the grid of
#'   \code{hsMaps}), \code{NULL} for the file that \code{params} names if
#'   it names one, or \code{FALSE} for no barrier.
#' @param dir Directory of the run's files; created when missing. The default
#'   is a new temporary directory for every call, so runs never share files.
#' @param seed Seed of the library's generator, a whole number from 0 to
#'   2147483647, or \code{NULL} to draw one from R's generator.
#' @param verbose Whether the library's progress lines are shown.
#' @param progress How every dispersal step is reported (the step, the
#'   cells occupied and an estimate of the time left), through
#'   \code{progressr} when it is installed. \code{TRUE}: reported to the
#'   handlers that listen, so silent unless the call is inside
#'   \code{progressr::with_progress()} or \code{progressr::handlers(global =
#'   TRUE)} is set. progressr turns its handlers off in a session that is
#'   not interactive, such as \code{Rscript}: there use
#'   \code{with_progress(..., enable = TRUE)}, set
#'   \code{options(progressr.enable = TRUE)}, or give \code{"show"}.
#'   \code{"show"}: shown with \code{progressr::handlers()} (a text bar by
#'   default) in the console and under \code{Rscript} alike. \code{FALSE}:
#'   not reported.
#' @param hsScale \code{NULL} (default) to take suitability as whole
#'   thousandths, or a number that every suitability value is multiplied by
#'   before the run, the product rounded to the nearest whole number (halves
#'   up; so 0.0004 x 1000 becomes 0, which is unsuitable): 1000 for probabilities from 0 to 1, 10 for percentages,
#'   0.1 for ten-thousandths, 1 to round thousandths. No data stays no data.
#' @param lossBelow Suitability below which a cell becomes unsuitable (0)
#'   before the run, in the units of \code{hsMaps} as given (a probability
#'   with \code{hsScale = 1000}); 0 (default) changes nothing. Only a
#'   suitability of 0 removes a population (\link{sv_inputs}), so with a
#'   suitability that declines but seldom reaches 0, as an SDM's
#'   projections do, populations are lost only with \code{lossBelow} (or
#'   \code{rcThreshold}). This is a transform of the inputs, applied in R
#'   before \code{hsScale} and before the library's \code{rcThreshold}: the
#'   cells from \code{lossBelow} up keep their value, whereas
#'   \code{rcThreshold} makes every grid 0 or 1000.
#' @param overwrite Whether a finished run of the same \code{simulName} in
#'   \code{dir} may be replaced (its outputs removed first). \code{FALSE}
#'   (default): such a run is refused before anything is touched. An
#'   \code{sv_run} object of a replaced run refuses the files that replaced
#'   its own.
#' @param format Format of the output grids (final and step grids):
#'   \code{"asc"}, ASCII grids (\code{.asc}), or \code{"gtiff"}, tiled,
#'   DEFLATE-compressed GeoTIFF (\code{.tif}) with the inputs' CRS, which
#'   needs a Sporvel built with GDAL (see \code{\link{sv_grid_formats}}).
#'   ASCII outputs get the inputs' CRS as a \code{.prj} file beside each.
#' @param record Whether the run writes its input grids into its folder
#'   beside the parameter file (\code{TRUE}, default), as the record from
#'   which it can be run again and from which \code{\link{sv_occupancy}}
#'   and \code{\link{sv_plot_states}} read its inputs.
#'   \code{FALSE} saves the writing (and the disk) when only the results
#'   are wanted; the run's \code{files} then name no input grids.
#' @param ... Parameter values that replace those of \code{params}, for
#'   example \code{replicateNb = 3} or \code{fullOutput = TRUE}.
#' @return An object of class \code{sv_run}, a list with
#'   \describe{
#'     \item{params}{the parameter set as run;}
#'     \item{seed}{the seed;}
#'     \item{stats}{a data frame of the statistics files of all replicates,
#'       with a first column \code{replicate};}
#'     \item{summary}{a data frame of the summary lines, one row per
#'       replicate, with a first column \code{replicate};}
#'     \item{final}{a list of the final grids, one per replicate, named by
#'       replicate: \code{SpatRaster}s with the inputs' CRS and extent (the
#'       layer named by replicate) when every input is a \code{SpatRaster}
#'       or a file read through terra, else \code{sv_grid}s;}
#'     \item{steps}{with \code{fullOutput} and \code{SpatRaster} inputs, per
#'       replicate the grids of every dispersal step as one multi-layer
#'       \code{SpatRaster} over the step files, layers named by stepID;
#'       else \code{NULL} (the files are in \code{files});}
#'     \item{files}{paths of the parameter file, the input grids and, per
#'       replicate, the output files (statistics, summary, final grid and,
#'       with \code{fullOutput}, the grid of every dispersal step);}
#'     \item{messages}{everything the library printed;}
#'     \item{time}{the time the run took, in seconds with sub-second
#'       resolution (elapsed time of all replicates, measured in R around
#'       the library's run); the summary files keep their whole-second
#'       \code{runTime}.}
#'   }
#'   A failure of the library becomes an error of class \code{sv_error}
#'   whose message holds the library's messages; an interrupt (Ctrl-C)
#'   becomes an error of class \code{sv_interrupt}.
#' @seealso \link{sv_inputs} (what each layer holds), \code{\link{plot.sv_run}},
#'   \code{\link{sv_migrate_many}}
#' @examples
#' \donttest{
#' ex <- system.file("extdata", package = "Sporvel")
#' run <- sv_migrate(file.path(ex, "example_params.txt"), dir = tempfile(), seed = 1)
#' run
#' run$time
#' plot(run)
#' }
#' # Suitability as probabilities from 0 to 1, populations lost below 0.2:
#' p <- sv_params(dispSteps = 2, dispKernel = c(0.8, 0.4), iniMatAge = 1, fullMatAge = 1)
#' prob <- matrix(seq(0.9, 0.05, length.out = 100), 10, 10)
#' ini <- matrix(0L, 10, 10)
#' ini[1:3, 1:3] <- 1L
#' run <- sv_migrate(p, iniDist = ini, hsMaps = list(prob, prob * 0.5), hsScale = 1000,
#'                   lossBelow = 0.2, seed = 1, verbose = FALSE)
#' run$summary[, c("iniCount", "occupiedCount", "totDecolonized")]
#' @export
sv_migrate <- function(params, iniDist = NULL, hsMaps = NULL, barrier = NULL, dir = tempfile("sporvel-"),
                       seed = NULL, verbose = interactive(), progress = TRUE, hsScale = NULL,
                       lossBelow = 0, overwrite = FALSE, format = c("asc", "gtiff"),
                       record = TRUE, ...) {
  format <- check_format(format)
  params <- as_param_set(params)
  overwrite <- check_flag(overwrite, "overwrite")
  record <- check_flag(record, "record")
  progress <- check_progress(progress)
  params <- update_params(params, list(...))
  verbose <- check_flag(verbose, "verbose")
  seed <- resolve_seed(seed)
  reading <- hs_reading(hsScale, lossBelow)
  # Every input is read and checked before anything is written.
  layers <- migration_layers(params, iniDist, hsMaps, barrier, reading)
  on.exit(release_layers(layers[c("ini", "hs", "barrier")]), add = TRUE)
  params <- map_dist_params(params, layers$geometry)
  dir <- prepare_dir(dir)
  run_migration(params, layers, dir, seed, verbose, progress = progress, overwrite = overwrite,
                format = format, record = record)
}

#' Output formats of the grids
#'
#' The formats in which \code{\link{sv_migrate}} and
#' \code{\link{sv_migrate_many}} can write their output grids in this build:
#' \code{"asc"} always, \code{"gtiff"} when the package was built with GDAL
#' (found by \code{gdal-config} at installation), which also lets the
#' library read GeoTIFF and NetCDF input grids itself.
#'
#' @return A character vector of format names.
#' @examples
#' sv_grid_formats()
#' @export
sv_grid_formats <- function() {
  c("asc", if (format_available(1L)) "gtiff")
}

format_codes <- c(asc = 0L, gtiff = 1L)

# Whether the library can write format `code`; leaves the setting at ASCII.
format_available <- function(code) {
  res <- .C("svSetOutputFormat", as.integer(code), available = 0L, PACKAGE = "Sporvel")
  .C("svSetOutputFormat", 0L, 0L, PACKAGE = "Sporvel")
  res$available == 1L
}

check_format <- function(format) {
  if (!is.character(format) || length(format) == 0L || anyNA(format)) {
    stop_arg("format", "must be \"asc\" or \"gtiff\".")
  }
  if (length(format) > 1L) format <- format[1]
  if (!format %in% names(format_codes)) stop_arg("format", "must be \"asc\" or \"gtiff\".")
  if (!format_available(format_codes[[format]])) {
    stop("GeoTIFF output (format = \"gtiff\") is not available: this Sporvel was built without GDAL.",
         call. = FALSE)
  }
  format
}

# TRUE, FALSE or "show" (see sv_migrate()): returns "report", "none" or
# "show".
check_progress <- function(progress) {
  if (identical(progress, "show")) return("show")
  if (!is.logical(progress) || length(progress) != 1L || is.na(progress)) {
    stop_arg("progress", "must be TRUE, FALSE or \"show\", not ", describe(progress), ".")
  }
  if (progress) "report" else "none"
}

as_param_set <- function(params) {
  if (is_file_name(params)) params <- sv_read_params(params)
  if (!inherits(params, "sv_params")) {
    stop_arg("params", "must be an sv_params object or a parameter file name.")
  }
  params
}

# The grid size of a parameter set, where it gives one, must be the grids'.
check_grid_size <- function(params, size) {
  for (k in c("nrRows", "nrCols")) {
    given <- params[[k]]
    grid_value <- size[if (k == "nrRows") 1L else 2L]
    if (!is.null(given) && given != grid_value) {
      stop(sprintf("'%s' is %d but the grids have %d; set it to NULL to take the grids' size.",
                   k, given, grid_value), call. = FALSE)
    }
  }
}

# What a run needs of its inputs besides their files: size, number of
# suitability grids, barrier or not, the geometry of the outputs. Small, so
# that it can travel to worker processes.
layers_outline <- function(layers) {
  list(size = layers$size, n_hs = length(layers$hs), barrier = !is.null(layers$barrier),
       geometry = layers$geometry)
}

# One run in dir: the output folder dir/simulName is locked for the run,
# the earlier run's outputs of that name removed, the inputs handed to the
# library from memory and (with record) written by it into the folder
# "inputs" as the record of the run, or taken from `shared`, inputs written
# once for many runs: list(files, stage, inputs), the handle of their grids
# in this process or NULL for the run to read the files; the library run,
# the outputs read back.
run_migration <- function(params, layers, dir, seed, verbose, shared = NULL, progress = FALSE,
                          rasters = TRUE, overwrite = TRUE, format = "asc", record = TRUE) {
  name <- params$simulName
  out_dir <- file.path(dir, name)
  lock <- lock_output_folder(dir, name)
  on.exit(unlock_output_folder(lock), add = TRUE)
  if (!overwrite) refuse_finished_run(out_dir, name)
  remove_earlier_run(out_dir, name)
  stage <- if (is.null(shared)) record_folder(out_dir, layers) else file.path(out_dir, "inputs")
  make_folder(stage)
  outline <- if (is.null(shared)) layers_outline(layers) else layers
  staged <- if (is.null(shared)) run_layers(layers, stage, dir) else {
    rel <- relative_path(shared$stage, dir)
    list(files = shared$files, iniDist = file.path(rel, "iniDist"), hsMap = file.path(rel, "hs"),
         barrier = if (outline$barrier) file.path(rel, "barrier"), inputs = shared$inputs)
  }
  if (is.null(shared)) on.exit(.Call(svr_inputs_release, staged$inputs), add = TRUE)
  # Shared inputs are already written; a run's own are written by the run.
  record_here <- is.null(shared) && record
  params <- update_params(params, list(
    nrRows = outline$size[1], nrCols = outline$size[2], iniDist = staged$iniDist,
    hsMap = staged$hsMap, barrier = staged$barrier, envChgSteps = outline$n_hs
  ))
  param_file <- file.path(stage, param_file_name)
  write_run_file(param_file, function() sv_write_params(params, param_file))
  outputs <- output_files(params, dir, format)
  unlink(unlist(outputs))
  .C("svSetOutputFormat", format_codes[[format]], 0L, PACKAGE = "Sporvel")
  on.exit(.C("svSetOutputFormat", 0L, 0L, PACKAGE = "Sporvel"), add = TRUE)

  rel_param_file <- relative_path(param_file, dir)
  files <- c(list(params = param_file), if (record || !is.null(shared)) staged$files)
  # The record names files relative to dir, so that it reads back wherever
  # the folder has moved, and is text. Written before the run too, marked
  # unfinished, so that the replicates that end before an interrupt or a
  # crash can be read back.
  record <- list(params = params, seed = seed, geometry = outline$geometry,
                 files = rapply(files, function(f) {
                   # Recorded grids are written by the run: their folder exists.
                   file.path(relative_path(dirname(f), dir), basename(f))
                 }, how = "replace"),
                 outputs = lapply(outputs, function(o) lapply(o, relative_path_in, dir)),
                 messages = character(0), finished = FALSE, id = new_run_id())
  write_run_record(record, out_dir, name)
  # Final grids that become SpatRasters are handed over by the run rather
  # than read back from their files.
  finals <- if (rasters && isTRUE(outline$geometry$raster)) .Call(svr_finals_new)
  if (isTRUE(progress)) progress <- "report"
  if (isFALSE(progress)) progress <- "none"
  started <- Sys.time()
  res <- in_dir(dir, function() with_native_seed(seed, function() {
    native_call(function() {
      if (progress == "none" || !has_pkg("progressr")) {
        return(.Call(svr_migrate, rel_param_file, staged$inputs, finals, lock, record_here))
      }
      .Call(svr_call_begin)
      # An interrupt may reach R inside a progress report; the library has
      # then stopped the run, which ends as one interrupted in the library.
      result <- tryCatch(run_svmigrate(params, TRUE, rel_param_file, staged$inputs, finals, lock,
                                       show = progress == "show", record = record_here),
                         interrupt = function(e) {
        .Call(svr_note_interrupt)
        -1L
      })
      .Call(svr_call_end, result != -1L)
      result
    }, verbose)
  }))
  # In microseconds, which the record's text keeps exactly.
  time <- round(as.double(difftime(Sys.time(), started, units = "secs")), 6)
  if (is.null(shared)) .Call(svr_inputs_release, staged$inputs)
  final_values <- if (!is.null(finals)) .Call(svr_finals_take, finals, max(0L, params$replicateNb))
  record$messages <- res$messages
  record$time <- time
  record$digest <- output_digest(record$outputs, dir)
  if (res$value == -1L) {
    write_run_record(record, out_dir, name)
    native_failure("The Sporvel migration run", res$messages, dir)
  }
  record$finished <- TRUE
  write_run_record(record, out_dir, name)
  read_run(params, seed, dir, files, outputs, res$messages, outline$geometry, final_values,
           rasters = rasters, time = time, id = record$id)
}

# Each run's record carries an id, and the run object the same: files that a
# later run of the same name in the same dir has replaced are then refused
# instead of read as this run's. Made without R's generator, so that the
# streams of set.seed() stay as they are.
run_ids <- new.env(parent = emptyenv())

new_run_id <- function() {
  run_ids$count <- if (is.null(run_ids$count)) 1L else run_ids$count + 1L
  sprintf("%s-%d-%s-%d", Sys.info()[["nodename"]], Sys.getpid(),
          format(Sys.time(), "%Y%m%dT%H%M%OS6"), run_ids$count)
}

# Stops unless the files of run x are still its own: its record is that of
# this run, and the run's statistics and summaries are as it left them.
check_run_files <- function(x) {
  id <- .subset2(x, "id")
  if (is.null(id)) return(invisible())
  name <- .subset2(x, "params")$simulName
  dir <- .subset2(x, "dir")
  record_file <- run_record_file(file.path(dir, name), name)
  rec <- if (file.exists(record_file)) tryCatch(readRDS(record_file), error = function(e) NULL)
  if (!identical(rec$id, id)) {
    stop_not_this_run(name, dir, paste0("a later run of that name in that dir replaced them (or ",
                                        "they were removed). Read the later run with ",
                                        "sv_read_run(), or"))
  }
  check_output_digest(rec, name, dir)
}

stop_not_this_run <- function(name, dir, why) {
  stop(sprintf(paste0("The files of run \"%s\" in %s are no longer this run's: %s give each run ",
                      "its own 'dir' or 'simulName'."), name, dir, why), call. = FALSE)
}

# The run's record keeps the digests of its small output files (statistics
# and summaries) as the run left them: a later run in the same folder that
# bypasses the record, such as one of the command-line tool, or any other
# rewrite, changes them. The grids are not digested, for their size; a
# rewrite of them without one of these files is not caught.
output_digest <- function(outputs, dir) {
  files <- unlist(lapply(outputs, function(o) c(o$stats, o$summary)), use.names = FALSE)
  files <- files[file.exists(file.path(dir, files))]
  if (length(files) == 0L) return(character(0))
  stats::setNames(unname(tools::md5sum(file.path(dir, files))), files)
}

check_output_digest <- function(rec, name, dir) {
  digest <- rec$digest
  if (length(digest) == 0L) return(invisible())
  now <- unname(tools::md5sum(file.path(dir, names(digest))))
  # A run that did not end is read as far as its files go: a missing file
  # only shortens it.
  gone <- is.na(now)
  differs <- !gone & now != digest
  changed <- names(digest)[if (isFALSE(rec$finished)) differs else gone | differs]
  if (length(changed) > 0L) {
    stop_not_this_run(name, dir, sprintf(paste0(
      "%s was rewritten or removed after the run ended (by another run in that folder, such ",
      "as the command-line tool's?). Run again, or"), changed[1]))
  }
  invisible()
}

write_run_record <- function(record, out_dir, name) {
  file <- run_record_file(out_dir, name)
  write_run_file(file, function() saveRDS(record, file, ascii = TRUE, compress = FALSE))
}

param_file_name <- "params.txt"

run_record_file <- function(out_dir, name) file.path(out_dir, paste0(name, "_run.rds"))

# A path below dir as seen from dir (outputs are recorded so, and found
# again wherever the folder has moved).
relative_path_in <- function(path, dir) {
  if (length(path) == 0L) return(character(0))
  substring(path, nchar(dir) + 2L)
}

# A finished run's outputs are replaced only when asked, as
# terra::writeRaster() replaces a file.
refuse_finished_run <- function(out_dir, name) {
  record_file <- run_record_file(out_dir, name)
  rec <- if (file.exists(record_file)) tryCatch(readRDS(record_file), error = function(e) NULL)
  if (!is.null(rec) && !isFALSE(rec$finished)) {
    stop(sprintf(paste0("%s holds the finished run \"%s\"; give overwrite = TRUE to replace ",
                        "it, or another 'dir' or 'simulName' (sv_read_run() reads it)."),
                 dirname(out_dir), name), call. = FALSE)
  }
}

# Removes the outputs that an earlier run of this name recorded (it may have
# had more replicates or step grids); other files in the folder stay.
remove_earlier_run <- function(out_dir, name) {
  record_file <- run_record_file(out_dir, name)
  if (!file.exists(record_file)) return(invisible())
  old <- tryCatch(readRDS(record_file), error = function(e) NULL)
  if (!is.null(old$outputs)) unlink(file.path(dirname(out_dir), unlist(old$outputs)))
  unlink(record_file)
}

# The output folder of a run, created when missing and locked before anything
# in it is touched, with the library's lock: the one the command-line tool
# takes, so that neither can start in a folder that the other is writing. The
# system drops it when the process ends, however it ends, so a crashed run
# leaves nothing to clean up.
lock_output_folder <- function(dir, name) {
  out_dir <- file.path(dir, name)
  make_folder(out_dir, dir)
  held <- .Call(svr_lock_folder, native_path(out_dir))
  # The lock is the first file made in the folder: one that cannot be made
  # there tells of a folder closed to writing.
  if (held[[2]] == "failed" && !folder_writable(out_dir)) {
    stop_not_writable(paste("the lock of the output folder", out_dir), out_dir)
  }
  switch(held[[2]],
    locked = held[[1]],
    busy = stop(structure(class = c("sv_busy", "sv_error", "error", "condition"), list(
      message = sprintf(paste0("The output folder %s is in use by another run; ",
                               "wait for it to end, or give another 'dir' or 'simulName'."),
                        out_dir),
      call = NULL))),
    stop(sprintf("The output folder %s cannot be locked for the run: %s.", out_dir,
                 if (nzchar(held[[3]])) held[[3]] else "it does not exist"), call. = FALSE))
}

unlock_output_folder <- function(lock) invisible(.Call(svr_unlock_folder, lock))

# Every folder and file that R makes for a run is made through these, so
# that a folder closed to writing is told as such, in one message.
stop_not_writable <- function(what, folder) {
  stop(sprintf("Can't create %s (is %s writable?).", what, folder), call. = FALSE)
}

make_folder <- function(path, parent = dirname(path)) {
  if (!dir.exists(path) && !dir.create(path, showWarnings = FALSE)) {
    stop_not_writable(paste("the output folder", path), parent)
  }
  invisible(path)
}

# write() writes `file` (or a file that becomes `shown`); its failure to
# open it (a warning, then an error) is told as that of a folder closed to
# writing.
write_run_file <- function(file, write, shown = file) {
  fail <- function(e) stop_not_writable(paste("the file", shown), dirname(shown))
  tryCatch(write(), warning = fail, error = fail)
}

# Whether a file can be made in folder (as the process's user: file.access()
# answers as root for root, whom permissions do not stop).
folder_writable <- function(folder) {
  probe <- tempfile("write-", tmpdir = folder)
  ok <- suppressWarnings(file.create(probe))
  if (ok) unlink(probe)
  ok
}

replicate_names <- function(params) {
  vapply(output_names(params), function(n) n$replicate, "")
}

# The library's output names of every replicate, relative to the run's
# directory (svr_output_names).
output_names <- function(params, format = "asc") {
  if (params$replicateNb < 1L) return(list())
  .Call(svr_output_names, params$simulName, params$replicateNb, params$envChgSteps,
        params$dispSteps, params$fullOutput, if (format == "gtiff") ".tif" else ".asc",
        seq_len(params$replicateNb), FALSE)
}

# Paths of every output file of a run, per replicate.
output_files <- function(params, dir, format = "asc") {
  names <- output_names(params, format)
  stats::setNames(lapply(names, function(n) {
    list(stats = file.path(dir, n$stats), summary = file.path(dir, n$summary),
         final = file.path(dir, n$final), steps = file.path(dir, n$steps))
  }), vapply(names, function(n) n$replicate, ""))
}

step_ids <- function(params) {
  as.vector(outer(seq_len(params$dispSteps),
                  seq_len(params$envChgSteps) * model_codes()$stepIdBase, "+"))
}

# The outputs as R objects: final grids as SpatRasters with the inputs' CRS
# and extent when the inputs were SpatRasters (else sv_grid), and with
# fullOutput the step grids of each replicate as one multi-layer SpatRaster
# named by stepID (read from the files when asked for). `finals`: the final
# grids' cells as the run handed them over, by replicate (NULL: read).
read_run <- function(params, seed, dir, input_files, outputs, messages, geometry = NULL,
                     finals = NULL, rasters = TRUE, time = NA_real_, id = NULL) {
  reps <- names(outputs)
  stats <- lapply(seq_along(reps), function(i) {
    cbind(replicate = i, utils::read.delim(outputs[[i]]$stats))
  })
  summaries <- lapply(seq_along(reps), function(i) {
    cbind(replicate = i, utils::read.delim(outputs[[i]]$summary, stringsAsFactors = FALSE))
  })
  as_raster <- isTRUE(geometry$raster)
  final_grids <- stats::setNames(lapply(seq_along(reps), function(i) {
    f <- outputs[[i]]$final
    if (!as_raster) {
      g <- sv_read_grid(f)
      # The inputs' CRS (of an sv_grid) stays with the results.
      if (is.character(geometry$crs) && nzchar(geometry$crs)) attr(g, "crs") <- geometry$crs
      return(g)
    }
    if (!rasters) return(NULL)
    if (i <= length(finals) && !is.null(finals[[i]])) {
      return(state_raster(finals[[i]], geometry, reps[i]))
    }
    state_raster_from_file(f, geometry, reps[i])
  }), reps)
  steps <- if (params$fullOutput && as_raster && rasters) {
    stats::setNames(lapply(reps, function(r) {
      steps_raster(outputs[[r]]$steps, geometry, step_ids(params))
    }), reps)
  }
  empty_stats <- data.frame(replicate = integer(0))
  structure(list(
    params = params, seed = seed, dir = dir,
    stats = if (length(stats) > 0L) do.call(rbind, stats) else empty_stats,
    summary = if (length(summaries) > 0L) do.call(rbind, summaries) else empty_stats,
    final = final_grids, steps = steps,
    files = c(input_files, list(outputs = outputs)),
    messages = messages, geometry = geometry, partial = FALSE,
    time = if (is.null(time)) NA_real_ else time, id = id
  ), class = "sv_run")
}

# A grid written by the library as a SpatRaster with the geometry of the
# inputs.
state_raster_from_file <- function(file, geometry, name) {
  h <- quiet_call(function() .Call(svr_read_grid, file, TRUE, TRUE), is.null)
  state_raster(h$values, geometry, name, h$nrows, h$ncols)
}

# Cells row after row (doubles, as terra keeps them: no conversion there)
# as a SpatRaster with the inputs' geometry.
state_raster <- function(values, geometry, name, nrows = geometry$nrows,
                         ncols = geometry$ncols) {
  # Values and name given to the constructor: setting them afterwards copies.
  terra::rast(nrows = nrows, ncols = ncols, extent = terra::ext(geometry$extent),
              crs = geometry$crs, vals = values, names = name)
}

# A grid file as a SpatRaster over the file (read when its values are
# asked for) with the inputs' geometry.
file_raster <- function(file, geometry, name) {
  r <- terra::rast(file)
  set_geometry(r, geometry, name)
}

set_geometry <- function(r, geometry, names) {
  if (!is.null(geometry$crs)) terra::crs(r) <- geometry$crs
  if (!is.null(geometry$extent)) terra::ext(r) <- terra::ext(geometry$extent)
  names(r) <- names
  r
}

# A SpatRaster lives in the session that made it: saved and read back (or
# sent from another process) it is only a dead pointer. So an sv_run keeps
# the files and the geometry of its rasters, and gives its final and step
# grids as SpatRasters over the files whenever those it holds are dead or
# were never made (runs of sv_migrate_many() hold none: they come back from
# their workers as plain data): in a new session after readRDS(), for every
# method and for x$final alike.
#' @export
`$.sv_run` <- function(x, name) {
  value <- .subset2(x, name)
  if (identical(name, "final") || identical(name, "steps")) value <- live_rasters(x, name, value)
  # Step grids are read from their files when their values are asked for.
  if (identical(name, "steps") && !is.null(value)) check_run_files(x)
  value
}

#' @export
`[[.sv_run` <- function(x, i, ...) {
  if (is.character(i) && length(i) == 1L) return(`$.sv_run`(x, i))
  .subset2(x, i, ...)
}

live_rasters <- function(x, what, grids) {
  geometry <- .subset2(x, "geometry")
  params <- .subset2(x, "params")
  if (!isTRUE(geometry$raster) || (what == "steps" && !isTRUE(params$fullOutput))) return(grids)
  outputs <- .subset2(x, "files")$outputs
  reps <- names(outputs)
  if (length(grids) != length(reps)) grids <- stats::setNames(vector("list", length(reps)), reps)
  checked <- FALSE
  for (k in seq_along(reps)) {
    g <- grids[[k]]
    if (is_spat_raster(g) && raster_alive(g)) next
    files <- if (what == "final") outputs[[k]]$final else outputs[[k]]$steps
    gone <- files[!file.exists(files)]
    if (length(gone) > 0L) {
      stop(sprintf("The %s grid of replicate \"%s\" is not in memory and its file %s is gone.",
                   if (what == "final") "final" else "step", reps[k], gone[1]), call. = FALSE)
    }
    if (!checked) check_run_files(x)
    checked <- TRUE
    grids[[k]] <- if (what == "final") {
      file_raster(files, geometry, reps[k])
    } else {
      steps_raster(files, geometry, step_ids(params))
    }
  }
  grids
}

# False for a SpatRaster whose pointer did not survive serialisation.
raster_alive <- function(r) {
  tryCatch({
    terra::nlyr(r)
    TRUE
  }, error = function(e) FALSE)
}

# The step grids of a replicate as one SpatRaster over the files, layers
# named by stepID.
steps_raster <- function(files, geometry, ids) {
  set_geometry(terra::rast(files), geometry, as.character(ids))
}

#' Read a run back
#'
#' Reads the outputs of a run that \code{\link{sv_migrate}} made in
#' \code{dir} (also in an earlier session) into the \code{sv_run} it
#' returned: statistics, summaries, final grids and, with \code{fullOutput},
#' the step grids, as SpatRasters with the inputs' CRS when the inputs were
#' SpatRasters.
#'
#' A run that did not end (interrupted, or its process killed) is read as
#' far as it went: the replicates that finished, with \code{partial} set to
#' \code{TRUE} and a warning. A folder of many runs made by
#' \code{\link{sv_migrate_many}} (or by the job-array script) is read by
#' \code{\link{sv_read_runs}}.
#'
#' @param dir The run's directory (the \code{dir} of \code{sv_migrate}).
#' @param simulName The run's \code{simulName}; needed only when \code{dir}
#'   holds runs of several names.
#' @return An \code{sv_run}.
#' @examples
#' \donttest{
#' ex <- system.file("extdata", package = "Sporvel")
#' d <- tempfile()
#' run <- sv_migrate(file.path(ex, "example_params.txt"), dir = d, seed = 1)
#' again <- sv_read_run(d)
#' identical(again$stats, run$stats)
#' }
#' @export
sv_read_run <- function(dir, simulName = NULL) {
  if (!is_file_name(dir) || !dir.exists(dir)) stop_arg("dir", "must be an existing directory.")
  dir <- normalizePath(dir, winslash = "/")
  if (is.null(simulName)) {
    records <- Sys.glob(file.path(dir, "*", "*_run.rds"))
    records <- records[basename(records) == paste0(basename(dirname(records)), "_run.rds")]
    if (length(records) == 0L) {
      if (is_runs_folder(dir)) {
        stop(sprintf("%s holds a set of runs; read it with sv_read_runs(\"%s\").", dir, dir),
             call. = FALSE)
      }
      stop(sprintf("No run in %s.", dir), call. = FALSE)
    }
    if (length(records) > 1L) {
      stop(sprintf("%s holds the runs %s; give 'simulName'.", dir,
                   paste0("\"", basename(dirname(records)), "\"", collapse = ", ")),
           call. = FALSE)
    }
    simulName <- basename(dirname(records))
  }
  simulName <- check_folder_name(simulName, "simulName")
  run <- read_recorded_run(dir, simulName)
  if (is.null(run)) stop(sprintf("No run \"%s\" in %s.", simulName, dir), call. = FALSE)
  if (isTRUE(run$partial)) {
    n_done <- nrow(run$summary)
    if (n_done == 0L) {
      stop(sprintf("The run \"%s\" in %s did not end, and none of its replicates finished.",
                   simulName, dir), call. = FALSE)
    }
    warning(sprintf(paste0("The run \"%s\" in %s did not end: %d of its %d replicate(s) ",
                           "finished and are read."),
                    simulName, dir, n_done, max(0L, run$params$replicateNb)), call. = FALSE)
  }
  run
}

# Whether dir holds a set of runs that sv_read_runs() reads.
is_runs_folder <- function(dir) {
  file.exists(file.path(dir, set_record_name)) ||
    length(list.files(dir, pattern = "^params_[0-9]+\\.txt$")) > 0L
}

# The run recorded in dir/simulName, or NULL when there is no record. A run
# that did not end (its record not marked finished) gives the replicates
# whose files are all written (the summary file is the last), with partial
# TRUE. rasters = FALSE leaves SpatRaster results to be made when asked for.
read_recorded_run <- function(dir, simulName, rasters = TRUE) {
  record_file <- run_record_file(file.path(dir, simulName), simulName)
  if (!file.exists(record_file)) return(NULL)
  rec <- tryCatch(readRDS(record_file), error = function(e) NULL)
  if (is.null(rec)) return(NULL)
  check_output_digest(rec, simulName, dir)
  outputs <- lapply(rec$outputs, function(o) lapply(o, function(f) {
    if (length(f) == 0L) character(0) else file.path(dir, f)
  }))
  files <- rapply(rec$files, function(f) {
    if (length(f) == 0L) f else normalizePath(file.path(dir, f), winslash = "/", mustWork = FALSE)
  }, how = "replace")
  finished <- !isFALSE(rec$finished)
  if (!finished) {
    # Replicates run one after another: those finished come first.
    done <- vapply(outputs, function(o) file.exists(o$summary) && file.exists(o$final) &&
                     all(file.exists(o$steps)), logical(1))
    outputs <- outputs[seq_len(sum(cumprod(done)))]
  }
  run <- read_run(rec$params, rec$seed, dir, files, outputs, rec$messages, rec$geometry,
                  rasters = rasters, time = rec$time, id = rec$id)
  run$partial <- !finished
  run
}

#' @export
as.data.frame.sv_run <- function(x, row.names = NULL, optional = FALSE, ...) {
  x$stats
}

#' @export
print.sv_run <- function(x, ...) {
  p <- x$params
  cat(sprintf("Sporvel migration run \"%s\" (seed %s)\n", p$simulName,
              if (is.na(x$seed)) "unknown" else x$seed))
  cat(sprintf(paste0("  %d x %d cells; %d environmental change step(s) of %d dispersal ",
                     "step(s); %d replicate(s)\n"),
              p$nrRows, p$nrCols, p$envChgSteps, p$dispSteps, max(0L, p$replicateNb)))
  cat(sprintf("  outputs in %s\n", file.path(x$dir, p$simulName)))
  if (is.numeric(x$time) && !is.na(x$time)) cat(sprintf("  ran in %.3f s\n", x$time))
  if (isTRUE(x$partial)) {
    cat(sprintf("  did not end: %d of %d replicate(s) finished\n", nrow(x$summary),
                max(0L, p$replicateNb)))
  }
  if (nrow(x$summary) > 0L) {
    cols <- c("simulName", "iniCount", "occupiedCount", "totColonized", "totDecolonized",
              "totLDDsuccess", "runTime")
    print(x$summary[, intersect(cols, names(x$summary)), drop = FALSE], row.names = FALSE)
  }
  invisible(x)
}

#' Summarise a migration run
#'
#' The summary lines of every replicate and the number of cells per state of
#' each final grid.
#'
#' @param object An \code{sv_run} from \code{\link{sv_migrate}}.
#' @param ... Unused.
#' @return An object of class \code{summary.sv_run}: a list with
#'   \code{summary} (the summary lines) and \code{states} (a data frame with
#'   one row per replicate and one column per state class), and with several
#'   replicates \code{range}, their range-size summary
#'   (\code{\link{sv_range_summary}}).
#' @examples
#' ex <- system.file("extdata", package = "Sporvel")
#' run <- sv_migrate(file.path(ex, "example_params.txt"), seed = 1, verbose = FALSE)
#' s <- summary(run)
#' s$states
#' s
#' @export
summary.sv_run <- function(object, ...) {
  states <- lapply(object$final, function(g) {
    cls <- state_classes(state_codes(g), object$params$envChgSteps)
    counts <- table(factor(cls$group, levels = state_groups))
    as.data.frame(as.list(counts), check.names = FALSE)
  })
  states <- if (length(states) > 0L) {
    cbind(replicate = seq_along(states), do.call(rbind, states))
  } else {
    data.frame(replicate = integer(0))
  }
  range <- if (nrow(object$summary) > 1L) sv_range_summary(object)
  structure(list(params = object$params, seed = object$seed, summary = object$summary,
                 states = states, range = range), class = "summary.sv_run")
}

#' @export
print.summary.sv_run <- function(x, ...) {
  p <- x$params
  cat(sprintf("Sporvel migration run \"%s\" (seed %d): %d x %d cells, %d x %d steps\n\n",
              p$simulName, x$seed, p$nrRows, p$nrCols, p$envChgSteps, p$dispSteps))
  cat("Summary per replicate:\n")
  print(x$summary, row.names = FALSE)
  cat("\nCells per state in the final grid:\n")
  print(x$states, row.names = FALSE)
  if (!is.null(x$range)) print_range_at_end(x$range)
  invisible(x)
}
