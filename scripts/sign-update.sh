#!/bin/bash
# Signs a build of qenexport for self-update, and writes the isql-fb script
# that stores it in the pharmacy database (table UPD_EXE).
#
#   scripts/sign-update.sh --new-key KEY.pem
#       makes a new Ed25519 key pair (keep KEY.pem secret) and prints the
#       public key line for QenDB.ini
#   scripts/sign-update.sh --public-key KEY.pem
#       prints the public key line for QenDB.ini again
#   scripts/sign-update.sh [--name NAME] [--version X.Y.Z.W] [--sql FILE] KEY.pem EXECUTABLE
#       writes EXECUTABLE.sig (the 64-byte Ed25519 signature of the file)
#       and, with --sql, an isql-fb script that replaces the row of NAME
#       (default: the file's name) in UPD_EXE with the build, its version
#       (default: the version compiled into the build) and the signature:
#         isql-fb -user SYSDBA -password ... server/3050:/path/db.fdb -i FILE
#
# Installations install a stored build only when its signature matches the
# key in QenDB.ini:
#   [Update]
#   PublicKey=<32 bytes in base64, as printed here>
set -euo pipefail

die() {
  echo "sign-update: $*" >&2
  exit 2
}

public_key() {  # the raw 32 bytes of the public key in base64
  openssl pkey -in "$1" -pubout -outform DER | tail -c 32 | base64 -w0
}

case "${1:-}" in
--new-key)
  [ -n "${2:-}" ] || die "usage: $0 --new-key KEY.pem"
  [ ! -e "$2" ] || die "$2 exists already"
  (umask 077 && openssl genpkey -algorithm ed25519 -out "$2")
  echo "PublicKey=$(public_key "$2")"
  exit 0
  ;;
--public-key)
  [ -n "${2:-}" ] || die "usage: $0 --public-key KEY.pem"
  echo "PublicKey=$(public_key "$2")"
  exit 0
  ;;
esac

name="" version="" sql=""
while [ $# -gt 2 ]; do
  case "$1" in
  --name) name=$2; shift 2 ;;
  --version) version=$2; shift 2 ;;
  --sql) sql=$2; shift 2 ;;
  *) die "unknown option $1" ;;
  esac
done
[ $# -eq 2 ] || die "usage: $0 [--name NAME] [--version X.Y.Z.W] [--sql FILE] KEY.pem EXECUTABLE"
key=$1 exe=$2
[ -f "$key" ] || die "no key file $key"
[ -s "$exe" ] || die "no executable $exe (or it is empty)"
[ -n "$name" ] || name=$(basename "$exe")
if [ -z "$version" ]; then
  version=$(grep -a -o 'QEN-FILE-VERSION=[0-9][0-9.]*' "$exe" | sed -n '1s/^[^=]*=//p' || true)
  [ -n "$version" ] || die "$exe carries no version; give --version"
fi
[[ "$version" =~ ^[0-9]+\.[0-9]+\.[0-9]+\.[0-9]+$ ]] || die "version $version is not four numbers"
[[ "$name" =~ ^[A-Za-z0-9._-]{1,40}$ ]] || die "name $name: up to 40 Latin letters, digits, '.', '_', '-'"

openssl pkeyutl -sign -inkey "$key" -rawin -in "$exe" -out "$exe.sig"
[ "$(stat -c %s "$exe.sig")" -eq 64 ] || die "openssl did not write a 64-byte Ed25519 signature"
echo "signed $exe ($name $version), public key: $(public_key "$key")"

if [ -n "$sql" ]; then
  # A statement may hold 64 KB of text: the file goes in as hex pieces of
  # 32000 bytes, appended one after the other, in one transaction.
  hex() { od -An -v -tx1 "$@" | tr -d ' \n'; }
  {
    echo "set bail on;"
    echo "delete from UPD_EXE where upper(EXE_NAME) = upper('$name');"
    first=1
    while IFS= read -r piece; do
      if [ $first -eq 1 ]; then
        echo "insert into UPD_EXE (EXE_NAME, EXE_VERSION, EXE_FILE, EXE_SIGN)"
        echo "  values ('$name', '$version', x'$piece', x'$(hex "$exe.sig")');"
        first=0
      else
        echo "update UPD_EXE set EXE_FILE = EXE_FILE || x'$piece' where EXE_NAME = '$name';"
      fi
    done < <(hex "$exe" | fold -w 64000; echo)
    echo "commit;"
  } >"$sql"
  echo "wrote $sql"
fi
