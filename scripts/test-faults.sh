#!/usr/bin/env bash
# Builds Tubrika and its tests into build/ (or $BUILD_DIR) and runs the fault and load tests of the
# ERP connection and the print record (CTest label "faults"): database errors injected at each
# statement of the print-record write, the server killed and restarted under the program, the batch
# loader through an outage, and eight stations at once on shared machines (label "load", which
# prints its figures). Extra arguments go to ctest (e.g. -L load to run only the stations).
#   TUBRIKA_STATIONS_SECONDS=120 scripts/test-faults.sh -L load    the stations for longer
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
scripts/build.sh
cd "$BUILD_DIR"
unset DISPLAY
# --verbose shows the load test's figures.
ctest --output-on-failure --timeout 600 -L faults --verbose "$@"
