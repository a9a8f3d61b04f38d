# Calibration by approximate Bayesian computation, sequential Monte Carlo.

#' Fit the model to observed spread
#'
#' Approximate Bayesian computation by sequential Monte Carlo (ABC-SMC):
#' draws parameter values from the priors, simulates the spread with each,
#' and keeps the values whose simulations come close to the observations;
#' generation after generation the tolerance shrinks and the particles
#' concentrate where the simulations match.
#'
#' The first generation simulates \code{particles / quantile} draws from
#' the priors and keeps the \code{particles} closest. Each later generation
#' takes as tolerance the \code{quantile} of the distances of the last one,
#' proposes values by picking a particle of the last generation by weight
#' and perturbing it, simulates, and accepts a proposal whose distance is
#' within the tolerance, until it holds \code{particles} particles. The
#' perturbation adapts to the particles: real parameters move together by
#' a multivariate normal step with twice their weighted covariance, whole
#' numbers (such as \code{iniMatAge}) by a normal step of twice their
#' weighted variance rounded to a whole number (so they stay whole). A
#' proposal outside the priors, or one that makes no valid parameter set
#' (say \code{fullMatAge} below \code{iniMatAge}), is proposed again
#' without a run. Each accepted particle is weighted by its prior density
#' over the density of the perturbations that could have proposed it, and
#' every generation reports its effective sample size (\eqn{1 / \sum
#' w_i^2}{1 / sum(w^2)} of the normalised weights). Calibration ends after
#' \code{generations}, or after the first generation whose acceptance falls
#' below \code{minAcceptance} (further ones would cost many runs for little
#' gain).
#'
#' @section Observations and distances:
#' \code{observed} takes one of three forms:
#' \describe{
#'   \item{points}{a data frame with the map coordinates \code{x} and
#'     \code{y} (the units of the grids' georeference), the time, as a
#'     column \code{step} (dispersal step counted over the run, 0 for the
#'     initial distribution) or \code{envChgStep} (the end of that
#'     environmental change step), and \code{presence} (\code{TRUE} or 1
#'     for presence, \code{FALSE} or 0 for absence). The default distance is
#'     the share of points misclassified: presences where the run has the
#'     cell unoccupied at their time and absences where it has it occupied;}
#'   \item{grids}{a list with \code{grids}, grids of observed presence (1
#'     present, 0 absent, \code{NA} not surveyed; matrices, \code{sv_grid}s
#'     or single-layer SpatRasters of the inputs' size), and \code{step} or
#'     \code{envChgStep}, their times. The default distance is the share of
#'     surveyed cells whose occupancy differs;}
#'   \item{range series}{a data frame with \code{step} or \code{envChgStep}
#'     and \code{occupied}, the cells occupied then. The default distance is
#'     the mean relative error, \eqn{|sim - obs| / obs}.}
#' }
#' \code{distance} replaces the default: a function of the simulated and
#' the observed summary, returning one number. The summaries are a logical
#' vector per point (points), a list of logical matrices (grids, \code{NA}
#' outside the survey in the observed ones) or a numeric vector (range
#' series).
#'
#' Cell-by-cell distances (those of points and grids) count every
#' satellite focus of long-distance dispersal that lands elsewhere than the
#' observed ones twice, once where it is and once where the observed one is,
#' so they favour runs with fewer long-distance seeds: with many
#' observations they shift the posterior of \code{lddFreq} down (and a
#' wider kernel makes up the range). A distance between summaries that do
#' not depend on where exactly a seed lands, such as the occupied cells in
#' rings around the founders at each time, avoids that; the coverage script
#' \code{bench/r/abc_coverage.R} of the sources shows both.
#'
#' @section A model of one's own:
#' \code{params} may be an R function of named numeric arguments (one per
#' prior) that returns the simulated summary; \code{observed} is then the
#' observed summary and the default distance the Euclidean distance between
#' the two. This serves models other than the migration model and checks of
#' the method itself. The function may draw random numbers: each call gets
#' its own seed.
#'
#' @section Parallel runs and reproducibility:
#' Each round of simulations is split into chunks of \code{chunkSize}
#' parameter sets, and the chunks are run as futures
#' (\code{future.apply::future_lapply()}) over the workers of the current
#' \code{future::plan()}: sequentially, on background R sessions
#' (\code{plan(multisession)}), or as jobs of a Slurm cluster
#' (\code{future.batchtools}). Every draw of the method (priors,
#' perturbations, the seed of every run) is made in the calling session, so
#' \code{set.seed()} makes a calibration reproducible, with the same result
#' whatever the plan, the number of workers and the chunk size. Workers must
#' see the input files; SpatRasters travel as their cells.
#'
#' @section Interrupts: An interrupt (Ctrl-C) during a generation ends the
#'   calibration with the generations finished so far: the result holds
#'   them (the posterior of the last one) and the call warns. If none has
#'   finished, \code{posterior} has no rows.
#'
#' @section Scaling up: The defaults (\code{particles = 200}, 4 generations)
#'   suit a first look. For a posterior to report, take 1000 particles or
#'   more and more generations, and check that the last generations change
#'   the summary little.
#'
#' @param params The run's parameters: an \code{sv_params} object or a
#'   parameter file (whose values the priors replace), or a function (see
#'   "A model of one's own").
#' @param priors A named list, one element per parameter: two numbers, the
#'   bounds of a uniform prior (on the whole numbers between them for a
#'   whole-number parameter), or a list with \code{density} (a function of
#'   the value) and \code{sampler} (a function of \code{n} returning
#'   \code{n} draws), and optionally \code{integer = TRUE}. The parameters
#'   are the numeric ones of \code{\link{sv_params}} that shape the spread
#'   (\code{iniMatAge}, \code{fullMatAge}, \code{rcThreshold},
#'   \code{lddFreq}, \code{lddMinDist}, \code{lddMaxDist}, and
#'   \code{propaguleProd} when it has one value) and the free parameters of
#'   \code{kernel}.
#' @param observed The observations; see "Observations and distances".
#' @param iniDist,hsMaps,barrier Inputs as for \code{\link{sv_migrate}}.
#' @param kernel An \code{\link{sv_kernel_family}} whose free parameters
#'   (\code{scale}, \code{shape}, \code{prob}) take priors, or \code{NULL}
#'   to keep the kernel of \code{params}.
#' @param distance A function of the simulated and observed summaries, or
#'   \code{NULL} for the default.
#' @param particles Number of particles per generation.
#' @param generations Largest number of generations.
#' @param quantile The quantile of the last generation's distances that
#'   becomes the next tolerance (and the share of first draws kept).
#' @param minAcceptance Calibration stops after a generation whose share of
#'   accepted runs is below this.
#' @param chunkSize Parameter sets per future; by default the round split
#'   evenly over \code{future::nbrOfWorkers()}.
#' @param verbose Whether a line per generation is printed.
#' @return An object of class \code{sv_abc}, a list with
#'   \describe{
#'     \item{posterior}{a data frame with one column per parameter and
#'       \code{weight}, the particles of the last generation;}
#'     \item{distance}{their distances;}
#'     \item{generations}{a data frame with one row per generation:
#'       \code{generation}, \code{tolerance}, \code{simulations},
#'       \code{acceptance} and \code{ess};}
#'     \item{history}{the particles (and \code{distance}) of every
#'       generation;}
#'     \item{priors}{the priors as read;}
#'     \item{interrupted}{whether an interrupt ended the calibration.}
#'   }
#'   It has methods \code{print}, \code{summary} (weighted means, medians,
#'   90\% intervals) and \code{plot} (\code{\link{plot.sv_abc}}), and
#'   \code{\link{sv_posterior_runs}} makes runs from posterior draws.
#' @seealso \code{\link{sv_kernel_family}}, \code{\link{sv_posterior_runs}},
#'   \code{\link{sv_sensitivity}}, \code{vignette("calibration", package =
#'   "Sporvel")}
#' @examples
#' # A model of one's own: the mean of 20 normal draws, normal prior.
#' set.seed(1)
#' fit <- sv_calibrate(function(mu) mean(rnorm(20, mu)), observed = 0.4,
#'                     priors = list(mu = c(-3, 3)), particles = 100, generations = 3)
#' fit
#' summary(fit)
#' \donttest{
#' # The migration model: the kernel scale and lddFreq from points.
#' nr <- 40
#' ini <- matrix(0L, nr, nr)
#' ini[20, 20] <- 1L
#' hs <- list(matrix(1000L, nr, nr))
#' p <- sv_params(dispSteps = 8, dispKernel = 0.5, iniMatAge = 1, fullMatAge = 1,
#'                lddMinDist = 4, lddMaxDist = 8)
#' fam <- sv_kernel_family("exponential", cellSize = 1, maxDist = 3)
#' truth <- sv_migrate(p, ini, hs, seed = 3, verbose = FALSE,
#'                     dispKernel = sv_kernel_values(fam, c(scale = 1)))
#' final <- as.matrix(truth$final[[1]])
#' occupied <- final > 0 & final < 30000  # 30000: suitable, not occupied
#' pts <- expand.grid(x = seq(2.5, 37.5, by = 5), y = seq(2.5, 37.5, by = 5))
#' pts$step <- 8
#' pts$presence <- occupied[cbind(nr - floor(pts$y), floor(pts$x) + 1)]
#' set.seed(2)
#' fit <- sv_calibrate(p, priors = list(scale = c(0.2, 3), lddFreq = c(0, 0.2)),
#'                     observed = pts, iniDist = ini, hsMaps = hs, kernel = fam,
#'                     particles = 100, generations = 3)
#' summary(fit)
#' plot(fit)
#' }
#' @export
sv_calibrate <- function(params, priors, observed, iniDist = NULL, hsMaps = NULL, barrier = NULL,
                         kernel = NULL, distance = NULL, particles = 200L, generations = 4L,
                         quantile = 0.5, minAcceptance = 0.02, chunkSize = NULL,
                         verbose = interactive()) {
  priors <- read_priors(priors)
  particles <- check_int(particles, "particles", 2L)
  generations <- check_int(generations, "generations", 1L)
  quantile <- check_real(quantile, "quantile", 0, 1)
  if (quantile <= 0 || quantile >= 1) stop_arg("quantile", "must lie strictly between 0 and 1.")
  minAcceptance <- check_real(minAcceptance, "minAcceptance", 0, 1)
  if (!is.null(chunkSize)) chunkSize <- check_int(chunkSize, "chunkSize", 1L)
  verbose <- check_flag(verbose, "verbose")
  if (!is.null(distance) && !is.function(distance)) {
    stop_arg("distance", "must be a function of the simulated and observed summaries, or NULL.")
  }
  if (is.function(params)) {
    model <- function_model(params, observed, distance, names(priors))
  } else {
    for (k in names(priors)) {
      if (k %in% integer_params) priors[[k]]$integer <- TRUE
    }
    priors <- lapply(priors, finish_prior)
    model <- migration_model(params, iniDist, hsMaps, barrier, kernel, observed, distance,
                             names(priors))
  }
  priors <- lapply(priors, finish_prior)
  fit <- abc_smc(model, priors, particles, generations, quantile, minAcceptance, chunkSize,
                 verbose)
  fit$model <- model$describe
  fit
}

