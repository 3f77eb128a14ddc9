#!/usr/bin/env bash
# The serial bench scale without hardware: a linked pty pair. The program opens <dir>/ttyScale
# (named in <dir>/port), a scale simulator writes frames into <dir>/ttyPeer (named in <dir>/peer).
#
#   scale.sh start <dir> [--demo]   start the pair; with --demo also a simulator repeating a weighing
#   scale.sh stop <dir>
#
# With --demo, <dir>/env points the program at the pty, and the demo's settings file gets the pty as
# the scale's port unless a port is configured there already.
set -euo pipefail

cmd=${1:-}
DIR=${2:-}
DEMO=${3:-}
if [ -z "$cmd" ] || [ -z "$DIR" ]; then
  echo "usage: $0 start|stop <dir> [--demo]" >&2
  exit 2
fi
ROOT=$(cd "$(dirname "$0")/../.." && pwd)

# Alive and not a zombie (a process orphaned to init stays a zombie until init reaps it).
running() {
  local state
  state=$(ps -o stat= -p "$1" 2>/dev/null) || return 1
  [ -n "$state" ] && [ "${state:0:1}" != "Z" ]
}

stop_pid() {
  local file=$1
  [ -f "$file" ] || return 0
  local pid
  pid=$(cat "$file")
  if [ -n "$pid" ] && running "$pid"; then
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 50); do
      running "$pid" || break
      sleep 0.05
    done
    if running "$pid"; then kill -9 "$pid" 2>/dev/null || true; fi
  fi
  rm -f "$file"
}

case "$cmd" in
start)
  mkdir -p "$DIR"
  DIR=$(cd "$DIR" && pwd)
  stop_pid "$DIR/sim.pid"
  stop_pid "$DIR/socat.pid"
  rm -f "$DIR/ttyScale" "$DIR/ttyPeer" "$DIR/port" "$DIR/peer" "$DIR/env"
  socat -d -d "pty,raw,echo=0,link=$DIR/ttyScale" "pty,raw,echo=0,link=$DIR/ttyPeer" \
    >"$DIR/socat.log" 2>&1 </dev/null &
  echo $! >"$DIR/socat.pid"
  for _ in $(seq 100); do
    [ -e "$DIR/ttyScale" ] && [ -e "$DIR/ttyPeer" ] && break
    sleep 0.02
  done
  if ! [ -e "$DIR/ttyScale" ] || ! [ -e "$DIR/ttyPeer" ]; then
    echo "scale: socat did not create the pty pair (see $DIR/socat.log)" >&2
    stop_pid "$DIR/socat.pid"
    exit 1
  fi
  echo "$DIR/ttyScale" >"$DIR/port"
  echo "$DIR/ttyPeer" >"$DIR/peer"

  if [ "$DEMO" = "--demo" ]; then
    SIM=${SCALE_SIM:-$ROOT/${BUILD_DIR:-build}/devices/scale_sim}
    if [ -x "$SIM" ]; then
      # Four tubes of about 31.5 g put on together, the reading settling, then the pan emptied: the
      # weighing dialog takes the first steady total, so the tubes go on as one.
      "$SIM" --port "$DIR/ttyPeer" --interval 150 --loop \
        settle:126.0 stable:126.0*20 unstable:60.0 zero*20 \
        >"$DIR/sim.log" 2>&1 </dev/null &
      echo $! >"$DIR/sim.pid"
    else
      echo "scale: simulator not built ($SIM); the pty pair stays silent" >&2
    fi
    {
      # The pty is not a port the system lists; name it so the settings dialog offers it.
      echo "export TUBRIKA_EXTRA_SERIAL_PORTS=$DIR/ttyScale"
    } >"$DIR/env"
    # The demo's settings file gets the pty as the scale port, unless one is configured already.
    if [ -n "${XDG_DATA_HOME:-}" ]; then
      CFG="$XDG_DATA_HOME/Zemrath特种纤维有限公司/Tubrika/Tubrika.cfg"
      KEY="称重设置.通信.串口"
      if ! { [ -f "$CFG" ] && grep -q "^$KEY=[^[:space:]]" "$CFG"; }; then
        mkdir -p "$(dirname "$CFG")"
        if [ -f "$CFG" ]; then
          grep -v "^$KEY=" "$CFG" >"$CFG.tmp" || true
          mv "$CFG.tmp" "$CFG"
        fi
        printf '%s=%s\r\n' "$KEY" "$DIR/ttyScale" >>"$CFG"
      fi
    fi
  fi
  ;;
stop)
  [ -d "$DIR" ] || exit 0
  stop_pid "$DIR/sim.pid"
  stop_pid "$DIR/socat.pid"
  rm -f "$DIR/ttyScale" "$DIR/ttyPeer"
  ;;
*)
  echo "usage: $0 start|stop <dir> [--demo]" >&2
  exit 2
  ;;
esac
