# Runs on a live Slurm cluster: an array job of the command-line tool, and
# sv_migrate_many() through future.batchtools. tools/slurm-cluster.sh starts
# a private one-node cluster and sets SPORVEL_SLURM=1 and SPORVEL_SLURM_DIR
# (a folder every job sees); tools/run-tests.sh also sets SPORVEL_CLI, the
# command-line tool. Without them these tests are skipped.

skip_unless_slurm <- function() {
  if (!identical(Sys.getenv("SPORVEL_SLURM"), "1")) {
    skip("no live Slurm cluster: run through tools/slurm-cluster.sh (SPORVEL_SLURM=1)")
  }
  if (Sys.which("sbatch") == "") skip("sbatch not on the PATH")
}

skip_unless_cli <- function() {
  cli <- Sys.getenv("SPORVEL_CLI")
  if (cli == "" || !file.exists(cli)) skip("SPORVEL_CLI does not name the command-line tool")
  normalizePath(cli)
}

# A fresh folder on the cluster's shared file system.
shared_dir <- function(name) {
  base <- Sys.getenv("SPORVEL_SLURM_DIR", tempdir())
  d <- tempfile(paste0(name, "-"), tmpdir = base)
  dir.create(d, recursive = TRUE)
  normalizePath(d)
}

# Four scenarios of the example landscape: each task its own parameter file
# (different long-distance frequency, one with step grids, one with two
# replicates) and its own output folder.
write_scenarios <- function(dir) {
  ex <- example_dir()
  file.copy(list.files(ex, pattern = "\\.asc$", full.names = TRUE), dir)
  p <- sv_read_params(file.path(ex, "example_params.txt"))
  for (t in 1:4) {
    q <- p
    q$simulName <- sprintf("scen%d", t)
    q$lddFreq <- c(0, 0.05, 0.1, 0.2)[t]
    q$fullOutput <- t == 2
    q$replicateNb <- if (t == 4) 2L else 1L
    sv_write_params(q, file.path(dir, sprintf("params_%d.txt", t)))
  }
}

# Every output file's bytes by relative path; a summary line's last field,
# runTime, is wall-clock seconds and so left out.
output_bytes <- function(dir) {
  files <- list.files(dir, pattern = "^scen[0-9]+$", full.names = TRUE)
  files <- list.files(files, full.names = TRUE)
  bytes <- lapply(files, function(f) {
    b <- readBin(f, "raw", file.size(f))
    if (grepl("_summary\\.txt$", f)) {
      lines <- strsplit(rawToChar(b), "\n", fixed = TRUE)[[1]]
      b <- charToRaw(paste(sub("\t[0-9]+$", "\t", lines), collapse = "\n"))
    }
    b
  })
  stats::setNames(bytes, substring(files, nchar(dir) + 2L))
}

run_command <- function(command, args, timeout = 300) {
  out <- suppressWarnings(system2(command, args, stdout = TRUE, stderr = TRUE, timeout = timeout))
  status <- attr(out, "status")
  list(status = if (is.null(status)) 0L else status, out = out)
}

