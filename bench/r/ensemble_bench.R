# Occupancy frequency of many runs, against reading their final grids once
# with the library's reader; time and peak memory, each measured in a fresh
# R process.
#
#   Rscript bench/r/ensemble_bench.R [runs] [cells per side] [distinct grids]
#
# Needs Sporvel (and terra for the SpatRaster result) installed. The grids
# are made once in a temporary directory: a few distinct final grids of a
# spreading range, copied to as many runs as asked, so every run has its own
# file; the operating system's cache holds them alike for every measurement.

args <- commandArgs(trailingOnly = TRUE)

peak_kib <- function() {
  s <- readLines("/proc/self/status")
  as.numeric(sub("[^0-9]*([0-9]+).*", "\\1", grep("^VmHWM:", s, value = TRUE)))
}
rss_kib <- function() {
  s <- readLines("/proc/self/status")
  as.numeric(sub("[^0-9]*([0-9]+).*", "\\1", grep("^VmRSS:", s, value = TRUE)))
}
# Resets the peak resident size to the current one (Linux).
reset_peak <- function() try(cat("5", file = "/proc/self/clear_refs"), silent = TRUE)

if (length(args) >= 1L && args[1] == "--measure") {
  # One measurement: mode, directory, number of runs, size.
  suppressPackageStartupMessages({
    library(Sporvel)
    library(terra)
  })
  mode <- args[2]
  files <- list.files(args[3], pattern = "_raster\\.asc$", full.names = TRUE)
  n <- as.integer(args[4])
  count <- function(flags) {
    .Call("sv_frequencies", n, n, 1L, 0L, as.list(files), NULL, rep(TRUE, length(files)), flags,
          PACKAGE = "Sporvel")
  }
  # Warm up: terra and its drivers loaded, so that their memory is not
  # counted as the measurement's.
  tiny <- tempfile(fileext = ".asc")
  sv_write_grid(matrix(1L, 2, 2), tiny)
  invisible(terra::values(sv_occupancy(tiny)))
  gc()
  reset_peak()
  before <- rss_kib()
  t <- system.time(switch(mode,
    read = count(c(FALSE, FALSE, FALSE)),
    counts = count(c(TRUE, FALSE, FALSE)),
    occupancy = sv_occupancy(files),
    all = sv_occupancy(files, what = c("occupied", "lost", "ldd"))
  ))[["elapsed"]]
  cat(sprintf("%s %.3f %.1f\n", mode, t, (peak_kib() - before) / 1024))
  quit(save = "no")
}

runs <- if (length(args) >= 1L) as.integer(args[1]) else 100L
n <- if (length(args) >= 2L) as.integer(args[2]) else 2000L
distinct <- if (length(args) >= 3L) as.integer(args[3]) else 5L
suppressPackageStartupMessages(library(Sporvel))

dir <- tempfile("sporvel-ensemble-bench-")
dir.create(dir)
on.exit(unlink(dir, recursive = TRUE))
set.seed(1)
centre <- n / 2
rr <- matrix(rep(seq_len(n), n), n)
cc <- matrix(rep(seq_len(n), each = n), n)
dist <- sqrt((rr - centre)^2 + (cc - centre)^2)
base <- character(distinct)
for (k in seq_len(distinct)) {
  # Colonised outwards, one ring per dispersal step, with a ragged edge;
  # suitable empty cells beyond, no data along the border.
  edge <- dist + stats::runif(n * n, 0, n / 20)
  steps <- pmin(99L, as.integer(edge / (n / 40)))
  m <- ifelse(edge < n * 0.35, 100L * (1L + steps %/% 20L) + 1L + steps %% 20L, 30000L)
  m[dist < n / 50] <- 1L
  m[rr <= 2 | cc <= 2] <- NA
  base[k] <- file.path(dir, sprintf("base%d.asc", k))
  sv_write_grid(m, base[k])
}
files <- file.path(dir, sprintf("run%03d_raster.asc", seq_len(runs)))
invisible(file.copy(base[(seq_len(runs) - 1L) %% distinct + 1L], files))
rm(m, edge, steps, rr, cc, dist)

rscript <- file.path(R.home("bin"), "Rscript")
script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
measure <- function(mode) {
  out <- system2(rscript, c(script, "--measure", mode, dir, n), stdout = TRUE)
  v <- strsplit(out[length(out)], " ")[[1]]
  data.frame(mode = v[1], seconds = as.numeric(v[2]), peak_mib = as.numeric(v[3]))
}
# Warm the cache, then five rounds, each mode in turn; the best of each
# (the machine is shared, so the median moves with other jobs' load).
invisible(measure("read"))
rounds <- do.call(rbind, lapply(1:5, function(i) {
  do.call(rbind, lapply(c("read", "counts", "occupancy", "all"), measure))
}))
res <- stats::aggregate(cbind(seconds, peak_mib) ~ mode, rounds, min)
res <- res[match(c("read", "counts", "occupancy", "all"), res$mode), ]
grid_mib <- n * n * 4 / 2^20
res$time_vs_read <- res$seconds / res$seconds[res$mode == "read"]
res$peak_in_grids <- res$peak_mib / grid_mib
cat(sprintf("%d runs of %d x %d cells (%.0f MiB per integer grid, %.0f MiB of files)\n", runs, n,
            n, grid_mib, sum(file.size(files)) / 2^20))
print(res, row.names = FALSE, digits = 3)
