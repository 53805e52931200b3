#!/usr/bin/env bash
# Benchmark (not a test): every target's export against isql-fb running the
# SQL texts that this very export executed (same parameter values), both on
# the embedded engine over one sample database. The texts come from the
# verbose log of a first run of each target (switch log_verbose), which
# also warms the file cache; then the program and isql take turns, --runs
# times each, and the table shows the minimum times and the highest peak
# memory of each side.
#
#   bash bench/bench-all.sh [--lots N] [--departments N] [--products N]
#                           [--runs N] [--together N[,N...] [--cache-pages N] | --startup]
#                           [--server-mode MODE]
#                           [CODE...]
#
#   --lots, --departments, --products   the sample database (default 100000
#                  lots, 8 departments, 20000 products); it is built once
#                  with scripts/make-sample-db.sh and reused while it exists
#   --runs         measured runs of each side per target (default 2)
#   --together N[,N...]  instead of the table: the whole list in one
#                  -run=CODE,..., one target at a time ([PARAM]
#                  ПОТОКОВ_ВЫГРУЗКИ=1) and N at a time for each N given (e.g.
#                  2,4,8), taking turns; prints each (wall, CPU, peak), its
#                  ratio to one at a time and to the floor of scheduling,
#                  max(longest target, sum of all / N) from the per-target
#                  times the one-at-a-time run recorded, and the files of the
#                  output folders that differ from one at a time's
#   --cache-pages N  with --together: [Db] CachePages=N in the program's
#                  QenDB.ini (the engine's page cache for the database; both
#                  sides get it); default the engine's own
#   --server-mode MODE  the engine's architecture for both sides (Super or
#                  SuperClassic; Firebird's ServerMode): the program's
#                  [Db] EngineMode=MODE, and for isql a Firebird root of the
#                  bench's own (environment FIREBIRD) whose firebird.conf
#                  includes the system's and sets ServerMode; default the
#                  program's default, SuperClassic, for both
#   --startup      instead of the table: a -run of the first CODE (default
#                  AptekiSU) for a department that does not exist, so that
#                  it finds no rows, against isql connecting and disconnecting;
#                  10 runs each at least
#   CODE...        target codes (default: every target of the demo settings,
#                  scripts/demo/*.ini, that is all 45)
#
# Environment: QEN_BUILD_DIR (a build to reuse; default: a Release build in
# build-bench), QEN_BENCH_DIR (where the databases stay; default
# /var/tmp/qen-bench).
#
# Columns: rows the run's statements returned (isql's count), bytes of the
# delivered files, wall time and CPU time (user + system, seconds) of the
# program and of isql, ratio = program CPU / isql CPU, peak resident memory
# (MiB) of both. The total line sums rows, bytes and times (ratio of the
# sums) and shows the highest peaks. to_floor = program CPU / the CPU isql
# takes for one pass over the stock with everything the exports look up per
# lot (the floor, shown above the table).
set -euo pipefail
cd "$(dirname "$0")/.."

lots=100000 deps=8 products=20000 runs=2 codes=() together=0 counts=() startup=0 cache_pages='' server_mode=''
die() { echo "bench-all.sh: $*" >&2; exit 2; }
count_arg() { [[ ${2:-} =~ ^[1-9][0-9]*$ ]] || die "$1 needs a positive whole number"; }
while (($#)); do
  case $1 in
    --lots) count_arg "$1" "${2:-}"; lots=$2; shift ;;
    --departments) count_arg "$1" "${2:-}"; deps=$2; shift ;;
    --products) count_arg "$1" "${2:-}"; products=$2; shift ;;
    --runs) count_arg "$1" "${2:-}"; runs=$2; shift ;;
    --together) [[ ${2:-} =~ ^[1-9][0-9]*(,[1-9][0-9]*)*$ ]] || die "--together needs whole numbers, e.g. 2,4,8"
      IFS=, read -ra counts <<<"$2"; together=1; shift ;;
    --startup) startup=1 ;;
    --cache-pages) count_arg "$1" "${2:-}"; cache_pages=$2; shift ;;
    --server-mode) [[ ${2:-} =~ ^(Super|SuperClassic)$ ]] || die "--server-mode needs Super or SuperClassic"
      server_mode=$2; shift ;;
    -h|--help) sed -n '2,53p' "$0" >&2; exit 2 ;;
    -*) die "unknown option $1" ;;
    *) codes+=("$1") ;;
  esac
  shift
