# sv_migrate() from SpatRasters against `sporvel migrate` on the same inputs
# written as ASCII grids, with the same parameter file and seed, on one
# 2000 x 2000 landscape with three suitability layers and an initial
# distribution, once without and once with a barrier.
#
#   Rscript bench/r/spatraster_bench.R [path/to/sporvel] [repeats] [threads]
#
# The CLI's path may also come from the environment variable SPORVEL_CLI
# (default build/release/sporvel); repeats 5 and threads 4 by default (the
# R option Sporvel.threads and the CLI's --threads alike). The two run in
# turn, so that both see the same moments of a shared machine; the times are
# the medians of the repeats, wall time of the whole call (the R function
# with its checks, files and results; the CLI as a process). Stops unless
# both give the same statistics, summaries (less runTime) and final grids.
# Then profiles sv_migrate() with Rprof and prints where its time goes.
# Prints Markdown tables.
suppressPackageStartupMessages({
  library(Sporvel)
  library(terra)
})
args <- commandArgs(trailingOnly = TRUE)
cli <- if (length(args) >= 1L) args[1] else Sys.getenv("SPORVEL_CLI", "build/release/sporvel")
if (!file.exists(cli)) stop("no sporvel executable at ", cli, call. = FALSE)
cli <- normalizePath(cli)
repeats <- if (length(args) >= 2L) as.integer(args[2]) else 5L
threads <- if (length(args) >= 3L) as.integer(args[3]) else 4L
terraOptions(progress = 0)
options(Sporvel.threads = threads)
seed <- 1L

# A smooth landscape with a fine-grained texture (so that the grid files hold
# varied numbers): suitability peaks drifting east over the steps, a no-data
# strip along the south edge, an initial range in the west, a winding river
# with fords as barrier.
n <- 2000L
cell <- 100
xy <- expand.grid(col = seq_len(n), row = seq_len(n))
template <- rast(nrows = n, ncols = n, xmin = 400000, xmax = 400000 + n * cell, ymin = 5e6,
                 ymax = 5e6 + n * cell, crs = "EPSG:32632")
nodata <- xy$row > n - 40L
layer <- function(v, name) {
  v[nodata] <- NA
  r <- template
  values(r) <- v
  names(r) <- name
  r
}
texture <- 60 * sin(xy$col / 7) * cos(xy$row / 5)
hs <- rast(lapply(1:3, function(j) {
  peak <- 1000 * exp(-((xy$col - 500 - 300 * j)^2 + (xy$row - 1000)^2) / 700^2)
  layer(round(pmin(1000, pmax(0, peak + texture))), paste0("hs", j))
}))
ini <- layer(as.integer((xy$col - 600)^2 + (xy$row - 1000)^2 < 150^2), "iniDist")
river <- abs(xy$col - 790 - 25 * sin(xy$row / 90)) < 1.5 & (xy$row %% 250) > 20
barrier <- layer(as.integer(river), "barrier")
values <- list(dispSteps = 5, dispKernel = c(0.8, 0.5, 0.2), iniMatAge = 1, fullMatAge = 2,
               propaguleProd = 0.5, lddFreq = 0.01, lddMinDist = 5, lddMaxDist = 20,
               simulName = "bench")
p <- do.call(sv_params, values)

root <- tempfile("sporvel-spatraster-bench-")
dir.create(root)

# The CLI's inputs: the same layers as ASCII grids (the library's writer, no
# data as -9999) and a parameter file naming them, in a folder of their own.
cli_case <- function(case, with_barrier) {
  d <- file.path(root, paste0("cli-", case))
  dir.create(file.path(d, "inputs"), recursive = TRUE)
  dir.create(file.path(d, p$simulName))
  sv_write_grid(ini, file.path(d, "inputs", "iniDist.asc"))
  for (j in seq_len(nlyr(hs))) sv_write_grid(hs[[j]], file.path(d, "inputs", sprintf("hs%d.asc", j)))
  if (with_barrier) sv_write_grid(barrier, file.path(d, "inputs", "barrier.asc"))
  files <- list(nrRows = n, nrCols = n, envChgSteps = nlyr(hs), iniDist = "inputs/iniDist",
                hsMap = "inputs/hs", barrier = if (with_barrier) "inputs/barrier")
  sv_write_params(do.call(sv_params, c(values, files)), file.path(d, "params.txt"))
  d
}

