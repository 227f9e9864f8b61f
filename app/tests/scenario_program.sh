#!/usr/bin/env bash
# The program plays a scenario file and one from standard input: the journal alone on
# standard output, status 0, and the log whole when it ends on its own; a line it cannot play
# stops it with status 2, an await-* event or a tap that waits past its limit too.
set -euo pipefail
program="$1"
demo="$2"
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT

VELMORA_HOME="$home/a" "$program" --scenario "$demo" >"$home/a.out" 2>"$home/a.err" || {
  echo "demo failed"; cat "$home/a.err"; exit 1; }
grep -qx "load GET https://portal.velmoradalvo.example/mobile/login" "$home/a.out" || {
  echo "login page not loaded"; cat "$home/a.out"; exit 1; }
grep -qx "open tel: (a number)" "$home/a.out" || { echo "no telephone hand-off"; cat "$home/a.out"; exit 1; }
# The pages' bound runs on the scenario's clock, which only a step moves: what the page's view
# still held when the scenario ended on its own (all but its first three lines) is in the log
# all the same, the page's three calls and its hand-off. Ending on its own, the application is
# not told that it terminates: the journal ends with the scenario's own last line.
for call in "jscall sendIsInHospitalWithCallBackFn" "jscall sendCurrentAreaWithCallBackFn" "jscall noSuchOperation" "open tel"; do
  grep -q "parseToNativeFunctions(_:) | $call\$" "$home/a.err" || { echo "the log lacks the page's \"$call\""; cat "$home/a.err"; exit 1; }
done
! grep -qx 'default UUID ""' "$home/a.out" || { echo "a scenario that ended on its own terminated the application"; exit 1; }
# Every line of standard output is a journal line.
if grep -vE '^(eval|eval@[A-Za-z]+|load|open|alert|present|dismiss|default|http|user-agent) ' "$home/a.out"; then
  echo "standard output holds more than the journal"; exit 1
fi

status=0
printf 'launch\nno-such-event\n' | VELMORA_HOME="$home/b" "$program" --scenario - >"$home/b.out" 2>"$home/b.err" ||
  status=$?
[ "$status" -eq 2 ] || { echo "bad line: status $status"; exit 1; }
grep -q "scenario line 2" "$home/b.err" || { echo "bad line not reported"; cat "$home/b.err"; exit 1; }
# What the program tells of a line it cannot play, or of an option it refuses, is one line with
# the line's own control bytes as visible escapes: none acts on the terminal.
status=0
printf 'launch\nno-such\033]0;forged\007\033[2J\n' | VELMORA_HOME="$home/x" "$program" --scenario - >/dev/null 2>"$home/x.err" ||
  status=$?
[ "$status" -eq 2 ] && grep -qF 'scenario line 2: no-such\x1B]0;forged\x07\x1B[2J: ' "$home/x.err" &&
  ! LC_ALL=C grep -qP '[\x00-\x09\x0B-\x1F\x7F]' "$home/x.err" ||
  { echo "a bad line's control bytes: status $status"; grep -a "line 2" "$home/x.err" | od -c | head -20; exit 1; }
status=0
"$program" "--bogus$(printf '\033]0;forged\007')" >/dev/null 2>"$home/y.err" || status=$?
[ "$status" -eq 2 ] && grep -qF 'unknown option "--bogus\x1B]0;forged\x07"' "$home/y.err" &&
  ! LC_ALL=C grep -qP '[\x00-\x09\x0B-\x1F\x7F]' "$home/y.err" ||
  { echo "a refused option's control bytes: status $status"; grep -a "bogus" "$home/y.err" | od -c | head -20; exit 1; }
# A line that cannot be played says why.
status=0
printf 'launch\npush-tap {bad\n' | VELMORA_HOME="$home/c" "$program" --scenario - >/dev/null 2>"$home/c.err" || status=$?
[ "$status" -eq 2 ] && grep -q "scenario line 2: .*expected a JSON object" "$home/c.err" || {
  echo "no reason for a bad line (status $status)"; cat "$home/c.err"; exit 1; }

