ishigami <- function(x1, x2, x3) sin(x1) + 7 * sin(x2)^2 + 0.1 * x3^4 * sin(x1)
ishigami_ranges <- list(x1 = c(-pi, pi), x2 = c(-pi, pi), x3 = c(-pi, pi))

test_that("Sobol indices of the Ishigami function hold the known values in their intervals", {
  set.seed(11)
  s <- sv_sensitivity(ishigami, ishigami_ranges, n = 5000, boot = 300, vectorised = TRUE)
  expect_s3_class(s, "sv_sensitivity")
  expect_identical(attr(s, "evaluations"), 5000L * 5L)
  known <- data.frame(parameter = rep(c("x1", "x2", "x3"), 2), index = rep(c("S1", "ST"), each = 3),
                      value = c(0.314, 0.442, 0, 0.558, 0.442, 0.244))
  got <- merge(as.data.frame(unclass(s)), known)
  expect_equal(nrow(got), 6L)
  expect_true(all(got$lower <= got$value & got$value <= got$upper))
  # Intervals narrow enough to mean something.
  expect_true(all(got$upper - got$lower < 0.12))
})

test_that("Morris effects give linear effects exactly, no effect to an unused input, spread to interactions", {
  seen <- NULL
  f <- function(a, b, c, d, e) {
    seen <<- rbind(seen, cbind(a, b, c, d, e))
    10 * a + 2 * b + 0 * c + 4 * d * e
  }
  r <- list(a = c(0, 1), b = c(0, 1), c = c(0, 1), d = c(0, 1), e = c(0, 1))
  set.seed(3)
  m <- sv_sensitivity(f, r, method = "morris", n = 30)
  # Every point on the grid of four levels within the ranges.
  expect_true(all(round(seen * 3, 9) %in% 0:3))
  set.seed(3)
  mv <- sv_sensitivity(f, r, method = "morris", n = 30, vectorised = TRUE)
  expect_equal(as.data.frame(unclass(m)), as.data.frame(unclass(mv)))
  expect_identical(attr(m, "evaluations"), 30L * 6L)
  expect_equal(m$mu_star, c(10, 2, 0, m$mu_star[4:5]), tolerance = 1e-9)
  expect_equal(m$sigma[1:3], c(0, 0, 0), tolerance = 1e-9)
  expect_true(all(m$sigma[4:5] > 0.5))
  expect_true(all(m$mu_star[4:5] > 0 & m$mu_star[4:5] < 4))
  # Effects per unit of the range: a range ten times wider, the same effects.
  g <- function(a, b, c, d, e) f(a / 10, b, c, d, e)
  set.seed(3)
  m10 <- sv_sensitivity(g, utils::modifyList(r, list(a = c(0, 10))), method = "morris", n = 30)
  expect_equal(m10$mu_star, m$mu_star)
  pdf(NULL)
  on.exit(dev.off())
  expect_invisible(plot(m))
})

test_that("bad ranges and bad models are refused", {
  cases <- list(
    list(ranges = list(c(0, 1)), msg = "named range"),
    list(ranges = list(x = c(1, 0)), msg = "lower first"),
    list(ranges = list(x = 1), msg = "two finite")
  )
  for (cs in cases) expect_error(sv_sensitivity(function(x) x, cs$ranges), cs$msg)
  expect_error(sv_sensitivity(function(x) c(x, x), list(x = c(0, 1)), n = 10), "one number")
  expect_error(sv_sensitivity(function(x) x[-1], list(x = c(0, 1)), n = 10, vectorised = TRUE),
               "one number per parameter set")
  expect_error(sv_sensitivity(function(x) x, list(x = c(0, 1)), method = "morris", levels = 3),
               "even")
  expect_warning(s <- sv_sensitivity(function(x) 1, list(x = c(0, 1)), n = 10), "does not vary")
  expect_true(all(is.na(s$estimate)))
})

