#!/usr/bin/env bash
# The man page's table of targets, made from the program itself. The page in
# packaging/ holds, between the comment lines '.\" targets:begin' and
# '.\" targets:end', a sentence for readers of the source; the page that is
# installed (and linted) has the table there instead, so that a new target
# needs no edit of the page.
#
#   man-targets.sh [PROGRAM]            print the table's roff (from
#                                       PROGRAM --list-targets --json)
#   man-targets.sh --write OUT [PROGRAM]  the page with the table, into OUT
#
# PROGRAM defaults to build/qenexport.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=print out=''
if [ "${1:-}" = --write ]; then
  mode=write out=${2:?man-targets: --write needs a file}
  shift 2
fi
program=${1:-build/qenexport}
man=packaging/qenexport.8
[ -x "$program" ] || { echo "man-targets: no program $program (build it first)" >&2; exit 1; }

table() {
  # An empty folder as the settings folder: the table must not depend on
  # the settings of whoever runs this.
  local empty
  empty=$(mktemp -d)
  "$program" --list-targets --json --config-dir "$empty" >"$empty/targets.json"
  python3 - "$empty/targets.json" <<'PY'
import json, sys
kinds = {"keys": "codes", "lines": "CODE=VALUE", "none": "\\(em"}
print(".nf")
print(".ta 16n 40n 56n")
print(".B code\tname\tformat\tclient list")
for t in json.load(open(sys.argv[1], encoding="utf-8")):
    cells = [t["code"], t["name"], t["format"], kinds[t["clients"]]]
    print("\t".join(c.replace("\\", "\\e").replace("-", "\\-") for c in cells[:3]) + "\t" + cells[3])
print(".fi")
PY
  rm -rf "$empty"
}

case $mode in
  print) table ;;
  write)
    new=$(mktemp)
    table >"$new.table"
    awk -v table="$new.table" '
      /^\.\\" targets:end$/ { while ((getline line < table) > 0) print line; skip = 0 }
      !skip { print }
      /^\.\\" targets:begin$/ { skip = 1 }
    ' "$man" >"$new"
    grep -q . "$new.table" || { echo "man-targets: no targets from $program" >&2; exit 1; }
    mv "$new" "$out"
    chmod 0644 "$out"
    rm -f "$new.table"
    ;;
esac
