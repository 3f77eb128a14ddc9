#!/usr/bin/env bash
# Builds Tubrika and its tests with AddressSanitizer, UndefinedBehaviorSanitizer and LeakSanitizer
# into build-asan/ (or $BUILD_DIR) and runs the whole test suite there: an invalid memory access, a
# leak or undefined behaviour in a test or in any program a test starts fails the run.
# Extra arguments go to ctest (e.g. -R test_erp_dm).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
BUILD_DIR=${BUILD_DIR:-build-asan}
scripts/install-deps.sh

# -Og keeps the stacks exact and builds in about half the time of -O2 with the sanitizers; the
# benchmarks are never run by the tests, so they are not built here.
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-Og -g -DNDEBUG" \
  -DTUBRIKA_SANITIZE=address,undefined -DTUBRIKA_BENCH=OFF >/dev/null
cmake --build "$BUILD_DIR" -j"$(nproc)"
BUILD=$(cd "$BUILD_DIR" && pwd)

# Every report also goes to a file of its own: programs that the tests start and stop (the station,
# the batch tool, the scale simulator, the upgrade probes) report there even when their output or
# exit status is not looked at.
REPORTS=$BUILD/sanitizer-reports
rm -rf "$REPORTS"
mkdir -p "$REPORTS"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:check_initialization_order=1:strict_init_order=1:detect_stack_use_after_return=1:log_path=$REPORTS/asan:log_exe_name=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$REPORTS/ubsan:log_exe_name=1"
export LSAN_OPTIONS="suppressions=$ROOT/tests/sanitizers/lsan.supp:print_suppressions=0"

# Left out, with the reason:
#   test_package: builds and installs the Debian package of the tree; a sanitizer build is not what
#                 is shipped (its programs need the sanitizer runtimes), and every program it
#                 packages is run by the other tests.
EXCLUDE='^(test_package)$'

status=0
(cd "$BUILD" && unset DISPLAY && ctest --output-on-failure --timeout 900 -j"$(nproc)" -E "$EXCLUDE" "$@") ||
  status=$?

if [ -n "$(ls -A "$REPORTS")" ]; then
  for report in "$REPORTS"/*; do
    echo "=== $report"
    cat "$report"
  done
  echo "FAIL: sanitizer reports in $REPORTS" >&2
  status=1
fi
exit "$status"
