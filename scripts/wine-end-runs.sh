#!/usr/bin/env bash
# Runs the Windows program under Wine on a private ERP and software library, each time for a while
# (the ERP worker, the loader and the software library's thread at work), then ends it by a log-off
# (WM_QUERYENDSESSION, WM_ENDSESSION) or by closing its window, and checks every end: exit code 0
# and the log's closing line.
#   scripts/wine-end-runs.sh [runs of each end, default 20] [seconds before the end, default 65]
# Uses the cross build in build-windows/ (or $BUILD_DIR), a Wine prefix of its own and Qt's Windows
# platform (its windows exist for Wine's null display driver). Exit code 0 when every end was clean.
set -uo pipefail
cd "$(dirname "$0")/.."
here=$(pwd)
RUNS=${1:-20}
SECONDS_BEFORE_END=${2:-65}
BUILD_DIR=$(cd "${BUILD_DIR:-build-windows}" && pwd)
program=$BUILD_DIR/program/Tubrika.exe
ender=$BUILD_DIR/tests/windows/session_end.exe
[ -f "$program" ] && [ -f "$ender" ] || { echo "wine-end-runs: build the Windows programs first (scripts/build-windows.sh)" >&2; exit 2; }
work=${TUBRIKA_END_RUNS_DIR:-$BUILD_DIR/end-runs}
rm -rf "$work"
mkdir -p "$work"
export WINEPREFIX=$work/wine
export QT_QPA_PLATFORM=windows
services=$work/services
stop_all() {
  "$here/scripts/wine-run.sh" --stop >/dev/null 2>&1 || true
  scripts/services/mariadb.sh stop "$services/mariadb" >/dev/null 2>&1 || true
  scripts/services/mariadb.sh stop "$services/softlib" --softlib >/dev/null 2>&1 || true
}
trap stop_all EXIT
scripts/services/mariadb.sh start "$services/mariadb" >"$work/services.log" 2>&1 &&
  scripts/services/mariadb.sh start "$services/softlib" --softlib >>"$work/services.log" 2>&1 ||
  { cat "$work/services.log" >&2; echo "wine-end-runs: the private MariaDB did not start" >&2; exit 2; }
"$here/scripts/wine-run.sh" --start || exit 2
wine=$(source scripts/windows-env.sh; tubrika_wine_program)
# A crashed program is taken over by Wine's debugger, which then waits: a run that does not end in
# time is counted as failed, and the debuggers of this prefix are ended by their process ids.
end_debuggers() {
  local p found=1
  for p in $(pgrep -x winedbg 2>/dev/null); do
    if tr '\0' '\n' <"/proc/$p/environ" 2>/dev/null | grep -qx "WINEPREFIX=$WINEPREFIX"; then
      kill "$p" 2>/dev/null
      found=0
    fi
  done
  return $found
}
userdata=$(ls -d "$WINEPREFIX"/drive_c/users/*/AppData/Local 2>/dev/null | head -1)/Zemrath特种纤维有限公司/Tubrika
export TUBRIKA_ERP_CNF=$services/mariadb/erp.cnf
export TUBRIKA_SOFTLIB_CNF=$services/softlib/softlib.cnf

# A station that has been set up: the dialogs of the first run (printer, scale port) stay shut.
mkdir -p "$userdata"
printf '打印设置.打印机=Label Printer\r\n称重设置.通信.串口=COM3\r\n' >"$userdata/Tubrika.cfg"

clean=0
failed=0
for kind in logoff close; do
  for run in $(seq 1 "$RUNS"); do
    rm -f "$userdata/Tubrika.log"
    started=$(date +%s)
    "$here/scripts/wine-run.sh" "$program" >>"$work/wine.log" 2>&1 &
    pid=$!
    for _ in $(seq 1 300); do
      grep -qa "数据库\[ErpDB\]已连接" "$userdata/Tubrika.log" 2>/dev/null && break
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    connected=no
    grep -qa "数据库\[ErpDB\]已连接" "$userdata/Tubrika.log" 2>/dev/null && connected=yes
    while [ $(( $(date +%s) - started )) -lt "$SECONDS_BEFORE_END" ] && kill -0 "$pid" 2>/dev/null; do sleep 1; done
    if [ "$kind" = logoff ]; then
      "$wine" "$ender" >>"$work/wine.log" 2>&1
    else
      # As the operator does: a dialog of the first run in front is closed first, then the window.
      for _ in $(seq 1 10); do
        "$wine" "$ender" --close >>"$work/wine.log" 2>&1 || break
        sleep 1
        kill -0 "$pid" 2>/dev/null || break
      done
    fi
    for _ in $(seq 1 200); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null; then
      rc=hung
      end_debuggers && rc=crashed
      kill "$pid" 2>/dev/null
      wait "$pid" 2>/dev/null
    else
      wait "$pid"
      rc=$?
    fi
    closing=no
    grep -qa "<<<程序结束运行 " "$userdata/Tubrika.log" 2>/dev/null && closing=yes
    library=no
    grep -qa "数据库\[SoftLibDB\]已连接" "$userdata/Tubrika.log" 2>/dev/null && library=yes
    seconds=$(( $(date +%s) - started ))
    if [ "$rc" = 0 ] && [ "$closing" = yes ] && [ "$connected" = yes ]; then
      clean=$((clean + 1))
      verdict=clean
    else
      failed=$((failed + 1))
      verdict=FAILED
      cp "$userdata/Tubrika.log" "$work/$kind-$run.log" 2>/dev/null || true
    fi
    echo "$kind $run: $verdict (exit code $rc, closing line $closing, ERP connected $connected, software library connected $library, ${seconds} s)"
  done
done
echo "wine-end-runs: $clean clean ends, $failed failed, of $((2 * RUNS)) ($SECONDS_BEFORE_END s before each end)"
[ "$failed" -eq 0 ]
