# The checks of a migration run's inputs: one table of bad inputs, each with
# the exact message it must give.

# A 3 x 4 layer in the form the checks take; `cells` sets [row, col] values.
layer <- function(name, fill, cells = list(), ..., nrows = 3L, ncols = 4L) {
  m <- matrix(fill, nrows, ncols)
  for (cell in cells) m[cell[1], cell[2]] <- cell[3]
  modifyList(list(name = name, values = as.vector(t(m)), nrows = nrows, ncols = ncols,
                  xll = 500000, yll = 100000, cellsize = 250, crs = ""), list(...))
}
# The same with integer values, as the grid reader gives them.
as_int <- function(l) {
  l$values <- as.integer(l$values)
  l
}
ini_ok <- function(...) layer("iniDist", 0, list(c(2, 2, 1), c(1, 4, NA)), ...)
hs_ok <- function(name = "hsMaps[[1]]", ...) layer(name, 800, list(c(3, 1, 0), c(1, 4, NA)), ...)
bar_ok <- function(...) layer("barrier", 0, list(c(1, 3, 1)), ...)
check <- function(ini = ini_ok(), hs = list(hs_ok()), barrier = bar_ok(), rc = 0L) {
  Sporvel:::check_migrate_inputs(ini, hs, barrier, rc)
}

at_cell <- "(row, column counted from 1 at the north-west corner)"
share <- paste0("; all layers must share rows, columns, origin, cell size and coordinate ",
                "reference system.")
ini_rule <- "'iniDist' may hold only 0 (absent), 1 (present) or NA (no data), but cell"
hs_rule <- function(name) {
  paste0("'", name, "' must hold whole numbers from 0 to 1000 (thousandths of full suitability) ",
         "or NA (no data), but cell")
}
bar_rule <- "'barrier' may hold only 0 (open), 1 (barrier) or NA (no data), but cell"
laea <- 'PROJCRS["ETRS89-extended / LAEA Europe",BASEGEOGCRS["ETRS89"]]'
wgs <- 'GEOGCRS["WGS 84",DATUM["World Geodetic System 1984"]]'

