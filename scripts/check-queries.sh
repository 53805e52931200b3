#!/usr/bin/env bash
# Prepare every statement the exporters execute against a pharmacy database,
# then run it, and fail naming the target and query on any error.
#
#   check-queries.sh [--prepare-only] [--db CONNECTION] [--build DIR] [FILE...]
#
# The statements come from the query texts of sql/ as the program fills
# them: the build's qen_query_texts (DIR, default build) runs every target
# with the demo settings against the fixture database and writes what they
# execute, one file per target. FILE... checks statement files of that form
# instead. Without --db the fixture database of scripts/firebird.sh is used
# (the QEN_TEST_FB_* variables, or what 'firebird.sh env' prints).
# CONNECTION is host/port:path, or a bare path for the embedded engine.
#
# A statement file holds statements that end with a line holding only ";",
# each after a "-- name" line. :NAME parameters are sent as "?" to be
# prepared (as the program sends them) and as the literal values below to be
# run.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
prepare_only=0
db=
build=
files=()
while (($#)); do
  case $1 in
    --prepare-only) prepare_only=1 ;;
    --db) db=$2; shift ;;
    --build) build=$2; shift ;;
    -h|--help) sed -n '2,19p' "$0"; exit 0 ;;
    -*) echo "check-queries.sh: unknown option $1" >&2; exit 2 ;;
    *) files+=("$1") ;;
  esac
  shift
done

if [[ -z $db ]]; then
  if [[ -z ${QEN_TEST_FB_PATH:-} ]]; then
    eval "$("$ROOT/scripts/firebird.sh" env)"
  fi
  db="$QEN_TEST_FB_SERVER/$QEN_TEST_FB_PORT:$QEN_TEST_FB_PATH"
fi
# A bare path opens the embedded engine, which asks for no password.
if [[ -z ${QEN_TEST_FB_PASSWORD:-} && $db == */*:* ]]; then
  eval "$("$ROOT/scripts/firebird.sh" env)"
fi
export ISC_USER=${QEN_TEST_FB_USER:-SYSDBA}
export ISC_PASSWORD=${QEN_TEST_FB_PASSWORD:-}

# Values the parameters take when the queries are run against the fixture:
# department 1, the special-price property, the default expiry cut-off, the
# organisation's region, the site and image properties, the report-group and
# special-price properties of PriceVA, the program's own name.
declare -A VALUES=(
  [DEP_ID]=1 [PROP_ID]=50 [MONTH_SROKGODN]=0 [GV_REGION_ID]=77
  [SITEPROP_ID]=20 [IPROP_ID]=21 [PROPGRP]=62 [PROPPRICE]=63
  [EXE_NAME]="'QENEXPORT'"
)

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

if ((${#files[@]} == 0)); then
  dump=${build:-$ROOT/build}/tests/qen_query_texts
  if [[ ! -x $dump ]]; then
    echo "check-queries.sh: $dump is missing: build the project first (or name statement files)" >&2
    exit 2
  fi
  if [[ -z ${QEN_TEST_FB_PATH:-} ]]; then eval "$("$ROOT/scripts/firebird.sh" env)"; fi
  mkdir "$tmp/texts"
  if ! QEN_QUERY_TEXTS_DIR=$tmp/texts "$dump" >"$tmp/dump.out" 2>&1; then
    cat "$tmp/dump.out" >&2
    echo "check-queries.sh: collecting the statements failed" >&2
    exit 1
  fi
  files=("$tmp"/texts/*.sql)
fi

values_env=
for k in "${!VALUES[@]}"; do values_env+="$k=${VALUES[$k]}"$'\n'; done
export QEN_CHECK_VALUES=$values_env

# The statement $2 with its :NAME parameters as "?" ($1 = prepare) or as
# literal values ($1 = run). A colon before a digit (a time) is no parameter.
with_params() {
  printf '%s' "$2" | QEN_CHECK_MODE=$1 perl -0777 -pe '
    BEGIN { %v = map { split /=/, $_, 2 } split /\n/, $ENV{QEN_CHECK_VALUES}; }
    s/(?<![\w:]):([A-Za-z_]\w*)/
      $ENV{QEN_CHECK_MODE} eq "prepare" ? "?"
        : (exists $v{uc $1} ? $v{uc $1} : die "no value for parameter :$1\n")/ge'
}

# One isql run of one statement; prints the row count when run.
run_one() {
  local mode=$1 sql=$2 head
  if [[ $mode == prepare ]]; then head='set planonly on;'; else head='set count on;'; fi
  printf '%s\n%s\n;\n' "$head" "$sql" >"$tmp/q.sql"
  if ! isql-fb -q -b -ch UTF8 -i "$tmp/q.sql" "$db" >"$tmp/out" 2>"$tmp/err"; then
    return 1
  fi
  [[ -s $tmp/err ]] && return 1
  if [[ $mode == run ]]; then
    grep -aEo 'Records affected: [0-9]+' "$tmp/out" | tail -n 1 | grep -Eo '[0-9]+$' || echo '?'
  fi
}

failed=0 total=0
for f in "${files[@]}"; do
  base=$(basename "$f")
  name='' sql='' n=0 counts=() file_ok=1
  while IFS= read -r line || [[ -n $line ]]; do
    if [[ $line == ';' ]]; then
      n=$((n + 1)); total=$((total + 1))
      for mode in prepare run; do
        [[ $mode == run ]] && ((prepare_only)) && continue
        if ! text=$(with_params "$mode" "$sql" 2>"$tmp/err"); then
          echo "FAIL $base: $name: $(cat "$tmp/err")"
          file_ok=0; break
        fi
        if ! rows=$(run_one "$mode" "$text"); then
          echo "FAIL $base: $name ($mode)"
          sed 's/^/    /' "$tmp/err" "$tmp/out" | grep -av '^    $' | sed -n '1,20p'
          file_ok=0; break
        fi
        [[ $mode == run ]] && counts+=("$rows")
      done
      sql='' name=''
    elif [[ -z $sql && $line =~ ^--\ (.*)$ ]]; then
      name=${BASH_REMATCH[1]}
    elif [[ -n $sql || ( -n $line && $line != --* ) ]]; then
      sql+=${sql:+$'\n'}$line
    fi
  done <"$f"
  if ((file_ok)); then
    if ((prepare_only)); then
      echo "ok   $base: $n prepared"
    else
      echo "ok   $base: $n prepared and run, rows ${counts[*]}"
    fi
  else
    failed=$((failed + 1))
  fi
done

if ((failed)); then
  echo "check-queries: $failed of ${#files[@]} files failed" >&2
  exit 1
fi
echo "check-queries: $total statements in ${#files[@]} files are valid against $db" >&2
