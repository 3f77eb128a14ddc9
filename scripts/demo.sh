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
    "$ROOT/scripts/services/$svc.sh" stop "$DEMO/$svc" || true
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

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display: starting the program offscreen (set DISPLAY to see its window)." >&2
  export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
fi
"$BUILD_DIR/app/Tubrika" "$@"
