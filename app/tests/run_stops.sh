#!/usr/bin/env bash
# scripts/run.sh at a terminal (a pseudo-terminal), stopped at each instant of a run in each way
# a user stops it: one table of the instants (at the wait for another run's lock, while it
# installs what is missing, during the build, while the local servers start, while the program
# starts, during a scenario, during the demo, as the demo ends on its own) by the stops (Ctrl-C,
# two Ctrl-Cs 50 ms apart, SIGTERM to the script alone, the terminal closed), and a few more
# rows: Ctrl-\ before the program runs and while it runs, Ctrl-Z during the build (the run says
# on a line of its own, after the build's progress, that it cannot be suspended, and Ctrl-C then
# stops it), Ctrl-C while a local server that ignores SIGTERM starts (only the SIGKILL 20 s
# later ends it). xvfb-run is a stand-in that runs the real one and then fails as it cannot
# clean up, saying so on its standard error: a demo that ends on its own still ends with the
# program's status, and run.log with the program's last word; two Ctrl-Cs while the program
# starts (the second once the run has said that it waits for the program) end the run at once,
# the program never let go; so do two while the program has started but not yet said it can take
# a stop (held where it is, as a loaded machine holds it): nothing reaches the log or the
# terminal after the second but the run's last line, and no line blames the display. Each row
# checks the run's last line and its status, that no process is left that names a run's home (in
# its environment or its command line, however the path is spelt), that nothing is left in the
# temporary folder, and that a program that took a stop took it once (a closed terminal brings
# two hang-ups). Then what the run finds where it looks: a link already at the lock when the run
# starts, to a file the run could lock and write, is neither opened nor written through but
# replaced by a lock of the run's own; a link put where the lock was during the build is not
# written through; left homes whose run.pid is a fifo, a link to /dev/zero or a number beyond
# any pid neither hold the run up nor are taken for a live run's; a run killed while its TMPDIR
# ended in a slash has what it started ended by the next run. Where the test runs as root, more
# rows with another user: one who holds the lock through a read-only open keeps no run waiting;
# a left home that rm alone cannot empty (a read-only folder in it) goes with the next run of
# its user, which runs all the same; a checkout the user may not write is refused with a
# sentence; another user's process in a session of the run, with the run's VELMORA_RUN_HOME, is
# not signalled (its user alone tells it apart); and in a pid namespace of the test's own, a
# process that makes a session whose number was a session the run started and has ended is not
# signalled, whether it is another user's or the run's own user's without VELMORA_RUN_HOME (the
# reaped leader alone tells it apart).
# A row that fails fails in bounded time and memory: the run must end within minutes of its
# stop (two for a row of stand-ins), and a row that runs no program (the parts "before" and
# "finds") runs with its address space bounded, so that a run that reads without end fails at
# once. The program's shutdown is given two minutes before it is ended at once (a test build's
# setting): on a loaded machine a sanitizer build's shutdown takes longer than its 15 s.
# Whatever ends the test, what is left of its runs is ended and its folder removed.
# Stand-ins (a checkout whose build/release holds the test build's program) install, build,
# serve and start the program where a row needs them held; the program is the real one.
# Then the edges, with stand-in programs where the rule is the run's: a program that crashes in
# its shutdown step after its last word is said so, with its status; a page's forged last word
# in the log is read as nothing (the program's end file and status alone say how it ended); a
# program that does not end after a stop, or after its own last word (the demo held there by a
# test build's hold too), is ended with what it started once the run's bound has passed, and
# said so; every row of the run's words (scripts/run/Words.pm) that no row above says has a row
# here that says it (a stop the run did not pass, one the program never comes to take, one that
# comes once the program has gone and its status never comes, a build that fails, local servers
# that do not start, a launcher a stop meets as it starts); the run's last line reaches the
# terminal though a Ctrl-C typed as the run writes it has the terminal throw away what it has
# not yet passed on; notices with control bytes are said escaped; under nohup a closed terminal
# stops nothing, a SIGTERM then does; a launcher that cannot run xvfb-run is said so, and what
# xvfb-run said when it fails before the program runs is shown, never put in run.log; a run
# killed outright during a scenario is ended, and its home removed, by the next run with another
# TMPDIR, which says so in one line; as root, a stop brought to the launcher as it leaves the
# terminal's session (by a tracer) is no end of it, and in a pid namespace a launcher that draws
# a reaped child's number is waited for.
# A stop that meets the program's own end, at a scenario's and at the demo's, at ten instants
# each: the run's last line and status agree with each other and with the program's log.
# PART runs a part of it, so that the parts run side by side: "before" (the instants before the
# program runs, with their further rows), "start" (as the program starts, in a scenario), "demo"
# (in the demo, as it ends, with Ctrl-\), "meets" (a stop at the program's own end; its halves
# "meets_scenario" and "meets_demo" run side by side), "finds"
# (what the run finds where it looks, and the rows with another user), "edges" (the edges
# above); all by default.
# Usage: run_stops.sh PROGRAM SERVERS SOURCE-ROOT [PART]
set -euo pipefail
program="$1" servers="$2" source="$3" part="${4:-all}"
case "$part" in all|before|start|demo|meets|meets_scenario|meets_demo|finds|edges) ;; *) echo "run_stops.sh: no part \"$part\""; exit 2 ;; esac
# By its real path: the run names its home so, and the check for what is left looks for it.
work=$(realpath "$(mktemp -d)")
pid=
ctl=
held=
ns=
# The processes of the test's runs and stand-ins, by what names its folder: the run's home in
# their environment, or the folder in their command line.
leftovers() {
  W="$work/" perl -e 'opendir(my $proc, "/proc") or exit;
    for my $p (grep { /^[0-9]+$/ && $_ != $$ } readdir $proc) {
      for my $what (["environ", "VELMORA_RUN_HOME=$ENV{W}"], ["cmdline", $ENV{W}]) {
        open(my $in, "<:raw", "/proc/$p/$what->[0]") or next;
        local $/; my $text = <$in> // "";
        if (index($text, $what->[1]) >= 0) { print "$p\n"; last }
      } }'
}
# A run whose terminal went ends what it started on its own; what is still there 30 s later
# is killed.
end_leftovers() {
  local left
  for _ in $(seq 300); do
    left=$(leftovers)
    [ -n "$left" ] || return 0
    sleep 0.1
  done
  for _ in $(seq 100); do
    kill -KILL $left 2>/dev/null || true
    left=$(leftovers)
    [ -n "$left" ] || return 0
    sleep 0.1
  done
}
orphans=
tracer=
trap '[ -z "$ctl" ] || exec {ctl}>&-; touch "$work/go"
      [ -z "$held" ] || kill -TERM -- "-$held" 2>/dev/null || true
      [ -z "$ns" ] || kill -KILL "$ns" 2>/dev/null || true
      [ -z "$tracer" ] || kill -TERM "$tracer" 2>/dev/null || true
      for o in $orphans; do kill -KILL "$o" 2>/dev/null || true; done
      [ -z "$pid" ] || { kill -TERM "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; } || true
      end_leftovers
      rm -rf "$work"' EXIT
mkdir "$work/tmp"
export TMPDIR="$work/tmp"
export LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}print_suppressions=0"
export VELMORA_SCENARIO_AWAIT_SECONDS=600
export VELMORA_TEST_STOP_GRACE_SECONDS=120

tree="$work/tree"
app="$tree/build/release/app"
mkdir -p "$tree/scripts" "$app" "$work/bin"
cp -r "$source/scripts/run.sh" "$source/scripts/run.pl" "$source/scripts/run" "$source/scripts/build-options.sh" "$tree/scripts/"
ln -s "$(dirname "$program")/Resources" "$app/Resources"
log="$tree/build/release/run.log"
lockfile="$tree/build/release/.run-lock"
# Runs start in the checkout, whose paths their lines name as they are (one from the folder
# above names them from there).
cd "$tree"
realfind=$(command -v find)
realxvfb=$(command -v xvfb-run)
source "$(dirname "$0")/await_line.sh"
source "$(dirname "$0")/symbolizer_apart.sh"
symbolizer_apart "$work"

fail() {
  echo "$1"
  for f in "$work/err" "$work/out" "$log"; do [ -f "$f" ] && { echo "--- $f (tail)"; tail -n 20 "$f"; }; done
  exit 1
}

# The stand-ins. The program's holds until released, then becomes the program; the build's
# shows its first step (the run's progress line is open as a stop comes) and takes a moment to
# end its job, as ninja ends its compilers.
printf '#!/usr/bin/env bash\necho started >"%s"\nwhile [ ! -e "%s" ]; do sleep 0.1; done\nexec "%s" "$@"\n' \
  "$work/started" "$work/go" "$program" >"$work/starting"