run_cli <- function(d) {
  old <- setwd(d)
  on.exit(setwd(old))
  status <- system2(cli, c("migrate", "params.txt", "--seed", seed, "--threads", threads),
                    stdout = FALSE)
  if (status != 0L) stop("sporvel migrate failed in ", d, call. = FALSE)
}
run_r <- function(with_barrier) {
  sv_migrate(p, ini, hs, if (with_barrier) barrier else FALSE, dir = tempfile(tmpdir = root),
             seed = seed, verbose = FALSE, progress = FALSE)
}
wall <- function(f) {
  gc(FALSE)
  system.time(f())[["elapsed"]]
}

# The name of what differs when the R run wrote a file (it writes its outputs
# into its folder) and its bytes are not those of the CLI's.
same_files <- function(r_file, cli_file, what) {
  if (length(r_file) != 1L || !file.exists(r_file)) return(NULL)
  if (!identical(unname(tools::md5sum(r_file)), unname(tools::md5sum(cli_file)))) what
}

# The R run's results against the CLI's files: statistics, summary less
# its runTime (whole seconds of each run's own clock), the final grid's cells
# and georeference, and the bytes of the statistics and final grid files.
check_same <- function(run, d, case) {
  out <- file.path(d, p$simulName, p$simulName)
  stats <- utils::read.table(paste0(out, "_stats.txt"), header = TRUE)
  r_stats <- run$stats[setdiff(names(run$stats), "replicate")]
  summary <- utils::read.table(paste0(out, "_summary.txt"), header = TRUE)
  r_summary <- run$summary[setdiff(names(run$summary), "replicate")]
  keep <- setdiff(names(summary), "runTime")
  final <- sv_read_grid(paste0(out, "_raster.asc"), as = "SpatRaster")
  r_final <- run$final[[1]]
  problems <- c(
    if (!isTRUE(all.equal(r_stats, stats, check.attributes = FALSE, tolerance = 0))) "statistics",
    if (!isTRUE(all.equal(r_summary[keep], summary[keep], check.attributes = FALSE,
                          tolerance = 0))) "summary",
    if (!identical(as.vector(values(r_final, mat = FALSE)), as.vector(values(final, mat = FALSE))))
      "final grid's cells",
    if (!isTRUE(all.equal(as.vector(ext(r_final)), as.vector(ext(final)), tolerance = 0)))
      "final grid's extent",
    same_files(run$files$outputs[[1]]$stats, paste0(out, "_stats.txt"), "statistics file"),
    same_files(run$files$outputs[[1]]$final, paste0(out, "_raster.asc"), "final grid's file"))
  if (length(problems) > 0L) {
    stop(case, ": sv_migrate() and sporvel migrate differ in the ",
         paste(problems, collapse = ", "), call. = FALSE)
  }
  run$summary$occupiedCount[1]
}

load_average <- function() {
  if (!file.exists("/proc/loadavg")) return("unknown")
  paste(strsplit(readLines("/proc/loadavg"), " ")[[1]][1:3], collapse = " ")
}
cat(sprintf("%d x %d cells, %d suitability layers x %d dispersal steps, %d thread%s, median of %d; load average %s\n\n",
            n, n, nlyr(hs), p$dispSteps, threads, if (threads == 1L) "" else "s", repeats,
            load_average()))

cases <- list(list(name = "no barrier", barrier = FALSE), list(name = "barrier", barrier = TRUE))
rows <- list()
for (case in cases) {
  d <- cli_case(gsub(" ", "-", case$name), case$barrier)
  # A first call of each, untimed: the files in the system's cache, the
  # package's code loaded; and the check that both give the same run.
  run_cli(d)
  occupied <- check_same(run_r(case$barrier), d, case$name)
  times <- vapply(seq_len(repeats), function(i) {
    c(wall(function() run_r(case$barrier)), wall(function() run_cli(d)))
  }, double(2))
  rows[[length(rows) + 1L]] <- data.frame(
    case = case$name, occupied = occupied, r = median(times[1, ]), cli = median(times[2, ]),
    r_range = sprintf("%.3f-%.3f", min(times[1, ]), max(times[1, ])),
    cli_range = sprintf("%.3f-%.3f", min(times[2, ]), max(times[2, ])))
}
tab <- do.call(rbind, rows)
cat("| inputs | final occupied | sv_migrate() s | sporvel migrate s | R / CLI | same results |\n")
cat("|---|---:|---:|---:|---:|---|\n")
cat(sprintf("| 2000 x 2000, 3 layers, %s | %d | %.3f | %.3f | %.2f | yes |\n", tab$case,
            tab$occupied, tab$r, tab$cli, tab$r / tab$cli), sep = "")
