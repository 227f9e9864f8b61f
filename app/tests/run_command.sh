#!/usr/bin/env bash
# scripts/run.sh on a program built by the test build: a copy of the script in a stand-in
# checkout whose build/release holds that program and the local servers, and no sources, so
# the script neither installs nor builds (where a check needs a build, stand-ins do it).
# Usage: run_command.sh PROGRAM SERVERS SOURCE-ROOT [demo].
#
# Without "demo" (headless): wrong scenario arguments stop it with status 2 and a reason of its
# own; a scenario that is not text gets the player's reason, never a grep message; the build's
# progress shows no step 0; a scenario stopped as a terminal's Ctrl-C stops it (SIGINT to the
# script's whole process group) says it was stopped, not the failure report; a stop before the
# program runs ends the run at once and says so, and one during the build (a Ctrl-C or a
# SIGTERM to the script alone) ends the build first; two runs on one checkout never build or
# run at once; a stop while the program starts reaches it once it can take one; a change to a
# scenario or a test builds nothing, a change to a source file builds again; a copied or moved
# checkout builds (its build folder configured again for its path) and runs; a run from the
# folder above the checkout names its log as it is reached from there; the run's words cover
# each end it can meet once.
#
# With "demo" (on a display: ctest runs it on one of its own): the demo on the real engine ends
# through its shutdown step with the status 128 + the signal when SIGTERM reaches the program,
# and leaves no folder of its content rule behind, stopped while it compiles; and run.sh, left
# to start its own display server, passes a Ctrl-C or a SIGTERM on to the program alone: the
# display server outlives it, and the log is whole; one that comes while the program starts
# reaches it once it can take one; a refused portal certificate is said on standard error.
#
# Every run leaves its temporary folder (TMPDIR) empty, however it ends, a killed program's too;
# the home of a run whose script was killed goes with the next run, which first ends what still
# runs of it. (run_stops.sh stops a run at a terminal at each instant, in each way.)
set -euo pipefail
program="$1" servers="$2" source="$3" part="${4:-headless}"
work=$(mktemp -d)
pid=
web=
runs=
serverpid=
orphan=
alive=
# A run.sh left running is stopped as a user would (it stops what it started, and the test waits
# for that, stand-ins held by the test released); a program, and a web process held stopped,
# killed; local servers stopped.
trap 'touch "$work/go" "$work/release"; [ -z "$web" ] || kill -KILL "$web" 2>/dev/null || true
      for left in $orphan $alive; do kill -KILL "$left" 2>/dev/null || true; done
      [ -z "$pid" ] || kill -TERM -- "-$pid" 2>/dev/null || kill -KILL "$pid" 2>/dev/null || true
      for run in $runs; do kill -TERM -- "-$run" 2>/dev/null || true; done
      [ -z "$serverpid" ] || kill -TERM "$serverpid" 2>/dev/null || true
      wait 2>/dev/null || true; rm -rf "$work"' EXIT
# Nothing of a run stays in the temporary folder, however it ends.
source "$(dirname "$0")/stand_in_checkout.sh"
stand_in_checkout "$work" "$source" "$program" "$servers"
# Runs start in the checkout, whose paths their lines name as they are (one from the folder
# above names them from there).
cd "$tree"

fail() {
  echo "$1"
  for f in "$work/err" "$work/out" "$log"; do [ -f "$f" ] && { echo "--- $f (tail)"; tail -n 30 "$f"; }; done
  exit 1
}

source "$(dirname "$0")/await_line.sh"
source "$(dirname "$0")/symbolizer_apart.sh"
symbolizer_apart "$work"

# Starts run.sh with ARGS in a process group of its own, as a terminal's job is, and with
# SIGINT not ignored (a background job of a script without job control has it ignored, and a
# script cannot trap what it starts with ignored; the run keeps a stop ignored as it starts
# ignored, and this test itself may have been started so: perl sets the stops to their
# default); without a display, so that a demo runs under the script's own xvfb-run. Its
# output files are emptied before it starts: the shell that starts it empties them only once
# it runs, and a wait for a line must never find the previous run's.
start_run() {
  : >"$work/out"
  : >"$work/err"
  set -m
  env -u DISPLAY -u WAYLAND_DISPLAY VELMORA_DEMO_SECONDS=600 \
    perl -e '$SIG{$_} = "DEFAULT" for qw(INT QUIT TERM HUP); exec { $ARGV[0] } @ARGV' \
    bash "$tree/scripts/run.sh" "$@" >"$work/out" 2>"$work/err" &
  pid=$!
  set +m
}

