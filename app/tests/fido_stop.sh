#!/usr/bin/env bash
# A Ctrl-C at a terminal while the FIDO scenario's registration waits for the authentication
# server, through scripts/run.sh, ends the program in moments: the stop cancels the exchange on
# its way and ends what waits for it, before anything else of the end. One row for each instant a
# registration waits at, each the very one at which the server holds the request unanswered (the
# local servers hold it, and say so, as VELMORA_LOCAL_SERVERS_HOLD asks): its request (the main
# thread waits for the answer), and its answer (a worker waits for it, the key registered). Each
# row: the run says that it was stopped, with 130; the program's last word comes within 5 s of
# the Ctrl-C (not after the request's 60-s time-out, nor after the end step's 10 s for a worker
# still waiting); its log ends with it and tells of no block still running; its journal ends with
# `default UUID ""` (the application heard that it terminates, and nothing came after it), and no
# request went out after the held one.
# Usage: fido_stop.sh PROGRAM SERVERS SOURCE-ROOT
set -euo pipefail
program="$1" servers="$2" source="$3"
# By its real path: the run names its home so, and the check for what is left looks for it.
work=$(realpath "$(mktemp -d)")
pid=
ctl=
# The processes of the test's runs, by the run's home in their environment.
leftovers() {
  W="$work/" perl -e 'opendir(my $proc, "/proc") or exit;
    for my $p (grep { /^[0-9]+$/ && $_ != $$ } readdir $proc) {
      open(my $in, "<:raw", "/proc/$p/environ") or next;
      local $/; my $text = <$in> // "";
      print "$p\n" if index($text, "VELMORA_RUN_HOME=$ENV{W}") >= 0 }'
}
# A run still going is stopped as a closed terminal stops it; what is left of it 30 s later is
# killed.
cleanup() {
  [ -z "$ctl" ] || { echo hangup >&"$ctl" || true; exec {ctl}>&-; }
  [ -z "$pid" ] || wait "$pid" 2>/dev/null || true
  local left
  for _ in $(seq 300); do
    left=$(leftovers)
    [ -n "$left" ] || break
    sleep 0.1
  done
  [ -z "$left" ] || kill -KILL $left 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
source "$(dirname "$0")/stand_in_checkout.sh"
stand_in_checkout "$work" "$source" "$program" "$servers"
served="$tree/build/release/servers.log"

source "$(dirname "$0")/await_line.sh"
source "$(dirname "$0")/symbolizer_apart.sh"
symbolizer_apart "$work"

fail() {
  echo "$1"
  for f in "$work/err" "$work/out" "$log" "$served"; do [ -f "$f" ] && { echo "--- $f (tail)"; tail -n 25 "$f"; }; done
  exit 1
}
micros() { echo "${EPOCHREALTIME/./}"; }

for held in /reg/req /reg/res; do
  rm -f "$work/ctl" "$work/status" "$work/err" "$work/out" "$log" "$served"
  mkfifo "$work/ctl"
  # Started as a terminal's shell would start it: not as a background job with SIGINT ignored.
  set -m
  env -u DISPLAY -u WAYLAND_DISPLAY VELMORA_LOCAL_SERVERS_HOLD="$held" \
    perl "$(dirname "$0")/terminal.pl" "$work/ctl" "$work/status" \
    bash "$tree/scripts/run.sh" "$source/app/scenarios/fido-signin.txt" >"$work/out" 2>"$work/err" &
  pid=$!
  set +m
  exec {ctl}>"$work/ctl"
  await_line "$served" "^velmora_local_servers: holding POST /.*$held\$" || fail "$held: the request did not reach the server"
  echo ctrl-c >&"$ctl"
  typed=$(micros)
  # The last word as soon as it is in the log (the run's own end, the local servers' included,
  # follows it).
  until grep -qx 'velmora_dalvo_inhouse: stopped' "$log" 2>/dev/null; do
    kill -0 "$pid" 2>/dev/null || break
    [ $(($(micros) - typed)) -lt 300000000 ] || break
    sleep 0.05
  done
  said=$(micros)
  # The run's end: the terminal's command gone (the terminal writes its status once its control
  # is closed too).
  for _ in $(seq 1200); do
    pgrep -P "$pid" >/dev/null || break
    sleep 0.1
  done
  ! pgrep -P "$pid" >/dev/null || fail "$held: the run did not end"
  exec {ctl}>&-
  ctl=
  wait "$pid" || fail "$held: the terminal failed"
  pid=
  status=$(<"$work/status")
  [ "$status" -eq 130 ] || fail "$held: status $status, 130 wanted"
  # The log named by a path that works from where the run was started (here, not the checkout).
  [ "$(tail -n 1 "$work/err")" = "run.sh: stopped by SIGINT; the whole log is in $log" ] ||
    fail "$held: the run's last line is \"$(tail -n 1 "$work/err")\""
  [ "$(tail -n 1 "$log")" = "velmora_dalvo_inhouse: stopped" ] || fail "$held: the log does not end with the last word"
  took=$(((said - typed) / 1000))
  [ "$took" -lt 5000 ] || fail "$held: the last word came $took ms after the Ctrl-C, 5000 at most"
  ! grep -q 'blocks still run' "$log" || fail "$held: the end left work running"
  [ "$(tail -n 1 "$work/out")" = 'default UUID ""' ] || fail "$held: the journal does not end with the terminating application's line"
  requests=$(grep '^http ' "$work/out" || true)
  [ "$(grep -cE "$held( |\\?|\$)" <<<"$requests")" -eq 1 ] && [[ "$(tail -n 1 <<<"$requests")" =~ $held( |\?|$) ]] ||
    fail "$held: a request went out after the held one: $requests"
  [ "$(grep -c '^velmora_local_servers: holding ' "$served")" -eq 1 ] || fail "$held: the server held more than one request"
  [ -z "$(leftovers)" ] || fail "$held: processes of the run are left"
  [ -z "$(ls -A "$TMPDIR")" ] || fail "$held: the run left $(ls -A "$TMPDIR") in the temporary folder"
  echo "$held: stopped, its last word $took ms after the Ctrl-C"
done
echo ok
