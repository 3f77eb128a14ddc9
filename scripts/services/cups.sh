#!/usr/bin/env bash
# A private CUPS scheduler with label-printer queues that print into PDF files.
#
#   cups.sh start <dir> [--demo]   start it (a free port, or the demo port 6631 with --demo)
#   cups.sh stop <dir>             stop it
#
# On start it leaves in <dir>: port, printer (the label queue), output (the PDF that queue writes),
# stopped_printer (a second, disabled queue with the same papers), ppd, statedir, and env
# (export CUPS_SERVER=localhost:<port> and CUPS_STATEDIR=<statedir>) for the program.
#
# Anyone on this machine may print and see the queues; a job is the business of its owner and the
# administrator. Started by root, the queues are managed by the local administrator alone (the system
# group, authenticated by the certificate the scheduler leaves in <statedir>/certs, which clients find
# through CUPS_STATEDIR). Nothing is reachable from the network.
set -euo pipefail

DEMO_PORT=6631

usage() {
  echo "usage: $0 start|stop <dir> [--demo]" >&2
  exit 2
}

[ $# -ge 2 ] || usage
ACTION=$1
DIR=$2
DEMO=no
[ "${3:-}" = "--demo" ] && DEMO=yes

port_in_use() {
  (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

stop_server() {
  if [ -f "$DIR/cupsd.pid" ]; then
    local pid
    pid=$(cat "$DIR/cupsd.pid")
    if kill -0 "$pid" 2>/dev/null; then
      kill "$pid" 2>/dev/null || true
      for _ in $(seq 1 50); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
      done
      kill -9 "$pid" 2>/dev/null || true
    fi
    rm -f "$DIR/cupsd.pid"
  fi
  if [ -f "$DIR/rundir" ]; then
    local run
    run=$(cat "$DIR/rundir")
    case "$run" in /tmp/tubrika-cups.*) rm -rf "$run" ;; esac
    rm -f "$DIR/rundir"
  fi
}

write_ppd() {
  # Sizes in points; the imageable area is the whole label, as on a direct-thermal printer.
  cat >"$1" <<'PPD'
*PPD-Adobe: "4.3"
*FormatVersion: "4.3"
*FileVersion: "1.0"
*LanguageVersion: English
*LanguageEncoding: UTF-8
*PCFileName: "TUBLABEL.PPD"
*Manufacturer: "Tubrika"
*Product: "(Tubrika Label Printer)"
*ModelName: "Tubrika Label Printer"
*ShortNickName: "Tubrika Label Printer"
*NickName: "Tubrika Label Printer, 203 dpi"
*PSVersion: "(3010.000) 0"
*LanguageLevel: "3"
*ColorDevice: False
*DefaultColorSpace: Gray
*FileSystem: False
*Throughput: "1"
*LandscapeOrientation: Plus90
*TTRasterizer: Type42
*cupsVersion: 2.4
*cupsFilter2: "application/pdf application/pdf 0 gziptoany"

*OpenUI *PageSize/Media Size: PickOne
*OrderDependency: 10 AnySetup *PageSize
*DefaultPageSize: Z100x40
*PageSize W4x6/4 x 6 英寸: "<</PageSize[288 432]/ImagingBBox null>>setpagedevice"
*PageSize Z100x40/Zemrath内标签纸 100x40: "<</PageSize[283.46 113.39]/ImagingBBox null>>setpagedevice"
*PageSize Z100x19/Zemrath内标签纸 100x19: "<</PageSize[283.46 53.86]/ImagingBBox null>>setpagedevice"
*CloseUI: *PageSize

*OpenUI *PageRegion/Media Size: PickOne
*OrderDependency: 10 AnySetup *PageRegion
*DefaultPageRegion: Z100x40
*PageRegion W4x6/4 x 6 英寸: "<</PageSize[288 432]/ImagingBBox null>>setpagedevice"
*PageRegion Z100x40/Zemrath内标签纸 100x40: "<</PageSize[283.46 113.39]/ImagingBBox null>>setpagedevice"
*PageRegion Z100x19/Zemrath内标签纸 100x19: "<</PageSize[283.46 53.86]/ImagingBBox null>>setpagedevice"
*CloseUI: *PageRegion

*DefaultImageableArea: Z100x40
*ImageableArea W4x6/4 x 6 英寸: "0 0 288 432"
*ImageableArea Z100x40/Zemrath内标签纸 100x40: "0 0 283.46 113.39"
*ImageableArea Z100x19/Zemrath内标签纸 100x19: "0 0 283.46 53.86"

*DefaultPaperDimension: Z100x40
*PaperDimension W4x6/4 x 6 英寸: "288 432"
*PaperDimension Z100x40/Zemrath内标签纸 100x40: "283.46 113.39"
*PaperDimension Z100x19/Zemrath内标签纸 100x19: "283.46 53.86"

*OpenUI *Resolution/Resolution: PickOne
*OrderDependency: 10 AnySetup *Resolution
*DefaultResolution: 203dpi
*Resolution 203dpi/203 DPI: "<</HWResolution[203 203]>>setpagedevice"
*CloseUI: *Resolution
PPD
}

start_server() {
  stop_server
  mkdir -p "$DIR"
  DIR=$(cd "$DIR" && pwd)
  rm -rf "$DIR/log" "$DIR/run" "$DIR/conf" "$DIR/spool" "$DIR/cache" "$DIR/state" "$DIR/tmp"
  rm -f "$DIR"/out*.pdf "$DIR/port" "$DIR/env" "$DIR/statedir"
  mkdir -p "$DIR/log"

  # The scheduler's own folders. As root it hands the filters to the unprivileged user lp, which
  # must reach the spooled files: they go to a folder of their own under /tmp, because <dir> may
  # lie below a folder that only root can enter (a checkout in /root, say).
  local users run admin_auth
  users="SystemGroup $(id -gn)"
  # Root's scheduler authenticates the administrator by the certificate it writes into its state
  # folder. A scheduler of another user writes none: its queues stay manageable from this machine.
  admin_auth=""
  if [ "$(id -u)" -eq 0 ]; then
    admin_auth=$'    AuthType Default\n    Require user @SYSTEM'
    users=$'User lp\nGroup lp\nSystemGroup root'
    run=$(mktemp -d /tmp/tubrika-cups.XXXXXX)
    echo "$run" >"$DIR/rundir"
    chmod 755 "$run"
  else
    run=$DIR/run
  fi
  mkdir -p "$run/conf/ppd" "$run/spool" "$run/cache" "$run/state" "$run/tmp"
  if [ "$(id -u)" -eq 0 ]; then
    chown -R lp:lp "$run/spool" "$run/tmp" "$run/cache"
  fi

  cat >"$DIR/cups-files.conf" <<CONF
ServerRoot $run/conf
RequestRoot $run/spool
TempDir $run/tmp
CacheDir $run/cache
StateDir $run/state
ServerBin /usr/lib/cups
DataDir /usr/share/cups
DocumentRoot /usr/share/cups/doc-root
AccessLog $DIR/log/access_log
ErrorLog $DIR/log/error_log
PageLog $DIR/log/page_log
FileDevice Yes
$users
Sandboxing Relaxed
CONF

  local port attempt
  for attempt in $(seq 1 20); do
    if [ "$DEMO" = yes ]; then
      port=$DEMO_PORT
    else
      port=$((20000 + RANDOM % 30000))
      if port_in_use "$port"; then continue; fi
    fi
    cat >"$DIR/cupsd.conf" <<CONF
# Reachable from this machine only. Anyone on it may print and see the queues; a job is the business
# of its owner and the administrator; the queues are managed by the administrator.
Listen 127.0.0.1:$port
LogLevel warn
MaxLogSize 0
Browsing No
BrowseLocalProtocols none
DefaultAuthType Basic
WebInterface No
PreserveJobHistory Yes
MaxJobs 500
<Location />
  Order allow,deny
  Allow from 127.0.0.1
</Location>
<Location /admin>
$admin_auth
  Order allow,deny
  Allow from 127.0.0.1
</Location>
<Policy default>
  JobPrivateAccess default
  JobPrivateValues default
  SubscriptionPrivateAccess default
  SubscriptionPrivateValues default
  <Limit Send-Document Send-URI Hold-Job Release-Job Restart-Job Purge-Jobs Set-Job-Attributes Create-Job-Subscription Renew-Subscription Cancel-Subscription Get-Notifications Reprocess-Job Cancel-Current-Job Suspend-Current-Job Resume-Job Cancel-My-Jobs Close-Job CUPS-Move-Job CUPS-Get-Document Cancel-Job CUPS-Authenticate-Job>
    Require user @OWNER @SYSTEM
    Order allow,deny
    Allow from 127.0.0.1
  </Limit>
  <Limit CUPS-Add-Modify-Printer CUPS-Delete-Printer CUPS-Add-Modify-Class CUPS-Delete-Class CUPS-Set-Default CUPS-Get-Devices Pause-Printer Resume-Printer Enable-Printer Disable-Printer Pause-Printer-After-Current-Job Hold-New-Jobs Release-Held-New-Jobs Deactivate-Printer Activate-Printer Restart-Printer Shutdown-Printer Startup-Printer Promote-Job Schedule-Job-After Cancel-Jobs CUPS-Accept-Jobs CUPS-Reject-Jobs>
$admin_auth
    Order allow,deny
    Allow from 127.0.0.1
  </Limit>
  <Limit Create-Job Print-Job Print-URI Validate-Job>
    Order allow,deny
    Allow from 127.0.0.1
  </Limit>
  <Limit All>
    Order allow,deny
    Allow from 127.0.0.1
  </Limit>
</Policy>
CONF
    cupsd -f -c "$DIR/cupsd.conf" -s "$DIR/cups-files.conf" >>"$DIR/log/cupsd.out" 2>&1 &
    local pid=$!
    echo "$pid" >"$DIR/cupsd.pid"
    local up=no
    for _ in $(seq 1 100); do
      if ! kill -0 "$pid" 2>/dev/null; then break; fi
      if lpstat -h "localhost:$port" -r 2>/dev/null | grep -q "is running"; then
        up=yes
        break
      fi
      sleep 0.05
    done
    if [ "$up" = yes ]; then break; fi
    stop_server
    if [ "$DEMO" = yes ]; then
      echo "cups: cannot start on port $port (in use?); see $DIR/log" >&2
      exit 1
    fi
    echo "cups: port $port failed (attempt $attempt), trying another" >&2
  done
  [ "${up:-no}" = yes ] || { echo "cups: could not start; see $DIR/log" >&2; exit 1; }

  export CUPS_SERVER="localhost:$port" CUPS_STATEDIR="$run/state"
  write_ppd "$DIR/label.ppd"
  local printer=TubrikaLabel stopped=TubrikaLabelStopped
  # lpadmin warns that PPD drivers are deprecated; they are what gives the queue its papers.
  lpadmin -p "$printer" -E -v "file://$DIR/out.pdf" -P "$DIR/label.ppd" -D "Tubrika label printer" \
    2>>"$DIR/log/lpadmin.log"
  lpadmin -p "$stopped" -E -v "file://$DIR/out-stopped.pdf" -P "$DIR/label.ppd" \
    -D "Tubrika stopped label printer" 2>>"$DIR/log/lpadmin.log"
  cupsdisable "$stopped"

  echo "$port" >"$DIR/port"
  echo "$printer" >"$DIR/printer"
  echo "$stopped" >"$DIR/stopped_printer"
  echo "$DIR/out.pdf" >"$DIR/output"
  echo "$DIR/label.ppd" >"$DIR/ppd"
  echo "$run/state" >"$DIR/statedir"
  printf 'export CUPS_SERVER=localhost:%s\nexport CUPS_STATEDIR=%s\n' "$port" "$run/state" >"$DIR/env"
  echo "cups: listening on localhost:$port, queue $printer writes $DIR/out.pdf"
}

case "$ACTION" in
  start) start_server ;;
  stop)
    mkdir -p "$DIR"
    stop_server
    ;;
  *) usage ;;
esac
