# Sourced by the test command: its steps, and what a stop of the command does to the one running.
# Rule: a stop of the command (SIGTERM, SIGINT, SIGHUP or SIGQUIT, to its process alone or to its
# process group) ends the step then running, and all that step started in its process group,
# before the command ends; the command then ends with 128 + the signal's number, its EXIT trap
# (the closing table) run.
#
# Bash runs a trap only once its foreground command has ended, so a step run in the foreground
# would run on to its own end after a stop sent to the command alone. An outside command is
# therefore run in the background, in a process group of its own (job control for that moment:
# still in the command's session, which the scheduler weighs as one, see the optimised build in
# test.sh), and waited for; a signal ends the wait at once, and its trap passes the signal to
# that group. A shell function runs in the foreground (the wait for the optimised build, which
# the command's own EXIT trap ends; the start-stop check's runs of a few seconds each): a stop
# is taken at once in a wait, else once the command it runs has ended.
#
# Uses: $summary, the file the step's line goes to.

step_running=
step_name=
step_began=

# step_line NAME BEGAN [MARK]: the step's line of the closing table.
step_line() {
  awk -v n="$1" -v a="$2" -v b="$(date +%s.%N)" -v m="${3:-}" 'BEGIN { printf "  %-34s %8.1f s%s\n", n, b - a, m }' >>"$summary"
}

# step NAME COMMAND...: runs the command and notes its wall time; returns its status.
step() {
  local status=0
  step_name=$1
  step_began=$(date +%s.%N)
  shift
  if [ "$(type -t "$1")" = function ]; then
    "$@" || status=$?
  else
    set -m
    "$@" </dev/null &
    step_running=$!
    set +m
    wait "$step_running" || status=$?
    step_running=
  fi
  step_line "$step_name" "$step_began"
  step_name=
  return "$status"
}

# step_stop NUMBER: the trap of a stop. The step's group is passed SIGTERM whatever the stop was:
# what a step's script started in the background ignores SIGINT and SIGQUIT. A second stop while
# the step ends is ignored: the step ends by the first.
step_stop() {
  trap '' TERM INT HUP QUIT
  if [ -n "$step_running" ]; then
    kill -TERM -- "-$step_running" 2>/dev/null || true
    wait "$step_running" 2>/dev/null || true
    step_running=
  fi
  [ -z "$step_name" ] || step_line "$step_name" "$step_began" " (stopped)"
  exit $((128 + $1))
}

trap 'step_stop 15' TERM
trap 'step_stop 2' INT
trap 'step_stop 1' HUP
trap 'step_stop 3' QUIT
