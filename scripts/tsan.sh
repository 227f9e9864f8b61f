#!/usr/bin/env bash
# The unit tests under ThreadSanitizer: a build of their own (clang, build/tsan) and ctest on it.
# Not part of scripts/test.sh: a second full build would not fit CI's budget.
#
#   scripts/tsan.sh [TARGET...] [-- CTEST-ARGS...]
#
# Without targets every test program is built and run; ctest arguments (-R, -j) narrow the run.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${TSAN_BUILD:-build/tsan}
targets=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do targets+=("$1"); shift; done
[ "${1:-}" = "--" ] && shift
export VELMORA_UNITY=${VELMORA_UNITY:-ON}
source scripts/build-options.sh
reset_for_compiler "$build" clang++-14
build_options "$build"
env CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" "${options[@]}" -DCMAKE_BUILD_TYPE=Debug \
    -DVELMORA_SANITIZE=thread -DVELMORA_FUZZ=OFF -DVELMORA_TESTS=ON \
    -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DCMAKE_C_FLAGS_DEBUG="-O1 -g1" >/dev/null
if [ ${#targets[@]} -gt 0 ]; then
  cmake --build "$build" -j"${BUILD_JOBS:-$(nproc)}" --target "${targets[@]}"
else
  cmake --build "$build" -j"${BUILD_JOBS:-$(nproc)}"
fi
# Every report fails its test; the real engine's toolkit is not ours to check. The key store's
# crash test kills a forked child of the (threaded) test program, and the child starts the
# keychain's flush thread: ThreadSanitizer would end such a child at once (die_after_fork).
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:die_after_fork=0:suppressions=$PWD/scripts/tsan.supp${TSAN_OPTIONS:+:$TSAN_OPTIONS}"
ctest --test-dir "$build" -j"${TEST_JOBS:-$(nproc)}" --output-on-failure -LE webkitgtk "$@"
