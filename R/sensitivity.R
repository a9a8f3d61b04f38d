# Global sensitivity analysis: Sobol indices and Morris elementary effects.

#' Global sensitivity of an output to parameter ranges
#'
#' How much of the variation of a scalar output each parameter explains
#' when all vary over their ranges at once.
#'
#' \code{method = "sobol"}: first-order (\code{S1}) and total (\code{ST})
#' Sobol indices from Saltelli's sampling scheme: two independent samples A
#' and B of \code{n} points each, uniform over the ranges, and for every
#' parameter \eqn{i} the sample \eqn{A_B^{(i)}}{AB_i} (A with column
#' \eqn{i} from B): \eqn{n (k + 2)} evaluations for \eqn{k} parameters.
#' Jansen's estimators give \eqn{S1_i = 1 - \frac{1}{2n}\sum (f(B) -
#' f(A_B^{(i)}))^2 / V}{S1_i = 1 - mean((f(B) - f(AB_i))^2) / (2 V)} and
#' \eqn{ST_i = \frac{1}{2n}\sum (f(A) - f(A_B^{(i)}))^2 / V}{ST_i =
#' mean((f(A) - f(AB_i))^2) / (2 V)}, with \eqn{V} the variance of the
#' outputs of A and B. Their intervals come from \code{boot} bootstrap
#' resamples of the \code{n} rows (percentile intervals of level
#' \code{conf}). \code{S1} tells how much of the variance a parameter
#' explains alone, \code{ST} with all its interactions; a parameter whose
#' \code{ST} is near 0 can be fixed anywhere in its range.
#'
#' \code{method = "morris"}: \code{n} trajectories of one-at-a-time steps
#' on a grid of \code{levels} levels per parameter (a step is \eqn{\Delta =
#' levels / (2 (levels - 1))} of the range); every step gives an
#' elementary effect, the change of the output over \eqn{\Delta} (so per
#' unit of the parameter's range). \code{mu} is their mean, \code{mu_star}
#' the mean of their absolute values (the importance of the parameter) and
#' \code{sigma} their standard deviation (nonlinearity and interactions):
#' \eqn{n (k + 1)} evaluations.
#'
#' A stochastic model adds noise to the indices; average replicates (see
#' \code{\link{sv_model_output}}) or take larger \code{n} until the
#' intervals are as narrow as needed.
#'
#' @param model A function of named numeric arguments (one per element of
#'   \code{ranges}) returning one number, or an \code{sv_model_output} (the
#'   migration model), which is called once for all the points, as a batch.
#' @param ranges A named list of ranges, two numbers each.
#' @param method \code{"sobol"} or \code{"morris"}.
#' @param n Sobol: points per sample (A and B); Morris: trajectories.
#' @param boot Bootstrap resamples of the Sobol indices.
#' @param conf Level of the intervals.
#' @param levels Morris: levels of the grid (even).
#' @param vectorised Whether \code{model} takes vectors of parameter values
#'   and returns one output per element (faster for a plain R function).
#' @return An object of class \code{sv_sensitivity}: a data frame with one
#'   row per parameter and index. Sobol: \code{parameter}, \code{index}
#'   (\code{"S1"} or \code{"ST"}), \code{estimate}, \code{lower},
#'   \code{upper}; Morris: \code{parameter}, \code{mu}, \code{mu_star},
#'   \code{sigma}. The attribute \code{evaluations} holds the number of model
#'   evaluations. \code{plot()} draws the indices with their intervals
#'   (Sobol) or \code{sigma} against \code{mu_star} (Morris).
#' @seealso \code{\link{sv_model_output}}, \code{\link{sv_calibrate}}
#' @examples
#' ishigami <- function(x1, x2, x3) sin(x1) + 7 * sin(x2)^2 + 0.1 * x3^4 * sin(x1)
#' r <- list(x1 = c(-pi, pi), x2 = c(-pi, pi), x3 = c(-pi, pi))
#' set.seed(1)
#' s <- sv_sensitivity(ishigami, r, n = 2000, vectorised = TRUE)
#' s
#' plot(s)
#' m <- sv_sensitivity(ishigami, r, method = "morris", n = 50, vectorised = TRUE)
#' m
#' @export
sv_sensitivity <- function(model, ranges, method = c("sobol", "morris"), n = 1000L, boot = 200L,
                           conf = 0.95, levels = 4L, vectorised = FALSE) {
  method <- match.arg(method)
  if (!is.function(model)) stop_arg("model", "must be a function of named parameters.")
  ranges <- read_ranges(ranges)
  n <- check_int(n, "n", 2L)
  boot <- check_int(boot, "boot", 0L)
  conf <- check_real(conf, "conf", 0, 1)
  levels <- check_int(levels, "levels", 2L)
  if (levels %% 2L != 0L) stop_arg("levels", "must be even, so that every step has one size.")
  vectorised <- check_flag(vectorised, "vectorised") || inherits(model, "sv_model_output")
  evaluate <- function(x) {
    values <- scale_to_ranges(x, ranges)
    y <- if (vectorised) do.call(model, as.list(values)) else {
      vapply(seq_len(nrow(values)), function(i) {
        v <- do.call(model, as.list(values[i, , drop = FALSE]))
        if (!is.numeric(v) || length(v) != 1L) stop("The model must return one number.",
                                                    call. = FALSE)
        as.double(v)
      }, 0)
    }
    if (!is.numeric(y) || length(y) != nrow(values)) {
      stop("The model must return one number per parameter set.", call. = FALSE)
    }
    if (anyNA(y)) stop("The model returned NA.", call. = FALSE)
    as.double(y)
  }
  res <- if (method == "sobol") sobol_indices(evaluate, names(ranges), n, boot, conf)
         else morris_effects(evaluate, names(ranges), n, levels)
  structure(res, class = c("sv_sensitivity", "data.frame"), method = method,
            ranges = ranges)
}

