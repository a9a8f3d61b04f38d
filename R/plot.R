# Maps of state grids and the occupancy curve of a run.

state_groups <- c("occupied since start", "colonised", "habitat lost", "decolonised",
                  "suitable, unoccupied", "unsuitable, unoccupied", "no data", "other")

# Classifies the state codes of a grid. Colonised cells are keyed by their
# environmental change step j (code j x 100 + k), in groups of steps when
# there are many. Returns per cell the group and the legend key, and the
# legend (labels and colours, in drawing order).
state_classes <- function(v, envChgSteps = NULL) {
  v <- as.vector(v)
  group <- rep("other", length(v))
  group[!is.na(v) & v == 0L] <- "unsuitable, unoccupied"
  group[!is.na(v) & v == 1L] <- "occupied since start"
  group[!is.na(v) & v >= 101L & v < 29900L] <- "colonised"
  group[!is.na(v) & v >= 29900L & v < 30000L] <- "habitat lost"
  group[!is.na(v) & v == 30000L] <- "suitable, unoccupied"
  group[!is.na(v) & v < 0L & v != -9999L] <- "decolonised"
  group[is.na(v) | v == -9999L] <- "no data"

  step <- ifelse(group == "colonised", v %/% 100L, NA_integer_)
  n_steps <- max(c(envChgSteps, step, 1L), na.rm = TRUE)
  width <- if (n_steps <= 12L) 1L else as.integer(ceiling(n_steps / 10))
  n_bins <- as.integer(ceiling(n_steps / width))
  bin <- (step - 1L) %/% width + 1L
  bin_labels <- vapply(seq_len(n_bins), function(b) {
    from <- (b - 1L) * width + 1L
    to <- min(b * width, n_steps)
    if (from == to) sprintf("colonised in step %d", from)
    else sprintf("colonised in steps %d-%d", from, to)
  }, "")
  bin_colours <- grDevices::hcl.colors(n_bins + 1L, "YlOrRd")[seq_len(n_bins)]

  labels <- c("occupied since start", bin_labels, "habitat lost (step grids)", "decolonised",
              "suitable, unoccupied", "unsuitable, unoccupied", "no data", "other code")
  colours <- c("#1F3B73", bin_colours, "#8C510A", "#9E9AC8", "#C7E9C0", "#F4F1E8", "#BDBDBD",
               "#000000")
  key <- match(group, c("occupied since start", "colonised", "habitat lost", "decolonised",
                        "suitable, unoccupied", "unsuitable, unoccupied", "no data", "other"))
  key <- ifelse(key == 1L, 1L, ifelse(key == 2L, 1L + bin, key + n_bins - 1L))
  list(group = group, key = key, labels = labels, colours = colours)
}

# Axis labels as plain numbers (600000, not 6e+05).
plain_labels <- function(at) format(at, scientific = FALSE, trim = TRUE, drop0trailing = TRUE)

# Replaces legend colours: a named vector by state group or legend label, an
# unnamed one as the palette of the colonised steps.
state_colours <- function(cls, col) {
  if (is.null(col)) return(cls$colours)
  colours <- cls$colours
  steps <- grep("^colonised in step", cls$labels)
  if (is.function(col)) col <- col(length(steps))
  if (!is.character(col) && !is.numeric(col)) {
    stop_arg("col", "must be colours (a vector or a palette function), not ", describe(col), ".")
  }
  if (is.null(names(col))) {
    colours[steps] <- if (length(col) == length(steps)) col else
      grDevices::colorRampPalette(col)(length(steps))
    return(colours)
  }
  group_label <- c("habitat lost" = "habitat lost (step grids)", "other" = "other code")
  for (n in names(col)) {
    at <- if (n == "colonised") steps else match(n, cls$labels)
    if (n %in% names(group_label)) at <- match(group_label[[n]], cls$labels)
    if (length(at) == 0L || anyNA(at)) {
      stop(sprintf("'col' names \"%s\", which is no state of this map; name one of %s.", n,
                   paste0("\"", c(setdiff(state_groups, "colonised"), "colonised",
                                  cls$labels[steps]), "\"", collapse = ", ")), call. = FALSE)
    }
    colours[at] <- col[[n]]
  }
  colours
}

axis_args <- c("cex.axis", "col.axis", "font.axis", "las", "tcl", "mgp")
title_args <- c("main", "sub", "xlab", "ylab", "cex.main", "cex.lab", "cex.sub", "col.main",
                "col.lab", "font.main", "font.lab", "line", "adj")

