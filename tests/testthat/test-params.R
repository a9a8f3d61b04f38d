base_args <- list(dispSteps = 5, dispKernel = c(0.8, 0.4, 0.1), iniMatAge = 1, fullMatAge = 3,
                  propaguleProd = c(0.3, 0.7))
with_args <- function(...) do.call(sv_params, utils::modifyList(base_args, list(...)))

test_that("optional keys take the library's defaults", {
  p <- do.call(sv_params, base_args)
  expect_s3_class(p, "sv_params")
  expect_null(p[["barrier"]])
  expect_identical(p[c("barrierType", "rcThreshold", "lddFreq", "lddMinDist", "lddMaxDist",
                       "fullOutput", "replicateNb", "simulName")],
                   list(barrierType = "strong", rcThreshold = 0L, lddFreq = 0, lddMinDist = 10L,
                        lddMaxDist = 15L, fullOutput = FALSE, replicateNb = 1L,
                        simulName = "SporvelTest"))
  expect_identical(p$dispDist, 3L)
  expect_identical(names(p), c("nrRows", "nrCols", "iniDist", "hsMap", "barrier", "barrierType",
                               "envChgSteps", "dispSteps", "dispDist", "dispKernel", "iniMatAge",
                               "fullMatAge", "propaguleProd", "rcThreshold", "lddFreq",
                               "lddMinDist", "lddMaxDist", "fullOutput", "replicateNb",
                               "simulName"))
})

test_that("bad values are refused with a message naming the argument", {
  cases <- list(
    list(list(dispSteps = 0), "'dispSteps' must be from 1 to 99"),
    list(list(dispSteps = 100), "'dispSteps' must be from 1 to 99"),
    list(list(dispSteps = 2.5), "'dispSteps' must be a single whole number"),
    list(list(envChgSteps = 299, dispSteps = 1),
         "'envChgSteps' x 100 \\+ 'dispSteps' must be below 29900"),
    list(list(envChgSteps = 0), "'envChgSteps' must be at least 1"),
    list(list(nrRows = 0), "'nrRows' must be at least 1"),
    list(list(nrCols = 2^31), "'nrCols' must be from 1 to 2147483647"),
    list(list(dispKernel = c(0.8, 0.4), dispDist = 3), "'dispKernel' must have 'dispDist' = 3"),
    list(list(dispKernel = c(0.8, 1.2)), "'dispKernel' values must lie from 0 to 1"),
    list(list(dispKernel = c(0.8, NA)), "'dispKernel' must be a vector of finite numbers"),
    list(list(iniMatAge = 0), "'iniMatAge' must be at least 1"),
    list(list(iniMatAge = 4), "'fullMatAge' \\(3\\) must be at least 'iniMatAge' \\(4\\)"),
    list(list(propaguleProd = 0.5), "'propaguleProd' must have 2 value"),
    list(list(fullMatAge = 1, propaguleProd = numeric(0)), "'propaguleProd' must be a vector"),
    list(list(fullMatAge = 1, propaguleProd = c(0.5, 0.5)), "'propaguleProd' must have 1 value"),
    list(list(propaguleProd = c(-0.1, 0.5)), "'propaguleProd' values must lie from 0 to 1"),
    list(list(rcThreshold = -1), "'rcThreshold' must be from 0 to 1000"),
    list(list(rcThreshold = 1001), "'rcThreshold' must be from 0 to 1000"),
    list(list(lddFreq = -0.1), "'lddFreq' must be from 0 to 1"),
    list(list(lddFreq = 1.5), "'lddFreq' must be from 0 to 1"),
    list(list(lddMinDist = -1), "'lddMinDist' must be at least 0"),
    list(list(lddMaxDist = 10), "'lddMaxDist' \\(10\\) must be greater than 'lddMinDist' \\(10\\)"),
    list(list(barrierType = "Strong"), "'barrierType' must be \"weak\" or \"strong\""),
    list(list(fullOutput = NA), "'fullOutput' must be TRUE or FALSE"),
    list(list(fullOutput = "true"), "'fullOutput' must be TRUE or FALSE"),
    list(list(replicateNb = 1.5), "'replicateNb' must be a single whole number"),
    list(list(simulName = "my run"), "'simulName' must not contain white space"),
    list(list(simulName = ""), "'simulName' must be a single non-empty character string"),
    list(list(simulName = strrep("s", 128)), "'simulName' must have at most 127 characters"),
    list(list(simulName = strrep("s", 58)), "'simulName' is too long"),
    list(list(iniDist = strrep("i", 124)), "'iniDist' must have at most 123 characters"),
    list(list(hsMap = strrep("h", 122), envChgSteps = 10), "'hsMap' must have at most 121"),
    list(list(barrier = c("a", "b")), "'barrier' must be a single non-empty character string")
  )
  for (case in cases) {
    expect_error(do.call(with_args, case[[1]]), case[[2]], info = paste(names(case[[1]]),
                                                                         collapse = ","))
  }
  expect_error(sv_params(dispKernel = 1, iniMatAge = 1, fullMatAge = 1, propaguleProd = 1),
               "'dispSteps' is required")
})