# The program that the run sees as starting however far it has come: it notes its pid for the
# test alone, never where the run looks.
printf '#!/usr/bin/env bash\nargs=()\nwhile [ $# -gt 0 ]; do\n  if [ "$1" = --pid-file ]; then args+=("$1" "%s"); shift 2; else args+=("$1"); shift; fi\ndone\nexec "%s" "${args[@]}"\n' \
  "$work/opened" "$program" >"$work/opening"
printf '#!/usr/bin/env bash\necho $$ >"%s"\nexec sleep 600\n' "$work/installing" >"$work/install-deps.sh"
printf '#!/usr/bin/env bash\necho $$ >"%s"\nexec sleep 600\n' "$work/serving" >"$work/servers"
printf '#!/usr/bin/env bash\ntrap "" TERM\necho $$ >"%s"\nexec sleep 600\n' "$work/serving" >"$work/deaf"
# The program and the local servers as stand-ins that end at once.
printf '#!/usr/bin/env bash\necho "velmora_dalvo_inhouse: stopped" >&2\n' >"$work/ends"
printf '#!/usr/bin/env bash\necho ready\nexec sleep 600\n' >"$work/ready"
cat >"$work/bin/cmake" <<EOF
#!/usr/bin/env bash
[ "\$1" = --build ] || { echo "-- Build files have been written to: build/release"; exit 0; }
[ ! -e "$work/builds" ] || exit 0
echo "[1/2] Building CXX object a.o"
sleep 600 &
job=\$!
trap 'kill \$job; wait \$job; sleep 0.5; exit 1' INT TERM
echo "\$job" >"$work/building"
wait
EOF
# xvfb-run as it may end when its display server's reset cuts its cleanup short: status 5
# however the program ended, and its own line after the program's last word. The run's status
# is the program's own all the same, and run.log holds the program's words alone.
printf '#!/bin/sh\n"%s" "$@"\necho "xvfb-run: error: problem while cleaning up temporary directory" >&2\nexit 5\n' \
  "$realxvfb" >"$work/bin/xvfb-run"
chmod +x "$work/bin/xvfb-run" "$work/starting" "$work/opening" "$work/install-deps.sh" "$work/servers" "$work/deaf" "$work/ends" "$work/ready" "$work/bin/cmake"
printf '# nothing to play\n' >"$work/nothing.txt"
printf 'launch\npage-finish\nawait-map\n' >"$work/waits.txt"
# The demo's portal that never says it is done: every stop comes while the demo runs.
cp -rL "$(dirname "$program")/Resources" "$work/endless"
sed -i "s|portal.report('done');|return;|" "$work/endless/portal/index.html"
! grep -q "report('done')" "$work/endless/portal/index.html" || fail "the endless demo portal was not made"

# Sets the checkout up for INSTANT: what runs, the arguments, and the stand-ins.
args=()
set_up() {
  ln -sf "$program" "$app/velmora_dalvo_inhouse"
  ln -sf "$servers" "$app/velmora_local_servers"
  printf 'true\n' >"$tree/scripts/install-deps.sh"
  touch "$tree/build/release/.run-stamp"
  rm -f "$work/started" "$work/opened" "$work/go" "$work/installing" "$work/building" "$work/serving" "$work/builds" "$log"
  unset VELMORA_BUNDLE
  args=("$work/nothing.txt")
  case "$1" in
    ended) ln -sf "$work/ends" "$app/velmora_dalvo_inhouse"; ln -sf "$work/ready" "$app/velmora_local_servers" ;;
    lock) (umask 077; : >>"$lockfile"); exec {lockfd}>>"$lockfile"; flock -n "$lockfd" ;;
    install) rm "$tree/build/release/.run-stamp"; cp "$work/install-deps.sh" "$tree/scripts/" ;;
    build) rm "$tree/build/release/.run-stamp" ;;
    servers) ln -sf "$work/servers" "$app/velmora_local_servers" ;;
    deaf) ln -sf "$work/deaf" "$app/velmora_local_servers" ;;
    starting) ln -sf "$work/starting" "$app/velmora_dalvo_inhouse"; args=(); export VELMORA_BUNDLE="$work/endless" ;;
    unready) ln -sf "$work/starting" "$app/velmora_dalvo_inhouse"; ln -sf "$work/ready" "$app/velmora_local_servers" ;;
    opening) ln -sf "$work/opening" "$app/velmora_dalvo_inhouse"; args=(); export VELMORA_BUNDLE="$work/endless" ;;
    scenario) args=("$work/waits.txt") ;;
    demo) args=(); export VELMORA_BUNDLE="$work/endless" ;;
    ending) args=() ;;
  esac
}
# Waits for the run to be at INSTANT.
reach() {
  case "$1" in
    lock) await_line "$work/err" '^run\.sh: another run is building in build/release; this one waits until it has ended$' ;;
    install) await_line "$work/installing" '^[0-9]+$' ;;
    # Once the run shows the build's progress (the line it rewrites in place, open).
    build) await_line "$work/building" '^[0-9]+$' && await_line "$work/err" 'build step 1 of 2 $' ;;
    servers|deaf) await_line "$work/serving" '^[0-9]+$' ;;
    starting|unready) await_line "$work/started" '^started$' ;;
    # Held (SIGSTOP) wherever its start has come once it runs, as a loaded machine may hold it.
    opening) await_line "$work/opened" '^[0-9]+$' && kill -STOP "$(<"$work/opened")" ;;
    scenario) await_line "$work/err" '^scenario line 3: still waiting for ' ;;
    demo) await_line "$work/out" '^load GET http://127\.0\.0\.1:' ;;
    ending) await_line "$log" '^velmora_dalvo_inhouse: stopped$' ;;
    # The program has ended, and its status is kept; its display wrapper goes on.
    wrapped) await_line "$work/wrapped" '^ended$' ;;
    none) true ;;
  esac
}

# Waits until FILE holds a line that matches PATTERN, SECONDS at most by the clock.
await_within() {
  local until=$((SECONDS + $1))
  while [ "$SECONDS" -lt "$until" ]; do
    grep -qaE "$3" "$2" 2>/dev/null && return 0
    sleep 0.1
  done
  grep -qaE "$3" "$2" 2>/dev/null
}

# One row: run.sh at the terminal, set up by INSTANT, stopped as HOW says once it is there (none:
# not stopped), run as USER when one is named, in the way $around says (a command that runs
# the terminal, or one that runs the run inside the terminal as $under says), with TMPDIR spelt
# as $spelt says, its address space bounded as $bound says. Leaves the status in $status and the
# last line in $last, and checks that nothing of the run is left (but the names in $kept in the
# temporary folder, and the process $spared) unless $left says a killed run may leave it. The
# run must end within $seconds of its stop. A demo lasts $demo_seconds.
around=() under=() spelt= kept=() left= spared= bound=() seconds=300 marks=() demo_seconds=600
row() {
  local instant="$1" how="$2" user="${3:-}" as=()
  [ -z "$user" ] || as=(setpriv --reuid="$user" --regid="$(id -g "$user")" --clear-groups --)
  rm -f "$work/ctl" "$work/status" "$work/err" "$work/out"
  mkfifo "$work/ctl"
  # Started as a terminal's shell would be: not as a background job with SIGINT ignored.
  set -m
  env -u DISPLAY -u WAYLAND_DISPLAY VELMORA_DEMO_SECONDS="$demo_seconds" PATH="$work/bin:$PATH" TMPDIR="$TMPDIR$spelt" \
    "${bound[@]}" "${around[@]}" \
    perl "$(dirname "$0")/terminal.pl" "$work/ctl" "$work/status" "${as[@]}" "${under[@]}" bash "$tree/scripts/run.sh" "${args[@]}" \
    >"$work/out" 2>"$work/err" &
  pid=$!
  set +m
  exec {ctl}>"$work/ctl"
  reach "$instant" || fail "$instant, $how: the run did not get there"
  [ -z "${at_instant:-}" ] || "$at_instant"
  case "$how" in
    none) ;;
    ctrl-z)
      echo ctrl-z >&"$ctl"
      await_line "$work/err" '^run\.sh: a run cannot be suspended \(Ctrl-Z\); it goes on \(Ctrl-C stops it\)$' ||
        fail "$instant, $how: the run does not say that it cannot be suspended"
      echo ctrl-c >&"$ctl" ;;
    # While the program starts, the second Ctrl-C comes once the run has taken the first: two
    # signals that reach a busy run 50 ms apart can be one pending signal (the kernel keeps one
    # of a kind), and a single stop waits for the program.
    ctrl-c-twice) case "$instant" in starting|opening) echo ctrl-c >&"$ctl" ;; *) echo "$how" >&"$ctl" ;; esac ;;
    *) echo "$how" >&"$ctl" ;;
  esac
  if [ "$instant" = starting ] || [ "$instant" = opening ]; then
    await_line "$work/err" '^run\.sh: SIG[A-Z]+ came while the program starts; it stops as soon as it can$' ||
      fail "$instant, $how: the run does not say that the program stops once it can"
    # A second stop ends the run, and the program at once: it is never let go. What the log
    # and the terminal hold as it comes is all they hold after it, but the run's last line.
    if [ "$how" = ctrl-c-twice ]; then
      marks=("$(wc -c <"$log")" "$(wc -c <"$work/out")" "$(wc -c <"$work/err")")
      echo ctrl-c >&"$ctl"
    else
      touch "$work/go"
    fi
  fi
  exec {ctl}>&-
  ctl=
  # A run that hangs (on what it reads, say) fails here, not at the test's time-out.
  await_within "$seconds" "$work/status" '^[0-9]+$' || fail "$instant, $how: the run did not end within $seconds s"
  wait "$pid" || fail "$instant, $how: the terminal failed"
  pid=
  status=$(<"$work/status")
  last=$(tail -n 1 "$work/err")
  if [ "$instant" = lock ]; then exec {lockfd}>&-; fi
  [ -z "$left" ] || return 0
  # One slash or more before the home's name: a home is named so whatever spelt its folder.
  local named
  named="$(printf '%s' "$TMPDIR" | sed 's/[].[*^$\\+?(){}|]/\\&/g')/+velmora-run"
  local procs
  procs=$(grep -lsaE "$named" /proc/[0-9]*/environ /proc/[0-9]*/cmdline | grep -vxE "/proc/(${spared:-none})/[a-z]+" || true)
  [ -z "$procs" ] || fail "$instant, $how: processes of the run are left: $(echo "$procs" | cut -d/ -f3 | sort -u | tr '\n' ' ')"
  local there
  there=$(ls -A "$TMPDIR" | grep -vxF -f <(printf '%s\n' "${kept[@]}" "") || true)
  [ -z "$there" ] || fail "$instant, $how: the run left $there in the temporary folder"
}

