# The thread count and the input cache, set by options, change no output.

# The bytes of every output file but the summaries (their run times) and
# the staged parameters, by path.
run_files <- function(dir) {
  files <- sort(list.files(dir, recursive = TRUE))
  files <- files[!grepl("_summary\\.txt$|params|\\.rds$", files)]
  stats::setNames(unname(tools::md5sum(file.path(dir, files))), files)
}

# Seconds of CPU spent by the process's other threads so far: the process's
# time (every thread's, those ended too) less its main thread's. NULL where
# the system does not tell a thread's own time.
helper_cpu <- function() {
  main <- sprintf("/proc/self/task/%d/schedstat", Sys.getpid())
  if (!file.exists(main)) return(NULL)
  pt <- proc.time()
  all <- pt[["user.self"]] + pt[["sys.self"]]
  c(all = all, helpers = all - as.numeric(strsplit(readLines(main), " ")[[1]][1]) / 1e9)
}

# A square landscape of n x n cells: each sweep and grid file of 700 x 700
# is worth four threads' parts (a part is at least 65536 cells), where the
# 12 x 15 landscape stays on one thread. Occupied cells scattered over the
# whole grid (one in 23) make every step's sweeps work.
big_landscape <- function(n, scattered = FALSE) {
  ini <- matrix(0L, n, n)
  if (scattered) ini[seq(1L, n * n, by = 23L)] <- 1L else ini[300:400, 300:400] <- 1L
  ini[1:20, 1:20] <- NA
  hs <- lapply(1:3, function(j) {
    m <- matrix(as.integer(pmin(1000, 250 * j + (row(ini) * 7L + col(ini)) %% 700)), n)
    m[1:20, 1:20] <- NA
    m[n, n] <- 0L  # a cell where populations can be lost, so that the inputs do not warn
    m
  })
  bar <- matrix(0L, n, n)
  bar[-(340:350), 450] <- 1L
  list(iniDist = ini, hsMaps = hs, barrier = bar)
}
big_params <- function(...) {
  sv_params(dispKernel = c(1, 0.5), iniMatAge = 1, fullMatAge = 2, propaguleProd = 0.5,
            lddFreq = 0.1, lddMinDist = 2, lddMaxDist = 4, simulName = "big", ...)
}

# Runs with the two options set; the outputs and the CPU time of the run:
# all its threads', and that of threads other than R's.
run_with <- function(land, p, threads, cache = NULL) {
  old <- options(Sporvel.threads = threads, Sporvel.cache_mb = cache)
  on.exit(options(old))
  dir <- scratch_dir()
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  before <- helper_cpu()
  run <- sv_migrate(p, land$iniDist, land$hsMaps, land$barrier, dir = dir, seed = 11)
  used <- helper_cpu() - before
  list(files = run_files(dir), summary = without_run_time(run$summary), cpu = used,
       helper_share = used[["helpers"]] / used[["all"]])
}

test_that("outputs are the same for every thread count and cache budget", {
  land <- big_landscape(700L)
  p <- big_params(dispSteps = 6, fullOutput = TRUE)
  reference <- run_with(land, p, 1L, 0L)
  # The five recorded inputs, the step grids, the final grid and statistics.
  expect_length(reference$files, 5L + 18L + 2L)
  expect_gt(reference$summary$totColonized, 1000L)
  runs <- list(two = run_with(land, p, 2L, 64L), four = run_with(land, p, 4L, 64L),
               defaults = run_with(land, p, NULL, NULL))
  for (k in names(runs)) {
    expect_identical(runs[[k]][c("files", "summary")], reference[c("files", "summary")], info = k)
  }
  # One thread keeps all the work, the checks and record of the inputs
  # included, on R's thread.
  skip_if(is.null(helper_cpu()), "no thread times on this system")
  expect_lt(reference$helper_share, 0.04)
})

test_that("two and four threads share a run's work, one keeps it on R's thread", {
  skip_if(is.null(helper_cpu()), "no thread times on this system")
  # Inputs as grid files, which are staged without writing, and no step
  # grids (whose writing has a thread of its own): the other threads' time
  # is then only that of the sweeps and grid files the thread count splits.
  # What a helper did is its own CPU time, however busy the machine; the
  # share of all would fall with the time R's thread spends waiting.
  land <- big_landscape(1000L, scattered = TRUE)
  d <- scratch_dir()
  files <- file.path(d, c("ini.asc", "hs1.asc", "hs2.asc", "barrier.asc"))
  grids <- c(list(land$iniDist), land$hsMaps[1:2], list(land$barrier))
  for (i in seq_along(files)) sv_write_grid(grids[[i]], files[i])
  land <- list(iniDist = files[1], hsMaps = files[2:3], barrier = files[4])
  p <- big_params(dispSteps = 30, envChgSteps = 2)
  runs <- lapply(list(one = 1L, two = 2L, four = 4L), function(t) run_with(land, p, t))
  for (k in c("two", "four")) expect_identical(runs[[k]]$files, runs$one$files, info = k)
  work <- runs$one$cpu[["all"]]
  # The process's time is sampled by the tick, the main thread's exactly:
  # a few ticks apart even when no other thread ran.
  expect_lt(abs(runs$one$cpu[["helpers"]]), 0.15 * work + 0.02)
  for (k in c("two", "four")) {
    expect_gt(runs[[k]]$cpu[["helpers"]], 0.08 * work, label = paste(k, "threads' helpers"))
  }
})

test_that("the grid reader and writer follow the thread option of their own call", {
  skip_if(is.null(helper_cpu()), "no thread times on this system")
  g <- sv_grid(big_landscape(1000L)$hsMaps[[1]])
  f <- file.path(scratch_dir(), "g.asc")
  cpu_of <- function(threads, f_call) {
    old <- options(Sporvel.threads = threads)
    on.exit(options(old))
    before <- helper_cpu()
    value <- f_call()
    list(value = value, cpu = helper_cpu() - before)
  }
  # Four threads first, so that a call that kept the last setting would use
  # them again.
  four <- cpu_of(4L, function() sv_write_grid(g, f))
  one <- cpu_of(1L, function() sv_write_grid(g, f))
  read_one <- cpu_of(1L, function() sv_read_grid(f))
  expect_identical(as.matrix(read_one$value), as.matrix(g))
  # The writer deals its jobs out as threads come free, so on a loaded
  # machine the calling thread may take most of them: some share is enough
  # to tell four threads from one, whose helpers take none.
  expect_gt(four$cpu[["helpers"]], 0.03 * four$cpu[["all"]])
  for (x in list(one, read_one)) expect_lt(abs(x$cpu[["helpers"]]), 0.15 * x$cpu[["all"]] + 0.02)
})

test_that("bad settings are refused before the run", {
  land <- small_landscape()
  old <- options(Sporvel.threads = 0L, Sporvel.cache_mb = getOption("Sporvel.cache_mb"))
  on.exit(options(old))
  expect_error(sv_migrate(small_params(), land$iniDist, land$hsMaps, dir = scratch_dir()),
               "Sporvel.threads")
  options(Sporvel.threads = NULL, Sporvel.cache_mb = -1)
  expect_error(sv_migrate(small_params(), land$iniDist, land$hsMaps, dir = scratch_dir()),
               "Sporvel.cache_mb")
})