# ---- Priors -------------------------------------------------------------

read_priors <- function(priors) {
  if (!is.list(priors) || length(priors) == 0L || is.null(names(priors)) ||
      any(!nzchar(names(priors))) || anyDuplicated(names(priors))) {
    stop_arg("priors", "must be a list with one named element per parameter.")
  }
  stats::setNames(lapply(names(priors), function(k) {
    p <- priors[[k]]
    if (is.numeric(p)) {
      if (length(p) != 2L || anyNA(p) || any(!is.finite(p)) || p[1] >= p[2]) {
        stop(sprintf("The prior of '%s' must be two finite bounds, the lower first.", k),
             call. = FALSE)
      }
      return(list(type = "uniform", lower = p[1], upper = p[2], integer = FALSE))
    }
    if (is.list(p) && is.function(p$density) && is.function(p$sampler)) {
      return(list(type = "custom", density = p$density, sampler = p$sampler,
                  integer = isTRUE(p$integer)))
    }
    stop(sprintf(paste0("The prior of '%s' must be two bounds or a list with the functions ",
                        "'density' and 'sampler'."), k), call. = FALSE)
  }), names(priors))
}

# Uniform priors on whole numbers cover the whole numbers within the
# bounds.
finish_prior <- function(p) {
  if (p$type == "uniform" && p$integer) {
    p$lower <- ceiling(p$lower)
    p$upper <- floor(p$upper)
    if (p$lower > p$upper) stop("A whole-number prior's bounds hold no whole number.", call. = FALSE)
  }
  p
}