test_that("an array job of the tool gives the files and table of the same runs made in turn", {
  skip_unless_slurm()
  cli <- skip_unless_cli()
  script <- system.file("scripts", "sporvel-array.sh", package = "Sporvel")
  expect_true(nzchar(script))
  array_dir <- shared_dir("array")
  seq_dir <- shared_dir("sequential")
  write_scenarios(array_dir)
  write_scenarios(seq_dir)

  # --wait: sbatch returns when every task has ended, with status 0 only
  # when all of them succeeded.
  job <- run_command("env", c(paste0("SPORVEL=", cli), "sbatch", "--wait", "--array=1-4",
                              "--time=5", "--mem=300M",
                              sprintf("--output=%s/task_%%a.log", array_dir), script, array_dir))
  expect_identical(job$status, 0L, info = paste(job$out, collapse = "\n"))
  logs <- vapply(1:4, function(t) paste(readLines(file.path(array_dir, sprintf("task_%d.log", t))),
                                        collapse = "\n"), "")
  for (t in 1:4) {
    expect_match(logs[t], sprintf("task %d: .* migrate params_%d.txt --seed %d", t, t, t))
  }
  expect_match(logs, "All dispersal steps completed")

  # The same runs, one after another, without the scheduler or the script.
  old <- setwd(seq_dir)
  on.exit(setwd(old), add = TRUE)
  for (t in 1:4) {
    dir.create(sprintf("scen%d", t))
    run <- run_command(cli, c("migrate", sprintf("params_%d.txt", t), "--seed", t))
    expect_identical(run$status, 0L, info = paste(run$out, collapse = "\n"))
  }
  setwd(old)

  array_files <- output_bytes(array_dir)
  # Statistics, summary and final grid of each replicate (two in scen4), and
  # scen2's 4 x 5 step grids.
  expect_length(array_files, 3 + (3 + 20) + 3 + 2 * 3)
  expect_identical(array_files, output_bytes(seq_dir))

  gathered <- sv_gather(array_dir)
  expect_identical(gathered$task, c(1L, 2L, 3L, 4L, 4L))
  expect_identical(gathered$replicate, c(1L, 1L, 1L, 1L, 2L))
  expect_identical(gathered$simulName, c("scen1", "scen2", "scen3", "scen41", "scen42"))
  expect_identical(without_run_time(gathered), without_run_time(sv_gather(seq_dir)))
  expect_true(all(gathered$totLDDsuccess[-1] > 0))

  # The script outside Slurm runs the task it is given, the same way.
  by_hand <- shared_dir("by-hand")
  write_scenarios(by_hand)
  run <- run_command("env", c(paste0("SPORVEL=", cli), script, by_hand, "2"))
  expect_identical(run$status, 0L, info = paste(run$out, collapse = "\n"))
  expect_identical(output_bytes(by_hand), array_files[startsWith(names(array_files), "scen2/")])
  for (args in list(by_hand, c(by_hand, "x"), c(by_hand, "9"), c("gather", seq_dir, "x"))) {
    bad <- run_command("env", c(paste0("SPORVEL=", cli), script, args))
    expect_identical(bad$status, 2L, info = paste(args, collapse = " "))
  }

  # The shell's table holds the same lines.
  shell <- run_command(script, c("gather", array_dir))
  expect_identical(shell$status, 0L)
  table <- utils::read.delim(text = shell$out, stringsAsFactors = FALSE)
  expect_identical(without_run_time(table),
                   without_run_time(gathered[setdiff(names(gathered),
                                                     c("folder", "replicate", "status"))]))
})

test_that("gathering names a task without a summary, or gives it a row of NA", {
  scen <- scratch_dir()
  write_scenarios(scen)
  for (t in c(1, 3)) {
    run_dir <- scratch_dir()
    sv_migrate(file.path(scen, sprintf("params_%d.txt", t)), dir = run_dir, seed = t,
               verbose = FALSE)
    file.copy(file.path(run_dir, sprintf("scen%d", t)), scen, recursive = TRUE)
  }
  expect_error(sv_gather(scen), "Task 2 has no summary in .*scen2")
  expect_warning(partial <- sv_gather(scen, missing = "na"),
                            "3 replicates have no summary: scen2 \\(task 2\\), scen41 \\(task 4\\), scen42")
  # A row for every replicate that the parameter files ask for (task 4 has
  # two); a row without a summary is no replicate's, and says so.
  expect_identical(partial$task, c(1:4, 4L))
  expect_identical(is.na(partial$occupiedCount), c(FALSE, TRUE, FALSE, TRUE, TRUE))
  expect_identical(partial$replicate, c(1L, NA, 1L, NA, NA))
  expect_identical(partial$status, c("ok", "missing", "ok", "missing", "missing"))
  expect_identical(partial$simulName, c("scen1", "scen2", "scen3", "scen41", "scen42"))
  expect_identical(partial$folder, sprintf("scen%d", c(1:4, 4L)))
  expect_identical(sv_gather(scen, tasks = c(3, 1))$simulName, c("scen3", "scen1"))
  expect_error(sv_gather(file.path(scen, "nothing")), "'dir' must be an existing folder")
  expect_error(sv_gather(file.path(scen, "scen1")), "No parameter files")
})

