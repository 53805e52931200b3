#!/bin/sh
# Starts or stops the loopback FTP server used by the tests.
#
#   scripts/ftp-server.sh start [ROOT]   serve ROOT (default: a new temporary folder)
#   scripts/ftp-server.sh stop
#
# State lives in $QEN_FTP_STATE (default /tmp/qen-ftp): pid, port and root.
# Credentials: $QEN_FTP_USER / $QEN_FTP_PASSWORD (default qen / qen), full
# rights; a read-only user "reader" with password "reader" as well.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
state=${QEN_FTP_STATE:-/tmp/qen-ftp}
python=${QEN_PYTHON:-/usr/bin/python3}
[ -x "$python" ] || python=python3

case "${1:-}" in
  start)
    mkdir -p "$state"
    if [ -f "$state/pid" ] && kill -0 "$(cat "$state/pid")" 2>/dev/null; then
      echo "FTP server already running, port $(cat "$state/port")"
      exit 0
    fi
    root=${2:-$(mktemp -d /tmp/qen-ftp-root.XXXXXX)}
    mkdir -p "$root"
    rm -f "$state/port" "$state/pid"
    "$python" "$here/ftp_server.py" --root "$root" \
      --user "${QEN_FTP_USER:-qen}" --password "${QEN_FTP_PASSWORD:-qen}" \
      --readonly-user reader --readonly-password reader \
      --pidfile "$state/pid" >"$state/port.out" 2>"$state/server.log" &
    for _ in $(seq 50); do
      if [ -s "$state/port.out" ]; then break; fi
      sleep 0.1
    done
    if [ ! -s "$state/port.out" ]; then
      echo "FTP server did not start:" >&2
      cat "$state/server.log" >&2
      exit 1
    fi
    head -n 1 "$state/port.out" >"$state/port"
    echo "$root" >"$state/root"
    echo "FTP server on 127.0.0.1:$(cat "$state/port"), root $root"
    ;;
  stop)
    if [ -f "$state/pid" ]; then
      kill "$(cat "$state/pid")" 2>/dev/null || true
      rm -f "$state/pid" "$state/port" "$state/port.out"
    fi
    ;;
  *)
    echo "usage: $0 start [ROOT] | stop" >&2
    exit 2
    ;;
esac
