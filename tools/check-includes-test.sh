#!/bin/sh
# Tests tools/check-includes.sh on small trees made here: a clean tree
# passes; each kind of violation (direct, through headers, through a
# relative or <...> include, R headers outside the glue, a stale list) is
# caught and named with its chain. Run by ctest.
set -eu
checker="$(cd "$(dirname "$0")" && pwd)/check-includes.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/sporvel-includes-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0

put() { # put FILE LINE...: writes the lines into FILE under the tree
  f="$tree/$1"
  shift
  mkdir -p "$(dirname "$f")"
  printf '%s\n' "$@" >"$f"
}

# A clean tree: the files the checker allows include sporvel.h, the glue
# includes R's headers, the rest includes neither (a commented-out include
# is no include).
clean_tree() {
  tree="$work/$1"
  rm -rf "$tree"
  sed -n "/^allowed='/,/^'/p" "$checker" | awk 'NF > 1 { print $1 }' | while read -r f; do
    put "$f" '#include "sporvel.h"'
  done
  put inst/include/sporvel.h '#define SPORVEL_H'
  put src/r/glue.h '#include <R.h>' '#include <Rinternals.h>' '#include "sporvel.h"'
  put src/r/run.cpp '#include "r/glue.h"' '#include <R_ext/Rdynload.h>'
  put src/cli/main.cpp '#include "sporvel.h"'
  put src/grid/cells.h '#include <vector>' '// #include "sporvel.h" once, no more'
  put src/grid/cells.cpp '#include "cells.h"' '#include "grid/cells.h"'
  put src/migrate/run.h '#include "../grid/cells.h"'
  put src/migrate/run.cpp '#include "migrate/run.h"'
  put tests/unit/run_test.cpp '#include "sporvel.h"' '#include "migrate/run.h"'
  put bench/bench.cpp '#include <sporvel.h>'
}

# expect NAME STATUS PATTERN...: runs the checker on $tree; its exit status
# must be STATUS and its output must hold every PATTERN (fixed strings); when
# it reports violations, exactly as many as there are patterns.
expect() {
  name=$1
  status=$2
  shift 2
  set +e
  out=$(sh "$checker" "$tree" 2>&1)
  got=$?
  set -e
  problem=""
  [ "$got" -eq "$status" ] || problem="exit status $got, expected $status"
  for p in "$@"; do
    printf '%s\n' "$out" | grep -F -q -- "$p" || problem="$problem; no line with: $p"
  done
  if printf '%s\n' "$out" | grep -q 'include rule violation'; then
    lines=$(printf '%s\n' "$out" | grep -c ': includes' || true)
    [ "$lines" -eq $# ] || problem="$problem; $lines violations reported, expected $#"
  fi
  if [ -n "$problem" ]; then
    echo "FAIL $name: $problem"
    printf '%s\n' "$out" | sed 's/^/    /'
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

clean_tree clean
expect "a clean tree passes" 0 "Include rules hold"

clean_tree direct
put src/grid/cells.h '#include "sporvel.h"'
expect "sporvel.h in a subsystem's header, and in every file including that header" 1 \
  "src/grid/cells.h: includes the exported header sporvel.h" \
  "src/grid/cells.cpp: includes the exported header sporvel.h (through src/grid/cells.h -> inst/include/sporvel.h)" \
  "src/migrate/run.h: includes the exported header sporvel.h (through src/grid/cells.h -> inst/include/sporvel.h)" \
  "src/migrate/run.cpp: includes the exported header sporvel.h (through src/migrate/run.h -> src/grid/cells.h -> inst/include/sporvel.h)"

clean_tree relative
put src/params/params.h '#include <sporvel.h>'
put src/migrate/prepared.cpp '#include "../params/params.h"'
expect "through a relative include of a header that includes <sporvel.h>" 1 \
  "src/params/params.h: includes the exported header sporvel.h" \
  "src/migrate/prepared.cpp: includes the exported header sporvel.h (through src/params/params.h -> inst/include/sporvel.h)"

clean_tree rheaders
put src/grid/cells.cpp '#include "cells.h"' '#include "r/glue.h"'
put src/status/status.cpp '#  include <R_ext/Print.h>'
put tests/unit/run_test.cpp '#include <Rinternals.h>'
expect "R headers outside the glue, directly or through the glue's header" 1 \
  "src/grid/cells.cpp: includes R header <R.h> outside the R glue (through src/r/glue.h -> <R.h>)" \
  "src/grid/cells.cpp: includes the exported header sporvel.h (through src/r/glue.h -> inst/include/sporvel.h)" \
  "src/status/status.cpp: includes R header <R_ext/Print.h> outside the R glue" \
  "tests/unit/run_test.cpp: includes R header <Rinternals.h> outside the R glue"

clean_tree stale
rm "$tree/src/dispersal/rules.cpp"
expect "a file of the list that no longer exists" 1 "allows files that no longer exist" \
  "src/dispersal/rules.cpp"

if [ "$failures" -gt 0 ]; then
  echo "$failures case(s) of tools/check-includes.sh failed"
  exit 1
fi
echo "tools/check-includes.sh: every case passed"
