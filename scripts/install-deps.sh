#!/usr/bin/env bash
# Install every Debian package the project needs to build, test and run the
# demo. Safe to run again: when all packages are installed it does nothing
# and never touches apt.
#
# Runs as root, or through sudo when that is available. Nothing asks a
# question: debconf runs non-interactively, and firebird3.0-server then
# chooses a random SYSDBA password itself and keeps it in
# /etc/firebird/3.0/SYSDBA.password (scripts/firebird.sh sets one there if
# the package could not).
set -euo pipefail

PACKAGES=(
  # build
  g++ cmake make pkg-config libgtest-dev googletest
  firebird-dev libfbclient2 libcurl4-openssl-dev libzip-dev
  libsodium-dev qt6-base-dev
  # test servers and tools
  firebird3.0-server firebird3.0-utils python3 python3-pyftpdlib python3-dbfread
  gdal-bin libxml2-utils unzip zip time
  # FTPS and SFTP tests: vsftpd and sshd on loopback, certificates
  vsftpd openssh-server openssl
  # alert and metrics tests: a local SMTP server, the metrics format's parser
  python3-aiosmtpd python3-prometheus-client
  # fuzzing (scripts/fuzz.sh): clang with libFuzzer and the sanitizers
  clang-14 libclang-rt-14-dev
  # the Debian package (scripts/build-deb.sh, scripts/test-deb.sh)
  dpkg-dev lintian
  # screenshot of the tray on a virtual display
  xvfb tint2 xdotool imagemagick x11-apps
)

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
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
  -o Dpkg::Options::=--force-confdef -o Dpkg::Options::=--force-confold \
  "${missing[@]}"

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