read_ranges <- function(ranges) {
  if (!is.list(ranges) || length(ranges) == 0L || is.null(names(ranges)) ||
      any(!nzchar(names(ranges))) || anyDuplicated(names(ranges))) {
    stop_arg("ranges", "must be a list with one named range per parameter.")
  }
  for (k in names(ranges)) {
    r <- ranges[[k]]
    if (!is.numeric(r) || length(r) != 2L || any(!is.finite(r)) || r[1] >= r[2]) {
      stop(sprintf("The range of '%s' must be two finite numbers, the lower first.", k),
           call. = FALSE)
    }
  }
  ranges
}

# Points of the unit cube as parameter values.
scale_to_ranges <- function(x, ranges) {
  out <- lapply(seq_along(ranges), function(j) {
    ranges[[j]][1] + x[, j] * (ranges[[j]][2] - ranges[[j]][1])
  })
  as.data.frame(stats::setNames(out, names(ranges)))
}

sobol_indices <- function(evaluate, names, n, boot, conf) {
  k <- length(names)
  a <- matrix(stats::runif(n * k), n)
  b <- matrix(stats::runif(n * k), n)
  ab <- lapply(seq_len(k), function(i) {
    m <- a
    m[, i] <- b[, i]
    m
  })
  y <- evaluate(rbind(a, b, do.call(rbind, ab)))
  ya <- y[seq_len(n)]
  yb <- y[n + seq_len(n)]
  yab <- matrix(y[-seq_len(2L * n)], n)
  est <- function(rows) {
    v <- stats::var(c(ya[rows], yb[rows]))
    if (!is.finite(v) || v == 0) return(rep(NA_real_, 2L * k))
    s1 <- 1 - colMeans((yb[rows] - yab[rows, , drop = FALSE])^2) / (2 * v)
    st <- colMeans((ya[rows] - yab[rows, , drop = FALSE])^2) / (2 * v)
    c(s1, st)
  }
  point <- est(seq_len(n))
  if (anyNA(point)) warning("The output does not vary over the ranges: no index.", call. = FALSE)
  ci <- if (boot > 0L) {
    reps <- vapply(seq_len(boot), function(r) est(sample.int(n, n, replace = TRUE)),
                   numeric(2L * k))
    reps <- matrix(reps, nrow = 2L * k)
    alpha <- (1 - conf) / 2
    t(apply(reps, 1L, stats::quantile, probs = c(alpha, 1 - alpha), na.rm = TRUE,
            names = FALSE))
  } else {
    matrix(NA_real_, 2L * k, 2L)
  }
  out <- data.frame(parameter = rep(names, 2L), index = rep(c("S1", "ST"), each = k),
                    estimate = point, lower = ci[, 1], upper = ci[, 2],
                    stringsAsFactors = FALSE)
  attr(out, "evaluations") <- length(y)
  out
}

