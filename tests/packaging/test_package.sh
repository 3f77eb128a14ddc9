#!/usr/bin/env bash
# The Debian package of this build tree, as a workstation gets it: built by CPack, checked by lintian,
# installed by dpkg into a throw-away root, its layout checked and its programs started there, then
# removed and purged, which must leave nothing of it behind.
#
#   test_package.sh <build dir> <version>
set -euo pipefail
BUILD=$(cd "$1" && pwd)
VERSION=$2
SOURCE=$(cd "$(dirname "$0")/../.." && pwd)

WORK=$(mktemp -d "${TMPDIR:-/tmp}/tubrika-package.XXXXXX")
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$WORK"
}
trap cleanup EXIT

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# --- the package ------------------------------------------------------------------------------
if ! "${CPACK:-cpack}" -G DEB --config "$BUILD/CPackConfig.cmake" -B "$WORK/out" >"$WORK/cpack.log" 2>&1; then
  cat "$WORK/cpack.log" >&2
  echo "FAIL: cpack could not build the package (is the whole project built?)" >&2
  exit 1
fi
DEB=$WORK/out/tubrika_${VERSION}_$(dpkg --print-architecture).deb
[ -f "$DEB" ] || { ls -l "$WORK/out" >&2; echo "FAIL: no $DEB" >&2; exit 1; }

[ "$(dpkg-deb -f "$DEB" Package)" = tubrika ] || fail "package name: $(dpkg-deb -f "$DEB" Package)"
[ "$(dpkg-deb -f "$DEB" Version)" = "$VERSION" ] || fail "version: $(dpkg-deb -f "$DEB" Version)"
# What shlibdeps finds for the programs, and what they need without linking it.
depends=$(dpkg-deb -f "$DEB" Depends)
for dep in libqt6widgets6 libqt6printsupport6 libqt6serialport6 libmariadb3 libqrcodegencpp1 \
  fonts-noto-cjk libcups2; do
  grep -Eq "(^|, )$dep( \(|,|$)" <<<"$depends" || fail "Depends lacks $dep: $depends"
done

if command -v lintian >/dev/null; then
  rc=0
  lintian --fail-on error "$DEB" >"$WORK/lintian.log" 2>&1 || rc=$?
  grep -v '^running with root privileges' "$WORK/lintian.log" || true
  [ "$rc" -eq 0 ] || fail "lintian reports errors"
else
  fail "lintian is not installed (scripts/install-deps.sh installs it)"
fi