prior_sample <- function(p, n) {
  if (p$type == "uniform") {
    if (p$integer) return(p$lower + sample.int(p$upper - p$lower + 1L, n, replace = TRUE) - 1)
    return(stats::runif(n, p$lower, p$upper))
  }
  x <- p$sampler(n)
  if (!is.numeric(x) || length(x) != n) stop("A prior's sampler must return n numbers.",
                                              call. = FALSE)
  if (p$integer) x <- round(x)
  as.double(x)
}

prior_density <- function(p, x) {
  if (p$type == "uniform") {
    inside <- x >= p$lower & x <= p$upper
    return(ifelse(inside, if (p$integer) 1 / (p$upper - p$lower + 1) else
                            1 / (p$upper - p$lower), 0))
  }
  d <- p$density(x)
  d[is.na(d)] <- 0
  d
}

joint_prior <- function(priors, theta) {
  d <- rep(1, nrow(theta))
  for (k in names(priors)) d <- d * prior_density(priors[[k]], theta[[k]])
  d
}

# ---- Models -------------------------------------------------------------

# A model is a list: simulate(values, seeds) returns one distance per row of
# values, run where the futures run; valid(values) says which rows make
# parameter sets; describe keeps what posterior runs need.
function_model <- function(f, observed, distance, names) {
  args <- names(formals(f))
  if (!"..." %in% args && length(setdiff(names, args)) > 0L) {
    stop(sprintf("The model function has no argument %s.",
                 quote_names(setdiff(names, args))), call. = FALSE)
  }
  if (is.null(distance)) {
    distance <- function(sim, obs) sqrt(sum((as.double(sim) - as.double(obs))^2))
  }
  list(
    simulate = function(values, seeds) {
      vapply(seq_len(nrow(values)), function(i) {
        sim <- with_r_seed(seeds[i], function() do.call(f, as.list(values[i, , drop = FALSE])))
        d <- distance(sim, observed)
        if (!is.numeric(d) || length(d) != 1L || is.na(d)) {
          stop("The distance must be one number.", call. = FALSE)
        }
        as.double(d)
      }, 0)
    },
    valid = function(values) rep(TRUE, nrow(values)),
    describe = list(type = "function")
  )
}