done
((together == 0 || startup == 0)) || die "--together and --startup do not go together"
# isql cannot be given the cache: the table and --startup compare with the
# engine's own.
[[ -z $cache_pages ]] || ((together)) || die "--cache-pages goes with --together"
command -v isql-fb >/dev/null || die "isql-fb is missing: run scripts/install-deps.sh"
[[ -x /usr/bin/time ]] || die "/usr/bin/time is missing: run scripts/install-deps.sh"

if [[ -n ${QEN_BUILD_DIR:-} ]]; then
  build=$QEN_BUILD_DIR
else
  build='build-bench'
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DQEN_BUILD_TESTS=OFF >/dev/null
  cmake --build "$build" -j2 --target qenexport >/dev/null
fi
[[ -x $build/qenexport ]] || die "no program in $build"

store=${QEN_BENCH_DIR:-/var/tmp/qen-bench}
mkdir -p "$store"
db=$store/sample-d$deps-p$products-l$lots.fdb
if [[ ! -s $db ]]; then
  bash scripts/make-sample-db.sh "$db.new" --embedded --departments "$deps" --products "$products" --lots "$lots" >/dev/null
  mv "$db.new" "$db"
fi

work=$(mktemp -d "$store/run.XXXXXX")
trap 'rm -rf "$work"' EXIT
inst=$work/install out=$work/out data=$work/data
# isql runs with the program's mode: a root of the bench's own with
# everything of the system's root but firebird.conf, which adds the mode to
# the system's settings (a later line wins), and intl: the engine loads the
# character sets only from a file that really lies below its root. (The
# program makes a root of its own the same way, in its data folder.)
mode=${server_mode:-SuperClassic}
system_roots=(/usr/lib/*/firebird/3.0)
system_root=${system_roots[0]}
[[ -f $system_root/firebird.conf ]] || die "no Firebird root under /usr/lib/*/firebird/3.0"
mkdir -p "$work/fbroot/intl"
for f in "$system_root"/*; do [[ ${f##*/} =~ ^(firebird.conf|intl)$ ]] || ln -s "$f" "$work/fbroot/"; done
cp -L "$system_root"/intl/* "$work/fbroot/intl/"
printf 'include %s/firebird.conf\nServerMode = %s\n' "$system_root" "$mode" >"$work/fbroot/firebird.conf"
isql=(env "FIREBIRD=$work/fbroot" isql-fb)
mkdir -p "$inst" "$out" "$data"
cp "$build/qenexport" "$inst/"
printf '[Db]\r\nServer=embedded\r\nPath=%s\r\n%s%s[Exe]\r\nExeSuffix=_bench\r\n' "$db" \
  "${cache_pages:+CachePages=$cache_pages$'\r'$'\n'}" "${server_mode:+EngineMode=$server_mode$'\r'$'\n'}" >"$inst/QenDB.ini"
# The demo's settings: every target delivers into its own folder below $out.
settings=(scripts/demo/base.ini)
for f in scripts/demo/*.ini; do [[ $f == */base.ini ]] || settings+=("$f"); done
# write_settings OUT [THREADS [SED]]: the demo's settings delivering below
# OUT, with THREADS runs at a time and the sed script SED applied. The
# outcomes the last run recorded stay (a run several at a time begins the
# longest first, by their times).
write_settings() {
  local results=''
  [[ -f $inst/qenexport.ini ]] &&
    results=$(iconv -f cp1251 -t utf-8 "$inst/qenexport.ini" | tr -d '\r' | awk '/^\[/ { on = ($0 == "[Результат]") } on')
  { cat "${settings[@]}" | sed -e "s|@OUT@|$1|g" -e "s/^\[PARAM\]\$/&\nПОТОКОВ_ВЫГРУЗКИ=${2:-1}/" -e "${3:-}"
    [[ -z $results ]] || printf '%s\n' "$results"
  } | sed 's/$/\r/' | iconv -f utf-8 -t cp1251 >"$inst/qenexport.ini.new"
  mv "$inst/qenexport.ini.new" "$inst/qenexport.ini"
}
write_settings "$out"
if ((startup && ${#codes[@]} == 0)); then
  codes=(AptekiSU)
elif ((${#codes[@]} == 0)); then
  mapfile -t codes < <(cat "${settings[@]}" | sed -n 's/^\[\([A-Za-z0-9_]*\)\]$/\1/p' |
    grep -v -e '^PARAM$' -e '_CLIENTS$' -e '^PZAK' -e '^DF_VALUE$')
fi
export QEN_COMMON_APPDATA=$data
export ISC_USER=SYSDBA
unset ISC_PASSWORD
logdir=$data/QEN/qenexport_bench/Log

# Runs a command; m_wall, m_cpu (user + system) and m_kib (peak) tell
# what it cost, m_status how it ended.
measure() {
  m_status=0
  /usr/bin/time -f '%e %U %S %M' -o "$work/time" "$@" >/dev/null 2>"$work/stderr" || m_status=$?
  # (a command that fails gets a line "Command exited with ..." first)
  read -r m_wall m_cpu m_kib < <(tail -1 "$work/time" | awk '{ printf "%s %.2f %s\n", $1, $2 + $3, $4 }')
}
min() { awk -v a="$1" -v b="$2" 'BEGIN { print (b < a ? b : a) }'; }
newest_log() {
  local f newest=''
  for f in "$logdir"/*.log; do
    [[ -f $f && ( -z $newest || $f -nt $newest ) ]] && newest=$f
  done
  echo "$newest"
}

# The statements a run logged, from the bytes of log $1 after offset $2, as
# an isql script (Windows-1251, like the program's connection) that writes
# the rows into a file and counts them.
script_from_log() {
  {
    printf 'SET HEADING OFF;\nSET COUNT ON;\nOUTPUT %s;\n' "$work/isql.out"
    tail -c +"$(($2 + 1))" "$1" | iconv -f cp1251 -t utf-8 | tr -d '\r' |
      awk '/^[0-9.]+ [0-9:]+ Запрос [^ ]+:$/ { on = 1; next } on { print } /^;$/ { on = 0 }'
    printf 'OUTPUT;\n'
  } | iconv -f utf-8 -t cp1251 >"$work/script.sql"
}

fmt_row() {
  printf '%-10s %9s %11s %8s %8s %8s %8s %6s %8s %8s %8s\n' "$@"
}
mib() { awk -v k="$1" 'BEGIN { printf "%.0f", k / 1024 }'; }

machine="$(date '+%Y-%m-%d %H:%M'); $(nproc) cpu, $(uname -r)"

if ((startup)); then
  # What a run costs around its statements: the target's department list
  # names one that does not exist, so its statements find no rows.
  code=${codes[0]}
  write_settings "$out" 1 "/^\[${code}_CLIENTS\]\$/,/^\$/{/^[0-9]/d}; /^\[${code}_CLIENTS\]\$/a 999999"
  "$inst/qenexport" -run="$code" >/dev/null 2>"$work/result" || true  # warms the cache
  pc=999999 ic=999999 pk=0 ik=0 p_all='' i_all=''
  for ((r = 0; r < (runs > 10 ? runs : 10); r++)); do
    measure "$inst/qenexport" -run="$code"
    pc=$(min "$pc" "$m_cpu") p_all+=" $m_cpu"
    ((m_kib > pk)) && pk=$m_kib
    measure "${isql[@]}" -q -b -ch WIN1251 "$db" -i /dev/null
    ((m_status == 0)) || { cat "$work/stderr" >&2; die "isql cannot connect"; }
    ic=$(min "$ic" "$m_cpu") i_all+=" $m_cpu"
    ((m_kib > ik)) && ik=$m_kib
  done
  echo "lots $lots, departments $deps, products $products; $machine"
  echo "start-up: -run=$code finding no rows against isql-fb connecting and disconnecting"
  echo "the run says: $(head -n 1 "$work/result" | tr -d '\r')"
  echo "program CPU s:$p_all"
  echo "isql CPU s:   $i_all"
  awk -v p="$pc" -v i="$ic" -v pk="$(mib "$pk")" -v ik="$(mib "$ik")" 'BEGIN {
    printf "minimum CPU: program %.2f s, isql %.2f s, difference %+.2f s; peak %s MiB against %s MiB\n", p, i, p - i, pk, ik }'
  exit 0
fi

if ((together)); then
  # The whole list in one run, one target at a time and N at a time for
  # each N, taking turns; each delivers into its own folder, compared with
  # one at a time's at the end.
  list=$(IFS=,; echo "${codes[*]}")
  cat "$db" >/dev/null  # the database into the file cache
  ns=(1)
  for n in "${counts[@]}"; do [[ " ${ns[*]} " == *" $n "* ]] || ns+=("$n"); done
  declare -A tw tc tk
  for n in "${ns[@]}"; do tw[$n]=999999 tc[$n]=999999 tk[$n]=0; done
  longest=0 sum=999999 loads=''
  # One at a time comes first and records every target's time: the runs
  # several at a time then begin the longest first, as on a night that
  # follows another.
  for ((r = 0; r < runs; r++)); do
    for n in "${ns[@]}"; do
      rm -rf "$work/out-$n"
      mkdir -p "$work/out-$n"
      write_settings "$work/out-$n" "$n"
      loads+=" $(cut -d' ' -f1 /proc/loadavg)"
      measure "$inst/qenexport" -run="$list"
      ((m_status == 0)) || { cat "$work/stderr" >&2; die "the run of the list with $n at a time failed"; }
      tw[$n]=$(min "${tw[$n]}" "$m_wall") tc[$n]=$(min "${tc[$n]}" "$m_cpu")
      ((m_kib > tk[$n])) && tk[$n]=$m_kib
      if ((n == 1)); then
        # The floor of scheduling from this run's recorded times (the
        # quickest sum of the runs, and its longest target).
        read -r l s < <(iconv -f cp1251 -t utf-8 "$inst/qenexport.ini" | tr -d '\r' |
          awk -F= '/^\[/ { on = ($0 == "[Результат]") } on && $1 ~ /OUTSECS$/ { v = $2 + 0; s += v; if (v > l) l = v }
                   END { printf "%.1f %.1f\n", l, s }')
        if awk -v a="$s" -v b="$sum" 'BEGIN { exit !(a < b) }'; then sum=$s longest=$l; fi
      fi
    done
  done
  echo "lots $lots, departments $deps, products $products; $runs runs each; $machine"
  echo "load average (1 min) before each measured run:$loads"
  cache_line=$(cat "$logdir"/*.log 2>/dev/null | iconv -f cp1251 -t utf-8 | grep -o 'Кэш БД: [0-9]* стр.' | sed -n 1p || true)
  engine_line=$(cat "$logdir"/*.log 2>/dev/null | iconv -f cp1251 -t utf-8 | grep -o 'Ядро БД: .*' | tail -n 1 | tr -d '\r' || true)
  echo "one -run of ${#codes[@]} targets; [Db] CachePages=${cache_pages:-(none)}${cache_line:+, the log: $cache_line};" \
    "[Db] EngineMode=${server_mode:-(none)}${engine_line:+, the log: $engine_line}"
  echo "targets one at a time (recorded times): sum $sum s, longest $longest s"
  printf '%-9s %8s %8s %8s %8s %8s %8s\n' at_a_time wall_s cpu_s MiB to_one floor_s to_floor
  for n in "${ns[@]}"; do
    awk -v n="$n" -v w="${tw[$n]}" -v c="${tc[$n]}" -v k="${tk[$n]}" -v one="${tw[1]}" -v l="$longest" -v s="$sum" 'BEGIN {
      f = s / n; if (l > f) f = l
      printf "%-9d %8.2f %8.2f %8.0f %8.2f %8.1f %8.2f\n", n, w, c, k / 1024, w / one, f, w / f }'
  done
  # Files that carry the time of their run (in their text, in a ZIP entry's
  # date, in their name) differ between two runs of any kind; the test
  # RunMany.TwoAtATimeWriteWhatOneAtATimeWrites compares with one clock.
  for n in "${ns[@]}"; do
    echo "output with $n at a time: $(find "$work/out-$n" -type f | wc -l) files," \
      "$(find "$work/out-$n" -type f -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }') bytes"
    ((n == 1)) && continue
    diff -rq "$work/out-1" "$work/out-$n" >"$work/diff" 2>&1 || true
    echo "  not the same as one at a time's: $(wc -l <"$work/diff")" \
      "$(sed -e "s|$work/out-[0-9]*/||g" -e 's/^Files \([^ ]*\) and .*/\1/' -e 's/^Only in \([^:]*\): \(.*\)/\1\/\2 (one side)/' "$work/diff" | tr '\n' ' ')"
  done
  exit 0
fi

# The floor: one pass over the stock with what the exports look up per lot
# (the lot, the product and its vendor, the discount procedure, the two
# properties, a price by expiry), driven from the stock ("+ 0": no index
# for ST.IID), in isql; its quickest CPU time of --runs.
cat >"$work/floor.sql" <<'SQL'
SET HEADING OFF;
select count(*), sum(cast(ST.QTTY as double precision) / I.DIVISOR), min(PRD.DPRICE), min(MPP.VAL_NUM),
       max(char_length(MED.MED_NAME) + char_length(V.VENDOR_NAME)),
       min(minvalue(coalesce(iif(datediff(month, current_date, coalesce(I.VALID_DATE, current_date + 500)) < 6,
                                 (I.SPRICE + iif(MP.MED_ID is not null, I.VPRICE, I.SPRICE) * 10 / 100) *
                                 (1 + I.NDS / 100) + I.AKCIZE, PRD.DPRICE), I.RPRICE), I.RPRICE))
from STOCK ST
        inner join ITEMS I on I.IID = ST.IID + 0
        inner join MEDICINE MED on MED.MED_ID = ST.MED_ID
        inner join VENDOR V on V.VENDOR_ID = MED.VENDOR_ID
        left outer join PR_DIS_CALC_DPRICE(ST.IID, null, ST.DEP_ID) PRD on 1 = 1
        left outer join MEDPROPS MP on MP.PROP_ID = 16 and MP.MED_ID = ST.MED_ID
        left outer join MEDPROPS MPP on MPP.PROP_ID = 50 and MPP.MED_ID = ST.MED_ID
where ST.QTTY > 0 and I.GOOD;
SQL
floor=999999
for ((r = 0; r < runs; r++)); do
  measure "${isql[@]}" -q -b -ch WIN1251 "$db" -i "$work/floor.sql"
  ((m_status == 0)) || { cat "$work/stderr" >&2; die "isql failed on the floor's statement"; }
  floor=$(min "$floor" "$m_cpu")
done

echo "lots $lots, departments $deps, products $products; $runs runs each; $machine"
echo "floor: one pass over the stock, $floor CPU s in isql"
fmt_row code rows bytes prog_s prog_cpu isql_s isql_cpu ratio prog_MiB isql_MiB to_floor
t_rows=0 t_bytes=0 t_pw=0 t_pc=0 t_iw=0 t_ic=0 t_pk=0 t_ik=0
for code in "${codes[@]}"; do
  # First run: the statements, a warm cache, and a check that it works.
  before=$(newest_log) offset=0
  [[ -n $before ]] && offset=$(stat -c %s "$before")
  rm -rf "${out:?}"/*
  if ! "$inst/qenexport" -run="$code" -log_verbose 2>"$work/result"; then
    fmt_row "$code" FAILED: "$(tr -d '\r\n' <"$work/result" | cut -c1-60)"
    continue
  fi
  log=$(newest_log)
  [[ $log == "$before" ]] || offset=0
  script_from_log "$log" "$offset"
  "${isql[@]}" -q -b -ch WIN1251 "$db" -i "$work/script.sql" >/dev/null 2>&1 || true

  pw=999999 pc=999999 iw=999999 ic=999999 pk=0 ik=0 rows=0 bytes=0
  for ((r = 0; r < runs; r++)); do
    rm -rf "${out:?}"/*
    measure "$inst/qenexport" -run="$code"
    ((m_status == 0)) || { cat "$work/stderr" >&2; die "$code failed in a measured run"; }
    bytes=$(find "$out" -type f -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }')
    pw=$(min "$pw" "$m_wall") pc=$(min "$pc" "$m_cpu")
    ((m_kib > pk)) && pk=$m_kib
    rm -f "$work/isql.out"  # OUTPUT appends
    measure "${isql[@]}" -q -b -ch WIN1251 "$db" -i "$work/script.sql"
    ((m_status == 0)) || { cat "$work/stderr" >&2; die "isql failed on the statements of $code"; }
    rows=$(awk '/Records affected:/ { s += $3 } END { print s + 0 }' "$work/isql.out")
    iw=$(min "$iw" "$m_wall") ic=$(min "$ic" "$m_cpu")
    ((m_kib > ik)) && ik=$m_kib
  done
  ratio=$(awk -v a="$pc" -v b="$ic" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
  to_floor=$(awk -v a="$pc" -v b="$floor" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
  fmt_row "$code" "$rows" "$bytes" "$pw" "$pc" "$iw" "$ic" "$ratio" "$(mib "$pk")" "$(mib "$ik")" "$to_floor"
  read -r t_rows t_bytes t_pw t_pc t_iw t_ic < <(awk -v r="$t_rows $t_bytes $t_pw $t_pc $t_iw $t_ic" \
    -v a="$rows $bytes $pw $pc $iw $ic" 'BEGIN { split(r, x); split(a, y); for (i = 1; i <= 6; i++) printf "%s ", x[i] + y[i]; print "" }')
  ((pk > t_pk)) && t_pk=$pk
  ((ik > t_ik)) && t_ik=$ik
done
ratio=$(awk -v a="$t_pc" -v b="$t_ic" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
fmt_row total "$t_rows" "$t_bytes" "$t_pw" "$t_pc" "$t_iw" "$t_ic" "$ratio" "$(mib "$t_pk")" "$(mib "$t_ik")"