# Trajectories of k + 1 points on the grid of the unit cube: from a random
# grid point, each parameter in random order moves by delta (up if it can,
# else down).
morris_effects <- function(evaluate, names, r, levels) {
  k <- length(names)
  delta <- levels / (2 * (levels - 1))
  grid <- (0:(levels - 1)) / (levels - 1)
  traj <- vector("list", r)
  moves <- vector("list", r)
  for (t in seq_len(r)) {
    x <- grid[sample.int(levels, k, replace = TRUE)]
    order <- sample.int(k)
    pts <- matrix(0, k + 1L, k)
    pts[1, ] <- x
    sign <- numeric(k)
    for (s in seq_len(k)) {
      j <- order[s]
      up <- x[j] + delta <= 1 + 1e-12
      x[j] <- x[j] + if (up) delta else -delta
      sign[s] <- if (up) 1 else -1
      pts[s + 1L, ] <- x
    }
    traj[[t]] <- pts
    moves[[t]] <- list(order = order, sign = sign)
  }
  y <- evaluate(do.call(rbind, traj))
  ee <- matrix(NA_real_, r, k)
  for (t in seq_len(r)) {
    yt <- y[(t - 1L) * (k + 1L) + seq_len(k + 1L)]
    m <- moves[[t]]
    ee[t, m$order] <- diff(yt) * m$sign / delta
  }
  out <- data.frame(parameter = names, mu = colMeans(ee), mu_star = colMeans(abs(ee)),
                    sigma = apply(ee, 2L, stats::sd), stringsAsFactors = FALSE)
  attr(out, "evaluations") <- length(y)
  attr(out, "effects") <- ee
  out
}

#' @export
print.sv_sensitivity <- function(x, ...) {
  method <- attr(x, "method")
  cat(sprintf("%s (%d model evaluations)\n",
              if (method == "sobol") "Sobol indices, Jansen estimators" else
                "Morris elementary effects (per unit of each range)",
              attr(x, "evaluations")))
  print(as.data.frame(unclass(x)), row.names = FALSE, digits = 3)
  invisible(x)
}

#' @rdname sv_sensitivity
#' @param x An \code{sv_sensitivity}.
#' @param col Colours: first-order and total index (Sobol), points (Morris).
#' @param main Title, or \code{NULL} for the default.
#' @param ... Further graphical parameters for \code{plot}.
#' @export
plot.sv_sensitivity <- function(x, col = c("#2166AC", "#B2182B"), main = NULL, ...) {
  d <- as.data.frame(unclass(x))
  if (attr(x, "method") == "sobol") {
    params <- unique(d$parameter)
    k <- length(params)
    ymax <- max(1, d$upper, d$estimate, na.rm = TRUE)
    ymin <- min(0, d$lower, d$estimate, na.rm = TRUE)
    graphics::plot(c(0.5, k + 0.5), c(ymin, ymax * 1.15), type = "n", xaxt = "n",
                   xlab = "", ylab = "index",
                   main = if (is.null(main)) "Sobol indices" else main, ...)
    graphics::axis(1, at = seq_len(k), labels = params)
    graphics::abline(h = 0, col = "grey70")
    for (j in 1:2) {
      s <- d[d$index == c("S1", "ST")[j], ]
      xs <- match(s$parameter, params) + c(-0.12, 0.12)[j]
      graphics::segments(xs, s$lower, xs, s$upper, col = col[j], lwd = 2)
      graphics::points(xs, s$estimate, pch = c(16, 17)[j], col = col[j], cex = 1.3)
    }
    graphics::legend("topright", c("first order (S1)", "total (ST)"), col = col[1:2],
                     pch = c(16, 17), lwd = 2, bty = "n", horiz = TRUE, cex = 0.85)
  } else {
    lim <- max(c(d$mu_star, d$sigma), na.rm = TRUE) * 1.15
    if (!is.finite(lim) || lim == 0) lim <- 1
    graphics::plot(d$mu_star, d$sigma, xlim = c(0, lim), ylim = c(0, lim), pch = 16,
                   col = col[1], xlab = "mu* (mean absolute effect)",
                   ylab = "sigma (spread of the effects)",
                   main = if (is.null(main)) "Morris elementary effects" else main, ...)
    graphics::abline(0, 1, lty = 3, col = "grey60")
    graphics::text(d$mu_star, d$sigma, d$parameter, pos = 4, cex = 0.85, xpd = NA)
  }
  invisible(x)
}
