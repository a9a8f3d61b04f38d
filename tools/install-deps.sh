#!/usr/bin/env bash
# Installs, from Debian's packages, whatever the build and the tests need and
# the machine lacks. Needs root (or sudo) only when something is missing.
set -euo pipefail
packages=(g++ cmake make libgtest-dev valgrind clang clang-format libclang-rt-14-dev
  r-base-core r-base-dev r-cran-testthat r-cran-terra r-cran-future r-cran-future.apply
  r-cran-knitr r-cran-rmarkdown r-cran-progressr r-cran-callr pandoc r-cran-magick r-cran-av
  slurm-wlm munge r-cran-batchtools r-cran-future.batchtools
  googletest g++-aarch64-linux-gnu qemu-user g++-i686-linux-gnu g++-mingw-w64-x86-64 wine64)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
