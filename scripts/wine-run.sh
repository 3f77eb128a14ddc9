#!/usr/bin/env bash
# Runs a Windows program of the cross build under Wine, as CTest does for the Windows tests:
#   scripts/wine-run.sh program.exe [arguments...]
#   scripts/wine-run.sh --start | --stop     make the prefix and keep its server running / stop it
# The Wine prefix is $WINEPREFIX (default: wine/ in the build folder the program is in, made on first
# use); the Windows libraries come from $TUBRIKA_WIN_PREFIX, the offscreen platform draws the windows.
set -euo pipefail
program=$1
shift
here=$(cd "$(dirname "$0")/.." && pwd)
case "$program" in
  --start|--stop) build=$(pwd) ;;
  *) build=$(cd "$(dirname "$program")" && pwd) ;;
esac
while [ "$build" != / ] && [ ! -f "$build/CMakeCache.txt" ]; do build=$(dirname "$build"); done
export TUBRIKA_WIN_PREFIX=${TUBRIKA_WIN_PREFIX:-$(sed -n 's/^TUBRIKA_WIN_PREFIX:[A-Z]*=//p' "$build/CMakeCache.txt" 2>/dev/null)}
export TUBRIKA_WIN_PREFIX=${TUBRIKA_WIN_PREFIX:-$HOME/.cache/tubrika/tubrika-mingw}
wine=${TUBRIKA_WINE:-$(source "$here/scripts/windows-env.sh"; tubrika_wine_program)}
if [ -z "$wine" ]; then
  echo "wine-run: Wine is not installed (Debian package wine64)" >&2
  exit 127
fi
export WINEPREFIX=${WINEPREFIX:-$build/wine}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
export WINEPATH="$TUBRIKA_WIN_PREFIX/bin"
# Wine passes no QT_ variable of the Unix environment on, only the WINE-prefixed name of it.
export WINEQT_PLUGIN_PATH="$TUBRIKA_WIN_PREFIX/plugins"
export WINEQT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
# The offscreen platform of Windows reads its fonts from a folder: the CJK font the labels are drawn with.
export WINEQT_QPA_FONTDIR=${TUBRIKA_WINE_FONTDIR:-/usr/share/fonts/opentype/noto}
wineserver=$(dirname "$wine")/wineserver
# Wine maps COM1, COM2 ... to the host's serial devices (/dev/ttyS*, ttyUSB*, ttyACM*): its mount
# manager makes the links comN -> /dev/... in dosdevices/ whenever the server starts, and a program
# that opens COMn opens the host device through the link (one that blocks on open holds the test).
# HKLM\Software\Wine\Ports cannot stop that (a COMn set to nothing there only moves the host
# device up to the next number, COM256 at most, and adds a port that leads nowhere), so the links
# are removed once the server runs and again before each program. A test maps what it needs itself.
remove_com_links() {
  find "$WINEPREFIX/dosdevices" -maxdepth 1 -iname 'com[0-9]*' -type l -delete 2>/dev/null || true
}
case "$program" in
  --start)
    mkdir -p "$WINEPREFIX"
    # Its exit status says little on a first start (it reports what it could not set up, such as
    # the .NET and HTML runtimes, which are not used); the prefix's registry says it is made.
    "$wine" wineboot --init </dev/null >/dev/null 2>&1 || true
    # No display: Wine's null graphics driver still gives the programs their (hidden) windows.
    "$wine" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
    "$wineserver" -k 2>/dev/null || true
    # Every run starts with empty logs in the per-user folders, as test_logs_reset does for the Linux
    # tests: a log left by earlier runs at its cap drops its oldest lines and the tests' marks in it.
    find "$WINEPREFIX/drive_c/users" -path '*/AppData/Local/Zemrath*' -name '*.log' -delete 2>/dev/null || true
    # The server stays between the tests (each start would otherwise pay for it).
    # Nothing that stays may hold the caller's output open (CTest waits for it to close).
    "$wineserver" -p </dev/null >/dev/null 2>&1 || true
    "$wine" cmd /c ver </dev/null >/dev/null 2>&1 ||
      { echo "wine-run: the Wine prefix $WINEPREFIX does not run programs" >&2; exit 1; }
    remove_com_links
    exit 0 ;;
  --stop)
    "$wineserver" -k 2>/dev/null || true
    exit 0 ;;
esac
# A test that prints names the private CUPS: Wine's spooler lists its queues as Windows printers. libcups
# reads the server from the Unix environment, which the Windows program cannot set for it.
if [ -n "${TUBRIKA_WINE_CUPS:-}" ] && [ -f "$TUBRIKA_WINE_CUPS/env" ]; then
  # shellcheck disable=SC1091
  source "$TUBRIKA_WINE_CUPS/env"
fi
[ -f "$WINEPREFIX/system.reg" ] || { mkdir -p "$WINEPREFIX"; "$wine" wineboot --init </dev/null >/dev/null 2>&1 || true; }
remove_com_links
case "$(basename "$program")" in
  test_*.exe)
    # Under Wine a Qt program's standard output does not reach a Unix pipe (Qt sees no console and
    # reports elsewhere); a test writes its report to a file, shown when it ends.
    report=$(mktemp "${TMPDIR:-/tmp}/tubrika-wine-test.XXXXXX")
    # winepath has been seen to print nothing now and then; the test would then get "-o ,txt" and
    # stop on its arguments. The prefix's drive Z: is the Unix root, so the name is known anyway.
    winreport=$("$wine" winepath -w "$report" 2>/dev/null || true)
    [ -n "$winreport" ] || winreport="Z:${report//\//\\}"
    rc=0
    "$wine" "$program" "$@" -o "$winreport,txt" || rc=$?
    if [ "$rc" -ne 0 ] && [ ! -s "$report" ]; then
      # The program failed before its test framework wrote a line: it never got to its tests (seen
      # now and then under load: 0.2 s and not a word, Wine's own messages being off). One more
      # start, with Wine's error messages on, tells a start-up fault (it fails again, and says why)
      # from a lost start.
      echo "wine-run: $(basename "$program") ended with exit code $rc before writing its report; starting it once more" >&2
      rc=0
      WINEDEBUG=err+all "$wine" "$program" "$@" -o "$winreport,txt" || rc=$?
    fi
    cat "$report"
    rm -f "$report"
    exit "$rc" ;;
esac
exec "$wine" "$program" "$@"