test_that("the edges of every range are accepted", {
  ok <- list(
    list(envChgSteps = 298, dispSteps = 99), list(rcThreshold = 0), list(rcThreshold = 1000),
    list(lddFreq = 0), list(lddFreq = 1), list(replicateNb = 0), list(replicateNb = -3),
    list(lddMinDist = 0, lddMaxDist = 1), list(fullMatAge = 1, propaguleProd = 1),
    list(simulName = strrep("s", 57)), list(simulName = strrep("s", 127 %/% 2 - 7),
                                            replicateNb = 10),
    list(iniDist = strrep("i", 123)), list(barrierType = "weak")
  )
  for (args in ok) {
    expect_s3_class(do.call(with_args, args), "sv_params")
  }
})

test_that("the parameter file holds every keyword with its continuation lines", {
  p <- with_args(nrRows = 60, nrCols = 80, iniDist = "iniDist", hsMap = "hs", barrier = "barrier",
                 envChgSteps = 4, lddFreq = 0.05, lddMinDist = 6, lddMaxDist = 12,
                 simulName = "example")
  f <- file.path(scratch_dir(), "params.txt")
  sv_write_params(p, f)
  # Byte for byte the example parameter file shipped with the package.
  expect_identical(readLines(f), readLines(file.path(example_dir(), "example_params.txt")))
  back <- sv_read_params(f)
  expect_identical(attr(back, "dir"), normalizePath(dirname(f)))
  attr(back, "dir") <- NULL
  # The library holds the real numbers at single precision.
  expect_equal(back, p, tolerance = 1e-7)
  expect_identical(back$dispKernel, c(0.800000011920928955078125, 0.4000000059604644775390625,
                                      0.100000001490116119384765625))
  # Written again, the file is the same, byte for byte.
  f2 <- file.path(scratch_dir(), "again.txt")
  sv_write_params(back, f2)
  expect_identical(readLines(f2), readLines(f))
})

test_that("a parameter set without grid names and size cannot be written", {
  f <- file.path(scratch_dir(), "params.txt")
  expect_error(sv_write_params(do.call(sv_params, base_args), f),
               "has no 'nrRows', 'nrCols', 'iniDist', 'hsMap', 'envChgSteps'")
  expect_false(file.exists(f))
})

test_that("reading follows the library's reading of values", {
  f <- file.path(scratch_dir(), "params.txt")
  writeLines(c("nrRows 10.7", "nrCols 12abc", "iniDist ini extra words", "hsMap hs",
               "envChgSteps 2", "dispSteps 3", "dispDist 3", "dispKernel 1 0.5", "0.25", "",
               "iniMatAge 1", "fullMatAge 2", "propaguleProd 0.5", "replicateNb -3",
               "lddFreq 1e-1"), f)
  p <- sv_read_params(f)
  expect_identical(p$nrRows, 10L)
  expect_identical(p$nrCols, 12L)
  expect_identical(p$iniDist, "ini")
  expect_identical(p$dispKernel, c(1, 0.5, 0.25))
  expect_identical(p$propaguleProd, 0.5)
  expect_identical(p$replicateNb, -3L)
  expect_identical(p$lddFreq, 0.100000001490116119384765625)
})

test_that("values survive exactly from a file to the run", {
  required <- c("nrRows 10", "nrCols 10", "iniDist ini", "hsMap hs", "envChgSteps 2",
                "dispSteps 3")
  f <- file.path(scratch_dir(), "params.txt")
  # Each file is read as the library reads it; written back by R, it must be
  # read by the library as the same values.
  cases <- list(
    list(lines = c("lddFreq 0x1p-1"), key = "lddFreq", value = 0.5),
    list(lines = c("dispDist 1", "dispKernel 0.9999999701976776"), key = "dispKernel",
         value = 0.999999940395355224609375),
    list(lines = c("dispDist 2", "dispKernel 0x1.8p-1 1e-1"), key = "dispKernel",
         value = c(0.75, 0.100000001490116119384765625)),
    list(lines = c("lddFreq 3.3333333e-1"), key = "lddFreq", value = 0.3333333432674407958984375)
  )
  for (case in cases) {
    extra <- if (!any(startsWith(case$lines, "dispDist"))) c("dispDist 1", "dispKernel 1")
    writeLines(c(required, extra, case$lines, "iniMatAge 1", "fullMatAge 1", "propaguleProd 1"),
               f)
    p <- sv_read_params(f)
    expect_identical(p[[case$key]], case$value, info = case$lines[length(case$lines)])
    f2 <- file.path(scratch_dir(), "back.txt")
    sv_write_params(p, f2)
    expect_identical(sv_read_params(f2)[[case$key]], case$value)
  }
})

