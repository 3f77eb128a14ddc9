#!/usr/bin/env bash
# The Windows installer, as a workstation gets it, under Wine in a fresh prefix: a silent install
# (/S) for the user, its layout and Start-menu entry, the installed batch tool run from the installed
# folder alone (its own libraries and plugins, nothing of the build), its PDF's QR symbols decoded and
# compared with the Linux build's for the same labels, then a silent uninstall that removes the
# programs and leaves the per-user folder alone.
#
#   test_windows_installer.sh <TubrikaSetup-x.y.z.exe> <Linux build dir> <Windows build dir>
set -euo pipefail
INSTALLER=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
LINUX_BUILD=$(cd "$2" && pwd)
WINDOWS_BUILD=$(cd "$3" && pwd)
SOURCE=$(cd "$(dirname "$0")/../.." && pwd)
source "$SOURCE/scripts/windows-env.sh"
WINE=$(tubrika_wine_program)
WINESERVER=$(dirname "$WINE")/wineserver
WORK=$(mktemp -d "${TMPDIR:-/tmp}/tubrika-installer.XXXXXX")
export WINEPREFIX=$WORK/wine WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
unset WINEPATH QT_PLUGIN_PATH DISPLAY
cleanup() {
  "$WINESERVER" -k 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

echo "installer: $(basename "$INSTALLER"), $(du -k "$INSTALLER" | cut -f1) KiB"
mkdir -p "$WINEPREFIX"
"$WINE" wineboot --init >/dev/null 2>&1 || true
# No display here: Wine's null graphics driver gives the programs their (hidden) windows.
"$WINE" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
"$WINESERVER" -k 2>/dev/null || true

# --- silent install ---------------------------------------------------------------------------------
"$WINE" "$INSTALLER" /S >>"$WORK/wine.log" 2>&1 || fail "the silent install ended with an error"
"$WINESERVER" -w
users=$WINEPREFIX/drive_c/users
instdir=$(find "$users" -type d -path '*/AppData/Local/Programs/Tubrika' | head -n1)
[ -n "$instdir" ] || { find "$users" -maxdepth 6 >&2; echo "FAIL: nothing installed under AppData/Local/Programs" >&2; exit 1; }
for file in Tubrika.exe tubrika-print-batch.exe Uninstall.exe tubrika.ico Qt6Core.dll Qt6Gui.dll Qt6Widgets.dll \
    Qt6PrintSupport.dll Qt6SerialPort.dll Qt6Network.dll libmariadb.dll libstdc++-6.dll libgcc_s_seh-1.dll \
    libwinpthread-1.dll platforms/qwindows.dll platforms/qoffscreen.dll styles/qwindowsvistastyle.dll doc/README.md; do
  [ -f "$instdir/$file" ] || fail "not installed: $file"
done
[ -n "$(find "$users" -path '*/Start Menu/Programs/Tubrika/Tubrika 纸管内标签.lnk')" ] || fail "no Start-menu entry"
headers() { x86_64-w64-mingw32-objdump -p -h "$1" 2>/dev/null || true; }
grep -q 'Subsystem.*(Windows GUI)' <<<"$(headers "$instdir/Tubrika.exe")" || fail "Tubrika.exe is not a Windows GUI program"
grep -q 'Subsystem.*(Windows CUI)' <<<"$(headers "$instdir/tubrika-print-batch.exe")" ||
  fail "tubrika-print-batch.exe is not a console program"
grep -q '\.rsrc' <<<"$(headers "$instdir/Tubrika.exe")" || fail "Tubrika.exe has no resources (icon, version)"

# --- the installed batch tool, from the installed folder alone --------------------------------------
win_pdf=$WORK/windows.pdf
"$WINE" "$instdir/tubrika-print-batch.exe" --demo 12 --pdf "$("$WINE" winepath -w "$win_pdf" 2>/dev/null)" \
  >"$WORK/batch.out" 2>&1 || { cat "$WORK/batch.out" >&2; fail "the installed tubrika-print-batch ended with an error"; }
QT_QPA_PLATFORM=offscreen "$LINUX_BUILD/label/tubrika-print-batch" --demo 12 --pdf "$WORK/linux.pdf" 2>/dev/null ||
  fail "the Linux tubrika-print-batch ended with an error"
symbols() { # pdf -> the decoded symbols, one line each (their data as zbarimg gives it, in base64)
  rm -rf "$WORK/pages"
  mkdir -p "$WORK/pages"
  pdftoppm -r 300 -gray -png "$1" "$WORK/pages/p" 2>/dev/null
  local page
  for page in "$WORK"/pages/p*.png; do
    zbarimg -q --xml "$page" 2>/dev/null | tr -d '\n' | grep -o '<data[^>]*><!\[CDATA\[[^]]*\]\]></data>' || true
  done
}
if [ -s "$win_pdf" ]; then
  pages=$(pdfinfo "$win_pdf" | awk '/^Pages:/ {print $2}')
  [ "$pages" = 2 ] || fail "12 labels on 3x2 sheets gave $pages pages, not 2"
  win_symbols=$(symbols "$win_pdf")
  linux_symbols=$(symbols "$WORK/linux.pdf")
  count=$(grep -c '<data' <<<"$win_symbols" || true)
  [ "$count" = 12 ] || fail "$count QR symbols decoded in the Windows PDF, not 12"
  [ "$(sort <<<"$win_symbols")" = "$(sort <<<"$linux_symbols")" ] ||
    fail "the Windows PDF's QR symbols differ from the Linux build's for the same labels"
  echo "batch tool: $pages pages, $count QR symbols decoded, the same texts as the Linux build's"
else
  fail "the installed tubrika-print-batch wrote no PDF"
fi

# --- the installed program: starts, reports the unreachable database, ends at log-off in order -----
userdata=$(dirname "$(dirname "$instdir")")/Zemrath特种纤维有限公司/Tubrika
port=
for _ in $(seq 1 100); do
  port=$((20000 + RANDOM % 40000))
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || break
done
printf '[tubrika-erp]\nhost=127.0.0.1\nport=%s\n' "$port" >"$WORK/dead.cnf"
TUBRIKA_ERP_CNF=$WORK/dead.cnf "$WINE" "$instdir/Tubrika.exe" >>"$WORK/wine.log" 2>&1 &
program=$!
log=$userdata/Tubrika.log
for _ in $(seq 1 300); do
  grep -qa "连接失败" "$log" 2>/dev/null && break
  kill -0 "$program" 2>/dev/null || break
  sleep 0.1
done
grep -qa ">>>程序开始运行 " "$log" 2>/dev/null || fail "the installed program did not start (no log line)"
grep -qa "连接失败" "$log" 2>/dev/null || fail "the installed program does not report the unreachable database"
"$WINE" "$WINDOWS_BUILD/tests/windows/session_end.exe" >>"$WORK/wine.log" 2>&1 ||
  fail "the installed program has no session window"
for _ in $(seq 1 150); do
  kill -0 "$program" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$program" 2>/dev/null; then
  fail "the installed program is still running after the end of the session"
  kill "$program" 2>/dev/null || true
fi
wait "$program" 2>/dev/null || true
grep -qa "<<<程序结束运行 " "$log" 2>/dev/null || fail "at log-off the log got no closing line"
[ -f "$userdata/Tubrika.cfg" ] || fail "at log-off the configuration was not written"

# --- silent uninstall ------------------------------------------------------------------------------
"$WINE" "$instdir/Uninstall.exe" /S >>"$WORK/wine.log" 2>&1 || fail "the silent uninstall ended with an error"
"$WINESERVER" -w
# The uninstaller copies itself to the temporary folder and runs from there: wait for it to finish.
for _ in $(seq 1 100); do
  [ -e "$instdir" ] || break
  sleep 0.2
done
[ ! -e "$instdir" ] || fail "left behind after uninstall: $(find "$instdir" | tr '\n' ' ')"
[ -z "$(find "$users" -path '*/Start Menu/Programs/Tubrika*')" ] || fail "the Start-menu entry is left behind"
[ -f "$userdata/Tubrika.cfg" ] || fail "the uninstaller removed the per-user folder"

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) of the Windows installer failed" >&2
  exit 1
fi
echo "Windows installer: all checks passed"
