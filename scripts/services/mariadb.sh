#!/usr/bin/env bash
# A private MariaDB server for the tests and the demo, without systemd.
#
#   mariadb.sh start <dir> [--demo] [--softlib]   initialise and start a server in <dir>, load the
#                                                 ERP fixture (or, with --softlib, the software library)
#   mariadb.sh stop <dir>                         shut it down
#   mariadb.sh restart <dir> [--softlib]          start a server stopped or killed in <dir> again, on
#                                                 the same port and the same data (fault tests)
#
# start also takes --ssl-ca=FILE --ssl-cert=FILE --ssl-key=FILE: the server then offers TLS with that
# CA, certificate and key (tests of encrypted connections); restart keeps them.
#
# Tests get a free port; --demo uses the program's default port 33066. The ERP database "vivizi" is
# created from erp/sql/vivizi.sql and an account "tubrika" (not root) is made for the program with a
# fresh random password. Left in <dir>:
#   port, socket          one value per file
#   erp.cnf               client option file (mode 600) with the program's account in [tubrika-erp]
#   root.cnf              client option file for root (mode 600, tests and maintenance)
#   env                   export lines for the demo (TUBRIKA_ERP_CNF)
#
# Rights: root has a random password (in root.cnf) over TCP and is otherwise reached only through the
# unix socket by the system user who started the server; the server reads and writes no files for SQL
# (secure_file_priv is an empty folder of its own); the program's accounts may do what the program
# does and nothing more: read the ERP data and run its functions, add print records and change their
# statistics flag, add and delete its users; read the software library and store releases in it.
#
# With --softlib the server holds only the software library "software_lib" (update/sql/software_lib.sql)
# instead, with an account "tubrika_lib" that may read and write its rows; --demo then uses the
# library's default port 33306. It takes packets of 16 MiB (a 1 MiB part travels as a 2 MiB hex
# literal). Left in <dir>: port, socket, root.cnf as above, softlib.cnf (mode 600, group
# [tubrika-softlib]) and env (TUBRIKA_SOFTLIB_CNF).
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
FIXTURE=$ROOT/erp/sql/vivizi.sql
SOFTLIB_SCHEMA=$ROOT/update/sql/software_lib.sql
DEMO_PORT=33066
SOFTLIB_DEMO_PORT=33306
SOFTLIB_PACKET=16M
SOFTLIB_PACKET_BYTES=16777216

usage() {
  echo "usage: $0 start|stop|restart <dir> [--demo] [--softlib] [--ssl-ca=F --ssl-cert=F --ssl-key=F]" >&2
  exit 2
}

[ $# -ge 2 ] || usage
CMD=$1
DIR=$2
DEMO=0
SOFTLIB=0
TLS_ARGS=()
for option in "${@:3}"; do
  case "$option" in
  --demo) DEMO=1 ;;
  --softlib) SOFTLIB=1 ;;
  --ssl-ca=?* | --ssl-cert=?* | --ssl-key=?*) TLS_ARGS+=("$option") ;;
  *) usage ;;
  esac
done
[ $SOFTLIB -eq 1 ] && DEMO_PORT=$SOFTLIB_DEMO_PORT

