library(testthat)
library(Sporvel)
test_check("Sporvel")
