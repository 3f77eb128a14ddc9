#!/usr/bin/env bash
# Makes the Windows installer TubrikaSetup-<version>.exe from the cross build (build-windows/, or
# $BUILD_DIR), with NSIS: the programs, the Qt and Connector/C libraries and the Qt plugins they load,
# a Start-menu entry and an uninstaller. Prints the installer's path.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/windows-env.sh
BUILD_DIR=${BUILD_DIR:-build-windows}

tubrika_win_install_packages nsis
if [ ! -f "$BUILD_DIR/build.ninja" ] || [ "${TUBRIKA_SKIP_BUILD:-}" != 1 ]; then
  scripts/build-windows.sh >&2
fi

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$BUILD_DIR/CMakeCache.txt")
stage=$(cd "$BUILD_DIR" && pwd)/stage
rm -rf "$stage"
cmake --install "$BUILD_DIR" --prefix "$stage" --strip >/dev/null

# What the installer puts in place and its uninstaller takes away, file by file.
files=$BUILD_DIR/installer-files.nsh
unfiles=$BUILD_DIR/installer-unfiles.nsh
: >"$files"
: >"$unfiles"
while IFS= read -r -d '' path; do
  relative=${path#"$stage"/}
  case "$relative" in
    bin/*) target=${relative#bin/} ;;
    *) target=$relative ;;
  esac
  folder=$(dirname "$target")
  if [ "$folder" = . ]; then
    out='$INSTDIR'
  else
    out="\$INSTDIR\\${folder//\//\\}"
  fi
  printf 'SetOutPath "%s"\nFile "%s"\n' "$out" "$path" >>"$files"
  printf 'Delete "$INSTDIR\\%s"\n' "${target//\//\\}" >>"$unfiles"
done < <(find "$stage" -type f -print0 | sort -z)
echo 'SetOutPath "$INSTDIR"' >>"$files"

out=$(cd "$BUILD_DIR" && pwd)/TubrikaSetup-$version.exe
makensis -V2 -INPUTCHARSET UTF8 -DVERSION="$version" -DSTAGE="$stage" -DFILES="$(cd "$BUILD_DIR" && pwd)/installer-files.nsh" \
  -DUNFILES="$(cd "$BUILD_DIR" && pwd)/installer-unfiles.nsh" -DOUTFILE="$out" packaging/windows/tubrika.nsi >&2
echo "$out"