number() { case "$1" in INT) echo 2 ;; TERM) echo 15 ;; HUP) echo 1 ;; QUIT) echo 3 ;; esac; }
# Checks the row just run: the run's last line and status for the stop HOW at INSTANT, and that
# a program that took the stop took it once (twice for two Ctrl-Cs).
expect() {
  local instant="$1" how="$2" signal said
  case "$how" in ctrl-c|ctrl-c-twice|ctrl-z) signal=INT ;; term) signal=TERM ;; hangup) signal=HUP ;; ctrl-backslash) signal=QUIT ;; esac
  case "$instant $how" in
    lock\ *|install\ *|build\ *|servers\ *|deaf\ *) said="run.sh: stopped by SIG$signal before the program ran" ;;
    ending\ *) said= ;;
    # The log is named only when it holds anything: the stand-in that starts holds before the
    # program runs, and the program held as it opens may have written nothing yet.
    "starting ctrl-c-twice"|"opening ctrl-c-twice")
      said="run.sh: stopped by SIGINT; a second stop came before the program could take the first, and it was ended at once"
      [ "$instant" = starting ] || [ ! -s "$log" ] || said="$said (its log is build/release/run.log)" ;;
    *) said="run.sh: stopped by SIG$signal; the whole log is in build/release/run.log" ;;
  esac
  if [ -n "$said" ]; then
    [ "$status" -eq $((128 + $(number "$signal"))) ] || fail "$instant, $how: status $status"
    [ "$last" = "$said" ] || fail "$instant, $how: the last line is \"$last\", not \"$said\""
  else
    # The program had ended on its own: a stop that still reached the run says so, and stopped
    # nothing.
    [ "$status" -eq 0 ] || fail "$instant, $how: status $status after the program ended on its own"
    [[ "$last" =~ ^run\.sh:\ (SIG$signal\ came\ as\ )?the\ program\ ended\ on\ its\ own ]] ||
      fail "$instant, $how: the last line is \"$last\""
  fi
  case "$instant $how" in "starting ctrl-c-twice"|"opening ctrl-c-twice")
    # Nothing after the second stop blames the display, nor reaches the terminal after the
    # run's last line: the program was ended first, its display server after it.
    ! grep -q "no display could be opened" "$log" || fail "$instant, $how: run.log blames the display"
    [ "$(wc -c <"$log")" -eq "${marks[0]}" ] ||
      fail "$instant, $how: run.log goes on after the second stop: $(tail -c +$((marks[0] + 1)) "$log" | head -n 5)"
    [ "$(wc -c <"$work/out")" -eq "${marks[1]}" ] ||
      fail "$instant, $how: the journal goes on after the second stop: $(tail -c +$((marks[1] + 1)) "$work/out" | head -n 5)"
    [ "$(tail -c +$((marks[2] + 1)) "$work/err")" = "$last" ] ||
      fail "$instant, $how: more than the run's last line after the second stop: $(tail -c +$((marks[2] + 1)) "$work/err" | head -n 5)" ;;
  esac
  if [ "$how" != ctrl-c-twice ] && [ -f "$log" ]; then
    ! grep -q ' again, ending at once$' "$log" || fail "$instant, $how: the program took one stop twice"
    # The program's last word ends the log of a program that stopped.
    case "$instant" in starting|scenario|demo)
      [ "$(tail -n 1 "$log")" = "velmora_dalvo_inhouse: stopped" ] ||
        fail "$instant, $how: run.log goes on after the program's last line: $(grep -A5 '^velmora_dalvo_inhouse: stopped$' "$log")" ;;
    esac
  fi
  echo "$instant, $how: $status, $last"
}

rows=()
instants=()
case "$part" in all|before) instants+=(lock install build servers) ;; esac
case "$part" in all|start) instants+=(starting scenario) ;; esac
case "$part" in all|demo) instants+=(demo ending) ;; esac
for instant in "${instants[@]}"; do
  for how in ctrl-c ctrl-c-twice term hangup; do rows+=("$instant $how"); done
done
case "$part" in all|start) rows+=("opening ctrl-c-twice") ;; esac
case "$part" in all|before) rows+=("build ctrl-backslash" "build ctrl-z" "deaf ctrl-c") ;; esac
case "$part" in all|demo) rows+=("demo ctrl-backslash") ;; esac
# Where no program runs, the run and its stand-ins have half a gigabyte of address space (a
# sanitizer build's program reserves terabytes of it, and is not bounded so).
memory=(prlimit --as=$((512 << 20)) --)
for r in "${rows[@]+"${rows[@]}"}"; do
  read -r instant how <<<"$r"
  case "$instant" in lock|install|build|servers|deaf) bound=("${memory[@]}") seconds=120 ;; *) bound=() seconds=300 ;; esac
  set_up "$instant"
  row "$instant" "$how"
  expect "$instant" "$how"
done

if [ "$part" = all ] || [ "$part" = edges ]; then
  # Its scenario rows run the sanitizer build's local servers, which no address-space bound fits.
  bound=() seconds=300
  # Stand-in programs (the rules here are the run's, not the program's): one that takes a stop
  # as the program does, one that crashes in its shutdown step after its last word, one that
  # writes notices with control bytes and ends, one that ends at once with status 3 and notes
  # its pid. Each notes its pid where the run asks, once it can take a stop, and writes its end
  # file as the program does (whole, by a rename): "stop INT" or "own" once its end is decided,
  # then that with how it ended and its status. Their log lines are only text to the run: the
  # end file and the status alone say how the program ended.
  pidfile='while [ $# -gt 0 ]; do [ "$1" != --pid-file ] || echo $$ >"$2"; [ "$1" != --end-file ] || endfile=$2; shift; done
end() { printf "%s\n" "$1" >"$endfile.new"; mv "$endfile.new" "$endfile"; }'
  cat >"$work/stops" <<EOF
#!/usr/bin/env bash
trap 'end "stop INT"; echo "velmora_dalvo_inhouse: Interrupt, stopping" >&2; echo "velmora_dalvo_inhouse: stopped" >&2; end "stop INT stopped 130"; exit 130' INT
trap 'end "stop TERM"; echo "velmora_dalvo_inhouse: Terminated, stopping" >&2; echo "velmora_dalvo_inhouse: stopped" >&2; end "stop TERM stopped 143"; exit 143' TERM
$pidfile
echo "scenario line 3: still waiting for the map" >&2
while :; do sleep 0.1; done
EOF
  cat >"$work/crashes" <<EOF
#!/usr/bin/env bash
ulimit -c 0
trap 'end "stop INT"; echo "velmora_dalvo_inhouse: Interrupt, stopping" >&2; echo "velmora_dalvo_inhouse: stopped" >&2; end "stop INT stopped 130"; exec perl -e "kill SEGV => \\\$\\\$; sleep 60"' INT
$pidfile
echo "scenario line 3: still waiting for the map" >&2
while :; do sleep 0.1; done
EOF
  cat >"$work/forges" <<'EOF'