test_that("a file the library accepts is accepted, with the values its rules use", {
  required <- c("nrRows 10", "nrCols 10", "iniDist ini", "hsMap hs", "envChgSteps 2",
                "dispSteps 3", "dispDist 1", "dispKernel 1")
  f <- file.path(scratch_dir(), "params.txt")
  # fullMatAge before iniMatAge: three numbers read, ages 1 and 2 use two.
  writeLines(c(required, "fullMatAge 3", "propaguleProd 0.5 0.25 0.125", "iniMatAge 1"), f)
  p <- sv_read_params(f)
  expect_identical(p$propaguleProd, c(0.5, 0.25))
  f2 <- file.path(scratch_dir(), "back.txt")
  sv_write_params(p, f2)
  expect_identical(sv_read_params(f2)$propaguleProd, c(0.5, 0.25))
  # Ages the other way round are the library's to accept, and so are kernel
  # values beyond 1.
  writeLines(c(required[1:6], "dispDist 1", "dispKernel 1.5", "iniMatAge 4", "fullMatAge 2",
               "propaguleProd 0.5"), f)
  p <- sv_read_params(f)
  expect_identical(c(p$iniMatAge, p$fullMatAge), c(4L, 2L))
  expect_identical(p$dispKernel, 1.5)
})

test_that("propaguleProd may be left out when the two maturity ages are equal", {
  p <- sv_params(dispDist = 2, dispKernel = c(0.6, 0.2), iniMatAge = 1, fullMatAge = 1,
                 envChgSteps = 2, dispSteps = 5)
  expect_identical(p$propaguleProd, 1)
  expect_error(sv_params(dispKernel = 1, iniMatAge = 1, fullMatAge = 2, dispSteps = 1),
               "'propaguleProd' is required when 'iniMatAge' and 'fullMatAge' differ")
})

test_that("simulName must be one folder name", {
  for (bad in c("a/b", "a\\b", "..", ".", "../escape")) {
    expect_error(with_args(simulName = bad), "'simulName' must be a single folder name",
                 info = bad)
  }
  expect_s3_class(with_args(simulName = "a..b"), "sv_params")
  f <- file.path(scratch_dir(), "params.txt")
  writeLines(c("nrRows 1", "nrCols 1", "iniDist i", "hsMap h", "envChgSteps 1", "dispSteps 1",
               "dispDist 1", "dispKernel 1", "iniMatAge 1", "fullMatAge 1", "propaguleProd 1",
               "simulName ../escape"), f)
  expect_error(sv_read_params(f), "'simulName' must be a single folder name")
})

test_that("a broken parameter file is refused with the library's message", {
  required <- c("nrRows 10", "nrCols 10", "iniDist ini", "hsMap hs", "envChgSteps 2",
                "dispSteps 3", "dispDist 2", "dispKernel 1 0.5", "iniMatAge 1", "fullMatAge 2",
                "propaguleProd 0.5")
  cases <- list(
    list(c(required, "nrrows 10"), "Unknown parameter on line 12 in parameter file %s"),
    list(c(required[1:6], " simulName x", required[7:11]),
         "Invalid output file name on line 7 in parameter file %s"),
    list(c(required[1:3], "", required[4:11]),
         "Invalid initial distribution file name on line 4 in parameter file %s"),
    list(c(required, "fullOutput TRUE"),
         "Invalid value for argument 'fullOutput' on line 12 in parameter file %s"),
    list(c(required, "barrierType Strong"), "Invalid barrier type on line 12 in parameter file %s"),
    list(c(required, "rcThreshold"),
         "Invalid reclassification threshold on line 12 in parameter file %s"),
    list(c(required, "rcThreshold 1001"),
         "Invalid reclassification threshold on line 12 in parameter file %s"),
    list(c(required, "lddFreq 0.5e"),
         "Invalid long-distance dispersal frequency on line 12 in parameter file %s"),
    list(c(required[-2]), "No number of columns specified in parameter file %s"),
    list(c(required[1:7], "dispKernel 1", "iniMatAge 1"),
         "Invalid dispersal kernel values on line 8 in parameter file %s."),
    list(c(required[1:7], required[9:11]),
         "Dispersal kernel expected on line 8 in parameter file %s"),
    list(c(required[1:7]), "Dispersal kernel expected on line 8 in parameter file %s"),
    list(c(required[1:10], "propaguleProd 0.5 0.5"),
         "Unknown parameter on line 12 in parameter file %s")
  )
  for (case in cases) {
    f <- file.path(scratch_dir(), "params.txt")
    writeLines(case[[1]], f)
    err <- expect_error(sv_read_params(f), class = "sv_error")
    expect_identical(conditionMessage(err), sprintf(case[[2]], f))
  }
  none <- file.path(scratch_dir(), "none.txt")
  expect_error(sv_read_params(none), sprintf("Can't open parameter file %s", none), fixed = TRUE)
})
