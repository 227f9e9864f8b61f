#!/usr/bin/env bash
# Every end of the program passes its end step and ends within its bounds, and its cause is
# decided once. The page's own exit writes what the views held before the process ends; a page's
# call after the terminate step starts nothing; a worker that waits on the main queue once it has
# stopped is let go, with a stop and without; a worker that never ends holds the process no longer
# than its bound after the last word, and an own end that cannot end within the grace is ended at
# once; a stop whose words cannot be written is still ended by its grace or a second stop; a stop
# that meets the program's own end gets one answer: the status, the log's last lines and the end
# file all say the same cause.
set -euo pipefail
program="$1"
work=$(mktemp -d)
pid=
trap '[ -z "$pid" ] || kill -KILL "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT
fail() {
  echo "$1"
  echo "--- standard error:"; cat "$work/$2.err" 2>/dev/null || true
  echo "--- journal's end:"; tail -n 5 "$work/$2.out" 2>/dev/null || true
  echo "--- end file:"; cat "$work/$2.end" 2>/dev/null || true
  exit 1
}
source "$(dirname "$0")/await_line.sh"
source "$(dirname "$0")/symbolizer_apart.sh"
symbolizer_apart "$work"

# ends_within SECONDS: sets `status` to that of $pid once it has ended, waiting no longer than
# SECONDS (a program that outlasts them is killed, and the status is "hung").
ends_within() {
  status=0
  for _ in $(seq $(($1 * 10))); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then
    kill -KILL "$pid"
    wait "$pid" || true
    pid=
    status=hung
    return
  fi
  wait "$pid" || status=$?
  pid=
}
last_line() { tail -n 1 "$work/$1.err"; }

# The page's own exit after its calls: the lines the view held for them are in the log, the
# journal ends with the exit, and the process ends with status 0 and no line after the end step.
cat >"$work/exit.txt" <<'EOF'
launch
page-finish
navigate jscall://sendIsInHospital?callBackFn=answers.inHospital
navigate jscall://noSuchOperation
navigate tel:0212345678
navigate jscall://exitVelmora
shake
EOF
VELMORA_HOME="$work/home-exit" "$program" --scenario "$work/exit.txt" --end-file "$work/exit.end" \
  >"$work/exit.out" 2>"$work/exit.err" &
pid=$!
ends_within 120
[ "$status" = 0 ] || fail "page's exit: status $status, 0 wanted" exit
for call in "jscall sendIsInHospital" "jscall noSuchOperation" "open tel" "jscall exitVelmora"; do
  grep -q "parseToNativeFunctions(_:) | $call\$" "$work/exit.err" || fail "page's exit: the view's line of \"$call\" is lost" exit
done
[ "$(tail -n 1 "$work/exit.out")" = "exit 0" ] || fail "page's exit: the journal does not end with it" exit
[ "$(cat "$work/exit.end")" = "own ended 0" ] || fail "page's exit: the end file says otherwise" exit

# A page's call after the terminate step starts nothing the end would wait for (here the FIDO
# sign-up, whose first step is a request): the log says it called nothing, and no request is made.
cat >"$work/late.txt" <<'EOF'
launch
page-finish
terminate
navigate jscall://sendZORFidoWithCallBackFn?callBackFn=cb&target=register&type=finger&fidoId=user01
EOF
VELMORA_HOME="$work/home-late" "$program" --scenario "$work/late.txt" --end-file "$work/late.end" \
  >"$work/late.out" 2>"$work/late.err" &
pid=$!
ends_within 120
[ "$status" = 0 ] || fail "late call: status $status, 0 wanted" late
grep -q 'nothing called for "sendZORFidoWithCallBackFn": the program ends$' "$work/late.err" ||
  fail "late call: not refused" late
! grep -q '^http ' "$work/late.out" || fail "late call: it started a request" late
[ "$(cat "$work/late.end")" = "own ended 0" ] || fail "late call: the end file says otherwise" late

# A worker that waits for main in a plain sync once the main queue has stopped is let go: the end
# step does not wait for it, and the process ends, on its own and on a stop.
for end in own stop; do
  name="main-sync-$end"
  limit=()
  [ "$end" = stop ] || limit=(--exit-after 0.5)
  VELMORA_TEST_WORKER_AT_END=main-sync VELMORA_HOME="$work/home-$name" "$program" --engine headless "${limit[@]}" \
    --end-file "$work/$name.end" >"$work/$name.out" 2>"$work/$name.err" &
  pid=$!
  wanted="own stopped 0"
  if [ "$end" = stop ]; then
    await_line "$work/$name.out" '^load GET ' || fail "$name: no first page" "$name"
    kill -TERM "$pid"
    wanted="stop TERM stopped 0"
  fi
  ends_within 60
  [ "$status" = 0 ] || fail "$name: status $status, 0 wanted" "$name"
  ! grep -q "blocks still run" "$work/$name.err" || fail "$name: the end step waited for the worker" "$name"
  [ "$(last_line "$name")" = "velmora_dalvo_inhouse: stopped" ] || fail "$name: the last word is not last" "$name"
  [ "$(cat "$work/$name.end")" = "$wanted" ] || fail "$name: the end file does not say \"$wanted\"" "$name"
