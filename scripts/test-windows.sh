#!/usr/bin/env bash
# The Windows stage: cross-builds Tubrika for Windows (build-windows/, or $BUILD_DIR), runs its tests
# under Wine, then makes the installer and checks it under Wine (silent install, the installed batch
# tool's PDF, uninstall). Extra arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/windows-env.sh
scripts/install-deps.sh
tubrika_win_install_packages wine64 nsis
scripts/build-windows.sh
BUILD_DIR=${BUILD_DIR:-build-windows}

started=$(date +%s)
(
  cd "$BUILD_DIR"
  unset DISPLAY
  # One at a time: the tests share the Wine prefix and with it the per-user folder.
  ctest --output-on-failure --timeout 600 -j1 "$@"
)
echo "Windows tests under Wine: $(( $(date +%s) - started )) s"

installer=$(TUBRIKA_SKIP_BUILD=1 scripts/package-windows.sh)
tests/packaging/test_windows_installer.sh "$installer" "${LINUX_BUILD_DIR:-build}" "$BUILD_DIR"
