#!/usr/bin/env bash
# Builds the fuzz targets (tests/fuzz, clang with libFuzzer, ASan and UBSan)
# in build-fuzz/ and runs them.
#   bash scripts/fuzz.sh                 every target, 60 s each, one after another
#   bash scripts/fuzz.sh NAME [SECONDS]  one target (ini, command_line, ...)
#   bash scripts/fuzz.sh --ci [SECONDS]  every target, 30 s each, several at a time
#   bash scripts/fuzz.sh --list          the targets
# Seeds are read from tests/fuzz/corpus/NAME/ and left as they are; what a
# run finds grows build-fuzz/corpus/NAME/. A crash, leak or timeout leaves its
# input in build-fuzz/artifacts/NAME/ and fails the script; per target it
# prints the executions and libFuzzer's coverage figures (cov, ft).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build="build-fuzz"

targets=()
for f in tests/fuzz/*_fuzz.cpp; do
  n=$(basename "$f" _fuzz.cpp)
  targets+=("$n")
done

ci=0
seconds=60
chosen=()
case "${1:-}" in
  --list) printf '%s\n' "${targets[@]}"; exit 0 ;;
  --ci) ci=1; seconds=${2:-30} ;;
  "") chosen=("${targets[@]}") ;;
  *) chosen=("$1"); seconds=${2:-60} ;;
esac
((ci)) && chosen=("${targets[@]}")
for n in "${chosen[@]}"; do
  [[ -f tests/fuzz/${n}_fuzz.cpp ]] || { echo "fuzz: no target $n (targets: ${targets[*]})" >&2; exit 2; }
done

cxx=${QEN_FUZZ_CXX:-clang++-14}
command -v "$cxx" >/dev/null || { echo "fuzz: $cxx not found (clang-14, libclang-rt-14-dev)" >&2; exit 2; }
mkdir -p "$build"
cmake -S . -B "$build" -DQEN_FUZZ=ON -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQEN_WITH_QT=OFF -DQEN_BUILD_TESTS=OFF >"$build/configure.log" 2>&1 || { cat "$build/configure.log" >&2; exit 1; }
jobs=${QEN_FUZZ_JOBS:-$(( $(nproc) > 8 ? 4 : ($(nproc) + 1) / 2 ))}
cmake --build "$build" -j"$(nproc)" --target "${chosen[@]/#/fuzz_}"

export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# The harnesses' files (settings written through) in memory where possible.
tmp=$(mktemp -d -p /dev/shm 2>/dev/null || mktemp -d)
trap 'rm -rf "$tmp"' EXIT

run_one() {
  local n=$1 log=$build/fuzz-$1.log
  mkdir -p "$build/corpus/$n" "$build/artifacts/$n"
  if TMPDIR="$tmp" "$build/fuzz_$n" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -max_len=65536 -print_final_stats=1 -artifact_prefix="$root/$build/artifacts/$n/" \
      "$build/corpus/$n" "tests/fuzz/corpus/$n" >"$log" 2>&1; then
    echo ok >"$tmp/$n.status"
  else
    echo FAILED >"$tmp/$n.status"
  fi
}

if ((ci)); then
  running=0
  for n in "${chosen[@]}"; do
    run_one "$n" &
    running=$((running + 1))
    if ((running >= jobs)); then wait -n || true; running=$((running - 1)); fi
  done
  wait
else
  for n in "${chosen[@]}"; do run_one "$n"; done
fi

failed=0
printf '%-16s %-7s %12s %8s %8s\n' target result execs cov ft
for n in "${chosen[@]}"; do
  log=$build/fuzz-$n.log
  status=$(cat "$tmp/$n.status" 2>/dev/null || echo FAILED)
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -n 1 | cut -d' ' -f2 || true)
  ft=$(grep -o 'ft: [0-9]*' "$log" | tail -n 1 | cut -d' ' -f2 || true)
  printf '%-16s %-7s %12s %8s %8s\n' "$n" "$status" "${execs:-?}" "${cov:-?}" "${ft:-?}"
  if [[ $status != ok ]]; then
    failed=1
    echo "--- $log (last lines)"
    tail -n 40 "$log"
  fi
done
exit "$failed"