# Evaluates fun with R's generator seeded, leaving the generator's state as
# it was (under plan(sequential) the calls run in the calling session).
with_r_seed <- function(seed, fun) {
  had <- exists(".Random.seed", envir = globalenv(), inherits = FALSE)
  old <- if (had) get(".Random.seed", envir = globalenv(), inherits = FALSE)
  on.exit(if (had) assign(".Random.seed", old, envir = globalenv())
          else rm(".Random.seed", envir = globalenv()))
  set.seed(seed)
  fun()
}

migration_model <- function(params, iniDist, hsMaps, barrier, kernel, observed, distance,
                            names) {
  setup <- migration_setup(params, iniDist, hsMaps, barrier, kernel, names)
  obs <- read_observations(setup, observed)
  if (!is.null(distance)) obs$distance <- distance
  dist_fun <- obs$distance
  target <- obs$summary
  # The closures below travel to the workers: not the inputs as given
  # (setup holds them in a form that travels).
  rm(params, iniDist, hsMaps, barrier, observed)
  list(
    simulate = function(values, seeds) {
      b <- run_sets(setup, values, seeds, obs$output, cells = obs$cells, steps = obs$steps)
      vapply(seq_len(nrow(values)), function(i) {
        d <- dist_fun(obs$simulated(b, i), target)
        if (!is.numeric(d) || length(d) != 1L || is.na(d)) {
          stop("The distance must be one number.", call. = FALSE)
        }
        as.double(d)
      }, 0)
    },
    valid = function(values) valid_sets(setup, values),
    describe = list(type = "migration", setup = setup)
  )
}

# The observations as a summary, what the runs must output to give the
# simulated summary, and the default distance.
read_observations <- function(setup, observed) {
  if (is.list(observed) && !is.data.frame(observed) && !is.null(observed$grids)) {
    return(grid_observations(setup, observed))
  }
  if (!is.data.frame(observed)) {
    stop_arg("observed", "must be a data frame of points or of a range series, or a list ",
             "with 'grids' and their times.")
  }
  if (!is.null(observed$x) || !is.null(observed$y) || !is.null(observed$presence)) {
    return(point_observations(setup, observed))
  }
  if (!is.null(observed$occupied)) {
    steps <- observation_steps(setup, observed, "observed")
    occ <- observed$occupied
    if (!is.numeric(occ) || anyNA(occ) || any(occ < 0)) {
      stop_arg("observed", "column 'occupied' must hold cell counts.")
    }
    return(list(output = "stats", steps = NULL, cells = NULL, summary = as.double(occ),
                simulated = function(b, i) as.double(b$stats[[i]]$occupied[steps + 1L]),
                distance = function(sim, obs) mean(abs(sim - obs) / pmax(obs, 1))))
  }
  stop_arg("observed", "has neither points (x, y, presence) nor a range series (occupied).")
}

point_observations <- function(setup, observed) {
  for (k in c("x", "y", "presence")) {
    if (is.null(observed[[k]])) stop_arg("observed", "points need a column '", k, "'.")
  }
  pres <- observed$presence
  if (!(is.logical(pres) || is.numeric(pres)) || anyNA(pres) || any(!pres %in% c(0, 1))) {
    stop_arg("observed", "column 'presence' must be TRUE/FALSE or 1/0.")
  }
  if (nrow(observed) == 0L) stop_arg("observed", "holds no point.")
  steps <- observation_steps(setup, observed, "observed")
  cells <- map_cells(setup, observed$x, observed$y, "observed points")
  key <- paste(cells[, 1], cells[, 2])
  ucells <- cells[!duplicated(key), , drop = FALSE]
  ci <- match(key, paste(ucells[, 1], ucells[, 2]))
  usteps <- sort(unique(steps))
  si <- match(steps, usteps)
  list(output = "occupied", cells = ucells, steps = usteps, summary = as.logical(pres),
       simulated = function(b, i) b$occupied[i, , , drop = FALSE][cbind(1L, ci, si)],
       distance = function(sim, obs) mean(sim != obs))
}

