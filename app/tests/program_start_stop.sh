#!/usr/bin/env bash
# The program starts with a fresh home, shows the login page, and ends cleanly both on its
# own time limit and on SIGTERM; on the headless engine it maps no WebKitGTK library. A stop
# sent as soon as its pid file says it takes one, or once its first page shows, ends it
# through its shutdown step, SIGINT (which it starts with ignored, as a background job of a
# script does) as well as SIGTERM; the pid file is written only once the program takes a stop.
set -euo pipefail
program="$1"
home=$(mktemp -d)
pid=
trap '[ -z "$pid" ] || kill -KILL "$pid" 2>/dev/null || true; rm -rf "$home"' EXIT

# The loader looks for each library the program needs (the C and C++ runtimes too) in every
# folder of its search path, a dozen machine-specific subfolders of each included, before its
# cache: the program's own libraries are in one folder, found relative to the program.
runpath=$(readelf -d "$program" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]$/\1/p')
if [[ "$runpath" == *:* || ( -n "$runpath" && "$runpath" != '$ORIGIN'* ) ]]; then
  echo "library search path \"$runpath\": one folder relative to the program expected"; exit 1
fi

VELMORA_HOME="$home/a" "$program" --engine headless --exit-after 1 >"$home/a.out" 2>"$home/a.err" || {
  echo "exit-after run failed"; cat "$home/a.err"; exit 1; }
grep -q "requestURL = https://" "$home/a.err" || { echo "no login page request"; cat "$home/a.err"; exit 1; }
grep -qx "load GET https://portal.velmoradalvo.example/mobile/login" "$home/a.out" || { echo "login page not loaded"; cat "$home/a.out"; exit 1; }
grep -q "stopped" "$home/a.err" || { echo "did not stop cleanly"; cat "$home/a.err"; exit 1; }
# Standard output is the journal alone: what the application prints goes to its log.
if grep -vE '^(eval|load|open|alert|present|dismiss|user-agent|page|cookie) ' "$home/a.out"; then
  echo "standard output holds more than the journal"; exit 1
fi
test -f "$home/a/Library/Preferences/defaults.json" || { echo "no defaults written"; exit 1; }

VELMORA_HOME="$home/b" "$program" --engine headless >"$home/b.out" 2>"$home/b.err" &
pid=$!
# Signal only once the program shows its first page (what it maps is checked there): a fixed
# pause is too short for a sanitizer build on a loaded machine.
source "$(dirname "$0")/await_line.sh"
source "$(dirname "$0")/symbolizer_apart.sh"
symbolizer_apart "$home"
await_line "$home/b.out" '^load GET ' || { echo "no first page"; cat "$home/b.err"; kill -TERM "$pid"; exit 1; }
# The headless program never loads the real engine's toolkit (a sanitizer build links it at
# start, see app/CMakeLists.txt; the benchmarks check the optimised program).
linked=$(ldd "$program" 2>/dev/null || true)
if [[ "$linked" != *libvelmora_webkitgtk* ]] && grep -Eq 'libwebkit2gtk|libjavascriptcoregtk|libgtk-3|libvelmora_webkitgtk' "/proc/$pid/maps"; then
  # head leaves early: under pipefail the broken pipe would end the script before the kill.
  echo "the headless program maps WebKitGTK:"; grep -E 'webkit|gtk-3' "/proc/$pid/maps" | head -5 || true
  kill -TERM "$pid"; exit 1
fi
# Nor, at its first page, a library that serves one feature: they are loaded at the feature's
# first use (platform/lazy), so the optimised program's start maps only what the page needs (the
# public suffix list among it: the log tells the page's lines by their site).
if [[ "$linked" != *libvelmora_webkitgtk* ]] && grep -Eq 'lib(sqlcipher|icuuc|zbar|jpeg|png16|curl|crypto|z|minizip)\.' "/proc/$pid/maps"; then
  echo "the headless program maps a library before its feature is used:"
  grep -Eo 'lib(sqlcipher|icuuc|zbar|jpeg|png16|curl|crypto|z|minizip)\.[^ ]*' "/proc/$pid/maps" | sort -u
  kill -TERM "$pid"; exit 1
fi
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
pid=
if [ "$status" -ne 0 ]; then echo "SIGTERM exit status $status"; cat "$home/b.err"; exit 1; fi
grep -q "stopping" "$home/b.err" || { echo "SIGTERM not handled"; cat "$home/b.err"; exit 1; }

# The pid file tells a script that a stop is taken from now on, so it is written only once both
# stop signals have the program's handler and are blocked for the threads to come; a stop sent
# as soon as the file appears (below) would otherwise find them as they were at the start only
# now and then. The order of the main thread's system calls shows it every time.
ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" VELMORA_HOME="$home/traced" \
  strace -o "$home/trace" -e trace=rt_sigaction,rt_sigprocmask,rename,renameat,renameat2 \
  "$program" --engine headless --exit-after 0 --pid-file "$home/traced.pid" >/dev/null 2>"$home/traced.err" ||
  { echo "the traced run failed"; cat "$home/traced.err"; exit 1; }
line_of() { grep -n -m1 -F "$1" "$home/trace" | cut -d: -f1; }
written=$(line_of ", \"$home/traced.pid\")")
for call in "rt_sigaction(SIGINT, {sa_handler=0x" "rt_sigaction(SIGTERM, {sa_handler=0x" \
            "rt_sigprocmask(SIG_BLOCK, [INT TERM]"; do
  before=$(line_of "$call")
  [ -n "$written" ] && [ -n "$before" ] && [ "$before" -lt "$written" ] ||
    { echo "the pid file is written before $call...)"; cat "$home/trace"; exit 1; }
done

for signal in INT TERM; do
  for moment in pid-file first-page; do
    name="$signal-$moment"
    VELMORA_HOME="$home/$name" "$program" --engine headless --pid-file "$home/$name.pid" \
      >"$home/$name.out" 2>"$home/$name.err" &
    pid=$!
    if [ "$moment" = pid-file ]; then
      await_line "$home/$name.pid" '^[0-9]+$' || { echo "$name: no pid file"; cat "$home/$name.err"; exit 1; }
      [ "$(<"$home/$name.pid")" = "$pid" ] || { echo "$name: the pid file names another process"; exit 1; }
    else
      await_line "$home/$name.out" '^load GET ' || { echo "$name: no first page"; cat "$home/$name.err"; exit 1; }
    fi
    kill "-$signal" "$pid"
    status=0
    wait "$pid" || status=$?
    pid=
    if [ "$status" -ne 0 ] || ! grep -q "^velmora_dalvo_inhouse: .*, stopping$" "$home/$name.err" ||
       ! grep -q "applicationWillTerminate" "$home/$name.err" ||
       [ "$(tail -n 1 "$home/$name.err")" != "velmora_dalvo_inhouse: stopped" ]; then
      echo "$name: status $status, not stopped through the shutdown step:"; cat "$home/$name.err"; exit 1
    fi
  done
done
echo ok
