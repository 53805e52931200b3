#!/usr/bin/env bash
# Installs what the project needs (with the test servers and tools), checks
# the scripts and the man page, builds the program twice (build/: the normal
# build; build-asan/: a debug build with AddressSanitizer, LeakSanitizer and
# UBSan), starts the test Firebird server with the fixture database, runs
# every test in each build one after the other against that one server,
# fuzzes the parsers of outside input for a bounded time, builds the Debian
# package twice (the same bytes) and tests it, and stops the server. The time of each stage is listed at the end.
#
#   QEN_SANITIZE=0 bash scripts/run-tests.sh   without the sanitizer build
#   QEN_KEEP_FIREBIRD=1 ...                     leave the server running at the end
#                                               (others use it; QEN_FIXTURE_DB names
#                                               this run's own fixture database)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc)

stage_lines=() current='' current_t0=0
fb_started=0
finish() {
  local status=$?
  [[ -z $current ]] || stage_lines+=("$(printf '%-22s %5d s  FAILED' "$current" $((SECONDS - current_t0)))")
  if ((fb_started)) && [ "${QEN_KEEP_FIREBIRD:-0}" != 1 ]; then bash "$root/scripts/firebird.sh" stop || true; fi
  if ((${#stage_lines[@]})); then
    echo "run-tests: time of each stage"
    printf '  %s\n' "${stage_lines[@]}" "$(printf '%-22s %5d s' total "$SECONDS")"
  fi
  exit "$status"
}
trap finish EXIT

# stage NAME COMMAND...: runs one stage and records its time.
stage() {
  current=$1 current_t0=$SECONDS
  shift
  echo "run-tests: == $current"
  "$@"
  stage_lines+=("$(printf '%-22s %5d s' "$current" $((SECONDS - current_t0)))")
  current=''
}

build_tree() { # DIR CMAKE_ARGS...
  local dir=$1
  shift
  cmake -S . -B "$dir" "$@"
  cmake --build "$dir" -j"$jobs"
}

suite() { # DIR
  (cd "$1" && ctest --output-on-failure -j"$jobs" --timeout 600)
}

# The sanitizers' settings: every leak, and every finding stops the process
# with SIGABRT (a program the tests run cannot pass a finding off as its own
# exit status).
# The Firebird client keeps memory for the life of the process; only its
# own allocations are suppressed (tests/lsan.supp).
#
# LeakSanitizer's own thread that stops the others to read them can crash
# ("Tracer caught signal 11", "LeakSanitizer has encountered a fatal
# error") when a thread ends beside it; the programs end the database
# client (whose engine threads did that at exit) and make their check before
# main returns, and a test that still fails by that crash alone, with no
# finding and no failed expectation in its output, is run once more. Any other failure fails the stage at once. (A subshell: the
# settings stay with this stage.)
asan_suite() (
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
  export LSAN_OPTIONS=suppressions=$root/tests/lsan.supp:print_suppressions=0
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:abort_on_error=1
  suite build-asan && return 0
  local verdicts names=() v
  mapfile -t verdicts < <(checker_crashes build-asan/Testing/Temporary/LastTest.log)
  ((${#verdicts[@]})) || return 1
  for v in "${verdicts[@]}"; do
    [[ $v == *' checker' ]] || return 1
    names+=("${v% checker}")
  done
  echo "run-tests: the leak checker crashed by itself at the end of: ${names[*]}; run once more" >&2
  local pattern
  pattern=$(printf '%s\n' "${names[@]}" | sed 's/[.]/[.]/g' | paste -sd'|')
  cd build-asan && ctest --output-on-failure --timeout 600 -R "^($pattern)\$"
)

# Every failed test of a ctest log, with "checker" when the leak checker's
# crash is all its output shows, else "other".
checker_crashes() { # LOG
  awk '
    /^[0-9]+\/[0-9]+ Testing: / { name = $3; crash = 0; other = 0; next }
    /LeakSanitizer has encountered a fatal error/ { crash = 1 }
    /detected memory leaks|\[  FAILED  \]|ERROR: AddressSanitizer|runtime error:|Timeout/ { other = 1 }
    /^Test Failed\.$/ { print name (crash && !other ? " checker" : " other") }
  ' "$1"
}

check_man_page() {
  bash scripts/man-targets.sh --write build/qenexport.8 build/qenexport
  mandoc -T lint -W warning build/qenexport.8
}

package() {
  local out
  out=$(mktemp -d)
  export QEN_JOBS=$jobs
  bash scripts/build-deb.sh "$out/a"
  # A second build from its own build folder: same commit, same bytes.
  QEN_DEB_BUILD_DIR=build-deb-again QEN_DEB_LINTIAN=0 bash scripts/build-deb.sh "$out/b"
  local a b
  a=$(echo "$out"/a/qenexport_*.deb) b=$(echo "$out"/b/qenexport_*.deb)
  if ! cmp "$a" "$b"; then
    echo "run-tests: two builds of the package differ:" >&2
    diff <(dpkg-deb -c "$a"; dpkg-deb -I "$a"; dpkg-deb --ctrl-tarfile "$a" | tar -xO ./md5sums) \
      <(dpkg-deb -c "$b"; dpkg-deb -I "$b"; dpkg-deb --ctrl-tarfile "$b" | tar -xO ./md5sums) >&2 || true
    return 1
  fi
  bash scripts/test-deb.sh "$out"/a/qenexport_*.deb
  rm -rf "$out"
}

stage "install" bash scripts/install-deps.sh --test
stage "check scripts" bash scripts/check-scripts.sh

stage "build" build_tree build -DCMAKE_BUILD_TYPE=RelWithDebInfo
if [ "${QEN_SANITIZE:-1}" != 0 ]; then
  stage "build sanitized" build_tree build-asan -DCMAKE_BUILD_TYPE=Debug -DQEN_SANITIZE=ON
fi

fb_started=1
stage "start Firebird" bash scripts/firebird.sh start
eval "$(bash scripts/firebird.sh env)"

stage "check queries" bash scripts/check-queries.sh --build build
# The man page as it is installed, with the table of targets the program
# prints.
stage "check man page" check_man_page
stage "tests" suite build
if [ "${QEN_SANITIZE:-1}" != 0 ]; then
  stage "tests sanitized" asan_suite
fi

# Fuzzing: every parser of outside input for a bounded time, several at a
# time (about 5 minutes with the build).
stage "fuzz" bash scripts/fuzz.sh --ci

# The Debian package: built twice and compared, then installed, tried as
# its service user against the test database, upgraded, removed and purged.
stage "package" package