# Sends the stop NAME says: ctrl-c, SIGINT to the whole group; term, SIGTERM to the script alone.
signal_of() { if [ "$1" = ctrl-c ]; then echo INT; else echo TERM; fi; }
send_stop() { if [ "$1" = ctrl-c ]; then kill -INT -- "-$pid"; else kill -TERM "$pid"; fi; }

# Waits for the end of a run stopped as NAME says and checks its status (128 + the signal)
# and that it says SAID (one line of its standard error), never a failure report.
run_ended() {
  local how="$1" said="$2" signal status=0
  signal=$(signal_of "$how")
  wait "$pid" || status=$?
  pid=
  [ "$status" -eq $((128 + $(kill -l "$signal"))) ] || fail "$how: run.sh ended with status $status"
  grep -qxF "$said" "$work/err" || fail "$how: the run does not say \"$said\""
  ! grep -q "the program ended with status" "$work/err" || fail "$how: a failure report for a stop"
  [ -z "$(ls -A "$TMPDIR")" ] || fail "$how: the run left $(ls -A "$TMPDIR") in the temporary folder"
}

# Stops the run as NAME says once the program runs, and checks the orderly end: the status,
# the one line saying it was stopped, and the log through the program's shutdown step.
stop_run() {
  send_stop "$1"
  run_ended "$1" "run.sh: stopped by SIG$(signal_of "$1"); the whole log is in build/release/run.log"
  shut_down_in_order "$log" || fail "$1: the program was not stopped through its shutdown step"
}

# A stop that comes while the program starts, before it can take one (a stand-in for it holds
# until released, then becomes the program): run.sh says it waits for the program, passes
# the stop on once it can take it, and the program stops through its shutdown step.
stop_while_starting() {
  local how="$1"
  shift
  rm -f "$work/started" "$work/go" "$log"
  printf '#!/usr/bin/env bash\necho started >"%s"\nwhile [ ! -e "%s" ]; do sleep 0.1; done\nexec "%s" "$@"\n' \
    "$work/started" "$work/go" "$program" >"$work/starting"
  chmod +x "$work/starting"
  ln -sf "$work/starting" "$tree/build/release/app/velmora_dalvo_inhouse"
  start_run "$@"
  await_line "$work/started" '^started$' || fail "$how: the program was not started"
  send_stop "$how"
  await_line "$work/err" "^run\\.sh: SIG$(signal_of "$how") came while the program starts; it stops as soon as it can$" ||
    fail "$how: the run does not say that the program stops once it can"
  touch "$work/go"
  run_ended "$how" "run.sh: stopped by SIG$(signal_of "$how"); the whole log is in build/release/run.log"
  ln -sf "$program" "$tree/build/release/app/velmora_dalvo_inhouse"
  grep -q "^velmora_dalvo_inhouse: .*, stopping$" "$log" &&
    [ "$(tail -n 1 "$log")" = "velmora_dalvo_inhouse: stopped" ] ||
    fail "$how: the program was not stopped through its shutdown step"
}

# The signal was heard after what the launch logged before it (the page's address, logged
# before the journal's "load" line the tests wait for), the application heard that it
# terminates, and the program's last word came after that (a program cut short never says
# it) and ends the log.
shut_down_in_order() {
  local launched stopping terminates stopped
  launched=$(grep -n -m1 "requestURL = " "$1" | cut -d: -f1)
  stopping=$(grep -n -m1 "^velmora_dalvo_inhouse: .*, stopping$" "$1" | cut -d: -f1)
  terminates=$(grep -n -m1 "applicationWillTerminate" "$1" | cut -d: -f1)
  stopped=$(grep -n -x "velmora_dalvo_inhouse: stopped" "$1" | tail -n 1 | cut -d: -f1)
  [ -n "$launched" ] && [ -n "$stopping" ] && [ -n "$terminates" ] && [ -n "$stopped" ] &&
    [ "$launched" -lt "$stopping" ] && [ "$terminates" -lt "$stopped" ] &&
    [ "$(tail -n 1 "$1")" = "velmora_dalvo_inhouse: stopped" ]
}