test_that("gathering reports replicates missing from a task and leaves out older ones", {
  scen <- scratch_dir()
  land <- small_landscape()
  # An earlier run of the folder with five replicates, then one with three
  # that was stopped after its second.
  sv_migrate(small_params(replicateNb = 5), land$iniDist, land$hsMaps, dir = scen, seed = 3,
             verbose = FALSE)
  run <- sv_migrate(small_params(replicateNb = 3), land$iniDist, land$hsMaps, dir = scen,
                    seed = 4, verbose = FALSE, overwrite = TRUE)
  sv_write_params(run$params, file.path(scen, "params_1.txt"))
  unlink(file.path(scen, "small", "small3_summary.txt"))
  writeLines(readLines(file.path(scen, "small", "small1_summary.txt")),
             file.path(scen, "small", "small4_summary.txt"))
  writeLines(readLines(file.path(scen, "small", "small1_summary.txt")),
             file.path(scen, "small", "small5_summary.txt"))
  expect_error(sv_gather(scen), "Task 1 has no summary of replicate small3 in .*small")
  warnings <- character(0)
  gathered <- withCallingHandlers(sv_gather(scen, missing = "na"), warning = function(w) {
    warnings <<- c(warnings, conditionMessage(w))
    invokeRestart("muffleWarning")
  })
  expect_identical(gathered$replicate, c(1L, 2L, NA))
  expect_identical(gathered$status, c("ok", "ok", "missing"))
  expect_identical(gathered$simulName, paste0("small", 1:3))
  expect_identical(gathered$occupiedCount[1:2], run$summary$occupiedCount[1:2])
  expect_length(warnings, 2L)
  expect_match(warnings[1], "Left out 2 summaries of replicates beyond .*small/small4_summary.txt, small/small5_summary.txt")
  expect_match(warnings[2], "1 replicate has no summary: small3 \\(task 1\\)")
})

test_that("replicates are gathered in number order, 10 and 11 after 9", {
  scen <- scratch_dir()
  land <- small_landscape()
  run <- sv_migrate(small_params(replicateNb = 11), land$iniDist, land$hsMaps, dir = scen,
                    seed = 3, verbose = FALSE)
  sv_write_params(run$params, file.path(scen, "params_1.txt"))
  gathered <- sv_gather(scen)
  expect_identical(gathered$replicate, 1:11)
  expect_identical(gathered$simulName, paste0("small", 1:11))
  expect_identical(gathered$occupiedCount, run$summary$occupiedCount)
})

# A plan of Slurm jobs from the package's template; every job asks for one
# core, so the node's CPUs are that many job slots. `setup`: shell lines
# every job runs before R.
slurm_plan <- function(memory, shared, setup = NULL) {
  options(future.cache.path = file.path(shared, ".future"))
  future::plan(future.batchtools::batchtools_slurm,
               template = system.file("templates", "slurm.tmpl", package = "Sporvel"),
               resources = list(time = 5, memory = memory, cores = 1, partition = "main",
                                setup = setup),
               workers = 16)
}

# Job setup lines that make a meeting point in `dir`: a job marks its start
# there, waits (two minutes at most) until another job has started too, and
# marks that it met one. A job that met another was running when the other
# started.
meeting_setup <- function(dir) {
  d <- shQuote(dir)
  started <- sprintf("$(ls %s | grep -c '^started')", d)
  c(sprintf("touch %s/started.$SLURM_JOB_ID", d),
    sprintf("for i in $(seq 1200); do [ %s -ge 2 ] && break; sleep 0.1; done", started),
    sprintf("if [ %s -ge 2 ]; then touch %s/met.$SLURM_JOB_ID; fi", started, d))
}

