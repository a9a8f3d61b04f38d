# Maps of state grids and the occupancy curve of a run.

# The groups of states, as summary() counts them (barrier cells, which only
# a plot given the barrier tells apart, are unoccupied there).
state_groups <- c("occupied since the start", "colonised", "habitat lost", "decolonised",
                  "suitable, unoccupied", "unoccupied", "no data", "other")

# The group of each of the library's state classes (svr_state_codes()$classes).
class_groups <- c(noData = "no data", unoccupied = "unoccupied",
                  initial = "occupied since the start", colonised = "colonised",
                  lostHabitat = "habitat lost", decolonised = "decolonised",
                  suitableUnoccupied = "suitable, unoccupied", other = "other")

# Earlier names of the groups, still taken by 'col'.
group_aliases <- c("occupied since start" = "occupied since the start",
                   "unsuitable, unoccupied" = "unoccupied")

# Colours of the fixed states. Unoccupied cells are a visible light tone and
# no-data cells are left blank (their legend key too), so the two never read
# as one; barrier cells are dark, unlike either.
state_palette <- c("occupied since the start" = "#1F3B73",
                   "habitat lost, still occupied" = "#8C510A",
                   "suitable, unoccupied" = "#C7E9C0", "unoccupied" = "#DDD6C6",
                   "barrier" = "#4A4A4A", "no data" = NA, "other code" = "#FF00FF")

# Legend bins of steps 1 to n: one per step up to 12 steps, else about ten
# groups of steps. Returns the bin width and the bin labels for `what`.
step_bins <- function(n_steps, what) {
  width <- if (n_steps <= 12L) 1L else as.integer(ceiling(n_steps / 10))
  n_bins <- as.integer(ceiling(n_steps / width))
  labels <- vapply(seq_len(n_bins), function(b) {
    from <- (b - 1L) * width + 1L
    to <- min(b * width, n_steps)
    if (from == to) sprintf("%s in step %d", what, from)
    else sprintf("%s in steps %d-%d", what, from, to)
  }, "")
  list(width = width, labels = labels)
}