test_that("each bad input stops with its message, naming the layer and the first cell", {
  cases <- list(
    list(ini = ini_ok(cells = list(c(2, 3, 2))),
         msg = paste(ini_rule, "[2, 3] holds 2", at_cell, ".")),
    list(ini = ini_ok(cells = list(c(3, 1, -5), c(3, 4, 30000))),
         msg = paste(ini_rule, "[3, 1] holds -5", at_cell, "; 2 such cells in all.")),
    list(ini = ini_ok(cells = list(c(1, 2, 0.5))),
         msg = paste(ini_rule, "[1, 2] holds 0.5", at_cell, ".")),
    list(barrier = bar_ok(cells = list(c(2, 1, 0.4))),
         msg = paste(bar_rule, "[2, 1] holds 0.4", at_cell, ".")),
    # An elevation model given as barrier.
    list(barrier = layer("barrier", 312, list(c(1, 1, 0))),
         msg = paste(bar_rule, "[1, 2] holds 312", at_cell, "; 11 such cells in all.")),
    list(hs = list(hs_ok(), hs_ok("hsMaps[[2]]", cells = list(c(2, 4, 1200)))),
         msg = paste(hs_rule("hsMaps[[2]]"), "[2, 4] holds 1200", at_cell, ".")),
    list(hs = list(hs_ok(cells = list(c(1, 1, -1)))),
         msg = paste(hs_rule("hsMaps[[1]]"), "[1, 1] holds -1", at_cell, ".")),
    list(hs = list(hs_ok(cells = list(c(3, 3, 999.5)))),
         msg = paste(hs_rule("hsMaps[[1]]"), "[3, 3] holds 999.5", at_cell, ".")),
    list(hs = list(layer("hsMaps[[1]]", 0.25, list(c(1, 1, 1)))),
         msg = paste(hs_rule("hsMaps[[1]]"), "[1, 2] holds 0.25", at_cell,
                     "; 11 such cells in all. Its values lie from 0 to 1: multiply them by 1000",
                     "and round (or give hsScale = 1000).")),
    list(hs = list(hs_ok(cells = list(c(2, 2, Inf)))),
         msg = paste(hs_rule("hsMaps[[1]]"), "[2, 2] holds Inf", at_cell, ".")),
    list(hs = list(as_int(hs_ok(cells = list(c(2, 1, -3))))),
         msg = paste(hs_rule("hsMaps[[1]]"), "[2, 1] holds -3", at_cell, ".")),
    list(hs = list(as_int(hs_ok(cells = list(c(1, 2, 1001))))),
         msg = paste(hs_rule("hsMaps[[1]]"), "[1, 2] holds 1001", at_cell, ".")),
    list(ini = as_int(ini_ok(cells = list(c(3, 2, -1)))),
         msg = paste(ini_rule, "[3, 2] holds -1", at_cell, ".")),
    list(ini = ini_ok(cells = list(c(1, 1, -Inf))),
         msg = paste(ini_rule, "[1, 1] holds -Inf", at_cell, ".")),
    list(barrier = layer("barrier", NA, list(c(3, 4, -Inf))),
         msg = paste(bar_rule, "[3, 4] holds -Inf", at_cell, ".")),
    list(hs = list(hs_ok(), hs_ok("hsMaps[[2]]", nrows = 4L)),
         msg = paste0("'hsMaps[[2]]' has 4 rows and 4 columns but 'iniDist' 3 rows and 4 columns",
                      share)),
    list(barrier = bar_ok(ncols = 5L),
         msg = paste0("'barrier' has 3 rows and 5 columns but 'iniDist' 3 rows and 4 columns",
                      share)),
    list(hs = list(hs_ok(cellsize = 500)),
         msg = paste0("'hsMaps[[1]]' has a cell size of 500 but 'iniDist' a cell size of 250",
                      share)),
    list(barrier = bar_ok(xll = 500100),
         msg = paste0("'barrier' has its lower-left corner at (500100, 100000) but 'iniDist' its ",
                      "lower-left corner at (500000, 100000)", share)),
    # One cell north: the corner's y alone differs.
    list(hs = list(hs_ok(), hs_ok("hsMaps[[2]]", yll = 100250)),
         msg = paste0("'hsMaps[[2]]' has its lower-left corner at (500000, 100250) but 'iniDist' ",
                      "its lower-left corner at (500000, 100000)", share)),
    list(ini = ini_ok(crs = laea), hs = list(hs_ok(crs = wgs)),
         msg = paste0("'hsMaps[[1]]' has the coordinate reference system \"WGS 84\" but ",
                      "'iniDist' the coordinate reference system ",
                      "\"ETRS89-extended / LAEA Europe\"", share))
  )
  for (k in seq_along(cases)) {
    case <- cases[[k]]
    args <- case[setdiff(names(case), "msg")]
    msg <- gsub(" ([.;])", "\\1", case$msg)
    expect_error(do.call(check, args), msg, fixed = TRUE, info = paste("case", k))
  }
})

test_that("valid inputs pass silently, -9999 is no data and unknown georeference is not compared", {
  expect_silent(check())
  expect_silent(check(barrier = NULL))
  expect_silent(check(ini = ini_ok(cells = list(c(2, 2, 1), c(3, 3, -9999))),
                      hs = list(hs_ok(cells = list(c(3, 1, 0), c(3, 3, -9999)))),
                      barrier = bar_ok(cells = list(c(3, 3, -9999)))))
  # A plain matrix has no georeference; a layer without a CRS takes any.
  expect_silent(check(ini = ini_ok(xll = NA, yll = NA, cellsize = NA),
                      hs = list(hs_ok(crs = laea), hs_ok("hsMaps[[2]]")),
                      barrier = bar_ok(crs = laea)))
  # A corner written to nine decimals is the same corner.
  expect_silent(check(hs = list(hs_ok(xll = 500000 + 4e-10))))
  # Integer values are checked the same way.
  expect_error(check(ini = ini_ok(cells = list(c(1, 1, 7L)))), "cell [1, 1] holds 7",
               fixed = TRUE)
})