server_pid() {
  [ -f "$DIR/data/mysqld.pid" ] || return 1
  local pid
  pid=$(cat "$DIR/data/mysqld.pid" 2>/dev/null) || return 1
  [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null && echo "$pid"
}

port_in_use() {
  (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

pick_port() {
  local p
  for _ in $(seq 1 200); do
    p=$((20000 + RANDOM % 40000))
    port_in_use "$p" || { echo "$p"; return 0; }
  done
  echo "no free port found" >&2
  return 1
}

as_root() {
  mariadb --defaults-file="$DIR/root.cnf" "$@"
}

# The administrator through the unix socket, authenticated by the system account (unix_socket):
# no password exists before root.cnf is written.
as_socket_admin() {
  mariadb --no-defaults -u"$(id -un)" --socket="$DIR/data/mysqld.sock" "$@"
}

stop_server() {
  local pid
  pid=$(server_pid) || return 0
  mariadb-admin --no-defaults -u"$(id -un)" --socket="$DIR/data/mysqld.sock" shutdown >/dev/null 2>&1 ||
    kill "$pid" 2>/dev/null || true
  for _ in $(seq 1 100); do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.1
  done
  kill -9 "$pid" 2>/dev/null || true
}

start_server() {
  local port=$1
  local extra=()
  [ $SOFTLIB -eq 1 ] && extra=(--max-allowed-packet="$SOFTLIB_PACKET")
  # The TLS files of the first start, one argument a line, so that a restart offers TLS again.
  if [ -f "$DIR/tls-args" ]; then
    while IFS= read -r arg; do extra+=("$arg"); done <"$DIR/tls-args"
  fi
  mkdir -p -m 700 "$DIR/tmp"
  # setsid: the server outlives the calling shell and is not hit by its terminal's signals.
  setsid mariadbd --no-defaults --user="$(id -un)" --datadir="$DIR/data" --bind-address=127.0.0.1 \
    --port="$port" --socket="$DIR/data/mysqld.sock" --pid-file="$DIR/data/mysqld.pid" \
    --log-error="$DIR/mysqld.err" --character-set-server=utf8mb4 --collation-server=utf8mb4_unicode_ci \
    --skip-name-resolve --innodb-buffer-pool-size=32M --innodb-log-file-size=16M \
    --secure-file-priv="$DIR/no-files" --tmpdir="$DIR/tmp" "${extra[@]}" \
    </dev/null >/dev/null 2>&1 &
  local pid=$!
  # "mariadb-admin ping" answers before accounts are usable: wait for a real query.
  for _ in $(seq 1 300); do
    if as_socket_admin -e 'SELECT 1' >/dev/null 2>&1; then
      return 0
    fi
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

write_file() { # name mode text
  (umask 077; printf '%s\n' "$3" >"$DIR/$1")
  chmod "$2" "$DIR/$1"
}

case "$CMD" in
start)
  mkdir -p "$DIR"
  DIR=$(cd "$DIR" && pwd)
  stop_server
  # A fresh server each time: the fixture's plans are dated relative to the day it is loaded.
  rm -rf "$DIR/data" "$DIR/no-files" "$DIR/tmp"
  # A temporary folder of its own: in the shared /tmp, servers being set up at the same time were
  # seen to lose their temporary tables ("Error on delete of '/tmp/#sql-temptable-...'").
  mkdir -p "$DIR/data" "$DIR/no-files" "$DIR/tmp"
  chmod 700 "$DIR" "$DIR/data" "$DIR/no-files" "$DIR/tmp"
  rm -f "$DIR/tls-args"
  [ ${#TLS_ARGS[@]} -gt 0 ] && printf '%s\n' "${TLS_ARGS[@]}" >"$DIR/tls-args"
  # Only socket accounts at first: root over TCP is made below, with its password.
  mariadb-install-db --no-defaults --user="$(id -un)" --datadir="$DIR/data" --tmpdir="$DIR/tmp" \
    --auth-root-authentication-method=socket --skip-test-db >"$DIR/install.log" 2>&1 || {
    cat "$DIR/install.log" >&2
    exit 1
  }
  started=0
  for attempt in 1 2 3 4 5; do
    if [ $DEMO -eq 1 ]; then
      PORT=$DEMO_PORT
      if port_in_use "$PORT"; then
        echo "port $PORT is in use: is another demo server running?" >&2
        exit 1
      fi
    else
      PORT=$(pick_port)
    fi
    if start_server "$PORT"; then
      started=1
      break
    fi
    [ $DEMO -eq 1 ] && break
    echo "server did not start on port $PORT (attempt $attempt), retrying" >&2
  done
  if [ $started -ne 1 ]; then
    tail -n 30 "$DIR/mysqld.err" >&2 || true
    exit 1
  fi

  write_file port 644 "$PORT"
  write_file socket 644 "$DIR/data/mysqld.sock"
  ROOT_PASSWORD=$(head -c 24 /dev/urandom | od -An -tx1 | tr -d ' \n')
  as_socket_admin <<SQL
ALTER USER 'root'@'localhost' IDENTIFIED VIA unix_socket OR mysql_native_password USING PASSWORD('$ROOT_PASSWORD');
CREATE USER 'root'@'127.0.0.1' IDENTIFIED BY '$ROOT_PASSWORD';
GRANT ALL PRIVILEGES ON *.* TO 'root'@'127.0.0.1' WITH GRANT OPTION;
SQL
  write_file root.cnf 600 "[client]
user=root
password=$ROOT_PASSWORD
host=127.0.0.1
port=$PORT"
  unset ROOT_PASSWORD

  # The program's account: a random password that lives only in the server and in its option file.
  APP_PASSWORD=$(head -c 24 /dev/urandom | od -An -tx1 | tr -d ' \n')
  if [ $SOFTLIB -eq 1 ]; then
    packet=$(as_root -N -e 'SELECT @@global.max_allowed_packet')
    if [ "$packet" -lt "$SOFTLIB_PACKET_BYTES" ]; then
      echo "server max_allowed_packet is $packet, the software library needs $SOFTLIB_PACKET_BYTES" >&2
      exit 1
    fi
    as_root <<SQL
CREATE DATABASE software_lib CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci;
CREATE USER 'tubrika_lib'@'127.0.0.1' IDENTIFIED BY '$APP_PASSWORD';
CREATE USER 'tubrika_lib'@'localhost' IDENTIFIED BY '$APP_PASSWORD';
SQL
    as_root software_lib <"$SOFTLIB_SCHEMA"
    as_root <<SQL
GRANT SELECT, INSERT, UPDATE ON software_lib.files TO 'tubrika_lib'@'127.0.0.1', 'tubrika_lib'@'localhost';
GRANT SELECT, INSERT, DELETE ON software_lib.file_data TO 'tubrika_lib'@'127.0.0.1', 'tubrika_lib'@'localhost';
SQL
    write_file softlib.cnf 600 "[tubrika-softlib]
host=127.0.0.1
port=$PORT
user=tubrika_lib
password=$APP_PASSWORD"
    unset APP_PASSWORD
    write_file env 644 "export TUBRIKA_SOFTLIB_CNF=$DIR/softlib.cnf"
    echo "MariaDB (software library) running on 127.0.0.1:$PORT (data in $DIR/data)"
    exit 0
  fi
  as_root <<SQL
CREATE DATABASE vivizi CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci;
CREATE USER 'tubrika'@'127.0.0.1' IDENTIFIED BY '$APP_PASSWORD';
CREATE USER 'tubrika'@'localhost' IDENTIFIED BY '$APP_PASSWORD';
SQL
  as_root vivizi <"$FIXTURE"
  as_root <<SQL
GRANT SELECT, EXECUTE ON vivizi.* TO 'tubrika'@'127.0.0.1', 'tubrika'@'localhost';
GRANT INSERT, UPDATE ON vivizi.yt_inside_labels TO 'tubrika'@'127.0.0.1', 'tubrika'@'localhost';
GRANT INSERT, DELETE ON vivizi.yt_worker TO 'tubrika'@'127.0.0.1', 'tubrika'@'localhost';
SQL
  write_file erp.cnf 600 "[tubrika-erp]
host=127.0.0.1
port=$PORT
user=tubrika
password=$APP_PASSWORD"
  unset APP_PASSWORD
  write_file env 644 "export TUBRIKA_ERP_CNF=$DIR/erp.cnf"
  echo "MariaDB running on 127.0.0.1:$PORT (data in $DIR/data)"
  ;;
stop)
  [ -d "$DIR" ] || exit 0
  DIR=$(cd "$DIR" && pwd)
  stop_server
  ;;
restart)
  if [ ! -f "$DIR/port" ] || [ ! -d "$DIR/data" ]; then
    echo "no server was started in $DIR" >&2
    exit 1
  fi
  DIR=$(cd "$DIR" && pwd)
  stop_server
  PORT=$(cat "$DIR/port")
  if ! start_server "$PORT"; then
    tail -n 30 "$DIR/mysqld.err" >&2 || true
    exit 1
  fi
  echo "MariaDB running again on 127.0.0.1:$PORT (data in $DIR/data)"
  ;;
*)
  usage
  ;;
esac
