# Calls into the library: console capture, seeding and failure reporting.

# Evaluates f() with everything the library prints through Rprintf captured;
# with verbose = TRUE the text is shown as it comes as well.
native_call <- function(f, verbose) {
  value <- NULL
  messages <- utils::capture.output(value <- f(), split = verbose)
  list(value = value, messages = messages)
}

# Progress lines of a run, left out of error messages.
progress_pattern <- paste0(
  "^(Running Sporvel simulation .*\\.|  [0-9]+\\.\\.\\.|",
  "All dispersal steps completed\\. Final output in progress\\.\\.\\.|",
  "Running the genetic clusters migration simulation\\.|done\\.)$"
)

# Signals the failure of a native call as an R error of class sv_error, or
# sv_interrupt when the user stopped the run. The condition carries every
# line the library printed in `messages`.
native_failure <- function(what, messages, dir = NULL) {
  problems <- messages[!grepl(progress_pattern, messages)]
  interrupted <- any(grepl("interrupted by the user", messages, fixed = TRUE))
  if (interrupted) {
    text <- sprintf("%s was interrupted by the user.", what)
    cls <- c("sv_interrupt", "sv_error", "error", "condition")
  } else {
    text <- sprintf("%s failed", what)
    text <- if (length(problems) > 0L) {
      paste0(text, ":\n", paste0("  ", problems, collapse = "\n"))
    } else {
      paste0(text, " without a message.")
    }
    if (!is.null(dir)) text <- paste0(text, "\n(The file names are relative to ", dir, ".)")
    cls <- c("sv_error", "error", "condition")
  }
  stop(structure(class = cls, list(message = text, call = NULL, messages = messages,
                                   dir = dir)))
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
