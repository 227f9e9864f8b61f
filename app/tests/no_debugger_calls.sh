#!/usr/bin/env bash
# No test makes the debugger call into the program (gdb's `call`, a `print` or `output` of a
# function's value, gdb's Python): such a call fails on some processors (gdb cannot restore
# their extended registers), so a test that relied on one would fail there, or pass without
# the hold it means. Looks at every file of the source tree that drives gdb, and every gdb
# command file. Usage: no_debugger_calls.sh SOURCE-ROOT.
set -euo pipefail
root="$1"
self="$(cd "$(dirname "$0")" && pwd -P)/$(basename "$0")"
q="[\"'\`]"
# A command at the start of a line or of a quoted string, or after -ex/-iex.
at="(^|$q|-i?ex[[:space:]=]+)[[:space:]]*"
calls="${at}(call|print|p|output|printf|dprintf)[[:space:]][^\"'\`]*[A-Za-z_][A-Za-z0-9_:]*[[:space:]]*\("
python="${at}(python|python-interactive|pi|py|source[[:space:]][^\"'\`]*\.py)([[:space:]]|$q|$)"
found=0
while IFS= read -r -d '' file; do
  [ "$(cd "$(dirname "$file")" && pwd -P)/$(basename "$file")" = "$self" ] && continue
  case "$file" in *.gdb) ;; *) grep -qw gdb "$file" || continue ;; esac
  if grep -nE "$calls|$python" "$file"; then
    echo "^ $file: the debugger calls into the program"
    found=1
  fi
done < <(find "$root" \( -name .git -o -name 'build*' \) -type d -prune -o -type f \
           \( -name '*.sh' -o -name '*.pl' -o -name '*.py' -o -name '*.gdb' -o -name '*.cpp' -o -name '*.h' \
              -o -name '*.cmake' -o -name CMakeLists.txt \) -print0)
[ "$found" -eq 0 ] && echo ok
