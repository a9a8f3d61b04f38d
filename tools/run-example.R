# Runs the example landscape through the native entry point, as a script
# would, in a fresh directory.
library(Sporvel)
work <- file.path(tempdir(), "sporvel-example")
dir.create(work, showWarnings = FALSE)
file.copy(list.files(system.file("extdata", package = "Sporvel"), full.names = TRUE), work,
          overwrite = TRUE)
old <- setwd(work)
dir.create("example", showWarnings = FALSE)
invisible(.C("svSetSeed", 1L, PACKAGE = "Sporvel"))
r <- .C("svMigrate", "example_params.txt", result = integer(1), PACKAGE = "Sporvel")
setwd(old)
if (r$result == -1L) stop("the example run failed")
out <- file.path(work, "example")
cat("\nOutputs in ", out, ":\n", sep = "")
print(list.files(out))
stats <- read.delim(file.path(out, "example_stats.txt"))
cat("\nStatistics (first and last rows):\n")
print(rbind(head(stats, 4), tail(stats, 3)), row.names = FALSE)
