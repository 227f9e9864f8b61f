#!/usr/bin/env bash
# A scenario that waits says on standard error what for once a few seconds have passed, and
# SIGTERM or SIGINT ends it through the shutdown step: the application hears that it
# terminates, its log is kept, and the status is 128 + the signal. One run waits in an
# await-* event whose condition never comes, the other for its next line on standard input.
set -euo pipefail
program="$1"
work=$(mktemp -d)
pid=
trap '[ -z "$pid" ] || kill -KILL "$pid" 2>/dev/null || true; exec 3>&- || true; rm -rf "$work"' EXIT
fail() { echo "$1"; echo "--- standard error:"; cat "$work/$2.err"; echo "--- journal:"; cat "$work/$2.out"; exit 1; }

source "$(dirname "$0")/await_line.sh"

# Ends the program with SIGNAL, waits for it and checks the orderly end: STATUS, the
# shutdown lines, the application's log and the terminating application's journal line.
stop_and_check() {
  local name="$1" signal="$2" wanted="$3" status=0
  kill "-$signal" "$pid"
  wait "$pid" || status=$?
  pid=
  [ "$status" -eq "$wanted" ] || fail "$name: status $status after SIG$signal, $wanted wanted" "$name"
  grep -q "^velmora_dalvo_inhouse: .*, stopping$" "$work/$name.err" &&
    grep -q "^velmora_dalvo_inhouse: stopped$" "$work/$name.err" || fail "$name: not stopped in order" "$name"
  grep -q "applicationWillTerminate" "$work/$name.err" || fail "$name: the application's log was lost" "$name"
  grep -qx 'default UUID ""' "$work/$name.out" || fail "$name: the application did not hear that it terminates" "$name"
}

# An await-* event that cannot succeed: no map screen was opened.
printf 'launch\npage-finish\nawait-map\nshake\n' >"$work/waits.txt"
VELMORA_HOME="$work/home-a" "$program" --scenario "$work/waits.txt" >"$work/a.out" 2>"$work/a.err" &
pid=$!
await_line "$work/a.err" \
  '^scenario line 3: still waiting for the map screen to show a floor plan \(gives up after [0-9]+ s\)$' ||
  fail "no notice of what the scenario waits for" a
stop_and_check a TERM 143
grep -q "^scenario line 3: await-map: stopped while waiting for the map screen" "$work/a.err" ||
  fail "the stopped line is not named" a
grep -q "applicationDidFinishLaunching\|didFinishLaunching" "$work/a.err" || fail "the log of the launch was lost" a

# A scenario read from standard input that waits for its next line.
mkfifo "$work/lines"
VELMORA_HOME="$work/home-b" "$program" --scenario - <"$work/lines" >"$work/b.out" 2>"$work/b.err" &
pid=$!
exec 3>"$work/lines"
printf 'launch\n' >&3
await_line "$work/b.out" '^load GET ' || fail "the launch was not played" b
stop_and_check b INT 130
grep -q "^scenario: stopped after line 1$" "$work/b.err" || fail "the stop is not reported" b
echo ok
