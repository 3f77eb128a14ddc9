#!/usr/bin/env bash
# Takes the README's screenshots: the program on a virtual screen (Xvfb) against the demo services,
# driven by xdotool like an operator would: a covering machine typed in and weighed on the simulated
# scale, then the rewinding page with a rewound batch, then the covering page again with the demo's
# ERP server stopped (the station answers from its copy of the day's data). Writes
# docs/main-covering.png, docs/main-rewinding.png and docs/main-offline.png. Needs a build (scripts/build.sh) and the packages of install-deps.sh plus
# xdotool.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD_DIR=${BUILD_DIR:-build}
OUT=${OUT:-$ROOT/docs}
MACHINE=${MACHINE:-8003}
REWOUND=${REWOUND:-DT230613-01}
command -v xdotool >/dev/null || { echo "xdotool is needed (apt-get install xdotool)" >&2; exit 1; }

WORK=$(mktemp -d /tmp/tubrika-shots.XXXXXX)
mkdir -p "$WORK/home" "$WORK/run" "$OUT"
chmod 700 "$WORK/run"
export HOME=$WORK/home XDG_DATA_HOME=$WORK/home/.local/share XDG_RUNTIME_DIR=$WORK/run
export DISPLAY=:${SCREEN:-97}

pids=()
started=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for svc in "${started[@]}"; do "$ROOT/scripts/services/$svc.sh" stop "$WORK/$svc" >/dev/null 2>&1 || true; done
  rm -rf "$WORK"
}
trap cleanup EXIT

Xvfb "$DISPLAY" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)

for svc in mariadb cups scale; do
  "scripts/services/$svc.sh" start "$WORK/$svc" --demo >/dev/null
  started+=("$svc")
  # shellcheck disable=SC1090
  [ -f "$WORK/$svc/env" ] && . "$WORK/$svc/env"
done

# A configured station: printer and paper chosen, so no first-run dialog stands in front.
CFG="$XDG_DATA_HOME/Zemrath特种纤维有限公司/Tubrika/Tubrika.cfg"
{
  printf '打印设置.打印机=%s\r\n' "$(cat "$WORK/cups/printer")"
  printf '打印设置.标签纸.名称=Zemrath内标签纸 100x40\r\n'
  printf '打印设置.标签纸.宽度=99.8\r\n打印设置.标签纸.高度=39.8\r\n'
  printf '打印设置.标签纸.列数=3\r\n打印设置.标签纸.行数=2\r\n'
  printf '打印设置.标签纸.横向间隔=0.2\r\n打印设置.标签纸.纵向间隔=0.2\r\n'
} >>"$CFG"

"$BUILD_DIR/program/Tubrika" >"$WORK/tubrika.out" 2>&1 &
pids+=($!)

window=""
for _ in $(seq 1 100); do
  window=$(xdotool search --name 'ZemrathTubrika' 2>/dev/null | head -n1 || true)
  [ -n "$window" ] && break
  sleep 0.2
done
[ -n "$window" ] || { echo "the main window did not appear" >&2; cat "$WORK/tubrika.out" >&2; exit 1; }
sleep 3 # connected and enabled
# No window manager runs on the virtual screen: give the window the screen and the keyboard by hand.
xdotool windowsize "$window" 1280 800 windowmove "$window" 0 0
xdotool windowfocus --sync "$window"
sleep 1

# Covering machine: the number, Enter; the weighing dialogs close by themselves on a stable reading.
xdotool type --delay 80 "$MACHINE"
xdotool key Return
sleep 1
for _ in $(seq 1 120); do
  sleep 0.5
  [ "$(xdotool search --name '称重' 2>/dev/null | wc -l || true)" -eq 0 ] && break
done
sleep 1
import -display "$DISPLAY" -window root "$OUT/main-covering.png"

# Print it: the print button, an operator's name, and the queue's PDF and the new rows as proof.
xdotool mousemove 415 30 click 1
sleep 1
xdotool type --delay 60 "demo"
xdotool key Return
PDF=$(cat "$WORK/cups/output")
for _ in $(seq 1 60); do
  [ -s "$PDF" ] && break
  sleep 0.5
done
sleep 2
echo "printed: $(pdfinfo "$PDF" 2>/dev/null | awk '/^Pages:/ {print $2}') pages"
mariadb --defaults-file="$WORK/mariadb/root.cnf" vivizi -e \
  "SELECT machine_num, cy_no, spindles, spindles_text, worker_name FROM yt_inside_labels"

# Rewinding page: the page tab, a machine number, then a rewound batch in the batch field (Enter looks
# it up and weighs at once). Positions are those of the window at 1280 x 800.
wait_weighing() {
  for _ in $(seq 1 120); do
    sleep 0.5
    [ "$(xdotool search --name '称重' 2>/dev/null | wc -l || true)" -eq 0 ] && break
  done
  sleep 1
}
xdotool key ctrl+Tab
sleep 1
xdotool mousemove 220 132 click 1
xdotool type --delay 80 "3"
xdotool key Tab
xdotool mousemove 630 188 click 1
xdotool type --delay 80 "$REWOUND"
sleep 0.5
xdotool key Return
wait_weighing
import -display "$DISPLAY" -window root "$OUT/main-rewinding.png"

# Offline: the ERP server stopped (SIGSTOP: it keeps its connections and answers nothing), another
# covering machine typed. The entry waits for the read time-out (15 s), then the day's copy answers
# and the status bar says where the data come from.
xdotool key Escape
sleep 0.5
xdotool mousemove 48 100 click 1
sleep 1
DB_PID=$(cat "$WORK/mariadb/data/mysqld.pid")
kill -STOP "$DB_PID"
xdotool mousemove 183 133 click 1
xdotool key ctrl+a
xdotool type --delay 80 "8005"
xdotool key Return
sleep 16
wait_weighing
import -display "$DISPLAY" -window root "$OUT/main-offline.png"
kill -CONT "$DB_PID"
echo "screenshots in $OUT"