# Plain-number axes. A label on the corner of the frame starts at the corner,
# so that the labels of the two axes do not overlap, or is left out when it
# would run into its neighbour.
draw_plain_axes <- function(extra, frame = NULL) {
  cex <- if (is.null(extra$cex.axis)) graphics::par("cex.axis") else extra$cex.axis
  usr <- graphics::par("usr")
  pin <- graphics::par("pin")
  las <- if (is.null(extra$las)) graphics::par("las") else extra$las
  for (side in 1:2) {
    at <- graphics::axTicks(side)
    lab <- plain_labels(at)
    corner <- rep(FALSE, length(at))
    # Labels across their axis do not run along it into the corner.
    along <- if (side == 1L) las %in% c(0, 1) else las %in% c(0, 3)
    if (!is.null(frame) && along) {
      lim <- frame[[side]]
      corner <- abs(at - lim[1]) <= 1e-9 * diff(lim)
    }
    do.call(graphics::axis, c(list(side = side, at = at, labels = ifelse(corner, NA, lab)), extra))
    if (any(corner) && length(at) > 1L) {
      # Extents along the axis, in user units.
      per_inch <- if (side == 1L) diff(usr[1:2]) / pin[1] else diff(usr[3:4]) / pin[2]
      width <- graphics::strwidth(lab[1:2], "inches", cex = cex) * per_inch
      if (at[1] + width[1] < at[2] - width[2] / 2 - 0.3 * width[2] / nchar(lab[2])) {
        do.call(graphics::axis, c(list(side = side, at = at[1], labels = lab[1], hadj = 0,
                                       tick = FALSE), extra))
      }
    }
  }
}

# A new plot whose plot region has the shape of xlim x ylim, centred in the
# figure region, so that the frame is the grid's edge. The caller restores
# par("plt").
open_grid_window <- function(xlim, ylim) {
  graphics::plot.new()
  fin <- graphics::par("fin")
  mai <- graphics::par("mai")
  room <- pmax(c(fin[1] - mai[2] - mai[4], fin[2] - mai[1] - mai[3]), 0.1)
  shape <- diff(ylim) / diff(xlim)
  size <- if (room[2] / room[1] > shape) c(room[1], room[1] * shape) else
    c(room[2] / shape, room[2])
  left <- mai[2] + (room[1] - size[1]) / 2
  bottom <- mai[1] + (room[2] - size[2]) / 2
  graphics::par(plt = c(left / fin[1], (left + size[1]) / fin[1], bottom / fin[2],
                        (bottom + size[2]) / fin[2]))
  graphics::plot.window(xlim, ylim, xaxs = "i", yaxs = "i", asp = 1)
}

# The map takes one figure region of the current layout. Its plot region is
# shrunk to the grid's shape, so the frame is the grid's edge; the legend
# takes the right margin of this figure only; no-data cells stay blank.
# Margins and plot region are restored afterwards.
draw_state_map <- function(g, cls, main, col = NULL, legend = TRUE, dots = list()) {
  nr <- nrow(g)
  nc <- ncol(g)
  geo <- grid_geo(g)
  x <- geo$xllcorner + (0:nc) * geo$cellsize
  y <- geo$yllcorner + (0:nr) * geo$cellsize
  xlim <- if (is.null(dots$xlim)) range(x) else dots$xlim
  ylim <- if (is.null(dots$ylim)) range(y) else dots$ylim
  colours <- state_colours(cls, col)
  z <- matrix(cls$key, nr, nc)
  z[cls$group == "no data"] <- NA
  k <- length(cls$labels)
  present <- sort(unique(cls$key))
  cex <- if (is.null(dots$cex)) 0.85 else dots$cex

  op <- graphics::par(c("mar", "plt"))
  on.exit(graphics::par(op))
  if (legend) {
    width <- max(graphics::strwidth(c(cls$labels[present], "Cell state"), "inches", cex = cex)) +
      5 * graphics::strwidth("M", "inches", cex = cex)
    width <- min(width, 0.5 * graphics::par("fin")[1])
    graphics::par(mar = c(op$mar[1:3], max(op$mar[4], width / graphics::par("csi") + 0.5)))
  }
  open_grid_window(xlim, ylim)
  image_dots <- dots[setdiff(names(dots), c(axis_args, title_args, "cex", "xlim", "ylim"))]
  do.call(graphics::image, c(list(x = x, y = y, z = t(z)[, rev(seq_len(nr)), drop = FALSE],
                                  col = colours, breaks = seq(0.5, k + 0.5), add = TRUE,
                                  useRaster = TRUE), image_dots))
  draw_plain_axes(dots[intersect(names(dots), axis_args)], list(xlim, ylim))
  graphics::box(col = "grey30")
  titles <- utils::modifyList(list(main = main, xlab = "x (map units)", ylab = "y (map units)"),
                              dots[intersect(names(dots), title_args)])
  do.call(graphics::title, titles)
  if (legend) {
    fill <- colours[present]
    fill[cls$labels[present] == "no data"] <- NA
    graphics::legend(xlim[2] + graphics::strwidth("m", cex = cex), ylim[2], xjust = 0, yjust = 1,
                     legend = cls$labels[present], fill = fill, border = "grey40", bty = "n",
                     title = "Cell state", title.adj = 0, cex = cex, xpd = NA)
  }
}

