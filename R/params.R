# The parameter set of a migration run, its parameter file writer and reader.

# The library's parameter table (key, type, required, default, lower, upper,
# above, checked, choices, message), in the order a parameter file is
# written, each continuation after the key that gives its count. Defaults
# and ranges come from it; the checks and their messages are R's own.
param_table <- local({
  table <- NULL
  function() {
    if (is.null(table)) {
      t <- .Call(svr_param_table)
      names(t$default) <- names(t$choices) <- t$key
      table <<- t
    }
    table
  }
})

# The keywords of the parameter file's lines (continuations aside), and the
# keys without which the library refuses a parameter file.
param_keywords <- function() with(param_table(), key[type != "numbers"])
required_keywords <- function() with(param_table(), key[required & type != "numbers"])

# The library's default of an optional key.
param_default <- function(key) param_table()$default[[key]]

# The range of a key as check_int() and check_real() take it: the table's,
# held within R's integers for whole numbers.
param_range <- function(key) {
  t <- param_table()
  i <- match(key, t$key)
  r <- c(t$lower[i], t$upper[i])
  if (t$type[i] == "whole") r <- pmin(pmax(r, -int_max), int_max)
  r
}

# The model's codes (svr_state_codes): state codes, the values of the input
# grids, the longest file name, the names of the state classes.
model_codes <- local({
  codes <- NULL
  function() {
    if (is.null(codes)) codes <<- .Call(svr_state_codes)
    codes
  }
})

