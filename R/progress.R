# Progress of a run, reported per dispersal step through progressr.

# Runs the library's svMigrate on the parameter file of the working
# directory (with the input grids of `inputs`, see run_layers(), the
# holder of final grids `finals`, the output folder's lock `lock` and
# `record`, see run_migration()). With progress and progressr at hand, every dispersal step is
# reported to a progressor (silent without a handler); the report comes from
# inside the library, which R's glue makes safe against errors and
# interrupts raised by the handlers. The report must not call the library.
# With `show`, the reports are shown whether or not the session is
# interactive: progressr's own handlers are off by default in Rscript.
run_svmigrate <- function(params, progress, file = param_file_name, inputs = NULL, finals = NULL,
                          lock = NULL, show = FALSE, record = FALSE) {
  if (show && progress && has_pkg("progressr")) {
    return(progressr::with_progress(run_svmigrate(params, progress, file, inputs, finals, lock,
                                                  record = record), enable = TRUE))
  }
  if (!progress || !has_pkg("progressr")) {
    return(.C("svMigrate", file, result = integer(1), PACKAGE = "Sporvel")$result)
  }
  n_steps <- max(0L, params$replicateNb) * params$envChgSteps * params$dispSteps
  p <- progressr::progressor(steps = n_steps)
  start <- Sys.time()
  done <- 0L
  report <- function(stepID, occupied) {
    done <<- done + 1L
    elapsed <- as.double(difftime(Sys.time(), start, units = "secs"))
    # An interrupt here stops the run as the library's own check does.
    tryCatch({
      p(sprintf("step %d: %d cells occupied, about %s left", stepID, occupied,
                format_duration(elapsed / done * (n_steps - done))))
      TRUE
    }, interrupt = function(e) FALSE)
  }
  .Call(svr_migrate_progress, file, report, inputs, finals, lock, record)
}

format_duration <- function(seconds) {
  if (seconds < 60) return(sprintf("%.0f s", seconds))
  if (seconds < 3600) return(sprintf("%.0f min", seconds / 60))
  sprintf("%.1f h", seconds / 3600)
}
