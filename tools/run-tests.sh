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
# NOT_CRAN lets the tests that send the process a signal run here.
NOT_CRAN=true R_LIBS="$root/build/rlib" Rscript -e \
  'library(testthat); library(Sporvel); r <- test_dir("tests/testthat", reporter = "summary", stop_on_failure = TRUE); df <- as.data.frame(r); cat(sprintf("%d passed, %d failed\n", sum(df$passed), sum(df$failed)), file = "build/r-test-counts.txt")'

echo "== R package: build and check"
# Fails on any error or warning of R CMD check and shows its notes. Where a
# suggested package is missing, the tests that need it are skipped.
rm -rf build/rcheck
mkdir -p build/rcheck
(
  cd build/rcheck
  export MAKEFLAGS="-j$jobs" _R_CHECK_FORCE_SUGGESTS_=false
  R CMD build "$root" >build.log 2>&1 || { cat build.log; exit 1; }
  R CMD check --no-manual Sporvel_*.tar.gz >check.log 2>&1 || { cat check.log; exit 1; }
  status=$(grep '^Status:' Sporvel.Rcheck/00check.log)
  echo "R CMD check: $status"
  if grep -q -E 'WARNING|ERROR' <<<"$status"; then
    cat Sporvel.Rcheck/00check.log
    exit 1
  fi
  grep -B1 -A8 'NOTE$' Sporvel.Rcheck/00check.log || true
)
cat build/r-test-counts.txt
