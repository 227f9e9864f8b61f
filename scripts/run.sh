#!/usr/bin/env bash
# Installs what is missing and builds the program optimised. Without an argument it then
# runs the program on its built-in settings with the real web engine: the program serves
# its demo portal on 127.0.0.1, the portal's page presses each of its buttons, and the
# journal shows what the page asked and what native code answered (under xvfb-run when no
# display is open). With a scenario file ("-" reads standard input) it plays that scenario
# on the headless engine instead (a relative path is read from the caller's folder). Each
# run starts with a fresh home folder. Standard output carries the journal alone: the
# installation and build progress go to build/release-build.log (their tail to standard
# error when they fail), the application's own log to build/release/run.log.
set -euo pipefail
scenario=()
if [ $# -gt 0 ]; then
  case "$1" in
    -|/*) scenario=("$1") ;;
    *) scenario=("$PWD/$1") ;;
  esac
fi
cd "$(dirname "$0")/.."
mkdir -p build
buildlog=build/release-build.log
echo "building the optimised program (progress in $buildlog)" >&2
source scripts/build-options.sh
build_options build/release
if ! { bash scripts/install-deps.sh &&
       cmake -S . -B build/release "${options[@]}" -DCMAKE_BUILD_TYPE=Release -DVELMORA_TESTS=OFF &&
       cmake --build build/release -j"$(nproc)" --target velmora_dalvo_inhouse; } >"$buildlog" 2>&1; then
  tail -n 30 "$buildlog" >&2
  exit 1
fi
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
program=build/release/app/velmora_dalvo_inhouse
log=build/release/run.log
status=0
if [ ${#scenario[@]} -gt 0 ]; then
  VELMORA_HOME="$home" "$program" --scenario "${scenario[0]}" 2>"$log" || status=$?
else
  run=("$program" --engine real --demo --exit-after "${VELMORA_DEMO_SECONDS:-60}")
  if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    run=(xvfb-run -a -s "-screen 0 1280x1024x24" "${run[@]}")
  fi
  VELMORA_HOME="$home" NO_AT_BRIDGE=1 "${run[@]}" 2>"$log" || status=$?
fi
if [ "$status" -ne 0 ]; then
  tail -n 20 "$log" >&2
  exit "$status"
fi
