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

draw_state_map <- function(g, cls, main) {
  nr <- nrow(g)
  nc <- ncol(g)
  z <- matrix(cls$key, nr, nc)
  xy <- grid_centres(g)
  k <- length(cls$labels)
  graphics::image(xy$x, xy$y, t(z)[, rev(seq_len(nr)), drop = FALSE], col = cls$colours,
                  breaks = seq(0.5, k + 0.5), asp = 1, main = main, xlab = "x (map units)",
                  ylab = "y (map units)", useRaster = TRUE, axes = FALSE)
  graphics::axis(1)
  graphics::axis(2)
  g <- grid_geo(g)
  graphics::rect(g$xllcorner, g$yllcorner, g$xllcorner + nc * g$cellsize,
                 g$yllcorner + nr * g$cellsize, border = "grey30")
}

draw_state_legend <- function(cls) {
  present <- sort(unique(cls$key))
  op <- graphics::par(mar = c(0, 0, 2, 0))
  on.exit(graphics::par(op))
  graphics::plot.new()
  graphics::legend("center", legend = cls$labels[present], fill = cls$colours[present],
                   border = "grey40", bty = "n", title = "Cell state", cex = 0.9)
}

#' Plot a state grid
#'
#' Draws a grid of cell state codes, such as the final grid or a step grid
#' of a migration run, with a legend of the states: occupied since the
#' start (code 1), colonised in each environmental change step (codes j x
#' 100 + k, grouped by step j), habitat lost in the current step (29900 and
#' up, step grids only), decolonised (negative codes), suitable but
#' unoccupied (30000), unsuitable and unoccupied (0) and no data.
#'
#' @param x An \code{sv_grid} of state codes (or a grid file name).
#' @param envChgSteps Number of environmental change steps of the run, for
#'   the legend; by default the largest step found in \code{x}.
#' @param main Title.
#' @return \code{x}, invisibly.
#' @export
sv_plot_states <- function(x, envChgSteps = NULL, main = "Cell states") {
  if (is_file_name(x)) x <- sv_read_grid(x)
  if (!inherits(x, "sv_grid")) x <- sv_grid(x)
  cls <- state_classes(unclass(x), envChgSteps)
  op <- graphics::par(no.readonly = TRUE)
  on.exit(graphics::par(op))
  graphics::layout(matrix(1:2, 1), widths = c(4, 1.7))
  draw_state_map(x, cls, main)
  draw_state_legend(cls)
  invisible(x)
}

#' Plot a migration run
#'
#' Shows the final grid of one replicate with a legend of the cell states
#' (see \code{\link{sv_plot_states}}) and, beside it, the number of occupied
#' cells after every dispersal step, with the occupancy that no dispersal at
#' all would leave for comparison.
#'
#' @param x An \code{sv_run} from \code{\link{sv_migrate}}.
#' @param replicate Which replicate to show (default 1).
#' @param which \code{"map"}, \code{"curve"} or both (default).
#' @param main Title of the map; by default the replicate's name.
#' @param ... Unused.
#' @return \code{x}, invisibly.
#' @export
plot.sv_run <- function(x, replicate = 1L, which = c("map", "curve"), main = NULL, ...) {
  which <- match.arg(which, several.ok = TRUE)
  if (length(x$final) == 0L) stop("This run has no replicate to plot.", call. = FALSE)
  replicate <- check_int(replicate, "replicate", 1L, length(x$final))
  name <- names(x$final)[replicate]
  op <- graphics::par(no.readonly = TRUE)
  on.exit(graphics::par(op))
  panels <- c(if ("map" %in% which) 1:2, if ("curve" %in% which) 3L)
  widths <- c(4, 1.6, 4.2)[panels]
  graphics::layout(matrix(seq_along(panels), 1), widths = widths)
  if ("map" %in% which) {
    g <- x$final[[replicate]]
    if (!inherits(g, "sv_grid")) g <- sv_grid(g)
    cls <- state_classes(unclass(g), x$params$envChgSteps)
    draw_state_map(g, cls, if (is.null(main)) sprintf("Final distribution: %s", name) else main)
    draw_state_legend(cls)
  }
  if ("curve" %in% which) {
    st <- x$stats[x$stats$replicate == replicate, , drop = FALSE]
    draw_occupancy_curve(st, x$params, name)
  }
  invisible(x)
}

draw_occupancy_curve <- function(st, p, name) {
  t <- seq_len(nrow(st)) - 1L
  # Headroom at the top for the names of the environmental change steps.
  ylim <- c(0, 1.12 * max(1, st$occupied, st$NoDispersal))
  graphics::plot(t, st$occupied, type = "l", lwd = 2, col = "#B2182B", ylim = ylim,
                 xlab = "Dispersal step (cumulative)", ylab = "Occupied cells",
                 main = sprintf("Occupied cells: %s", name))
  graphics::lines(t, st$NoDispersal, lwd = 2, lty = 2, col = "#1F3B73")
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
  graphics::legend("topleft", legend = c("with dispersal", "without dispersal"),
                   col = c("#B2182B", "#1F3B73"), lty = c(1, 2), lwd = 2, bty = "n",
                   cex = 0.85, inset = c(0.02, 0.07))
}
