#!/usr/bin/env bash
# Builds the core and the unit tests for other processors and systems with
# Debian's cross compilers and runs them there, to show that a run gives the
# same bytes everywhere:
#   aarch64 (GNU/Linux): every unit test but the ones that start the tool,
#     under qemu-user, the differential tests included;
#   32-bit x86 (GNU/Linux): the build selects SSE2 arithmetic instead of x87
#     (which carries excess precision), then the same tests run natively;
#     a build forced to x87 must stop with the core's message;
#   x86-64 Windows (mingw-w64): the grid and run tests, which compare bytes,
#     and the guards (the folder lock among them),
#     under wine where wine starts (skipped with a message where it does not).
# Everything is linked statically, so neither qemu nor wine needs the
# target's shared libraries. GoogleTest is built from Debian's sources.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=${SPORVEL_CROSS_JOBS:-4}
out="$root/build/cross"
mkdir -p "$out"
gtest_src=/usr/src/googletest

# Tests that start the tool, or the test program itself (as another user),
# as a separate process need the host to run the target's executables; they
# run on the host build only.
host_only='Cli.*:ClusterCli.*:Guards.Process*:Guards.Tool*:GridSpeed.*'
host_only+=':BadInput.MigrationOutputDirectoryNotWritable'
# Runs the host's command-line tool as a process.
host_only+=':InputValues.TheToolRefusesThemWithTheSameMessage'

toolchain() { # name system processor c++-compiler c-compiler
  cat >"$out/$1.cmake" <<TC
set(CMAKE_SYSTEM_NAME $2)
set(CMAKE_SYSTEM_PROCESSOR $3)
set(CMAKE_CXX_COMPILER $4)
set(CMAKE_C_COMPILER $5)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
TC
}

build() { # name [extra cmake arguments...]
  local name=$1
  shift
  local dir="$out/$name"
  if [ ! -f "$dir/gtest/lib/cmake/GTest/GTestConfig.cmake" ]; then
    cmake -S "$gtest_src" -B "$dir/gtest-build" -DCMAKE_TOOLCHAIN_FILE="$out/$name.cmake" \
      -DCMAKE_BUILD_TYPE=Release -DBUILD_GMOCK=OFF -DINSTALL_GTEST=ON -Dgtest_disable_pthreads=ON \
      -DCMAKE_INSTALL_PREFIX="$dir/gtest" "$@" >"$dir.gtest.log" 2>&1 || { cat "$dir.gtest.log"; return 1; }
    cmake --build "$dir/gtest-build" -j "$jobs" --target install >>"$dir.gtest.log" 2>&1 ||
      { cat "$dir.gtest.log"; return 1; }
  fi
  cmake -S "$root" -B "$dir/sporvel" -DCMAKE_TOOLCHAIN_FILE="$out/$name.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_PREFIX_PATH="$dir/gtest" "$@" >"$dir.log" 2>&1 ||
    { cat "$dir.log"; return 1; }
  cmake --build "$dir/sporvel" -j "$jobs" --target sporvel_tests >>"$dir.log" 2>&1 ||
    { cat "$dir.log"; return 1; }
}

summary() { grep -E '^\[==========\] [0-9]+ tests|^\[  (PASSED|FAILED)|^\[ angles' "$1" || true; }

status=0

echo "== aarch64 (qemu-user)"
start=$SECONDS
toolchain aarch64 Linux aarch64 aarch64-linux-gnu-g++ aarch64-linux-gnu-gcc
build aarch64
# The two whole-run thread tests take over half a minute under emulation;
# they run natively on the host and on 32-bit x86.
slow_emulated='Threads.WholeRunsAreTheSameForEveryThreadCountAndWithTheCache'
slow_emulated+=':Threads.AStepGridThatCannotBeWrittenFailsTheRunAtTheSamePoint'
if qemu-aarch64 "$out/aarch64/sporvel/sporvel_tests" --gtest_filter="-$host_only:$slow_emulated" \
  >"$out/aarch64.test.log" 2>&1; then
  summary "$out/aarch64.test.log"
else
  tail -n 60 "$out/aarch64.test.log"
  status=1
fi
echo "aarch64: $((SECONDS - start)) s"

echo "== 32-bit x86"
start=$SECONDS
toolchain i686 Linux i686 i686-linux-gnu-g++ i686-linux-gnu-gcc
build i686
grep -q 'x87 arithmetic replaced by SSE2' "$out/i686.log" &&
  echo "configure: x87 arithmetic replaced by SSE2 (-msse2 -mfpmath=sse)"
