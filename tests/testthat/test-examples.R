# Every example a user can copy runs: the R blocks of README.md, the
# vignette's chunks and the examples of every help page, read from their
# files so that they cannot drift from what is tested.

# The package's source tree: two levels up from tests/testthat when the
# tests run from the sources, or the copy that R CMD check keeps.
source_root <- function() {
  for (root in c(file.path("..", ".."), file.path("..", "..", "00_pkg_src", "Sporvel"))) {
    desc <- file.path(root, "DESCRIPTION")
    if (file.exists(desc) && identical(unname(read.dcf(desc, "Package")[1, 1]), "Sporvel")) {
      return(normalizePath(root))
    }
  }
  NULL
}

source_file <- function(path) {
  root <- source_root()
  if (is.null(root) || !file.exists(file.path(root, path))) {
    skip(sprintf("%s is not here (the package's source tree is not beside its tests)", path))
  }
  file.path(root, path)
}

# The ```r blocks of a Markdown file, in order.
markdown_r_blocks <- function(file) {
  lines <- readLines(file, warn = FALSE)
  starts <- grep("^```r[[:space:]]*$", lines)
  ends <- grep("^```[[:space:]]*$", lines)
  lapply(starts, function(s) {
    e <- min(ends[ends > s])
    list(line = s, code = lines[(s + 1L):(e - 1L)])
  })
}

# Evaluates code in a fresh environment, in a scratch working directory and
# on a null graphics device, so that examples leave nothing behind.
run_example_code <- function(code, label) {
  env <- new.env(parent = globalenv())
  old <- setwd(scratch_dir())
  on.exit(setwd(old), add = TRUE)
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off(), add = TRUE)
  exprs <- parse(text = code, keep.source = FALSE)
  for (e in exprs) {
    withCallingHandlers(
      # What try() reports goes to the message stream.
      utils::capture.output(invisible(utils::capture.output(eval(e, env))), type = "message"),
      error = function(err) {
        stop(sprintf("%s: %s\n  in: %s", label, conditionMessage(err),
                     paste(deparse(e), collapse = " ")), call. = FALSE)
      }
    )
  }
  env
}

test_that("every R block of README.md runs", {
  readme <- source_file("README.md")
  blocks <- markdown_r_blocks(readme)
  expect_gte(length(blocks), 1L)
  for (b in blocks) {
    expect_no_error(run_example_code(b$code, sprintf("README.md, block at line %d", b$line)))
  }
})

# Knits a vignette to Markdown (no pandoc needed) and returns its lines. A
# chunk that fails stops the knitting, except where the vignette shows an
# error on purpose (error = TRUE).
knit_vignette <- function(rmd) {
  out <- file.path(scratch_dir(), sub("[.]Rmd$", ".md", basename(rmd)))
  old <- setwd(dirname(out))
  on.exit(setwd(old))
  knitr::opts_chunk$set(error = FALSE)
  on.exit(knitr::opts_chunk$restore(), add = TRUE)
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off(), add = TRUE)
  suppressMessages(knitr::knit(rmd, output = out, quiet = TRUE,
                               envir = new.env(parent = globalenv())))
  readLines(out)
}

test_that("the vignette runs from start to end", {
  skip_if_not_installed("knitr")
  md <- NULL
  expect_no_error(md <- knit_vignette(source_file(file.path("vignettes", "sporvel.Rmd"))))
  # The error shown on purpose is the one the text announces.
  expect_true(any(grepl("propaguleProd", md[grepl("^#> Error", md)])))
  # Every chunk ran: the last one's output is there.
  expect_true(any(grepl("Sporvel", md[grepl("^#> ", md)])))
})

test_that("every other vignette runs", {
  skip_if_not_installed("knitr")
  dir <- dirname(source_file(file.path("vignettes", "sporvel.Rmd")))
  others <- setdiff(list.files(dir, pattern = "[.]Rmd$", full.names = TRUE),
                    file.path(dir, "sporvel.Rmd"))
  for (rmd in others) expect_no_error(knit_vignette(rmd))
})

test_that("every help page's examples run", {
  db <- tools::Rd_db("Sporvel")
  expect_gte(length(db), 10L)
  with_examples <- 0L
  for (page in names(db)) {
    file <- tempfile(fileext = ".R")
    tools::Rd2ex(db[[page]], file, commentDontrun = TRUE, commentDonttest = FALSE)
    if (!file.exists(file)) next
    with_examples <- with_examples + 1L
    code <- readLines(file, warn = FALSE)
    expect_no_error(run_example_code(code, sprintf("examples of %s", page)))
  }
  expect_gte(with_examples, 10L)
  # Pages that users reach first all show an example.
  has_examples <- vapply(db, function(rd) {
    any(vapply(rd, function(s) identical(attr(s, "Rd_tag"), "\\examples"), NA))
  }, NA)
  for (page in c("sv_migrate.Rd", "sv_params.Rd", "sv_gen_clust.Rd", "sv_validate.Rd",
                 "sv_kernel.Rd", "sv_inputs.Rd", "plot.sv_run.Rd", "sv_plot_states.Rd")) {
    expect_true(has_examples[[page]], info = page)
  }
})

test_that("every exported function is on a help page with examples", {
  db <- tools::Rd_db("Sporvel")
  tagged <- function(rd, tag) Filter(function(s) identical(attr(s, "Rd_tag"), tag), rd)
  shown <- unlist(lapply(db, function(rd) {
    if (length(tagged(rd, "\\examples")) == 0L) return(NULL)
    unlist(lapply(tagged(rd, "\\alias"), as.character))
  }))
  expect_identical(setdiff(getNamespaceExports("Sporvel"), shown), character(0))
})
