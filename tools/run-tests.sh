#!/usr/bin/env bash
# Runs every test: the C++ unit tests (plain, under valgrind memcheck, and
# under AddressSanitizer and UndefinedBehaviorSanitizer), a bounded fuzzing
# run of each text input (SPORVEL_FUZZ_SECONDS per target, 60 by default),
# then the R package's tests through an install.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc)

# The tests that ctest, or a test program run directly, reports as skipped
# in its log, one a line.
ctest_skips() { sed -n -E 's/^[[:space:]]+[0-9]+ - (.*) \((Skipped|Disabled)\)$/\1/p' "$1"; }
gtest_skips() { sed -n -E 's/^\[  SKIPPED \] ([^ ]+) \([0-9]+ ms\)$/\1/p' "$1" | sort -u; }

bash tools/install-deps.sh

echo "== Formatting (.clang-format)"
sources=$(git ls-files '*.cpp' '*.h' '*.inl' 2>/dev/null ||
  find src inst tests bench \( -name '*.cpp' -o -name '*.h' -o -name '*.inl' \) -print)
if ! clang-format --dry-run --Werror $sources >build-format.log 2>&1; then
  cat build-format.log
  echo "Some files differ from .clang-format: run clang-format -i on them"
  exit 1
fi
rm -f build-format.log

echo "== C++ build and unit tests"
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release -j "$jobs"
ctest --test-dir build/release --output-on-failure -j "$jobs" | tee build/ctest.log
ctest_skips build/ctest.log >build/ctest-skipped.txt
bash tools/check-skips.sh ctest build/ctest-skipped.txt

echo "== Other processors and systems: aarch64 (qemu), 32-bit x86, Windows (wine)"
bash tools/cross-test.sh

echo "== valgrind memcheck over the unit tests (every entry point's success and failure paths)"
# The timing test and the two slowest randomized comparisons add minutes
# under valgrind and no path of their own.
valgrind --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite,indirect -q \
  build/release/sporvel_tests \
  --gtest_filter='-GridSpeed.*:ClusterSpread.SymmetricCandidatesTieToScanOrder:ClusterSpread.MatchesLiteralScanOnRandomGrids' \
  >build/valgrind.log 2>&1 || {
  cat build/valgrind.log
  exit 1
}
grep -E '^\[==========\]|^\[  (PASSED|FAILED)' build/valgrind.log
gtest_skips build/valgrind.log >build/valgrind-skipped.txt
bash tools/check-skips.sh valgrind build/valgrind-skipped.txt

echo "== C++ unit tests under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build/sanitize -DCMAKE_BUILD_TYPE=Debug -DSPORVEL_SANITIZE=ON >/dev/null
cmake --build build/sanitize -j "$jobs"
# A refused huge allocation must come back as null, as it does outside the
# sanitizer, for the library to report it.
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_may_return_null=1 \
  UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build/sanitize --output-on-failure -j "$jobs" | tee build/sanitize/ctest.log
ctest_skips build/sanitize/ctest.log >build/sanitize/ctest-skipped.txt
bash tools/check-skips.sh asan build/sanitize/ctest-skipped.txt

echo "== C++ unit tests under ThreadSanitizer (the sweeps and readers on threads)"
cmake -S . -B build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSPORVEL_TSAN=ON >/dev/null
cmake --build build/tsan -j "$jobs" --target sporvel_tests sporvel
# The memory-limit test cannot run: ThreadSanitizer needs its shadow address
# space, which that limit refuses.
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  build/tsan/sporvel_tests --gtest_filter='-GridSpeed.*:Guards.ToolSizeMessageUnderAMemoryLimit' \
  >build/tsan.log 2>&1 || {
  grep -A40 -m3 'WARNING: ThreadSanitizer\|FAILED' build/tsan.log
  exit 1
}
grep -E '^\[  (PASSED|FAILED)' build/tsan.log
gtest_skips build/tsan.log >build/tsan-skipped.txt
bash tools/check-skips.sh tsan build/tsan-skipped.txt

echo "== Fuzzing the text inputs (libFuzzer, ASan and UBSan)"
fuzz_seconds=${SPORVEL_FUZZ_SECONDS:-60}
cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DSPORVEL_FUZZ=ON -DSPORVEL_TESTS=OFF >/dev/null
cmake --build build/fuzz -j "$jobs" --target fuzz_params fuzz_grid fuzz_validate
for target in params grid validate; do
  # New inputs go to a work corpus; the committed seeds are only read.
  mkdir -p "build/fuzz/work/$target" "build/fuzz/artifacts"
  log="build/fuzz/$target.log"
  # The malloc limit is raised because a parameter file may ask for a kernel
  # of two billion entries, which is allocated (untouched) before its numbers
  # are read; the resident-memory limit still catches real growth.
  ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 \
    "build/fuzz/tests/fuzz/fuzz_$target" -max_total_time="$fuzz_seconds" -timeout=10 \
    -rss_limit_mb=4096 -malloc_limit_mb=65536 -max_len=8192 -print_final_stats=1 \
    -dict="tests/fuzz/$target.dict" -artifact_prefix="build/fuzz/artifacts/$target-" \
    "build/fuzz/work/$target" "tests/fuzz/corpus/$target" >"$log" 2>&1 || {
    tail -n 80 "$log"
    echo "fuzz_$target found a fault; the input is in build/fuzz/artifacts/"
    exit 1
  }
  echo "fuzz_$target: $(grep -o 'number_of_executed_units: [0-9]*' "$log" | grep -o '[0-9]*') inputs in ${fuzz_seconds} s, no fault"
done

echo "== R package: install and testthat"
mkdir -p build/rlib
R CMD INSTALL --no-multiarch --library=build/rlib . >build/rinstall.log 2>&1 || {
  cat build/rinstall.log
  exit 1
}
# NOT_CRAN lets the tests that send the process a signal run here. The tests
# that skipped are written down by name for the check after.
NOT_CRAN=true R_LIBS="$root/build/rlib" Rscript -e \
  'library(testthat); library(Sporvel); r <- test_dir("tests/testthat", package = "Sporvel", load_package = "installed", reporter = "summary", stop_on_failure = TRUE); df <- as.data.frame(r); cat(sprintf("%d passed, %d failed, %d tests skipped\n", sum(df$passed), sum(df$failed), sum(df$skipped)), file = "build/r-test-counts.txt"); writeLines(unique(paste0(df$file, ": ", df$test)[df$skipped]), "build/r-skipped.txt")'
bash tools/check-skips.sh testthat build/r-skipped.txt

echo "== Live Slurm cluster: array job of the tool, sv_migrate_many() through future.batchtools"
# A private one-node cluster (tools/slurm-cluster.sh) when this machine can
# run one; the script and every job in it are bounded by timeouts.
if slurm_reason=$(bash tools/slurm-cluster.sh --check); then
  slurm_start=$SECONDS
  SPORVEL_CLI="$root/build/release/sporvel" NOT_CRAN=true R_LIBS="$root/build/rlib" \
    SPORVEL_SLURM_TIMEOUT=900 bash tools/slurm-cluster.sh Rscript -e \
    'library(testthat); library(Sporvel); r <- test_file("tests/testthat/test-slurm.R", package = "Sporvel", load_package = "installed", reporter = "summary", stop_on_failure = TRUE); df <- as.data.frame(r); if (sum(df$skipped) > 0) stop("cluster tests skipped on a live cluster")'
  echo "Slurm cluster tests: passed in $((SECONDS - slurm_start)) s"
else
  echo "Slurm cluster tests SKIPPED: $slurm_reason"
fi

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
