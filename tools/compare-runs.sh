#!/bin/bash
# Runs one parameter file with two builds of the tool and compares every
# output file, byte for byte (the summaries without their run time), one
# build after the other, each run's files removed once digested (a 10^8-cell
# run with every step grid writes tens of GB).
#
#   tools/compare-runs.sh BASE_TOOL HEAD_TOOL PARAMFILE [migrate options...]
#
# The runs take place in the parameter file's folder, whose simulName
# folder they fill; prints each run's time and peak memory, then "same files"
# or the differences. Exit status 1 when the files differ.
set -euo pipefail
[ $# -ge 3 ] || { sed -n '2,12p' "$0"; exit 2; }
base=$(realpath "$1") head=$(realpath "$2") params=$(realpath "$3")
shift 3
cd "$(dirname "$params")"
out=$(sed -n 's/^simulName[[:space:]]*//p' "$params" | head -1)
[ -n "$out" ] || { echo "no simulName in $params"; exit 2; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
for side in base head; do
  tool=$base
  [ "$side" = head ] && tool=$head
  rm -rf "$out" && mkdir "$out"
  /usr/bin/time -f "$side: %e s, peak %M KB" "$tool" migrate "$params" --overwrite "$@" >"$scratch/$side.console"
  (
    cd "$out"
    for f in $(ls | LC_ALL=C sort); do
      case $f in
        *_summary.txt) printf '%s %s\n' "$f" "$(cut -f1-9 "$f" | md5sum | cut -d' ' -f1)" ;;
        *) printf '%s %s\n' "$f" "$(md5sum <"$f" | cut -d' ' -f1)" ;;
      esac
    done
  ) >"$scratch/$side.md5"
  rm -rf "$out"
done
if cmp -s "$scratch/base.md5" "$scratch/head.md5"; then
  echo "same files: $(wc -l <"$scratch/head.md5") compared"
else
  diff "$scratch/base.md5" "$scratch/head.md5" | head -20
  exit 1
fi
