#!/usr/bin/env bash
# Installs the Debian 12 packages needed to build, run and test Tubrika (as root, or through sudo).
set -euo pipefail

PACKAGES=(
  cmake ninja-build g++ pkg-config git
  qt6-base-dev qt6-base-dev-tools qt6-serialport-dev qt6-translations-l10n libgl-dev
  libqrcodegencpp-dev libmariadb-dev libbenchmark-dev
  mariadb-server mariadb-client
  cups cups-client cups-bsd libcups2-dev
  socat xvfb xauth fonts-noto-cjk imagemagick poppler-utils zbar-tools
  dpkg-dev file lintian desktop-file-utils
  libssl-dev openssl procps
  clang libclang-rt-14-dev
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=()
if [ "$(id -u)" -ne 0 ]; then
  SUDO=(sudo)
fi
echo "Installing: ${missing[*]}"
"${SUDO[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${SUDO[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