if [ "$part" = demo ]; then
  # The demo would end on its own a few seconds after its page loads, and a stop sent after
  # that would find nothing to stop: its portal here presses its buttons but never says it is
  # done, so every stop below comes while the demo runs.
  cp -rL "$(dirname "$program")/Resources" "$work/bundle"
  sed -i "s|portal.report('done');|return;|" "$work/bundle/portal/index.html"
  ! grep -q "report('done')" "$work/bundle/portal/index.html" || fail "the endless demo portal was not made"
  export VELMORA_BUNDLE="$work/bundle"

  # The program alone: a stopped demo says so in its status. Its web process, held stopped
  # here, stands for one still starting or busy when the program ends: it is gone before the
  # program's last word (else it may write to the log after it, or outlive the display).
  VELMORA_HOME="$work/home" NO_AT_BRIDGE=1 "$program" --engine real --demo --exit-after 600 \
    >"$work/out" 2>"$work/err" &
  pid=$!
  await_line "$work/out" '^load GET http://127\.0\.0\.1:' || fail "the demo did not load its page"
  for _ in $(seq 1200); do
    web=$(pgrep -P "$pid" '^WebKitWebProces' | head -n 1 || true)
    [ -n "$web" ] && break
    sleep 0.1
  done
  [ -n "$web" ] || fail "the demo has no web process"
  kill -STOP "$web"
  kill -TERM "$pid"
  status=0
  wait "$pid" || status=$?
  pid=
  [ "$status" -eq 143 ] || fail "the demo ended with status $status after SIGTERM, 143 wanted"
  shut_down_in_order "$work/err" || fail "the demo did not stop through its shutdown step"
  state=$(ps -o stat= -p "$web" 2>/dev/null || true)
  [ -z "$state" ] || [[ "$state" == Z* ]] || fail "the engine's web process outlived the program ($state)"

  # The engine compiles its content rule into a folder of the temporary folder, which goes once
  # the rule is loaded. The debugger holds the main thread where a compile starts (its folder
  # made) while the signal is sent from outside (the process id as the debugger reads it from
  # /proc: it calls nothing in the program), the other threads running, then lets it go on.
  # Stopped (SIGTERM) it ends before the compile does and leaves no folder behind; killed
  # (SIGKILL) under run.sh it removes nothing, and the run's home, where its temporary folder
  # is, goes with the run.
  held_compile() {
    printf '%s\n' "set non-stop on" "set pagination off" "set confirm off" "set breakpoint pending on" \
      "handle SIGINT SIGTERM SIGPIPE nostop noprint pass" "set \$sent = 0" \
      "break webkit_user_content_filter_store_save" "commands 1" "if \$sent == 0" "set \$sent = 1" \
      "pipe info proc | sed -n 's/^process //p' | xargs kill -$1" 'echo signalled as the rule compiles\n' \
      "end" "continue" "end" "$2"
  }
  # The leak check cannot run under a debugger.
  debugged="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
  mkdir "$work/alone-tmp"
  held_compile 15 "run --engine real --demo --exit-after 300 >$work/out 2>$work/err" >"$work/stop.gdb"
  ASAN_OPTIONS="$debugged" TMPDIR="$work/alone-tmp" VELMORA_HOME="$work/home-held" NO_AT_BRIDGE=1 \
    gdb -q -batch -nx -x "$work/stop.gdb" --args "$program" >"$work/debugger" 2>&1 || true
  grep -q '^signalled as the rule compiles$' "$work/debugger" ||
    { cat "$work/debugger"; fail "the program was not stopped as its rule compiled"; }
  grep -q "exited with code 0217" "$work/debugger" || { cat "$work/debugger"; fail "the stopped program's status is not 143"; }
  [ -z "$(ls -A "$work/alone-tmp")" ] ||
    fail "a program stopped while its rule compiled left $(ls -A "$work/alone-tmp") behind"
  held_compile 9 run >"$work/kill.gdb"
  printf '#!/usr/bin/env bash\nASAN_OPTIONS=%q exec gdb -q -batch -nx -x %q --args %q "$@"\n' \
    "$debugged" "$work/kill.gdb" "$program" >"$work/killed"
  chmod +x "$work/killed"
  ln -sf "$work/killed" "$tree/build/release/app/velmora_dalvo_inhouse"
  start_run
  wait "$pid" || true
  pid=
  ln -sf "$program" "$tree/build/release/app/velmora_dalvo_inhouse"
  grep -q '^signalled as the rule compiles$' "$log" "$work/out" || fail "the program was not killed as its rule compiled"
  [ -z "$(ls -A "$TMPDIR")" ] || fail "a run whose program was killed left $(ls -A "$TMPDIR") behind"

  # A portal whose certificate the engine refuses shows nothing: the run says so on standard
  # error as the log has it, by host and reason. The portal here is the local servers' TLS
  # server, whose authority the run is not told to trust.
  TMPDIR="$work/servers-tmp" "$servers" --bundle "$work/bundle" --out "$work/tls" >"$work/servers.out" \
    2>"$work/servers.err" &
  pid=$!
  await_line "$work/servers.out" '^ready$' || fail "the local servers did not start"
  serverpid=$pid
  origin=$(sed -n 's|.*"fidoZorUrl": "\(https://[^/"]*\)/.*|\1|p' "$work/tls/settings.json")
  [ -n "$origin" ] || fail "the local servers name no TLS server"
  sed -i "s|\"portalHost\": \"[^\"]*\"|\"portalHost\": \"$origin\"|" "$work/tls/settings.json"
  VELMORA_BUNDLE="$work/tls"
  rm -f "$log"
  start_run
  refused='^\[W\] webkitgtk: the certificate of localhost is refused: its authority is not trusted'
  await_line "$log" "$refused" || fail "the engine did not refuse the portal's certificate"
  await_line "$work/err" "$refused" || fail "the run does not say that the portal's certificate is refused"
  [ "$(grep -E "$refused" "$work/err")" = "$(grep -E "$refused" "$log")" ] ||
    fail "the refusal is not said as the log has it"
  send_stop term
  run_ended term "run.sh: stopped by SIGTERM; the whole log is in build/release/run.log"
  kill -TERM "$serverpid"
  wait "$serverpid" || true
  serverpid=
  VELMORA_BUNDLE="$work/bundle"

  # The demo's length: this endless one ends on its own after VELMORA_DEMO_SECONDS, through its
  # shutdown step, and says no stop.
  status=0
  env -u DISPLAY -u WAYLAND_DISPLAY VELMORA_DEMO_SECONDS=2 bash "$tree/scripts/run.sh" >"$work/out" 2>"$work/err" ||
    status=$?
  [ "$status" -eq 0 ] || fail "a demo of VELMORA_DEMO_SECONDS=2 ended with status $status"
  [ "$(tail -n 1 "$log")" = "velmora_dalvo_inhouse: stopped" ] || fail "the timed demo did not end through its shutdown"
  ! grep -q "run.sh: stopped by" "$work/err" || fail "the timed demo says it was stopped"
  [ -z "$(ls -A "$TMPDIR")" ] || fail "the timed demo left $(ls -A "$TMPDIR") in the temporary folder"

  for how in ctrl-c term; do
    start_run
    await_line "$work/out" '^load GET http://127\.0\.0\.1:' || fail "$how: the demo did not load its page"
    stop_run "$how"
    stop_while_starting "$how"
  done
  echo ok
  exit 0