# A 30 x 30 landscape of one suitable block with a single founder cell.
model_landscape <- function() {
  nr <- 30L
  ini <- sv_grid(matrix(0L, nr, nr), xllcorner = 1000, yllcorner = 2000, cellsize = 100)
  ini[15, 15] <- 1L
  hs <- lapply(1:2, function(j) sv_grid(matrix(1000L, nr, nr), xllcorner = 1000,
                                        yllcorner = 2000, cellsize = 100))
  p <- sv_params(dispSteps = 3, dispKernel = 0.5, iniMatAge = 1, fullMatAge = 1,
                 lddMinDist = 3, lddMaxDist = 6, simulName = "sens")
  list(ini = ini, hs = hs, p = p,
       fam = sv_kernel_family("exponential", cellSize = 100, maxDist = 200))
}

test_that("the model's outputs are those of the runs with the same values and seeds", {
  l <- model_landscape()
  pts <- data.frame(x = 1000 + c(14.5, 15.5, 1.5, 20.5) * 100, y = 2000 + c(15.5, 15.5, 2.5, 10.5) * 100)
  values <- list(scale = c(60, 150), lddFreq = c(0.1, 0.3), lddMinDist = c(2, 3.6))
  outputs <- list(range = NULL, occupied = 2, colonised = NULL, points = 4)
  for (o in names(outputs)) {
    f <- sv_model_output(l$p, l$ini, l$hs, output = o, step = outputs[[o]],
                         points = if (o == "points") pts, kernel = l$fam)
    set.seed(5)
    got <- do.call(f, values)
    set.seed(5)
    seeds <- c(sample.int(.Machine$integer.max, 1L) - 1L, sample.int(.Machine$integer.max, 1L) - 1L)
    want <- vapply(1:2, function(i) {
      k <- sv_kernel_values(l$fam, c(scale = values$scale[i]))
      r <- sv_migrate(l$p, l$ini, l$hs, seed = seeds[i], verbose = FALSE, fullOutput = TRUE,
                      dispKernel = k, lddFreq = values$lddFreq[i], lddMinDist = round(values$lddMinDist[i]))
      s <- r$stats
      switch(o, range = s$occupied[nrow(s)], occupied = s$occupied[3], colonised = sum(s$stepColonized),
             points = {
               g <- as.matrix(sv_read_grid(r$files$outputs[[1]]$steps[4]))
               mean(g[cbind(30 - c(15, 15, 2, 10), c(15, 16, 2, 21))] > 0)
             })
    }, 0)
    expect_equal(got, want, info = o)
  }
  f <- sv_model_output(l$p, l$ini, l$hs, output = "range", kernel = l$fam, replicates = 3)
  set.seed(1)
  three <- f(scale = c(100, 100), lddFreq = 0)
  expect_length(three, 2L)
  expect_error(sv_model_output(l$p, l$ini, l$hs, output = "occupied"), "step")
  expect_error(sv_model_output(l$p, l$ini, l$hs, output = "occupied", step = 7), "from 0 to 6")
  expect_error(sv_model_output(l$p, l$ini, l$hs, output = "points", step = 1,
                               points = data.frame(x = 0, y = 0)), "outside the grids")
  expect_error(f(dispSteps = 3), "Can't vary 'dispSteps'")
})

test_that("the range size of the migration model depends on the kernel, not on an idle threshold", {
  l <- model_landscape()
  f <- sv_model_output(l$p, l$ini, l$hs, output = "range", kernel = l$fam)
  # Suitability is 1000 everywhere, so no reclassification threshold
  # changes anything.
  set.seed(2)
  s <- sv_sensitivity(f, list(scale = c(30, 300), rcThreshold = c(0, 1000)), n = 150, boot = 100)
  st <- s$estimate[s$index == "ST"]
  expect_gt(st[1], 0.8)
  expect_lt(st[2], 0.1)
})