# An await-* event gives up after the time VELMORA_SCENARIO_AWAIT_SECONDS gives: the line
# cannot be played. A value that is no whole number of seconds keeps the default, and says so.
status=0
printf 'launch\nawait-map\n' | VELMORA_SCENARIO_AWAIT_SECONDS=1 VELMORA_HOME="$home/e" "$program" --scenario - \
  >/dev/null 2>"$home/e.err" || status=$?
[ "$status" -eq 2 ] && grep -q "^scenario line 2: await-map: gave up waiting for the map screen to show a floor plan after 1 s$" "$home/e.err" ||
  { echo "await-* with a limit of 1 s: status $status"; cat "$home/e.err"; exit 1; }
# So does a tap of a title that never comes on screen: it waits for it as they wait.
status=0
printf 'launch\ntap 없는버튼\n' | VELMORA_SCENARIO_AWAIT_SECONDS=1 VELMORA_HOME="$home/t" timeout 120 "$program" --scenario - \
  >/dev/null 2>"$home/t.err" || status=$?
[ "$status" -eq 2 ] && grep -q '^scenario line 2: tap 없는버튼: gave up waiting for something on screen titled "없는버튼" after 1 s$' "$home/t.err" ||
  { echo "a tap of a title that never comes, with a limit of 1 s: status $status"; cat "$home/t.err"; exit 1; }
status=0
printf 'launch\nawait-map\n' | VELMORA_SCENARIO_AWAIT_SECONDS=soon VELMORA_HOME="$home/f" "$program" --scenario - \
  >/dev/null 2>"$home/f.err" &
pid=$!
source "$(dirname "$0")/await_line.sh"
await_line "$home/f.err" 'still waiting for the map screen to show a floor plan \(gives up after 60 s\)$' &&
  grep -q "VELMORA_SCENARIO_AWAIT_SECONDS is no whole number of seconds" "$home/f.err" ||
  { kill -KILL "$pid"; echo "a wrong await limit is not refused"; cat "$home/f.err"; exit 1; }
kill -TERM "$pid"
wait "$pid" || true

# The usage text asked for names every option, on standard output (it can be paged), status 0;
# after a wrong option it goes to standard error, with nothing on standard output.
status=0
"$program" --help >"$home/usage" 2>"$home/usage.err" || status=$?
[ "$status" -eq 0 ] && [ ! -s "$home/usage.err" ] || { echo "--help: status $status, or standard error used"; exit 1; }
for option in --engine --window --demo --exit-after --scenario --pid-file --help; do
  grep -q -- "$option" "$home/usage" || { echo "usage lacks $option"; cat "$home/usage"; exit 1; }
done
status=0
"$program" --bogus >"$home/usage" 2>"$home/usage.err" || status=$?
[ "$status" -eq 2 ] && [ ! -s "$home/usage" ] && grep -q -- "--scenario" "$home/usage.err" ||
  { echo "a wrong option: status $status, or the usage not on standard error alone"; exit 1; }
# A pid file that cannot be written: nothing runs, and the program says why.
status=0
VELMORA_HOME="$home/p" "$program" --engine headless --exit-after 0 --pid-file "$home/no-such-folder/pid" \
  >/dev/null 2>"$home/p.err" || status=$?
[ "$status" -eq 1 ] && grep -qx "velmora_dalvo_inhouse: cannot write the pid file $home/no-such-folder/pid" "$home/p.err" &&
  [ ! -e "$home/p" ] || { echo "an unwritable pid file: status $status"; cat "$home/p.err"; exit 1; }
# A window needs a display, and the program says so.
status=0
env -u DISPLAY -u WAYLAND_DISPLAY VELMORA_HOME="$home/d" "$program" --window --exit-after 0 >/dev/null 2>"$home/d.err" ||
  status=$?
[ "$status" -eq 2 ] && grep -q -- "--window needs a display" "$home/d.err" || {
  echo "--window without a display: status $status"; cat "$home/d.err"; exit 1; }
echo ok