# A 32-bit address space cannot reserve the kernel of two billion entries
# that one parameter file case asks for, so that case gets the memory
# message there instead of the reader's.
if "$out/i686/sporvel/sporvel_tests" --gtest_filter="-$host_only:BadInput.ParameterFiles" \
  >"$out/i686.test.log" 2>&1; then
  summary "$out/i686.test.log"
else
  tail -n 60 "$out/i686.test.log"
  status=1
fi
# Forced to x87, the core refuses to compile with its own message.
if i686-linux-gnu-g++ -std=c++17 -mfpmath=387 -fsyntax-only -Iinst/include -Isrc \
  src/random/random.cpp >"$out/i686-x87.log" 2>&1; then
  echo "x87 build was not refused"
  status=1
else
  echo "x87 build refused: $(grep -o 'Sporvel needs[^"]*' "$out/i686-x87.log" | head -n 1)"
fi
echo "32-bit x86: $((SECONDS - start)) s"

echo "== x86-64 Windows (mingw-w64, wine)"
start=$SECONDS
# The posix thread model: GoogleTest needs std::mutex.
toolchain mingw Windows x86_64 x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-gcc-posix
build mingw
wine=""
for w in wine64 /usr/lib/wine/wine64 wine; do
  if command -v "$w" >/dev/null 2>&1; then
    wine=$w
    break
  fi
done
# The prefix lives outside the tree: its drive links (z: is /) would make
# R CMD build, which copies the tree following links, copy the whole disk.
export WINEPREFIX="${XDG_CACHE_HOME:-$HOME/.cache}/sporvel-wine" WINEDEBUG=-all
mkdir -p "$WINEPREFIX"
if [ -z "$wine" ] || ! timeout 120 "$wine" cmd /c exit >/dev/null 2>&1; then
  echo "wine cannot start here: the Windows build is compiled but not run"
else
  if timeout 300 "$wine" "$out/mingw/sporvel/sporvel_tests.exe" \
    --gtest_filter='GridRead.*:GridWrite.*:Migrate.*:LongDistance.*:AngleTable.*:Differential.*:Guards.*' \
    >"$out/mingw.test.log" 2>&1; then
    summary "$out/mingw.test.log"
  else
    tail -n 60 "$out/mingw.test.log"
    status=1
  fi
  # Two processes on one output folder: the second is refused at once, and
  # the end of the first, however abrupt, leaves nothing that blocks the next.
  lock="$out/mingw-lock"
  rm -rf "$lock"
  mkdir -p "$lock/out"
  (cd "$lock" && awk 'BEGIN { h = "ncols 400\nnrows 400\nxllcorner 0\nyllcorner 0\ncellsize 1\nNODATA_value -9999\n"
    printf "%s", h > "ini.asc"; printf "%s", h > "hs1.asc"
    for (r = 0; r < 400; r++) {
      for (c = 0; c < 400; c++) { printf "%d ", (r + c) % 2 == 0 > "ini.asc"; printf "1000 " > "hs1.asc" }
      printf "\n" > "ini.asc"; printf "\n" > "hs1.asc" }
    k = ""; for (i = 0; i < 300; i++) k = k " 0.0001"
    p = "nrRows 400\nnrCols 400\niniDist ini\nhsMap hs\nenvChgSteps 1\ndispSteps 3\niniMatAge 1\n" \
        "fullMatAge 1\npropaguleProd 1\nsimulName out\n"
    printf "%sdispDist 300\ndispKernel%s\n", p, k > "slow.txt"
    printf "%sdispDist 1\ndispKernel 0.5\n", p > "quick.txt" }' </dev/null)
  exe="$out/mingw/sporvel/sporvel.exe"
  (
    cd "$lock"
    timeout 120 "$wine" "$exe" migrate slow.txt >first.log 2>&1 &
    first=$!
    for _ in $(seq 1 300); do [ -f out/out_stats.txt ] && break; sleep 0.1; done
    second=0
    timeout 60 "$wine" "$exe" migrate slow.txt >second.log 2>&1 || second=$?
    kill "$first" 2>/dev/null || true
    wait "$first" 2>/dev/null || true
    third=0
    timeout 60 "$wine" "$exe" migrate quick.txt >third.log 2>&1 || third=$?
    if [ "$second" -ne 0 ] && grep -q 'Output folder out is in use by another Sporvel run.' second.log &&
      [ "$third" -eq 0 ]; then
      echo "folder lock: second process refused ($(head -n 1 second.log | tr -d '\r')); after the first was killed the next run succeeded"
    else
      echo "folder lock failed: second status $second, third status $third"
      cat second.log third.log
      exit 1
    fi
  ) || status=1
fi
echo "Windows: $((SECONDS - start)) s"
exit $status