#' Parameter set of a migration run
#'
#' Builds and validates the parameters of a migration run: one argument per
#' keyword of the parameter file, plus the two continuation lines
#' (\code{dispKernel} and \code{propaguleProd}). Every value is checked in R,
#' so a bad value fails here with a message naming the argument rather than
#' later inside the library.
#'
#' The grid size (\code{nrRows}, \code{nrCols}), the input file names
#' (\code{iniDist}, \code{hsMap}) and \code{envChgSteps} may be left
#' \code{NULL}: \code{\link{sv_migrate}} fills them in from the grids it is
#' given. \code{\link{sv_write_params}} needs all of them.
#'
#' @param dispSteps Number of dispersal steps per environmental change step,
#'   1 to 99 (so that the state codes of the output grids stay unambiguous).
#' @param dispKernel Dispersal kernel: one probability (0 to 1) per distance
#'   class, from 1 cell up to the dispersal distance; or a function of the
#'   distance in map units, with \code{dispDist} in map units
#'   (\code{\link{sv_map_dist}}), which the run turns into those
#'   probabilities with \code{\link{sv_kernel}} and the grids' cell size.
#' @param iniMatAge Initial maturity age in dispersal steps (at least 1): the
#'   age from which an occupied cell sends seeds.
#' @param fullMatAge Full maturity age (at least \code{iniMatAge}): the age
#'   from which a cell produces seeds at the full rate.
#' @param propaguleProd Seed production probabilities (0 to 1) of the ages
#'   from \code{iniMatAge} to \code{fullMatAge - 1}: \code{fullMatAge -
#'   iniMatAge} values. When the two ages are equal every source produces
#'   seeds at the full rate, and \code{propaguleProd} may be left out (the
#'   parameter file then gets the one value 1 that the library expects).
#' @param envChgSteps Number of environmental change steps (habitat
#'   suitability grids), at least 1, with \code{envChgSteps * 100 +
#'   dispSteps} below 29900.
#' @param nrRows,nrCols Grid size in cells, at least 1 each.
#' @param iniDist Base name of the initial distribution grid (the library
#'   appends ".asc").
#' @param hsMap Base name of the habitat suitability grids (the library
#'   appends the step number and ".asc").
#' @param barrier Base name of the barrier grid, or \code{NULL} for none.
#' @param barrierType \code{"strong"} (default) or \code{"weak"}.
#' @param rcThreshold Reclassification threshold for suitability, 0 to 1000;
#'   0 (default) keeps the values as they are.
#' @param lddFreq Long-distance dispersal frequency, 0 (default, off) to 1.
#' @param lddMinDist,lddMaxDist Smallest and largest long-distance dispersal
#'   distance in cells (defaults 10 and 15); \code{lddMaxDist} must be above
#'   \code{lddMinDist}.
#' @param fullOutput Whether a grid is written after every dispersal step
#'   (default \code{FALSE}).
#' @param replicateNb Number of replicates (default 1); 0 or less runs none.
#' @param simulName Simulation name: the output directory and the stem of the
#'   output file names (default \code{"SporvelTest"}). One path component:
#'   no \code{/} or \code{\\}, not \code{.} or \code{..}.
#' @param dispDist Dispersal distance in cells; by default the length of
#'   \code{dispKernel}, which it must equal.
#'
#' @details The defaults of the optional keys are the library's: those that a
#' parameter file that leaves the key out gets (\code{param_default()} asks
#' the library for them), and the ranges checked here are the library's
#' too.
#'
#' Text values are single words of at most 127 characters, and so
#' are the file names the library composes from them (for example
#' \code{simulName/simulName_summary.txt}).
#'
#' @return An object of class \code{sv_params}: a list with one element per
#'   keyword and the elements \code{dispKernel} and \code{propaguleProd}.
#' @seealso \code{\link{sv_write_params}}, \code{\link{sv_read_params}},
#'   \code{\link{sv_migrate}}; \link{sv_inputs} on what \code{rcThreshold}
#'   does and why distances are in cells, \code{\link{sv_kernel}} for a kernel
#'   from a function of the distance
#' @examples
#' p <- sv_params(dispSteps = 5, dispKernel = c(0.8, 0.4, 0.1),
#'                iniMatAge = 1, fullMatAge = 3, propaguleProd = c(0.3, 0.7),
#'                lddFreq = 0.05, lddMinDist = 6, lddMaxDist = 12)
#' p
#' @export
sv_params <- function(dispSteps, dispKernel, iniMatAge, fullMatAge, propaguleProd = NULL,
                      envChgSteps = NULL, nrRows = NULL, nrCols = NULL, iniDist = NULL,
                      hsMap = NULL, barrier = NULL,
                      barrierType = param_default("barrierType"),
                      rcThreshold = param_default("rcThreshold"),
                      lddFreq = param_default("lddFreq"),
                      lddMinDist = param_default("lddMinDist"),
                      lddMaxDist = param_default("lddMaxDist"),
                      fullOutput = param_default("fullOutput"),
                      replicateNb = param_default("replicateNb"),
                      simulName = param_default("simulName"),
                      dispDist = length(dispKernel)) {
  for (arg in c("dispSteps", "dispKernel", "iniMatAge", "fullMatAge")) {
    if (do.call(missing, list(as.name(arg)))) stop_arg(arg, "is required.")
  }
  if (is.null(propaguleProd)) {
    if (!identical(iniMatAge, fullMatAge)) {
      stop_arg("propaguleProd", "is required when 'iniMatAge' and 'fullMatAge' differ.")
    }
    propaguleProd <- 1
  }
  p <- list(
    nrRows = nrRows, nrCols = nrCols, iniDist = iniDist, hsMap = hsMap, barrier = barrier,
    barrierType = barrierType, envChgSteps = envChgSteps, dispSteps = dispSteps,
    dispDist = dispDist, dispKernel = dispKernel, iniMatAge = iniMatAge,
    fullMatAge = fullMatAge, propaguleProd = propaguleProd, rcThreshold = rcThreshold,
    lddFreq = lddFreq, lddMinDist = lddMinDist, lddMaxDist = lddMaxDist,
    fullOutput = fullOutput, replicateNb = replicateNb, simulName = simulName
  )
  validate_params(p, complete = FALSE)
}