#!/usr/bin/env bash
printf 'scenario line 3: still waiting for \033]0;owned\007 map \000 \302\233 \377 \xec\xa7\x80\xeb\x8f\x84\t \xe2\x80\xaeevil\xe2\x80\xa8.\n' >&2
printf '[E] webkitgtk: the certificate of FORGED\033[2K\r.example:443 is refused: \177\n' >&2
echo "velmora_dalvo_inhouse: stopped" >&2
EOF
  # A page's forged last word in the log: a program ended at once when its shutdown outlasted
  # its grace (its log holds "stopped" as a page printed it), and one that ends on its own as a
  # stop comes, its log holding a stop's two lines as a page printed them.
  cat >"$work/forged-at-once" <<EOF
#!/usr/bin/env bash
trap 'end "stop TERM"; echo "velmora_dalvo_inhouse: Terminated, stopping" >&2; echo "velmora_dalvo_inhouse: stopped" >&2
  echo "velmora_dalvo_inhouse: not stopped within 15 s, ending at once" >&2; end "stop TERM at-once 143"; exit 143' TERM
$pidfile
echo "scenario line 3: still waiting for the map" >&2
while :; do sleep 0.1; done
EOF
  cat >"$work/forged-own" <<EOF
#!/usr/bin/env bash
trap 'stopped=1' INT
$pidfile
end own
echo "velmora_dalvo_inhouse: Interrupt, stopping" >&2
echo "velmora_dalvo_inhouse: stopped" >&2
echo "scenario line 3: still waiting for the map" >&2
until [ -n "\${stopped:-}" ]; do sleep 0.1; done
end "own ended 0"
EOF
  # Programs that never end, and what they started (a sleep of theirs) with them: one that took
  # a stop and says no more, one that said its last word at its own end. Only the run's bound
  # ends them.
  cat >"$work/hangs-stopped" <<EOF
#!/usr/bin/env bash
sleep 600 &
echo \$! >"$work/child"
trap 'end "stop INT"; echo "velmora_dalvo_inhouse: Interrupt, stopping" >&2; trap "" INT TERM' INT
$pidfile
echo "scenario line 3: still waiting for the map" >&2
while :; do sleep 0.1; done
EOF
  cat >"$work/hangs-ended" <<EOF
#!/usr/bin/env bash
$pidfile
sleep 600 &
echo \$! >"$work/child"
end own
echo "velmora_dalvo_inhouse: stopped" >&2
end "own stopped 0"
while :; do sleep 0.1; done
EOF
  printf '#!/usr/bin/env bash\necho $$ >"%s"\necho "velmora_dalvo_inhouse: stopped" >&2\nexit 3\n' "$work/launched" >"$work/three"
  # Local servers held until released, then ready.
  printf '#!/usr/bin/env bash\necho $$ >"%s"\nwhile [ ! -e "%s" ]; do sleep 0.1; done\necho ready\nexec sleep 600\n' \
    "$work/serving" "$work/go" >"$work/held-servers"
  chmod +x "$work/stops" "$work/crashes" "$work/forges" "$work/forged-at-once" "$work/forged-own" "$work/hangs-stopped" \
    "$work/hangs-ended" "$work/three" "$work/held-servers"
  ended="run.sh: the program ended on its own; its log is build/release/run.log"

  # A program that crashes in its shutdown step, after its last word: the run says how it
  # ended, with its status, not that a stop stopped it.
  set_up scenario
  ln -sf "$work/ready" "$app/velmora_local_servers"
  ln -sf "$work/crashes" "$app/velmora_dalvo_inhouse"
  row scenario ctrl-c
  [ "$status" -eq 139 ] || fail "a crash in the shutdown step: status $status, 139 wanted"
  [ "$last" = "run.sh: stopped by SIGINT, but the program then ended with status 139 (SIGSEGV) after its last word; the whole log is in build/release/run.log" ] ||
    fail "a crash in the shutdown step: the last line is \"$last\""
  echo "a crash in the shutdown step: $status, $last"

  # A page's forged last word in the log is read as nothing: a program ended at once after its
  # grace is not said to have stopped as a stopped program does, and one that ended on its own
  # as the stop came is not said to have been stopped, whatever lines its log holds.
  set_up scenario
  ln -sf "$work/ready" "$app/velmora_local_servers"
  ln -sf "$work/forged-at-once" "$app/velmora_dalvo_inhouse"
  row scenario term
  [ "$status" -eq 1 ] &&
    [ "$last" = "run.sh: stopped by SIGTERM, but the program did not stop within its grace and was ended at once, with status 143; the whole log is in build/release/run.log" ] ||
    fail "a forged last word of a program ended at once: status $status, \"$last\""
  echo "a forged last word of a program ended at once: $status, $last"
  set_up scenario
  ln -sf "$work/ready" "$app/velmora_local_servers"
  ln -sf "$work/forged-own" "$app/velmora_dalvo_inhouse"
  row scenario ctrl-c
  [ "$status" -eq 0 ] &&
    [ "$last" = "run.sh: SIGINT came as the program ended on its own; it did not stop it (its log is build/release/run.log)" ] ||
    fail "a forged stop in the log of a program that ended on its own: status $status, \"$last\""
  echo "a forged stop in the log of a program that ended on its own: $status, $last"

  # A program that does not end is ended by the run, with what it started, once it has
  # outlasted the run's bound (3 s here, a test's; the demo below has the real one) after the stop
  # was passed to it, or after its end file said that it ends on its own; the run says so, and its
  # last line and status say how it ended.
  for hang in stopped ended; do
    set_up scenario
    ln -sf "$work/ready" "$app/velmora_local_servers"
    ln -sf "$work/hangs-$hang" "$app/velmora_dalvo_inhouse"
    rm -f "$work/child"
    if [ "$hang" = stopped ]; then
      VELMORA_TEST_RUN_BOUND_SECONDS=3 seconds=60 row scenario ctrl-c
      told="run.sh: the program had not ended 3 s after it was passed SIGINT; the run ended it, and what it started, at once (SIGKILL)"
      said="run.sh: stopped by SIGINT, but the program then ended with status 137 (SIGKILL) without its last word; the whole log is in build/release/run.log"
    else
      VELMORA_TEST_RUN_BOUND_SECONDS=3 seconds=60 row none none
      told="run.sh: the program had not ended 3 s after it said it ends; the run ended it, and what it started, at once (SIGKILL)"
      said="run.sh: the program ended with status 137; its whole log is build/release/run.log"
    fi
    [ "$status" -eq 137 ] && [ "$last" = "$said" ] && [ "$(tail -n 2 "$work/err" | head -n 1)" = "$told" ] ||
      fail "a program that does not end ($hang): status $status, \"$(tail -n 2 "$work/err" | tr '\n' '|')\""
    [ -s "$work/child" ] || fail "the program that does not end ($hang) started nothing"
    state=$(ps -o stat= -p "$(<"$work/child")" 2>/dev/null || true)
    [ -z "$state" ] || [[ "$state" == Z* ]] || fail "what the program that does not end ($hang) started runs on"
    echo "a program that does not end ($hang): $status, $told"
  done
  # The run's words for each way a program ends, with stand-in programs (a test's bound of 2 s
  # where the run must end one): the run learns the end from the end file and the status it
  # reaps alone, and says no more than it saw.
  #   own-ends: it ends on its own (its pid file and end file written) while its display
  #     wrapper goes on (held here until the run ends it): a stop then, one or two, stops nothing
  #     of it and is no stop while it starts;
  #   own-at-once: its own end, then ended at once by its grace: a failure, never status 0;
  #   no-end-deaf: no end file, takes the stop and goes on until the bound: the signal passed and
  #     the status reaped, no guess at an end of its own;
  #   no-end-crash: no end file, crashes as the stop comes: the same;
  #   own-late: it ends as the bound comes, its status not yet kept (it holds the shell that
  #     keeps it, as the run's hold would at the SIGKILL): told as it ended, not as ended at once.
  own() { printf '#!/usr/bin/env bash\n%s\n%s\n' "$pidfile" "$1" >"$work/$2"; chmod +x "$work/$2"; }
  own 'end own; echo "velmora_dalvo_inhouse: stopped" >&2; end "own stopped 0"' own-ends
  own 'end own; echo "velmora_dalvo_inhouse: not ended within 1 s of its own end, ending at once" >&2; end "own at-once 0"' own-at-once
  own 'trap "echo velmora_dalvo_inhouse: Interrupt >&2" INT; echo "scenario line 3: still waiting for the map" >&2
while :; do sleep 0.1; done' no-end-deaf
  own 'ulimit -c 0; trap "exec perl -e \"kill SEGV => \\\$\\\$; sleep 60\"" INT; echo "scenario line 3: still waiting for the map" >&2
