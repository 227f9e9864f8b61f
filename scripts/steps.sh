# Sourced by the test command: its steps, and what a stop of the command does to the one running.
# Rule: a stop of the command (SIGTERM, SIGINT, SIGHUP or SIGQUIT, to its process alone or to its
# process group) ends the step then running, and all that step started in its process group (and
# every other group the command started: the optimised build begun beside the tests), before the
# command ends; the command then ends with 128 + the signal's number, its EXIT trap (the closing
# table) run. A step that ignores the stop is ended by the next one (SIGKILL to its group).
#
# Bash runs a trap only once its foreground command has ended, so a step run in the foreground
# would run on to its own end after a stop sent to the command alone. An outside command is
# therefore run in the background, in a process group of its own (job control for that moment:
# still in the command's session, which the scheduler weighs as one, see the optimised build in
# test.sh), and waited for; a signal ends the wait at once, and its trap passes the signal to
# that group. Bash may run the trap between a command's start and the line that records its
# number: the trap finds it by $!, which the start changed. A shell function runs in the
# foreground (the wait for the optimised build, which the command's own EXIT trap ends; the
# start-stop check's runs of a few seconds each): a stop is taken at once in a wait, else once
# the command it runs has ended.
#
# Uses: $summary, the file the step's line goes to.

step_running=
step_name=
step_began=
# The variables that hold the leaders of the groups a stop ends; while one starts, its name and
# what $! was before it.
groups=()
starting=
starting_after=

# group_start VAR COMMAND...: runs the command in the background, in a process group of its own,
# and sets VAR to its number (its group's).
group_start() {
  local var=$1
  shift
  [[ " ${groups[*]-} " == *" $var "* ]] || groups+=("$var")
  starting_after=${!:-none}
  starting=$var
  set -m
  "$@" </dev/null &
  printf -v "$var" %s "$!"
  starting=
  set +m
}

# group_wait VAR: waits for the group VAR names to end (its leader); returns its status.
group_wait() {
  local var=$1 status=0
  wait "${!var}" || status=$?
  printf -v "$var" %s ''
  return "$status"
}

# In a stop's trap: the group whose start the trap cut short of its record, found by $!.
group_started() {
  if [ -n "$starting" ] && [ "${!:-none}" != "$starting_after" ]; then printf -v "$starting" %s "$!"; fi
  starting=
}

# end_groups: passes SIGTERM to every group still running and waits until their leaders have
# ended; a further stop meanwhile ends them at once (SIGKILL).
end_groups() {
  local var pid
  group_started
  trap kill_groups TERM INT HUP QUIT
  for var in "${groups[@]+"${groups[@]}"}"; do
    pid=${!var}
    [ -z "$pid" ] || kill -TERM -- "-$pid" 2>/dev/null || true
  done
  for var in "${groups[@]+"${groups[@]}"}"; do
    pid=${!var}
    [ -n "$pid" ] || continue
    # A wait a further stop cuts short is waited again, once its trap has killed the group.
    while kill -0 "$pid" 2>/dev/null; do wait "$pid" 2>/dev/null || true; done
    printf -v "$var" %s ''
  done
}
kill_groups() {
  local var pid
  for var in "${groups[@]+"${groups[@]}"}"; do
    pid=${!var}
    [ -z "$pid" ] || kill -KILL -- "-$pid" 2>/dev/null || true
  done
}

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
    group_start step_running "$@"
    group_wait step_running || status=$?
  fi
  step_line "$step_name" "$step_began"
  step_name=
  return "$status"
}

# step_stop NUMBER: the trap of a stop. The groups are passed SIGTERM whatever the stop was: what
# a step's script started in the background ignores SIGINT and SIGQUIT.
step_stop() {
  end_groups
  [ -z "$step_name" ] || step_line "$step_name" "$step_began" " (stopped)"
  exit $((128 + $1))
}

trap 'step_stop 15' TERM
trap 'step_stop 2' INT
trap 'step_stop 1' HUP
trap 'step_stop 3' QUIT