test_that("runs as Slurm jobs equal the sequential runs with the same seeds", {
  skip_unless_slurm()
  skip_if_not_installed("future.batchtools")
  skip_if_not_installed("future.apply")
  shared <- shared_dir("many")
  old_plan <- future::plan()
  old_options <- options(future.cache.path = NULL)
  on.exit({
    future::plan(old_plan)
    options(old_options)
  }, add = TRUE)
  land <- small_landscape()

  future::plan(future::sequential)
  set.seed(11)
  sequential <- sv_migrate_many(small_params(), land$iniDist, land$hsMaps, land$barrier, n = 8,
                                dir = scratch_dir(), replicateNb = 2)

  meet <- file.path(shared, "meet")
  dir.create(meet)
  slurm_plan(memory = 400, shared, setup = meeting_setup(meet))
  on_slurm <- sv_migrate_many(small_params(), land$iniDist, land$hsMaps, land$barrier,
                              seeds = sequential$seeds, dir = file.path(shared, "runs"),
                              replicateNb = 2)
  expect_identical(run_outcome(on_slurm), run_outcome(sequential))
  expect_identical(nrow(on_slurm$summary), 16L)
  expect_true(all(is.na(on_slurm$summary$error)))
  # The outputs are where the jobs wrote them, on the shared file system.
  expect_true(all(file.exists(file.path(shared, "runs", sprintf("run%d", 1:8)))))
  # Each run was a job of its own, and every job met another: jobs ran side
  # by side (one at a time, the first would have met none).
  started <- sub("^started[.]", "", list.files(meet, "^started[.]"))
  expect_length(started, 8L)
  expect_setequal(sub("^met[.]", "", list.files(meet, "^met[.]")), started)

  # SpatRaster inputs: the jobs get the staged files, the results keep the
  # CRS, and nothing warns (future's check of random numbers included).
  skip_if_not_installed("terra")
  crs <- terra::crs("EPSG:32632")
  ini <- sv_as_raster(land$iniDist, crs = crs)
  hs <- terra::rast(lapply(land$hsMaps, sv_as_raster, crs = crs))
  expect_no_warning(rasters <- sv_migrate_many(small_params(), ini, hs, seeds = 1:2,
                                               dir = file.path(shared, "rasters")))
  future::plan(future::sequential)
  here <- sv_migrate_many(small_params(), ini, hs, seeds = 1:2, dir = scratch_dir())
  expect_identical(terra::crs(rasters$runs[[2]]$final[[1]]), crs)
  expect_identical(terra::values(rasters$runs[[2]]$final[[1]]),
                   terra::values(here$runs[[2]]$final[[1]]))
})

test_that("a job killed by the scheduler is reported in its row and the others complete", {
  skip_unless_slurm()
  skip_if_not_installed("future.batchtools")
  shared <- shared_dir("killed")
  old_plan <- future::plan()
  old_options <- options(future.cache.path = NULL)
  on.exit({
    future::plan(old_plan)
    options(old_options)
  }, add = TRUE)

  # Inputs as files named by each parameter set: two small landscapes and
  # one of 16 million cells, whose run holds more than twice the jobs'
  # memory from its start to its end: two replicates of 99 dispersal steps,
  # over ten seconds, where the scheduler samples memory every second.
  land <- small_landscape(steps = 1L)
  sv_write_grid(land$iniDist, file.path(shared, "small_ini.asc"))
  sv_write_grid(land$hsMaps[[1]], file.path(shared, "small_hs1.asc"))
  n <- 4000L
  header <- sprintf("ncols %d\nnrows %d\nxllcorner 0\nyllcorner 0\ncellsize 1\nNODATA_value -9999",
                    n, n)
  writeLines(c(header, rep(paste(rep("1", n), collapse = " "), n)),
             file.path(shared, "big_ini.asc"))
  # (A last row of 0, where populations can be lost, so that the inputs do
  # not warn.)
  writeLines(c(header, rep(paste(rep("1000", n), collapse = " "), n - 1L),
               paste(rep("0", n), collapse = " ")),
             file.path(shared, "big_hs1.asc"))
  small <- small_params(iniDist = file.path(shared, "small_ini"),
                        hsMap = file.path(shared, "small_hs"), envChgSteps = 1L)
  big <- Sporvel:::update_params(small_params(iniDist = file.path(shared, "big_ini"),
                                              hsMap = file.path(shared, "big_hs"),
                                              envChgSteps = 1L, replicateNb = 2L),
                                 list(dispSteps = 99L))

  slurm_plan(memory = 200, shared)
  runs <- sv_migrate_many(list(small, big, small), seeds = c(5, 6, 7),
                          dir = file.path(shared, "runs"))
  expect_identical(is.na(runs$summary$error), c(TRUE, FALSE, TRUE))
  expect_match(runs$summary$error[2], "ended without a result: .*memory", ignore.case = TRUE)
  expect_null(runs$runs[[2]])
  expect_true(is.na(runs$summary$occupiedCount[2]))
  future::plan(future::sequential)
  for (i in c(1, 3)) {
    alone <- sv_migrate(small, dir = scratch_dir(), seed = runs$seeds[i], verbose = FALSE)
    expect_identical(runs$runs[[i]]$stats, alone$stats)
  }
})