cat("\nRanges over the repeats (s): ",
    paste(sprintf("%s: R %s, CLI %s", tab$case, tab$r_range, tab$cli_range), collapse = "; "),
    "\n", sep = "")

# Where the time of sv_migrate() goes (with the barrier): each function of
# the R path timed by a wrapper in the package's namespace (wall time, the
# calls inside a function included in its own), summed over `repeats` calls.
# Rprof would count the processor time of all threads, which overstates the
# threaded parts. A function missing from the code being measured shows as
# "-".
parts <- c(
  migration_layers = "the layers taken from terra and checked",
  check_migrate_inputs = "  of which the checks of their values",
  run_layers = "the layers handed to the library (converted once, in memory)",
  write_layers = "  of which grids written as files (none: the run records them)",
  record_crs = "  of which the CRS written beside the record",
  sv_write_params = "the parameter file written",
  write_run_record = "the run's record written (before and after the run)",
  native_call = "the library's run: the run, its record and outputs written",
  read_run = "the outputs read back into R")
top <- c("migration_layers", "run_layers", "sv_write_params", "write_run_record", "native_call",
         "read_run")
ns <- asNamespace("Sporvel")
spent <- setNames(double(length(parts)), names(parts))
originals <- list()
for (f in names(parts)) {
  if (!exists(f, envir = ns, inherits = FALSE)) {
    spent[[f]] <- NA
    next
  }
  originals[[f]] <- get(f, envir = ns)
  local({
    name <- f
    original <- originals[[f]]
    utils::assignInNamespace(name, function(...) {
      started <- proc.time()[["elapsed"]]
      on.exit(spent[[name]] <<- spent[[name]] + proc.time()[["elapsed"]] - started)
      original(...)
    }, "Sporvel")
  })
}
last <- NULL
t_total <- sum(vapply(seq_len(repeats), function(i) wall(function() last <<- run_r(TRUE)), double(1)))
for (f in names(originals)) utils::assignInNamespace(f, originals[[f]], "Sporvel")
per_call <- spent / repeats
t_call <- t_total / repeats
cat(sprintf("\nsv_migrate() with the barrier, %d calls, seconds a call (%.3f s in all):\n\n",
            repeats, t_call))
cat("| part | function | s | share |\n|---|---|---:|---:|\n")
for (f in names(parts)) {
  s <- per_call[[f]]
  cat(if (is.na(s)) sprintf("| %s | `%s` | - | - |\n", parts[[f]], f) else
        sprintf("| %s | `%s` | %.3f | %.0f%% |\n", parts[[f]], f, s, 100 * s / t_call))
}
rest <- t_call - sum(per_call[top], na.rm = TRUE)
cat(sprintf("| the rest (arguments, folder, lock, removing earlier outputs) | | %.3f | %.0f%% |\n",
            rest, 100 * rest / t_call))

# For comparison, the library alone on what that run wrote: the CLI on the
# run's own parameter file and grids as the run recorded them, and the
# library's reader alone on those grids (what reading them back
# as text costs; the run takes the grids it was handed instead where it can).
staged <- unlist(last$files[c("iniDist", "hsMaps", "barrier")])
if (length(staged) > 0L && all(file.exists(staged)) && file.exists(last$files$params)) {
  run_dir <- dirname(dirname(dirname(last$files$params)))
  rel <- substring(last$files$params, nchar(run_dir) + 2L)
  t_staged <- median(vapply(seq_len(repeats), function(i) wall(function() {
    old <- setwd(run_dir)
    on.exit(setwd(old))
    if (system2(cli, c("migrate", rel, "--seed", seed, "--threads", threads), stdout = FALSE) != 0L)
      stop("sporvel migrate failed on the staged files", call. = FALSE)
  }), double(1)))
  cat(sprintf("| for comparison: `sporvel migrate` on that run's staged files (median) | | %.3f | %.0f%% |\n",
              t_staged, 100 * t_staged / t_call))
  reader <- tryCatch(get("grid_io_alone", envir = ns), error = function(e) NULL)
  if (!is.null(reader)) {
    t_read <- median(vapply(seq_len(repeats), function(i) {
      wall(function() for (g in staged) reader(g, "read"))
    }, double(1)))
    cat(sprintf("| for comparison: the library's reader alone on the %d staged grids (median) | | %.3f | %.0f%% |\n",
                length(staged), t_read, 100 * t_read / t_call))
  }
}
unlink(root, recursive = TRUE)
