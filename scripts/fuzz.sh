#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer and UBSan) in build/fuzz, or takes
# them from the folder FUZZ_BUILD names (the test command's build, which has them), and runs
# each for SECONDS (default 20), as many at once as there are cores; a target that made fewer
# than FUZZ_FEW_EXECUTIONS (1,000) executions in its time runs on until it has. A target that crashes
# or breaks its property fails the run: its input is printed as hex and kept in
# findings/ of the build folder. Seeds come from fuzz/<component>/corpus/<name>/; what a run adds is
# kept in corpus/<name>/ of the build folder for the next run on the same machine.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
build=build/fuzz
jobs=${FUZZ_JOBS:-$(nproc)}
cxx=${FUZZ_CXX:-clang++-14}
cc=${FUZZ_CC:-clang-14}

source scripts/build-options.sh
if [ -n "${FUZZ_BUILD:-}" ]; then
  # A build folder configured with -DVELMORA_FUZZ=ON already (the test command's): its
  # programs are used as they are.
  build=$FUZZ_BUILD
else
  reset_for_compiler "$build" "$cxx"
  build_options "$build"
  # -O1: the fuzzer needs speed more than a debugger.
  CC=$cc CXX=$cxx cmake -S . -B "$build" "${options[@]}" \
    -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DCMAKE_C_FLAGS_DEBUG="-O1 -g1" \
    -DVELMORA_FUZZ=ON -DVELMORA_TESTS=OFF >"$build.configure.log" 2>&1 || { cat "$build.configure.log"; exit 1; }
fi
manifest=$build/fuzz_targets.txt
# The fuzz programs and what they link, nothing else.
cmake --build "$build" -j"$jobs" --target $(awk '{ print $1 "_fuzz" }' "$manifest")

findings=$build/findings
logs=$build/logs
rm -rf "$logs"
mkdir -p "$findings" "$logs" "$build/corpus"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

run_target() {
  local name=$1 binary=$2 seeds=$3
  local work=$build/corpus/$name
  mkdir -p "$work"
  # JSON nesting is bounded by input size; the readers' depth bound is theirs to keep.
  "$binary" -max_total_time="$seconds" -max_len=4096 -timeout=20 -rss_limit_mb=2048 \
    -artifact_prefix="$findings/$name-" -print_final_stats=1 "$work" "$seeds" >"$logs/$name.log" 2>&1
}

declare -A pids=()
while read -r name binary seeds; do
  [ -n "$name" ] || continue
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  run_target "$name" "$binary" "$seeds" &
  pids[$name]=$!
done <"$manifest"

failed=0
# Fewer executions than this in a run leave a target almost unfuzzed.
few=${FUZZ_FEW_EXECUTIONS:-1000}
slow=0
declare -A statuses=() runs=() rates=() topups=()
executions() { sed -n 's/^stat::number_of_executed_units: *//p' "$1" | tail -1; }
while read -r name binary seeds; do
  [ -n "$name" ] || continue
  status=0
  wait "${pids[$name]}" || status=$?
  statuses[$name]=$status
  runs[$name]=$(executions "$logs/$name.log")
  rates[$name]=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$logs/$name.log" | tail -1)
  if [ "$status" -eq 0 ] && [ "${runs[$name]:-0}" -lt "$few" ]; then
    # A target this slow would be barely fuzzed in its share: it runs on until it has made up
    # the difference (at most ten shares more), as many at once as there are cores.
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
    "$binary" -runs=$((few - ${runs[$name]:-0})) -max_total_time=$((seconds * 10)) -max_len=4096 -timeout=20 \
      -rss_limit_mb=2048 -artifact_prefix="$findings/$name-" -print_final_stats=1 "$build/corpus/$name" "$seeds" \
      >"$logs/$name.top-up.log" 2>&1 &
    topups[$name]=$!
  fi
done <"$manifest"

printf '\n%-18s %12s %10s  %s\n' target executions "exec/s" result
while read -r name binary seeds; do
  [ -n "$name" ] || continue
  status=${statuses[$name]}
  log=$logs/$name.log
  count=${runs[$name]}
  if [ -n "${topups[$name]:-}" ]; then
    wait "${topups[$name]}" || status=$?
    more=$(executions "$logs/$name.top-up.log")
    count=$(( ${count:-0} + ${more:-0} ))
    cat "$logs/$name.top-up.log" >>"$log"
  fi
  if [ "$status" -eq 0 ] && [ "${count:-0}" -lt "$few" ]; then
    # Not a failure (the share depends on the machine), but a target this slow is barely fuzzed.
    printf '%-18s %12s %10s  %s\n' "$name" "${count:-?}" "${rates[$name]:-?}" "ok, under $few executions"
    slow=$((slow + 1))
  elif [ "$status" -eq 0 ]; then
    printf '%-18s %12s %10s  %s\n' "$name" "${count:-?}" "${rates[$name]:-?}" ok
  else
    failed=1
    printf '%-18s %12s %10s  %s\n' "$name" "${count:-?}" "${rates[$name]:-?}" "FAILED (exit $status)"
  fi
done <"$manifest"

echo "$slow of $(grep -c . "$manifest") targets under $few executions"

if [ "$failed" -ne 0 ]; then
  while read -r name binary seeds; do
    [ -n "$name" ] || continue
    found=$(ls -t "$findings/$name-"* 2>/dev/null | head -1 || true)
    grep -q -E 'ERROR: libFuzzer|ERROR: AddressSanitizer|runtime error|property broken|ERROR: LeakSanitizer|==ERROR' \
      "$logs/$name.log" || continue
    echo
    echo "=== $name: $(grep -m1 -E 'ERROR|runtime error|property broken' "$logs/$name.log")"
    tail -n 40 "$logs/$name.log"
    if [ -n "$found" ]; then
      echo "--- input kept in $found, as hex:"
      # head leaves early: under pipefail the broken pipe would end the report here.
      od -An -tx1 -v "$found" | head -n 64 || true
    fi
  done <"$manifest"
  exit 1
fi
