#!/usr/bin/env bash
# While scripts/demo.sh runs: builds the program with a later version text, signs it with this build
# tree's release key and uploads it to the demo's software library, as a mill's release would be.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD_DIR=${BUILD_DIR:-build}
DEMO=$ROOT/.demo
if [ ! -f "$DEMO/softlib/softlib.cnf" ]; then
  echo "the demo's software library is not running: start scripts/demo.sh first" >&2
  exit 1
fi
# The later version is the time the build was configured; configure now for a fresh one.
cmake -S . -B "$BUILD_DIR" >/dev/null
cmake --build "$BUILD_DIR" --target Tubrika-next tubrika-release -j"$(nproc)"
VERSION=$(cat "$BUILD_DIR/next/VERSION")
TUBRIKA_SOFTLIB_CNF=$DEMO/softlib/softlib.cnf TUBRIKA_RELEASE_KEY=$BUILD_DIR/release-keys/release.key \
  "$BUILD_DIR/update/tubrika-release" upload "$BUILD_DIR/next/Tubrika" --version "$VERSION"
echo "Uploaded version $VERSION: the running demo offers it within a minute."
