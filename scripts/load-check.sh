#!/usr/bin/env bash
# The tests on a loaded machine: the whole ctest of the test build (scripts/test.sh builds it)
# while a second, throw-away build of the project compiles beside it at twice as many jobs as
# there are cores. Compiling is the load that made tests fail before (memory and disk as well
# as processors; processor hogs alone did not). Run it after scripts/test.sh.
#
#   scripts/load-check.sh [RUNS]       RUNS whole ctest runs (default 1), each under load
#
# Environment: LOAD_JOBS (default 2 x cores) sets the second build's jobs, TEST_JOBS (default
# cores) the ctest jobs, TEST_BUILD (default build/test) the build whose tests run. A second
# build that finishes before the tests is started again from clean, so the load lasts.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-1}
cores=$(nproc)
load_jobs=${LOAD_JOBS:-$((2 * cores))}
test_jobs=${TEST_JOBS:-$cores}
build=${TEST_BUILD:-build/test}
load_build=build/load
[ -f "$build/CTestTestfile.cmake" ] || { echo "no test build in $build: run scripts/test.sh first" >&2; exit 2; }

source scripts/build-options.sh
# The load must be real compiling: the compiler cache would turn it into file copies.
export CCACHE_DISABLE=1
build_options "$load_build"
rm -rf "$load_build"
cmake -S . -B "$load_build" "${options[@]}" -DCMAKE_BUILD_TYPE=Debug -DVELMORA_TESTS=ON >/dev/null

loader=
stop_load() {
  if [ -n "$loader" ]; then
    kill -- "-$loader" 2>/dev/null || kill "$loader" 2>/dev/null || true
    wait "$loader" 2>/dev/null || true
    loader=
  fi
}
trap 'stop_load; rm -rf "$load_build"' EXIT
# In a process group of its own, so that stopping it stops every compiler it started.
set -m
( while true; do
    cmake --build "$load_build" -j"$load_jobs" >/dev/null 2>&1 || true
    cmake --build "$load_build" --target clean >/dev/null 2>&1 || true
  done ) &
loader=$!
set +m
# Let the compilers get going before the tests start.
sleep 20

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0
for run in $(seq "$runs"); do
  started=$(date +%s)
  echo "== load check run $run of $runs: ctest -j$test_jobs beside a build at -j$load_jobs (load $(cut -d' ' -f1-3 /proc/loadavg))"
  ctest --test-dir "$build" -j"$test_jobs" --output-on-failure >"$build/load-check-$run.log" 2>&1 || status=1
  grep -E '^[0-9]+% tests passed|^\s+[0-9]+ - .*\((Failed|Timeout|SEGFAULT|Subprocess aborted|Not Run)\)' "$build/load-check-$run.log" || true
  echo "   took $(( $(date +%s) - started )) s, load at the end $(cut -d' ' -f1-3 /proc/loadavg)"
done
exit "$status"