test_that("a lost job's row gives the scheduler's reason", {
  log <- function(...) {
    structure(class = c("FutureError", "error", "condition"), list(message = paste(
      "BatchtoolsExpiration: Future ('<none>') expired (registry path /x/.future/b1).. The last",
      "few lines of the logged output:\n### [bt]: Starting job [batchtools job.id=1]\n",
      paste(c(...), collapse = "\n")), call = NULL))
  }
  cases <- list(
    list(log("slurmstepd-node7: error: StepId=14.batch exceeded memory limit (310 > 262), being killed",
             "slurmstepd-node7: error: Exceeded job memory limit",
             "slurmstepd-node7: error: *** JOB 14 ON node7 CANCELLED AT 2026-12-20T14:49:51 ***",
             "slurmstepd-node7: error: Exceeded job memory limit"),
         paste("StepId=14.batch exceeded memory limit (310 > 262), being killed; Exceeded job",
               "memory limit; *** JOB 14 ON node7 CANCELLED AT 2026-12-20T14:49:51 ***")),
    list(log("slurmstepd: error: *** JOB 9 ON n1 CANCELLED AT 2026-12-20T10:00:00 DUE TO TIME LIMIT ***"),
         "*** JOB 9 ON n1 CANCELLED AT 2026-12-20T10:00:00 DUE TO TIME LIMIT ***"),
    list(log("### [bt]: Setting seed to 3 ..."),
         "BatchtoolsExpiration: Future ('<none>') expired (registry path /x/.future/b1).. The last few lines of the logged output:")
  )
  for (case in cases) {
    expect_identical(Sporvel:::job_failure_reason(case[[1]]),
                     paste0("The run's job ended without a result: ", case[[2]]))
  }
})

test_that("a calibration whose runs are Slurm jobs equals the sequential one with the same seed", {
  skip_unless_slurm()
  skip_if_not_installed("future.batchtools")
  skip_if_not_installed("future.apply")
  shared <- shared_dir("abc")
  old_plan <- future::plan()
  old_options <- options(future.cache.path = NULL)
  on.exit({
    future::plan(old_plan)
    options(old_options)
  }, add = TRUE)
  land <- small_landscape()
  observed <- data.frame(step = c(2, 4, 6), occupied = c(12, 20, 30))
  calibrate <- function() {
    set.seed(5)
    sv_calibrate(small_params(), list(lddFreq = c(0, 0.5), lddMinDist = c(1, 3)), observed,
                 land$iniDist, land$hsMaps, land$barrier, particles = 12, generations = 2,
                 chunkSize = 8)
  }
  future::plan(future::sequential)
  sequential <- calibrate()
  slurm_plan(memory = 400, shared)
  on_slurm <- calibrate()
  expect_identical(on_slurm$posterior, sequential$posterior)
  expect_identical(on_slurm$generations, sequential$generations)
  expect_true(all(on_slurm$posterior$lddMinDist %in% 1:3))
})
