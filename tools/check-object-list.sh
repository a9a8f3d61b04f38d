#!/bin/sh
# Checks that R's object list, as configure's rule finds it over src/, names
# exactly CMake's core sources (given as arguments) plus the R glue
# (src/r and the package's registration, src/init.cpp). Run by ctest.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
rule=$(grep '^OBJECTS=' "$root/configure" | sed 's/^OBJECTS=//')
[ -n "$rule" ] || { echo "configure has no OBJECTS rule"; exit 1; }
r_list=$(cd "$root/src" && eval "echo $rule" | tr ' ' '\n' | grep . | LC_ALL=C sort)
cmake_list=$({
  for f in "$@"; do
    printf '%s\n' "${f#"$root"/src/}" | sed 's#\.cpp$#.o#'
  done
  for f in "$root"/src/*.cpp; do
    [ -e "$f" ] && basename "$f" .cpp | sed 's#$#.o#'
  done
  for f in "$root"/src/r/*.cpp; do
    [ -e "$f" ] && printf 'r/%s\n' "$(basename "$f" .cpp).o"
  done
} | LC_ALL=C sort)
if [ "$r_list" != "$cmake_list" ]; then
  echo "R's object list (configure) and CMake's sources differ:"
  printf '%s\n' "$r_list" >"${TMPDIR:-/tmp}/sporvel-r-objects.$$"
  printf '%s\n' "$cmake_list" | diff "${TMPDIR:-/tmp}/sporvel-r-objects.$$" - || true
  rm -f "${TMPDIR:-/tmp}/sporvel-r-objects.$$"
  exit 1
fi
echo "R's object list equals CMake's core sources plus the R glue ($(printf '%s\n' "$r_list" | wc -l) objects)"
