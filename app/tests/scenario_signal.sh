#!/usr/bin/env bash
# A scenario that waits says on standard error what for once a few seconds have passed, and
# SIGTERM or SIGINT ends it through the shutdown step: the application hears that it
# terminates, its log is kept in the order things happened and ends with the program's last
# word, and the status is 128 + the signal. One run waits in an await-* event whose condition
# never comes, the other for its next line on standard input (it says so too, at once). Two
# more have their shutdown held up, one past its grace, one until a second signal: each is
# ended at once, its log still whole. A stop that comes once the program has said its last word
# ("stopped"), while it still ends, adds no line after it and keeps its status.
set -euo pipefail
program="$1"
work=$(mktemp -d)
pid=
trap '[ -z "$pid" ] || kill -KILL "$pid" 2>/dev/null || true
      exec 3>&- 4<&- || true; rm -rf "$work"' EXIT
fail() { echo "$1"; echo "--- standard error:"; cat "$work/$2.err"; echo "--- journal:"; cat "$work/$2.out"; exit 1; }

source "$(dirname "$0")/await_line.sh"
source "$(dirname "$0")/symbolizer_apart.sh"
symbolizer_apart "$work"
# The stop must find the await-* event still waiting, however loaded the machine.
export VELMORA_SCENARIO_AWAIT_SECONDS=600

# Ends the program with SIGNAL, waits for it and checks the orderly end: STATUS, the
# shutdown lines, the application's log and the terminating application's journal line.
stop_and_check() {
  local name="$1" signal="$2" wanted="$3" status=0
  kill "-$signal" "$pid"
  wait "$pid" || status=$?
  pid=
  [ "$status" -eq "$wanted" ] || fail "$name: status $status after SIG$signal, $wanted wanted" "$name"
  grep -q "^velmora_dalvo_inhouse: .*, stopping$" "$work/$name.err" &&
    grep -q "^velmora_dalvo_inhouse: stopped$" "$work/$name.err" || fail "$name: not stopped in order" "$name"
  [ "$(tail -n 1 "$work/$name.err")" = "velmora_dalvo_inhouse: stopped" ] ||
    fail "$name: the log does not end with the program's last word" "$name"
  grep -q "applicationWillTerminate" "$work/$name.err" || fail "$name: the application's log was lost" "$name"
  grep -qx 'default UUID ""' "$work/$name.out" || fail "$name: the application did not hear that it terminates" "$name"
}

# An await-* event that cannot succeed: no map screen was opened. A popup shown and closed
# before it has the application print lines of its own ("[I] print: LeakAvoider - dealloc"):
# they are in the log where they happened, never held until the program exits.
cat >"$work/waits.txt" <<'EOF'
launch
page-finish
navigate jscall://showPopupUrlWithStrUrl?strUrl=https%3A%2F%2Fportal.velmoradalvo.example%2Fpay&strMethod=get&strParameters=
modal-finish
modal-navigate jscall://closePopupWithCallbackFn?callbackFn=app.onPaid&params=%7B%7D
await-map
shake
EOF
VELMORA_HOME="$work/home-a" "$program" --scenario "$work/waits.txt" >"$work/a.out" 2>"$work/a.err" &
pid=$!
await_line "$work/a.err" \
  '^scenario line 6: still waiting for the map screen to show a floor plan \(gives up after 600 s\)$' ||
  fail "no notice of what the scenario waits for" a
stop_and_check a TERM 143
grep -q "^scenario line 6: await-map: stopped while waiting for the map screen" "$work/a.err" ||
  fail "the stopped line is not named" a
printed=$(grep -n -m1 -x "\[I\] print: LeakAvoider - dealloc" "$work/a.err" | cut -d: -f1)
waiting=$(grep -n -m1 "^scenario line 6: still waiting for " "$work/a.err" | cut -d: -f1)
[ -n "$printed" ] && [ "$printed" -lt "$waiting" ] || fail "what the application printed is not where it happened" a
grep -q "applicationDidFinishLaunching\|didFinishLaunching" "$work/a.err" || fail "the log of the launch was lost" a

# A scenario read from standard input that waits for its next line.
mkfifo "$work/lines"
VELMORA_HOME="$work/home-b" "$program" --scenario - <"$work/lines" >"$work/b.out" 2>"$work/b.err" &
pid=$!
exec 3>"$work/lines"
printf 'launch\n' >&3
# The stop must come while the player waits for line 2: once line 1 is played, not while it is.
await_line "$work/b.err" '^scenario: waiting on standard input for line 2$' || fail "the player does not say it waits" b
grep -q '^load GET ' "$work/b.out" || fail "the launch was not played" b
stop_and_check b INT 130
grep -q "^scenario: stopped after line 1$" "$work/b.err" || fail "the stop is not reported" b

