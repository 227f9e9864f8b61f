#!/usr/bin/env bash
# No test makes the debugger call into the program (gdb's `call`, a `print` or `output` of a
# function's value, gdb's Python): such a call fails on some processors (gdb cannot restore
# their extended registers), so a test that relied on one would fail there, or pass without
# the hold it means. Looks at every file of the source tree that drives gdb, and every gdb
# command file. Usage: no_debugger_calls.sh SOURCE-ROOT.
set -euo pipefail
root="$1"
q="[\"'\`]"
# A command at the start of a line or of a quoted string, or after -ex/-iex.
at="(^|$q|-i?ex[[:space:]=]+)[[:space:]]*"
calls="${at}(call|print|p|output|printf|dprintf)[[:space:]][^\"'\`]*[A-Za-z_][A-Za-z0-9_:]*[[:space:]]*\("
python="${at}(python|python-interactive|pi|py|source[[:space:]][^\"'\`]*\.py)([[:space:]]|$q|$)"
found=0
while IFS= read -r -d '' file; do
  [ "$file" -ef "$0" ] && continue
  if grep -nE "$calls|$python" "$file"; then
    echo "^ $file: the debugger calls into the program"
    found=1
  fi
done < <(grep -rlwZ gdb --exclude-dir=.git --exclude-dir='build*' --include='*.sh' --include='*.pl' --include='*.py' \
           --include='*.cpp' --include='*.h' --include='*.cmake' --include=CMakeLists.txt "$root" || true
         find "$root" \( -name .git -o -name 'build*' \) -prune -o -type f -name '*.gdb' -print0)
[ "$found" -eq 0 ] && echo ok
