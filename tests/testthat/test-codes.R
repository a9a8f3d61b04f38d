# The rules that R takes from the library: the parameter table's defaults
# and ranges, the state codes and their classes, the output names and their
# limit, the values each input grid may hold.

required_args <- list(nrRows = 3, nrCols = 4, iniDist = "ini", hsMap = "hs", envChgSteps = 2,
                      dispSteps = 3, dispKernel = c(1, 0.5), iniMatAge = 1, fullMatAge = 2,
                      propaguleProd = 0.5)
required_lines <- c("nrRows 3", "nrCols 4", "iniDist ini", "hsMap hs", "envChgSteps 2",
                    "dispSteps 3", "dispDist 2", "dispKernel 1 0.5", "iniMatAge 1",
                    "fullMatAge 2", "propaguleProd 0.5")

test_that("a set left to its defaults writes the library's defaults, and reads back as one", {
  f <- file.path(scratch_dir(), "params.txt")
  sv_write_params(do.call(sv_params, required_args), f)
  expect_identical(readLines(f), c(
    "nrRows 3", "nrCols 4", "iniDist ini", "hsMap hs", "barrierType strong", "envChgSteps 2",
    "dispSteps 3", "dispDist 2", "dispKernel 1 0.5", "iniMatAge 1", "fullMatAge 2",
    "propaguleProd 0.5", "rcThreshold 0", "lddFreq 0", "lddMinDist 10", "lddMaxDist 15",
    "fullOutput false", "replicateNb 1", "simulName SporvelTest"))
  # A file of the required lines only: the library's reader fills in the
  # rest, and they are the values sv_params() took.
  writeLines(required_lines, f)
  from_file <- sv_read_params(f)
  attr(from_file, "dir") <- NULL
  expect_identical(from_file, do.call(sv_params, required_args))
  # The keys are the table's, in its order.
  expect_identical(names(from_file), Sporvel:::param_table()$key)
})

test_that("R refuses a value exactly when the library's reader refuses it", {
  # Per key, values on both sides of its range's edges (dispSteps has a
  # stricter upper limit in R, the state codes' step base).
  edges <- list(nrRows = c(0, 1, 2147483647), nrCols = c(-1, 1), envChgSteps = c(0, 1, 298),
                dispSteps = c(0, 1), iniMatAge = c(0, 1), rcThreshold = c(-1, 0, 1000, 1001),
                lddFreq = c(-0.5, 0, 1, 1.5), lddMinDist = c(-1, 0, 14),
                lddMaxDist = c(9, 10, 11), replicateNb = c(-3, 0, 5))
  f <- file.path(scratch_dir(), "params.txt")
  for (key in names(edges)) {
    for (v in edges[[key]]) {
      lines <- c(required_lines, paste(key, format(v, scientific = FALSE)))
      writeLines(lines, f)
      by_library <- tryCatch({
        capture.output(sv_read_params(f))
        TRUE
      }, sv_error = function(e) FALSE)
      args <- required_args
      args[[key]] <- v
      by_r <- tryCatch({
        do.call(sv_params, args)
        TRUE
      }, error = function(e) FALSE)
      expect_identical(by_r, by_library, info = paste(key, v))
    }
  }
})

test_that("state codes fall into the library's classes at every edge", {
  codes <- c(NA, -9999L, 0L, 1L, 2L, 100L, 101L, 29899L, 29900L, 29999L, 30000L, 30001L, -1L,
             -101L, NaN)
  cls <- Sporvel:::state_classes(as.double(codes), envChgSteps = 2L)
  expect_identical(cls$group, c("no data", "no data", "unoccupied", "occupied since the start",
                                "other", "other", "colonised", "colonised", "habitat lost",
                                "habitat lost", "suitable, unoccupied", "other", "decolonised",
                                "decolonised", "no data"))
  expect_identical(Sporvel:::state_classes(codes[-15], envChgSteps = 2L)$group, cls$group[-15])
  # A barrier cell is an unoccupied cell of value 1 in the barrier grid.
  b <- Sporvel:::state_classes(c(0L, 0L, 1L), barrier = c(1L, 2L, 1L))
  expect_identical(b$group, c("barrier", "unoccupied", "occupied since the start"))
})

test_that("output names are the library's, with its limit", {
  with_args <- function(...) do.call(sv_params, utils::modifyList(required_args, list(...)))
  p <- with_args(replicateNb = 2, fullOutput = TRUE, simulName = "small", dispSteps = 2)
  out <- Sporvel:::output_files(p, "d", "gtiff")
  expect_identical(names(out), c("small1", "small2"))
  expect_identical(out$small2, list(
    stats = "d/small/small2_stats.txt", summary = "d/small/small2_summary.txt",
    final = "d/small/small2_raster.tif",
    steps = sprintf("d/small/small2_step_%d.tif", c(101L, 102L, 201L, 202L))))
  expect_identical(Sporvel:::replicate_names(with_args(simulName = "small")), "small")
  expect_identical(Sporvel:::replicate_names(with_args(replicateNb = 0)), character(0))
  # The longest name of 127 characters passes, one more is refused.
  expect_s3_class(with_args(simulName = strrep("s", 56), replicateNb = 10), "sv_params")
  expect_error(with_args(simulName = strrep("s", 56), replicateNb = 100),
               "would have 128 characters, more than 127", fixed = TRUE)
})

test_that("the library refuses input values outside their rules for a caller that skips R's checks", {
  d <- scratch_dir()
  header <- c("ncols 2", "nrows 2", "xllcorner 0", "yllcorner 0", "cellsize 1",
              "NODATA_value -9999")
  writeLines(c(required_lines[-(1:2)], "nrRows 2", "nrCols 2", "simulName out"),
             file.path(d, "params.txt"))
  dir.create(file.path(d, "out"))
  cases <- list(
    list(ini = "1 2\n0 0", hs = "1000 1000\n1000 1000",
         msg = paste("Invalid value 2 in the initial distribution grid ini.asc at row 1,",
                     "column 2: its cells must be 0 or 1, or -9999 (no data).")),
    list(ini = "1 0\n0 0", hs = "1000 1001\n1000 1000",
         msg = paste("Invalid value 1001 in the habitat suitability grid hs1.asc at row 1,",
                     "column 2: its cells must be from 0 to 1000, or -9999 (no data).")),
    list(ini = "1 -9999\n0 0", hs = "1000 -9999\n1000 1000", msg = ""))
  for (case in cases) {
    writeLines(c(header, case$ini), file.path(d, "ini.asc"))
    for (j in 1:2) writeLines(c(header, case$hs), file.path(d, sprintf("hs%d.asc", j)))
    old <- setwd(d)
    out <- capture.output(r <- .C("svMigrate", "params.txt", result = integer(1),
                                  PACKAGE = "Sporvel"))
    setwd(old)
    if (nzchar(case$msg)) {
      expect_identical(r$result, -1L)
      expect_identical(Sporvel:::native_status()$message, case$msg)
    } else {
      expect_identical(r$result, 2L)
    }
  }
  # R's own checks take the same ranges, and stop earlier with their message.
  expect_identical(Sporvel:::model_codes()$inputs,
                   list(iniDist = c(0L, 1L), barrier = c(0L, 1L), suitability = c(0L, 1000L)))
})
