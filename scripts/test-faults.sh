#!/usr/bin/env bash
# Builds Tubrika and its tests into build/ (or $BUILD_DIR) and runs the fault and load tests, every
# test with the CTest label "faults": among them the ERP connection and the print record under real
# database errors at each statement, the server killed and restarted under the program, the batch
# loader through an outage, and eight stations at once on shared machines (also labelled "load"; it
# prints its figures). Extra arguments go to ctest, e.g. -L load for the stations alone:
#   TUBRIKA_STATIONS_SECONDS=120 scripts/test-faults.sh -L load    the stations for longer
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
scripts/install-deps.sh
scripts/build.sh
cd "$BUILD_DIR"
unset DISPLAY
# --verbose shows the load test's figures.
ctest --output-on-failure --timeout 600 -L faults --verbose "$@"
