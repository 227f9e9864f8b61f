# Sourced by the program tests that read a program's last line from its log. Its rule: the
# sanitizer's own helper writes nothing into a program's log.
#
# In the sanitizer build the runtime starts llvm-symbolizer (the leak check at exit, a UBSan
# suppression by function name) as a child that shares the program's standard error. A program
# ended while a question to it is open (the forced end 15 s after a stop, on a loaded machine
# still in its leak check; a SIGKILL) leaves it behind, and it then writes "LLVM ERROR: IO
# failure on output stream: Broken pipe" after the program's last line. An optimised build has
# no such helper. symbolizer_apart FOLDER: the runtime's symbolizer is one in FOLDER that runs
# the real one with its standard error dropped.
symbolizer_apart() {
  local real
  real=$(command -v llvm-symbolizer) || return 0
  printf '#!/bin/sh\nexec "%s" "$@" 2>/dev/null\n' "$real" >"$1/llvm-symbolizer"
  chmod 755 "$1/llvm-symbolizer"
  # ASan's and UBSan's runtimes each read their own name of it.
  export ASAN_SYMBOLIZER_PATH="$1/llvm-symbolizer" UBSAN_SYMBOLIZER_PATH="$1/llvm-symbolizer"
}
