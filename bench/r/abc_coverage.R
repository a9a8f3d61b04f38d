# Coverage of the calibration's 90% intervals: truths drawn from the prior,
# each observed once through a run of the model and calibrated; a
# well-calibrated method covers each truth in about 90% of the cases (ABC,
# whose tolerance never reaches 0, rather more).
#
#   Rscript bench/r/abc_coverage.R [truths] [particles] [generations] [workers]
#
# Defaults 20, 200, 5 and 4: the truths are calibrated side by side on
# `workers` background R sessions (future multisession), each calibration
# on its own. The landscape: 150 x 150 cells of 1 km, a founder block in
# the centre, three environmental change steps of five dispersal steps;
# the presence grids at the end of each are observed; the kernel's scale
# (exponential, up to 4 km) and lddFreq are calibrated, with the distance
# between the counts of occupied cells in rings around the founders. (The
# default distance of grids, the share of cells that differ, counts every
# satellite focus that lands elsewhere than observed against the truth, and
# so favours too low an lddFreq: with it, 14 and 11 of 20 truths were
# covered.) Prints a Markdown table and the number of truths covered per
# parameter.
suppressPackageStartupMessages({
  library(Sporvel)
  library(future)
})
args <- as.integer(commandArgs(trailingOnly = TRUE))
n_truths <- if (length(args) >= 1L) args[1] else 20L
particles <- if (length(args) >= 2L) args[2] else 200L
generations <- if (length(args) >= 3L) args[3] else 5L
workers <- if (length(args) >= 4L) args[4] else 4L

priors <- list(scale = c(200, 3000), lddFreq = c(0, 0.15))

one_truth <- function(k, truth, seed) {
  nr <- 150L
  ini <- sv_grid(matrix(0L, nr, nr), cellsize = 1000)
  ini[74:77, 74:77] <- 1L
  hs <- lapply(1:3, function(j) sv_grid(matrix(1000L, nr, nr), cellsize = 1000))
  p <- sv_params(dispSteps = 5, dispKernel = 0.5, iniMatAge = 2, fullMatAge = 3,
                 propaguleProd = 0.4, lddMinDist = 10, lddMaxDist = 25)
  fam <- sv_kernel_family("exponential", cellSize = 1000, maxDist = 4000)
  run <- sv_migrate(p, ini, hs, seed = seed, verbose = FALSE, fullOutput = TRUE,
                    lddFreq = truth[["lddFreq"]], dispKernel = sv_kernel_values(fam, truth["scale"]))
  steps <- run$files$outputs[[1]]$steps[c(5, 10, 15)]
  grids <- lapply(steps, function(f) as.matrix(sv_read_grid(f)) > 0)
  # The occupied cells in rings of 8 km around the founders, at each time:
  # how far the range reaches and how much of it lies beyond the front,
  # whatever the direction in which satellites land.
  rc <- which(matrix(TRUE, nr, nr), arr.ind = TRUE)
  ring <- pmin(10L, as.integer(floor(sqrt((rc[, 1] - 75.5)^2 + (rc[, 2] - 75.5)^2) / 8)) + 1L)
  rings <- function(g) unlist(lapply(g, function(m) tabulate(ring[m], nbins = 10L)))
  distance <- function(sim, obs) {
    o <- rings(obs)
    sqrt(sum((rings(sim) - o)^2 / (o + 10)))
  }
  set.seed(seed)
  t0 <- Sys.time()
  fit <- sv_calibrate(p, priors, list(grids = grids, envChgStep = 1:3), iniDist = ini,
                      hsMaps = hs, kernel = fam, distance = distance, particles = particles,
                      generations = generations, verbose = FALSE)
  s <- summary(fit)$parameters
  data.frame(truth = k, parameter = s$parameter, value = truth[s$parameter], lower = s$lower,
             upper = s$upper, covered = s$lower <= truth[s$parameter] & truth[s$parameter] <= s$upper,
             width = (s$upper - s$lower) / (s$prior_upper - s$prior_lower),
             runs = sum(fit$generations$simulations),
             seconds = as.numeric(difftime(Sys.time(), t0, units = "secs")))
}

set.seed(2027)
truths <- lapply(seq_len(n_truths), function(k) {
  c(scale = stats::runif(1, priors$scale[1], priors$scale[2]),
    lddFreq = stats::runif(1, priors$lddFreq[1], priors$lddFreq[2]))
})
seeds <- sample.int(1e6, n_truths)
plan(multisession, workers = workers)
t0 <- Sys.time()
fs <- lapply(seq_len(n_truths), function(k) {
  future(one_truth(k, truths[[k]], seeds[k]), seed = TRUE, packages = "Sporvel",
         globals = list(one_truth = one_truth, k = k, truths = truths, seeds = seeds,
                        priors = priors, particles = particles, generations = generations))
})
res <- do.call(rbind, lapply(fs, value))
elapsed <- as.numeric(difftime(Sys.time(), t0, units = "secs"))
plan(sequential)

cat("| truth | parameter | value | 90% interval | covered | width / prior |\n")
cat("|---:|---|---:|---|---|---:|\n")
for (i in seq_len(nrow(res))) {
  r <- res[i, ]
  cat(sprintf("| %d | %s | %.4g | %.4g .. %.4g | %s | %.2f |\n", r$truth, r$parameter, r$value,
              r$lower, r$upper, if (r$covered) "yes" else "no", r$width))
}
cat("\n")
for (k in unique(res$parameter)) {
  r <- res[res$parameter == k, ]
  cat(sprintf("%s: %d of %d truths covered; interval %.2f of the prior's width (median)\n",
              k, sum(r$covered), nrow(r), stats::median(r$width)))
}
runs <- res$runs[!duplicated(res$truth)]
cat(sprintf("%d calibrations of %d particles, %d generations: %d runs each (median), %.0f s in all on %d workers\n",
            n_truths, particles, generations, as.integer(stats::median(runs)), elapsed, workers))
