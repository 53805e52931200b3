#!/usr/bin/env bash
# Builds the Debian package qenexport_<version>_<arch>.deb (dpkg-deb, with
# maintainer scripts of our own in packaging/deb) and checks it with lintian.
#
#   bash scripts/build-deb.sh [OUT_DIR]      (default: the project folder)
#
# The packaged program is built headless (no Qt: the package is for the
# systemd service) and with QEN_PACKAGED, so it never replaces itself from
# the database. Dependencies come from dpkg-shlibdeps. Needs the Debian
# packages of scripts/install-deps.sh (dpkg-dev, lintian among them).
# The package is reproducible: two builds of one commit give the same bytes
# (times from SOURCE_DATE_EPOCH, default the last commit's date; Debian's
# build flags map the build's path away; one compressor thread).
# Environment: QEN_DEB_BUILD_DIR (default build-deb), QEN_DEB_MAINTAINER,
# QEN_DEB_LINTIAN=0 to skip lintian.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
out=$(realpath -m "${1:-$root}")
build=${QEN_DEB_BUILD_DIR:-build-deb}
maintainer=${QEN_DEB_MAINTAINER:-qenexport developers <qenexport@example.org>}
umask 022
if [[ -z ${SOURCE_DATE_EPOCH:-} ]]; then
  SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null || date +%s)
fi
export SOURCE_DATE_EPOCH

die() { echo "build-deb: $*" >&2; exit 1; }
for tool in dpkg-deb dpkg-shlibdeps dpkg-buildflags iconv; do
  command -v "$tool" >/dev/null || die "$tool is missing (bash scripts/install-deps.sh)"
done

# Debian's hardening flags, as a package built by debhelper would get them.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cppflags=$(dpkg-buildflags --get CPPFLAGS)
cxxflags=$(dpkg-buildflags --get CXXFLAGS)
ldflags=$(dpkg-buildflags --get LDFLAGS)
# The build folder's name stays out of the program too (its debug info, and
# so its build id): the last matching map wins.
cxxflags+=" -ffile-prefix-map=$(realpath -m "$build")=build"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DQEN_PACKAGED=ON -DQEN_WITH_QT=OFF -DQEN_BUILD_TESTS=OFF \
  -DCMAKE_CXX_FLAGS="$cppflags $cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" >/dev/null
cmake --build "$build" -j"${QEN_JOBS:-2}" --target qenexport

version=$("$build/qenexport" --version | sed -n 's/^qenexport //p')
[[ $version =~ ^[0-9]+(\.[0-9]+)*$ ]] || die "no version from $build/qenexport --version"
arch=$(dpkg --print-architecture)
deb=$out/qenexport_${version}_${arch}.deb

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
# The number of targets, as the program's table has it (a header line, then
# one line per target).
mkdir "$stage/empty"
targets=$(QEN_COMMON_APPDATA="$stage/empty" "$build/qenexport" --list-targets --config-dir "$stage/empty" | tail -n +2 | wc -l)
[ "$targets" -gt 0 ] || die "no targets from $build/qenexport --list-targets"
pkg=$stage/pkg
doc=$pkg/usr/share/doc/qenexport
install -d "$pkg/DEBIAN" "$pkg/usr/bin" "$pkg/usr/share/man/man8" "$doc/examples" \
  "$pkg/usr/share/qenexport" "$pkg/lib/systemd/system" "$pkg/usr/lib/tmpfiles.d"

strip --strip-unneeded --remove-section=.comment --remove-section=.note \
  -o "$pkg/usr/bin/qenexport" "$build/qenexport"
chmod 0755 "$pkg/usr/bin/qenexport"
# The man page with the table of targets made from this very program.
bash scripts/man-targets.sh --write "$stage/qenexport.8" "$build/qenexport"
gzip -9n <"$stage/qenexport.8" >"$pkg/usr/share/man/man8/qenexport.8.gz"
install -m 0644 packaging/qenexport.service "$pkg/lib/systemd/system/qenexport.service"
install -m 0644 packaging/deb/qenexport.tmpfiles "$pkg/usr/lib/tmpfiles.d/qenexport.conf"