grid_observations <- function(setup, observed) {
  steps <- observation_steps(setup, observed, "observed")
  grids <- observed$grids
  if (!is.list(grids)) grids <- list(grids)
  if (length(grids) != length(steps)) {
    stop_arg("observed", sprintf("holds %d grid(s) for %d time(s).", length(grids),
                                 length(steps)))
  }
  obs <- lapply(seq_along(grids), function(k) {
    g <- grids[[k]]
    m <- if (is_spat_raster(g)) raster_to_matrix(g)$values else unclass(g)
    if (!is.matrix(m) || any(dim(m) != setup$size)) {
      stop_arg("observed", sprintf("grid %d must have the inputs' %d x %d cells.", k,
                                   setup$size[1], setup$size[2]))
    }
    m <- m > 0
    attributes(m) <- list(dim = dim(m))
    m
  })
  if (all(vapply(obs, function(m) all(is.na(m)), logical(1)))) {
    stop_arg("observed", "grids hold no surveyed cell.")
  }
  usteps <- sort(unique(steps))
  si <- match(steps, usteps)
  list(output = "grids", cells = NULL, steps = usteps, summary = obs,
       simulated = function(b, i) b$grids[[i]][si],
       distance = function(sim, obs) {
         differ <- unlist(Map(function(s, o) (s != o)[!is.na(o)], sim, obs))
         mean(differ)
       })
}

# ---- The sequential Monte Carlo -------------------------------------------

abc_smc <- function(model, priors, n, generations, quantile, min_acceptance, chunk_size,
                    verbose) {
  names <- names(priors)
  is_int <- vapply(priors, `[[`, logical(1), "integer")
  history <- list()
  gens <- data.frame(generation = integer(0), tolerance = numeric(0), simulations = integer(0),
                     acceptance = numeric(0), ess = numeric(0))
  interrupted <- FALSE
  on_interrupt <- function(e) interrupted <<- TRUE
  tryCatch({
    for (g in seq_len(generations)) {
      prev <- if (g > 1L) history[[g - 1L]]
      kern <- if (!is.null(prev)) perturbation(prev, names, is_int, priors)
      if (g == 1L) {
        m <- ceiling(n / quantile)
        theta <- propose(m, function(k) prior_draws(priors, k), model, priors)
        d <- simulate_round(model, theta, chunk_size)
        keep <- order(d)[seq_len(n)]
        eps <- d[keep[n]]
        acc <- theta[keep, , drop = FALSE]
        acc_d <- d[keep]
        sims <- m
        w <- rep(1 / n, n)
      } else {
        eps <- unname(stats::quantile(prev$distance, quantile, type = 7))
        # Distances that take few values (counts of cells, say) can hold
        # the quantile at the last tolerance: the next distance below it
        # is taken instead.
        below <- prev$distance[prev$distance < gens$tolerance[g - 1L]]
        if (eps >= gens$tolerance[g - 1L] && length(below) > 0L) eps <- max(below)
        acc <- theta_frame(names)
        acc_d <- numeric(0)
        sims <- 0L
        rate <- quantile
        repeat {
          need <- n - nrow(acc)
          m <- min(max(ceiling(1.2 * need / max(rate, 0.01)), 10L), 20L * n)
          theta <- propose(m, function(k) kern$draw(k), model, priors)
          d <- simulate_round(model, theta, chunk_size)
          sims <- sims + m
          ok <- which(d <= eps)
          rate <- max(length(ok) / m, 0.5 / m)
          if (length(ok) > 0L) {
            ok <- ok[seq_len(min(length(ok), need))]
            acc <- rbind(acc, theta[ok, , drop = FALSE])
            acc_d <- c(acc_d, d[ok])
          }
          if (nrow(acc) >= n) break
        }
        w <- joint_prior(priors, acc) / kern$density(acc)
        w <- w / sum(w)
      }
      gen <- cbind(acc, weight = w)
      rownames(gen) <- NULL
      gen$distance <- acc_d
      history[[g]] <- gen
      accepted <- n / sims
      gens[g, ] <- list(g, eps, as.integer(sims), accepted, 1 / sum(w^2))
      if (verbose) {
        message(sprintf("Generation %d: tolerance %s, %d runs, acceptance %.3f, ESS %.1f",
                        g, format(eps, digits = 4), sims, accepted, 1 / sum(w^2)))
      }
      if (g > 1L && accepted < min_acceptance) break
    }
  }, interrupt = on_interrupt, sv_interrupt = on_interrupt, FutureInterruptError = on_interrupt)
  if (interrupted) {
    warning(sprintf("Interrupted: the %d generation(s) finished are kept.", length(history)),
            call. = FALSE)
  }
  last <- if (length(history) > 0L) history[[length(history)]] else {
    cbind(theta_frame(names), weight = numeric(0), distance = numeric(0))
  }
  structure(list(posterior = last[, c(names, "weight"), drop = FALSE],
                 distance = last$distance, generations = gens, history = history,
                 priors = priors, particles = n, interrupted = interrupted),
            class = "sv_abc")
}

