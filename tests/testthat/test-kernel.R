test_that("a kernel averages the function over the cell offsets of each distance class", {
  f <- function(r) exp(-r / 300)
  # Class 1: four neighbours at 1 cell, four diagonal ones at sqrt(2);
  # class 2: four offsets at 2 cells and eight at sqrt(5); (2, 2) is class 3.
  expect_equal(sv_kernel(f, 100, 2),
               c((f(100) + f(100 * sqrt(2))) / 2, (4 * f(200) + 8 * f(100 * sqrt(5))) / 12))
  # Class 3 of a radius of 3: (0, 3), (1, 3), (2, 2) and their mirror images.
  expect_equal(sv_kernel(f, 1, 3)[3], (4 * f(3) + 8 * f(sqrt(10)) + 4 * f(sqrt(8))) / 16)
  expect_equal(sv_kernel(f, 100, 3, at = "class"), f(c(100, 200, 300)))
  expect_equal(sv_kernel(function(r) rep(0.25, length(r)), 30, 4), rep(0.25, 4))
  expect_length(sv_kernel(f, 500, maxDist = 3000), 6L)
  expect_length(sv_kernel(f, 1000, maxDist = 2499), 2L)
  expect_length(sv_kernel(f, 1000, maxDist = 100), 1L)
})

test_that("a kernel outside 0 to 1 or without a distance is refused", {
  expect_error(sv_kernel(function(r) 2 - r / 100, 50, 3),
               paste0("'fun' gives 1.39644660940673 for distance class 1 (50 map units); ",
                      "probabilities lie from 0 to 1."), fixed = TRUE)
  expect_error(sv_kernel(function(r) 1, 50, 3), "'fun' must return one number per distance.")
  expect_error(sv_kernel(exp, 50), "'dispDist' or 'maxDist' is required.")
  expect_error(sv_kernel(exp, -1, 2), "'cellSize' must be above 0, not -1.")
})
