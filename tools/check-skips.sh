#!/usr/bin/env bash
# Fails when a test skipped that tests/allowed-skips.txt does not list: a test
# that skips on CI's machine guards nothing there.
#   tools/check-skips.sh KIND FILE
# KIND names the stage (ctest, asan, valgrind, tsan or testthat); FILE holds
# the names of the tests that skipped, one a line (testthat's as "file: test").
set -euo pipefail
kind=$1
skipped=$2
allowed="$(dirname "$0")/../tests/allowed-skips.txt"
count=0
unexpected=0
while IFS= read -r name; do
  [ -n "$name" ] || continue
  count=$((count + 1))
  if ! awk -F' [|] ' -v k="$kind" -v n="$name" '$1 == k && $2 == n { found = 1 } END { exit !found }' \
    "$allowed"; then
    echo "Unexpected skip ($kind): $name"
    unexpected=$((unexpected + 1))
  fi
done <"$skipped"
echo "$kind: $count skipped, $((count - unexpected)) of them listed in tests/allowed-skips.txt"
if [ "$unexpected" -gt 0 ]; then
  echo "A test skipped that should run here: make it run, or list it with its reason in tests/allowed-skips.txt"
  exit 1
fi