while :; do sleep 0.1; done' no-end-crash
  own 'end own; sleep 0.5; kill -STOP $PPID; echo "velmora_dalvo_inhouse: stopped" >&2; end "own stopped 0"' own-late
  own 'echo "velmora_dalvo_inhouse: stopped" >&2' no-end-zero
  own 'echo "scenario line 2: no such event" >&2; exit 3' no-end-three
  # Display wrappers: one that runs the command and then goes on until it is ended, noting that
  # the command has ended (and its status is kept); one that runs it and ends; one that runs it
  # with the file that keeps its status elsewhere (nowhere the run looks), then goes on as the
  # first.
  printf '#!/bin/sh\nshift 3\n"$@"\necho ended >"%s"\nwhile :; do sleep 0.1; done\n' "$work/wrapped" >"$work/held-wrapper"
  printf '#!/bin/sh\nshift 3\nexec "$@"\n' >"$work/plain-wrapper"
  printf '#!/bin/sh\nshift 3\nshell=$1 c=$2 script=$3 name=$4 log=$5\nshift 6\n"$shell" "$c" "$script" "$name" "$log" /dev/null "$@"\necho ended >"%s"\nwhile :; do sleep 0.1; done\n' \
    "$work/wrapped" >"$work/lost-wrapper"
  chmod +x "$work/held-wrapper" "$work/plain-wrapper" "$work/lost-wrapper"
  cp "$work/bin/xvfb-run" "$work/xvfb-run.real"
  passed="run.sh: stopped by SIGINT; the program, passed SIGINT, then ended"
  came="run.sh: SIGINT came as the program ended on its own; it did not stop it (its log is build/release/run.log)"
  # Each row names the row of the run's words (scripts/run/Words.pm) it defends.
  while IFS='|' read -r words stand_in wrapper instant how want said told; do
    set_up scenario
    ln -sf "$work/ready" "$app/velmora_local_servers"
    ln -sf "$work/$stand_in" "$app/velmora_dalvo_inhouse"
    # A wrapper runs the demo's program (a scenario runs without one).
    [ "$wrapper" = none ] || { args=(); cp "$work/$wrapper" "$work/bin/xvfb-run"; }
    rm -f "$work/wrapped"
    VELMORA_TEST_RUN_BOUND_SECONDS=2 seconds=60 row "$instant" "$how"
    cp "$work/xvfb-run.real" "$work/bin/xvfb-run"
    [ "$status" -eq "$want" ] && [ "$last" = "$said" ] ||
      fail "$stand_in, $how: status $status, \"$last\" (wanted $want, \"$said\")"
    if [ -n "$told" ]; then
      [ "$(tail -n 2 "$work/err" | head -n 1)" = "$told" ] || fail "$stand_in, $how: the bound's line is not \"$told\""
    else
      ! grep -q "had not ended" "$work/err" || fail "$stand_in, $how: the run says it ended the program: $(grep "had not ended" "$work/err")"
    fi
    ! grep -qE "came while the program starts|came as the program ended on its own$" "$work/err" ||
      fail "$stand_in, $how: the run guesses: $(grep -E "came while|came as" "$work/err")"
    case "$words" in
      # The program's reason comes first, once (the log's last lines hold it too).
      unfiled_unpassed_failed)
        grep -qxF "run.sh: SIGINT came and was not passed to the program" "$work/err" &&
          [ "$(grep -cxF "scenario line 2: no such event" "$work/err")" -eq 1 ] &&
          [ "$(grep -m1 -nxF "scenario line 2: no such event" "$work/err" | cut -d: -f1)" -lt \
            "$(grep -m1 -n "^run\.sh: the last lines of build/release/run\.log:$" "$work/err" | cut -d: -f1)" ] ||
          fail "$stand_in, $how: the run does not say that the stop was not passed, or the program's reason once and first" ;;
    esac
    echo "$words ($stand_in, $how): $status, $last"
  done <<EOF