# Checks the values and returns the normalised set (whole numbers as
# integer). `keys` names the values to check, with every rule that involves
# one of them; NULL checks all. A set read from a parameter file is checked
# by the library's reader instead, so only what R changes in it is checked
# again (simulName, which names a folder, always). With complete = TRUE the
# keys that sv_migrate() can fill in must be present too.
validate_params <- function(p, complete, keys = NULL) {
  want <- function(...) is.null(keys) || any(c(...) %in% keys)
  opt <- function(name, check) if (is.null(p[[name]])) NULL else check(p[[name]], name)
  whole <- function(x, a) {
    r <- param_range(a)
    check_int(x, a, r[1], r[2])
  }
  codes <- model_codes()
  word_max <- codes$maxFileName
  if (want("nrRows")) p$nrRows <- opt("nrRows", whole)
  if (want("nrCols")) p$nrCols <- opt("nrCols", whole)
  if (want("envChgSteps")) p$envChgSteps <- opt("envChgSteps", whole)
  # Beyond the file reader's range: the state codes tell the dispersal steps
  # of an environmental change step apart only below the step base.
  if (want("dispSteps")) {
    p$dispSteps <- check_int(p$dispSteps, "dispSteps", param_range("dispSteps")[1],
                             codes$stepIdBase - 1L)
  }
  if (want("envChgSteps", "dispSteps") && !is.null(p$envChgSteps) &&
      p$envChgSteps * codes$stepIdBase + p$dispSteps >= codes$lostHabitat) {
    stop(sprintf(paste0(
      "'envChgSteps' x %d + 'dispSteps' must be below %d so that the state codes stay ",
      "unambiguous (here %d x %d + %d); use at most %d environmental change steps."),
      codes$stepIdBase, codes$lostHabitat, p$envChgSteps, codes$stepIdBase, p$dispSteps,
      codes$lostHabitat %/% codes$stepIdBase - 1L), call. = FALSE)
  }

  # The library appends ".asc" (and the step number to hsMap).
  if (want("iniDist")) p$iniDist <- opt("iniDist", function(x, a) check_word(x, a, word_max - 4L))
  if (want("hsMap", "envChgSteps") && !is.null(p$hsMap)) {
    digits <- if (is.null(p$envChgSteps)) 3L else nchar(p$envChgSteps)
    p$hsMap <- check_word(p$hsMap, "hsMap", word_max - 4L - digits)
  }
  if (want("barrier")) {
    p["barrier"] <- list(opt("barrier", function(x, a) check_word(x, a, word_max - 4L)))
  }
  barrier_types <- param_table()$choices$barrierType
  if (want("barrierType") && (!is.character(p$barrierType) || length(p$barrierType) != 1L ||
                              !p$barrierType %in% barrier_types)) {
    stop_arg("barrierType", "must be ", paste0("\"", barrier_types, "\"", collapse = " or "),
             ", not ", describe(p$barrierType), ".")
  }

  # A kernel may be a function of the distance in map units, built into
  # probabilities per class once the cell size is known (map_dist_params()).
  if (want("dispKernel") && !is.function(p$dispKernel)) {
    p$dispKernel <- check_probs(p$dispKernel, "dispKernel")
  }
  # A distance in map units is checked as a number here and in cells once
  # sv_migrate() knows the cell size (see map_dist_params()).
  if (want("dispDist")) p$dispDist <- check_dist(p$dispDist, "dispDist", param_range("dispDist")[1])
  if (want("dispKernel", "dispDist") && is.function(p$dispKernel) && !is_map_dist(p$dispDist)) {
    stop(paste0("'dispKernel' is a function of the distance in map units, so 'dispDist' must be ",
                "in map units too, such as dispDist = sv_map_dist(200)."), call. = FALSE)
  }
  if (want("dispKernel", "dispDist") && !is_map_dist(p$dispDist) &&
      p$dispDist != length(p$dispKernel)) {
    stop(sprintf("'dispKernel' must have 'dispDist' = %d values, one per distance class, not %d.",
                 p$dispDist, length(p$dispKernel)), call. = FALSE)
  }
  if (want("iniMatAge")) p$iniMatAge <- whole(p$iniMatAge, "iniMatAge")
  if (want("fullMatAge")) p$fullMatAge <- whole(p$fullMatAge, "fullMatAge")
  if (want("iniMatAge", "fullMatAge") && p$fullMatAge < p$iniMatAge) {
    stop(sprintf("'fullMatAge' (%d) must be at least 'iniMatAge' (%d).", p$fullMatAge,
                 p$iniMatAge), call. = FALSE)
  }
  if (want("propaguleProd")) p$propaguleProd <- check_probs(p$propaguleProd, "propaguleProd")
  n_prod <- seed_entries(p)
  if (want("iniMatAge", "fullMatAge", "propaguleProd") && length(p$propaguleProd) != n_prod) {
    stop(sprintf(paste0("'propaguleProd' must have %d value(s), one per age from 'iniMatAge' ",
                        "to 'fullMatAge' - 1 (exactly one when they are equal), not %d."),
                 n_prod, length(p$propaguleProd)), call. = FALSE)
  }

  if (want("rcThreshold")) p$rcThreshold <- whole(p$rcThreshold, "rcThreshold")
  if (want("lddFreq")) {
    r <- param_range("lddFreq")
    p$lddFreq <- check_real(p$lddFreq, "lddFreq", r[1], r[2])
  }
  if (want("lddMinDist")) {
    p$lddMinDist <- check_dist(p$lddMinDist, "lddMinDist", param_range("lddMinDist")[1])
  }
  if (want("lddMaxDist")) p$lddMaxDist <- check_dist(p$lddMaxDist, "lddMaxDist")
  if (want("lddMinDist", "lddMaxDist") && is_map_dist(p$lddMinDist) == is_map_dist(p$lddMaxDist) &&
      p$lddMaxDist <= p$lddMinDist) {
    stop(sprintf("'lddMaxDist' (%s) must be greater than 'lddMinDist' (%s).",
                 format_dist(p$lddMaxDist), format_dist(p$lddMinDist)), call. = FALSE)
  }
  if (want("fullOutput")) p$fullOutput <- check_flag(p$fullOutput, "fullOutput")
  if (want("replicateNb")) p$replicateNb <- whole(p$replicateNb, "replicateNb")
  p$simulName <- check_folder_name(p$simulName, "simulName")
  longest <- longest_output_path(p)
  if (want("simulName", "replicateNb", "fullOutput", "envChgSteps", "dispSteps") &&
      longest > word_max) {
    stop(sprintf(paste0("'simulName' is too long: the output file names composed from it ",
                        "(\"%s/%s...\") would have %d characters, more than %d."),
                 p$simulName, p$simulName, longest, word_max), call. = FALSE)
  }

  if (complete) {
    required <- required_keywords()
    missing_keys <- required[vapply(required, function(k) is.null(p[[k]]), logical(1))]
    if (length(missing_keys) > 0L) {
      stop(sprintf("The parameter set has no %s; give %s to sv_params().",
                   paste0("'", missing_keys, "'", collapse = ", "),
                   if (length(missing_keys) == 1L) "it" else "them"), call. = FALSE)
    }
  }
  keys <- param_table()$key
  structure(stats::setNames(lapply(keys, function(k) p[[k]]), keys), class = "sv_params",
            dir = attr(p, "dir"))
}