fi

# The run's words (its last line and status) hold one row for each end it can meet: none is
# covered by two rows, so no row counts on its place among them.
faults=$(perl -I"$source/scripts/run" -MWords -e 'print "$_\n" for Words::check()') || fail "the run's words cannot be read"
[ -z "$faults" ] || fail "ends the run's words do not cover once: $faults"

# Arguments refused before anything runs: status 2 and the reason, never a grep message.
refused() {
  local name="$1" reason="$2" status=0
  bash "$tree/scripts/run.sh" "$3" >"$work/out" 2>"$work/err" </dev/null || status=$?
  [ "$status" -eq 2 ] || fail "$name: status $status, 2 wanted"
  grep -qF -- "$reason" "$work/err" || fail "$name: the reason \"$reason\" is not given"
  ! grep -qi "grep\|binary file" "$work/err" || fail "$name: a grep message"
}
printf '\x89PNG\r\n\x1a\n\0\0\0\rIHDR\n' >"$work/picture.png"
printf 'launch\n\xff\xfe\n' >"$work/latin.txt"
refused "empty path" "run.sh: the scenario path is empty" ""
refused "folder" "run.sh: $work is a folder" "$work"
refused "picture" "run.sh: $work/picture.png is not a text file" "$work/picture.png"
refused "bytes that are not UTF-8" "run.sh: $work/latin.txt is not a text file" "$work/latin.txt"
# A relative path is read from the caller's folder, and the refusal says where it looked.
(cd "$work" && refused "a file that is not there" \
  "run.sh: cannot read the scenario file no-such.txt (looked for $(pwd -P)/no-such.txt)" no-such.txt)
# The demo's length, when it is no number of seconds, before anything runs.
status=0
VELMORA_DEMO_SECONDS=soon bash "$tree/scripts/run.sh" >"$work/out" 2>"$work/err" </dev/null || status=$?
[ "$status" -eq 2 ] || fail "VELMORA_DEMO_SECONDS=soon: status $status, 2 wanted"
grep -qx 'run.sh: VELMORA_DEMO_SECONDS takes a number of seconds, not "soon"' "$work/err" ||
  fail "VELMORA_DEMO_SECONDS=soon: the reason is not given"