done

# A worker of the global queue that used libcrypto, whose thread takes a second to end once the
# end step lets it go: the end step waits for its thread's end, so libcrypto's state of it is
# freed before the process exits, and the sanitizer's leak check finds nothing (its report ends
# the process with another status).
name=crypto-worker
VELMORA_TEST_WORKER_AT_END=crypto VELMORA_HOME="$work/home-$name" "$program" --scenario "$work/exit.txt" \
  --end-file "$work/$name.end" >"$work/$name.out" 2>"$work/$name.err" &
pid=$!
ends_within 120
[ "$status" = 0 ] || fail "$name: status $status, 0 wanted" "$name"
! grep -q "LeakSanitizer" "$work/$name.err" || fail "$name: a leak at the end" "$name"

# A worker that waits for good: the end step gives up on it after its 10 s and says so, and the
# process ends within 5 s of its last word all the same, though the queue's teardown at exit
# would join that worker. The grace is long here, so that the bound after the last word alone
# ends it. A stop that comes while that end step runs stops nothing: the demo's own end came
# first, and its status stays 0.
VELMORA_TEST_STOP_GRACE_SECONDS=120 VELMORA_TEST_WORKER_AT_END=forever VELMORA_HOME="$work/home-forever" \
  "$program" --engine headless --demo \
  --exit-after 0.5 --end-file "$work/forever.end" >"$work/forever.out" 2>"$work/forever.err" &
pid=$!
await_line "$work/forever.err" 'applicationWillTerminate' || fail "forever: the own end did not begin" forever
kill -INT "$pid"
await_line "$work/forever.err" '^velmora_dalvo_inhouse: stopped$' || fail "forever: no last word" forever
said=$SECONDS
ends_within 60
[ "$status" = 0 ] || fail "forever: status $status, 0 wanted" forever
# Its 5 s, and room for a loaded machine's start of the watch above.
[ $((SECONDS - said)) -le 20 ] || fail "forever: ended $((SECONDS - said)) s after its last word" forever
grep -q "^\[W\] ProgramEnd: 1 blocks still run 10 s after the program's end$" "$work/forever.err" ||
  fail "forever: the end step did not say what it gave up on" forever
! grep -q "stopping$" "$work/forever.err" || fail "forever: a stop after the own end was taken" forever
[ "$(last_line forever)" = "velmora_dalvo_inhouse: stopped" ] || fail "forever: the last word is not last" forever
[ "$(cat "$work/forever.end")" = "own stopped 0" ] || fail "forever: the end file says otherwise" forever

# An own end whose end step outlasts the grace (3 s here) is ended at once, with its own status.
VELMORA_TEST_STOP_GRACE_SECONDS=3 VELMORA_TEST_WORKER_AT_END=forever VELMORA_HOME="$work/home-grace" "$program" \
  --engine headless --exit-after 0.5 --end-file "$work/grace.end" >"$work/grace.out" 2>"$work/grace.err" &
pid=$!
ends_within 60
[ "$status" = 0 ] || fail "grace: status $status, 0 wanted" grace
[ "$(last_line grace)" = "velmora_dalvo_inhouse: not ended within 3 s of its own end, ending at once" ] ||
  fail "grace: the forced end's line is not last" grace
[ "$(cat "$work/grace.end")" = "own at-once 0" ] || fail "grace: the end file says otherwise" grace

# Standard error a pipe nobody reads, full (a paused pager): the stop's words never come out.
# Still the grace ends the program, and a second stop ends it at once, the end file telling so.
# fill_pipe PIPE: fills the pipe that this shell holds open, to its last byte.
fill_pipe() {
  perl -e 'use Fcntl; sysopen(my $f, $ARGV[0], O_WRONLY | O_NONBLOCK) or die "$!";
           for my $n (4096, 1) { 1 while defined syswrite($f, "x" x $n); $!{EAGAIN} or die "$!" }' "$1"
}
for stops in 1 2; do
  name="blocked-$stops"
  grace=3
  [ "$stops" = 1 ] || grace=120
  mkfifo "$work/$name.pipe"
  exec 3<>"$work/$name.pipe"
  VELMORA_TEST_STOP_GRACE_SECONDS=$grace VELMORA_HOME="$work/home-$name" "$program" --engine headless \
    --end-file "$work/$name.end" >"$work/$name.out" 2>"$work/$name.pipe" &
  pid=$!
  await_line "$work/$name.out" '^load GET ' || fail "$name: no first page" "$name"
  fill_pipe "$work/$name.pipe"
  kill -INT "$pid"
  if [ "$stops" = 2 ]; then
    await_line "$work/$name.end" '^stop INT$' || fail "$name: the stop was not taken" "$name"
    kill -INT "$pid"
  fi
  ends_within 30
  exec 3<&-
  [ "$status" = 130 ] || fail "$name: status $status, 130 wanted" "$name"
  [ "$(cat "$work/$name.end")" = "stop INT at-once 130" ] || fail "$name: the end file says otherwise" "$name"
done

