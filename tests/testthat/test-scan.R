# The input checks on layers large enough to be scanned in several parts
# over threads: the first bad cell, the count and the scale warnings must be
# those of the whole layer, whichever part they fall in.

big_layer <- function(name, fill, cells = list(), nrows = 700L, ncols = 800L) {
  m <- matrix(fill, nrows, ncols)
  for (cell in cells) m[cell[1], cell[2]] <- cell[3]
  list(name = name, values = as.vector(t(m)), nrows = nrows, ncols = ncols, xll = 0, yll = 0,
       cellsize = 1, crs = "")
}
at_cell <- "(row, column counted from 1 at the north-west corner)"

test_that("a layer scanned in parts reports its first bad cell, its count and its scale", {
  old <- options(Sporvel.threads = 4L)
  on.exit({
    options(old)
    Sporvel:::apply_native_settings()
  })
  Sporvel:::apply_native_settings()
  ini <- big_layer("iniDist", 0, list(c(1, 1, NA), c(2, 5, -9999), c(700, 799, 1)))
  hs <- function(...) list(big_layer("hsMaps[[1]]", 500, c(list(c(1, 2, 0)), list(...))))
  check <- function(ini_l = ini, hs_l = hs()) {
    Sporvel:::check_migrate_inputs(ini_l, hs_l, NULL, 0L)
  }
  expect_silent(check())
  # Bad cells in the middle and the last rows only; -9999 is no data.
  expect_error(check(ini_l = big_layer("iniDist", 0, list(c(690, 3, 7), c(400, 800, 2),
                                                          c(3, 3, -9999)))),
               paste("'iniDist' may hold only 0 (absent), 1 (present) or NA (no data), but cell",
                     "[400, 800] holds 2", paste0(at_cell, "; 2 such cells in all.")), fixed = TRUE)
  expect_error(check(hs_l = hs(c(650, 2, 0.5), c(699, 1, 1001))),
               paste("'hsMaps[[1]]' must hold whole numbers from 0 to 1000 (thousandths of full",
                     "suitability) or NA (no data), but cell [650, 2] holds 0.5",
                     paste0(at_cell, "; 2 such cells in all.")), fixed = TRUE)
  # The hint needs every data cell of every part from 0 to 1.
  expect_error(check(hs_l = list(big_layer("hsMaps[[1]]", 0.5, list(c(700, 800, 2))))),
               "holds 0\\.5 .*; 559999 such cells in all\\. Its values lie from 0 to 1000 but are not all whole")
  expect_error(check(hs_l = list(big_layer("hsMaps[[1]]", 0.5, list(c(700, 800, 1))))),
               "Its values lie from 0 to 1: multiply them by 1000 and round (or give hsScale = 1000).",
               fixed = TRUE)
  # The largest value and the 0/1 mask over every part.
  expect_warning(check(hs_l = list(big_layer("hsMaps[[1]]", 0, list(c(700, 799, 1))))),
                 "'hsMaps[[1]]' holds only 0 and 1", fixed = TRUE)
  for (row in c(2, 680)) {
    expect_warning(check(hs_l = list(big_layer("hsMaps[[1]]", 1, list(c(row, 1, 80), c(1, 2, 0))))),
                   "The largest value of 'hsMaps[[1]]' is 80;", fixed = TRUE)
  }
  expect_silent(check(hs_l = list(big_layer("hsMaps[[1]]", 1, list(c(680, 1, 80), c(690, 1, 101),
                                                                     c(1, 2, 0))))))
})