[ ! -e "$log" ] || fail "VELMORA_DEMO_SECONDS=soon: the program ran"

# A scenario read from standard input that is not text: the player's reason comes first.
status=0
bash "$tree/scripts/run.sh" - <"$work/picture.png" >"$work/out" 2>"$work/err" || status=$?
[ "$status" -eq 2 ] || fail "picture on standard input: status $status, 2 wanted"
head -n 1 "$work/err" | grep -q "^scenario line 1: not text .*: a scenario is a text file$" ||
  fail "picture on standard input: the player's reason is not first"
! grep -qi "grep\|binary file" "$work/err" || fail "picture on standard input: a grep message"

# The build's progress names real steps only: ninja's step 0, its check of the source folders,
# comes before any work, and alone when there is none. Stand-ins install and build here.
printf '# nothing to play\n' >"$work/nothing.txt"
mkdir -p "$work/bin"
cp "$source/scripts/build-options.sh" "$tree/scripts/"
printf 'true\n' >"$tree/scripts/install-deps.sh"
for steps in "none" "[1/3] Building CXX object a.o|[2/3] Building CXX object b.o|[3/3] Linking CXX executable c"; do
  cat >"$work/bin/cmake" <<EOF
#!/usr/bin/env bash
[ "\$1" = --build ] || { echo "-- Build files have been written to: build/release"; exit 0; }
echo "[0/2] Re-checking globbed directories..."
if [ "$steps" = none ]; then echo "ninja: no work to do."; else tr '|' '\n' <<<"$steps"; fi
EOF
  chmod +x "$work/bin/cmake"
  rm -f "$tree/build/release/.run-stamp"
  status=0
  PATH="$work/bin:$PATH" bash "$tree/scripts/run.sh" "$work/nothing.txt" >"$work/out" 2>"$work/err" || status=$?
  [ "$status" -eq 0 ] || fail "build steps $steps: status $status"
  ! grep -q "build step 0 of" "$work/err" || fail "build steps $steps: step 0 shown"
  if [ "$steps" = none ]; then
    ! grep -q "build step" "$work/err" || fail "a build with nothing to do shows a step"
  else
    grep -q "build step 3 of 3" "$work/err" || fail "the build's last step is not shown"
  fi
done

# From the folder above the checkout, the run names its log as it is reached from there.
status=0
(cd "$work" && bash tree/scripts/run.sh nothing.txt >"$work/out" 2>"$work/err" </dev/null) || status=$?
[ "$status" -eq 0 ] && [ "$(tail -n 1 "$work/err")" = "run.sh: the program ended on its own; its log is tree/build/release/run.log" ] ||
  fail "a run from the folder above: status $status, \"$(tail -n 1 "$work/err")\""
(cd "$work" && [ -f tree/build/release/run.log ]) || fail "a run from the folder above names a log that is not there"

# A copied checkout (and a moved one) builds and runs: its build folder, configured for the path
# of the checkout it was copied from, is configured again for its own (CMake refuses a cache
# made elsewhere), and its programs are built again, whether a source changed since (the copy's)
# or not (the moved one's programs name its old path). Its build here is a small project of its
# own: its two targets link the test build's programs.
first="$work/first"
mkdir -p "$first/scripts"
cp -r "$source/scripts/run.sh" "$source/scripts/run.pl" "$source/scripts/run" "$source/scripts/build-options.sh" "$first/scripts/"
printf 'true\n' >"$first/scripts/install-deps.sh"
cat >"$first/CMakeLists.txt" <<EOF
cmake_minimum_required(VERSION 3.16)
project(copied NONE)
add_custom_target(velmora_dalvo_inhouse ALL
  COMMAND \${CMAKE_COMMAND} -E make_directory app
  COMMAND \${CMAKE_COMMAND} -E create_symlink "$program" app/velmora_dalvo_inhouse
  COMMAND \${CMAKE_COMMAND} -E create_symlink "$(dirname "$program")/Resources" app/Resources
  COMMAND \${CMAKE_COMMAND} -E echo "built in \${CMAKE_SOURCE_DIR}")
add_custom_target(velmora_local_servers ALL
  COMMAND \${CMAKE_COMMAND} -E make_directory app
  COMMAND \${CMAKE_COMMAND} -E create_symlink "$servers" app/velmora_local_servers)
