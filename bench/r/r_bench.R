# Times the R layer against the library it wraps, side by side, on one
# 2000 x 2000 landscape with three suitability layers:
#   - sv_migrate() from SpatRasters against `sporvel migrate` on the files
#     that the same run staged;
#   - sv_read_grid() and sv_write_grid() against the library's reader and
#     writer alone;
#   - sv_migrate_many() of several runs against as many single runs.
# Usage: Rscript bench/r/r_bench.R [path/to/sporvel] [repeats]
# (the CLI defaults to build/release/sporvel; times are the best of
# `repeats`, 3 by default, and of five times as many for the grid reader and
# writer). Prints a Markdown table.
suppressPackageStartupMessages({
  library(Sporvel)
  library(terra)
})
args <- commandArgs(trailingOnly = TRUE)
cli <- normalizePath(if (length(args) >= 1L) args[1] else "build/release/sporvel")
repeats <- if (length(args) >= 2L) as.integer(args[2]) else 3L
terraOptions(progress = 0)

# Times of 10 to 50 ms move by more than their size on a shared machine:
# those take five times as many repeats.
best <- function(f, n = repeats) {
  times <- vapply(seq_len(n), function(i) {
    gc(FALSE)
    system.time(f())[["elapsed"]]
  }, double(1))
  min(times)
}

# A smooth landscape: suitability peaks drifting east over the steps, a
# no-data strip along the south edge, an initial range in the west.
n <- 2000L
cell <- 100
xy <- expand.grid(col = seq_len(n), row = seq_len(n))
template <- rast(nrows = n, ncols = n, xmin = 400000, xmax = 400000 + n * cell, ymin = 5e6,
                 ymax = 5e6 + n * cell, crs = "EPSG:32632")
nodata <- xy$row > n - 40L
hs <- rast(lapply(1:3, function(j) {
  v <- round(1000 * exp(-((xy$col - 500 - 300 * j)^2 + (xy$row - 1000)^2) / 700^2))
  v[nodata] <- NA
  r <- template
  values(r) <- v
  r
}))
names(hs) <- paste0("hs", 1:3)
ini_v <- as.integer((xy$col - 600)^2 + (xy$row - 1000)^2 < 150^2)
ini_v[nodata] <- NA
ini <- template
values(ini) <- ini_v
names(ini) <- "iniDist"
p <- sv_params(dispSteps = 5, dispKernel = c(0.8, 0.5, 0.2), iniMatAge = 1, fullMatAge = 2,
               propaguleProd = 0.5, lddFreq = 0.01, lddMinDist = 5, lddMaxDist = 20,
               simulName = "bench")

rows <- list()
add <- function(what, r_seconds, lib_seconds, lib_what) {
  rows[[length(rows) + 1L]] <<- data.frame(
    measure = what, R = sprintf("%.3f", r_seconds), library = lib_what,
    lib = if (is.na(lib_seconds)) "-" else sprintf("%.3f", lib_seconds),
    ratio = if (is.na(lib_seconds)) "-" else sprintf("%.2f", r_seconds / lib_seconds))
}

# sv_migrate() from SpatRasters, and the CLI on what that run staged, in
# turn, so that both see the same moments of a shared machine.
dir <- tempfile("r-bench-")
dir.create(dir)
migrate <- function() sv_migrate(p, ini, hs, dir = dir, seed = 1, verbose = FALSE)
run <- migrate()
# The staged parameter file names its grids relative to the run's directory.
params_file <- run$files$params
rel <- if (startsWith(params_file, dir)) substring(params_file, nchar(dir) + 2L) else basename(params_file)
run_in <- if (startsWith(params_file, dir)) dir else dirname(params_file)
cli_run <- function() {
  old <- setwd(run_in)
  on.exit(setwd(old))
  status <- system2(cli, c("migrate", rel, "--seed", "1"), stdout = FALSE)
  if (status != 0L) stop("sporvel migrate failed")
}
pairs <- vapply(seq_len(repeats), function(i) {
  c(best(migrate, 1L), best(cli_run, 1L))
}, double(2))
t_migrate <- min(pairs[1, ])
t_cli <- min(pairs[2, ])
add("sv_migrate() from SpatRasters, 3 layers", t_migrate, t_cli, "`sporvel migrate`")
# Of which the checks of the inputs' values (made before anything is
# written).
ns <- asNamespace("Sporvel")
layers <- ns$migration_layers(p, ini, hs, NULL)
t_checks <- best(function() ns$check_migrate_inputs(layers$ini, layers$hs, NULL, 0L))
add("  of which the input checks", t_checks, t_cli, "`sporvel migrate`")

# One grid read and written, 2000 x 2000 cells.
grid_file <- file.path(dir, "grid.asc")
g <- sv_grid(hs[[2]])
sv_write_grid(g, grid_file)
alone <- tryCatch(utils::getFromNamespace("grid_io_alone", "Sporvel"), error = function(e) NULL)
t_read <- best(function() sv_read_grid(grid_file), 5L * repeats)
t_lib_read <- if (is.null(alone)) NA else best(function() alone(grid_file, "read"), 5L * repeats)
add("sv_read_grid(), 2000 x 2000", t_read, t_lib_read, "library reader")
out_file <- file.path(dir, "out.asc")
t_write <- best(function() sv_write_grid(g, out_file), 5L * repeats)
# The writer alone: reading and writing, less reading.
t_lib_write <- if (is.null(alone)) NA else {
  best(function() alone(grid_file, "write", out_file), 5L * repeats) - t_lib_read
}
add("sv_write_grid(), 2000 x 2000", t_write, t_lib_write, "library writer")

# Several runs sharing their inputs, sequentially, against single runs.
if (requireNamespace("future.apply", quietly = TRUE)) {
  future::plan(future::sequential)
  k <- 4L
  t_many <- best(function() {
    sv_migrate_many(p, ini, hs, seeds = seq_len(k), dir = tempfile("r-bench-many-"))
  })
  add(sprintf("sv_migrate_many(), %d runs (sequential plan)", k), t_many, k * t_migrate,
      sprintf("%d x sv_migrate()", k))
}

tab <- do.call(rbind, rows)
cat("| measure | R s | compared with | s | ratio |\n|---|---:|---|---:|---:|\n")
cat(sprintf("| %s | %s | %s | %s | %s |\n", tab$measure, tab$R, tab$library, tab$lib, tab$ratio),
    sep = "")
unlink(dir, recursive = TRUE)