# The number of seed production probabilities that the library reads after
# a fullMatAge line that follows the iniMatAge line, and the number that its
# dispersal rules use: one per age from iniMatAge to fullMatAge - 1, at
# least one.
seed_entries <- function(p) max(1L, p$fullMatAge - p$iniMatAge)

# simulName names the output folder inside the run's directory: one word
# that is a single path component, so that no run writes outside it.
check_folder_name <- function(x, arg) {
  x <- check_word(x, arg)
  if (grepl("[/\\\\]", x) || x %in% c(".", "..")) {
    stop_arg(arg, "must be a single folder name, without '/' or '\\' and not '.' or '..': \"",
             x, "\".")
  }
  x
}

check_probs <- function(x, arg) {
  if (!is.numeric(x) || length(x) < 1L || anyNA(x) || any(!is.finite(x))) {
    stop_arg(arg, "must be a vector of finite numbers, not ", describe(x), ".")
  }
  if (any(x < 0 | x > 1)) {
    stop_arg(arg, "values must lie from 0 to 1; got ", format_num(x[x < 0 | x > 1][1]), ".")
  }
  as.double(x)
}

# Length of the longest output path "simulName/replicateName<suffix>" of a
# run, as the library composes them: the last replicate's (the longest
# number), its summary file or, when every step is written, its last step
# grid (the last step that any envChgSteps allows when it is not known yet).
longest_output_path <- function(p) {
  codes <- model_codes()
  reps <- max(1L, p$replicateNb)
  env <- if (is.null(p$envChgSteps)) codes$lostHabitat %/% codes$stepIdBase - 1L else p$envChgSteps
  disp <- if (is.null(p$envChgSteps)) codes$stepIdBase - 1L else p$dispSteps
  n <- .Call(svr_output_names, p$simulName, reps, env, disp, isTRUE(p$fullOutput), ".asc",
             reps, FALSE)[[1]]
  max(nchar(c(n$stats, n$summary, n$final, n$last), type = "bytes"))
}

# Returns a copy of the set with some values replaced, validated again. A new
# dispKernel brings its own dispDist unless one is given.
update_params <- function(params, changes) {
  if (length(changes) == 0L) return(params)
  bad <- setdiff(names(changes), param_table()$key)
  if (is.null(names(changes)) || any(!nzchar(names(changes))) || length(bad) > 0L) {
    stop(sprintf("Unknown parameter(s) %s; the parameters are the arguments of sv_params().",
                 paste0("'", bad, "'", collapse = ", ")), call. = FALSE)
  }
  p <- unclass(params)
  for (name in names(changes)) p[name] <- list(changes[[name]])
  keys <- names(changes)
  if ("dispKernel" %in% keys && !"dispDist" %in% keys) {
    p$dispDist <- length(p$dispKernel)
    keys <- c(keys, "dispDist")
  }
  validate_params(p, complete = FALSE, keys = keys)
}