EOF
for checkout in first copied moved; do
  case "$checkout" in
    copied) cp -r "$first" "$work/copied"; touch "$work/copied/CMakeLists.txt" ;;
    moved) mv "$work/copied" "$work/moved" ;;
  esac
  status=0
  (cd "$work/$checkout" && bash scripts/run.sh "$work/nothing.txt" >"$work/out" 2>"$work/err" </dev/null) || status=$?
  [ "$status" -eq 0 ] && [ "$(tail -n 1 "$work/err")" = "run.sh: the program ended on its own; its log is build/release/run.log" ] ||
    fail "the $checkout checkout's run: status $status, \"$(tail -n 1 "$work/err")\"; its build's end: $(tail -n 5 "$work/$checkout/build/release-build.log" 2>&1)"
  grep -qx "built in $work/$checkout" "$work/$checkout/build/release-build.log" || fail "the $checkout checkout's run did not build its programs"
done

# Scenarios, their feeds and the tests are no sources of the program: a change to one builds
# nothing; a change to a source file builds again.
mkdir -p "$tree/app/scenarios" "$tree/app/tests" "$tree/platform/tests"
touch -d '2 hours ago' "$tree/scripts/"* "$tree/scripts/run/"* "$tree/app" "$tree/platform"
touch -d '1 hour ago' "$tree/build/release/.run-stamp"
printf '# edited\n' >"$tree/app/scenarios/edited.txt"
printf 'edited\n' >"$tree/app/scenarios/walk.feed"
printf '# edited\n' >"$tree/app/tests/edited.sh"
printf '// edited\n' >"$tree/platform/tests/EditedTest.cpp"
for changed in "a scenario or a test" app/Edited.cpp; do
  [ "$changed" = "a scenario or a test" ] || printf '// edited\n' >"$tree/$changed"
  status=0
  PATH="$work/bin:$PATH" bash "$tree/scripts/run.sh" "$work/nothing.txt" >"$work/out" 2>"$work/err" || status=$?
  [ "$status" -eq 0 ] || fail "after a change to $changed: status $status"
  if [ "$changed" = "a scenario or a test" ]; then
    ! grep -q "installing what is missing" "$work/err" || fail "a change to $changed builds the program again"
  else
    grep -q "installing what is missing" "$work/err" || fail "a change to $changed does not build the program again"
  fi
done

# A stop during the build, a Ctrl-C or a SIGTERM to the script alone, ends the build before the
# run ends, and the run says it was stopped, not that the build failed. The build's stand-in
# takes a moment to end its job, as ninja ends its compilers.
cat >"$work/bin/cmake" <<EOF
#!/usr/bin/env bash
[ "\$1" = --build ] || { echo "-- Build files have been written to: build/release"; exit 0; }
sleep 600 &
job=\$!
trap 'kill \$job; wait \$job; sleep 1; echo ended >"$work/ended"; exit 1' INT TERM
echo "\$job" >"$work/building"
wait
EOF
for how in ctrl-c term; do
  rm -f "$tree/build/release/.run-stamp" "$work/building" "$work/ended"
  PATH="$work/bin:$PATH" start_run "$work/nothing.txt"
  await_line "$work/building" '^[0-9]+$' || fail "$how: the build did not start"
  send_stop "$how"
  run_ended "$how" "run.sh: stopped by SIG$(signal_of "$how") before the program ran"
  [ -e "$work/ended" ] || fail "$how: the run ended before its build"
  ! kill -0 "$(<"$work/building")" 2>/dev/null || fail "$how: the build's job outlived the run"
  ! grep -q "Build files have been written" "$work/err" || fail "$how: a stopped build is reported as failed"
done

# Two runs on one checkout never build at once: a run that finds another building says so and
# waits (a stop ends the wait at once), then finds the program built; the benchmarks' build of
# the same folder waits too, then builds. Each build is noted, and one that begins while
# another goes on; the first is held until released.
cp "$source/scripts/bench.sh" "$tree/scripts/"
cat >"$work/bin/cmake" <<EOF
#!/usr/bin/env bash
[ "\$1" = --build ] || { echo "-- Build files have been written to: build/release"; exit 0; }
if [ -e "$work/building-now" ]; then echo beside another >>"$work/builds"; fi
touch "$work/building-now"
echo build >>"$work/builds"
while [ ! -e "$work/release" ]; do sleep 0.1; done
rm "$work/building-now"
EOF
rm -f "$tree/build/release/.run-stamp" "$work/builds" "$work/release" "$work/building-now"
for run in first second third bench; do
  set -m
  if [ "$run" = bench ]; then
    PATH="$work/bin:$PATH" bash "$tree/scripts/bench.sh" --build-only >"$work/$run.out" 2>"$work/$run.err" </dev/null &
  else
    PATH="$work/bin:$PATH" perl -e '$SIG{$_} = "DEFAULT" for qw(INT QUIT TERM HUP); exec { $ARGV[0] } @ARGV' \
      bash "$tree/scripts/run.sh" "$work/nothing.txt" >"$work/$run.out" 2>"$work/$run.err" </dev/null &
  fi
  set +m
  eval "$run=\$!"
  pid=$!
  runs="$runs $pid"
  if [ "$run" = first ]; then
    await_line "$work/builds" '^build$' || fail "the first run did not build"
    continue
  fi
  await_line "$work/$run.err" '^(run\.sh|bench): another run is building in build/release; this one waits until it has ended$' ||
    fail "the $run run does not say that it waits for the first"
