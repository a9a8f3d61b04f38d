# Animations of the spread over the dispersal steps.

#' Animate the spread over the dispersal steps
#'
#' Draws one frame per dispersal step and writes them as an animation: for a
#' set of runs (or the replicates of one run) the occupancy frequency after
#' every step with its colour bar, for a single run its occupied cells with
#' a key of the states, each frame with the initial range outlined, barrier
#' cells dark, the habitat suitability of the step as a grey backdrop under
#' the unoccupied cells, and its step in the title. Every frame shows the
#' same window: the part of the grid that the species reaches in any step,
#' with a margin, grown to the frame's shape. The runs must have been made
#' with \code{fullOutput = TRUE}, which writes the grid of every step.
#'
#' The frames are drawn as PNG files and joined by the \code{magick}
#' package: \code{.gif} and \code{.webp} files with ImageMagick itself,
#' \code{.mp4} with \code{magick::image_write_video()} (needs the \code{av}
#' package) and \code{.apng} where ImageMagick has its FFmpeg delegate.
#'
#' @param x An \code{sv_runs} or \code{sv_run} object.
#' @param file The animation to write; its extension chooses the format.
#' @param fps Frames per second.
#' @param width,height Size of the frames in pixels.
#' @param scenario For a set of runs with scenarios, the scenario to show
#'   (default: the first).
#' @param col Colours of the palette, from 0 to 1.
#' @param frame \code{"range"} (default) for the window around the cells the
#'   species reaches, \code{"grid"} for the whole grid.
#' @param backdrop Whether the suitability of each step is drawn under the
#'   unoccupied cells.
#' @param ... Further graphical parameters for \code{\link[graphics]{image}},
#'   or \code{xlim} and \code{ylim} for a window of your own.
#' @return \code{file}, invisibly.
#' @examples
#' \donttest{
#' if (requireNamespace("magick", quietly = TRUE)) {
#'   ex <- system.file("extdata", package = "Sporvel")
#'   run <- sv_migrate(file.path(ex, "example_params.txt"), dir = tempfile(), seed = 1,
#'                     fullOutput = TRUE, replicateNb = 3)
#'   sv_animate(run, file.path(tempdir(), "spread.gif"))
#' }
#' }
#' @export
sv_animate <- function(x, file = "spread.gif", fps = 4, width = 640, height = 480,
                       scenario = NULL, col = occupancy_palette(), frame = c("range", "grid"),
                       backdrop = TRUE, ...) {
  frame <- match.arg(frame)
  backdrop <- check_flag(backdrop, "backdrop")
  if (!has_pkg("magick")) stop("sv_animate() needs the magick package.", call. = FALSE)
  if (!is_file_name(file) || !nzchar(file)) stop_arg("file", "must be a file name.")
  format <- tolower(sub(".*\\.([[:alnum:]]+)$", "\\1", basename(file)))
  if (!format %in% c("gif", "webp", "mp4", "apng")) {
    stop_arg("file", "must end in .gif, .webp, .mp4 or .apng, not \"", basename(file), "\".")
  }
  fps <- check_real(fps, "fps", 0.01, 100)
  width <- check_int(width, "width", 16L)
  height <- check_int(height, "height", 16L)
  members <- ensemble_members(x)
  if (is.null(scenario)) {
    scen <- member_scenarios(members)
    if (!is.na(scen[1])) scenario <- scen[1]
  }
  members <- select_scenario(members, scenario)
  f <- frequency_arrays(members, "occupied", "all")
  initial <- read_initial(members)
  barrier <- read_member_grid(members, "barrier")
  window <- if (frame == "range") range_window(f, initial) else list()
  crs <- runs_crs(x)
  hs <- list()
  frames_dir <- tempfile("sporvel-frames-")
  dir.create(frames_dir)
  on.exit(unlink(frames_dir, recursive = TRUE), add = TRUE)
  n_layers <- length(f$layers)
  frames <- file.path(frames_dir, sprintf("frame%05d.png", seq_len(n_layers)))
  what <- if (length(members) == 1L) "Occupied cells" else {
    sprintf("Occupied in %d runs", length(members))
  }
  if (!is.null(scenario)) what <- paste0(what, ", ", scenario)
  for (k in seq_len(n_layers)) {
    grDevices::png(frames[k], width = width, height = height)
    step <- f$layers[k]
    env <- if (step == "final") length(members[[1]]$hs) else {
      as.integer(sub("step_", "", step, fixed = TRUE)) %/% model_codes()$stepIdBase
    }
    title <- if (step == "final") sprintf("%s: final", what) else {
      id <- as.integer(sub("step_", "", step, fixed = TRUE))
      base <- model_codes()$stepIdBase
      sprintf("%s: environmental step %d, dispersal step %d", what, id %/% base, id %% base)
    }
    # Each suitability grid is read once, for the frames of its step.
    back <- NULL
    if (backdrop && env >= 1L) {
      key <- as.character(env)
      if (is.null(hs[[key]])) hs[[key]] <- list(read_member_grid(members, "hs", env))
      back <- hs[[key]][[1]]
    }
    args <- utils::modifyList(c(list(m = layer_matrix(f, "occupied", k), geo = f$geo,
                                     initial = initial, col = col, main = title),
                                window, list(fill = length(window) > 0L)), list(...))
    tryCatch(
      do.call(draw_frequency_map, c(args, list(runs = length(members), barrier = barrier,
                                               backdrop = back, crs = crs))),
      finally = grDevices::dev.off()
    )
  }
  img <- magick::image_read(frames)
  file <- normalizePath(file, winslash = "/", mustWork = FALSE)
  if (format == "mp4") {
    if (!has_pkg("av")) stop("Writing .mp4 needs the av package; write a .gif instead.",
                             call. = FALSE)
    # The encoder's log is long; it stays out of the console.
    magick::image_write_video(img, file, framerate = fps, verbose = FALSE)
  } else {
    # The delay is held in hundredths of a second.
    anim <- magick::image_animate(img, delay = max(1L, round(100 / fps)), optimize = TRUE)
    tryCatch(magick::image_write(anim, file, format = format), error = function(e) {
      stop(sprintf("This ImageMagick cannot write .%s (%s); write a .gif instead.", format,
                   conditionMessage(e)), call. = FALSE)
    })
  }
  invisible(file)
}

