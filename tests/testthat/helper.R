# Shared setup for the R tests: paths to the example landscape, a scratch
# directory per test, a small landscape and parameter set.
options(warnPartialMatchDollar = TRUE, warnPartialMatchArgs = TRUE)

example_dir <- function() system.file("extdata", package = "Sporvel")

scratch_dir <- function() {
  d <- tempfile("sporvel-")
  dir.create(d)
  d
}

# A 12 x 15 landscape: suitability rising to the east, shifting over the
# steps, a no-data corner, a small initial population in the west and a
# barrier column with a gap.
small_landscape <- function(steps = 2L) {
  nr <- 12L
  nc <- 15L
  geo <- list(xllcorner = 500000, yllcorner = 100000, cellsize = 250)
  col <- matrix(rep(seq_len(nc), each = nr), nr)
  row <- matrix(rep(seq_len(nr), nc), nr)
  nodata <- row <= 2 & col >= 14
  hs <- lapply(seq_len(steps), function(j) {
    m <- col
    m[] <- pmin(1000, pmax(0, 1000 - abs(col - 4 - 3 * j) * 150))
    m[nodata] <- NA
    do.call(Sporvel::sv_grid, c(list(m), geo))
  })
  ini <- matrix(0L, nr, nc)
  ini[5:7, 3:5] <- 1L
  ini[nodata] <- NA
  bar <- matrix(0L, nr, nc)
  bar[-(6:7), 9] <- 1L
  bar[nodata] <- NA
  list(iniDist = do.call(Sporvel::sv_grid, c(list(ini), geo)), hsMaps = hs,
       barrier = do.call(Sporvel::sv_grid, c(list(bar), geo)))
}

small_params <- function(...) {
  Sporvel::sv_params(dispSteps = 3, dispKernel = c(1, 0.5), iniMatAge = 1, fullMatAge = 2,
                     propaguleProd = 0.5, lddFreq = 0.2, lddMinDist = 2, lddMaxDist = 4,
                     simulName = "small", ...)
}

without_run_time <- function(x) x[names(x) != "runTime"]

# Everything of a run (sv_run) or of many runs (sv_runs) that depends on the
# inputs and seeds, not on the clock or where the runs ran.
run_outcome <- function(x) {
  if (inherits(x, "sv_runs")) {
    per_run <- function(field) lapply(x$runs, function(r) if (!is.null(r)) r[[field]])
    return(list(summary = without_run_time(x$summary), stats = per_run("stats"),
                final = per_run("final")))
  }
  list(stats = x$stats, summary = without_run_time(x$summary), final = x$final)
}

# A parameter set whose grid size contradicts the small landscape.
update_size <- function(p) {
  p$nrRows <- 5L
  p
}

# The pixels of a PNG file counted by colour, named "#RRGGBB".
png_colours <- function(file) {
  testthat::skip_if_not_installed("magick")
  px <- magick::image_raster(magick::image_read(file))$col
  table(toupper(substr(px, 1L, 7L)))
}

# The pixels of each colour in a count by png_colours(), 0 where absent.
pixels_of <- function(counts, colours) {
  n <- as.vector(counts[match(toupper(colours), names(counts))])
  stats::setNames(ifelse(is.na(n), 0L, n), colours)
}
