test_that("kernel families give the kernels of their functions, fixed values and fat tails", {
  cases <- list(
    list(f = "exponential", v = c(scale = 1500), fun = function(r) exp(-r / 1500)),
    list(f = "2Dt", v = c(scale = 1000, shape = 0.5), fun = function(r) (1 + (r / 1000)^2)^-1.5),
    list(f = "weibull", v = c(scale = 800, shape = 0.5), fun = function(r) exp(-sqrt(r / 800))),
    list(f = "gaussian", v = c(scale = 2000), fun = function(r) exp(-(r / 2000)^2))
  )
  for (cs in cases) {
    fam <- sv_kernel_family(cs$f, cellSize = 500, maxDist = 4000)
    expect_identical(fam$dispDist, 8L)
    expect_equal(sv_kernel_values(fam, cs$v), sv_kernel(cs$fun, 500, dispDist = 8), info = cs$f)
  }
  # prob scales the kernel; a fixed shape is no longer a free parameter.
  fam <- sv_kernel_family("weibull", cellSize = 500, dispDist = 6, shape = 0.5, prob = 0.4)
  expect_identical(fam$parameters, "scale")
  expect_equal(sv_kernel_values(fam, c(scale = 800)),
               0.4 * sv_kernel(function(r) exp(-sqrt(r / 800)), 500, dispDist = 6))
  # Fat tails: far classes keep more than the exponential of the same scale.
  far <- function(f, ...) {
    k <- sv_kernel_values(sv_kernel_family(f, cellSize = 1, dispDist = 20, ...), c(scale = 2))
    k[20] / k[2]
  }
  expect_gt(far("weibull", shape = 0.5), 100 * far("exponential"))
  expect_gt(far("2Dt", shape = 0.5), 10 * far("exponential"))
  expect_error(sv_kernel_family("weibull", cellSize = 1, maxDist = 3, width = 2), "'width'")
  expect_error(sv_kernel_family("exponential", cellSize = 1), "maxDist")
  expect_error(sv_kernel_values(fam, c(shape = 1)), "No value for the kernel parameter\\(s\\) 'scale'")
  expect_error(sv_kernel_values(fam, c(scale = -1)), "'scale' must be above 0")
})

# The normal mean from the mean of 20 draws of sd 1: with a N(0, 1) prior
# the posterior is N(20 * 0.4 / 21, 1 / 21).
normal_mean_model <- function(mu) mean(stats::rnorm(20, mu))

test_that("ABC-SMC recovers an analytic posterior with a prior of its own", {
  set.seed(4)
  prior <- list(density = function(x) stats::dnorm(x), sampler = function(n) stats::rnorm(n))
  fit <- sv_calibrate(normal_mean_model, priors = list(mu = prior), observed = 0.4,
                      particles = 600, generations = 7, quantile = 0.5)
  expect_s3_class(fit, "sv_abc")
  expect_identical(names(fit$posterior), c("mu", "weight"))
  expect_equal(sum(fit$posterior$weight), 1)
  g <- fit$generations
  expect_identical(g$generation, seq_len(nrow(g)))
  expect_true(all(diff(g$tolerance) < 0))
  expect_true(all(g$ess > 100 & g$ess <= 600 + 1e-9))
  expect_equal(g$acceptance, 600 / g$simulations)
  s <- summary(fit)$parameters
  expect_equal(s$mean, 8 / 21, tolerance = 0.03 / (8 / 21))
  expect_equal(s$sd, sqrt(1 / 21), tolerance = 0.15)
  expect_equal(c(s$lower, s$upper), 8 / 21 + c(-1, 1) * 1.645 * sqrt(1 / 21), tolerance = 0.1)
})

test_that("whole-number parameters stay whole and get their exact posterior", {
  # Exact matches of a binomial count: the posterior of the number of
  # trials is proportional to the likelihood over the prior's whole numbers.
  set.seed(8)
  fit <- sv_calibrate(function(n) stats::rbinom(1, n, 0.3), observed = 6,
                      priors = list(n = list(density = function(x) ifelse(x >= 1 & x <= 60, 1 / 60, 0),
                                             sampler = function(k) sample.int(60, k, TRUE),
                                             integer = TRUE)),
                      particles = 400, generations = 6, distance = function(s, o) abs(s - o))
  post <- fit$posterior
  expect_true(all(post$n == round(post$n)))
  expect_identical(tail(fit$generations$tolerance, 1), 0)
  got <- tapply(post$weight, factor(post$n, levels = 1:60), sum)
  got[is.na(got)] <- 0
  want <- stats::dbinom(6, 1:60, 0.3)
  want <- want / sum(want)
  expect_lt(sum(abs(got - want)) / 2, 0.12)
})