# A shutdown held up (nobody reads the journal: its pipe is full) is ended at once, past its
# grace or on a second signal, and its log still holds what the shutdown logged before, even
# what was still buffered, then the forced end's line. The grace is 15 s, or what a test
# build's VELMORA_TEST_STOP_GRACE_SECONDS gives (20 s here: the forced end comes no sooner).
for end in grace longer-grace again; do
  mkfifo "$work/lines-$end" "$work/journal-$end"
  : >"$work/$end.out"
  grace=()
  [ "$end" != longer-grace ] || grace=(VELMORA_TEST_STOP_GRACE_SECONDS=20)
  env "${grace[@]}" VELMORA_HOME="$work/home-$end" "$program" --scenario - <"$work/lines-$end" >"$work/journal-$end" \
    2>"$work/$end.err" &
  pid=$!
  exec 3>"$work/lines-$end" 4<"$work/journal-$end"
  printf 'launch\n' >&3
  await_line "$work/$end.err" '^scenario: waiting on standard input for line 2$' ||
    fail "the player does not say it waits" "$end"
  # Fills what room the journal's pipe has left, without waiting.
  perl -e 'use Fcntl; open(my $f, ">", $ARGV[0]) or die; fcntl($f, F_SETFL, fcntl($f, F_GETFL, 0) | O_NONBLOCK);
    for my $size (4096, 1) { while (1) { my $n = syswrite($f, "#" x $size); last unless defined $n && $n > 0 } }' \
    "$work/journal-$end"
  kill -INT "$pid"
  stopped_at=$SECONDS
  if [ "$end" = again ]; then
    # The second signal comes once the shutdown is held: the main thread waits to write the
    # journal's line of the terminating application, its log line written before it still
    # buffered.
    for _ in $(seq 1800); do
      grep -q 'pipe_write$' "/proc/$pid/task/$pid/wchan" 2>/dev/null && break
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    grep -q 'pipe_write$' "/proc/$pid/task/$pid/wchan" 2>/dev/null || fail "the shutdown was not held" "$end"
    kill -INT "$pid"
    last="velmora_dalvo_inhouse: Interrupt again, ending at once"
  elif [ "$end" = longer-grace ]; then
    last="velmora_dalvo_inhouse: not stopped within 20 s, ending at once"
  else
    last="velmora_dalvo_inhouse: not stopped within 15 s, ending at once"
  fi
  status=0
  wait "$pid" || status=$?
  pid=
  exec 3>&- 4<&-
  [ "$status" -eq 130 ] || fail "$end: status $status after a shutdown held up, 130 wanted" "$end"
  grep -q "applicationWillTerminate" "$work/$end.err" || fail "$end: what the shutdown logged before it was ended is lost" "$end"
  [ "$(tail -n 1 "$work/$end.err")" = "$last" ] || fail "$end: the log does not end with the forced end's line" "$end"
  [ "$end" != longer-grace ] || [ $((SECONDS - stopped_at)) -ge 20 ] ||
    fail "$end: ended $((SECONDS - stopped_at)) s after the stop, before its grace of 20 s" "$end"
done

# The last word stays last. The program holds its main thread just after it (where the journal
# is let go; a test build's hold, VELMORA_TEST_HOLD_AFTER_LAST_WORD), the other threads
# running, and a stop signal is sent then: the process ends while the main thread is held, its
# log still ending with the last word, with the status the main thread returns. A second stop
# after a stopped scenario's last word (two Ctrl-Cs close together), and a lone one after a run
# that ended on its own.
for held in second-stop own-end; do
  rm -f "$work/held" "$work/held-lines"
  if [ "$held" = second-stop ]; then
    mkfifo "$work/held-lines"
    VELMORA_TEST_HOLD_AFTER_LAST_WORD="$work/held" VELMORA_HOME="$work/home-$held" "$program" --scenario - \
      <"$work/held-lines" >"$work/held.out" 2>"$work/held.err" &
    pid=$!
    exec 3>"$work/held-lines"
    printf 'launch\n' >&3
    await_line "$work/held.err" '^scenario: waiting on standard input for line 2$' || fail "$held: the player does not wait" held
    kill -INT "$pid"
    wanted=130
  else
    VELMORA_TEST_HOLD_AFTER_LAST_WORD="$work/held" VELMORA_HOME="$work/home-$held" "$program" --engine headless \
      --exit-after 0 </dev/null >"$work/held.out" 2>"$work/held.err" &
    pid=$!
    wanted=0
  fi
  await_line "$work/held" '^held$' || fail "$held: the main thread was not held after the last word" held
  kill -INT "$pid" || fail "$held: the program ended while its main thread was held" held
  status=0
  wait "$pid" || status=$?
  pid=
  exec 3>&-
  [ "$(tail -n 1 "$work/held.err")" = "velmora_dalvo_inhouse: stopped" ] ||
    fail "$held: a line follows the program's last word" held
  [ "$status" -eq "$wanted" ] || fail "$held: status $status, $wanted wanted" held
done
echo ok
