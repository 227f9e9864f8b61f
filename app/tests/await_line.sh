# Sourced by the program tests. await_line FILE PATTERN: waits until FILE holds a line that
# matches PATTERN while the process $pid runs (a sanitizer build on a loaded machine starts
# slowly; three minutes at most), then says whether it does.
await_line() {
  for _ in $(seq 1800); do
    grep -qaE "$2" "$1" 2>/dev/null && return 0
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  grep -qaE "$2" "$1"
}
