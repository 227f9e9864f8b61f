#!/usr/bin/env bash
# The program refuses to start, with a message naming the path and a non-zero status, on a
# home another program holds (writing nothing to it), a home that is a file or cannot be
# made, and a chosen bundle folder that is missing or has no Info.json; and, naming the
# argument, on a wrong one.
set -euo pipefail
program="$1"
root=$(mktemp -d)
pid=""
cleanup() {
  if [ -n "$pid" ]; then kill -TERM "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$root"
}
trap cleanup EXIT

# Expects the command to fail (not by a signal) and its standard error to name the text.
refused() {
  local what="$1" text="$2"; shift 2
  local status=0
  "$@" >"$root/out" 2>"$root/err" </dev/null || status=$?
  if [ "$status" -eq 0 ] || [ "$status" -ge 128 ]; then echo "$what: status $status"; cat "$root/err"; exit 1; fi
  grep -qF -- "$text" "$root/err" || { echo "$what: message does not name $text"; cat "$root/err"; exit 1; }
}

# A wrong argument is named, not only followed by the usage; nothing is written to the home.
refused "unknown option" 'unknown option "--bogus"' env VELMORA_HOME="$root/c" "$program" --bogus
refused "option without its value" "--engine needs a value" env VELMORA_HOME="$root/c" "$program" --engine
refused "wrong engine" '--engine takes real or headless, not "webkit"' \
  env VELMORA_HOME="$root/c" "$program" --engine webkit
refused "wrong time" '--exit-after takes a number of seconds, not "soon"' \
  env VELMORA_HOME="$root/c" "$program" --exit-after soon
refused "empty scenario path" "the scenario path is empty" env VELMORA_HOME="$root/c" "$program" --scenario ""
[ ! -e "$root/c" ] || { echo "a refused start made the home"; exit 1; }

# A second program on a running program's home.
home="$root/home"
VELMORA_HOME="$home" "$program" --engine headless >"$root/first.out" 2>"$root/first.err" &
pid=$!
# Its home is claimed long before its first page loads (half a minute was too short a wait for
# that page on a loaded machine, and the second program could then come first).
source "$(dirname "$0")/await_line.sh"
await_line "$root/first.out" '^load GET ' || { echo "the first program did not load its page"; cat "$root/first.err"; exit 1; }
refused "second program" "$home" env VELMORA_HOME="$home" "$program" --engine headless --exit-after 0
refused "second scenario" "in use by another program" \
  env VELMORA_HOME="$home" "$program" --scenario /dev/null
kill -TERM "$pid"
wait "$pid" || { echo "first program failed"; cat "$root/first.err"; exit 1; }
pid=""

# The same with the lock held by a quiet holder: the refused program writes nothing at all.
( exec 9>>"$home/home.lock"; flock 9; exec sleep 60 ) &
pid=$!
for _ in $(seq 50); do flock -n "$home/home.lock" true || break; sleep 0.1; done
before=$(find "$home" -printf '%p %s %T@\n' | sort)
refused "locked home" "in use by another program" env VELMORA_HOME="$home" "$program" --engine headless --exit-after 0
after=$(find "$home" -printf '%p %s %T@\n' | sort)
[ "$before" = "$after" ] || { echo "the refused program wrote to the home"; diff <(echo "$before") <(echo "$after"); exit 1; }
kill -TERM "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true
pid=""

# A home that is a file, or lies below one.
echo x >"$root/file"
refused "home is a file" "$root/file" env VELMORA_HOME="$root/file" "$program" --engine headless --exit-after 0
refused "home below a file" "$root/file/home" env VELMORA_HOME="$root/file/home" "$program" --engine headless --exit-after 0

# A chosen bundle that is missing or holds no Info.json; nothing is written to the home.
refused "missing bundle" "$root/no-bundle" \
  env VELMORA_HOME="$root/b" VELMORA_BUNDLE="$root/no-bundle" "$program" --engine headless --exit-after 0
mkdir "$root/empty-bundle"
refused "bundle without Info.json" "$root/empty-bundle" \
  env VELMORA_HOME="$root/b" VELMORA_BUNDLE="$root/empty-bundle" "$program" --engine headless --exit-after 0
[ ! -e "$root/b" ] || { echo "a refused start made the home"; exit 1; }
echo ok
