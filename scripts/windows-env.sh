# Shared by the Windows scripts (sourced): packages, the prebuilt prefix, Wine.

TUBRIKA_SOURCE_DIR=$(pwd)

tubrika_win_install_packages() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  echo "Installing: ${missing[*]}"
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

tubrika_win_archive() {
  local candidate
  for candidate in "${TUBRIKA_WIN_ARCHIVE:-}" \
      "$TUBRIKA_SOURCE_DIR/../shared/windows/tubrika-mingw-prefix.tar.zst" \
      /work/shared/windows/tubrika-mingw-prefix.tar.zst; do
    if [ -n "$candidate" ] && [ -f "$candidate" ]; then
      echo "$candidate"
      return 0
    fi
  done
  echo "The Windows prefix archive (tubrika-mingw-prefix.tar.zst) was not found; set TUBRIKA_WIN_ARCHIVE." >&2
  return 1
}

# Unpacks the archive into $TUBRIKA_WIN_PREFIX unless that copy already comes from the same archive.
tubrika_win_unpack_prefix() {
  local archive sum parent
  archive=$(tubrika_win_archive)
  export TUBRIKA_WIN_PREFIX=${TUBRIKA_WIN_PREFIX:-$HOME/.cache/tubrika/tubrika-mingw}
  TUBRIKA_WIN_TOOLCHAIN=$(dirname "$archive")/mingw-w64.cmake
  export TUBRIKA_WIN_TOOLCHAIN
  sum=$(sha256sum "$archive" | cut -d' ' -f1)
  if [ "$(cat "$TUBRIKA_WIN_PREFIX/.archive-sha256" 2>/dev/null)" = "$sum" ]; then
    return 0
  fi
  parent=$(dirname "$TUBRIKA_WIN_PREFIX")
  mkdir -p "$parent"
  local unpack
  unpack=$(mktemp -d "$parent/.unpack.XXXXXX")
  tar -C "$unpack" -xf "$archive"
  rm -rf "$TUBRIKA_WIN_PREFIX"
  mv "$unpack/tubrika-mingw" "$TUBRIKA_WIN_PREFIX"
  rmdir "$unpack"
  echo "$sum" >"$TUBRIKA_WIN_PREFIX/.archive-sha256"
}

tubrika_wine_program() {
  local p
  for p in /usr/lib/wine/wine64 "$(command -v wine64 2>/dev/null || true)" "$(command -v wine 2>/dev/null || true)"; do
    if [ -n "$p" ] && [ -x "$p" ]; then
      echo "$p"
      return 0
    fi
  done
  echo ""
}
