#!/usr/bin/env bash
# Installs what is needed, builds, starts the demo services and runs the program against them.
# The services stop when the program ends. The demo keeps its own per-user folder under .demo/.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
scripts/install-deps.sh
scripts/build.sh
BUILD_DIR=${BUILD_DIR:-build}

DEMO=$ROOT/.demo
mkdir -p "$DEMO/home" "$DEMO/run"
chmod 700 "$DEMO/run"
export HOME=$DEMO/home XDG_DATA_HOME=$DEMO/home/.local/share XDG_RUNTIME_DIR=$DEMO/run

started=()
stop_services() {
  for svc in "${started[@]}"; do
    if [ "$svc" = mariadb-softlib ]; then
      "$ROOT/scripts/services/mariadb.sh" stop "$DEMO/softlib" || true
    else
      "$ROOT/scripts/services/$svc.sh" stop "$DEMO/$svc" || true
    fi
  done
}
trap stop_services EXIT

# Every service script starts its demo instance and leaves an env file for the program.
for script in scripts/services/*.sh; do
  [ -e "$script" ] || continue
  svc=$(basename "$script" .sh)
  "$script" start "$DEMO/$svc" --demo
  started+=("$svc")
  # shellcheck disable=SC1090
  [ -f "$DEMO/$svc/env" ] && . "$DEMO/$svc/env"
done
# The software library the workstations upgrade from: a second server, on the library's port 33306.
scripts/services/mariadb.sh start "$DEMO/softlib" --demo --softlib
started+=(mariadb-softlib)
# shellcheck disable=SC1091
. "$DEMO/softlib/env"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display: starting the program offscreen (set DISPLAY to see its window)." >&2
  export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
fi

# The program runs from a copy of its own, as on a workstation: an upgrade replaces that copy,
# never the build.
mkdir -p "$DEMO/bin"
install -m 755 "$BUILD_DIR/program/Tubrika" "$DEMO/bin/Tubrika"

PDF=$(cat "$DEMO/cups/output")
cat <<MSG

Demo services are up:
  ERP database  127.0.0.1:$(cat "$DEMO/mariadb/port") (vivizi, stand-in data)
  label printer $(cat "$DEMO/cups/printer") -> $PDF
  bench scale   $(cat "$DEMO/scale/port") (a simulator weighs four tubes over and over)
  software lib  127.0.0.1:$(cat "$DEMO/softlib/port") (software_lib, for upgrades)

On the first run the print settings open: choose the printer $(cat "$DEMO/cups/printer") and press 确定.
Then type a machine number (8003: 256 spindles, 8005: 312, 8001: 192) and press Enter; the weighing
dialog reads the simulated scale by itself. Press 打印 and give an operator name.
On the 倒筒机 page, type a rewound batch (DT230613-01) into 批号 and press Enter.
To try a print service that hangs, stop it from another terminal while you press 打印:
  kill -STOP \$(cat $DEMO/cups/cupsd.pid)   # ... and kill -CONT \$(cat $DEMO/cups/cupsd.pid) to let it go on
The window says 正在等待打印服务…… and keeps answering; after 10 s without an answer the print ends with
a message, and nothing is recorded for it.
To try an upgrade, run scripts/demo-release.sh in another terminal: it builds a later version, signs
it and uploads it; within a minute 发现新版本，点击升级 blinks, and pressing it restarts the program in
the new version (its caption shows the version).

MSG
rc=0
"$DEMO/bin/Tubrika" "$@" || rc=$?
# After an upgrade the hand-off and then the new version run on: the services stay until they end.
while pgrep -u "$(id -u)" -f "^$DEMO/(bin|home)/.*Tubrika" >/dev/null; do
  sleep 1
done

echo
if [ -s "$PDF" ]; then
  echo "Last print job: $PDF ($(pdfinfo "$PDF" 2>/dev/null | awk '/^Pages:/ {print $2}') pages)"
fi
echo "Print records in yt_inside_labels:"
mariadb --defaults-file="$DEMO/mariadb/root.cnf" vivizi --table -e \
  "SELECT rec_id, rec_time, worker_name, machine_num, cy_no, spindles, spindles_text, stat_include
   FROM yt_inside_labels ORDER BY rec_id DESC LIMIT 10" || true
exit $rc