# --- maintainer scripts: udev picks up the rule, only on this system and only where it runs ---
dpkg-deb -e "$DEB" "$WORK/control"
mkdir -p "$WORK/stub"
cat >"$WORK/stub/udevadm" <<STUB
#!/bin/sh
echo "\$*" >>"$WORK/udevadm.log"
[ "\$*" != "control --ping" ] || exit "\${PING_STATUS:-0}"
STUB
chmod 755 "$WORK/stub/udevadm"
udev_calls() { # script argument dpkg-root ping-status
  rm -f "$WORK/udevadm.log"
  env PATH="$WORK/stub:$PATH" DPKG_ROOT="$3" PING_STATUS="$4" sh "$WORK/control/$1" "$2" ||
    fail "$1 $2 ended with an error"
  grep -v -- '--ping' "$WORK/udevadm.log" 2>/dev/null | tr '\n' ';' || true
}
reload="control --reload-rules;trigger --subsystem-match=input --action=change;"
for script in postinst:configure postrm:remove; do
  name=${script%%:*} arg=${script#*:}
  [ -x "$WORK/control/$name" ] || fail "$name is not executable"
  [ "$(udev_calls "$name" "$arg" "" 0)" = "$reload" ] || fail "$name $arg does not reload udev"
  [ -z "$(udev_calls "$name" "$arg" "" 1)" ] || fail "$name $arg calls udevadm where no udevd runs"
  [ -z "$(udev_calls "$name" "$arg" /srv/other-root 0)" ] || fail "$name $arg touches udev for another root"
done
[ -z "$(udev_calls postrm purge "" 0)" ] || fail "postrm purge calls udevadm"

# --- installed into a throw-away root -----------------------------------------------------------
ROOT=$WORK/root
mkdir -p "$ROOT/var/lib/dpkg/info" "$ROOT/var/lib/dpkg/updates"
touch "$ROOT/var/lib/dpkg/status"
# The dependencies live on the host, not in the empty root; the maintainer scripts run here with
# DPKG_ROOT set.
DPKG=(dpkg "--root=$ROOT" --log=/dev/null --force-depends --force-script-chrootless)
[ "$(id -u)" -eq 0 ] || DPKG+=(--force-not-root)
"${DPKG[@]}" --install "$DEB" >"$WORK/dpkg.log" 2>&1 || { cat "$WORK/dpkg.log" >&2; fail "dpkg --install"; }
"${DPKG[@]}" --verify tubrika || fail "installed files differ from the package's checksums"

expect() { # path mode
  local path=$ROOT/$1
  if [ ! -f "$path" ]; then
    fail "not installed: /$1"
  elif [ "$(stat -c %a "$path")" != "$2" ]; then
    fail "/$1 has mode $(stat -c %a "$path"), not $2"
  fi
}
expect usr/bin/Tubrika 755
expect usr/bin/tubrika-print-batch 755
expect usr/lib/udev/rules.d/70-tubrika-card-reader.rules 644
expect usr/share/applications/Tubrika.desktop 644
expect usr/share/icons/hicolor/scalable/apps/tubrika.svg 644
expect usr/share/doc/tubrika/copyright 644
expect usr/share/doc/tubrika/changelog.gz 644
expect usr/share/doc/tubrika/README.md.gz 644
for size in 16 22 24 32 48 64 128 256; do
  icon=usr/share/icons/hicolor/${size}x${size}/apps/tubrika.png
  expect "$icon" 644
  file -b "$ROOT/$icon" | grep -q "PNG image data, $size x $size," || fail "/$icon is not $size x $size"
done
for program in "$ROOT"/usr/bin/*; do
  name=$(basename "$program")
  expect "usr/share/man/man1/$name.1.gz" 644
  if readelf -d "$program" | grep -Eq 'RPATH|RUNPATH'; then fail "$name looks for libraries in a fixed folder"; fi
done
cmp -s "$ROOT/usr/lib/udev/rules.d/70-tubrika-card-reader.rules" "$SOURCE/resources/udev/70-tubrika-card-reader.rules" ||
  fail "the udev rule is not the one in resources/udev"
zcmp -s "$ROOT/usr/share/doc/tubrika/README.md.gz" "$SOURCE/README.md" || fail "README.md.gz is not the README"
zcat "$ROOT/usr/share/doc/tubrika/changelog.gz" | head -n1 | grep -q "^tubrika ($VERSION) " ||
  fail "the changelog's last entry is not version $VERSION"

desktop=$ROOT/usr/share/applications/Tubrika.desktop
desktop-file-validate "$desktop" || fail "the desktop entry does not validate"
exec=$(sed -n 's/^Exec=//p' "$desktop")
[ -x "$ROOT/usr/bin/${exec%% *}" ] || fail "the desktop entry starts $exec, which the package lacks"
icon=$(sed -n 's/^Icon=//p' "$desktop")
[ -f "$ROOT/usr/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "the desktop entry's icon $icon is missing"
grep -q '^Name\[zh_CN\]=' "$desktop" || fail "the desktop entry has no Simplified-Chinese name"

# --- the installed programs run from the root, without the build or source tree -----------------
mkdir -p "$WORK/home" "$WORK/run" "$WORK/tmp"
chmod 700 "$WORK/run"
session=(env -i PATH=/usr/bin:/bin HOME="$WORK/home" XDG_RUNTIME_DIR="$WORK/run" TMPDIR="$WORK/tmp" LANG=C.UTF-8)

# Over SSH: no display variable, no platform chosen.
if "${session[@]}" "$ROOT/usr/bin/tubrika-print-batch" --demo 12 --pdf "$WORK/labels.pdf" 2>"$WORK/batch.err"; then
  pages=$(pdfinfo "$WORK/labels.pdf" | awk '/^Pages:/ {print $2}')
  [ "$pages" = 2 ] || fail "12 labels on 3x2 sheets gave $pages pages, not 2"
else
  cat "$WORK/batch.err" >&2
  fail "tubrika-print-batch --demo 12 --pdf did not run headless"
fi

# The program starts, reads the option file it is given and reports the unreachable database; a
# termination signal then ends it like closing its window.
port=
for _ in $(seq 1 100); do
  port=$((20000 + RANDOM % 40000))
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || break
done
printf '[tubrika-erp]\nhost=127.0.0.1\nport=%s\n' "$port" >"$WORK/dead.cnf"
chmod 600 "$WORK/dead.cnf"
"${session[@]}" QT_QPA_PLATFORM=offscreen TUBRIKA_ERP_CNF="$WORK/dead.cnf" "$ROOT/usr/bin/Tubrika" \
  >"$WORK/tubrika.out" 2>&1 &
pid=$!
pids+=("$pid")
log="$WORK/home/.local/share/Zemrath特种纤维有限公司/Tubrika/Tubrika.log"
for _ in $(seq 1 600); do
  grep -qa "连接失败" "$log" 2>/dev/null && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
kill -TERM "$pid" 2>/dev/null || true
rc=0
wait "$pid" || rc=$?
[ "$rc" = 0 ] || { cat "$WORK/tubrika.out" >&2; fail "Tubrika ended with $rc after SIGTERM"; }
grep -qa ">>>程序开始运行 $ROOT/usr/bin/Tubrika" "$log" 2>/dev/null || fail "the log does not show the start"
grep -qa "ERP数据库连接设置：$WORK/dead.cnf" "$log" 2>/dev/null || fail "the log does not name the option file"
grep -qa "连接失败" "$log" 2>/dev/null || fail "the log does not show the failed connection"

# --- removed, then purged: nothing of the package stays ------------------------------------------
"${DPKG[@]}" --remove tubrika >>"$WORK/dpkg.log" 2>&1 || { cat "$WORK/dpkg.log" >&2; fail "dpkg --remove"; }
left=$(cd "$ROOT" && find . -mindepth 1 -path ./var -prune -o -print)
[ -z "$left" ] || fail "left behind after removal: $left"
"${DPKG[@]}" --purge tubrika >>"$WORK/dpkg.log" 2>&1 || { cat "$WORK/dpkg.log" >&2; fail "dpkg --purge"; }
status=$(dpkg-query "--admindir=$ROOT/var/lib/dpkg" -W -f='${db:Status-Status}' tubrika 2>/dev/null || true)
[ -z "$status" ] || [ "$status" = not-installed ] || fail "after purge dpkg still knows tubrika as $status"
info=$(find "$ROOT/var/lib/dpkg/info" -name 'tubrika.*')
[ -z "$info" ] || fail "dpkg still keeps: $info"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "package $(basename "$DEB") installs, runs and removes cleanly"
