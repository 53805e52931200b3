#!/usr/bin/env bash
# Benchmark (not a test): what the journal of deliveries costs. A full
# -run=ALL of the demo's settings on a sample database (embedded engine),
# taking turns with [Journal] Enabled=0, Enabled=1 and Enabled=1 with
# KeepDays=1 (every file hashed and copied); prints the CPU time (user +
# system) and wall time of each, the minimum of --runs runs, and the
# journal's share of the CPU time.
#
#   bash bench/bench-journal.sh [--lots N] [--runs N] [--db PATH] [--profile]
#
#   --db       a sample database to use instead of one built for --lots
#   --profile  also one run with the journal on under perf (linux-perf): the
#              share of the process's CPU samples spent in the journal's own
#              code, SQLite and SHA-256. Taken inside one process, that share
#              holds on a busy machine, where the difference of two runs'
#              CPU times is lost in the noise. (System time of the journal's
#              reads and writes is not in it: those samples are the kernel's.)
#
# Environment: QEN_BUILD_DIR (default build), QEN_BENCH_DIR (where the
# sample databases stay; default /var/tmp/qen-bench).
set -euo pipefail
cd "$(dirname "$0")/.."

lots=100000 runs=3 db='' profile=0
die() { echo "bench-journal.sh: $*" >&2; exit 2; }
while (($#)); do
  case $1 in
    --lots) [[ ${2:-} =~ ^[1-9][0-9]*$ ]] || die "--lots needs a number"; lots=$2; shift ;;
    --runs) [[ ${2:-} =~ ^[1-9][0-9]*$ ]] || die "--runs needs a number"; runs=$2; shift ;;
    --db) [[ -s ${2:-} ]] || die "--db needs a database file"; db=$2; shift ;;
    --profile) profile=1 ;;
    *) die "unknown option $1" ;;
  esac
  shift
done
[[ -x /usr/bin/time ]] || die "/usr/bin/time is missing: run scripts/install-deps.sh"
((!profile)) || command -v perf >/dev/null || die "--profile needs perf (apt-get install linux-perf)"
build=${QEN_BUILD_DIR:-build}
[[ -x $build/qenexport ]] || die "no program in $build"

store=${QEN_BENCH_DIR:-/var/tmp/qen-bench}
mkdir -p "$store"
[[ -n $db ]] || db=$store/sample-d8-p20000-l$lots.fdb
if [[ ! -s $db ]]; then
  bash scripts/make-sample-db.sh "$db.new" --embedded --departments 8 --products 20000 --lots "$lots" >/dev/null
  mv "$db.new" "$db"
fi

work=$(mktemp -d "$store/journal.XXXXXX")
trap 'rm -rf "$work"' EXIT
inst=$work/install data=$work/data
mkdir -p "$inst" "$data"
cp "$build/qenexport" "$inst/"
printf '[Db]\r\nServer=embedded\r\nPath=%s\r\n[Exe]\r\nExeSuffix=_bench\r\n' "$db" >"$inst/QenDB.ini"
settings=(scripts/demo/base.ini)
for f in scripts/demo/*.ini; do [[ $f == */base.ini ]] || settings+=("$f"); done
# write_settings OUT JOURNAL_LINES
write_settings() {
  { cat "${settings[@]}" | sed -e "s|@OUT@|$1|g"; printf '[Journal]\n%s\n' "$2"; } |
    sed 's/$/\r/' | iconv -f utf-8 -t cp1251 >"$inst/qenexport.ini"
}
export QEN_COMMON_APPDATA=$data ISC_USER=SYSDBA
unset ISC_PASSWORD

declare -A best_cpu best_wall
kinds=(off on kept)
lines=([0]='Enabled=0' [1]='Enabled=1' [2]=$'Enabled=1\nKeepDays=1')
# A first run warms the file cache.
write_settings "$work/out" 'Enabled=0'
"$inst/qenexport" -run=ALL >/dev/null 2>&1 || true
for ((r = 0; r < runs; r++)); do
  for k in 0 1 2; do
    rm -rf "$work/out" "$data/QEN/qenexport_bench/journal" "$data/QEN/qenexport_bench/journal.sqlite"*
    write_settings "$work/out" "${lines[$k]}"
    /usr/bin/time -f '%U %S %e' -o "$work/time" "$inst/qenexport" -run=ALL >/dev/null 2>&1 || true
    # The last line: a failing target makes time say so on a line before.
    read -r user sys wall < <(tail -n 1 "$work/time")
    cpu=$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.2f", u + s }')
    kind=${kinds[$k]}
    less() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a < b) }'; }
    if [[ -z ${best_cpu[$kind]:-} ]] || less "$cpu" "${best_cpu[$kind]}"; then best_cpu[$kind]=$cpu; fi
    if [[ -z ${best_wall[$kind]:-} ]] || less "$wall" "${best_wall[$kind]}"; then best_wall[$kind]=$wall; fi
  done
done
runs_on=$("$inst/qenexport" -history --limit=1000 --json | grep -o '"run_id"' | wc -l || true)
printf '%-28s %8s %8s\n' "-run=ALL, ${db##*/}" 'CPU s' 'wall s'
for kind in off on kept; do printf '%-28s %8s %8s\n' "journal $kind" "${best_cpu[$kind]}" "${best_wall[$kind]}"; done
awk -v off="${best_cpu[off]}" -v on="${best_cpu[on]}" -v kept="${best_cpu[kept]}" -v n="$runs_on" 'BEGIN {
  printf "journal on: %+.2f %% CPU; with kept copies: %+.2f %% (runs on record after the last: %d)\n",
         (on - off) * 100 / off, (kept - off) * 100 / off, n }'

((profile)) || exit 0
rm -rf "$work/out" "$data/QEN/qenexport_bench/journal" "$data/QEN/qenexport_bench/journal.sqlite"*
write_settings "$work/out" 'Enabled=1'
perf record -q -F 499 -o "$work/perf.data" -- "$inst/qenexport" -run=ALL >/dev/null 2>&1 || true
# Self samples by library and function; the journal's: SQLite (only the
# journal uses it), libcrypto (no TLS in a run to folders: the hashing), and
# the program's journal code.
perf report -i "$work/perf.data" --no-children --sort dso,sym --stdio -q 2>/dev/null |
  awk '$1 ~ /%$/ {
    share = $1; sub(/%$/, "", share); total += share
    if ($2 ~ /^libsqlite3/) sqlite += share
    else if ($2 ~ /^libcrypto/) hash += share
    else if ($0 ~ /qen::(Journal|FileSha256|DestinationText|ReplacedFolder)|Recording/) own += share
  }
  END {
    printf "profile of one run with the journal on (%.1f %% of the samples listed):\n", total
    printf "  SQLite %.2f %%, SHA-256 %.2f %%, journal code %.2f %%: journal %.2f %% of the CPU\n",
           sqlite, hash, own, sqlite + hash + own
  }'
