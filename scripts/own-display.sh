#!/usr/bin/env bash
# Usage: own-display.sh COMMAND [ARG...]
# Runs a test command on a virtual display of its own, in a temporary folder of its own, and
# leaves nothing of either behind, however the command ends.
#
# The display: Xvfb picks a free display number itself (-displayfd) and says which once it
# takes connections, so that tests started side by side never race for one (`xvfb-run -a`
# looks for a free number first and starts the server after: two of them can pick the same
# one, and the loser has to try again). Its Xauthority lives in the folder.
#
# The folder: the command's TMPDIR points inside it, so whatever the command makes there
# (the tests' homes, their test CA and its private key) goes with the folder. A time-out in
# ctest kills the whole process tree at once with SIGKILL, this script included, so the
# folder is not left to a trap: a guard outside the tree (its parent gone, in a session of
# its own) waits for this script's end of a pipe to close, and when this script did not say
# that it cleaned up, it ends the command's process group and the display server and removes
# the folder and the server's socket file.
set -euo pipefail
# Bash reads a script as it runs it: everything is in functions, called from the last line,
# so that an edit of this file while tests run cannot change what a running copy does.

# The guard: reads what the script tells it until the pipe closes.
guard() {
  root=$1
  server="" display="" group="" cleaned=""
  while IFS=' ' read -r what a b; do
    case "$what" in
      display) server=$a display=$b ;;
      command) group=$a ;;
      cleaned) cleaned=yes ;;
    esac
  done
  [ -n "$cleaned" ] && exit 0
  [ -n "$group" ] && kill -KILL -- "-$group" 2>/dev/null || true
  [ -n "$server" ] && kill -TERM "$server" 2>/dev/null || true
  # Each gone within ten seconds (a server killed outright leaves its socket file).
  for _ in $(seq 100); do
    { [ -n "$group" ] && kill -0 -- "-$group" 2>/dev/null; } ||
      { [ -n "$server" ] && kill -0 "$server" 2>/dev/null; } || break
    sleep 0.1
  done
  # A server that no longer runs leaves its socket file (and a lock file naming it, where it
  # made one); a socket file that no socket is bound to any more is its own, not a new server's.
  if [ -n "$display" ] && [ -n "$server" ] && ! kill -0 "$server" 2>/dev/null; then
    [ "$(tr -d ' \n' <"/tmp/.X$display-lock" 2>/dev/null)" != "$server" ] || rm -f "/tmp/.X$display-lock"
    grep -q " /tmp/.X11-unix/X$display\$" /proc/net/unix || rm -f "/tmp/.X11-unix/X$display"
  fi
  rm -rf "$root"
  exit 0
}

main() {
  [ $# -gt 0 ] || { echo "usage: $0 COMMAND [ARG...]" >&2; exit 2; }
  root=$(mktemp -d "${TMPDIR:-/tmp}/velmora-display-XXXXXX")
  mkdir "$root/tmp"
  mkfifo "$root/guard" "$root/display"
  # Started from a subshell that ends at once: the guard's parent is gone, so it is not in the
  # tree that a time-out kills. Its output goes nowhere, so it holds none of ctest's pipes.
  ( setsid bash "$0" --guard "$root" <"$root/guard" >/dev/null 2>&1 & )
  exec {guard}>"$root/guard"
  tell() { echo "$*" >&"$guard"; }

  server="" group="" status=0
  clean_up() {
    # Whatever the command left running in its group, then the display server.
    if [ -n "$group" ]; then
      kill -KILL -- "-$group" 2>/dev/null || true
      for _ in $(seq 100); do kill -0 -- "-$group" 2>/dev/null || break; sleep 0.1; done
    fi
    if [ -n "$server" ]; then
      kill -TERM "$server" 2>/dev/null || true
      wait "$server" 2>/dev/null || true
    fi
    rm -rf "$root"
    tell cleaned
  }
  # A user's Ctrl-C or a SIGTERM: passed to the command, whose end ends this script.
  # Before the command runs, the script ends at once.
  forward() {
    if [ -z "$group" ]; then
      clean_up
      exit 1
    fi
    kill "-$1" -- "-$group" 2>/dev/null || true
  }
  trap 'forward INT' INT
  trap 'forward TERM' TERM
  trap 'forward HUP' HUP

  cookie=$(mcookie)
  touch "$root/Xauthority"
  # The server reads every cookie of the file whatever display it names; a client needs its own
  # display's entry, written once the number is known.
  xauth -q -f "$root/Xauthority" add :0 . "$cookie"
  Xvfb -displayfd 3 -nolisten tcp -auth "$root/Xauthority" -screen 0 1280x1024x24 \
    3>"$root/display" >"$root/xvfb.log" 2>&1 {guard}>&- &
  server=$!
  display=""
  read -r -t 60 display <"$root/display" || true
  if [ -z "$display" ]; then
    echo "own-display.sh: the display server did not start:" >&2
    cat "$root/xvfb.log" >&2
    clean_up
    exit 1
  fi
  tell display "$server" "$display"
  xauth -q -f "$root/Xauthority" add ":$display" . "$cookie"

  # The command in a process group (and session) of its own, so that whatever it leaves
  # running can be ended with it; as a command in the foreground would be, with SIGINT and
  # SIGQUIT not ignored (a script without job control has them ignored in what it starts in the
  # background, and what the command starts could not trap them) and this script's input.
  DISPLAY=":$display" XAUTHORITY="$root/Xauthority" TMPDIR="$root/tmp" \
    setsid env --default-signal=INT,QUIT "$@" <&0 {guard}>&- &
  group=$!
  tell command "$group"
  # A wait that a trapped signal cuts short is taken up again.
  while :; do
    status=0
    wait "$group" || status=$?
    kill -0 "$group" 2>/dev/null || break
  done
  clean_up
  exit "$status"
}

if [ "${1:-}" = "--guard" ]; then guard "$2"; else main "$@"; fi; exit
