# Generates the example landscape in inst/extdata/: a suitability field that
# shifts north over four environmental change steps, a small initial range in
# the south, a river-like barrier with one ford, and a lake of no data.
# Run from the repository root: Rscript tools/make-example.R
nr <- 60L
nc <- 80L
out <- file.path("inst", "extdata")
dir.create(out, showWarnings = FALSE, recursive = TRUE)

write_grid <- function(m, file) {
  con <- file(file, "w")
  on.exit(close(con))
  writeLines(c(sprintf("ncols %d", ncol(m)), sprintf("nrows %d", nrow(m)),
               "xllcorner 600000.000000000", "yllcorner 200000.000000000",
               "cellsize 1000.000000000", "NODATA_value -9999"), con)
  writeLines(apply(m, 1, function(r) paste0(paste(r, collapse = " "), " ")), con)
}

set.seed(20261220)
rows <- matrix(rep(seq_len(nr) - 1, nc), nr)
cols <- matrix(rep(seq_len(nc) - 1, each = nr), nr)
lake <- (rows - 12)^2 / 30 + (cols - 62)^2 / 60 <= 1
river <- abs(cols - (40 + 6 * sin(rows / 9))) < 0.8 & !(rows >= 44 & rows <= 46)
bumps <- 150 * sin(cols / 7) * cos(rows / 5)

centres <- c(46, 38, 30, 22)
for (j in seq_along(centres)) {
  hs <- 1000 * exp(-(rows - centres[j])^2 / (2 * 11^2)) + bumps
  hs <- pmin(1000L, pmax(0L, as.integer(round(hs))))
  hs[lake] <- -9999L
  write_grid(matrix(hs, nr), file.path(out, sprintf("hs%d.asc", j)))
}

ini <- matrix(0L, nr, nc)
ini[(rows - 50)^2 + (cols - 20)^2 <= 9] <- 1L
ini[lake] <- -9999L
write_grid(ini, file.path(out, "iniDist.asc"))

bar <- matrix(0L, nr, nc)
bar[river] <- 1L
bar[lake] <- -9999L
write_grid(bar, file.path(out, "barrier.asc"))

writeLines(c(
  "nrRows 60", "nrCols 80", "iniDist iniDist", "hsMap hs", "barrier barrier",
  "barrierType strong", "envChgSteps 4", "dispSteps 5", "dispDist 3",
  "dispKernel 0.8 0.4 0.1", "iniMatAge 1", "fullMatAge 3", "propaguleProd 0.3 0.7",
  "rcThreshold 0", "lddFreq 0.05", "lddMinDist 6", "lddMaxDist 12",
  "fullOutput false", "replicateNb 1", "simulName example"),
  file.path(out, "example_params.txt"))
