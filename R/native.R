# Calls into the library: console capture, seeding and failure reporting.

# Evaluates f() with everything the library prints through Rprintf captured;
# with verbose = TRUE the text is shown as it comes as well.
native_call <- function(f, verbose) {
  value <- NULL
  messages <- utils::capture.output(value <- f(), split = verbose)
  list(value = value, messages = messages)
}

# How the last call into the library ended: list(status = "ok", "failed" or
# "interrupted", message = its last line before the abort line, lines =
# the recent lines it printed).
native_status <- function() .Call(svr_status)

# Signals the failure of a native call as an R error of class sv_error, or
# sv_interrupt when the user stopped the run, as the library's status tells.
# The condition carries every line the library printed in `messages`.
native_failure <- function(what, messages, dir = NULL) {
  status <- native_status()
  if (identical(status$status, "interrupted")) {
    text <- sprintf("%s was interrupted by the user.", what)
    cls <- c("sv_interrupt", "sv_error", "error", "condition")
  } else {
    text <- sprintf("%s failed", what)
    text <- if (nzchar(status$message)) {
      paste0(text, ":\n  ", status$message)
    } else {
      paste0(text, " without a message.")
    }
    if (!is.null(dir)) text <- paste0(text, "\n(The file names are relative to ", dir, ".)")
    cls <- c("sv_error", "error", "condition")
  }
  stop(structure(class = cls, list(message = text, call = NULL, messages = messages,
                                   dir = dir, status = status)))
}

# The library's own message as an error of class sv_error: for the grid and
# parameter file readers and the grid writer, whose messages name the file.
library_error <- function(messages) {
  status <- native_status()
  text <- if (nzchar(status$message)) status$message else paste(messages, collapse = "\n")
  stop(structure(class = c("sv_error", "error", "condition"),
                 list(message = text, call = NULL, messages = messages, status = status)))
}

# Runs a .Call routine with what the library prints captured; returns its
# value, or signals the library's message when fails(value).
quiet_call <- function(f, fails) {
  # The grid reader and writer take their threads from the options too.
  apply_native_settings()
  value <- NULL
  messages <- utils::capture.output(value <- f())
  if (fails(value)) library_error(messages)
  value
}

# A seed for the library's generator: drawn from R's generator when NULL, so
# that set.seed() makes runs reproducible.
resolve_seed <- function(seed) {
  if (is.null(seed)) return(sample.int(int_max, 1L) - 1L)
  check_int(seed, "seed", 0L)
}

set_native_seed <- function(seed) {
  invisible(.C("svSetSeed", as.integer(seed), PACKAGE = "Sporvel"))
}

# Makes the directory if needed and returns its absolute path.
prepare_dir <- function(dir, arg = "dir") {
  if (!is_file_name(dir) || !nzchar(dir)) stop_arg(arg, "must be a directory name.")
  if (!dir.exists(dir) && !dir.create(dir, recursive = TRUE, showWarnings = FALSE)) {
    stop(sprintf("Can't create the directory %s.", dir), call. = FALSE)
  }
  normalizePath(dir, winslash = "/", mustWork = TRUE)
}

# Runs f() with the working directory set to dir, restoring it afterwards
# (also on error or interrupt). The library composes its output names from
# short relative names, which keeps them within its 127-character limit
# whatever the length of dir.
in_dir <- function(dir, f) {
  old <- setwd(dir)
  on.exit(setwd(old))
  f()
}

# Runs f() with the library's generator fixed to seed; time seeding comes
# back afterwards whatever happens.
with_native_seed <- function(seed, f) {
  apply_native_settings()
  set_native_seed(seed)
  on.exit(set_native_seed(-1L))
  f()
}

# The library's grid reader (mode "read") or reader and writer ("write",
# to `out`) alone, on memory of their own: what the benchmark compares
# sv_read_grid() and sv_write_grid() with.
grid_io_alone <- function(file, mode = c("read", "write"), out = NULL) {
  mode <- match.arg(mode)
  apply_native_settings()
  .Call(svr_grid_io_alone, file, mode, out)
}