# An own end (the page's exit, in a scenario read from standard input) whose words cannot be
# written either, standard error a full pipe by then: its grace's forced end cannot write its line,
# and the end's watchdog ends the program; the end file still says that it was ended at once, never
# what a clean end would leave (its cause alone).
name=stuck-own
mkfifo "$work/$name.pipe" "$work/$name.in"
exec 3<>"$work/$name.pipe" 4<>"$work/$name.in"
VELMORA_TEST_STOP_GRACE_SECONDS=3 VELMORA_HOME="$work/home-$name" "$program" --scenario - --end-file "$work/$name.end" \
  <"$work/$name.in" >"$work/$name.out" 2>"$work/$name.pipe" &
pid=$!
printf 'launch\npage-finish\n' >&4
# What it writes until it waits for its third line is read; then the pipe is filled.
perl -e 'alarm 300; open(my $in, "<", $ARGV[0]) or die "$!"; my $text = "";
         while (sysread($in, my $more, 65536)) { $text .= $more; exit 0 if $text =~ /waiting on standard input for line 3\n/ }
         exit 1' "$work/$name.pipe" || fail "$name: the scenario did not wait for its third line" "$name"
fill_pipe "$work/$name.pipe"
printf 'navigate jscall://exitVelmora\n' >&4
ends_within 60
exec 3<&- 4>&-
[ "$status" = 0 ] || fail "$name: status $status, 0 wanted" "$name"
[ "$(cat "$work/$name.end")" = "own at-once 0" ] || fail "$name: the end file says otherwise" "$name"

# A stop at the instant of an own end: a scenario's end, and a demo's time limit. Whichever came
# first decides: a stop taken says so, says the last word and ends with 130; an own end ends with
# 0, and the stop adds nothing. The instants are spread from the program's start (the instant the
# shell that starts it runs it: a stop before that ends the shell, not the program) to about when
# it ended on its own here (a twelfth of that time apart), most of its time being its start.
printf 'launch\npage-finish\nnavigate jscall://sendIsInHospital?callBackFn=answers.inHospital\n' >"$work/short.txt"
run_kind() {
  if [ "$1" = scenario ]; then
    VELMORA_HOME="$work/home-$2" "$program" --scenario "$work/short.txt" --end-file "$work/$2.end" \
      >"$work/$2.out" 2>"$work/$2.err" &
  else
    VELMORA_HOME="$work/home-$2" "$program" --engine headless --demo --exit-after 0.5 --end-file "$work/$2.end" \
      >"$work/$2.out" 2>"$work/$2.err" &
  fi
  pid=$!
  runs_program || fail "$2: the program did not start" "$2"
}
# Waits until the process $pid runs the program, looking every 5 ms.
runs_program() {
  perl -e 'my ($pid, $want) = @ARGV;
    for (1 .. 36000) {
      exit 0 if (readlink("/proc/$pid/exe") // "") eq $want;
      exit 1 unless -e "/proc/$pid";
      select(undef, undef, undef, 0.005);
    }
    exit 1' "$pid" "$(readlink -f "$program")"
}
for kind in scenario demo; do
  run_kind "$kind" "took-$kind"
  started=$(date +%s%N)
  ends_within 120
  [ "$status" = 0 ] || fail "$kind: status $status on its own, 0 wanted" "took-$kind"
  took=$((($(date +%s%N) - started) / 1000000))
  for step in $(seq 0 10); do
    name="meet-$kind-$step"
    run_kind "$kind" "$name"
    [ "$step" = 0 ] || sleep "$(awk -v ms=$((took * step / 12)) 'BEGIN { printf "%.3f", ms / 1000 }')"
    kill -INT "$pid" 2>/dev/null || true
    ends_within 60
    end=$(cat "$work/$name.end" 2>/dev/null || true)
    if [ "$status" = 130 ]; then
      grep -q "^velmora_dalvo_inhouse: Interrupt, stopping$" "$work/$name.err" || fail "$name: 130 without the stop's line" "$name"
      [ "$(last_line "$name")" = "velmora_dalvo_inhouse: stopped" ] || fail "$name: stopped, but its last word is not last" "$name"
      [ "$end" = "stop INT stopped 130" ] || fail "$name: stopped, but the end file says \"$end\"" "$name"
    elif [ "$status" = 0 ]; then
      ! grep -q "stopping$" "$work/$name.err" || fail "$name: ended on its own with 0, but said it was stopping" "$name"
      if [ "$kind" = demo ]; then
        [ "$end" = "own stopped 0" ] || fail "$name: ended on its own, but the end file says \"$end\"" "$name"
        [ "$(last_line "$name")" = "velmora_dalvo_inhouse: stopped" ] || fail "$name: its last word is not last" "$name"
      else
        [ "$end" = "own ended 0" ] || fail "$name: ended on its own, but the end file says \"$end\"" "$name"
        ! grep -q "^velmora_dalvo_inhouse: stopped$" "$work/$name.err" || fail "$name: a scenario's own end said a last word" "$name"
      fi
    else
      fail "$name: status $status, 0 or 130 wanted" "$name"
    fi
  done
done
echo ok
