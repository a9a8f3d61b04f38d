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

without_run_time <- function(x) x[names(x) != "runTime"]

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

  # The shell's table holds the same lines.
  shell <- run_command(script, c("gather", array_dir))
  expect_identical(shell$status, 0L)
  table <- utils::read.delim(text = shell$out, stringsAsFactors = FALSE)
  expect_identical(without_run_time(table),
                   without_run_time(gathered[setdiff(names(gathered), c("folder", "replicate"))]))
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
  partial <- sv_gather(scen, missing = "na")
  expect_identical(partial$task, 1:4)
  expect_identical(is.na(partial$occupiedCount), c(FALSE, TRUE, FALSE, TRUE))
  expect_identical(sv_gather(scen, tasks = c(3, 1))$simulName, c("scen3", "scen1"))
  expect_error(sv_gather(file.path(scen, "nothing")), "'dir' must be an existing folder")
  expect_error(sv_gather(file.path(scen, "scen1")), "No parameter files")
})
