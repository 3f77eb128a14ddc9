#!/usr/bin/env bash
# Builds the Debian package of Tubrika and checks it with lintian. Installs what is needed first (as
# root, or through sudo). The package lands in build-package/packages/ (or $BUILD_DIR/packages/);
# install it on a workstation with:  sudo apt install ./tubrika_<version>_<arch>.deb
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
BUILD_DIR=${BUILD_DIR:-build-package}
OUT=$PWD/$BUILD_DIR/packages

# Debian's own compiler and linker flags, hardening included; the programs alone, no tests.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=None -DBUILD_TESTING=OFF \
  -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" >/dev/null
cmake --build "$BUILD_DIR" -j"$(nproc)"

rm -rf "$OUT"
(cd "$BUILD_DIR" && cpack -G DEB -B "$OUT" >/dev/null)
deb=$(ls "$OUT"/tubrika_*.deb)
# Errors fail the build; warnings and notes are shown.
rc=0
lintian --fail-on error --display-info "$deb" >"$OUT/lintian.txt" 2>&1 || rc=$?
grep -v '^running with root privileges' "$OUT/lintian.txt" || true
[ "$rc" -eq 0 ] || { echo "lintian reports errors in $deb" >&2; exit 1; }
echo "$deb"
