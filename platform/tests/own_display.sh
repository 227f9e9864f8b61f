#!/usr/bin/env bash
# scripts/own-display.sh leaves nothing behind, however its command ends: neither its
# temporary folder (the command's TMPDIR, where the tests keep their homes and their test CA
# with its private key, and the display's Xauthority) nor the display server or its lock files.
# A command that ends by itself gives its status; one that ctest's time-out kills (ctest here,
# on a project of one test that outlives its time-out) leaves nothing either.
# Usage: own_display.sh OWN-DISPLAY-SCRIPT
set -euo pipefail
wrapper="$1"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/tmp" "$work/project"
fail() { echo "$1"; exit 1; }
# What a test leaves in its temporary folder while it runs.
settle='mkdir "$TMPDIR/velmora-test-1" && echo key >"$TMPDIR/velmora-test-1/ca.key"'

# Ends by itself: its status, its display, SIGINT as a command in the foreground has it (not
# ignored, so that what it starts can take a Ctrl-C), and nothing left.
status=0
TMPDIR="$work/tmp" bash "$wrapper" bash -c "$settle"'
  [ $((0x$(sed -n "s/^SigIgn:\t*//p" /proc/$$/status) & 2)) -eq 0 ] || exit 4
  xdpyinfo >/dev/null && exit 3' || status=$?
[ "$status" -ne 4 ] || fail "a command's own end: SIGINT ignored in the command"
[ "$status" -eq 3 ] || fail "a command's own end: status $status, not 3 (no display?)"
[ -z "$(ls -A "$work/tmp")" ] || fail "a command's own end left $(ls -A "$work/tmp")"

# Outlives its time-out: ctest kills it one second after it says it started.
cat >"$work/project/CMakeLists.txt" <<EOF
cmake_minimum_required(VERSION 3.20)
project(killed NONE)
enable_testing()
add_test(NAME killed COMMAND bash [==[$wrapper]==] bash -c [==[$settle
  echo "\$\$ \$TMPDIR \${DISPLAY#:} \$(pgrep -P \$PPID -x Xvfb)" >"$work/started"
  echo started; exec sleep 600]==])
set_tests_properties(killed PROPERTIES TIMEOUT 600 TIMEOUT_AFTER_MATCH "1;started")
EOF
cmake -S "$work/project" -B "$work/build" >/dev/null
status=0
TMPDIR="$work/tmp" ctest --test-dir "$work/build" >"$work/ctest.out" 2>&1 || status=$?
grep -q "Timeout" "$work/ctest.out" || { cat "$work/ctest.out"; fail "ctest did not end the test by its time-out"; }
read -r command folder display server <"$work/started" || fail "the killed command never started"
[ -n "$server" ] || fail "the killed command found no display server"
case "$folder" in
  "$work/tmp/"*) ;;
  *) fail "the command's TMPDIR $folder is not in a folder of its own under the caller's" ;;
esac
# What the killed server leaves: its socket file while no socket is bound to it (another server
# may take the display once it is free), and a lock file naming it.
left() {
  { [ -e "/tmp/.X11-unix/X$display" ] && ! grep -q " /tmp/.X11-unix/X$display\$" /proc/net/unix; } ||
    grep -qx " *$server" "/tmp/.X$display-lock" 2>/dev/null
}
# The guard's work ends within a minute, whatever the load.
for _ in $(seq 600); do
  [ -n "$(ls -A "$work/tmp")" ] || left || kill -0 "$command" 2>/dev/null || kill -0 "$server" 2>/dev/null || break
  sleep 0.1
done
! kill -0 "$command" 2>/dev/null || fail "the killed command still runs"
! kill -0 "$server" 2>/dev/null || fail "the display server of a killed command still runs"
[ -z "$(ls -A "$work/tmp")" ] || fail "a test killed at its time-out left $(ls -A "$work/tmp")"
! left || fail "a test killed at its time-out left the socket or lock file of its display :$display"
echo ok
