#!/usr/bin/env bash
# Firebird 3 test server on loopback and the fixture pharmacy database.
#
#   firebird.sh start    start the server (127.0.0.1:3050, user firebird) if it
#                        is not running, then (re)create the fixture database
#   firebird.sh stop     stop the server this script started
#   firebird.sh status   say whether it runs; exit status 0 when it does
#   firebird.sh env      print the export lines the tests read:
#                        eval "$(scripts/firebird.sh env)"
#
# The server binary is started directly (no systemd in containers and CI) and
# stopped by the pid recorded in the pid file. The SYSDBA password is never
# stored here: it is read at run time from the file the Debian package keeps,
# /etc/firebird/3.0/SYSDBA.password (and set there if the package could not).
# start and stop need root.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
FB_CONF=/etc/firebird/3.0/firebird.conf
FB_PASSWORD_FILE=/etc/firebird/3.0/SYSDBA.password
FB_SECURITY_DB=/var/lib/firebird/3.0/system/security3.fdb
FB_SERVER=/usr/sbin/firebird
FB_PORT=3050
FB_RUN_DIR=${QEN_FB_RUN_DIR:-/run/qenexport}
FB_PID_FILE=$FB_RUN_DIR/firebird.pid
FIXTURE_DB=${QEN_FIXTURE_DB:-/var/lib/firebird/3.0/data/qen_fixture.fdb}
FIXTURE_DIR=$ROOT/tests/fixtures

say() { printf '%s\n' "$*" >&2; }
die() { say "firebird.sh: $*"; exit 1; }

need_root() { [[ $(id -u) -eq 0 ]] || die "$1 needs root"; }

port_answers() { (exec 3<>"/dev/tcp/127.0.0.1/$FB_PORT") 2>/dev/null; }

# Pid of the server this script started, when it still runs.
our_pid() {
  [[ -s $FB_PID_FILE ]] || return 1
  local pid
  pid=$(<"$FB_PID_FILE")
  [[ $pid =~ ^[0-9]+$ ]] || return 1
  [[ $(readlink "/proc/$pid/exe" 2>/dev/null) == "$FB_SERVER" ]] || return 1
  echo "$pid"
}

sysdba_password() {
  [[ -r $FB_PASSWORD_FILE ]] || die "cannot read $FB_PASSWORD_FILE (run as root after 'firebird.sh start')"
  # The file is a shell fragment with ISC_USER and ISC_PASSWORD.
  # shellcheck source=/dev/null
  (ISC_PASSWORD=; . "$FB_PASSWORD_FILE" >/dev/null 2>&1; printf '%s' "${ISC_PASSWORD:-}")
}

# Listen on loopback only. Debian's file says "localhost"; make it the
# address so an IPv6 localhost cannot widen it. Returns 0 when changed.
ensure_conf() {
  if grep -Eq '^[[:space:]]*RemoteBindAddress[[:space:]]*=[[:space:]]*127\.0\.0\.1[[:space:]]*$' "$FB_CONF"; then
    return 1
  fi
  if grep -Eq '^[[:space:]]*RemoteBindAddress[[:space:]]*=' "$FB_CONF"; then
    sed -i -E 's/^[[:space:]]*RemoteBindAddress[[:space:]]*=.*$/RemoteBindAddress = 127.0.0.1/' "$FB_CONF"
  else
    printf '\n# Test server: loopback only.\nRemoteBindAddress = 127.0.0.1\n' >>"$FB_CONF"
  fi
  return 0
}

# Folders that a boot (tmpfs /run and /tmp) or the first start may lack.
ensure_dirs() {
  install -d -o firebird -g firebird -m 0770 /tmp/firebird /run/firebird3.0 /var/log/firebird
  # Lock files left by an embedded engine run as root must stay usable.
  find /tmp/firebird -mindepth 1 -maxdepth 1 ! -user firebird -exec chown firebird:firebird {} + 2>/dev/null || true
  install -d -m 0755 "$FB_RUN_DIR"
}

# The package sets a random SYSDBA password only when it could start the
# server during installation; do the same here when it could not.
ensure_password() {
  if [[ -r $FB_PASSWORD_FILE && -n $(sysdba_password) ]]; then
    return 0
  fi
  say "setting a new SYSDBA password in $FB_PASSWORD_FILE"
  local pw
  pw=$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')
  # Embedded access to the security database while no server holds it.
  printf "create or alter user SYSDBA password '%s' using plugin Srp;\ncommit;\n" "$pw" |
    runuser -u firebird -- isql-fb -q -b -user SYSDBA "$FB_SECURITY_DB" >/dev/null
  (
    umask 077
    printf '%s\n' '# Password for firebird SYSDBA user' '#' \
      '# If you change the password with isql-fb or gsec, update it here too.' '' \
      'ISC_USER=sysdba' "ISC_PASSWORD=\"$pw\"" >"$FB_PASSWORD_FILE"
  )
  chmod 0600 "$FB_PASSWORD_FILE"
}