test_that("the same seed gives the same calibration under any plan and chunk size", {
  skip_if_not_installed("future.apply")
  toy <- function(a, k) a + k + stats::rnorm(1, sd = 0.3)
  pri <- list(a = c(-2, 2), k = list(density = function(x) ifelse(x %in% 0:4, 0.2, 0),
                                     sampler = function(n) sample(0:4, n, TRUE), integer = TRUE))
  run <- function(...) {
    set.seed(21)
    sv_calibrate(toy, priors = pri, observed = 2.5, particles = 40, generations = 3, ...)
  }
  a <- run()
  expect_identical(run(chunkSize = 7)$posterior, a$posterior)
  old <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(old), add = TRUE)
  b <- run(chunkSize = 9)
  expect_identical(b$posterior, a$posterior)
  expect_identical(b$generations, a$generations)
  # The user's generator continues as after any other call drawing numbers.
  set.seed(1)
  invisible(run())
  after <- stats::runif(1)
  set.seed(1)
  invisible(run())
  expect_identical(stats::runif(1), after)
})

test_that("an interrupt keeps the generations finished", {
  skip_on_os("windows")
  calls <- 0L
  toy <- function(mu) {
    calls <<- calls + 1L
    # The first generation makes 40 runs; the interrupt comes during the
    # later ones.
    if (calls == 80L) tools::pskill(Sys.getpid(), tools::SIGINT)
    mu + stats::rnorm(1, sd = 0.1)
  }
  old <- future::plan(future::sequential)
  on.exit(future::plan(old), add = TRUE)
  set.seed(2)
  expect_warning(fit <- sv_calibrate(toy, priors = list(mu = c(0, 1)), observed = 0.5,
                                     particles = 20, generations = 10),
                 "Interrupted: the [0-9]+ generation\\(s\\) finished are kept")
  expect_true(fit$interrupted)
  expect_gte(nrow(fit$generations), 1L)
  expect_lt(nrow(fit$generations), 10L)
  expect_identical(length(fit$history), nrow(fit$generations))
  expect_equal(nrow(fit$posterior), 20L)
  expect_output(print(fit), "interrupted")
})

test_that("bad priors, parameters and observations are refused with a clear message", {
  p <- sv_params(dispSteps = 2, dispKernel = 0.5, iniMatAge = 1, fullMatAge = 1)
  ini <- matrix(0L, 10, 10)
  ini[5, 5] <- 1L
  hs <- list(matrix(1000L, 10, 10))
  pts <- data.frame(x = 4.5, y = 5.5, step = 2, presence = TRUE)
  cases <- list(
    list(priors = list(c(0, 1)), obs = pts, msg = "one named element"),
    list(priors = list(lddFreq = c(1, 0)), obs = pts, msg = "lower first"),
    list(priors = list(lddFreq = list(density = dnorm)), obs = pts, msg = "'density' and 'sampler'"),
    list(priors = list(dispSteps = c(1, 3)), obs = pts, msg = "Can't vary 'dispSteps'"),
    list(priors = list(scale = c(1, 3)), obs = pts, msg = "a kernel family's"),
    list(priors = list(lddFreq = c(0, 1)), obs = transform(pts, x = 40), msg = "outside the grids"),
    list(priors = list(lddFreq = c(0, 1)), obs = transform(pts, step = 3), msg = "from 0 to 2"),
    list(priors = list(lddFreq = c(0, 1)), obs = transform(pts, presence = 2), msg = "TRUE/FALSE"),
    list(priors = list(lddFreq = c(0, 1)), obs = pts[, -3], msg = "'step'"),
    list(priors = list(lddFreq = c(0, 1)), obs = list(grids = list(ini[1:3, ]), step = 1),
         msg = "10 x 10 cells"),
    list(priors = list(lddFreq = c(0, 1)), obs = "x", msg = "data frame of points")
  )
  for (cs in cases) {
    expect_error(sv_calibrate(p, cs$priors, cs$obs, iniDist = ini, hsMaps = hs, particles = 5),
                 cs$msg, info = cs$msg)
  }
  expect_error(sv_calibrate(function(a) a, list(b = c(0, 1)), 1), "no argument 'b'")
  expect_error(sv_calibrate(function(a) a, list(a = c(0, 1)), 1, quantile = 1), "strictly")
  # Priors that make no valid parameter set.
  expect_error(sv_calibrate(p, list(lddMinDist = c(20, 30)), pts, iniDist = ini, hsMaps = hs,
                            particles = 5), "no valid parameter set")
})