done
# The third is stopped while it waits.
kill -INT -- "-$third"
status=0
wait "$third" || status=$?
[ "$status" -eq 130 ] && grep -qx "run.sh: stopped by SIGINT before the program ran" "$work/third.err" ||
  fail "a run stopped while it waits for another's build ended with status $status"
[ "$(wc -l <"$work/builds")" -eq 1 ] || fail "runs at once built beside each other: $(tr '\n' ' ' <"$work/builds")"
touch "$work/release"
for run in first second bench; do
  status=0
  wait "${!run}" || status=$?
  [ "$status" -eq 0 ] || fail "the $run of runs at once ended with status $status"
done
pid=
runs=
[ "$(tr '\n' ' ' <"$work/builds")" = "build build " ] || fail "runs at once built: $(tr '\n' ' ' <"$work/builds")"
! grep -q "installing what is missing" "$work/second.err" || fail "the second run built again what the first built"
[ -z "$(ls -A "$TMPDIR")" ] || fail "runs at once left $(ls -A "$TMPDIR") behind"

# The benchmarks' build writes what it does through the lock it holds, never through a link
# someone put in the lock's place: the link's file stays as it was, and the lock is a file again.
printf 'kept\n' >"$work/elsewhere"
ln -sfn "$work/elsewhere" "$tree/build/release/.run-lock"
PATH="$work/bin:$PATH" bash "$tree/scripts/bench.sh" --build-only >"$work/linked.out" 2>"$work/linked.err" </dev/null ||
  fail "the benchmarks' build failed with a link in the lock's place: $(tail -n 3 "$work/linked.err")"
[ "$(cat "$work/elsewhere")" = kept ] || fail "the benchmarks' build wrote through a link in the lock's place"
[ -f "$tree/build/release/.run-lock" ] && [ ! -L "$tree/build/release/.run-lock" ] ||
  fail "the benchmarks' build left a link as its lock"

# Nor do they run their programs at once (each would write the one log, and read the other's):
# the second waits while the first's program runs (a stand-in held until released, which notes
# each start, and whether it holds the runs' lock: every process of a run does, so that what
# outlives a killed run's script still keeps the next one waiting).
printf '#!/usr/bin/env bash\necho started >>"%s"\nls -l /proc/$$/fd | grep -q run-lock || echo unlocked >>"%s"\nwhile [ ! -e "%s" ]; do sleep 0.1; done\nexec "%s" "$@"\n' \
  "$work/starts" "$work/starts" "$work/go" "$program" >"$work/held"
chmod +x "$work/held"
ln -sf "$work/held" "$tree/build/release/app/velmora_dalvo_inhouse"
rm -f "$work/starts" "$work/go"
for run in first second; do
  set -m
  bash "$tree/scripts/run.sh" "$work/nothing.txt" >"$work/$run.out" 2>"$work/$run.err" </dev/null &
  set +m
  eval "$run=\$!"
  pid=$!
  runs="$runs $pid"
  [ "$run" = second ] || await_line "$work/starts" '^started$' || fail "the first run's program did not start"
done
await_line "$work/second.err" '^run\.sh: another run is running the program of build/release \(its log is build/release/run\.log\); this one waits until it has ended$' ||
  fail "the second run does not say that it waits for the first's program"
[ "$(<"$work/starts")" = started ] || fail "two programs run at once, or one does not hold the runs' lock: $(tr '\n' ' ' <"$work/starts")"
touch "$work/go"
for run in first second; do
  status=0
  wait "${!run}" || status=$?
  [ "$status" -eq 0 ] || fail "the $run of two runs at once ended with status $status: $(cat "$work/$run.err")"