# A server we did not start (the package's service) holds the port: stop it
# the distribution's way, so ours can bind with our settings.
stop_foreign_server() {
  port_answers || return 0
  say "port $FB_PORT is taken by a server this script did not start; stopping the firebird3.0 service"
  if command -v service >/dev/null 2>&1; then
    service firebird3.0 stop >/dev/null 2>&1 || true
  elif [[ -x /etc/init.d/firebird3.0 ]]; then
    /etc/init.d/firebird3.0 stop >/dev/null 2>&1 || true
  fi
  for _ in $(seq 1 60); do
    port_answers || return 0
    sleep 0.5
  done
  die "port $FB_PORT is still taken by another process"
}

start_server() {
  say "starting $FB_SERVER as user firebird on 127.0.0.1:$FB_PORT"
  rm -f "$FB_PID_FILE"
  start-stop-daemon --start --quiet --chuid firebird:firebird --background \
    --make-pidfile --pidfile "$FB_PID_FILE" --output "$FB_RUN_DIR/firebird.out" \
    --exec "$FB_SERVER"
  local pid
  for _ in $(seq 1 60); do
    if port_answers; then
      pid=$(our_pid) || die "the server answered but its pid file is wrong"
      say "server running, pid $pid"
      return 0
    fi
    # Just after the fork the pid is not the server binary yet: only check
    # that the process lives.
    pid=$(cat "$FB_PID_FILE" 2>/dev/null || true)
    if [[ -z $pid ]] || ! kill -0 "$pid" 2>/dev/null; then
      say "the server exited; last lines of its logs:"
      tail -n 20 "$FB_RUN_DIR/firebird.out" /var/log/firebird/firebird3.0.log 2>/dev/null >&2 || true
      die "could not start the server"
    fi
    sleep 0.5
  done
  die "the server does not answer on port $FB_PORT after 30 s"
}

stop_server() {
  local pid
  if ! pid=$(our_pid); then
    rm -f "$FB_PID_FILE"
    say "server not running (started by this script)"
    return 0
  fi
  say "stopping server, pid $pid"
  kill -TERM "$pid"
  for _ in $(seq 1 60); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.5
  done
  if kill -0 "$pid" 2>/dev/null; then
    say "no exit after 30 s, killing pid $pid"
    kill -KILL "$pid" 2>/dev/null || true
    sleep 0.5
  fi
  rm -f "$FB_PID_FILE"
}

isql_server() {
  ISC_USER=SYSDBA ISC_PASSWORD=$(sysdba_password) isql-fb -q -b -ch UTF8 "$@"
}

recreate_fixture() {
  local conn="localhost/$FB_PORT:$FIXTURE_DB"
  if [[ -e $FIXTURE_DB ]]; then
    # Disconnect whoever still uses it, then drop it.
    ISC_USER=SYSDBA ISC_PASSWORD=$(sysdba_password) gfix -shut full -force 0 "$conn" >/dev/null 2>&1 || true
    rm -f "$FIXTURE_DB"
  fi
  say "creating $FIXTURE_DB"
  local t0=$SECONDS
  printf "create database '%s' page_size 8192 default character set WIN1251;\n" "$conn" | isql_server
  isql_server -i "$FIXTURE_DIR/schema.sql" "$conn"
  isql_server -i "$FIXTURE_DIR/data.sql" "$conn"
  say "fixture database ready in $((SECONDS - t0)) s"
}

cmd_start() {
  need_root start
  [[ -x $FB_SERVER ]] || die "$FB_SERVER is missing: run scripts/install-deps.sh"
  command -v isql-fb >/dev/null || die "isql-fb is missing: run scripts/install-deps.sh"
  ensure_dirs
  local conf_changed=0
  ensure_conf && conf_changed=1
  if our_pid >/dev/null; then
    # A new address needs a restart; so does a lost password, which can
    # only be set while no server holds the security database.
    if ((conf_changed)) || ! [[ -r $FB_PASSWORD_FILE && -n $(sysdba_password) ]]; then
      stop_server
    fi
  fi
  if ! our_pid >/dev/null; then
    stop_foreign_server
    ensure_password
    start_server
  else
    say "server already running, pid $(our_pid)"
  fi
  recreate_fixture
}

cmd_stop() {
  need_root stop
  stop_server
}

cmd_status() {
  local pid
  if pid=$(our_pid) && port_answers; then
    echo "running, pid $pid, 127.0.0.1:$FB_PORT, database $FIXTURE_DB"
    return 0
  fi
  if port_answers; then
    echo "port $FB_PORT answers, but not a server started by this script"
    return 2
  fi
  echo "stopped"
  return 1
}

cmd_env() {
  local pw
  pw=$(sysdba_password)
  [[ -n $pw ]] || die "no SYSDBA password in $FB_PASSWORD_FILE (run 'firebird.sh start')"
  printf 'export QEN_TEST_FB_SERVER=localhost\n'
  printf 'export QEN_TEST_FB_PORT=%s\n' "$FB_PORT"
  printf 'export QEN_TEST_FB_PATH=%q\n' "$FIXTURE_DB"
  printf 'export QEN_TEST_FB_USER=SYSDBA\n'
  printf 'export QEN_TEST_FB_PASSWORD=%q\n' "$pw"
}

case "${1:-}" in
  start) cmd_start ;;
  stop) cmd_stop ;;
  status) cmd_status ;;
  env) cmd_env ;;
  *)
    say "usage: $0 start|stop|status|env"
    exit 2
    ;;
esac