# The example settings as a Linux editor keeps them: UTF-8 (the program
# reads and writes a UTF-8 file as UTF-8), CR LF. The copies in
# /usr/share/qenexport are what postinst installs (documentation may be
# left out of an installation, these may not).
for f in qenexport.ini QenDB.ini; do
  sed 's/$/\r/' "packaging/deb/$f" >"$pkg/usr/share/qenexport/$f"
  cp "$pkg/usr/share/qenexport/$f" "$doc/examples/$f"
done
chmod 0644 "$pkg/usr/share/qenexport/"* "$doc/examples/"*
gzip -9n <README.md >"$doc/README.md.gz"
for f in reliability performance; do gzip -9n <"docs/$f.md" >"$doc/$f.md.gz"; done
install -m 0644 packaging/deb/copyright "$doc/copyright"
when=$(LC_ALL=C date -u -R -d "@$SOURCE_DATE_EPOCH")
gzip -9n >"$doc/changelog.gz" <<CHANGES
qenexport ($version) stable; urgency=medium

  * Built from the project's sources at $(git rev-parse --short HEAD 2>/dev/null || echo "an unknown commit").

 -- $maintainer  $when
CHANGES
chmod 0644 "$doc/"*.md.gz "$doc/changelog.gz"

# Depends: what the program links, as dpkg-shlibdeps finds it (it wants a
# debian/control to read, any will do).
mkdir -p "$stage/src/debian"
printf 'Source: qenexport\n\nPackage: qenexport\nArchitecture: any\n' >"$stage/src/debian/control"
shlibs=$(cd "$stage/src" && dpkg-shlibdeps -O -e"$pkg/usr/bin/qenexport" | sed -n 's/^shlibs:Depends=//p')
[ -n "$shlibs" ] || die "dpkg-shlibdeps found no dependencies"
# libcurl is loaded when first used, so dpkg-shlibdeps does not see it:
# the package that has the library the build compiled against.
# (awk reads to the end: a reader that stops early fails the pipe under
# pipefail with the writer's SIGPIPE, at random)
curl_lib=$(ldconfig -p | awk '$1 == "libcurl.so.4" && /x86-64|x86_64/ && !found { print $NF; found = 1 }')
[ -n "$curl_lib" ] || die "libcurl.so.4 not found (bash scripts/install-deps.sh)"
curl_pkg=$(dpkg -S "$(readlink -f "$curl_lib")" | sed -n '1s/:.*//p')
[ -n "$curl_pkg" ] || die "no package owns $curl_lib"

size=$(du -sk --apparent-size --exclude=DEBIAN "$pkg" | cut -f1)
cat >"$pkg/DEBIAN/control" <<CONTROL
Package: qenexport
Version: $version
Architecture: $arch
Maintainer: $maintainer
Installed-Size: $size
Depends: $shlibs, $curl_pkg, adduser
Section: misc
Priority: optional
Description: stock exports of a pharmacy chain to pharmacy services
 qenexport reads a pharmacy chain's stock (lots, prices, expiry dates,
 barcodes, properties, catalogue codes) from the chain's Firebird database
 and, for each of $targets fixed targets, writes that service's files (DBF,
 delimited text, sectioned text, JSON, XML, ZIP) and delivers them to an
 output folder or an FTP server, on a schedule or on demand.
 .
 This package runs it as a systemd service (qenexport.service) with its
 settings in /etc/qenexport.
CONTROL
install -m 0755 packaging/deb/postinst packaging/deb/prerm packaging/deb/postrm "$pkg/DEBIAN/"
(cd "$pkg" && find . -type f ! -path './DEBIAN/*' -printf '%P\0' | sort -z | xargs -0 md5sum) >"$pkg/DEBIAN/md5sums"
chmod 0644 "$pkg/DEBIAN/control" "$pkg/DEBIAN/md5sums"

find "$pkg" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +

mkdir -p "$out"
dpkg-deb --root-owner-group -Zxz --threads-max=1 --build "$pkg" "$deb" >/dev/null
echo "build-deb: $deb"

if [ "${QEN_DEB_LINTIAN:-1}" != 0 ]; then
  command -v lintian >/dev/null || die "lintian is missing (bash scripts/install-deps.sh)"
  # Every tag fails the build, the pedantic ones too (overrides are shown).
  lintian --pedantic --info --fail-on error,warning,info,pedantic "$deb"
fi