# A 40 x 40 landscape with a georeference, a truth run and its observations
# in the three forms.
observed_landscape <- function() {
  nr <- 40L
  geo <- list(xllcorner = 5000, yllcorner = 8000, cellsize = 100)
  ini <- do.call(sv_grid, c(list(matrix(0L, nr, nr)), geo))
  ini[20:21, 20:21] <- 1L
  hs <- lapply(1:2, function(j) do.call(sv_grid, c(list(matrix(1000L, nr, nr)), geo)))
  p <- sv_params(dispSteps = 4, dispKernel = 0.5, iniMatAge = 1, fullMatAge = 2,
                 propaguleProd = 0.5, lddMinDist = 4, lddMaxDist = 9, simulName = "obs")
  fam <- sv_kernel_family("exponential", cellSize = 100, maxDist = 300)
  truth <- c(scale = 100, lddFreq = 0.05)
  run <- sv_migrate(p, ini, hs, seed = 77, verbose = FALSE, fullOutput = TRUE,
                    dispKernel = sv_kernel_values(fam, truth["scale"]), lddFreq = truth[["lddFreq"]])
  step_grid <- function(k) as.matrix(sv_read_grid(run$files$outputs[[1]]$steps[k])) > 0
  set.seed(3)
  rc <- cbind(sample(nr, 60, TRUE), sample(nr, 60, TRUE))
  when <- rep(c(1, 2), 30)
  pts <- data.frame(x = 5000 + (rc[, 2] - 0.5) * 100 + stats::runif(60, -45, 45),
                    y = 8000 + (nr - rc[, 1] + 0.5) * 100 + stats::runif(60, -45, 45),
                    envChgStep = when,
                    presence = vapply(1:60, function(i) step_grid(4 * when[i])[rc[i, 1], rc[i, 2]], TRUE))
  grids <- list(grids = list(step_grid(3), step_grid(8)), step = c(3, 8))
  grids$grids[[2]][1:5, ] <- NA
  series <- data.frame(step = c(0, 2, 5, 8), occupied = run$stats$occupied[c(1, 3, 6, 9)])
  list(p = p, ini = ini, hs = hs, fam = fam, truth = truth, seed = 77L, run = run,
       observed = list(points = pts, grids = grids, series = series))
}

test_that("each form of observation gives distance 0 to its own run and more to others", {
  l <- observed_landscape()
  expect_true(any(l$observed$points$presence) && !all(l$observed$points$presence))
  truth <- as.data.frame(as.list(l$truth))
  other <- data.frame(scale = 250, lddFreq = 0.3)
  for (form in names(l$observed)) {
    m <- migration_model(l$p, l$ini, l$hs, NULL, l$fam, l$observed[[form]], NULL,
                                   c("scale", "lddFreq"))
    expect_identical(m$simulate(truth, l$seed), 0, info = form)
    d <- m$simulate(rbind(truth, other, truth), c(l$seed, l$seed, l$seed + 1L))
    expect_identical(d[1], 0, info = form)
    expect_true(all(d[2:3] > 0), info = form)
  }
  # The default distances by hand for the other run.
  m <- migration_model(l$p, l$ini, l$hs, NULL, l$fam, l$observed$series, NULL,
                                 c("scale", "lddFreq"))
  r <- sv_migrate(l$p, l$ini, l$hs, seed = 5, verbose = FALSE, lddFreq = 0.3,
                  dispKernel = sv_kernel_values(l$fam, c(scale = 250)))
  sim <- r$stats$occupied[c(1, 3, 6, 9)]
  obs <- l$observed$series$occupied
  expect_equal(m$simulate(other, 5L), mean(abs(sim - obs) / obs))
  # A distance of one's own receives the summaries in their forms.
  seen <- NULL
  m <- migration_model(l$p, l$ini, l$hs, NULL, l$fam, l$observed$grids,
                                 function(s, o) {
                                   seen <<- list(s, o)
                                   42
                                 }, "scale")
  expect_identical(m$simulate(data.frame(scale = 100), 1L), 42)
  expect_length(seen[[1]], 2L)
  expect_true(is.logical(seen[[1]][[1]]) && all(dim(seen[[1]][[1]]) == c(40, 40)))
  expect_true(all(is.na(seen[[2]][[2]][1:5, ])))
})

