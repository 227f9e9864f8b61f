#!/usr/bin/env bash
# Installs what is missing, builds the program optimised and plays a scenario against it on
# its built-in settings with a fresh home folder: the bundled demo unless a scenario file
# is given ("-" reads standard input). The journal of what the application did is printed;
# the application's own log goes to build/release/scenario.log.
set -euo pipefail
cd "$(dirname "$0")/.."
scenario="${1:-app/scenarios/demo.txt}"
bash scripts/install-deps.sh
# -O2 (RelWithDebInfo): g++ 12 reports false "restrict" findings in the standard library at -O3.
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_TESTS=OFF >/dev/null
cmake --build build/release -j"$(nproc)" --target velmora_dalvo_inhouse
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
log=build/release/scenario.log
status=0
VELMORA_HOME="$home" build/release/app/velmora_dalvo_inhouse --scenario "$scenario" 2>"$log" || status=$?
if [ "$status" -ne 0 ]; then
  tail -n 20 "$log" >&2
  exit "$status"
fi
