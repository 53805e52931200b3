#!/usr/bin/env bash
# Installs the Debian packages the project needs to build and run it (the
# program, the demo on the embedded engine, the Debian package); with --test
# also the test servers and tools. Safe to run again: when all packages are
# installed it does nothing and never touches apt.
#
#   bash scripts/install-deps.sh [--test]
#
# Runs as root, or through sudo when that is available. Nothing asks a
# question: debconf runs non-interactively. The test servers (Firebird,
# vsftpd, sshd) are not started by their installation (a policy-rc.d forbids
# it while apt runs) and are disabled afterwards: the tests start their own
# instances on loopback. firebird3.0-server then cannot set its random
# SYSDBA password itself; scripts/firebird.sh sets one in
# /etc/firebird/3.0/SYSDBA.password.
set -euo pipefail

test_deps=0
case ${1:-} in
  --test) test_deps=1 ;;
  '') ;;
  *) echo "usage: $0 [--test]" >&2; exit 2 ;;
esac

PACKAGES=(
  # build
  g++ cmake make pkg-config libgtest-dev googletest
  firebird-dev libfbclient2 libcurl4-openssl-dev libzip-dev
  libsodium-dev libssl-dev libsqlite3-dev qt6-base-dev
  # run: the embedded engine and isql-fb (the demo's sample database), the
  # journal of deliveries
  firebird3.0-server-core firebird3.0-utils libsqlite3-0
  # the Debian package (scripts/build-deb.sh; python3 for the man page's
  # table of targets)
  dpkg-dev lintian python3
)
TEST_PACKAGES=(
  # test servers and tools
  firebird3.0-server python3 python3-pyftpdlib python3-dbfread
  gdal-bin libxml2-utils unzip zip time
  # FTPS and SFTP tests: vsftpd and sshd on loopback, certificates
  vsftpd openssh-server openssl
  # alert and metrics tests: a local SMTP server, the metrics format's parser
  python3-aiosmtpd python3-prometheus-client
  # fuzzing (scripts/fuzz.sh): clang with libFuzzer and the sanitizers
  clang-14 libclang-rt-14-dev
  # the tray test and its screenshot on a virtual display
  xvfb tint2 xdotool imagemagick x11-apps
  # checks of the scripts and the man page
  shellcheck mandoc
)
# Packages with a service of their own, and its name.
declare -A SERVICES=([firebird3.0-server]=firebird3.0 [vsftpd]=vsftpd [openssh-server]=ssh)
((test_deps)) && PACKAGES+=("${TEST_PACKAGES[@]}")

missing=()
for p in "${PACKAGES[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Abbrev}' "$p" 2>/dev/null || true)
  [[ $status == ii* ]] || missing+=("$p")
done

if ((${#missing[@]} == 0)); then
  echo "install-deps: all ${#PACKAGES[@]} packages are installed"
  exit 0
fi

as_root=()
if [[ $(id -u) -ne 0 ]]; then
  command -v sudo >/dev/null || { echo "install-deps: run as root (missing: ${missing[*]})" >&2; exit 1; }
  as_root=(sudo)
fi

echo "install-deps: installing ${missing[*]}"
# No service starts while apt runs, unless the machine has its own policy
# (a container's usually forbids it already).
policy=/usr/sbin/policy-rc.d
if [[ ! -e $policy ]]; then
  printf '#!/bin/sh\n# scripts/install-deps.sh: no service starts during its installation\nexit 101\n' |
    "${as_root[@]}" tee "$policy" >/dev/null
  "${as_root[@]}" chmod 0755 "$policy"
  trap '"${as_root[@]}" rm -f "$policy"' EXIT
fi
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
  -o Dpkg::Options::=--force-confdef -o Dpkg::Options::=--force-confold \
  "${missing[@]}"

# A service that this run installed is left disabled (a service installed
# before, such as the machine's own sshd, is not touched).
for p in "${missing[@]}"; do
  svc=${SERVICES[$p]:-}
  [[ -n $svc && -e /etc/init.d/$svc ]] || continue
  echo "install-deps: disabling the service $svc (the tests start their own)"
  # (the System V links and, through systemctl, the systemd unit's; and a
  # stop, should a policy of the machine's own have let it start)
  "${as_root[@]}" update-rc.d "$svc" disable >/dev/null
  "${as_root[@]}" service "$svc" stop >/dev/null 2>&1 || true
done

still=()
for p in "${PACKAGES[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Abbrev}' "$p" 2>/dev/null || true)
  [[ $status == ii* ]] || still+=("$p")
done
if ((${#still[@]})); then
  echo "install-deps: not installed: ${still[*]}" >&2
  exit 1
fi
echo "install-deps: done"