test_that("calibration on a 150 x 150 landscape recovers a kernel scale and lddFreq", {
  nr <- 150L
  ini <- sv_grid(matrix(0L, nr, nr), cellsize = 1000)
  ini[74:77, 74:77] <- 1L
  hs <- lapply(1:3, function(j) sv_grid(matrix(1000L, nr, nr), cellsize = 1000))
  p <- sv_params(dispSteps = 5, dispKernel = 0.5, iniMatAge = 2, fullMatAge = 3,
                 propaguleProd = 0.4, lddMinDist = 20, lddMaxDist = 40)
  fam <- sv_kernel_family("exponential", cellSize = 1000, maxDist = 4000)
  truth <- c(scale = 1000, lddFreq = 0.03)
  when <- c(3, 6, 9, 12, 15)
  b <- sv_migrate_batch(p, data.frame(lddFreq = truth[["lddFreq"]],
                                      dispKernel = I(list(sv_kernel_values(fam, truth["scale"])))),
                        ini, hs, seeds = 99, output = "grids", steps = when)
  # Occupied cells in rings around the founders at each time: a distance
  # that does not count satellites landing elsewhere against the truth.
  rc <- which(matrix(TRUE, nr, nr), arr.ind = TRUE)
  ring <- pmin(10L, as.integer(floor(sqrt((rc[, 1] - 75.5)^2 + (rc[, 2] - 75.5)^2) / 8)) + 1L)
  rings <- function(g) unlist(lapply(g, function(m) tabulate(ring[m], nbins = 10L)))
  distance <- function(sim, obs) {
    o <- rings(obs)
    sqrt(sum((rings(sim) - o)^2 / (o + 10)))
  }
  priors <- list(scale = c(200, 3000), lddFreq = c(0, 0.15))
  set.seed(2)
  fit <- sv_calibrate(p, priors, list(grids = b$grids[[1]], step = when), iniDist = ini,
                      hsMaps = hs, kernel = fam, distance = distance, particles = 100,
                      generations = 5)
  s <- summary(fit)$parameters
  expect_true(all(s$lower <= truth & truth <= s$upper))
  # The front pins the scale down; the satellites say less of lddFreq.
  width <- (s$upper - s$lower) / (s$prior_upper - s$prior_lower)
  expect_lt(width[1], 0.3)
  expect_lt(width[2], 0.65)
  pdf(NULL)
  on.exit(dev.off())
  expect_invisible(plot(fit, truth = truth))
  expect_invisible(plot(fit, which = "pairs"))
})

test_that("90% intervals of a toy model cover most truths drawn from the prior", {
  set.seed(9)
  truths <- stats::runif(10, -2, 2)
  covered <- vapply(truths, function(mu) {
    obs <- normal_mean_model(mu)
    fit <- sv_calibrate(normal_mean_model, priors = list(mu = c(-3, 3)), observed = obs,
                        particles = 150, generations = 4)
    s <- summary(fit)$parameters
    s$lower <= mu && mu <= s$upper
  }, logical(1))
  expect_gte(sum(covered), 8L)
})

test_that("posterior runs are runs of posterior draws, for the ensemble summaries", {
  l <- observed_landscape()
  set.seed(6)
  fit <- sv_calibrate(l$p, list(scale = c(50, 300), lddFreq = c(0, 0.2)), l$observed$series,
                      iniDist = l$ini, hsMaps = l$hs, kernel = l$fam, particles = 30,
                      generations = 2)
  expect_output(print(fit), "2 parameter\\(s\\), 30 particles, 2 generation")
  expect_output(print(summary(fit)), "5%-95% intervals")
  set.seed(7)
  runs <- sv_posterior_runs(fit, n = 4, dir = scratch_dir())
  expect_s3_class(runs, "sv_runs")
  expect_identical(nrow(runs$draws), 4L)
  expect_true(all(runs$draws$scale %in% fit$posterior$scale))
  for (i in c(1, 4)) {
    r <- sv_migrate(l$p, l$ini, l$hs, seed = runs$seeds[i], verbose = FALSE,
                    lddFreq = runs$draws$lddFreq[i],
                    dispKernel = sv_kernel_values(l$fam, c(scale = runs$draws$scale[i])))
    expect_identical(runs$runs[[i]]$stats, r$stats)
    expect_identical(as.matrix(runs$runs[[i]]$final[[1]]), as.matrix(r$final[[1]]))
    expect_equal(runs$summary$totColonized[i], r$summary$totColonized)
  }
  occ <- sv_occupancy(runs)
  expect_equal(dim(occ)[1:2], c(40, 40))
  freq <- terra::as.matrix(occ, wide = TRUE)
  finals <- lapply(runs$runs, function(r) as.matrix(r$final[[1]]))
  want <- Reduce(`+`, lapply(finals, function(g) g > 0 & g < 29900)) / 4
  expect_equal(unname(freq), unname(want))
  rs <- sv_range_summary(runs, statistics = "occupied")
  expect_identical(unique(rs$n), 4L)
  expect_identical(nrow(rs), 9L)
  pdf(NULL)
  on.exit(dev.off())
  expect_invisible(sv_plot_runs(runs))
  expect_error(sv_posterior_runs(fit, lddFreq = 0.1), "calibrated")
})
