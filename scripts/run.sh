#!/usr/bin/env bash
# Installs what is missing and builds the program optimised (a unity build, its progress on
# standard error). Without an argument it then runs the program on its built-in settings
# with the real web engine: the program serves its demo portal on 127.0.0.1, the portal's
# page presses each of its buttons, and the journal shows what the page asked and what
# native code answered (under xvfb-run when no display is open). With a scenario file ("-"
# reads standard input) it plays that scenario on the headless engine instead (a relative
# path is read from the caller's folder), against the local servers the scenarios need
# (identity verification, FIDO sign-in, the Naver profile service), which the run starts
# on 127.0.0.1 and ends with it. Each run starts with a fresh home folder. Standard output
# carries the journal alone: the installation and build output go to
# build/release-build.log (their tail to standard error when they fail), the application's
# own log and what it prints to build/release/run.log, the local servers' to
# build/release/servers.log. A scenario's notice that an await-* event is still waiting shows
# on standard error as well. Ctrl-C or SIGTERM stops a scenario through the program's shutdown
# step, and the run waits for its end. When no source file changed since the last good build,
# the installation and the build are skipped.
set -euo pipefail
usage() {
  echo "usage: bash scripts/run.sh [SCENARIO-FILE | -]"
  echo "  without an argument: the demo portal on the real web engine"
  echo "  SCENARIO-FILE: plays that scenario (app/scenarios/*.txt) headless; -: standard input"
}
scenario=()
if [ $# -gt 1 ]; then
  echo "run.sh: one scenario at a time (given: $*)" >&2
  usage >&2
  exit 2
fi
if [ $# -gt 0 ]; then
  case "$1" in
    -h|--help) usage; exit 0 ;;
    -) scenario=("$1") ;;
    -*) echo "run.sh: unknown option $1" >&2; usage >&2; exit 2 ;;
    /*) scenario=("$1") ;;
    *) scenario=("$PWD/$1") ;;
  esac
  if [ "${scenario[0]}" != - ]; then
    if [ -d "${scenario[0]}" ]; then
      echo "run.sh: $1 is a folder; name one scenario file in it" >&2
      exit 2
    elif [ ! -r "${scenario[0]}" ]; then
      echo "run.sh: cannot read the scenario file $1" >&2
      exit 2
    fi
  fi
fi
cd "$(dirname "$0")/.."
mkdir -p build/release
buildlog=build/release-build.log
program=build/release/app/velmora_dalvo_inhouse
servers=build/release/app/velmora_local_servers
stamp=build/release/.run-stamp
sources=(CMakeLists.txt cmake scripts/install-deps.sh scripts/build-options.sh scripts/run.sh platform positioning
         wayfinding-framework fido-authenticator fido-client auth-service-client app)

# Fresh when the stamp of the last good build is newer than every source file.
fresh() {
  [ -f "$stamp" ] && [ -x "$program" ] && [ -x "$servers" ] || return 1
  [ -z "$(find "${sources[@]}" -newer "$stamp" -print -quit 2>/dev/null)" ]
}

# Ninja's "[done/total]" lines become one line on standard error, rewritten in place.
progress() {
  local line shown=0
  while IFS= read -r line; do
    printf '%s\n' "$line" >>"$buildlog"
    if [[ "$line" =~ ^\[([0-9]+)/([0-9]+)\] ]]; then
      printf '\r  build step %s of %s ' "${BASH_REMATCH[1]}" "${BASH_REMATCH[2]}" >&2
      shown=1
    fi
  done
  if [ "$shown" -eq 1 ]; then printf '\n' >&2; fi
}

if ! fresh; then
  echo "installing what is missing and building the optimised program (details in $buildlog)" >&2
  : >"$buildlog"
  # Files changed during the build count for the next run.
  touch "$stamp.new"
  source scripts/build-options.sh
  release_options build/release
  status=0
  { bash scripts/install-deps.sh &&
    cmake -S . -B build/release "${options[@]}" &&
    cmake --build build/release -j"$(nproc)" --target velmora_dalvo_inhouse velmora_local_servers; } 2>&1 |
    progress || status=$?
  if [ "$status" -ne 0 ] || [ ! -x "$program" ]; then
    rm -f "$stamp.new"
    tail -n 30 "$buildlog" >&2
    exit 1
  fi
  mv "$stamp.new" "$stamp"
fi

home=$(mktemp -d)
serverpid=
programpid=
cleanup() {
  if [ -n "$programpid" ]; then kill -TERM "$programpid" 2>/dev/null || true; wait "$programpid" 2>/dev/null || true; fi
  if [ -n "$serverpid" ]; then kill -TERM "$serverpid" 2>/dev/null || true; wait "$serverpid" 2>/dev/null || true; fi
  rm -rf "$home"
}
trap cleanup EXIT
log=build/release/run.log
status=0
if [ ${#scenario[@]} -gt 0 ]; then
  # The local servers write a bundle whose settings name them, with the CA that signs their
  # certificates (TLS verification stays on), then say "ready".
  mkdir -p "$home/bundle" "$home/app"
  "$servers" --bundle build/release/app/Resources --out "$home/bundle" >"$home/servers.out" \
    2>build/release/servers.log &
  serverpid=$!
  for _ in $(seq 600); do
    grep -qx ready "$home/servers.out" 2>/dev/null && break
    kill -0 "$serverpid" 2>/dev/null || break
    sleep 0.1
  done
  if ! grep -qx ready "$home/servers.out" 2>/dev/null; then
    echo "the local servers did not start:" >&2
    tail -n 20 build/release/servers.log >&2
    exit 1
  fi
  # The program runs in a session of its own: a Ctrl-C reaches it once, passed on from here
  # as a SIGTERM to this script is, and the run waits until its shutdown step has ended.
  VELMORA_HOME="$home/app" VELMORA_BUNDLE="$home/bundle" VELMORA_CA_BUNDLE="$home/bundle/local-ca.pem" \
    setsid "$program" --scenario "${scenario[0]}" <&0 2>"$log" &
  programpid=$!
  trap 'kill -INT "$programpid" 2>/dev/null || true' INT
  trap 'kill -TERM "$programpid" 2>/dev/null || true' TERM
  # The player's notices of what it still waits for, as they come.
  tail -n +1 -s 0.2 --pid="$programpid" -f "$log" 2>/dev/null |
    grep --line-buffered -E '^scenario line [0-9]+: still waiting for ' >&2 &
  noticepid=$!
  # A signal passed on ends the wait early, while the program is still stopping.
  while :; do
    status=0
    wait "$programpid" || status=$?
    if [ "$status" -gt 128 ] && kill -0 "$programpid" 2>/dev/null; then continue; fi
    break
  done
  programpid=
  trap - INT TERM
  wait "$noticepid" 2>/dev/null || true
else
  run=("$program" --engine real --demo --exit-after "${VELMORA_DEMO_SECONDS:-60}")
  if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    run=(xvfb-run -a -s "-screen 0 1280x1024x24" "${run[@]}")
  fi
  VELMORA_HOME="$home/app" NO_AT_BRIDGE=1 "${run[@]}" 2>"$log" || status=$?
fi
if [ "$status" -ne 0 ]; then
  # The player's own reason comes first: the log's tail may be all shutdown lines.
  grep -v -E '^scenario line [0-9]+: still waiting for ' "$log" |
    grep -m1 -E '^(scenario line [0-9]+: |velmora_dalvo_inhouse: )' >&2 || true
  echo "run.sh: the program ended with status $status; its whole log is $log, the last lines:" >&2
  tail -n 20 "$log" >&2
  exit "$status"
fi
