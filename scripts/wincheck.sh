#!/usr/bin/env bash
# Compiles the given sources for Windows without linking (a quick check while writing Windows code):
#   scripts/wincheck.sh path/to/file.cpp ...
# Needs the unpacked prefix (scripts/build-windows.sh unpacks it).
set -euo pipefail
cd "$(dirname "$0")/.."
P=${TUBRIKA_WIN_PREFIX:-$HOME/.cache/tubrika/tubrika-mingw}
inc=(-isystem "$P/include")
for m in QtCore QtGui QtWidgets QtNetwork QtTest QtSerialPort QtPrintSupport; do inc+=(-isystem "$P/include/$m"); done
# A test includes its moc output, which only the build makes; an empty one stands in.
mocs=$(mktemp -d)
trap 'rm -rf "$mocs"' EXIT
for f in "$@"; do
  base=$(basename "$f" .cpp)
  : >"$mocs/$base.moc"
  x86_64-w64-mingw32-g++-posix -iquote "$mocs" -std=c++17 -fsyntax-only -Wall -Wextra -Wpedantic -Werror \
    -DUNICODE -D_UNICODE -DWIN32 -DMINGW_HAS_SECURE_API=1 -DQT_NO_DEBUG "${inc[@]}" -I. "$f"
done
