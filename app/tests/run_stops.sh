#!/usr/bin/env bash
# scripts/run.sh at a terminal (a pseudo-terminal), stopped at each instant of a run in each way
# a user stops it: one table of the instants (at the wait for another run's lock, while it
# installs what is missing, during the build, while the local servers start, while the program
# starts, during a scenario, during the demo, as the demo ends on its own) by the stops (Ctrl-C,
# two Ctrl-Cs 50 ms apart, SIGTERM to the script alone, the terminal closed). Each row checks the
# run's last line and its status, that no process is left that names a run's home (in its
# environment or its command line), and that nothing is left in the temporary folder. Where the
# test runs as root, three more rows with another user: one who holds the lock through a
# read-only open keeps no run waiting; a left home that rm alone cannot empty (a read-only
# folder in it) goes with the next run of its user, which runs all the same; a checkout the user
# may not write is refused with a sentence.
# Stand-ins (a checkout whose build/release holds the test build's program) install, build,
# serve and start the program where a row needs them held; the program is the real one.
# Usage: run_stops.sh PROGRAM SERVERS SOURCE-ROOT
set -euo pipefail
program="$1" servers="$2" source="$3"
work=$(mktemp -d)
pid=
ctl=
held=
trap '[ -z "$ctl" ] || exec {ctl}>&-; touch "$work/go"
      [ -z "$held" ] || kill -TERM -- "-$held" 2>/dev/null || true
      [ -z "$pid" ] || { kill -TERM "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; } || true
      rm -rf "$work"' EXIT
mkdir "$work/tmp"
export TMPDIR="$work/tmp"
export LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}print_suppressions=0"
export VELMORA_SCENARIO_AWAIT_SECONDS=600

tree="$work/tree"
app="$tree/build/release/app"
mkdir -p "$tree/scripts" "$app" "$work/bin"
cp "$source/scripts/run.sh" "$source/scripts/run.pl" "$source/scripts/build-options.sh" "$tree/scripts/"
ln -s "$(dirname "$program")/Resources" "$app/Resources"
log="$tree/build/release/run.log"
lockfile="$tree/build/release/.run-lock"
source "$(dirname "$0")/await_line.sh"

fail() {
  echo "$1"
  for f in "$work/err" "$work/out" "$log"; do [ -f "$f" ] && { echo "--- $f (tail)"; tail -n 20 "$f"; }; done
  exit 1
}

# The stand-ins. The program's holds until released, then becomes the program; the build's
# takes a moment to end its job, as ninja ends its compilers.
printf '#!/usr/bin/env bash\necho started >"%s"\nwhile [ ! -e "%s" ]; do sleep 0.1; done\nexec "%s" "$@"\n' \
  "$work/started" "$work/go" "$program" >"$work/starting"
printf '#!/usr/bin/env bash\necho $$ >"%s"\nexec sleep 600\n' "$work/installing" >"$work/install-deps.sh"
printf '#!/usr/bin/env bash\necho $$ >"%s"\nexec sleep 600\n' "$work/serving" >"$work/servers"
cat >"$work/bin/cmake" <<EOF
#!/usr/bin/env bash
[ "\$1" = --build ] || { echo "-- Build files have been written to: build/release"; exit 0; }
sleep 600 &
job=\$!
trap 'kill \$job; wait \$job; sleep 0.5; exit 1' INT TERM
echo "\$job" >"$work/building"
wait
EOF
chmod +x "$work/starting" "$work/install-deps.sh" "$work/servers" "$work/bin/cmake"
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
  rm -f "$work/started" "$work/go" "$work/installing" "$work/building" "$work/serving" "$log"
  unset VELMORA_BUNDLE
  args=("$work/nothing.txt")
  case "$1" in
    lock) (umask 077; : >>"$lockfile"); exec {lockfd}>>"$lockfile"; flock -n "$lockfd" ;;
    install) rm "$tree/build/release/.run-stamp"; cp "$work/install-deps.sh" "$tree/scripts/" ;;
    build) rm "$tree/build/release/.run-stamp" ;;
    servers) ln -sf "$work/servers" "$app/velmora_local_servers" ;;
    starting) ln -sf "$work/starting" "$app/velmora_dalvo_inhouse"; args=(); export VELMORA_BUNDLE="$work/endless" ;;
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
    build) await_line "$work/building" '^[0-9]+$' ;;
    servers) await_line "$work/serving" '^[0-9]+$' ;;
    starting) await_line "$work/started" '^started$' ;;
    scenario) await_line "$work/err" '^scenario line 3: still waiting for ' ;;
    demo) await_line "$work/out" '^load GET http://127\.0\.0\.1:' ;;
    ending) await_line "$log" '^velmora_dalvo_inhouse: stopped$' ;;
    none) true ;;
  esac
}