#' Plot a state grid
#'
#' Draws a grid of cell state codes, such as the final grid or a step grid
#' of a migration run, with a legend of the states: occupied since the
#' start (code 1), colonised in each environmental change step (codes j x
#' 100 + k, grouped by step j), habitat lost in the current step (29900 and
#' up, step grids only), decolonised (negative codes), suitable but
#' unoccupied (30000), unsuitable and unoccupied (0) and no data, which is
#' left blank.
#'
#' The map takes one figure region (so it can be placed with
#' \code{par(mfrow = )} or \code{layout()}), framed by the grid's edge, with
#' plain-number axes in map units along it and the legend in its right
#' margin.
#'
#' @param x An \code{sv_grid} of state codes (or a grid file name).
#' @param envChgSteps Number of environmental change steps of the run, for
#'   the legend; by default the largest step found in \code{x}.
#' @param main Title.
#' @param col Colours: a named vector sets the colours of the states it
#'   names (\code{"occupied since start"}, \code{"colonised"} (every step),
#'   a legend label such as \code{"colonised in step 2"},
#'   \code{"habitat lost"}, \code{"decolonised"}, \code{"suitable,
#'   unoccupied"}, \code{"unsuitable, unoccupied"}, \code{"other"}); an
#'   unnamed vector or a palette function colours the colonised steps, from
#'   the first to the last (interpolated to their number).
#' @param legend Whether the legend is drawn.
#' @param ... Graphical parameters: \code{xlim} and \code{ylim} (to show a
#'   part of the grid), titles (\code{xlab}, \code{ylab}, \code{cex.main},
#'   ...), axes (\code{cex.axis}, \code{las}, ...), \code{cex} for the
#'   legend, others for \code{\link[graphics]{image}}.
#' @return \code{x}, invisibly.
#' @examples
#' g <- sv_grid(matrix(c(NA, 0, 1, 101, 102, 201, 29901, -101, 30000), 3),
#'              xllcorner = 600000, yllcorner = 200000, cellsize = 1000)
#' sv_plot_states(g, envChgSteps = 2, col = c("colonised in step 2" = "orange"))
#' @export
sv_plot_states <- function(x, envChgSteps = NULL, main = "Cell states", col = NULL,
                           legend = TRUE, ...) {
  if (is_file_name(x)) x <- sv_read_grid(x)
  if (!inherits(x, "sv_grid")) x <- sv_grid(x)
  legend <- check_flag(legend, "legend")
  cls <- state_classes(unclass(x), envChgSteps)
  draw_state_map(x, cls, main, col, legend, list(...))
  invisible(x)
}

