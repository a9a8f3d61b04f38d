# The job-array script outside Slurm: which task it runs, and what its gather
# reports. A stand-in for the tool records its arguments, and summaries are
# written by hand, so no cluster and no build of the tool is needed.

array_script <- function() {
  skip_on_os("windows")
  script <- system.file("scripts", "sporvel-array.sh", package = "Sporvel")
  expect_true(nzchar(script))
  script
}

run_script <- function(args, env = character()) {
  out <- suppressWarnings(system2("env", c(env, "bash", array_script(), args),
                                  stdout = TRUE, stderr = TRUE))
  status <- attr(out, "status")
  list(status = if (is.null(status)) 0L else status, out = out)
}

# A scenario folder of `tasks` parameter files; task t names folder scen<t>
# and has reps[t] replicates.
scenario_dir <- function(reps) {
  dir <- tempfile("array-")
  dir.create(dir)
  for (t in seq_along(reps)) {
    writeLines(c("nrRows 2", "nrCols 2", sprintf("simulName scen%d", t),
                 sprintf("replicateNb %d", reps[t])),
               file.path(dir, sprintf("params_%d.txt", t)))
  }
  dir
}

write_summary <- function(dir, t, name, value = 1L) {
  folder <- file.path(dir, sprintf("scen%d", t))
  dir.create(folder, showWarnings = FALSE)
  writeLines(c("simulName\tiniCount", sprintf("%s\t%d", name, value)),
             file.path(folder, paste0(name, "_summary.txt")))
}

test_that("a task number is decimal, with or without leading zeros", {
  dir <- scenario_dir(rep(1L, 10))
  tool <- file.path(dir, "tool.sh")
  writeLines(c("#!/bin/sh", "echo \"args: $*\""), tool)
  Sys.chmod(tool, "755")
  cases <- list(c("10", "params_10.txt --seed 10 --overwrite"),
                c("010", "params_10.txt --seed 10 --overwrite"),
                c("08", "params_8.txt --seed 8 --overwrite"),
                c("9", "params_9.txt --seed 9 --overwrite"))
  for (case in cases) {
    r <- run_script(c(dir, case[1]), paste0("SPORVEL=", tool))
    expect_identical(r$status, 0L, info = case[1])
    expect_identical(tail(r$out, 1), paste("args: migrate", case[2]), info = case[1])
  }
  # A base is added in decimal too.
  r <- run_script(c(dir, "07"), c(paste0("SPORVEL=", tool), "SPORVEL_SEED_BASE=100"))
  expect_identical(tail(r$out, 1), "args: migrate params_7.txt --seed 107 --overwrite")
  for (bad in c("x", "1e1", "-1", "11")) {
    expect_identical(run_script(c(dir, bad), paste0("SPORVEL=", tool))$status, 2L, info = bad)
  }
})

test_that("gather names what is missing or left over and fails when anything is missing", {
  dir <- scenario_dir(c(1L, 3L))
  write_summary(dir, 1, "scen1", 7L)
  write_summary(dir, 2, "scen21", 1L)
  write_summary(dir, 2, "scen23", 3L)
  # Left from an earlier run of task 2 with more replicates.
  write_summary(dir, 2, "scen24", 4L)
  r <- run_script(c("gather", dir))
  expect_identical(r$status, 1L)
  expect_true(any(grepl("task 2: no summary of replicate scen22 in", r$out, fixed = TRUE)))
  expect_true(any(grepl("scen2/scen24_summary.txt is not a replicate of the last run (replicateNb 3)",
                        r$out, fixed = TRUE)))
  rows <- r$out[grepl("^(task\t|[0-9])", r$out)]
  expect_identical(rows, c("task\tsimulName\tiniCount", "1\tscen1\t7", "2\tscen21\t1",
                           "2\tscen23\t3"))

  # Complete: status 0 and no message; the left-over file is still named.
  write_summary(dir, 2, "scen22", 2L)
  r <- run_script(c("gather", dir))
  expect_identical(r$status, 0L)
  expect_identical(sum(grepl("^task [0-9]+:", r$out)), 1L)
  unlink(file.path(dir, "scen2", "scen24_summary.txt"))
  r <- run_script(c("gather", dir))
  expect_identical(r$status, 0L)
  expect_identical(r$out, c("task\tsimulName\tiniCount", "1\tscen1\t7", "2\tscen21\t1",
                            "2\tscen22\t2", "2\tscen23\t3"))
})

test_that("gather takes every task's parameter file, in numeric order, gaps and all", {
  dir <- scenario_dir(rep(1L, 10))
  # Only tasks 1, 8 and 10 are left; 10 comes after 8, not before 2.
  unlink(file.path(dir, sprintf("params_%d.txt", c(2:7, 9))))
  for (t in c(10, 1, 8)) write_summary(dir, t, sprintf("scen%d", t), t)
  r <- run_script(c("gather", dir))
  expect_identical(r$status, 0L, info = paste(r$out, collapse = "\n"))
  expect_identical(r$out, c("task\tsimulName\tiniCount", "1\tscen1\t1", "8\tscen8\t8",
                            "10\tscen10\t10"))
  # A task without summaries in a gap's place is still reported.
  writeLines(c("simulName scen5", "replicateNb 2"), file.path(dir, "params_5.txt"))
  r <- run_script(c("gather", dir))
  expect_identical(r$status, 1L)
  expect_identical(r$out[grepl("^[0-9]", r$out)], c("1\tscen1\t1", "8\tscen8\t8", "10\tscen10\t10"))
  expect_true(any(grepl("task 5: no summary of replicate scen51 in", r$out, fixed = TRUE)))
  expect_true(any(grepl("task 5: no summary of replicate scen52 in", r$out, fixed = TRUE)))
  # Other names are not tasks' files; a folder without any fails.
  empty <- tempfile("array-")
  dir.create(empty)
  for (name in c("params_.txt", "params_x.txt", "params_1.txt.bak", "params.txt")) {
    writeLines("simulName scen1", file.path(empty, name))
  }
  r <- run_script(c("gather", empty))
  expect_identical(r$status, 1L)
  expect_identical(as.character(r$out), sprintf("No parameter files params_<task>.txt in %s.", empty))
})