own_stop_came|own-ends|held-wrapper|wrapped|ctrl-c|0|$came|
own_stop_came|own-ends|held-wrapper|wrapped|ctrl-c-twice|0|$came|
own_grace|own-at-once|plain-wrapper|none|none|1|run.sh: the program ended on its own, but did not end within its grace and was ended at once, with status 0; its whole log is build/release/run.log|
unfiled_stopped|no-end-deaf|none|scenario|ctrl-c|137|$passed with status 137 (SIGKILL), and no end file says how; the whole log is in build/release/run.log|run.sh: the program had not ended 2 s after it was passed SIGINT; the run ended it, and what it started, at once (SIGKILL)
unfiled_stopped|no-end-crash|none|scenario|ctrl-c|139|$passed with status 139 (SIGSEGV), and no end file says how; the whole log is in build/release/run.log|
own|own-late|plain-wrapper|none|none|0|run.sh: the program ended on its own; its log is build/release/run.log|
unfiled_unpassed|no-end-zero|held-wrapper|wrapped|ctrl-c|0|run.sh: SIGINT came, and was not passed to the program, which ended with status 0 (its log is build/release/run.log)|
unfiled_unpassed_failed|no-end-three|held-wrapper|wrapped|ctrl-c|3|run.sh: the program ended with status 3; its whole log is build/release/run.log|
lost|own-ends|lost-wrapper|wrapped|ctrl-c-twice|1|run.sh: the program ended, but its status did not come within 10 s; the run ended what it started (the whole log is in build/release/run.log)|
EOF

  # A stop the run did not pass, taken by the program (sent to it by someone else): the program's
  # status, and the run says which signal the program took.
  set_up scenario
  ln -sf "$work/ready" "$app/velmora_local_servers"
  ln -sf "$work/stops" "$app/velmora_dalvo_inhouse"
  signal_program() { kill -INT "$(cat "$TMPDIR"/velmora-run.*/program.pid)"; }
  at_instant=signal_program
  row scenario none
  at_instant=
  [ "$status" -eq 130 ] &&
    [ "$last" = "run.sh: the program took a SIGINT the run did not pass, and ended with status 130 (SIGINT); its whole log is build/release/run.log" ] ||
    fail "a stop the run did not pass: status $status, \"$last\""
  echo "took_unpassed: $status, $last"

  # A stop while the program starts, which never comes to take it (a stand-in held for good): the
  # run's bound on a start (2 s here, a test's) ends it at once, and the run says so.
  set_up unready
  VELMORA_TEST_RUN_BOUND_SECONDS=2 seconds=60 row unready ctrl-c
  [ "$status" -eq 130 ] && [ "$last" = "run.sh: stopped by SIGINT; the program could not take it within 2 s and was ended" ] ||
    fail "a program that never takes the stop: status $status, \"$last\""
  echo "late: $status, $last"

  # The build fails (the installation, a stand-in here): its log's last lines, then where it is.
  set_up build
  printf '#!/usr/bin/env bash\necho "E: Unable to locate package libvelmora-dev"\nexit 100\n' >"$tree/scripts/install-deps.sh"
  row none none
  [ "$status" -eq 1 ] && [ "$last" = "run.sh: the build failed; its whole output is in build/release-build.log" ] &&
    grep -qxF "E: Unable to locate package libvelmora-dev" "$work/err" ||
    fail "a build that fails: status $status, \"$last\""
  echo "unbuilt: $status, $last"

  # The local servers end before they are ready: their log's last lines, then where it is.
  set_up scenario
  printf '#!/usr/bin/env bash\necho "servers: cannot listen on 127.0.0.1: Address already in use" >&2\nexit 1\n' >"$work/unserving"
  chmod +x "$work/unserving"
  ln -sf "$work/unserving" "$app/velmora_local_servers"
  row none none
  [ "$status" -eq 1 ] && [ "$last" = "run.sh: the local servers did not start; their whole log is build/release/servers.log" ] &&
    grep -qxF "servers: cannot listen on 127.0.0.1: Address already in use" "$work/err" ||
    fail "local servers that do not start: status $status, \"$last\""
  echo "unserved: $status, $last"

  # So is the program itself, the demo held after its last word at its own end (a test build's
  # hold, which lifts the program's own bound after its last word), its grace an hour where
  # the run's is 1 s (else its grace would end it first).
  set_up ended
  printf '#!/usr/bin/env bash\nVELMORA_TEST_STOP_GRACE_SECONDS=3600 exec "%s" "$@"\n' "$program" >"$work/held-demo"
  chmod +x "$work/held-demo"
  ln -sf "$work/held-demo" "$app/velmora_dalvo_inhouse"
  args=()
  export VELMORA_BUNDLE="$work/endless"
  rm -f "$work/held"
  VELMORA_TEST_HOLD_AFTER_LAST_WORD="$work/held" VELMORA_TEST_STOP_GRACE_SECONDS=1 demo_seconds=2 seconds=120 row none none
  told="run.sh: the program had not ended 16 s after it said it ends; the run ended it, and what it started, at once (SIGKILL)"
  [ "$status" -eq 137 ] && [ "$last" = "run.sh: the program ended with status 137; its whole log is build/release/run.log" ] &&
    [ "$(tail -n 2 "$work/err" | head -n 1)" = "$told" ] ||
    fail "the demo held after its last word: status $status, \"$(tail -n 2 "$work/err" | tr '\n' '|')\""
  [ "$(cat "$work/held" 2>/dev/null)" = held ] || fail "the demo was not held after its last word"
  echo "the demo held after its last word: $status, $told"

  # Notices copied from the log to the terminal: control bytes (C0, DEL, C1), bidirectional
  # controls and bytes that are no UTF-8 come escaped, Korean text as it is.
  set_up scenario
  ln -sf "$work/ready" "$app/velmora_local_servers"
  ln -sf "$work/forges" "$app/velmora_dalvo_inhouse"
  row none none
  [ "$status" -eq 0 ] && [ "$last" = "$ended" ] || fail "notices with control bytes: status $status, \"$last\""
  grep -qxF 'scenario line 3: still waiting for \x1b]0;owned\x07 map \x00 \xc2\x9b \xff 지도\x09 \xe2\x80\xaeevil\xe2\x80\xa8.' "$work/err" ||
    fail "the notice with control bytes is not said escaped: $(grep -a 'still waiting' "$work/err" | od -c | head)"
  grep -qxF '[E] webkitgtk: the certificate of FORGED\x1b[2K\x0d.example:443 is refused: \x7f' "$work/err" ||
    fail "the refusal with control bytes is not said escaped: $(grep -a 'refused' "$work/err" | od -c | head)"
  ! LC_ALL=C grep -qaP '[\x00-\x09\x0b-\x1f\x7f]|\xc2[\x80-\x9f]|\xff' "$work/err" ||
    fail "the run wrote control bytes to the terminal: $(LC_ALL=C grep -naP '[\x00-\x09\x0b-\x1f\x7f]|\xc2[\x80-\x9f]|\xff' "$work/err" | od -c | head)"
  echo "notices with control bytes: escaped"

  # Under nohup (SIGHUP ignored as the run starts) a closed terminal stops nothing: the run goes
  # on, and the SIGTERM that follows stops it.
  hang_up() { echo hangup >&"$ctl"; }
  set_up scenario
  under=(nohup) at_instant=hang_up
  row scenario term
  under=() at_instant=
  expect scenario term

  # A launcher that cannot run what it was to run (xvfb-run, a link to itself here) is said as
  # such, not as the program's status 127.
  set_up ended
  args=()
  mv "$work/bin/xvfb-run" "$work/xvfb-run.kept"
  ln -s xvfb-run "$work/bin/xvfb-run"
  row none none
  [ "$status" -eq 1 ] && [[ "$last" =~ ^run\.sh:\ the\ program\ was\ not\ started\ \(cannot\ run\ xvfb-run:\ .+\)$ ]] ||
    fail "a launcher that cannot run xvfb-run: status $status, \"$last\""
  echo "a launcher that cannot run xvfb-run: $status, $last"
  # So is one a stop meets as it starts (a tracer brings SIGINT to the run as it starts the
  # launcher, its second child after the check of the sources), with the stop.
  under=(strace -qq -o /dev/null -e trace=clone -e inject=clone:signal=INT:when=2)
  row none none
  under=()
  [ "$status" -eq 130 ] &&
    [[ "$last" =~ ^run\.sh:\ the\ program\ was\ not\ started\ \(cannot\ run\ xvfb-run:\ .+\)\;\ SIGINT\ came\ meanwhile$ ]] ||
    fail "a launcher that cannot run xvfb-run, and a stop: status $status, \"$last\""
  mv -f "$work/xvfb-run.kept" "$work/bin/xvfb-run"
  echo "a launcher that cannot run xvfb-run, and a stop: $status, $last"

  # The run's last line reaches the terminal whatever the instant of a stop: a Ctrl-C has the
  # terminal throw away what it was given and has not yet passed on. This one types a Ctrl-C,
  # which stops the run as it installs what is missing, then another as soon as the run writes
  # to it (its last line, the first it writes after the stop).
  set_up install
  TERMINAL_SHOWS=1 row install ctrl-c-as-it-writes
  [ "$status" -eq 130 ] && [ "$last" = "run.sh: stopped by SIGINT before the program ran" ] ||
    fail "a Ctrl-C as the last line comes: status $status, \"$last\""
  echo "a Ctrl-C as the last line comes: $status, $last"

  # xvfb-run that fails before it runs the program (its display server did not start): what it
  # said is shown with the run's report, and run.log, the program's, holds none of it.
  set_up ended
  args=()
  mv "$work/bin/xvfb-run" "$work/xvfb-run.kept"
  printf '#!/bin/sh\necho "xvfb-run: error: Xvfb failed to start" >&2\nexit 1\n' >"$work/bin/xvfb-run"
  chmod +x "$work/bin/xvfb-run"
  row none none
  mv -f "$work/xvfb-run.kept" "$work/bin/xvfb-run"
  [ "$status" -eq 1 ] && [ "$last" = "run.sh: the program ended with status 1; its whole log is build/release/run.log" ] &&
    grep -A1 -xF "run.sh: what xvfb-run said:" "$work/err" | grep -qxF "xvfb-run: error: Xvfb failed to start" ||
    fail "xvfb-run that fails before the program: status $status, \"$last\""
  ! grep -q "xvfb-run" "$log" || fail "xvfb-run's words are in run.log: $(grep "xvfb-run" "$log")"
  echo "xvfb-run that fails before the program: $status, its words shown"

  # A run whose supervisor is killed outright (SIGKILL) during a scenario leaves its local
  # servers and program running, holding the checkout's lock; the next run, with another
  # TMPDIR, ends them, removes the killed run's home, says so in one line, and runs.
  set_up scenario
  left=1
  row scenario kill
  left=
  [ "$status" -eq 137 ] || fail "the killed run: status $status"
  killed_home=$(compgen -G "$TMPDIR/velmora-run.*") || fail "the killed run left no home"
  orphans=$({ grep -lsaF "VELMORA_RUN_HOME=$killed_home" /proc/[0-9]*/environ || true; } | cut -d/ -f3 | tr '\n' ' ')
  [ -n "$orphans" ] || fail "nothing of the killed run runs on (the row would show nothing)"
  set_up ended
  mkdir -p "$work/other"
  TMPDIR="$work/other" row none none
  [ "$status" -eq 0 ] && [ "$last" = "$ended" ] || fail "after a killed run of another TMPDIR: status $status, \"$last\""
  ! grep -q "another run is" "$work/err" || fail "the next run waited for what a killed run left"
  [ "$(grep -c '^run\.sh: a killed run' "$work/err")" -eq 1 ] &&
    grep -qE "^run\\.sh: a killed run left its home $killed_home: ended what still ran of it \\(.+\\) and removed the home\$" "$work/err" ||
    fail "the next run does not say in one line what it ended: $(grep '^run\.sh: a killed run' "$work/err")"
  [ ! -e "$killed_home" ] || fail "the killed run's home was not removed"
  for o in $orphans; do
    state=$(ps -o stat= -p "$o" 2>/dev/null || true)
    [ -z "$state" ] || [[ "$state" == Z* ]] || fail "the killed run's process $o runs on"
  done
  orphans=
  rmdir "$work/other"
  echo "a killed run and the next with another TMPDIR: ok"

  # A left home whose run.pid names a live process of the user's that started at another time
  # than it says: the number was drawn again, the home's supervisor is gone. The home goes.
  sleep 600 &
  orphans=$!
  mkdir -p "$TMPDIR/velmora-run.drawn/tmp"
  echo "$orphans 1" >"$TMPDIR/velmora-run.drawn/run.pid"
  set_up ended
  row none none
  [ "$status" -eq 0 ] && [ "$last" = "$ended" ] || fail "a home whose supervisor's number was drawn again: status $status, \"$last\""
  [ ! -e "$TMPDIR/velmora-run.drawn" ] || fail "a home whose supervisor's number was drawn again was taken for a live run's"
  grep -qxF "run.sh: a killed run left its home $TMPDIR/velmora-run.drawn: nothing of it still ran; removed the home" "$work/err" ||
    fail "the run does not say that it removed the home: $(grep '^run\.sh: a killed run' "$work/err")"
  kill "$orphans"
  wait "$orphans" 2>/dev/null || true
  orphans=
  echo "a home whose supervisor's number was drawn again: removed"

  if [ "$(id -u)" -eq 0 ]; then
    # A stop in the instant the launcher starts, before it has left the terminal's session: the
    # tracer brings SIGINT to the launcher as it calls setsid() (the run's supervisor sees none).
    # The launcher takes it as the run's, not as its own end: the program runs, and the stop
    # the terminal brings afterwards stops it. Root: the tracer attaches to a process not its own.
    trace_launch() {
      local supervisor
      supervisor=$(cat "/proc/$pid/task/$pid/children")
      supervisor=${supervisor%% *}
      strace -f -qq -p "$supervisor" -o /dev/null -e trace=setsid -e inject=setsid:signal=INT \
        2>"$work/tracer" {ctl}>&- &
      tracer=$!
      # It says nothing when it is attached; the supervisor's state says so.
      for _ in $(seq 600); do
        grep -q "^TracerPid:[[:space:]]*$tracer$" "/proc/$supervisor/status" && break
        sleep 0.1
      done
      grep -q "^TracerPid:[[:space:]]*$tracer$" "/proc/$supervisor/status" || fail "the tracer did not attach: $(cat "$work/tracer")"
      touch "$work/go"
      await_line "$work/err" '^(scenario line 3: still waiting for |run\.sh: )' || fail "the program did not start"
    }
    set_up servers
    ln -sf "$work/held-servers" "$app/velmora_local_servers"
    ln -sf "$work/stops" "$app/velmora_dalvo_inhouse"
    at_instant=trace_launch
    row servers ctrl-c
    at_instant=
    wait "$tracer" 2>/dev/null || true
    tracer=
    expect scenario ctrl-c

    # In a pid namespace of the test's own: the launcher draws the number of the check of the
    # sources (a stand-in find that notes its pid), reaped before; the local servers' stand-in
    # sets the next number as they say they are ready. The run waits for the program it started
    # (it ends with status 3), not for the find's status it kept.
    printf '#!/bin/sh\necho $$ >"%s"\nexec "%s" "$@"\n' "$work/finding" "$realfind" >"$work/bin/find"
    printf '#!/usr/bin/env bash\nread -r found <"%s"\necho $((found - 1)) >/proc/sys/kernel/ns_last_pid\necho ready\nexec sleep 600\n' \
      "$work/finding" >"$work/recycling"
    chmod +x "$work/bin/find" "$work/recycling"
    rm -f "$work/finding" "$work/launched"
    set_up scenario
    ln -sf "$work/recycling" "$app/velmora_local_servers"
    ln -sf "$work/three" "$app/velmora_dalvo_inhouse"
    note_ns() {
      for _ in $(seq 600); do
        ns=$(cat "/proc/$pid/task/$pid/children" 2>/dev/null || true)
        ns=${ns%% *}
        [ -z "$ns" ] || break
        sleep 0.1
      done
    }
    around=(unshare --pid --fork --mount-proc) at_instant=note_ns
    row none none
    around=() at_instant= ns=
    rm "$work/bin/find"
    [ "$status" -eq 3 ] && [ "$last" = "run.sh: the program ended with status 3; its whole log is build/release/run.log" ] ||
      fail "a launcher with a reaped child's number: status $status, \"$last\""
    [ -s "$work/launched" ] && [ "$(<"$work/launched")" = "$(<"$work/finding")" ] ||
      fail "the launcher did not draw the number of the check of the sources: $(cat "$work/launched" "$work/finding" 2>&1 | tr '\n' ' ')"
    echo "a launcher with a reaped child's number: $status, $last"
  else
    echo "(the rows with a tracer and a pid namespace need root)"
  fi
  [ "$part" = all ] || { echo ok; exit 0; }