test_that("suitability that looks like a mask or percent warns, unless reclassified", {
  mask <- layer("hsMaps[[1]]", 1, list(c(1, 1, 0)))
  expect_warning(check(hs = list(mask, hs_ok("hsMaps[[2]]"), layer("hsMaps[[3]]", 0:1))),
                 paste0("'hsMaps[[1]]', 'hsMaps[[3]]' hold only 0 and 1, which the run reads as ",
                        "unsuitable and 1/1000 of full suitability; suitability is in ",
                        "thousandths: multiply a 0/1 mask by 1000 (hsScale = 1000, or set rcThreshold = 1)."),
                 fixed = TRUE)
  expect_warning(check(hs = list(layer("hsMaps[[1]]", c(0, 20, 80)))),
                 paste0("The largest value of 'hsMaps[[1]]' is 80; suitability is in thousandths ",
                        "(1000 is full suitability): multiply percentages by 10 (hsScale = 10)."), fixed = TRUE)
  expect_warning(check(hs = list(layer("hsMaps[[1]]", 100, list(c(3, 1, 0))))), "is 100;",
                 fixed = TRUE)
  expect_silent(check(hs = list(layer("hsMaps[[1]]", 101, list(c(3, 1, 0))))))
  # Suitability lost everywhere is a scenario, not a scale mistake; that the
  # initial population is then lost at once is told.
  expect_warning(check(hs = list(layer("hsMaps[[1]]", 0))), "Every cell that 'iniDist' marks",
                 fixed = TRUE)
  expect_silent(check(hs = list(mask), rc = 1L))
})

test_that("grids, matrices, files and SpatRasters become layers row by row from the north-west", {
  m <- matrix(c(1, 2, 3, 4, 5, 6), 2, byrow = TRUE)
  g <- sv_grid(m, xllcorner = 10, yllcorner = 20, cellsize = 5)
  lg <- Sporvel:::input_layer(g, "iniDist")
  expect_identical(lg[c("name", "values", "nrows", "ncols", "xll", "yll", "cellsize", "crs")],
                   list(name = "iniDist", values = 1:6, nrows = 2L, ncols = 3L, xll = 10,
                        yll = 20, cellsize = 5, crs = ""))
  lm <- Sporvel:::input_layer(m, "hsMaps[[1]]")
  expect_identical(lm$values, as.double(1:6))
  expect_true(is.na(lm$cellsize))
  f <- file.path(scratch_dir(), "g.asc")
  sv_write_grid(g, f)
  expect_identical(Sporvel:::input_layer(f, "barrier")$values, 1:6)
  expect_error(Sporvel:::input_layer(file.path(scratch_dir(), "none.asc"), "barrier"),
               "given as 'barrier' does not exist")
  expect_error(Sporvel:::input_layer(list(1), "barrier"), "'barrier' must be a matrix, an sv_grid")

  skip_if_not_installed("terra")
  r <- terra::rast(m, extent = terra::ext(10, 25, 20, 30), crs = "EPSG:3035")
  lr <- Sporvel:::input_layer(r, "hsMaps[[2]]")
  expect_identical(vapply(1:6, function(i) Sporvel:::cell_value(lr$values, i), 0), as.double(1:6))
  expect_identical(c(lr$xll, lr$yll, lr$cellsize), c(10, 20, 5))
  expect_match(lr$crs, "LAEA Europe")
  # The same system laid out otherwise is the same system.
  expect_true(Sporvel:::same_crs(lr$crs, gsub("\n +", " ", lr$crs)))
  wgs_layer <- Sporvel:::input_layer(terra::rast(m, crs = "EPSG:4326"), "hsMaps[[2]]")
  expect_error(Sporvel:::check_same_geometry(list(lr, modifyList(wgs_layer, lr[c("xll", "yll",
                                                                                  "cellsize")]))),
               "'hsMaps[[2]]' has the coordinate reference system \"WGS 84\"", fixed = TRUE)
})

