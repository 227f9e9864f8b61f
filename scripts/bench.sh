#!/usr/bin/env bash
# Builds the benchmarks optimised and runs them: one line per figure with its floor from the
# same run and the ratio between them, or marked as a plain figure (no floor), each line's note
# starting with the goal the figure is held to or "no goal". Figures are only meaningful on a
# quiet machine. The build's output, Google Benchmark's own tables and the
# library's log lines go to build/release/bench.log, not among the figures.
#   scripts/bench.sh               every figure, Google Benchmark's default run time
#   scripts/bench.sh --smoke       every benchmark once: checks that they still build and run
#   scripts/bench.sh --build-only  the optimised build alone (the program and the benchmarks)
#   scripts/bench.sh --no-build    runs what the last build made (the test command builds once
#                                  for the benchmarks and the optimised start-stop check)
# Further arguments go to the benchmark program (e.g. --benchmark_filter=signing).
set -euo pipefail
cd "$(dirname "$0")/.."
build=true
run=true
args=()
for arg in "$@"; do
  case "$arg" in
    --build-only) run=false ;;
    --no-build) build=false ;;
    *) args+=("$arg") ;;
  esac
done
set -- "${args[@]+"${args[@]}"}"
mkdir -p build/release
log=build/release/bench.log
: >"$log"
# step all|errors COMMAND...: the command's output (all of it, or its standard error: a
# benchmark's figure lines stay on standard output) into the log; a failure ends the script
# with the log's last lines.
step() {
  local which=$1 status=0
  shift
  if [ "$which" = all ]; then "$@" >>"$log" 2>&1 || status=$?; else "$@" 2>>"$log" || status=$?; fi
  if [ "$status" != 0 ]; then
    echo "bench: $1 failed (status $status); the end of $log:" >&2
    tail -n 30 "$log" >&2
    exit "$status"
  fi
}

if $build; then
  # One build at a time in build/release, and none under a program the run command runs from
  # it: the run command takes the same lock, and says what it does in the file. Only its owner
  # may open it (a read-only open would do to hold it): one that others could open, or anything
  # but a file of ours (a link above all), is replaced. What the build does is read and written
  # through the handle that holds the lock, never by the name, which anyone who may write the
  # folder can change.
  lockfile=build/release/.run-lock
  for try in $(seq 20); do
    if [ ! -L "$lockfile" ] && { [ ! -e "$lockfile" ] || { [ -f "$lockfile" ] && [ -O "$lockfile" ] &&
         [ -z "$(find "$lockfile" -maxdepth 0 -perm /077)" ]; }; }; then
      umask_before=$(umask)
      umask 077
      exec {lock}<>"$lockfile"
      umask "$umask_before"
      # The file opened is the one the name holds now, and a file of ours.
      if [ ! -L "$lockfile" ] && [ "/proc/self/fd/$lock" -ef "$lockfile" ] && [ -O "/proc/self/fd/$lock" ]; then break; fi
      exec {lock}>&-
      unset lock
    fi
    (umask 077; rm -f "$lockfile.$$" && : >"$lockfile.$$") && mv -f "$lockfile.$$" "$lockfile"
  done
  [ -n "${lock:-}" ] || { echo "bench: cannot open the runs' lock $lockfile" >&2; exit 1; }
  if ! flock -n "$lock"; then
    doing=$(head -n 1 "/dev/fd/$lock" 2>/dev/null || true)
    echo "bench: another run is ${doing:-building in build/release}; this one waits until it has ended" >&2
    flock "$lock"
  fi
  printf 'building in build/release\n' >"/proc/self/fd/$lock"
  step all bash scripts/install-deps.sh
  # The optimised build the run command makes (build/release), one configuration for both.
  source scripts/build-options.sh
  release_options build/release
  step all cmake -S . -B build/release "${options[@]}"
  step all cmake --build build/release -j"$(nproc)" --target velmora_dalvo_inhouse velmora_bench peak_resident route_bench \
    positioning_accuracy_bench position_bench     wayvell_engine_bench wayvell_map_bench map_picture_bench map_walk_bench cookie_jar_bench
  exec {lock}>&-
fi
$run || exit 0
echo "Load average: $(cut -d' ' -f1-3 /proc/loadavg); build output, benchmark tables and library log lines: $log"
printf '%-44s %13s %13s %11s  %s\n' figure measured floor ratio note
step errors build/release/bench/velmora_bench "$@"
# The site figures: the route query and the position accuracy of the positioning library, the wayfinding engine's
# parse, positioning tick and route query, and one whole positioning tick of the framework's
# map view.
route=()
if [ "${1:-}" = --smoke ]; then route=(--benchmark_min_time=0.001); fi
step errors build/release/bench/route_bench "${route[@]+"${route[@]}"}"
step errors build/release/bench/positioning_accuracy_bench
step errors build/release/bench/position_bench
step errors build/release/bench/wayvell_engine_bench
step errors build/release/bench/wayvell_map_bench
step errors build/release/bench/map_picture_bench
step errors build/release/bench/map_walk_bench
step errors build/release/bench/cookie_jar_bench
