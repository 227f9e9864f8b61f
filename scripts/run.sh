#!/usr/bin/env bash
# Installs what is missing, builds the program optimised and runs it on its built-in
# settings with a fresh home folder; it stops by itself after a short demo (or on Ctrl-C).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
# -O2 (RelWithDebInfo): g++ 12 reports false "restrict" findings in the standard library at -O3.
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_TESTS=OFF >/dev/null
cmake --build build/release -j"$(nproc)" --target velmora_dalvo_inhouse
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
VELMORA_HOME="$home" build/release/app/velmora_dalvo_inhouse --exit-after "${VELMORA_DEMO_SECONDS:-3}"
