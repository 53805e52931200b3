#!/usr/bin/env bash
# Demo: builds the program, creates a sample pharmacy database with the
# embedded engine (no server needed), configures every target that exports
# to deliver into ./demo-out/<code>/, runs each once with -run and lists
# what was produced. Logs go to ./demo-out/data/QEN/qenexport_demo/Log/.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/install-deps.sh
build=${QEN_BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" --target qenexport

out=${QEN_DEMO_OUT:-$root/demo-out}
rm -rf "$out"
mkdir -p "$out/install" "$out/data"
bash scripts/make-sample-db.sh "$out/install/sample.fdb" --embedded \
  --departments "${QEN_DEMO_DEPARTMENTS:-8}" --products "${QEN_DEMO_PRODUCTS:-2000}" --lots "${QEN_DEMO_LOTS:-20000}"
cp "$build/qenexport" "$out/install/"

# The installation: the embedded engine opens the sample file directly; its
# own suffix keeps it apart from a production installation on this machine.
printf '[Db]\r\nServer=embedded\r\nPath=%s\r\n[Exe]\r\nExeSuffix=_demo\r\n' "$out/install/sample.fdb" >"$out/install/QenDB.ini"

# Every working target delivers into its own folder (settings are
# Windows-1251 text, as on an installation).
settings=(scripts/demo/base.ini)
for f in scripts/demo/*.ini; do [[ $f == */base.ini ]] || settings+=("$f"); done
targets=$(cat "${settings[@]}" | sed -n 's/^\[\([A-Za-z0-9_]*\)\]$/\1/p' | grep -v -e '^PARAM$' -e '_CLIENTS$' -e '^PZAK' -e '^DF_VALUE$')
cat "${settings[@]}" | sed "s|@OUT@|$out|g" | sed 's/$/\r/' | iconv -f utf-8 -t cp1251 >"$out/install/qenexport.ini"

export QEN_COMMON_APPDATA=$out/data
failed=0
for code in $targets; do
  if "$out/install/qenexport" -run="$code" 2>"$out/$code.result"; then
    echo "== $code: exported"
  else
    echo "== $code: FAILED: $(cat "$out/$code.result")"
    failed=1
  fi
done
echo
echo "Produced files:"
find "$out" -mindepth 2 -type f ! -path "$out/install/*" ! -path "$out/data/*" -printf '%10s  %P\n' | sort -k2
echo
"$out/install/qenexport" -status
exit $failed
