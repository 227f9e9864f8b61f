#!/usr/bin/env bash
# Builds the benchmarks optimised and runs them: one line per figure with its floor from the
# same run and the ratio between them. Figures are only meaningful on a quiet machine.
#   scripts/bench.sh            every figure, Google Benchmark's default run time
#   scripts/bench.sh --smoke    every benchmark once: checks that they still build and run
# Further arguments go to the benchmark program (e.g. --benchmark_filter=signing).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
# -O2 (RelWithDebInfo) as the program's own optimised build.
cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_TESTS=OFF -DVELMORA_BENCH=ON >/dev/null
cmake --build build/bench -j"$(nproc)" --target velmora_bench
exec build/bench/bench/velmora_bench "$@"
