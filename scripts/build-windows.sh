#!/usr/bin/env bash
# Cross-builds Tubrika for 64-bit Windows into build-windows/ (or $BUILD_DIR): the programs and the
# tests that run under Wine.
#
# The Windows libraries (Qt, Connector/C, libcrypto, qrcodegen) come as one prebuilt prefix archive,
# unpacked once outside the source tree. Where the archive is looked for, in this order:
# $TUBRIKA_WIN_ARCHIVE, ../shared/windows/ beside the source tree, /work/shared/windows/.
# Where it is unpacked: $TUBRIKA_WIN_PREFIX (default ~/.cache/tubrika/tubrika-mingw).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/windows-env.sh

tubrika_win_install_packages g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 zstd qt6-base-dev-tools \
  openssl
tubrika_win_unpack_prefix

BUILD_DIR=${BUILD_DIR:-build-windows}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-Release} \
  -DCMAKE_TOOLCHAIN_FILE="$TUBRIKA_WIN_TOOLCHAIN" -DTUBRIKA_WIN_PREFIX="$TUBRIKA_WIN_PREFIX" \
  -DTUBRIKA_WINE="$(tubrika_wine_program)" >/dev/null
cmake --build "$BUILD_DIR" -j"$(nproc)"