fi

case "$part" in meets_scenario) kinds=(scenario) ;; meets_demo) kinds=(demo) ;; *) kinds=(scenario demo) ;; esac
if [ "$part" = all ] || [[ "$part" == meets* ]]; then
  # A stop that meets the program's own end, at a scenario's end and at the demo's (its time
  # up after 3 s, its portal's buttons still pressed): the program
  # decides once whether the stop or its own end came first, and the run's last line and status
  # say what it decided, never the one and the other. Ten instants each, spread over the
  # program's start and end (from half the time its start takes to reach its end, measured
  # once, to 1.4 times it), so that some stops come before the end and some after it.
  bound=() seconds=300
  # Local servers that only hand over the bundle as it is: the scenario asks nothing of them.
  printf '#!/usr/bin/env bash\nwhile [ $# -gt 0 ]; do [ "$1" != --out ] || cp -rL %q/. "$2"/; shift; done\necho ready\nexec sleep 600\n' \
    "$(dirname "$program")/Resources" >"$work/bundled"
  chmod +x "$work/bundled"
  printf 'launch\npage-finish\n' >"$work/short.txt"
  # Once the run's program has written its pid file (a poll every 5 ms): "measure" says how
  # many seconds later its end file comes, "after SECONDS" returns that much later.
  instant() {
    perl -MTime::HiRes=time,sleep -e '
      my ($homes, $mode, $delay) = @ARGV;
      my $deadline = time + 300;
      my $pid;
      while (!defined $pid) {
        ($pid) = grep { -s $_ } glob("$homes/velmora-run.*/program.pid");
        die "the program wrote no pid file\n" if !defined $pid && time > $deadline;
        sleep 0.005 unless defined $pid;
      }
      my $start = time;
      if ($mode eq "after") { sleep $delay; exit 0 }
      (my $end = $pid) =~ s/program\.pid$/program.end/;
      until (-e $end) { die "the program wrote no end file\n" if time > $deadline; sleep 0.005 }
      printf "%.3f\n", time - $start;' "$TMPDIR" "$@"
  }
  measure() { instant measure >"$work/took" 2>&1 || fail "the program's start and end were not seen: $(cat "$work/took")"; }
  meet() { instant after "$delay" || fail "the program's start was not seen"; }
  for kind in "${kinds[@]}"; do
    set_up ended
    ln -sf "$program" "$app/velmora_dalvo_inhouse"
    if [ "$kind" = scenario ]; then ln -sf "$work/bundled" "$app/velmora_local_servers"; args=("$work/short.txt")
    else args=(); export VELMORA_BUNDLE="$work/endless" demo_seconds=3; fi
    at_instant=measure
    row none none
    at_instant=
    [ "$status" -eq 0 ] || fail "the $kind that ends on its own: status $status, \"$last\""
    took=$(<"$work/took")
    stopped=0 own=0
    for i in 0 1 2 3 4 5 6 7 8 9; do
      delay=$(perl -e 'printf "%.3f", $ARGV[0] * (0.5 + $ARGV[1] / 10)' "$took" "$i")
      set_up ended
      ln -sf "$program" "$app/velmora_dalvo_inhouse"
      if [ "$kind" = scenario ]; then ln -sf "$work/bundled" "$app/velmora_local_servers"; args=("$work/short.txt")
      else args=(); export VELMORA_BUNDLE="$work/endless"; fi
      at_instant=meet
      row none ctrl-c
      at_instant=
      case "$status $last" in
        "130 run.sh: stopped by SIGINT; the whole log is in build/release/run.log")
          grep -qx "velmora_dalvo_inhouse: Interrupt, stopping" "$log" && [ "$(tail -n 1 "$log")" = "velmora_dalvo_inhouse: stopped" ] ||
            fail "a stop $delay s into the $kind: the run says it stopped it, the program does not: $(tail -n 3 "$log" | tr '\n' '|')"
          stopped=$((stopped + 1)) ;;
        "0 run.sh: SIGINT came as the program ended on its own; it did not stop it (its log is build/release/run.log)"|\
        "0 run.sh: the program ended on its own; its log is build/release/run.log")
          ! grep -q "^velmora_dalvo_inhouse: .*, stopping$" "$log" ||
            fail "a stop $delay s into the $kind: the run says it ended on its own, the program took the stop: $(grep ', stopping$' "$log")"
          own=$((own + 1)) ;;
        *) fail "a stop $delay s into the $kind (its end $took s in): status $status, \"$last\"" ;;
      esac
    done
    echo "a stop at the $kind's own end (${took} s after its start): stopped $stopped, ended on its own $own"
  done
  demo_seconds=600
  [ "$part" = all ] || { echo ok; exit 0; }
fi

case "$part" in all|finds) ;; *) echo ok; exit 0 ;; esac
bound=("${memory[@]}") seconds=120
ended="run.sh: the program ended on its own; its log is build/release/run.log"
# A link already at the lock as the run starts, to a file of the test's own that the run could
# take for its lock (a file only its owner may open): the run opens no link, so it neither
# locks nor writes that file, and puts a lock of its own in the link's place.
set_up ended
rm -f "$lockfile"
(umask 077; printf 'the test owns this\n' >"$work/owned")
ln -s "$work/owned" "$lockfile"
row none none
[ "$status" -eq 0 ] && [ "$last" = "$ended" ] || fail "a link at the lock: status $status, \"$last\""
[ "$(cat "$work/owned")" = "the test owns this" ] || fail "the run wrote through a link at its lock: $(cat "$work/owned")"
[ -f "$lockfile" ] && [ ! -L "$lockfile" ] && [ "$(stat -c %a "$lockfile")" = 600 ] ||
  fail "the link at the lock is not replaced by a lock of the run's own: $(ls -l "$lockfile")"
rm -f "$lockfile"

# Someone who may write build/release puts a link where the lock was while the run builds
# (the stand-in installation does): what the run does next is written through the lock it
# holds, not into the file the link names.
set_up ended
rm "$tree/build/release/.run-stamp"
printf '#!/usr/bin/env bash\nln -sfn "%s" build/release/.run-lock\n' "$work/elsewhere" >"$tree/scripts/install-deps.sh"
: >"$work/elsewhere"
touch "$work/builds"
row none none
[ "$status" -eq 0 ] && [ "$last" = "$ended" ] || fail "a link where the lock was: status $status, \"$last\""
[ ! -s "$work/elsewhere" ] || fail "the run wrote through a link where its lock was: $(cat "$work/elsewhere")"
rm -f "$lockfile"

