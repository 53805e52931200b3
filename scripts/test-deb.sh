#!/usr/bin/env bash
# Installs the Debian package on this machine and tries it as an
# administrator would: dpkg -i (apt-get -f install for its dependencies),
# the version, the service's user, files and modes, a run as that user
# against the test database (when the environment of scripts/firebird.sh is
# set), an upgrade that keeps the settings, then remove and purge.
#
#   bash scripts/test-deb.sh [PACKAGE.deb]    (default: build it first)
#
# Runs as root on a machine where qenexport is not installed otherwise: it
# purges the package at the end.
set -euo pipefail
cd "$(dirname "$0")/.."

fail() { echo "test-deb: FAILED: $*" >&2; exit 1; }
step() { echo "test-deb: $*"; }
[ "$(id -u)" -eq 0 ] || fail "run as root"
if [[ $(dpkg-query -W -f='${db:Status-Abbrev}' qenexport 2>/dev/null || true) == ii* ]]; then
  fail "qenexport is installed already; this test would purge it"
fi

deb=${1:-}
if [ -z "$deb" ]; then
  out=$(mktemp -d)
  bash scripts/build-deb.sh "$out"
  deb=$(ls "$out"/qenexport_*.deb)
fi
deb=$(realpath "$deb")
version=$(dpkg-deb -f "$deb" Version)

# A folder of this test for the data folder and the lock (a lock of another
# installation on this machine must not refuse our runs).
work=$(mktemp -d)
chmod 0777 "$work"
cleanup() {
  dpkg -P qenexport >/dev/null 2>&1 || true
  rm -rf "$work" ${out:+"$out"}
}
trap cleanup EXIT

step "install $deb"
export DEBIAN_FRONTEND=noninteractive
if ! dpkg -i "$deb"; then
  apt-get -f install -y -q --no-install-recommends
fi
[[ $(dpkg-query -W -f='${db:Status-Abbrev}' qenexport) == ii* ]] || fail "not installed"

step "version, user, files"
[ "$(qenexport --version)" = "qenexport $version" ] || fail "qenexport --version: $(qenexport --version)"
[ "$(runuser -u qenexport -- qenexport --version)" = "qenexport $version" ] || fail "--version as user qenexport"
getent passwd qenexport >/dev/null || fail "no user qenexport"
[ "$(stat -c '%U:%G %a' /etc/qenexport)" = "root:qenexport 2770" ] || fail "/etc/qenexport: $(stat -c '%U:%G %a' /etc/qenexport)"
for f in qenexport.ini QenDB.ini; do
  [ "$(stat -c '%U:%G %a' /etc/qenexport/$f)" = "root:qenexport 640" ] || fail "/etc/qenexport/$f: $(stat -c '%U:%G %a' /etc/qenexport/$f)"
done
[ -f /lib/systemd/system/qenexport.service ] || fail "no unit"
grep -q '^ExecStart=/usr/bin/qenexport -headless$' /lib/systemd/system/qenexport.service || fail "unit's ExecStart"
man -w qenexport >/dev/null 2>&1 || [ -f /usr/share/man/man8/qenexport.8.gz ] || fail "no man page"
# The example settings say what is wrong, on standard error, and exit 2.
set +e
runuser -u qenexport -- env QEN_CONFIG_DIR=/etc/qenexport QEN_COMMON_APPDATA="$work/data" TMPDIR="$work" \
  qenexport -run=2Gis 2>"$work/err"
status=$?
set -e
{ [ $status -eq 2 ] && [ -s "$work/err" ]; } || fail "example settings: status $status, stderr: $(cat "$work/err")"

if [ -n "${QEN_TEST_FB_PATH:-}" ]; then
  step "export as user qenexport against the test database"
  conf=$work/conf
  install -d -o root -g qenexport -m 2770 "$conf" "$work/out"
  chown qenexport "$work/out"
  printf '[Db]\r\nServer=%s\r\nPort=%s\r\nPath=%s\r\nDefaultPassword=%s\r\n' "${QEN_TEST_FB_SERVER:-localhost}" \
    "${QEN_TEST_FB_PORT:-3050}" "$QEN_TEST_FB_PATH" "${QEN_TEST_FB_PASSWORD:-}" >"$conf/QenDB.ini"
  printf '[PARAM]\r\nUSERNAME=%s\r\n[2Gis]\r\nOUTPATH=%s\r\n' "${QEN_TEST_FB_USER:-SYSDBA}" "$work/out" >"$conf/qenexport.ini"
  chgrp qenexport "$conf"/*.ini
  chmod 0640 "$conf"/*.ini
  if [[ $(qenexport --help) == *' -check'* ]]; then
    runuser -u qenexport -- qenexport --config-dir "$conf" -check || fail "-check"
  fi
  runuser -u qenexport -- env QEN_COMMON_APPDATA="$work/data" TMPDIR="$work" qenexport --config-dir "$conf" -run=2Gis \
    || fail "-run=2Gis as user qenexport"
  [ -s "$work/out/3.csv" ] || fail "no exported file"
  grep -q 'OUTSTATUS=' "$conf/qenexport.ini" || fail "no run result in qenexport.ini"
  log=$(find "$work/data" -name 'qenexport_*.log' -print -quit)
  [[ $(iconv -f cp1251 -t utf-8 "$log") == *'программа установлена пакетом'* ]] || fail "the log does not say why there is no self-update"
  [ "$(stat -c '%a' "$conf/qenexport.ini")" = 640 ] || fail "qenexport.ini after a run: $(stat -c '%a' "$conf/qenexport.ini")"
fi

step "upgrade keeps the settings"
echo '; edited by the administrator' >>/etc/qenexport/qenexport.ini
dpkg -i "$deb" >/dev/null
grep -q 'edited by the administrator' /etc/qenexport/qenexport.ini || fail "upgrade overwrote qenexport.ini"

step "remove keeps the settings, purge removes them"
dpkg -r qenexport >/dev/null
[ ! -e /usr/bin/qenexport ] || fail "/usr/bin/qenexport after remove"
[ -f /etc/qenexport/qenexport.ini ] || fail "settings gone after remove"
dpkg -P qenexport >/dev/null
[ ! -e /etc/qenexport ] || fail "/etc/qenexport after purge"
step "passed"
