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
# on standard error as well, and so does the engine's refusal of a page's certificate. Ctrl-C or
# SIGTERM stops the demo or a scenario through the program's shutdown step, the run waits for
# its end and says that it was stopped; one that comes before the program is started ends the
# run at once (a build on its way first), saying so. When no source file changed since the last
# good build, the installation and the build are skipped (a scenario, a feed or a test is no
# source of the program). Two runs on one checkout run one after the other. Everything
# temporary of a run is in its home folder (TMPDIR points there), removed however it ends
# (the home of a run whose script was killed, by the next run).
set -euo pipefail
usage() {
  echo "usage: bash scripts/run.sh [SCENARIO-FILE | -]"
  echo "  without an argument: the demo portal on the real web engine"
  echo "  SCENARIO-FILE: plays that scenario (app/scenarios/*.txt) headless; -: standard input"
  echo "  your own portal: VELMORA_BUNDLE=FOLDER, a copy of the bundle whose settings.json names it"
  echo "    in portalHost, shown for VELMORA_DEMO_SECONDS seconds (60); VELMORA_CA_BUNDLE=CA.pem"
  echo "    trusts your own CA too (\"Try your own portal\" in README.md)"
}
scenario=()
if [ $# -gt 1 ]; then
  echo "run.sh: one scenario at a time (given: $*)" >&2
  usage >&2
  exit 2
fi
if [ $# -gt 0 ]; then
  case "$1" in
    "") echo "run.sh: the scenario path is empty; name a scenario file, or - for standard input" >&2
        usage >&2; exit 2 ;;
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
    elif LC_ALL=C grep -qaP '\x00' "${scenario[0]}" || ! iconv -f UTF-8 -t UTF-8 "${scenario[0]}" >/dev/null 2>&1; then
      # As the player would say after the build: a NUL byte, or bytes that are not UTF-8.
      echo "run.sh: $1 is not a text file (a scenario is one)" >&2
      exit 2
    fi
  fi
fi
if [ ${#scenario[@]} -eq 0 ] && ! [[ "${VELMORA_DEMO_SECONDS:-60}" =~ ^[0-9]+([.][0-9]+)?$ ]]; then
  echo "run.sh: VELMORA_DEMO_SECONDS takes a number of seconds, not \"$VELMORA_DEMO_SECONDS\"" >&2
  exit 2
fi
cd "$(dirname "$0")/.."
mkdir -p build/release
buildlog=build/release-build.log
program=build/release/app/velmora_dalvo_inhouse
servers=build/release/app/velmora_local_servers
stamp=build/release/.run-stamp
# Held (flock) while a run builds build/release or runs its program, by the build's processes
# too; it says which (for another run's line).
runlock=build/release/.run-lock
sources=(CMakeLists.txt cmake scripts/install-deps.sh scripts/build-options.sh scripts/run.sh platform positioning
         wayfinding-framework fido-authenticator fido-client auth-service-client app)
# Below those, what neither the program nor the local servers are built from: the scenarios
# and their feeds (the program reads them as it runs) and the tests (this build has none).
not_sources=(-path app/scenarios -o -name tests)

# A stop (Ctrl-C, SIGTERM) ends the run wherever it comes. Before the program is started it
# ends the run at once, the build or the local servers with it, and says so; once it is, it is
# passed on to the program, and only when the program can take it: its pid file says so. Before
# that a SIGINT would be lost (a background job starts with it ignored) and a SIGTERM would end
# it before its shutdown step.
stopped=
pending=
launched=
home=
pidfile=
serverpid=
runpid=
steppid=
locked=
# Where the runs' homes are: the caller's temporary folder (a run's own points into its home).
homes=${TMPDIR:-/tmp}
# The program's own process once it takes a stop (it writes the file then, under xvfb-run
# too); empty until then.
program_pid() {
  local pid=""
  if [ -n "$pidfile" ] && [ -s "$pidfile" ]; then pid=$(<"$pidfile"); fi
  printf '%s' "$pid"
}
pass_stop() {
  if [ -z "$stopped" ]; then stopped=$1; fi
  if [ -n "$steppid" ]; then kill "-$1" -- "-$steppid" 2>/dev/null || true; fi
  local pid
  pid=$(program_pid)
  if [ -n "$pid" ]; then kill "-$1" "$pid" 2>/dev/null || true; pending=; else pending=$1; fi
}
# A run whose script was killed (SIGKILL) could not remove its home. Every home whose run and
# program are both gone is such a leftover: a run removes them as it starts and as it ends (a
# program that outlived its killed script keeps its home until it ends too). A home that names
# no run yet is being made by a run of another checkout (the lock is one checkout's): it stays.
sweep_left_homes() {
  local folder owner
  [ -n "$locked" ] || return 0
  for folder in "$homes"/velmora-run.*; do
    [ -d "$folder" ] && [ ! -L "$folder" ] && [ -O "$folder" ] && [ "$folder" != "$home" ] || continue
    [ -s "$folder/run.pid" ] || continue
    for owner in "$folder/run.pid" "$folder/program.pid"; do
      if [ -s "$owner" ] && kill -0 "$(<"$owner")" 2>/dev/null; then continue 2; fi
    done
    rm -rf "$folder"
  done
}
# The line and the status are cleanup's.
stop_before_run() {
  if [ -n "$stopped" ]; then exit 1; fi
}
cleanup() {
  # A Ctrl-C reaches the command this script runs as well, whose failure may end the script
  # first: the stop is named all the same.
  local stop_status=
  if [ -n "$stopped" ] && [ -z "$launched" ]; then
    echo "run.sh: stopped by SIG$stopped before the program ran" >&2
    stop_status=$((128 + $(kill -l "$stopped")))
  fi
  if [ -n "$runpid" ]; then
    kill -TERM "$(program_pid)" 2>/dev/null || kill -TERM "$runpid" 2>/dev/null || true
    wait "$runpid" 2>/dev/null || true
  fi
  if [ -n "$serverpid" ]; then kill -TERM "$serverpid" 2>/dev/null || true; wait "$serverpid" 2>/dev/null || true; fi
  if [ -n "$home" ]; then rm -rf "$home"; fi
  sweep_left_homes
  if [ -n "$stop_status" ]; then exit "$stop_status"; fi
}
trap cleanup EXIT
trap 'pass_stop INT' INT
trap 'pass_stop TERM' TERM

# Fresh when the stamp of the last good build is newer than every source file.
fresh() {
  [ -f "$stamp" ] && [ -x "$program" ] && [ -x "$servers" ] || return 1
  [ -z "$(find "${sources[@]}" \( "${not_sources[@]}" \) -prune -o -newer "$stamp" -print -quit 2>/dev/null)" ]
}

# Runs a step of the build (the wait for another run's build too) in a process group of its
# own and waits for it. A trap runs only once the command in the foreground has ended, so the
# step runs in the background: a stop ends the wait, pass_stop hands the signal to the whole
# group (a terminal's Ctrl-C reaches this script's group alone), and the wait goes on until the
# last of the group has gone (ninja ends its compilers before it ends). The step's status.
background_step() {
  local status=0
  set -m
  "$@" &
  steppid=$!
  set +m
  while :; do
    status=0
    wait "$steppid" || status=$?
    kill -0 "$steppid" 2>/dev/null || break
  done
  while group_runs "$steppid"; do sleep 0.1 || true; done
  steppid=
  return "$status"
}

# Whether a process of the group still runs: one that has ended stays a zombie until it is
# reaped, by whichever process adopted it.
group_runs() {
  ps -e -o pgid=,stat= | awk -v group="$1" '$1 == group && $2 !~ /^Z/ { found = 1 } END { exit !found }'
}

# Ninja's "[done/total]" lines become one line on standard error, rewritten in place. A stop
# leaves it reading until the build has ended: ninja still writes while it ends its compilers.
progress() {
  trap '' INT TERM
  local line shown=0
  while IFS= read -r line; do
    printf '%s\n' "$line" >>"$buildlog"
    # Step 0 is the check of the source folders, which comes before any work ("[0/2]").
    if [[ "$line" =~ ^\[([1-9][0-9]*)/([0-9]+)\] ]]; then
      printf '\r  build step %s of %s ' "${BASH_REMATCH[1]}" "${BASH_REMATCH[2]}" >&2
      shown=1
    fi
  done
  if [ "$shown" -eq 1 ]; then printf '\n' >&2; fi
}

build() {
  { bash scripts/install-deps.sh &&
    cmake -S . -B build/release "${options[@]}" &&
    cmake --build build/release -j"$(nproc)" --target velmora_dalvo_inhouse velmora_local_servers; } 2>&1 |
    progress
}

# Two runs at once would build with two ninjas over the same files, or run two programs that
# write one log: the second waits, then finds the program built (or builds what is still
# missing). The children started once the build is done do not keep the lock.
exec {lockfd}>>"$runlock"
if ! flock -n "$lockfd"; then
  doing=$(head -n 1 "$runlock" 2>/dev/null || true)
  echo "run.sh: another run is ${doing:-building in build/release}; this one waits until it has ended" >&2
  background_step flock "$lockfd" || true
fi
stop_before_run
locked=1
sweep_left_homes
printf 'building in build/release\n' >"$runlock"
if ! fresh; then
  echo "installing what is missing and building the optimised program (details in $buildlog)" >&2
  : >"$buildlog"
  # Files changed during the build count for the next run.
  touch "$stamp.new"
  source scripts/build-options.sh
  release_options build/release
  status=0
  background_step build || status=$?
  if [ "$status" -ne 0 ] || [ ! -x "$program" ]; then
    rm -f "$stamp.new"
    stop_before_run
    tail -n 30 "$buildlog" >&2
    exit 1
  fi
  mv "$stamp.new" "$stamp"
fi
printf 'running the program of build/release (its log is build/release/run.log)\n' >"$runlock"

home=$(mktemp -d "$homes/velmora-run.XXXXXX")
echo $$ >"$home/run.pid"
# What the program, its engine, the display server and the local servers make in the
# temporary folder goes with the home, even from a process that is killed.
mkdir "$home/tmp"
export TMPDIR="$home/tmp"
pidfile="$home/program.pid"
log=build/release/run.log
if [ ${#scenario[@]} -gt 0 ]; then
  # The local servers write a bundle whose settings name them, with the CA that signs their
  # certificates (TLS verification stays on), then say "ready".
  mkdir -p "$home/bundle" "$home/app"
  "$servers" --bundle build/release/app/Resources --out "$home/bundle" >"$home/servers.out" \
    2>build/release/servers.log {lockfd}>&- &
  serverpid=$!
  for _ in $(seq 600); do
    stop_before_run
    grep -qx ready "$home/servers.out" 2>/dev/null && break
    kill -0 "$serverpid" 2>/dev/null || break
    # A Ctrl-C ends the pause too (it reaches the whole group): the check above then says so.
    sleep 0.1 || true
  done
  stop_before_run
  if ! grep -qx ready "$home/servers.out" 2>/dev/null; then
    echo "the local servers did not start:" >&2
    tail -n 20 build/release/servers.log >&2
    exit 1
  fi
  run=(env VELMORA_HOME="$home/app" VELMORA_BUNDLE="$home/bundle" VELMORA_CA_BUNDLE="$home/bundle/local-ca.pem"
       "$program" --scenario "${scenario[0]}")
else
  run=(env VELMORA_HOME="$home/app" NO_AT_BRIDGE=1 "$program" --engine real --demo
       --exit-after "${VELMORA_DEMO_SECONDS:-60}")
fi
run+=(--pid-file "$pidfile")
if [ ${#scenario[@]} -eq 0 ] && [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  run=(xvfb-run -a -s "-screen 0 1280x1024x24" "${run[@]}")
fi
stop_before_run
# The run is in a session of its own: a Ctrl-C reaches this script alone, which passes it on
# to the program only, as it does a SIGTERM, and waits until the program's shutdown step has
# ended. The display server xvfb-run started outlives the program, so the log is whole.
launched=1
setsid "${run[@]}" <&0 2>"$log" {lockfd}>&- &
runpid=$!
# The player's notices of what it still waits for, and the engine's refusal of a page's
# certificate (the page then stays blank), as they come.
tail -n +1 -s 0.2 --pid="$runpid" -f "$log" 2>/dev/null {lockfd}>&- |
  grep {lockfd}>&- --line-buffered -E '^scenario line [0-9]+: still waiting for |^\[[A-Z]\] webkitgtk: the certificate of .+ is refused: ' >&2 &
noticepid=$!
# A signal ends the wait early, while the program is still running or stopping; one that came
# before the program could take it is passed on once it can.
told=
while :; do
  status=0
  wait "$runpid" || status=$?
  if ! kill -0 "$runpid" 2>/dev/null; then break; fi
  while [ -n "$pending" ] && kill -0 "$runpid" 2>/dev/null; do
    if [ -z "$told" ]; then
      echo "run.sh: SIG$pending came while the program starts; it stops as soon as it can" >&2
      told=1
    fi
    pass_stop "$pending"
    if [ -n "$pending" ]; then sleep 0.1 || true; fi
  done
done
runpid=
trap - INT TERM
wait "$noticepid" 2>/dev/null || true
# Stopped only when the program took the stop (it says so in its log): it may have ended on
# its own before the signal reached it.
if [ -n "$stopped" ] && grep -qa -E '^velmora_dalvo_inhouse: .+, stopping$' "$log"; then
  echo "run.sh: stopped by SIG$stopped; the whole log is in $log" >&2
  if [ "$status" -eq 0 ]; then status=$((128 + $(kill -l "$stopped"))); fi
  exit "$status"
fi
if [ -n "$stopped" ]; then
  echo "run.sh: SIG$stopped came as the program ended on its own; it did not stop it" >&2
fi
if [ "$status" -ne 0 ]; then
  # The player's own reason comes first: the log's tail may be all shutdown lines. The log is
  # read as text whatever it holds.
  grep -a -v -E '^scenario line [0-9]+: still waiting for ' "$log" |
    grep -a -m1 -E '^(scenario line [0-9]+: |velmora_dalvo_inhouse: )' >&2 || true
  echo "run.sh: the program ended with status $status; its whole log is $log, the last lines:" >&2
  tail -n 20 "$log" >&2
  exit "$status"
fi
