#!/usr/bin/env bash
# Installs what is missing, installs the package with its vignette, runs a
# migration on the example landscape shipped with it, and leaves the outputs
# and a PNG of the result in a folder that stays.
#
#   bash tools/run-example.sh [OUTPUT_DIR]    (default: build/example in the source tree)
#
# SPORVEL_LIB=DIR installs into that R library instead of the default one.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=${1:-build/example}
mkdir -p "$out"
out=$(cd "$out" && pwd)
bash tools/install-deps.sh

# R CMD INSTALL of the source tree installs no vignette: vignettes are built
# by R CMD build, and installed from the tarball it makes.
pkg=$root/build/example-package
rm -rf "$pkg"
mkdir -p "$pkg"
log=$pkg/install.log
echo "Building and installing the package (log: $log)..."
lib_args=()
if [ -n "${SPORVEL_LIB:-}" ]; then
  mkdir -p "$SPORVEL_LIB"
  SPORVEL_LIB=$(cd "$SPORVEL_LIB" && pwd)
  lib_args=(--library="$SPORVEL_LIB")
  export R_LIBS="$SPORVEL_LIB${R_LIBS:+:$R_LIBS}"
fi
if ! (cd "$pkg" && R CMD build "$root" && R CMD INSTALL --no-multiarch "${lib_args[@]}" Sporvel_*.tar.gz) \
  >"$log" 2>&1; then
  cat "$log"
  exit 1
fi
Rscript tools/run-example.R "$out"
