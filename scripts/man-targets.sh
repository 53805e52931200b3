#!/usr/bin/env bash
# The man page's table of targets, made from the program itself.
#
#   man-targets.sh [PROGRAM]           print the table's roff (from
#                                      PROGRAM --list-targets --json)
#   man-targets.sh --check [PROGRAM]   fail, showing the difference, when the
#                                      table in packaging/qenexport.8 is not
#                                      what PROGRAM prints
#   man-targets.sh --update [PROGRAM]  put the printed table into the man page
#
# PROGRAM defaults to build/qenexport. The table stands in the man page
# between the comment lines '.\" targets:begin' and '.\" targets:end'.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=print
case "${1:-}" in
  --check) mode=check; shift ;;
  --update) mode=update; shift ;;
esac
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

# The lines between the markers, as the man page holds them.
current() { sed -n '/^\.\\" targets:begin$/,/^\.\\" targets:end$/p' "$man" | sed '1d;$d'; }

case $mode in
  print) table ;;
  check)
    if ! diff -u <(current) <(table) >&2; then
      echo "man-targets: the table of targets in $man differs from $program --list-targets;" \
        "run bash scripts/man-targets.sh --update" >&2
      exit 1
    fi
    echo "man-targets: $man lists the targets as the program does"
    ;;
  update)
    new=$(mktemp)
    table >"$new.table"
    awk -v table="$new.table" '
      /^\.\\" targets:end$/ { while ((getline line < table) > 0) print line; skip = 0 }
      !skip { print }
      /^\.\\" targets:begin$/ { skip = 1 }
    ' "$man" >"$new"
    cat "$new" >"$man"
    rm -f "$new" "$new.table"
    ;;
esac
