#!/usr/bin/env bash
# Runs every test: the C++ unit tests (plain and under AddressSanitizer and
# UndefinedBehaviorSanitizer), then the R package's tests through an install.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc)

bash tools/install-deps.sh

echo "== C++ build and unit tests"
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release -j "$jobs"
ctest --test-dir build/release --output-on-failure -j "$jobs"

echo "== C++ unit tests under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build/sanitize -DCMAKE_BUILD_TYPE=Debug -DSPORVEL_SANITIZE=ON >/dev/null
cmake --build build/sanitize -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build/sanitize --output-on-failure -j "$jobs"

echo "== R package: install and testthat"
mkdir -p build/rlib
R CMD INSTALL --no-multiarch --library=build/rlib . >build/rinstall.log 2>&1 || {
  cat build/rinstall.log
  exit 1
}
R_LIBS="$root/build/rlib" Rscript -e \
  'library(testthat); library(Sporvel); r <- test_dir("tests/testthat", reporter = "summary", stop_on_failure = TRUE); df <- as.data.frame(r); cat(sprintf("%d passed, %d failed\n", sum(df$passed), sum(df$failed)))'
