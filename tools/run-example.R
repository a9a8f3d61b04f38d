# Runs the example landscape shipped with the package into the folder given
# as the first argument, writes a PNG of the final map and the occupancy
# curve there, and says where everything is.
args <- commandArgs(trailingOnly = TRUE)
if (length(args) != 1L) stop("usage: Rscript tools/run-example.R OUTPUT_DIR")
suppressPackageStartupMessages(library(Sporvel))
out <- normalizePath(args[1], mustWork = TRUE)
ex <- system.file("extdata", package = "Sporvel")

run <- sv_migrate(file.path(ex, "example_params.txt"), dir = out, seed = 1, verbose = FALSE,
                 overwrite = TRUE)
png_file <- file.path(out, "example.png")
grDevices::png(png_file, width = 1400, height = 600, res = 110)
plot(run)
invisible(grDevices::dev.off())

cat("\nExample run (seed 1) finished. Its files stay in ", out, ":\n", sep = "")
cat(paste0("  ", list.files(out, recursive = TRUE)), sep = "\n")
cat("\nMap of the final state and curve of the occupied cells: ", png_file, "\n", sep = "")
cat("\nStatistics (first and last rows):\n")
stats <- run$stats[, c("envChgStep", "dispStep", "stepID", "occupied", "absent", "stepColonized",
                      "stepDecolonized", "stepLDDsuccess")]
print(rbind(utils::head(stats, 4), utils::tail(stats, 3)), row.names = FALSE)
if (nrow(utils::vignette(package = "Sporvel")$results) > 0L) {
  cat("\nThe vignette is installed: vignette(\"sporvel\", package = \"Sporvel\")\n")
} else {
  stop("the vignette was not installed")
}
