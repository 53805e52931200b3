#!/usr/bin/env bash
# Benchmark (not a test): the 2Gis export of a generated database against
# isql-fb running the same SQL text into a file, both on the embedded engine.
# Prints the elapsed times, their ratio (ours / isql) and our peak memory, at
# two sizes so that one sees whether memory grows with the number of rows.
#
#   bash bench/bench-2gis.sh [LOTS...]      default: 100000 1000000
set -euo pipefail
cd "$(dirname "$0")/.."
sizes=("$@")
((${#sizes[@]})) || sizes=(100000 1000000)

build=${QEN_BUILD_DIR:-build-bench}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DQEN_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target qenexport >/dev/null 2>&1

work=$(mktemp -d /tmp/qen-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/install" "$work/out" "$work/data"
cp "$build/qenexport" "$work/install/"
printf '[Db]\r\nServer=embedded\r\nPath=%s\r\n' "$work/sample.fdb" >"$work/install/QenDB.ini"
printf '[PARAM]\r\nUSERNAME=SYSDBA\r\n[2Gis]\r\nOUTPATH=%s\r\n' "$work/out" >"$work/install/qenexport.ini"

# The text the exporter sends: discount prices, all departments, no property filter.
cat >"$work/query.sql" <<SQL
SET HEADING OFF;
OUTPUT $work/isql.txt;
select DEP.NODE_ID,
       N.NODE_NAME,
       N.FADDR,
       MED.MED_NAME,
       V.VENDOR_NAME
       , min(PRD.DPRICE) as RPRICE

from STOCK ST
        inner join ITEMS I on I.IID = ST.IID
        inner join MEDICINE MED on MED.MED_ID = I.MED_ID
        inner join VENDOR V on V.VENDOR_ID = MED.VENDOR_ID
        inner join DEPARTMENT DEP on DEP.DEP_ID = ST.DEP_ID
        inner join NODES N on N.NODE_ID = DEP.NODE_ID
         left outer join PR_DIS_CALC_DPRICE(ST.IID, null, ST.DEP_ID) PRD on 1 = 1
where ST.QTTY > 0 and I.GOOD
group by 1, 2, 3, 4, 5
order by 1, 2, 4, 5   ;
OUTPUT;
SQL

# "<seconds> <peak KiB>" of a command.
measure() {
  /usr/bin/time -f '%e %M' -o "$work/time.txt" "$@" >/dev/null 2>"$work/stderr.txt" || {
    cat "$work/stderr.txt" >&2
    return 1
  }
  cat "$work/time.txt"
}

printf '%-10s %-8s %10s %10s %8s %12s %12s\n' lots rows ours_s isql_s ratio ours_peak isql_peak
for lots in "${sizes[@]}"; do
  bash scripts/make-sample-db.sh "$work/sample.fdb" --embedded --lots "$lots" >/dev/null 2>&1
  # One run of each to warm the file cache, then the measured runs.
  QEN_COMMON_APPDATA=$work/data "$work/install/qenexport" -run=2Gis 2>/dev/null
  isql-fb -q -user SYSDBA "$work/sample.fdb" -i "$work/query.sql" >/dev/null
  read -r ours_s ours_kb < <(QEN_COMMON_APPDATA=$work/data measure "$work/install/qenexport" -run=2Gis)
  read -r isql_s isql_kb < <(measure isql-fb -q -user SYSDBA "$work/sample.fdb" -i "$work/query.sql")
  rows=$(cat "$work"/out/*.csv | wc -l)
  ratio=$(awk -v a="$ours_s" -v b="$isql_s" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
  printf '%-10s %-8s %10s %10s %8s %9s KiB %9s KiB\n' "$lots" "$rows" "$ours_s" "$isql_s" "$ratio" "$ours_kb" "$isql_kb"
done
