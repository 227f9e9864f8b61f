#!/usr/bin/env bash
# Installs what is missing, builds everything with AddressSanitizer and UBSan (clang), runs
# every test, fuzzes every parser of outside input (scripts/fuzz.sh) with the same build,
# builds the optimised program and benchmarks, and ends with where the time went.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
build=build/test
summary=$(mktemp)
started=$(date +%s.%N)
rm -f "$build/ctest.log"

# step NAME COMMAND... (scripts/steps.sh): runs the command, notes its wall time in $summary,
# and passes a stop of this script on to it.
source scripts/steps.sh

# Where the time went, printed however the run ends.
report() {
  local status=$?
  # The optimised build begun beside the tests, when the run ends before its step (its leader is
  # this script's child, not yet waited for, so its number is no one else's).
  end_groups
  {
    echo
    echo "==== time summary ($jobs cores) ===="
    cat "$summary"
    if [ -f "$build/.ninja_log" ]; then
      echo "  -- compile, summed over each target's files (last build):"
      awk -F'\t' 'NR > 1 { last[$4] = ($2 - $1) / 1000 }
        END {
          for (out in last) {
            if (match(out, /CMakeFiles\/[^\/]+\.dir\//)) {
              t = substr(out, RSTART + 11, RLENGTH - 16); c[t] += last[out]; n[t]++
            } else if (out !~ /\.(o|ninja|cmake|txt|stamp)$/ && out !~ /CMakeFiles|build\.ninja|Resources|\[/) {
              l[out] += last[out]
            }
          }
          for (t in c) printf "  compile %-26s %8.1f s  (%d files)\n", t, c[t], n[t]
          for (o in l) { k = o; sub(/.*\//, "", k); printf "  link    %-26s %8.1f s\n", k, l[o] }
        }' "$build/.ninja_log" | sort -k3 -rn
    fi
    if [ -f "$build/ctest.log" ]; then
      echo "  -- tests, summed per label (ctest):"
      sed -n '/^Label Time Summary:/,/^$/p' "$build/ctest.log" | sed '1d;/^$/d;s/^/  /'
    fi
    awk -v a="$started" -v b="$(date +%s.%N)" 'BEGIN { printf "  %-34s %8.1f s\n", "whole run", b - a }'
    # ctest's closing line again, last, so that it still closes the run (a stopped ctest wrote
    # none: that must not end this report before it has removed its file and kept the status).
    if [ -f "$build/ctest.log" ]; then grep -E '^[0-9]+% tests passed' "$build/ctest.log" | tail -1 || true; fi
  } >&2
  rm -f "$summary"
  exit "$status"
}
trap report EXIT

step "install dependencies" bash scripts/install-deps.sh

# One build serves the tests and the fuzz targets: clang with AddressSanitizer, UBSan and
# libFuzzer's coverage, unity builds of our own targets. Compiling the code once for both
# (and a few files at a time) is most of what keeps a clean run within CI's budget.
export VELMORA_UNITY=${VELMORA_UNITY:-ON}
source scripts/build-options.sh
reset_for_compiler "$build" clang++-14
build_options "$build"
step "configure" env CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" "${options[@]}" -DCMAKE_BUILD_TYPE=Debug \
      -DVELMORA_SANITIZE=ON -DVELMORA_FUZZ=ON -DVELMORA_TESTS=ON -DVELMORA_PCH=${VELMORA_PCH:-ON} \
      -DCMAKE_CXX_FLAGS_DEBUG="-O0 -g1" -DCMAKE_C_FLAGS_DEBUG="-O0 -g1"
step "build (compile and link)" cmake --build "$build" -j"$jobs"
# One optimised build (unity, like the test build) serves the benchmarks and the optimised
# start-stop check: the program and the benchmarks, nothing else. It begins beside the tests at
# the lowest priority, so that it takes only what they leave idle and costs them nothing (the
# tests keep every core busy, so that is little: about 40 s of its work on 2 cores and on 8). It
# stays in the run's session, since the scheduler weighs sessions against each other before
# their processes' nice values (a session of its own took as much as all the tests, which then
# ran 40 % longer on 2 cores), in a process group of its own, which the run's end ends if it
# still runs; its step below waits for it.
optimised_log=$build/optimised-build.log
optimised=
group_start optimised nice -n 19 timeout 2700 bash scripts/bench.sh --build-only >/dev/null 2>"$optimised_log"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# Twice as many test programs as cores: many of them wait on local servers and deadlines
# rather than compute, and the longest ones otherwise end the run alone.
test_jobs=${TEST_JOBS:-$((jobs * 2))}
step "tests (ctest -j$test_jobs)" bash -c "set -o pipefail; ctest --test-dir '$build' -j'$test_jobs' --output-on-failure \
      | tee '$build/ctest.log'"
unset ASAN_OPTIONS UBSAN_OPTIONS

# check NAME COMMAND...: a step past the tests. With VELMORA_CHECKS_ADVISORY=1 its failure is
# reported in the summary without failing the run.
check() {
  local name=$1
  shift
  if [ "${VELMORA_CHECKS_ADVISORY:-0}" = 1 ]; then
    step "$name" "$@" || echo "  ^ $name FAILED (advisory)" >>"$summary"
  else
    step "$name" "$@"
  fi
}

# Fuzzing gets a fixed share of the run, not a fixed time per target: every new parser adds a
# target, and at 20 s each they alone would outgrow a small CI machine's budget. The targets
# share FUZZ_WALL_SECONDS (90) of wall time on every core, each run's start (about a second:
# the instrumented libraries, the seeds) counted in its share, and fuzz at least 1 s each (a
# 2-core machine's share); a target that stays under 1,000 executions in its share runs on
# until it has them (scripts/fuzz.sh).
targets=$(wc -l <"$build/fuzz_targets.txt")
fuzz_seconds=$(( ${FUZZ_WALL_SECONDS:-90} * jobs / (targets > 0 ? targets : 1) - 1 ))
if [ "$fuzz_seconds" -lt 1 ]; then fuzz_seconds=1; fi
check "fuzzing (scripts/fuzz.sh ${fuzz_seconds} s each)" timeout 1800 env FUZZ_BUILD="$build" bash scripts/fuzz.sh "$fuzz_seconds"
# The optimised build begun beside the tests: its step is what is left of it.
await_optimised() {
  local status=0
  group_wait optimised || status=$?
  [ "$status" = 0 ] || cat "$optimised_log" >&2
  return "$status"
}
check "optimised build (its rest)" await_optimised
# The benchmarks run once each, so that they never rot (no figure is checked).
check "benchmarks (scripts/bench.sh --smoke)" timeout 1800 bash -c "bash scripts/bench.sh --smoke --no-build >/dev/null"
# The start-stop check against the optimised program as well: signals and shutdown must not
# depend on the sanitizer build's timing. Ten runs in a row.
release_start_stop() {
  for run in $(seq 10); do
    bash app/tests/program_start_stop.sh build/release/app/velmora_dalvo_inhouse ||
      { echo "optimised start-stop check failed on run $run" >&2; return 1; }
  done
}
check "optimised start-stop check (10 runs)" release_start_stop
