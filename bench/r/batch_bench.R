# Runs per second of sv_migrate_batch() with 1, 2 and 4 threads against
# sv_migrate() in a loop, on one 200 x 200 landscape with 20 dispersal steps
# (two environmental change steps of ten), the runs differing in their
# kernel, long-distance frequency and maturity ages.
# Usage: Rscript bench/r/batch_bench.R [batch runs] [repeats]
# (2000 runs and 3 repeats by default; the loop makes a tenth as many runs,
# at least 20; times are the best of the repeats). Checks that the batch's
# runs are those of the loop, then prints a Markdown table.
suppressPackageStartupMessages(library(Sporvel))
args <- commandArgs(trailingOnly = TRUE)
runs <- if (length(args) >= 1L) as.integer(args[1]) else 2000L
repeats <- if (length(args) >= 2L) as.integer(args[2]) else 3L
loop_runs <- max(20L, runs %/% 10L)

best <- function(f) {
  min(vapply(seq_len(repeats), function(i) {
    gc(FALSE)
    system.time(f())[["elapsed"]]
  }, double(1)))
}

# Suitability in broad patches that shift between the two steps, an initial
# range in the middle, a barrier line with gaps.
n <- 200L
row <- matrix(rep(seq_len(n), n), n)
col <- matrix(rep(seq_len(n), each = n), n)
hs <- lapply(1:2, function(j) {
  v <- 500 + 450 * sin(row / 17 + j) * cos(col / 23 - j)
  matrix(as.integer(round(pmin(1000, pmax(0, v)))), n)
})
ini <- matrix(0L, n, n)
ini[90:110, 90:110] <- 1L
bar <- matrix(0L, n, n)
bar[, 150] <- 1L
bar[seq(1, n, by = 20), 150] <- 0L
params <- sv_params(envChgSteps = 2, dispSteps = 10, dispKernel = c(0.8, 0.4, 0.1),
                    iniMatAge = 1, fullMatAge = 3, propaguleProd = c(0.3, 0.7),
                    lddFreq = 0.01, lddMinDist = 6, lddMaxDist = 15, simulName = "bench")

kernel <- function(d, scale) exp(-(seq_len(d) - 1) / scale)
make_sets <- function(k) {
  set.seed(k)
  d <- sample(1:6, k, replace = TRUE)
  sets <- data.frame(lddFreq = round(runif(k, 0, 0.05), 3),
                     iniMatAge = 1L, fullMatAge = sample(1:4, k, replace = TRUE))
  sets$dispKernel <- lapply(seq_len(k), function(i) kernel(d[i], runif(1, 0.5, 3)))
  sets$propaguleProd <- lapply(sets$fullMatAge, function(f) {
    if (f == 1L) 1 else seq(0.2, 0.8, length.out = f - 1L)
  })
  sets
}
sets <- make_sets(runs)
seeds <- seq_len(runs)

loop <- function(k) {
  lapply(seq_len(k), function(i) {
    sv_migrate(params, ini, hs, bar, seed = seeds[i], progress = FALSE, verbose = FALSE,
               lddFreq = sets$lddFreq[i], fullMatAge = sets$fullMatAge[i],
               dispKernel = sets$dispKernel[[i]], propaguleProd = sets$propaguleProd[[i]])$stats
  })
}
batch <- function(threads, k = runs) {
  sv_migrate_batch(params, sets[seq_len(k), ], ini, hs, bar, seeds = seeds[seq_len(k)],
                   threads = threads)
}

# The batch's runs are the loop's.
same <- identical(batch(4L, loop_runs)$stats, loop(loop_runs))
if (!same) stop("the batch's statistics differ from those of sv_migrate() in a loop")

t_loop <- best(function() loop(loop_runs))
rows <- list(list("sv_migrate() in a loop", loop_runs, t_loop))
for (threads in c(1L, 2L, 4L)) {
  rows[[length(rows) + 1L]] <- list(sprintf("sv_migrate_batch(), %d thread%s", threads,
                                            if (threads > 1L) "s" else ""),
                                    runs, best(function() batch(threads)))
}
loop_rate <- loop_runs / t_loop
cat("| mode | runs | seconds | runs per second | against the loop |\n")
cat("|---|---:|---:|---:|---:|\n")
for (r in rows) {
  rate <- r[[2]] / r[[3]]
  cat(sprintf("| %s | %d | %.3f | %.0f | %.1fx |\n", r[[1]], r[[2]], r[[3]], rate,
              rate / loop_rate))
}