# The parameter file's lines, in keyword order.
# Real numbers are written as the shortest text from which the library reads
# the single-precision value nearest to them, so that a set read from a file
# is written back to the same values, and the seed production line holds the
# entries that the library reads in keyword order (a file may hold more, when
# its fullMatAge line came first; the rules use only these).
params_lines <- function(p) {
  num <- function(x) paste(.Call(svr_format_floats, as.double(x)), collapse = " ")
  lines <- character()
  add <- function(key, value) lines <<- c(lines, paste(key, value))
  for (key in param_keywords()) {
    value <- p[[key]]
    if (is.null(value)) next
    switch(key,
      fullOutput = add(key, if (value) "true" else "false"),
      dispDist = , lddMinDist = , lddMaxDist = add(key, format_dist(value)),
      lddFreq = add(key, num(value)),
      add(key, if (is.character(value)) value else format_num(value))
    )
    if (key == "dispDist") {
      add("dispKernel", if (is.function(p$dispKernel)) "(a function of the distance in map units)"
                        else num(p$dispKernel))
    }
    if (key == "fullMatAge") add("propaguleProd", num(p$propaguleProd[seq_len(seed_entries(p))]))
  }
  lines
}

#' @export
format.sv_params <- function(x, ...) {
  lines <- params_lines(x)
  required <- required_keywords()
  missing_keys <- required[vapply(required, function(k) is.null(x[[k]]), logical(1))]
  c(lines, if (length(missing_keys) > 0L) {
    sprintf("(set by sv_migrate() from its grids: %s)", paste(missing_keys, collapse = ", "))
  })
}

#' @export
print.sv_params <- function(x, ...) {
  cat("Sporvel parameter set\n")
  cat(paste0("  ", format(x)), sep = "\n")
  invisible(x)
}

#' Write and read parameter files
#'
#' \code{sv_write_params} writes a parameter set as the parameter file that
#' the library reads: one keyword and value per line, the dispersal kernel
#' and the seed production probabilities on their continuation lines.
#' Real numbers are written so that the library reads back the
#' single-precision value nearest to each (the precision at which it holds
#' them).
#'
#' \code{sv_read_params} reads a parameter file with the library's own
#' reader, so it accepts exactly the files that a run accepts and gives the
#' values that a run uses: \code{lddFreq} and the numbers of the two
#' continuation lines at single precision (a file value 0.1 comes back as
#' 0.100000001490116), the seed production probabilities that the rules use
#' (one per age from \code{iniMatAge} to \code{fullMatAge - 1}, at least
#' one). A file that the library refuses gives an error of class
#' \code{sv_error} whose message is the library's, with the line number.
#'
#' @param params A parameter set from \code{\link{sv_params}}; every key that
#'   the library requires must be present.
#' @param file Path of the parameter file.
#' @return \code{sv_write_params}: \code{file}, invisibly.
#'   \code{sv_read_params}: an \code{sv_params} object. It remembers the
#'   file's directory, from which \code{\link{sv_migrate}} takes the grids
#'   that the file names when no grids are given.
#' @examples
#' p <- sv_params(nrRows = 10, nrCols = 10, iniDist = "ini", hsMap = "hs",
#'                envChgSteps = 2, dispSteps = 3, dispKernel = c(1, 0.5),
#'                iniMatAge = 1, fullMatAge = 2, propaguleProd = 0.5)
#' f <- tempfile(fileext = ".txt")
#' sv_write_params(p, f)
#' readLines(f)
#' identical(unclass(sv_read_params(f))[names(p)], unclass(p)[names(p)])
#' @export
sv_write_params <- function(params, file) {
  if (!inherits(params, "sv_params")) stop_arg("params", "must be an sv_params object.")
  if (!is_file_name(file)) stop_arg("file", "must be a file name.")
  # The values were checked when the set was made (a set read from a file by
  # the library's reader); here only that the file will be complete.
  params <- validate_params(params, complete = TRUE, keys = character(0))
  in_map <- Filter(function(k) is_map_dist(params[[k]]), map_dist_keys)
  if (length(in_map) > 0L) {
    stop(sprintf(paste0("%s %s in map units; a parameter file counts cells. sv_migrate() ",
                        "converts map units with the grids' cell size; give cells to write ",
                        "a file."), quote_names(in_map), if (length(in_map) == 1L) "is" else "are"),
         call. = FALSE)
  }
  con <- file(file, open = "wb")
  on.exit(close(con))
  writeLines(params_lines(params), con)
  invisible(file)
}

#' @rdname sv_write_params
#' @export
sv_read_params <- function(file) {
  if (!is_file_name(file)) stop_arg("file", "must be a file name.")
  vals <- quiet_call(function() .Call(svr_read_params, file), is.null)
  p <- validate_params(vals, complete = TRUE, keys = character(0))
  attr(p, "dir") <- dirname(normalizePath(file))
  p
}