done
pid=
runs=
[ "$(tr '\n' ' ' <"$work/starts")" = "started started " ] || fail "two runs at once started: $(tr '\n' ' ' <"$work/starts")"
ln -sf "$program" "$tree/build/release/app/velmora_dalvo_inhouse"

# The local servers keep nothing of their authority on a disk (its keys and certificates are
# files of memory, gone with the process however it ends): the temporary folder TMPDIR names
# stays empty while they serve, and after they end.
mkdir "$work/servers-tmp"
TMPDIR="$work/servers-tmp" "$servers" --bundle "$(dirname "$program")/Resources" --out "$work/servers-bundle" \
  >"$work/servers.out" 2>"$work/servers.err" &
pid=$!
await_line "$work/servers.out" '^ready$' || fail "the local servers did not start"
[ -z "$(ls -A "$work/servers-tmp")" ] || fail "the local servers keep $(ls -A "$work/servers-tmp") in TMPDIR while they serve"
kill -TERM "$pid"
wait "$pid" || fail "the local servers failed at their end"
pid=
[ -z "$(ls -A "$work/servers-tmp")" ] || fail "the local servers left $(ls -A "$work/servers-tmp") behind"

# A scenario that waits, stopped by Ctrl-C.
printf 'launch\npage-finish\nawait-map\n' >"$work/waits.txt"
start_run "$work/waits.txt"
await_line "$work/err" '^scenario line 3: still waiting for ' || fail "the scenario did not reach its wait"
stop_run ctrl-c

# A run whose script is killed (SIGKILL) leaves its home, and its program and local servers, in
# sessions of their own, run on. The next run ends what still runs of it and removes that home;
# it keeps a home whose run's script still runs, and one that names no run yet (another run
# between making it and writing its pid).
start_run "$work/waits.txt"
await_line "$work/err" '^scenario line 3: still waiting for ' || fail "killed run: the scenario did not reach its wait"
killed_home=$(compgen -G "$TMPDIR/velmora-run.*") || fail "killed run: no home of the run in TMPDIR"
kill -KILL "$pid"
wait "$pid" 2>/dev/null || true
pid=
orphan=$({ grep -lsa "TMPDIR=$killed_home/" /proc/[0-9]*/environ || true; } | cut -d/ -f3 | tr "\n" " ")
[ -n "$orphan" ] || fail "killed run: nothing of it runs on (the check below would show nothing)"
mkdir -p "$TMPDIR/velmora-run.alive/tmp"
sleep 600 &
alive=$!
echo "$alive" >"$TMPDIR/velmora-run.alive/run.pid"
mkdir -p "$TMPDIR/velmora-run.making"
start_run "$work/waits.txt"
await_line "$work/err" '^scenario line 3: still waiting for ' || fail "after a killed run: the scenario did not reach its wait"
[ ! -e "$killed_home" ] || fail "the home of a killed run was not removed by the next run"
for left in $orphan; do
  state=$(ps -o stat= -p "$left" 2>/dev/null || true)
  [ -z "$state" ] || [[ "$state" == Z* ]] || fail "the killed run's process $left runs on beside the next run"
done
orphan=
[ -d "$TMPDIR/velmora-run.alive" ] || fail "the home of a run whose script still runs was removed"
[ -d "$TMPDIR/velmora-run.making" ] || fail "a home that names no run yet was removed"
rmdir "$TMPDIR/velmora-run.making"
# Once its script has ended, that home goes at the latest as this run ends.
kill -KILL "$alive"
wait "$alive" 2>/dev/null || true
alive=
stop_run ctrl-c

for how in ctrl-c term; do
  # A stop before the program runs (its local servers, a stand-in here, never get ready) ends
  # the run at once, the servers with it, and says that the program never ran.
  rm -f "$log" "$work/servers.pid"
  printf '#!/usr/bin/env bash\necho $$ >"%s"\nexec sleep 600\n' "$work/servers.pid" >"$work/servers"
  chmod +x "$work/servers"
  ln -sf "$work/servers" "$tree/build/release/app/velmora_local_servers"
  start_run "$work/waits.txt"
  await_line "$work/servers.pid" '^[0-9]+$' || fail "$how: the local servers were not started"
  send_stop "$how"
  run_ended "$how" "run.sh: stopped by SIG$(signal_of "$how") before the program ran"
  ln -sf "$servers" "$tree/build/release/app/velmora_local_servers"
  ! kill -0 "$(<"$work/servers.pid")" 2>/dev/null || fail "$how: the local servers outlived the run"
  [ ! -e "$log" ] || fail "$how: the program was started"

  stop_while_starting "$how" "$work/waits.txt"
done
echo ok
