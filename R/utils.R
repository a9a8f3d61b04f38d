# Argument checks shared by the wrappers. Each one names the offending
# argument, so that a bad call fails in R with a message the user can act on
# instead of reaching the library.

int_max <- .Machine$integer.max

stop_arg <- function(arg, ...) {
  stop(sprintf("'%s' %s", arg, paste0(...)), call. = FALSE)
}

is_whole <- function(x) {
  is.numeric(x) && length(x) == 1L && !is.na(x) && is.finite(x) && x == round(x)
}

# A single whole number in [lower, upper], returned as integer.
check_int <- function(x, arg, lower = -int_max, upper = int_max) {
  if (is.logical(x) && length(x) == 1L && !is.na(x)) x <- as.integer(x)
  if (!is_whole(x)) stop_arg(arg, "must be a single whole number, not ", describe(x), ".")
  if (x < lower || x > upper) {
    range <- if (x < lower && upper == int_max) sprintf("at least %s", format_num(lower))
             else if (x > upper && lower == -int_max) sprintf("at most %s", format_num(upper))
             else sprintf("from %s to %s", format_num(lower), format_num(upper))
    stop_arg(arg, "must be ", range, ", not ", format_num(x), ".")
  }
  as.integer(x)
}

# A single real number in [lower, upper].
check_real <- function(x, arg, lower = -Inf, upper = Inf) {
  if (!is.numeric(x) || length(x) != 1L || is.na(x) || !is.finite(x)) {
    stop_arg(arg, "must be a single finite number, not ", describe(x), ".")
  }
  if (x < lower || x > upper) {
    stop_arg(arg, sprintf("must be from %s to %s, not %s.", format_num(lower), format_num(upper),
                          format_num(x)))
  }
  as.double(x)
}

check_flag <- function(x, arg) {
  if (!is.logical(x) || length(x) != 1L || is.na(x)) {
    stop_arg(arg, "must be TRUE or FALSE, not ", describe(x), ".")
  }
  x
}

# A text value of the parameter file: one word of 1 to the library's longest
# file name (it holds such values in fixed buffers and reads them as words).
check_word <- function(x, arg, max_chars = model_codes()$maxFileName) {
  if (!is.character(x) || length(x) != 1L || is.na(x) || !nzchar(x)) {
    stop_arg(arg, "must be a single non-empty character string, not ", describe(x), ".")
  }
  if (grepl("[[:space:]]", x)) stop_arg(arg, "must not contain white space: \"", x, "\".")
  if (nchar(x, type = "bytes") > max_chars) {
    stop_arg(arg, sprintf("must have at most %d characters (it has %d).", max_chars,
                          nchar(x, type = "bytes")))
  }
  x
}

describe <- function(x) {
  if (is.null(x)) return("NULL")
  if (length(x) != 1L) return(sprintf("a %s vector of length %d", class(x)[1], length(x)))
  if (is.character(x)) return(sprintf("\"%s\"", x))
  if (is.numeric(x) || is.logical(x)) return(format_num(x))
  sprintf("an object of class %s", class(x)[1])
}

format_num <- function(x) format(x, scientific = FALSE, trim = TRUE, digits = 15)

has_pkg <- function(pkg) requireNamespace(pkg, quietly = TRUE)

is_spat_raster <- function(x) inherits(x, "SpatRaster")

is_file_name <- function(x) is.character(x) && length(x) == 1L && !is.na(x)

# The state codes of a final or step grid (sv_grid, matrix or SpatRaster)
# as a vector, NA for no data.
state_codes <- function(g) {
  if (is_spat_raster(g)) return(as.integer(terra::values(g, mat = FALSE)))
  as.vector(unclass(g))
}

