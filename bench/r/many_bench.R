# sv_migrate_many() on a plan of background workers against the sequential
# plan, on a landscape of a study's size: 1202 x 1711 cells (2.06 million),
# a logistic suitability that warms over five steps (SpatRasters in UTM),
# an initial disc, a river as barrier, a kernel of 200 m at 50 m cells and
# long-distance seeds.
#
#   Rscript bench/r/many_bench.R [runs] [workers] [dispersal steps] [repeats]
#
# (defaults 20 4 4 3). Needs Sporvel, terra and future installed. Prints the
# load average before and after, then one line per measurement: the
# sequential plan, the first call after plan(multisession) (the workers
# starting and loading the package) and the best of the repeats on workers
# already started, each against the best sequential time; then where the
# time of one call on the workers goes.

args <- commandArgs(trailingOnly = TRUE)
arg <- function(i, default) if (length(args) >= i) as.integer(args[i]) else default
n_runs <- arg(1, 20L)
workers <- arg(2, 4L)
disp_steps <- arg(3, 4L)
repeats <- arg(4, 3L)
suppressPackageStartupMessages({
  library(Sporvel)
  library(terra)
})

load_average <- function() {
  if (!file.exists("/proc/loadavg")) return("unknown")
  paste(strsplit(readLines("/proc/loadavg"), " ")[[1]][1:3], collapse = " ")
}

nr <- 1202L
nc <- 1711L
cell <- 50
e <- terra::ext(380000, 380000 + nc * cell, 5100000, 5100000 + nr * cell)
crs <- "EPSG:32632"
set.seed(1)
x <- matrix(rep(seq_len(nc), each = nr), nr)
y <- matrix(rep(seq_len(nr), nc), nr)
noise <- matrix(stats::runif(nr * nc, -0.4, 0.4), nr)
as_layer <- function(m) terra::rast(m, extent = e, crs = crs)
hs <- terra::rast(lapply(1:5, function(j) {
  as_layer(round(1000 / (1 + exp(-(8 * x / nc - 2 - 0.6 * j + noise)))))
}))
ini <- as_layer(ifelse((x - 0.6 * nc)^2 + (y - nr / 2)^2 < 120^2, 1L, 0L))
barrier <- as_layer(ifelse(abs(x - 0.4 * nc - 30 * sin(y / 100)) < 1, 1L, 0L))
params <- sv_params(dispSteps = disp_steps,
                    dispKernel = sv_kernel(function(r) exp(-r / 60), cellSize = cell,
                                           maxDist = 200),
                    iniMatAge = 1, fullMatAge = 3, propaguleProd = c(0.3, 0.7), lddFreq = 0.05,
                    lddMinDist = 10, lddMaxDist = 40, simulName = "bench")
root <- tempfile("sporvel-many-bench-")
dir.create(root)
on.exit(unlink(root, recursive = TRUE))
many <- function() {
  sv_migrate_many(params, ini, hs, barrier, seeds = seq_len(n_runs), dir = tempfile(tmpdir = root))
}
elapsed <- function(f) system.time(f())[["elapsed"]]

cat(sprintf("%d runs of %d x %d cells, 5 x %d dispersal steps; load average %s\n", n_runs, nr,
            nc, disp_steps, load_average()))
future::plan(future::sequential)
sequential <- min(vapply(seq_len(repeats), function(i) elapsed(many), 0))
reference <- many()
t_plan <- elapsed(function() future::plan(future::multisession, workers = workers))
cold <- elapsed(many)
times <- vapply(seq_len(repeats), function(i) elapsed(many), 0)
warm <- min(times)
parallel <- many()
same <- identical(parallel$summary[names(parallel$summary) != "runTime"],
                  reference$summary[names(reference$summary) != "runTime"]) &&
  identical(terra::values(parallel$runs[[n_runs]]$final[[1]]),
            terra::values(reference$runs[[n_runs]]$final[[1]]))
row <- function(what, s) cat(sprintf("| %s | %.2f | %.2f |\n", what, s, sequential / s))
cat("\n| plan | seconds | speed-up |\n|---|---:|---:|\n")
row("sequential, best", sequential)
row(sprintf("multisession, %d workers, first call (+ %.2f s plan())", workers, t_plan), cold)
row(sprintf("multisession, %d workers, best of %d", workers, repeats), warm)
cat(sprintf("\nresults equal to the sequential ones: %s\n", same))

# What the workers could give at best: the sequential time shared out, and
# the part of the call that is not the runs (staging the inputs once, the
# dispatch, the results' way back), from a call of one run.
future::plan(future::sequential)
one <- min(vapply(1:3, function(i) {
  elapsed(function() {
    sv_migrate_many(params, ini, hs, barrier, seeds = i, dir = tempfile(tmpdir = root))
  })
}, 0))
cat(sprintf(paste0("sequential per run %.3f s; one call of one run %.3f s; %d workers at best ",
                   "%.2f s\n"), sequential / n_runs, one, workers, sequential / workers))
cat(sprintf("load average after: %s\n", load_average()))
