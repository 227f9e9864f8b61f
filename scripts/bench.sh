#!/usr/bin/env bash
# Builds the benchmarks optimised and runs them: one line per figure with its floor from the
# same run and the ratio between them. Figures are only meaningful on a quiet machine.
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

if $build; then
  bash scripts/install-deps.sh
  # The optimised build the run command makes (build/release), one configuration for both.
  source scripts/build-options.sh
  release_options build/release
  cmake -S . -B build/release "${options[@]}" >/dev/null
  cmake --build build/release -j"$(nproc)" --target velmora_dalvo_inhouse velmora_bench peak_resident route_bench \
    positioning_accuracy_bench position_bench     wayvell_engine_bench wayvell_map_bench map_picture_bench map_walk_bench
fi
$run || exit 0
build/release/bench/velmora_bench "$@"
# The site figures: the route query and the position accuracy of the positioning library, the wayfinding engine's
# parse, positioning tick and route query, and one whole positioning tick of the framework's
# map view.
route=()
if [ "${1:-}" = --smoke ]; then route=(--benchmark_min_time=0.001); fi
build/release/bench/route_bench "${route[@]+"${route[@]}"}"
build/release/bench/positioning_accuracy_bench
build/release/bench/position_bench
build/release/bench/wayvell_engine_bench
build/release/bench/wayvell_map_bench
build/release/bench/map_picture_bench
build/release/bench/map_walk_bench