# Left homes with a run.pid no run writes: a fifo, a link to /dev/zero (neither holds the run
# up, and the home is not judged), a number beyond any pid (no run's: the home goes).
set_up ended
mkdir -p "$TMPDIR/velmora-run.fifo" "$TMPDIR/velmora-run.zero" "$TMPDIR/velmora-run.wrap/tmp"
mkfifo "$TMPDIR/velmora-run.fifo/run.pid"
ln -s /dev/zero "$TMPDIR/velmora-run.zero/run.pid"
echo 4294967297 >"$TMPDIR/velmora-run.wrap/run.pid"
kept=(velmora-run.fifo velmora-run.zero)
row none none
kept=()
[ "$status" -eq 0 ] && [ "$last" = "$ended" ] || fail "left homes with odd run.pid files: status $status, \"$last\""
[ ! -e "$TMPDIR/velmora-run.wrap" ] || fail "a home whose run.pid names no possible pid was not removed"
[ -p "$TMPDIR/velmora-run.fifo/run.pid" ] && [ -L "$TMPDIR/velmora-run.zero/run.pid" ] ||
  fail "a home whose run.pid no run wrote was judged"
rm -rf "$TMPDIR/velmora-run.fifo" "$TMPDIR/velmora-run.zero"

# A run killed (SIGKILL, no chance to end anything) while its local servers start: the next
# run, its TMPDIR spelt with a trailing slash, ends the servers it left and removes its home.
set_up servers
left=1
row servers kill
left=
[ "$status" -eq 137 ] || fail "the killed run: status $status"
set_up ended
spelt=/
row none none
spelt=
[ "$status" -eq 0 ] && [ "$last" = "$ended" ] || fail "after a killed run: status $status, \"$last\""
echo "the link, the odd run.pid files and the killed run's home: ok"

if [ "$(id -u)" -ne 0 ]; then
  echo "ok (the rows with another user need root)"
  exit 0
fi
# The rows with another user: the program and its local servers are stand-ins that end at once.
chmod 755 "$work"
set_up ended

# The lock as older runs left it, readable by all, held by another user through a read-only
# open: the run replaces it with one that user cannot open, and does not wait.
rm -f "$lockfile"
: >"$lockfile"
chmod 644 "$lockfile"
set -m
setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups -- flock "$lockfile" -c 'echo held; exec sleep 600' \
  >"$work/held" </dev/null &
held=$!
set +m
pid=$held
await_line "$work/held" '^held$' || fail "another user could not hold the lock"
row none none
[ "$status" -eq 0 ] && [ "$last" = "$ended" ] || fail "another user's lock: status $status, \"$last\""
! grep -q "another run is" "$work/err" || fail "another user's read-only lock keeps the run waiting"
[ "$(stat -c %a "$lockfile")" = 600 ] || fail "the lock is still open to others: $(stat -c %a "$lockfile")"
kill -TERM -- "-$held"
wait "$held" 2>/dev/null || true
held=

# A home a killed run of another user left, with a read-only folder in it (rm -rf alone leaves
# the folder and what is in it), goes with that user's next run, which runs all the same.
chown -R nobody "$tree/build" "$TMPDIR"
left_home="$TMPDIR/velmora-run.leftXX"
setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups -- bash -c \
  'mkdir -p "$1/tmp/kept/inner" && echo kept >"$1/tmp/kept/inner/file" && echo "$2" >"$1/run.pid" && chmod 555 "$1/tmp/kept"' \
  - "$left_home" "$(($(cat /proc/sys/kernel/pid_max) + 1))"
row none none nobody
[ "$status" -eq 0 ] && [ "$last" = "$ended" ] || fail "a left home rm cannot empty: status $status, \"$last\""
[ ! -e "$left_home" ] || fail "a left home rm cannot empty was not removed"

# A checkout the user may not write: a sentence, not a shell error.
chown -R root "$tree/build" "$TMPDIR"
chmod 755 "$tree/build/release"
row none none nobody
[ "$status" -eq 1 ] && [[ "$last" =~ ^run\.sh:\ you\ may\ not\ write\ the\ checkout\'s\ build\ folder ]] ||
  fail "a checkout the user may not write: status $status, \"$last\""
chmod 777 "$tree/build/release"

# Where a stranger (a process the run must not signal) may write: its pid, and the signals it
# gets (it ends at the first).
mkdir -m 777 "$work/stranger"
stranger='my ($uid, $gid, $to, $noted) = @ARGV;
  POSIX::setgid($gid); POSIX::setuid($uid); my $sid = $ENV{OWN_SESSION} ? POSIX::setsid() : 0;
  $SIG{$_} = sub { open(my $f, ">>", $noted); print $f "$_[0]\n"; close $f; POSIX::_exit(0) } for qw(TERM INT HUP CONT QUIT);
  open(my $f, ">", "$to.new"); print $f "$$ $sid\n"; close $f; rename("$to.new", $to);
  sleep 1 while 1;'

# Another user's process in a session the run started (the local servers' stand-in starts it),
# with the run's VELMORA_RUN_HOME in its environment: only its user tells it apart from the
# run's own, and the run, stopped, must not signal it. It is ended here.
set_up servers
printf '#!/usr/bin/env bash\nperl -MPOSIX -e %q %s %s %q %q </dev/null >/dev/null 2>&1 &\necho $$ >"%s"\nexec sleep 600\n' \
  "$stranger" "$(id -u nobody)" "$(id -g nobody)" "$work/stranger/shares" "$work/stranger/signalled" "$work/serving" \
  >"$work/sharing"
chmod +x "$work/sharing"
ln -sf "$work/sharing" "$app/velmora_local_servers"
rm -f "$work/stranger/shares" "$work/stranger/signalled"
# Not a process of the run's, all the same one the check for what is left would find.
sharer() {
  await_line "$work/stranger/shares" '^[0-9]+ 0$' || fail "the stranger in the run's session did not start"
  read -r spared _ <"$work/stranger/shares"
}
at_instant=sharer
row servers ctrl-c
at_instant=
sharing=$spared spared=
expect servers ctrl-c
[ ! -e "$work/stranger/signalled" ] ||
  fail "the run signalled another user's process in its session: $(<"$work/stranger/signalled")"
kill -0 "$sharing" 2>/dev/null || fail "another user's process in the run's session was ended"
kill -KILL "$sharing"
for _ in $(seq 100); do kill -0 "$sharing" 2>/dev/null || break; sleep 0.1; done

# In a pid namespace of the test's own, where the next pid can be chosen: once the session the
# run started for its check of the sources (a stand-in find that says its pid) has ended,
# a process that is not the run's takes that number as a session of its own; the run, stopped,
# must not signal it: one of another user's, and one of the run's own user without the run's
# VELMORA_RUN_HOME. The stranger notes any signal it gets; it ends with the namespace.
printf '#!/bin/sh\necho $$ >"%s"\nexec "%s" "$@"\n' "$work/finding" "$realfind" >"$work/bin/find"
chmod +x "$work/bin/find"
recycle() {
  local inner outer
  inner=$(<"$work/finding")
  outer=$(cat "/proc/$pid/task/$pid/children")
  # The namespace's first process, whose end ends all of it. The stranger does not hold the
  # terminal's control open.
  ns=${outer%% *}
  OWN_SESSION=1 nsenter --target "$ns" --pid -- perl -MPOSIX -e '
    my ($want, $code) = splice(@ARGV, 0, 2);
    open(my $last, ">", "/proc/sys/kernel/ns_last_pid") or die "ns_last_pid: $!\n";
    print $last $want - 1; close $last or die "ns_last_pid: $!\n";
    my $child = fork() // die;
    if ($child == 0) { eval $code; die $@ }
    ' "$inner" "$stranger" "$(id -u "$recycler")" "$(id -g "$recycler")" "$work/stranger/pid" "$work/stranger/signalled" {ctl}>&-
  await_line "$work/stranger/pid" '^[0-9]+ [0-9]+$' || fail "the stranger did not start"
  [ "$(<"$work/stranger/pid")" = "$inner $inner" ] || fail "the stranger did not get the session number $inner: $(<"$work/stranger/pid")"
}
for recycler in nobody root; do
  set_up servers
  rm -f "$work/finding" "$work/stranger/pid" "$work/stranger/signalled"
  around=(unshare --pid --fork --mount-proc) at_instant=recycle
  row servers ctrl-c
  around=() at_instant= ns=
  expect servers ctrl-c
  [ ! -e "$work/stranger/signalled" ] ||
    fail "the run signalled a process of $recycler's on a session number it once had: $(<"$work/stranger/signalled")"
done
rm "$work/bin/find"
echo ok