theta_frame <- function(names) {
  as.data.frame(stats::setNames(rep(list(numeric(0)), length(names)), names))
}

prior_draws <- function(priors, k) {
  as.data.frame(lapply(priors, prior_sample, n = k))
}

# m proposals with positive prior density that make valid parameter sets,
# drawn by draw(k) in rounds; too many refusals end the calibration.
propose <- function(m, draw, model, priors) {
  out <- NULL
  tries <- 0L
  while (is.null(out) || nrow(out) < m) {
    k <- m - if (is.null(out)) 0L else nrow(out)
    theta <- draw(k)
    ok <- joint_prior(priors, theta) > 0
    ok[ok] <- model$valid(theta[ok, , drop = FALSE])
    out <- rbind(out, theta[ok, , drop = FALSE])
    tries <- tries + k
    if (tries > 1000L * m && nrow(out) < m) {
      stop("Almost every proposal lies outside the priors or makes no valid parameter set; ",
           "check the priors against the parameter set.", call. = FALSE)
    }
  }
  rownames(out) <- NULL
  out
}

# The perturbation kernel of the next generation, from the particles and
# weights of the last: draw(k) proposes k values, density(theta) is the
# mixture density of proposing each row of theta.
perturbation <- function(prev, names, is_int, priors) {
  x <- as.matrix(prev[, names, drop = FALSE])
  w <- prev$weight
  cont <- names[!is_int]
  ints <- names[is_int]
  cov_c <- if (length(cont) > 0L) {
    v <- 2 * stats::cov.wt(x[, cont, drop = FALSE], wt = w, method = "ML")$cov
    # A parameter that all particles share still moves a little.
    spread <- vapply(cont, function(k) {
      p <- priors[[k]]
      if (p$type == "uniform") (p$upper - p$lower)^2 else stats::var(x[, k]) + 1
    }, 0)
    v + diag(1e-8 * spread + 1e-300, length(cont))
  }
  chol_c <- if (!is.null(cov_c)) chol(cov_c)
  sd_i <- if (length(ints) > 0L) {
    vapply(ints, function(k) {
      mu <- sum(w * x[, k])
      max(0.5, sqrt(2 * sum(w * (x[, k] - mu)^2)))
    }, 0)
  }
  list(
    draw = function(k) {
      idx <- sample.int(nrow(x), k, replace = TRUE, prob = w)
      out <- x[idx, , drop = FALSE]
      if (length(cont) > 0L) {
        z <- matrix(stats::rnorm(k * length(cont)), k)
        out[, cont] <- out[, cont, drop = FALSE] + z %*% chol_c
      }
      for (j in seq_along(ints)) {
        out[, ints[j]] <- out[, ints[j]] + round(stats::rnorm(k, 0, sd_i[j]))
      }
      as.data.frame(out)
    },
    density = function(theta) {
      t <- as.matrix(theta[, names, drop = FALSE])
      dens <- matrix(1, nrow(t), nrow(x))
      if (length(cont) > 0L) {
        inv <- chol2inv(chol_c)
        logdet <- 2 * sum(log(diag(chol_c)))
        for (j in seq_len(nrow(x))) {
          diff <- sweep(t[, cont, drop = FALSE], 2L, x[j, cont])
          q <- rowSums((diff %*% inv) * diff)
          dens[, j] <- exp(-0.5 * q - 0.5 * logdet - 0.5 * length(cont) * log(2 * pi))
        }
      }
      for (i in seq_along(ints)) {
        delta <- outer(t[, ints[i]], x[, ints[i]], "-")
        dens <- dens * (stats::pnorm((delta + 0.5) / sd_i[i]) -
                          stats::pnorm((delta - 0.5) / sd_i[i]))
      }
      as.vector(dens %*% w)
    }
  )
}

