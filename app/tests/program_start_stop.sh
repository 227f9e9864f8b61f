#!/usr/bin/env bash
# The program starts with a fresh home, shows the login page, and ends cleanly both on its
# own time limit and on SIGTERM.
set -euo pipefail
program="$1"
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT

VELMORA_HOME="$home/a" "$program" --engine headless --exit-after 1 >"$home/a.out" 2>"$home/a.err" || {
  echo "exit-after run failed"; cat "$home/a.err"; exit 1; }
grep -q "requestURL = https://" "$home/a.err" || { echo "no login page request"; cat "$home/a.err"; exit 1; }
grep -qx "load GET https://portal.velmoradalvo.example/mobile/login" "$home/a.out" || { echo "login page not loaded"; cat "$home/a.out"; exit 1; }
grep -q "stopped" "$home/a.err" || { echo "did not stop cleanly"; cat "$home/a.err"; exit 1; }
test -f "$home/a/Library/Preferences/defaults.json" || { echo "no defaults written"; exit 1; }

VELMORA_HOME="$home/b" "$program" --engine headless >"$home/b.out" 2>"$home/b.err" &
pid=$!
# Signal only once the program runs its loop (its signal handling is in place by then): a
# fixed pause is too short for a sanitizer build on a loaded machine.
for _ in $(seq 300); do
  grep -q "^load GET " "$home/b.out" 2>/dev/null && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
if [ "$status" -ne 0 ]; then echo "SIGTERM exit status $status"; cat "$home/b.err"; exit 1; fi
grep -q "stopping" "$home/b.err" || { echo "SIGTERM not handled"; cat "$home/b.err"; exit 1; }
echo ok
