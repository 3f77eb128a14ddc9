#!/usr/bin/env bash
# Installs what is needed, builds, and runs the whole test suite. The tests start their own
# services (database, printer queue, scale ptys) on private ports and folders.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
BUILD_DIR=${BUILD_DIR:-build}
cd "$BUILD_DIR"
unset DISPLAY
ctest --output-on-failure --timeout 600 -j"$(nproc)" "$@"