#' Plot a migration run
#'
#' Draws the final grid of one replicate as a map of the cell states (see
#' \code{\link{sv_plot_states}}) and the curve of the number of occupied
#' cells after every dispersal step, with the occupancy that no dispersal at
#' all would leave for comparison.
#'
#' Each of the two takes one figure region of the current layout, so they
#' compose with \code{par(mfrow = )} or \code{layout()}: \code{par(mfrow =
#' c(2, 2))} then \code{plot(run1)} and \code{plot(run2)} give the map and
#' curve of each run in a row. Only when both are drawn on a device of a
#' single region does the plot split it in two, for that call.
#'
#' @param x An \code{sv_run} from \code{\link{sv_migrate}}.
#' @param replicate Which replicate to show (default 1).
#' @param which \code{"map"}, \code{"curve"} or both (default).
#' @param main Title of the map, or of the curve when only the curve is
#'   drawn; by default the replicate's name.
#' @param col Colours of the map, as for \code{\link{sv_plot_states}}; when
#'   only the curve is drawn, the colours of its two lines (with and without
#'   dispersal).
#' @param legend Whether the map's legend is drawn.
#' @param ... Graphical parameters for the map (see
#'   \code{\link{sv_plot_states}}) and the curve (\code{\link[graphics]{plot}}:
#'   \code{xlab}, \code{ylab}, \code{lwd}, \code{cex.main}, \code{cex.axis},
#'   \code{las}, ...).
#' @return \code{x}, invisibly.
#' @examples
#' \donttest{
#' ex <- system.file("extdata", package = "Sporvel")
#' run <- sv_migrate(file.path(ex, "example_params.txt"), seed = 1)
#' plot(run)
#' # Two panels of a figure, with other colours:
#' op <- par(mfrow = c(1, 2))
#' plot(run, which = "map", col = hcl.colors(4, "viridis"), main = "Final state")
#' plot(run, which = "curve", col = c("black", "grey50"), main = "Occupied cells")
#' par(op)
#' }
#' @export
plot.sv_run <- function(x, replicate = 1L, which = c("map", "curve"), main = NULL, col = NULL,
                        legend = TRUE, ...) {
  which <- match.arg(which, several.ok = TRUE)
  if (length(x$final) == 0L) stop("This run has no replicate to plot.", call. = FALSE)
  replicate <- check_int(replicate, "replicate", 1L, length(x$final))
  legend <- check_flag(legend, "legend")
  name <- names(x$final)[replicate]
  dots <- list(...)
  if (length(which) == 2L && prod(graphics::par("mfrow")) == 1L) {
    op <- graphics::par(mfrow = c(1L, 2L))
    on.exit(graphics::par(op))
  }
  if ("map" %in% which) {
    g <- x$final[[replicate]]
    if (!inherits(g, "sv_grid")) g <- sv_grid(g)
    cls <- state_classes(unclass(g), x$params$envChgSteps)
    draw_state_map(g, cls, if (is.null(main)) sprintf("Final distribution: %s", name) else main,
                   col, legend, dots)
  }
  if ("curve" %in% which) {
    st <- x$stats[x$stats$replicate == replicate, , drop = FALSE]
    only <- identical(which, "curve")
    draw_occupancy_curve(st, x$params,
                         if (only && !is.null(main)) main else sprintf("Occupied cells: %s", name),
                         if (only && !is.null(col)) col else c("#B2182B", "#1F3B73"),
                         dots[setdiff(names(dots), "cex")])
  }
  invisible(x)
}

draw_occupancy_curve <- function(st, p, main, col, dots) {
  col <- rep_len(col, 2L)
  t <- seq_len(nrow(st)) - 1L
  # Headroom at the top for the names of the environmental change steps.
  ylim <- c(0, 1.12 * max(1, st$occupied, st$NoDispersal))
  lwd <- if (is.null(dots$lwd)) 2 else dots$lwd
  args <- list(x = t, y = st$occupied, type = "l", lwd = lwd, col = col[1], ylim = ylim,
               xlab = "Dispersal step (cumulative)", ylab = "Occupied cells", main = main,
               axes = FALSE)
  do.call(graphics::plot, utils::modifyList(args, dots))
  draw_plain_axes(dots[intersect(names(dots), axis_args)])
  graphics::box()
  graphics::lines(t, st$NoDispersal, lwd = lwd, lty = 2, col = col[2])
  if (p$envChgSteps > 1L) {
    graphics::abline(v = seq_len(p$envChgSteps - 1L) * p$dispSteps + 0.5, col = "grey70",
                     lty = 3)
  }
  if (p$envChgSteps <= 12L) {
    # Name the environmental change steps inside the top of the plot.
    centres <- (seq_len(p$envChgSteps) - 1L) * p$dispSteps + (p$dispSteps + 1) / 2
    graphics::text(centres, graphics::par("usr")[4], sprintf("env. step %d",
                                                             seq_len(p$envChgSteps)),
                   pos = 1, cex = 0.75, col = "grey35")
  }
  graphics::legend("topleft", legend = c("with dispersal", "without dispersal"), col = col,
                   lty = c(1, 2), lwd = lwd, bty = "n", cex = 0.85, inset = c(0.02, 0.07))
}