# terra gives a raster's values in blocks of rows, all layers at once; the
# buffers must hold each layer's cells in order, across block ends (here
# five blocks, the last one short), and free their memory when released.
test_that("the cells of a multi-layer SpatRaster are each layer's values in order", {
  skip_if_not_installed("terra")
  r <- terra::rast(nrows = 700, ncols = 1000, nlyrs = 3, vals = c(seq_len(7e5), -seq_len(7e5),
                                                                  rep(c(NA, 0.5), 3.5e5)))
  cells <- Sporvel:::raster_cells(r)
  for (j in 1:3) {
    expected <- terra::values(r[[j]], mat = FALSE)
    s <- Sporvel:::value_summary(cells[[j]], 0, 1000)
    expect_identical(s, Sporvel:::value_summary(expected, 0, 1000))
    at <- c(1, 174000, 174001, 522001, 699999, 7e5)
    expect_identical(vapply(at, function(i) Sporvel:::cell_value(cells[[j]], i), 0), expected[at])
  }
  Sporvel:::release_layers(list(list(values = cells[[1]])))
  expect_error(Sporvel:::value_summary(cells[[1]], 0, 1000), "released")
})

test_that("sv_migrate checks its layers before it writes anything", {
  land <- small_landscape()
  d <- file.path(scratch_dir(), "run")
  geo <- list(xllcorner = 500000, yllcorner = 100000, cellsize = 250)
  bad <- unclass(land$iniDist)
  bad[6, 4] <- 2L
  dem <- land$barrier
  dem[] <- 200L + seq_along(dem)
  moved <- function(...) list(land$hsMaps[[1]], sv_grid(land$hsMaps[[2]], ...))
  cases <- list(
    # A cell of 2 would otherwise run, and count as occupied without being counted.
    list(ini = do.call(sv_grid, c(list(bad), geo)),
         msg = paste(ini_rule, "[6, 4] holds 2 (row, column counted from 1 at the north-west",
                     "corner).")),
    # Suitability given as probabilities, and an elevation model as barrier.
    list(hs = lapply(land$hsMaps, function(g) g / 1000),
         msg = "Its values lie from 0 to 1: multiply them by 1000 and round (or give hsScale = 1000)."),
    list(barrier = dem,
         msg = paste("'barrier' may hold only 0 (open), 1 (barrier) or NA (no data), but cell",
                     "[1, 1]")),
    list(hs = moved(xllcorner = 501000),
         msg = "'hsMaps[[2]]' has its lower-left corner at (501000, 100000) but 'iniDist'"),
    # One cell north.
    list(hs = moved(yllcorner = 100250),
         msg = "'hsMaps[[2]]' has its lower-left corner at (500000, 100250) but 'iniDist'")
  )
  for (k in seq_along(cases)) {
    case <- list(ini = land$iniDist, hs = land$hsMaps, barrier = land$barrier)
    case[names(cases[[k]])] <- cases[[k]]
    expect_error(sv_migrate(small_params(), case$ini, case$hs, case$barrier, dir = d, seed = 1,
                            verbose = FALSE), case$msg, fixed = TRUE, info = paste("case", k))
    expect_false(dir.exists(d))
  }
  # A 0/1 mask warns, and runs as given; with rcThreshold = 1 it is meant.
  mask <- lapply(land$hsMaps, function(g) sv_grid(unclass(g) > 0, xllcorner = 500000,
                                                  yllcorner = 100000, cellsize = 250))
  expect_warning(sv_migrate(small_params(), land$iniDist, mask, dir = scratch_dir(), seed = 1,
                            verbose = FALSE), "hold only 0 and 1", fixed = TRUE)
  expect_silent(sv_migrate(small_params(rcThreshold = 1), land$iniDist, mask,
                           dir = scratch_dir(), seed = 1, verbose = FALSE))
})
