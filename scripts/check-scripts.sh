#!/usr/bin/env bash
# Checks the project's shell scripts: shellcheck over every one of them, and
# a pattern shellcheck does not know: under `set -o pipefail`, a pipe into a
# reader that stops before the end of its input (head, grep -q/-m/-l, an awk
# program that exits, sed's q). The writer then dies of SIGPIPE when it
# writes after the reader left, and the pipe fails or not depending on who
# was faster: a script that fails at random. Read the whole input instead
# (sed -n 1p, awk with a flag, [[ $(cmd) == *text* ]], find -print -quit).
#
#   bash scripts/check-scripts.sh [FILE...]   (default: every shell script in git)
set -euo pipefail
self=$(realpath "$0")
cd "$(dirname "$0")/.."

die() { echo "check-scripts: $*" >&2; exit 1; }

files=("$@")
if ((${#files[@]} == 0)); then
  git rev-parse --is-inside-work-tree >/dev/null 2>&1 || die "not a git checkout: name the files"
  while IFS= read -r -d '' f; do
    [[ -f $f ]] || continue
    first=''
    IFS= read -r first <"$f" || true
    if [[ $f == *.sh || $first =~ ^\#!.*(/|[[:space:]])(ba|da)?sh([[:space:]]|$) ]]; then
      files+=("$f")
    fi
  done < <(git ls-files -z)
fi
((${#files[@]})) || die "no scripts found"

# Ends of a pipe that stop reading early. Each line of a script is joined
# with the lines it continues onto (a trailing | or \) before matching.
early='(^|[^|])\|&?[[:space:]]*('
early+='head([[:space:]]|$)'
early+="|grep[^|]*[[:space:]](-[[:alnum:]]*[qml][[:alnum:]]*|--quiet|--silent|--max-count[= ][^ ]*|--files-with(out)?-match(es)?)([[:space:]]|$)"
early+="|awk[^']*'[^']*(^|[^[:alnum:]_])exit([^[:alnum:]_]|$)"
early+="|sed[^']*'[^']*(^|[;{}[:space:]0-9$/])[qQ][0-9]*[[:space:];}]*'"
early+="|sed[[:space:]]+(-n[[:space:]]+)?[0-9$]+[qQ]([[:space:]]|$)"
early+=')'

# The pattern itself, on lines it must and must not find.
must=("ldconfig -p | awk '\$1 == \"x\" && /a|b/ { print \$NF; exit }')"
  "dpkg -S f | head -1 | cut -d: -f1" "a |head -n1" "if q | grep -q '^ii'; then" "x | grep -Eq y"
  "x | grep -m1 -o y" "x | grep --quiet y" "x |& head" "x | sed -n '/a/{p;q}'" "x | sed 1q")
must_not=("curl_lib=\$(ldconfig -p | awk '\$1 == \"x\" && !found { print \$NF; found = 1 }')"
  "head -c 12 /dev/urandom | od -An" "a || head -1 f" "x | grep -v -e '^PARAM\$'" "x | sed -n 1p"
  "x | awk '{ s += \$1 } END { print s + 0 }'" "x | grep -c y" "tail -1 f | awk '{ print \$1 }' || exit 1"
  "x | sed 's/q/r/'")
for l in "${must[@]}"; do [[ $l =~ $early ]] || die "internal: the pattern misses: $l"; done
for l in "${must_not[@]}"; do [[ ! $l =~ $early ]] || die "internal: the pattern wrongly finds: $l"; done

status=0
for f in "${files[@]}"; do
  # (this file's own table of cases holds such lines on purpose)
  if [[ $(realpath "$f") == "$self" ]] || ! grep -q 'pipefail' "$f"; then continue; fi
  while IFS= read -r hit; do
    echo "$hit: a pipe into a reader that stops early (SIGPIPE under pipefail)" >&2
    status=1
  done < <(awk -v f="$f" '
    !cont && /^[[:space:]]*#/ { next }
    { text = cont ? text " " $0 : $0; if (!cont) start = FNR }
    /(\||\\)[[:space:]]*$/ { cont = 1; next }
    { cont = 0; print f ":" start ": " text }' "$f" | grep -E -- "$early" | cut -c1-160 || true)
done

command -v shellcheck >/dev/null || die "shellcheck is missing (bash scripts/install-deps.sh --test)"
shellcheck -x "${files[@]}" || status=1

((status == 0)) && echo "check-scripts: ${#files[@]} scripts clean"
exit "$status"