# Classifies the state codes of a grid. Colonised cells are keyed by their
# environmental change step j (code j x 100 + k) and decolonised cells by
# theirs (code -(j x 100 + 1)), in groups of steps when there are many;
# cells of `barrier` (1) that hold no population are barrier cells. Returns
# per cell the group and the legend key, and the legend (labels and
# colours, in drawing order). The same labels name the levels of
# sv_state_raster().
state_classes <- function(v, envChgSteps = NULL, barrier = NULL) {
  v <- as.vector(v)
  if (!is.integer(v)) v <- as.double(v)
  codes <- model_codes()
  # The library's class of each code, by the names of svr_state_codes().
  group <- unname(class_groups[codes$classes[.Call(svr_state_classes, v)]])
  if (!is.null(barrier)) {
    b <- as.vector(barrier)
    if (length(b) != length(v)) stop("The barrier grid does not match the state grid.", call. = FALSE)
    group[group == "unoccupied" & !is.na(b) & b == codes$barrierCell] <- "barrier"
  }

  base <- codes$stepIdBase
  col_step <- ifelse(group == "colonised", v %/% base, NA_integer_)
  lost_step <- ifelse(group == "decolonised", (-v) %/% base, NA_integer_)
  n_steps <- max(c(envChgSteps, col_step, lost_step, 1L), na.rm = TRUE)
  col_bins <- step_bins(n_steps, "colonised")
  lost_bins <- step_bins(n_steps, "decolonised")
  n_bins <- length(col_bins$labels)
  col_colours <- grDevices::hcl.colors(n_bins + 1L, "YlOrRd")[seq_len(n_bins)]
  lost_colours <- grDevices::hcl.colors(n_bins + 2L, "Purples 3")[seq_len(n_bins)]

  labels <- c("occupied since the start", col_bins$labels, "habitat lost, still occupied",
              lost_bins$labels, "suitable, unoccupied", "unoccupied", "barrier", "no data",
              "other code")
  colours <- unname(c(state_palette["occupied since the start"], col_colours,
                      state_palette["habitat lost, still occupied"], lost_colours,
                      state_palette[c("suitable, unoccupied", "unoccupied", "barrier",
                                      "no data", "other code")]))
  fixed <- c("suitable, unoccupied" = 0L, "unoccupied" = 1L, "barrier" = 2L, "no data" = 3L,
             "other" = 4L)
  key <- rep(NA_integer_, length(v))
  key[group == "occupied since the start"] <- 1L
  at <- group == "colonised"
  key[at] <- 1L + (col_step[at] - 1L) %/% col_bins$width + 1L
  key[group == "habitat lost"] <- n_bins + 2L
  at <- group == "decolonised"
  # A code that names no step (-1 to -(base - 1)) joins the first.
  key[at] <- n_bins + 2L + pmax(0L, (lost_step[at] - 1L)) %/% lost_bins$width + 1L
  for (g in names(fixed)) key[group == g] <- 2L * n_bins + 3L + fixed[[g]]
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
  lost <- grep("^decolonised in step", cls$labels)
  group_label <- c("habitat lost" = "habitat lost, still occupied", "other" = "other code")
  for (n in names(col)) {
    key <- if (n %in% names(group_aliases)) group_aliases[[n]] else n
    at <- if (key == "colonised") steps else if (key == "decolonised") lost else {
      match(if (key %in% names(group_label)) group_label[[key]] else key, cls$labels)
    }
    if (length(at) == 0L || anyNA(at)) {
      stop(sprintf("'col' names \"%s\", which is no state of this map; name one of %s.", n,
                   paste0("\"", unique(c(state_groups, "barrier", cls$labels[c(steps, lost)])), "\"",
                          collapse = ", ")), call. = FALSE)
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

# What the coordinate reference system says of the map's axes: their
# titles (metres or the CRS's unit, degrees, or map units when there is no
# CRS), whether it is projected and its unit in metres.
crs_info <- function(crs) {
  none <- list(xlab = "x (map units)", ylab = "y (map units)", projected = FALSE, metres = NA)
  if (!is.character(crs) || length(crs) != 1L || is.na(crs) || !nzchar(crs) ||
      !has_pkg("terra")) {
    return(none)
  }
  r <- tryCatch(terra::rast(nrows = 1, ncols = 1, crs = crs), error = function(e) NULL)
  if (is.null(r) || !nzchar(terra::crs(r))) return(none)
  if (terra::is.lonlat(r)) {
    return(list(xlab = "Longitude (degrees)", ylab = "Latitude (degrees)", projected = FALSE,
                metres = NA))
  }
  u <- terra::linearUnits(r)
  if (!is.finite(u) || u <= 0) return(none)
  unit <- if (abs(u - 1) < 1e-9) "m" else if (abs(u - 0.3048) < 1e-6) "ft" else {
    sprintf("units of %s m", format_num(signif(u, 6)))
  }
  list(xlab = sprintf("Easting (%s)", unit), ylab = sprintf("Northing (%s)", unit),
       projected = TRUE, metres = u)
}

# The CRS of a grid: a SpatRaster's, or the crs attribute of an sv_grid.
grid_crs <- function(g) {
  if (is_spat_raster(g)) return(terra::crs(g))
  crs <- attr(g, "crs")
  if (is.character(crs) && length(crs) == 1L) crs else ""
}

# A scale bar in the lower left of the plot region: a round length of about
# a fifth of the width, in m or km.
draw_scale_bar <- function(xlim, ylim, metres, cex = 0.75) {
  target <- diff(xlim) / 5 * metres
  p <- 10^floor(log10(target))
  len <- max(c(1, 2, 5)[c(1, 2, 5) * p <= target]) * p
  label <- if (len >= 1000) paste(format_num(len / 1000), "km") else paste(format_num(len), "m")
  len <- len / metres
  x0 <- xlim[1] + 0.04 * diff(xlim)
  y0 <- ylim[1] + 0.04 * diff(ylim)
  h <- 0.012 * diff(ylim)
  th <- graphics::strheight(label, cex = cex)
  pad <- 0.5 * graphics::strwidth("m", cex = cex)
  graphics::rect(x0 - pad, y0 - pad, x0 + max(len, graphics::strwidth(label, cex = cex)) + pad,
                 y0 + h + 1.6 * th + pad, col = grDevices::adjustcolor("white", 0.75),
                 border = NA)
  graphics::rect(x0, y0, x0 + len, y0 + h, col = "black", border = NA)
  graphics::text(x0, y0 + h + 0.3 * th, label, adj = c(0, 0), cex = cex)
}

# Axes (unless axes = FALSE), frame, titles from the CRS and scale bar of a
# map drawn in xlim x ylim.
finish_map <- function(dots, xlim, ylim, main, crs, scalebar) {
  axes <- if (is.null(dots$axes)) TRUE else check_flag(dots$axes, "axes")
  if (axes) draw_plain_axes(dots[intersect(names(dots), axis_args)], list(xlim, ylim))
  graphics::box(col = "grey30")
  info <- crs_info(crs)
  titles <- utils::modifyList(list(main = main, xlab = if (axes) info$xlab else "",
                                   ylab = if (axes) info$ylab else ""),
                              dots[intersect(names(dots), title_args)])
  long <- is.character(titles$main) && length(titles$main) == 1L && is.null(titles$line) &&
    is.null(titles$adj)
  if (long) {
    cex_main <- (if (is.null(titles$cex.main)) graphics::par("cex.main") else titles$cex.main)
    width <- graphics::strwidth(titles$main, "inches", cex = cex_main, font = 2)
    long <- width > graphics::par("pin")[1]
  }
  if (long) {
    # A title wider than the map is centred on the figure, and shrunk to fit
    # it, rather than cut at the figure's edge.
    main <- titles$main
    titles$main <- NULL
    fin <- graphics::par("fin")[1]
    cex_main <- cex_main * min(1, 0.95 * fin / width)
    # Text sizes come in steps, so the width is measured again.
    while (cex_main > 0.3 &&
           graphics::strwidth(main, "inches", cex = cex_main, font = 2) > 0.95 * fin) {
      cex_main <- 0.95 * cex_main
    }
    graphics::mtext(main, side = 3, line = max(0.5, graphics::par("mar")[3] / 2 - 0.2),
                    at = graphics::grconvertX(0.5, "nfc", "user"), font = 2,
                    cex = cex_main * graphics::par("cex"),
                    col = if (is.null(titles$col.main)) graphics::par("col.main") else titles$col.main)
  }
  do.call(graphics::title, titles)
  if (isTRUE(scalebar) && info$projected) draw_scale_bar(xlim, ylim, info$metres)
}

# Where a colour bar goes and the right margin it needs, for a map of the
# shape of xlim x ylim in the current figure: its keys (box_labels) under
# the bar, or, when the map is too low for a readable bar above them, in a
# column of their own beside it; under a map too low for both, the first
# `keep` keys only. list(mar, side, keep).
colour_bar_layout <- function(tick_labels, box_labels, title, xlim, ylim, cex = 0.8) {
  csi <- graphics::par("csi")
  width <- function(l) if (length(l) == 0L) 0 else {
    max(graphics::strwidth(l, "inches", cex = cex)) / csi
  }
  title_lines <- if (nzchar(title)) strsplit(title, "\n", fixed = TRUE)[[1]] else character(0)
  below <- 2.6 + max(width(c(tick_labels, box_labels, title_lines))) + 0.8
  beside <- 2.6 + width(c(tick_labels, title_lines)) + 2.5 + width(box_labels) + 0.8
  mai <- graphics::par("mai")
  fin <- graphics::par("fin")
  # The map's size in inches with a right margin of `mar` lines.
  map_size <- function(mar) {
    room <- pmax(c(fin[1] - mai[2] - max(graphics::par("mar")[4], mar) * csi,
                   fin[2] - mai[1] - mai[3]), 0.01)
    shape <- diff(ylim) / diff(xlim)
    if (room[2] / room[1] > shape) c(room[1], room[1] * shape) else c(room[2] / shape, room[2])
  }
  keys <- (length(title_lines) + 0.4 + 1.5 * length(box_labels)) * csi * cex
  bar_below <- map_size(below)[2] - keys
  # Keys go beside the bar when the bar under them would be too short to
  # read, unless that would shrink the map to less than half.
  side <- length(tick_labels) > 0L && length(box_labels) > 0L &&
    bar_below < 5 * csi * cex && prod(map_size(beside)) >= 0.5 * prod(map_size(below))
  # Under a map too low for both, the last keys give way to a bar of three
  # lines.
  keep <- length(box_labels)
  if (!side && length(tick_labels) > 0L) {
    room <- map_size(below)[2] / (csi * cex) - length(title_lines) - 0.4 - 3
    keep <- max(0L, min(keep, floor(room / 1.5)))
  }
  list(mar = if (side) beside else below, side = side, keep = keep)
}

# A colour bar in the right margin beside the map (xlim x ylim, the plot
# region): `col` between `breaks`, ticks at `at` named `labels`, its title
# above it and the keys of `boxes` below it (a data frame of label, fill and
# border; fill NA for a blank one), or beside it with side = TRUE, all
# within the map's height so that nothing reaches the main title. No bar
# when `col` is empty.
draw_colour_bar <- function(col, breaks, at, labels, title, xlim, ylim, boxes = NULL,
                            cex = 0.8, side = FALSE) {
  line_x <- diff(graphics::grconvertX(0:1, "lines", "user"))
  line_y <- diff(graphics::grconvertY(0:1, "lines", "user")) * cex
  n_title <- if (nzchar(title)) length(strsplit(title, "\n", fixed = TRUE)[[1]]) else 0L
  n_boxes <- if (is.null(boxes)) 0L else nrow(boxes)
  x0 <- xlim[2] + 0.8 * line_x
  w <- line_x
  top <- ylim[2]
  y1 <- top - (n_title + 0.4 * (n_title > 0L)) * line_y
  y0 <- ylim[1] + if (side) 0 else n_boxes * 1.5 * line_y
  # A bar is at least three lines tall, below the map's edge if need be.
  if (length(col) > 0L && y1 - y0 < 3 * line_y) {
    shift <- 3 * line_y - (y1 - y0)
    y0 <- y0 - shift
  } else {
    shift <- 0
  }
  if (n_title > 0L) graphics::text(x0, top, title, adj = c(0, 1), cex = cex, xpd = NA)
  if (length(col) > 0L) {
    pos <- function(v) y0 + (v - breaks[1]) / (breaks[length(breaks)] - breaks[1]) * (y1 - y0)
    yb <- pos(breaks)
    graphics::rect(x0, yb[-length(yb)], x0 + w, yb[-1L], col = col, border = NA, xpd = NA)
    graphics::rect(x0, y0, x0 + w, y1, border = "grey30", xpd = NA)
    # On a short bar every k-th tick only, so that the labels keep a line
    # apart.
    k <- max(1L, ceiling(1.1 * line_y * (length(at) - 1L) / (y1 - y0)))
    if (k > 1L && length(at) > 2L) {
      keep <- unique(c(seq(1L, length(at), by = k), length(at)))
      if (length(keep) > 2L && diff(utils::tail(keep, 2L)) < k) keep <- keep[-(length(keep) - 1L)]
      at <- at[keep]
      labels <- labels[keep]
    }
    graphics::segments(x0 + w, pos(at), x0 + 1.3 * w, pos(at), xpd = NA)
    graphics::text(x0 + 1.5 * w, pos(at), labels, adj = 0, cex = cex, xpd = NA)
  }
  if (side) {
    # The keys' column starts after the widest tick label, from the top.
    x0 <- x0 + 1.5 * w + max(graphics::strwidth(labels, cex = cex)) + w
  }
  for (k in seq_len(n_boxes)) {
    yk <- if (side) top - k * 1.5 * line_y else ylim[1] - shift + (n_boxes - k) * 1.5 * line_y
    graphics::rect(x0, yk, x0 + w, yk + line_y, col = boxes$fill[k], border = boxes$border[k],
                   lwd = if (boxes$border[k] == "grey30") 1 else 2, xpd = NA)
    graphics::text(x0 + 1.5 * w, yk + 0.5 * line_y, boxes$label[k], adj = 0, cex = cex,
                   xpd = NA)
  }
}

# Arguments that are the map's own, not image()'s.
map_args <- c(axis_args, title_args, "axes", "cex", "xlim", "ylim")

# The map takes one figure region of the current layout. Its plot region is
# shrunk to the grid's shape, so the frame is the grid's edge; the legend
# takes the right margin of this figure only; no-data cells stay blank.
# Margins and plot region are restored afterwards.
draw_state_map <- function(g, cls, main, col = NULL, legend = TRUE, dots = list(), crs = "",
                           scalebar = TRUE) {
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
    # A legend wider than half the figure is shrunk to that, not cut.
    cap <- 0.5 * graphics::par("fin")[1]
    if (width > cap) {
      cex <- cex * cap / width
      width <- cap
    }
    graphics::par(mar = c(op$mar[1:3], max(op$mar[4], width / graphics::par("csi") + 0.5)))
  }
  open_grid_window(xlim, ylim)
  image_dots <- dots[setdiff(names(dots), map_args)]
  do.call(graphics::image, c(list(x = x, y = y, z = t(z)[, rev(seq_len(nr)), drop = FALSE],
                                  col = colours, breaks = seq(0.5, k + 0.5), add = TRUE,
                                  useRaster = TRUE), image_dots))
  finish_map(dots, xlim, ylim, main, crs, scalebar)
  if (legend) {
    graphics::legend(xlim[2] + graphics::strwidth("m", cex = cex), ylim[2], xjust = 0, yjust = 1,
                     legend = cls$labels[present], fill = colours[present], border = "grey40",
                     bty = "n", title = "Cell state", title.adj = 0, cex = cex, xpd = NA)
  }
}

# A barrier grid given to a plot: NULL, a file, an sv_grid, a matrix or a
# SpatRaster, as the vector of its cells in the state grid's order.
barrier_cells <- function(barrier, nr, nc) {
  if (is.null(barrier)) return(NULL)
  if (is_file_name(barrier)) barrier <- sv_read_grid(barrier)
  if (!inherits(barrier, "sv_grid")) barrier <- sv_grid(barrier)
  if (!isTRUE(all(dim(barrier) == c(nr, nc)))) {
    stop_arg("barrier", sprintf("must have the grid's %d rows and %d columns, not %d x %d.", nr,
                                nc, nrow(barrier), ncol(barrier)))
  }
  as.vector(unclass(barrier))
}

# The barrier of a run, when it had one and its file is still there.
run_barrier <- function(files) {
  f <- files$barrier
  if (is.character(f) && length(f) == 1L && file.exists(f)) f else NULL
}

#' Plot a state grid
#'
#' Draws a grid of cell state codes, such as the final grid or a step grid
#' of a migration run, with a legend of the states: occupied since the
#' start (code 1), colonised in each environmental change step (codes j x
#' 100 + k, grouped by step j), habitat lost but still occupied (29900 and
#' up, step grids only), decolonised in each environmental change step
#' (codes -(j x 100 + 1)), suitable but unoccupied (30000, final grids),
#' unoccupied (0), barrier cells (when \code{barrier} is given) and no data,
#' which is left blank. The legend's labels are the level names of
#' \code{\link{sv_state_raster}}.
#'
#' The map takes one figure region (so it can be placed with
#' \code{par(mfrow = )} or \code{layout()}), framed by the grid's edge, with
#' plain-number axes along it and the legend in its right margin. The axis
#' titles follow the grid's coordinate reference system (easting and
#' northing in metres for a projected CRS, longitude and latitude in
#' degrees; map units when there is none), and a projected map gets a scale
#' bar.
#'
#' @param x An \code{sv_grid} or single-layer \code{SpatRaster} of state
#'   codes (or a grid file name).
#' @param envChgSteps Number of environmental change steps of the run, for
#'   the legend; by default the largest step found in \code{x}.
#' @param main Title.
#' @param col Colours: a named vector sets the colours of the states it
#'   names (\code{"occupied since the start"}, \code{"colonised"} (every
#'   step), a legend label such as \code{"colonised in step 2"},
#'   \code{"habitat lost"}, \code{"decolonised"} (every step),
#'   \code{"suitable, unoccupied"}, \code{"unoccupied"}, \code{"barrier"},
#'   \code{"other"}); an unnamed vector or a palette function colours the
#'   colonised steps, from the first to the last (interpolated to their
#'   number).
#' @param legend Whether the legend is drawn.
#' @param barrier The barrier grid of the run (an \code{sv_grid}, matrix,
#'   \code{SpatRaster} or file name), whose cells of value 1 are drawn as
#'   barrier; \code{NULL} for none.
#' @param scalebar Whether a projected map gets a scale bar.
#' @param ... Graphical parameters: \code{axes = FALSE} (no axes nor axis
#'   titles), \code{xlim} and \code{ylim} (to show a part of the grid),
#'   titles (\code{xlab}, \code{ylab}, \code{cex.main}, ...), axes
#'   (\code{cex.axis}, \code{las}, ...), \code{cex} for the legend, others
#'   for \code{\link[graphics]{image}}.
#' @return \code{x}, invisibly.
#' @examples
#' g <- sv_grid(matrix(c(NA, 0, 1, 101, 102, 201, 29901, -101, 30000), 3),
#'              xllcorner = 600000, yllcorner = 200000, cellsize = 1000)
#' sv_plot_states(g, envChgSteps = 2, col = c("colonised in step 2" = "orange"))
#' # A barrier cell, without axes:
#' sv_plot_states(g, barrier = matrix(c(0, 1, 0, 0, 0, 0, 0, 0, 0), 3), axes = FALSE)
#' @export
sv_plot_states <- function(x, envChgSteps = NULL, main = "Cell states", col = NULL,
                           legend = TRUE, barrier = NULL, scalebar = TRUE, ...) {
  if (is_file_name(x)) x <- sv_read_grid(x)
  crs <- grid_crs(x)
  if (!inherits(x, "sv_grid")) x <- sv_grid(x)
  legend <- check_flag(legend, "legend")
  scalebar <- check_flag(scalebar, "scalebar")
  cls <- state_classes(unclass(x), envChgSteps, barrier_cells(barrier, nrow(x), ncol(x)))
  draw_state_map(x, cls, main, col, legend, list(...), crs, scalebar)
  invisible(x)
}

#' Plot a migration run
#'
#' Draws the final grid of one replicate as a map of the cell states (see
#' \code{\link{sv_plot_states}}; the run's barrier cells, when it had a
#' barrier, are a state of their own) and the curve of the number of occupied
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
    crs <- grid_crs(g)
    if (!inherits(g, "sv_grid")) g <- sv_grid(g)
    cls <- state_classes(unclass(g), x$params$envChgSteps,
                         barrier_cells(run_barrier(x$files), nrow(g), ncol(g)))
    draw_state_map(g, cls, if (is.null(main)) sprintf("Final distribution: %s", name) else main,
                   col, legend, dots[setdiff(names(dots), "scalebar")], crs,
                   !isFALSE(dots$scalebar))
  }
  if ("curve" %in% which) {
    st <- x$stats[x$stats$replicate == replicate, , drop = FALSE]
    only <- identical(which, "curve")
    draw_occupancy_curve(st, x$params,
                         if (only && !is.null(main)) main else sprintf("Occupied cells: %s", name),
                         if (only && !is.null(col)) col else c("#B2182B", "#1F3B73"),
                         dots[setdiff(names(dots), c("cex", "scalebar"))])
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
  axes <- if (is.null(dots$axes)) TRUE else check_flag(dots$axes, "axes")
  do.call(graphics::plot, utils::modifyList(args, dots[setdiff(names(dots), "axes")]))
  if (axes) draw_plain_axes(dots[intersect(names(dots), axis_args)])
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
