#!/usr/bin/env bash
# A stop of the test command ends the step then running, and what that step started, before the
# command ends: SIGTERM, SIGINT and SIGHUP sent to the command's own process alone (as `kill PID`
# does; a terminal's Ctrl-C reaches the whole group, which ends every step anyway). The command
# then ends with 128 + the signal's number and still writes its closing table. A stand-in
# command with the test command's steps (scripts/steps.sh) runs one step that starts a long
# sleep. Usage: test_command_stop.sh SOURCE-ROOT.
set -euo pipefail
root=$1
work=$(mktemp -d)
standin=
# Whatever ends this test, the stand-in and its sleep go, and the folder.
finish() {
  [ -n "$standin" ] && kill -KILL "$standin" 2>/dev/null || true
  if [ -f "$work/sleep.pid" ]; then
    local pid
    pid=$(cat "$work/sleep.pid")
    if [ -n "$pid" ] && grep -qs "sleep" "/proc/$pid/cmdline" 2>/dev/null; then kill -KILL "$pid" 2>/dev/null || true; fi
  fi
  rm -rf "$work"
}
trap finish EXIT

cat >"$work/standin.sh" <<'STANDIN'
set -euo pipefail
work=$1
cd "$2"
summary=$work/summary
source scripts/steps.sh
trap 'echo "closing table" >>"$work/ended"' EXIT
step "a long step" bash -c 'sleep 600 & echo $! >"$0.tmp"; mv "$0.tmp" "$0"; wait' "$work/sleep.pid"
STANDIN

# wait_until SECONDS COMMAND...: true once the command is, false after SECONDS.
wait_until() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}
alive() { kill -0 "$1" 2>/dev/null; }
gone() { ! alive "$1"; }

failed=0
for case in "TERM 143" "INT 130" "HUP 129"; do
  read -r signal expected <<<"$case"
  rm -f "$work/sleep.pid" "$work/ended" "$work/summary"
  # Job control, so that the stand-in does not begin with SIGINT ignored, as a background
  # command of a script otherwise does.
  set -m
  bash "$work/standin.sh" "$work" "$root" &
  standin=$!
  set +m
  if ! wait_until 30 test -s "$work/sleep.pid"; then
    echo "SIG$signal: the step did not start within 30 s"
    failed=1
    continue
  fi
  sleep_pid=$(cat "$work/sleep.pid")
  kill -"$signal" "$standin"
  status=0
  if wait_until 30 gone "$standin"; then
    wait "$standin" || status=$?
  else
    echo "SIG$signal: the command had not ended 30 s after the stop"
    status=none
  fi
  standin=
  if [ "$status" != "$expected" ]; then
    echo "SIG$signal: the command ended with $status, not $expected"
    failed=1
  fi
  if ! wait_until 30 gone "$sleep_pid"; then
    echo "SIG$signal: what the step started still ran 30 s after the stop"
    kill -KILL "$sleep_pid" 2>/dev/null || true
    failed=1
  fi
  if ! grep -qs "closing table" "$work/ended"; then
    echo "SIG$signal: the command ended without its closing table"
    failed=1
  fi
  if ! grep -qs "a long step" "$work/summary"; then
    echo "SIG$signal: the step's time is not in the table"
    failed=1
  fi
done
[ "$failed" -eq 0 ] && echo ok
exit "$failed"
