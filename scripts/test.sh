#!/usr/bin/env bash
# Sets up the machine (with the packages the tests need), builds everything with the
# tests and benchmarks, and runs every test.
#   scripts/test.sh            plain build in build/
#   scripts/test.sh --sanitize AddressSanitizer + UBSan build in build-asan/
set -euo pipefail
cd "$(dirname "$0")/.."
# ccache keys on paths relative to the checkout, so clones in other folders share
# what they compile (the test programs read their paths at run time, so those too).
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
# Debug information names the build folder; without this every clone would miss.
export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"

# Each test program runs as one CTest test: starting a process for every test
# took half the sanitized suite's time. A test program's sources compile together,
# up to 16 at a time: compiled apart they took two to three times as long.
build=build
flags=(-DLUMBREL_TESTS=ON -DLUMBREL_BENCHMARKS=ON -DLUMBREL_CTEST_PER_PROGRAM=ON -DLUMBREL_TEST_UNITY=16)
if [ "${1:-}" = "--sanitize" ]; then
  build=build-asan
  flags=(-DLUMBREL_TESTS=ON -DLUMBREL_SANITIZE=ON -DLUMBREL_BENCHMARKS=OFF -DCMAKE_BUILD_TYPE=Debug
         -DLUMBREL_CTEST_PER_PROGRAM=ON -DLUMBREL_TEST_UNITY=16)
fi

bash scripts/setup.sh --tests
cmake -S . -B "$build" -G Ninja "${flags[@]}" >/dev/null
cmake --build "$build"
# CTest starts the programs that took longest last time first; the sanitized tree's
# first run takes the plain tree's times, which rank the programs alike.
cost=Testing/Temporary/CTestCostData.txt
if [ "$build" = build-asan ] && [ -f "build/$cost" ] && [ ! -f "$build/$cost" ]; then
  mkdir -p "$build/Testing/Temporary"
  cp "build/$cost" "$build/$cost"
fi
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
