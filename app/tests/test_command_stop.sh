#!/usr/bin/env bash
# A stop of the test command ends the step then running, and what that step started, before the
# command ends: SIGTERM, SIGINT and SIGHUP sent to the command's own process alone (as `kill PID`
# does; a terminal's Ctrl-C reaches the whole group, which ends every step anyway), one that comes
# between the step's start and the line that records its number too; and a step that ignores the
# stop is ended by a second one. The command then ends with 128 + the signal's number and still
# writes its closing table. A stand-in command with the test command's steps (scripts/steps.sh)
# runs one step that starts a long sleep. Usage: test_command_stop.sh SOURCE-ROOT.
set -euo pipefail
root=$1
work=$(mktemp -d)
standin=
# Whatever ends this test, the stand-in and its sleep go, and the folder.
finish() {
  [ -n "$standin" ] && kill -KILL -- "-$standin" 2>/dev/null || true
  [ -n "${group:-}" ] && kill -KILL -- "-$group" 2>/dev/null || true
  if [ -f "$work/sleep.pid" ]; then
    local pid
    pid=$(cat "$work/sleep.pid")
    if [ -n "$pid" ] && grep -qs "sleep" "/proc/$pid/cmdline" 2>/dev/null; then kill -KILL "$pid" 2>/dev/null || true; fi
  fi
  rm -rf "$work"
}
trap finish EXIT

# The stand-in's step, as MODE says: "plain" ends on a stop; "starting" is stopped by the
# command itself (SIGTERM) at its first command after the step has started, whatever that is;
# "deaf" notes a stop and goes on, its sleep ignoring it.
cat >"$work/standin.sh" <<'STANDIN'
set -euo pipefail
work=$1
cd "$2"
mode=$3
summary=$work/summary
source scripts/steps.sh
trap 'echo "closing table" >>"$work/ended"' EXIT
if [ "$mode" = starting ]; then
  set -o functrace
  before=${!:-none}
  trap '[ "$BASHPID" != "$$" ] || [ -n "${stopped:-}" ] || [ "${!:-none}" = "$before" ] ||
        { stopped=1; echo "$!" >"$work/stopped-at"; kill -TERM $$; }' DEBUG
fi
if [ "$mode" = deaf ]; then
  step "a long step" bash -c 'trap "echo stop >>$0.stops" TERM; (trap "" TERM; exec sleep 600) & echo $! >"$0.tmp"; mv "$0.tmp" "$0"
                              while :; do wait; done' "$work/sleep.pid"
else
  step "a long step" bash -c 'sleep 600 & echo $! >"$0.tmp"; mv "$0.tmp" "$0"; wait' "$work/sleep.pid"
fi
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
group_gone() { ! kill -0 -- "-$1" 2>/dev/null; }
# What a case that failed left running.
end_standin() {
  [ -z "$standin" ] || { kill -KILL -- "-$standin" 2>/dev/null || true; wait "$standin" 2>/dev/null || true; standin=; }
  [ -z "${group:-}" ] || { kill -KILL -- "-$group" 2>/dev/null || true; group=; }
}

failed=0
for case in "TERM 143 plain" "INT 130 plain" "HUP 129 plain" "TERM 143 starting" "TERM 143 deaf"; do
  end_standin
  read -r signal expected mode <<<"$case"
  name="SIG$signal ($mode)"
  rm -f "$work/sleep.pid" "$work/sleep.pid.stops" "$work/ended" "$work/summary" "$work/stopped-at"
  # Job control, so that the stand-in does not begin with SIGINT ignored, as a background
  # command of a script otherwise does.
  set -m
  bash "$work/standin.sh" "$work" "$root" "$mode" &
  standin=$!
  set +m
  # The step's process group (its leader's number), once the step has started.
  if [ "$mode" = starting ]; then
    # The command stopped itself as the step started: the instant must have been met.
    if ! wait_until 30 test -s "$work/stopped-at"; then
      echo "$name: the stop did not come at the step's start"
      failed=1
      continue
    fi
    group=$(cat "$work/stopped-at")
  else
    if ! wait_until 30 test -s "$work/sleep.pid"; then
      echo "$name: the step did not start within 30 s"
      failed=1
      continue
    fi
    group=$(ps -o pgid= -p "$(cat "$work/sleep.pid")" | tr -d ' ')
    kill -"$signal" "$standin"
    # The first stop reaches the step, which goes on; the second ends it.
    if [ "$mode" = deaf ]; then
      if ! wait_until 30 test -s "$work/sleep.pid.stops"; then
        echo "$name: the first stop did not reach the step"
        failed=1
      fi
      kill -"$signal" "$standin"
    fi
  fi
  status=0
  if wait_until 30 gone "$standin"; then
    wait "$standin" || status=$?
    standin=
  else
    echo "$name: the command had not ended 30 s after the stop"
    status=none
  fi
  if [ "$status" != "$expected" ]; then
    echo "$name: the command ended with $status, not $expected"
    failed=1
  fi
  if ! wait_until 30 group_gone "$group"; then
    echo "$name: what the step started still ran 30 s after the stop"
    kill -KILL -- "-$group" 2>/dev/null || true
    failed=1
  fi
  if ! grep -qs "closing table" "$work/ended"; then
    echo "$name: the command ended without its closing table"
    failed=1
  fi
  if ! grep -qs "a long step" "$work/summary"; then
    echo "$name: the step's time is not in the table"
    failed=1
  fi
  end_standin
done
[ "$failed" -eq 0 ] && echo ok
exit "$failed"