# The window around the cells occupied in any layer (and the initial
# range), with a margin of a tenth of its size and at least three cells,
# within the grid: list(xlim, ylim), or none when nothing is occupied.
range_window <- function(f, initial) {
  g <- f$geo
  n <- g$nrows * g$ncols
  seen <- rep(FALSE, n)
  v <- f$values$occupied
  for (k in seq_along(f$layers)) {
    layer <- v[(k - 1) * n + seq_len(n)]
    seen <- seen | (!is.na(layer) & layer > 0)
  }
  # Layers hold the cells row by row, row 1 northernmost.
  seen <- matrix(seen, g$nrows, g$ncols, byrow = TRUE)
  if (!is.null(initial)) seen <- seen | (!is.na(initial) & initial == 1L)
  if (!any(seen)) return(list())
  rows <- range(which(rowSums(seen) > 0))
  cols <- range(which(colSums(seen) > 0))
  pad <- function(r, size) {
    m <- max(3, ceiling(0.1 * diff(r)))
    c(max(1, r[1] - m), min(size, r[2] + m))
  }
  rows <- pad(rows, g$nrows)
  cols <- pad(cols, g$ncols)
  cs <- g$cellsize
  list(xlim = g$xllcorner + c(cols[1] - 1, cols[2]) * cs,
       ylim = g$yllcorner + (g$nrows - c(rows[2], rows[1] - 1)) * cs)
}
