#!/usr/bin/env bash
# Installs what is missing, installs the package, runs a migration on the
# example landscape shipped with it, and shows where the outputs are.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
R CMD INSTALL --no-multiarch . >/tmp/sporvel-install.log 2>&1 || {
  cat /tmp/sporvel-install.log
  exit 1
}
Rscript tools/run-example.R