# One row: run.sh at the terminal, set up by INSTANT, stopped as HOW says once it is there (none:
# not stopped), run as USER when one is named. Leaves the status in $status and the last line
# in $last, and checks that nothing of the run is left.
row() {
  local instant="$1" how="$2" user="${3:-}" as=()
  [ -z "$user" ] || as=(setpriv --reuid="$user" --regid="$(id -g "$user")" --clear-groups --)
  rm -f "$work/ctl" "$work/status" "$work/err" "$work/out"
  mkfifo "$work/ctl"
  # Started as a terminal's shell would be: not as a background job with SIGINT ignored.
  set -m
  env -u DISPLAY -u WAYLAND_DISPLAY VELMORA_DEMO_SECONDS=600 PATH="$work/bin:$PATH" \
    perl "$(dirname "$0")/terminal.pl" "$work/ctl" "$work/status" "${as[@]}" bash "$tree/scripts/run.sh" "${args[@]}" \
    >"$work/out" 2>"$work/err" &
  pid=$!
  set +m
  exec {ctl}>"$work/ctl"
  reach "$instant" || fail "$instant, $how: the run did not get there"
  [ "$how" = none ] || echo "$how" >&"$ctl"
  if [ "$instant" = starting ]; then
    await_line "$work/err" '^run\.sh: SIG[A-Z]+ came while the program starts; it stops as soon as it can$' ||
      fail "$instant, $how: the run does not say that the program stops once it can"
    touch "$work/go"
  fi
  exec {ctl}>&-
  ctl=
  wait "$pid" || fail "$instant, $how: the terminal failed"
  pid=
  status=$(<"$work/status")
  last=$(tail -n 1 "$work/err")
  if [ "$instant" = lock ]; then exec {lockfd}>&-; fi
  printf '%s/velmora-run' "$TMPDIR" >"$work/named"
  left=$(grep -lsaF -f "$work/named" /proc/[0-9]*/environ /proc/[0-9]*/cmdline || true)
  [ -z "$left" ] || fail "$instant, $how: processes of the run are left: $(echo "$left" | cut -d/ -f3 | sort -u | tr '\n' ' ')"
  [ -z "$(ls -A "$TMPDIR")" ] || fail "$instant, $how: the run left $(ls -A "$TMPDIR") in the temporary folder"
}

number() { case "$1" in INT) echo 2 ;; TERM) echo 15 ;; HUP) echo 1 ;; esac; }
for instant in lock install build servers starting scenario demo ending; do
  for how in ctrl-c ctrl-c-twice term hangup; do
    set_up "$instant"
    case "$how" in ctrl-c*) signal=INT ;; term) signal=TERM ;; hangup) signal=HUP ;; esac
    row "$instant" "$how"
    case "$instant" in
      lock|install|build|servers) said="run.sh: stopped by SIG$signal before the program ran" ;;
      ending) said= ;;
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
    echo "$instant, $how: $status, $last"
  done
done

if [ "$(id -u)" -ne 0 ]; then
  echo "ok (the rows with another user need root)"
  exit 0
fi
# The rows with another user: the program and its local servers are stand-ins that end at once.
printf '#!/usr/bin/env bash\necho "velmora_dalvo_inhouse: stopped" >&2\n' >"$work/ends"
printf '#!/usr/bin/env bash\necho ready\nexec sleep 600\n' >"$work/ready"
chmod +x "$work/ends" "$work/ready"
chmod 755 "$work"
set_up none
ln -sf "$work/ends" "$app/velmora_dalvo_inhouse"
ln -sf "$work/ready" "$app/velmora_local_servers"
ended="run.sh: the program ended on its own; its log is build/release/run.log"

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
echo ok
