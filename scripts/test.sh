#!/usr/bin/env bash
# Installs what is missing, builds everything with AddressSanitizer and UBSan, runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc)
cmake -S . -B build/test -DCMAKE_BUILD_TYPE=Debug -DVELMORA_SANITIZE=ON -DVELMORA_TESTS=ON \
      -DCMAKE_CXX_FLAGS_DEBUG="-O0 -g1"
cmake --build build/test -j"$jobs"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir build/test -j"$jobs" --output-on-failure
# The start-stop check against the optimised program as well:
# signals and shutdown must not depend on the sanitizer build's timing. Ten runs in a row.
cmake -S . -B build/release-check -DCMAKE_BUILD_TYPE=Release -DVELMORA_TESTS=OFF >/dev/null
cmake --build build/release-check -j"$jobs" --target velmora_dalvo_inhouse >/dev/null
for run in $(seq 10); do
  bash app/tests/program_start_stop.sh build/release-check/app/velmora_dalvo_inhouse ||
    { echo "optimised start-stop check failed on run $run" >&2; exit 1; }
done