# Distances of the rows of theta: seeds drawn here, in the calling session,
# one per row; the rows run in chunks as futures.
simulate_round <- function(model, theta, chunk_size) {
  m <- nrow(theta)
  seeds <- sample.int(int_max, m, replace = TRUE) - 1L
  workers <- if (has_pkg("future")) future::nbrOfWorkers() else 1L
  if (is.null(chunk_size)) chunk_size <- max(1L, ceiling(m / max(1, workers)))
  chunks <- split(seq_len(m), ceiling(seq_len(m) / chunk_size))
  simulate <- model$simulate
  run_chunk <- function(idx) simulate(theta[idx, , drop = FALSE], seeds[idx])
  res <- if (has_pkg("future.apply")) {
    future.apply::future_lapply(chunks, run_chunk, future.seed = TRUE,
                                future.packages = "Sporvel", future.scheduling = 1)
  } else {
    lapply(chunks, run_chunk)
  }
  d <- unlist(res, use.names = FALSE)
  if (length(d) != m) stop("The simulations returned fewer distances than runs.", call. = FALSE)
  d
}

# ---- Methods ------------------------------------------------------------

# Real columns to four significant digits each, without exponents, so that
# parameters of different magnitudes share a column readably.
format_table <- function(d) {
  for (k in names(d)) {
    if (is.double(d[[k]])) {
      d[[k]] <- vapply(d[[k]], function(v) {
        if (is.na(v)) "NA" else format(signif(v, 4), scientific = FALSE, trim = TRUE,
                                       drop0trailing = TRUE)
      }, "")
    }
  }
  d
}

weighted_quantile <- function(x, w, probs) {
  o <- order(x)
  x <- x[o]
  w <- w[o] / sum(w)
  cw <- cumsum(w) - w / 2
  if (length(x) == 1L) return(rep(x, length(probs)))
  stats::approx(cw, x, probs, rule = 2, ties = "ordered")$y
}

#' @export
print.sv_abc <- function(x, ...) {
  cat(sprintf("ABC-SMC calibration: %d parameter(s), %d particles, %d generation(s)%s\n",
              ncol(x$posterior) - 1L, x$particles, nrow(x$generations),
              if (x$interrupted) " (interrupted)" else ""))
  if (nrow(x$generations) > 0L) {
    g <- x$generations
    g$tolerance <- signif(g$tolerance, 4)
    g$acceptance <- round(g$acceptance, 3)
    g$ess <- round(g$ess, 1)
    print(g, row.names = FALSE)
    cat("\nPosterior (weighted):\n")
    print(format_table(summary(x)$parameters), row.names = FALSE)
  }
  invisible(x)
}

#' Summarise a calibration
#'
#' Weighted posterior means, standard deviations, medians and 90\% intervals
#' (5\% and 95\% weighted quantiles) of every parameter, with the bounds of
#' uniform priors.
#'
#' @param object An \code{sv_abc} from \code{\link{sv_calibrate}}.
#' @param probs The probabilities of the interval.
#' @param ... Unused.
#' @return An object of class \code{summary.sv_abc}: a list with
#'   \code{parameters} (a data frame: \code{parameter}, \code{mean},
#'   \code{sd}, \code{median}, \code{lower}, \code{upper},
#'   \code{prior_lower}, \code{prior_upper}) and \code{generations}.
#' @examples
#' set.seed(1)
#' fit <- sv_calibrate(function(mu) mean(rnorm(20, mu)), observed = 0.4,
#'                     priors = list(mu = c(-3, 3)), particles = 100, generations = 2)
#' summary(fit)$parameters
#' @export
summary.sv_abc <- function(object, probs = c(0.05, 0.95), ...) {
  post <- object$posterior
  names <- setdiff(names(post), "weight")
  w <- post$weight
  rows <- lapply(names, function(k) {
    v <- post[[k]]
    p <- object$priors[[k]]
    if (length(v) == 0L) {
      q <- c(NA, NA, NA)
      m <- s <- NA_real_
    } else {
      q <- weighted_quantile(v, w, c(0.5, probs))
      m <- sum(w * v) / sum(w)
      s <- sqrt(sum(w * (v - m)^2) / sum(w))
    }
    data.frame(parameter = k, mean = m, sd = s, median = q[1], lower = q[2], upper = q[3],
               prior_lower = if (p$type == "uniform") p$lower else NA_real_,
               prior_upper = if (p$type == "uniform") p$upper else NA_real_,
               stringsAsFactors = FALSE)
  })
  structure(list(parameters = do.call(rbind, rows), generations = object$generations,
                 probs = probs), class = "summary.sv_abc")
}

#' @export
print.summary.sv_abc <- function(x, ...) {
  cat(sprintf("Posterior: weighted means, medians and %s%%-%s%% intervals\n",
              format_num(100 * x$probs[1]), format_num(100 * x$probs[2])))
  print(format_table(x$parameters), row.names = FALSE)
  cat("\nGenerations:\n")
  print(format_table(x$generations), row.names = FALSE)
  invisible(x)
}

