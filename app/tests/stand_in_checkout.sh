# Sourced by the rows that run scripts/run.sh on the test build's program. A run's surroundings
# for a test: nothing of it stays in the temporary folder, the log ends with the program's last
# word, and a stop finds what it stops however loaded the machine is.
# stand_in_checkout WORK SOURCE PROGRAM SERVERS: the test's environment for its runs, and in
# WORK/tree a checkout whose build/release holds the test build's program and servers and no
# sources (a run neither installs nor builds); sets `tree` and `log` (the run's log in it).
stand_in_checkout() {
  local work=$1 source=$2 program=$3 servers=$4
  mkdir "$work/tmp"
  export TMPDIR="$work/tmp"
  # A sanitizer build's list of the leak suppressions it used, written as the process exits, is
  # left out of the log.
  export LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}print_suppressions=0"
  # A scenario's await-* event waits for what the row holds however loaded the machine; a stopped
  # program's shutdown is given two minutes before it is ended at once (a test build's setting; 15
  # s otherwise), so that what ends a slow stop is never the grace but the bound a row checks.
  export VELMORA_SCENARIO_AWAIT_SECONDS=600
  export VELMORA_TEST_STOP_GRACE_SECONDS=120
  tree="$work/tree"
  mkdir -p "$tree/scripts" "$tree/build/release/app"
  cp -r "$source/scripts/run.sh" "$source/scripts/run.pl" "$source/scripts/run" "$tree/scripts/"
  ln -s "$program" "$tree/build/release/app/velmora_dalvo_inhouse"
  ln -s "$servers" "$tree/build/release/app/velmora_local_servers"
  ln -s "$(dirname "$program")/Resources" "$tree/build/release/app/Resources"
  touch "$tree/build/release/.run-stamp"
  log="$tree/build/release/run.log"
}
