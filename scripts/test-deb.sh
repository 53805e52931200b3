#!/usr/bin/env bash
# Installs the Debian package on this machine and tries it as an
# administrator would: dpkg -i (apt-get -f install for its dependencies),
# the version, the service's user, files and modes, a run as that user
# against the test database (when the environment of scripts/firebird.sh is
# set), the embedded demo database as that user, the unit as systemd-analyze
# judges it (verify, and security offline: no running manager is needed),
# an upgrade that keeps the settings, then remove and purge.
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
# One package test at a time on a machine: a second would find the package
# of the first installed, or purge it under it.
exec 9>/run/lock/qenexport-test-deb.lock
flock 9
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
  rm -rf "$work" ${out:+"$out"} /run/qenexport/firebird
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
if command -v systemd-analyze >/dev/null; then
  step "the unit: systemd-analyze verify and security"
  verify=$(systemd-analyze verify /lib/systemd/system/qenexport.service 2>&1) || fail "systemd-analyze verify: $verify"
  [ -z "$verify" ] || fail "systemd-analyze verify: $verify"
  security=$(systemd-analyze security --offline=true /lib/systemd/system/qenexport.service 2>&1) ||
    fail "systemd-analyze security: $security"
  score=$(printf '%s\n' "$security" | sed -n 's/.*Overall exposure level for qenexport.service: \([0-9.]*\).*/\1/p')
  [ -n "$score" ] || fail "no exposure level: $security"
  awk -v s="$score" 'BEGIN { exit !(s <= 2.0) }' || fail "exposure level $score (at most 2.0)"
  step "exposure level $score"
fi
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
  settings=$(cat "$conf/qenexport.ini")
  runuser -u qenexport -- env QEN_COMMON_APPDATA="$work/data" TMPDIR="$work" qenexport --config-dir "$conf" -run=2Gis \
    || fail "-run=2Gis as user qenexport"
  [ -s "$work/out/3.csv" ] || fail "no exported file"
  # The packaged program keeps its results in its state folder, never in /etc.
  grep -q 'OUTSTATUS=' "$work/data/qenexport-results.ini" || fail "no run result in qenexport-results.ini"
  [ "$(cat "$conf/qenexport.ini")" = "$settings" ] || fail "a run rewrote qenexport.ini"
  log=$(find "$work/data" -name 'qenexport_*.log' -print -quit)
  [[ $(iconv -f cp1251 -t utf-8 "$log") == *'программа установлена пакетом'* ]] || fail "the log does not say why there is no self-update"
  [ "$(stat -c '%a' "$conf/qenexport.ini")" = 640 ] || fail "qenexport.ini after a run: $(stat -c '%a' "$conf/qenexport.ini")"
fi

step "the embedded demo database as user qenexport"
# The engine's default lock folder /tmp/firebird belongs to the server's
# user where a server runs; the program's own one under the runtime folder
# must serve the service's user. Made like the one boot makes (tmpfiles.d).
[ "$(stat -c '%U' /run/qenexport)" = qenexport ] || fail "/run/qenexport: $(stat -c '%U:%G' /run/qenexport)"
install -d -m 0770 /tmp/firebird
emb=$work/embedded
install -d -o qenexport -g qenexport -m 0750 "$emb" "$emb/out"
bash scripts/make-sample-db.sh "$emb/sample.fdb" --embedded --departments 8 --products 200 --lots 2000 \
  >/dev/null
chown qenexport:qenexport "$emb/sample.fdb"
printf '[Db]\r\nServer=embedded\r\nPath=%s\r\n' "$emb/sample.fdb" >"$emb/QenDB.ini"
cat scripts/demo/base.ini scripts/demo/2gis.ini | sed "s|@OUT@/2Gis|$emb/out|" | sed 's/$/\r/' |
  iconv -f utf-8 -t cp1251 >"$emb/qenexport.ini"
chown qenexport:qenexport "$emb"/*.ini
runuser -u qenexport -- env -u FIREBIRD_LOCK QEN_COMMON_APPDATA="$emb/data" RUNTIME_DIRECTORY=/run/qenexport \
  qenexport --config-dir "$emb" -run=2Gis 2>"$work/err" || fail "embedded -run=2Gis as user qenexport: $(cat "$work/err")"
ls "$emb/out"/*.csv >/dev/null 2>&1 || fail "embedded: no exported file"
if [ ! -d /run/qenexport/firebird ] || [ "$(stat -c '%U' /run/qenexport/firebird)" != qenexport ]; then
  fail "no engine lock folder /run/qenexport/firebird of the user qenexport"
fi

step "the journal as user qenexport: -history, -resend, --dry-run"
printf '[Journal]\r\nKeepDays=1\r\n' >>"$emb/qenexport.ini"
as_service() {
  runuser -u qenexport -- env -u FIREBIRD_LOCK QEN_COMMON_APPDATA="$emb/data" RUNTIME_DIRECTORY=/run/qenexport \
    TMPDIR="$emb" qenexport --config-dir "$emb" "$@"
}
as_service -run=2Gis 2>"$work/err" || fail "embedded -run=2Gis with kept copies: $(cat "$work/err")"
history=$(as_service -history=2Gis) || fail "-history=2Gis"
[[ $history == *2Gis*run*ok* ]] || fail "-history=2Gis shows no run: $history"
mapfile -t first < <(find "$emb/out" -name '*.csv' -print | sort)
((${#first[@]})) || fail "embedded: no exported file"
sums=$(sha256sum "${first[@]}")
rm -f "${first[@]}"
as_service -resend=2Gis >"$work/resend" 2>"$work/err" || fail "-resend=2Gis: $(cat "$work/err")"
[ "$(sha256sum "${first[@]}")" = "$sums" ] || fail "-resend=2Gis did not deliver the same bytes"
[[ $(as_service -history=2Gis) == *resend* ]] || fail "the resend is not on record"
dry=$(as_service -run=2Gis --dry-run --to="$emb/dry") || fail "-run=2Gis --dry-run"
[[ $dry == *' 0 added, 0 removed, '* ]] || fail "the dry run differs from the kept copy: $dry"
[ "$(find "$emb/dry" -type f | wc -l)" -gt 0 ] || fail "the dry run wrote nothing into its folder"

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
