#!/usr/bin/env bash
# Fuzzes the parsers of outside input: builds the targets of fuzz/ with clang, libFuzzer and the address
# and undefined-behaviour sanitizers into build-fuzz/ (or $FUZZ_BUILD_DIR), runs each for the given
# seconds over a working copy of its corpus and prints, per target, the executions, the executions per
# second and the crashes (kept in <build>/fuzz-work/<target>/crashes/).
#
#   scripts/fuzz.sh [seconds per target, default 60] [target ...]   (targets: the names in fuzz/corpus/)
#
# FUZZ_RUNS=<n> also stops a target after n executions (FUZZ_RUNS=10000000 scripts/fuzz.sh 3600: ten
# million each, at most an hour each). FUZZ_WORKERS=<k> runs k processes of each target on its one
# corpus, each to n/k executions; the figures printed are their sums. FUZZ_MERGE=1 merges the inputs that add coverage back into
# fuzz/corpus/<target>, only while that corpus stays small (at most 40 files of at most 4 KiB each);
# otherwise they stay in the working copy.
# Exits 1 when a target crashed or broke one of its properties.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

seconds=${1:-60}
shift || true
if [ $# -gt 0 ]; then
  targets=("$@")
else
  targets=()
  for d in fuzz/corpus/*/; do targets+=("$(basename "$d")"); done
fi

build=${FUZZ_BUILD_DIR:-build-fuzz}
scripts/install-deps.sh
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DTUBRIKA_FUZZ=ON -DBUILD_TESTING=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C "$build" -j"${FUZZ_JOBS:-2}" "${targets[@]/#/fuzz_}" >/dev/null

work=$root/$build/fuzz-work
mkdir -p "$work/home/run"
chmod 700 "$work/home/run"
export HOME=$work/home XDG_DATA_HOME=$work/home/.local/share XDG_RUNTIME_DIR=$work/home/run
export QT_QPA_PLATFORM=offscreen
# Two frames of the allocation's stack: Qt is built without frame pointers, so the fast unwinder
# reads frames beyond those from whatever the stack holds, and every such stack is new to the
# sanitizer's stack store, which then grows for the whole run and slows every allocation down
# (dept_tree: 300 MB more and a quarter slower after two minutes). What is found is the same; a
# crash is run once more with whole stacks for its report (<crash>.txt beside it).
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:symbolize=1:malloc_context_size=2}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}


failed=0
printf '%-20s %12s %10s %8s %s\n' target executions exec/s crashes log
for t in "${targets[@]}"; do
  dir=$work/$t
  mkdir -p "$dir/corpus" "$dir/crashes"
  cp -n fuzz/corpus/"$t"/* "$dir/corpus/" 2>/dev/null || true
  # libFuzzer also keeps the inputs that once took over 10 s (slow-unit-*); on a loaded machine those
  # are mostly pauses of the process, so they are not counted as crashes (replay one to tell).
  before=$(find "$dir/crashes" -type f ! -name 'slow-unit-*' ! -name '*.txt' | wc -l)
  touch "$dir/log.start"
  status=0
  options=(-max_total_time="$seconds" -max_len=4096 -timeout=30 -rss_limit_mb=3072 -print_final_stats=1
    -artifact_prefix="$dir/crashes/")
  workers=${FUZZ_WORKERS:-1}
  if [ "$workers" -gt 1 ]; then
    # libFuzzer's own parallel runs: every process writes <dir>/fuzz-<k>.log and shares the corpus.
    runs=-1
    [ -z "${FUZZ_RUNS:-}" ] || runs=$(( (FUZZ_RUNS + workers - 1) / workers ))
    rm -f "$dir"/fuzz-*.log
    (cd "$dir" && "$root/$build/fuzz/fuzz_$t" "${options[@]}" -runs="$runs" -jobs="$workers" -workers="$workers" \
      corpus) >"$dir/log" 2>&1 || status=$?
    logs=("$dir"/fuzz-*.log)
  else
    "$build/fuzz/fuzz_$t" "${options[@]}" -runs="${FUZZ_RUNS:--1}" "$dir/corpus" >"$dir/log" 2>&1 || status=$?
    logs=("$dir/log")
  fi
  execs=$(cat "${logs[@]}" | sed -n 's/^stat::number_of_executed_units: *//p' | awk '{s += $1} END {if (NR) print s}')
  rate=$(cat "${logs[@]}" | sed -n 's/^stat::average_exec_per_sec: *//p' | awk '{s += $1} END {if (NR) print s}')
  for crash in $(find "$dir/crashes" -type f ! -name 'slow-unit-*' ! -name '*.txt' -newer "$dir/log.start"); do
    ASAN_OPTIONS=detect_leaks=1:symbolize=1:malloc_context_size=30:fast_unwind_on_malloc=0 \
      "$build/fuzz/fuzz_$t" "$crash" >"$crash.txt" 2>&1 || true
  done
  crashes=$(( $(find "$dir/crashes" -type f ! -name 'slow-unit-*' ! -name '*.txt' | wc -l) - before ))
  if [ "$status" -ne 0 ] && [ "$crashes" -eq 0 ]; then crashes=1; fi
  printf '%-20s %12s %10s %8s %s\n' "$t" "${execs:-?}" "${rate:-?}" "$crashes" "${dir#$root/}/log"
  [ "$crashes" -eq 0 ] || failed=1

  if [ "${FUZZ_MERGE:-0}" = 1 ] && [ "$crashes" -eq 0 ]; then
    merged=$dir/merged
    rm -rf "$merged"
    mkdir -p "$merged"
    cp fuzz/corpus/"$t"/* "$merged/"
    "$build/fuzz/fuzz_$t" -merge=1 -max_len=4096 "$merged" "$dir/corpus" >"$dir/merge.log" 2>&1
    files=$(find "$merged" -type f | wc -l)
    large=$(find "$merged" -type f -size +4k | wc -l)
    if [ "$files" -le 40 ] && [ "$large" -eq 0 ]; then
      cp -n "$merged"/* fuzz/corpus/"$t"/
      echo "  merged into fuzz/corpus/$t: $files files"
    else
      echo "  not merged: the corpus would hold $files files ($large over 4 KiB)"
    fi
  fi
done
exit $failed
