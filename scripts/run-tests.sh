#!/usr/bin/env bash
# Installs what the project needs, builds it, starts the test Firebird
# server with the fixture database, runs every test and stops the server.
#   QEN_SANITIZE=1 bash scripts/run-tests.sh   debug build with ASan and UBSan
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/install-deps.sh

build=build
cmake_args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
if [ "${QEN_SANITIZE:-0}" = 1 ]; then
  build=build-asan
  cmake_args=(-DCMAKE_BUILD_TYPE=Debug -DQEN_SANITIZE=ON)
  # The Firebird client keeps some memory for the life of the process.
  export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
fi
cmake -S . -B "$build" "${cmake_args[@]}"
cmake --build "$build" -j"$(nproc)"

bash scripts/firebird.sh start
trap 'bash "$root/scripts/firebird.sh" stop' EXIT
eval "$(bash scripts/firebird.sh env)"

bash scripts/check-queries.sh --build "$build"
# The man page lists the targets as the program does.
bash scripts/man-targets.sh --check "$build/qenexport"
(cd "$build" && ctest --output-on-failure -j"$(nproc)" --timeout 600)

# The Debian package: built, installed, tried as its service user against
# the test database, upgraded, removed and purged.
bash scripts/test-deb.sh