#' Plot a calibration
#'
#' \code{which = "marginals"}: per parameter the weighted posterior density
#' (a histogram of the particles by weight, and its smoothed density) over
#' the prior's density (dashed), with the 90\% interval marked and
#' \code{truth}, when given, as a vertical line. \code{which = "pairs"}:
#' the particles for every pair of parameters, the darker the heavier.
#'
#' @param x An \code{sv_abc} from \code{\link{sv_calibrate}}.
#' @param which \code{"marginals"} or \code{"pairs"}.
#' @param truth Optional named values to mark (a known truth).
#' @param col Colour of the posterior.
#' @param ... Further graphical parameters for \code{plot}.
#' @return \code{x}, invisibly.
#' @examples
#' set.seed(1)
#' fit <- sv_calibrate(function(a, b) c(a, a + b) + rnorm(2, sd = 0.2),
#'                     observed = c(0.5, 1), priors = list(a = c(-2, 2), b = c(-2, 2)),
#'                     particles = 100, generations = 3)
#' plot(fit, truth = c(a = 0.5, b = 0.5))
#' plot(fit, which = "pairs")
#' @export
plot.sv_abc <- function(x, which = c("marginals", "pairs"), truth = NULL, col = "#2166AC", ...) {
  which <- match.arg(which)
  post <- x$posterior
  names <- setdiff(names(post), "weight")
  if (nrow(post) == 0L) stop("The calibration has no finished generation to plot.", call. = FALSE)
  w <- post$weight / sum(post$weight)
  if (which == "pairs" && length(names) < 2L) which <- "marginals"
  if (which == "marginals") {
    if (length(names) > 1L && all(graphics::par("mfrow") == c(1L, 1L))) {
      nc <- min(3L, length(names))
      op <- graphics::par(mfrow = c(ceiling(length(names) / nc), nc))
      on.exit(graphics::par(op))
    }
    for (k in names) draw_marginal(post[[k]], w, x$priors[[k]], k, truth[k], col, ...)
  } else {
    shade <- vapply(0.15 + 0.85 * sqrt(w / max(w)), function(a) {
      grDevices::adjustcolor(col, alpha.f = a)
    }, "")
    graphics::pairs(post[, names, drop = FALSE], col = shade, pch = 16,
                    main = "Posterior particles (darker: heavier)", ...)
  }
  invisible(x)
}

draw_marginal <- function(v, w, prior, name, truth, col, ...) {
  lim <- if (prior$type == "uniform") c(prior$lower, prior$upper) else range(v)
  if (prior$type == "custom") lim <- lim + c(-1, 1) * 0.25 * max(diff(lim), 1e-9)
  breaks <- seq(lim[1], lim[2], length.out = 26)
  if (prior$integer) breaks <- seq(floor(lim[1]) - 0.5, ceiling(lim[2]) + 0.5, by = 1)
  inside <- v >= min(breaks) & v <= max(breaks)
  bin <- findInterval(v[inside], breaks, rightmost.closed = TRUE)
  h <- tapply(w[inside], factor(bin, levels = seq_len(length(breaks) - 1L)), sum)
  h[is.na(h)] <- 0
  dens <- h / diff(breaks)
  grid_x <- seq(lim[1], lim[2], length.out = 200)
  prior_y <- prior_density(prior, grid_x)
  if (prior$integer) prior_y <- prior_y / 1
  ymax <- max(c(dens, prior_y), na.rm = TRUE) * 1.15
  graphics::plot(lim, c(0, ymax), type = "n", xlab = name, ylab = "density",
                 main = name, ...)
  graphics::rect(breaks[-length(breaks)], 0, breaks[-1L], dens,
                 col = grDevices::adjustcolor(col, 0.35), border = NA)
  if (!prior$integer && length(unique(v)) > 1L) {
    d <- stats::density(v, weights = w, from = lim[1], to = lim[2], n = 200)
    graphics::lines(d$x, d$y, col = col, lwd = 2)
  }
  graphics::lines(grid_x, prior_y, lty = 2, col = "grey30")
  ci <- weighted_quantile(v, w, c(0.05, 0.95))
  graphics::abline(v = ci, col = col, lty = 3)
  if (!is.null(truth) && !is.na(truth)) graphics::abline(v = truth, col = "#B2182B", lwd = 2)
  graphics::legend("topright", c("posterior", "prior", "90% interval",
                                 if (!is.null(truth) && !is.na(truth)) "truth"),
                   col = c(col, "grey30", col, "#B2182B"), lty = c(1, 2, 3, 1),
                   lwd = c(2, 1, 1, 2), bty = "n", cex = 0.75)
}
