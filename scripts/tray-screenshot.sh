#!/usr/bin/env bash
# Takes a picture of the program's tray menu as a desktop shows it, for
# docs/developing.md (docs/tray-menu.png). A virtual X server (Xvfb) with a
# panel that holds a system tray (tint2) stands in for the desktop; the
# program runs in tray mode with the demo settings on a small sample database
# (embedded engine), its icon is right-clicked and the open menu photographed.
#
#   scripts/tray-screenshot.sh [BUILD_DIR [OUTPUT.png]]
#   scripts/tray-screenshot.sh --hint [BUILD_DIR [OUTPUT.png]]
#
# With --hint it photographs the icon's hint during an export instead
# (docs/images/tray-hint.png): 2Gis alone, scheduled for the next minute, on
# a sample database large enough (300 000 lots) for the export to take some
# seconds; the pointer rests on the icon while it runs.
#
# BUILD_DIR (default: build, or $QEN_BUILD_DIR) must hold a qenexport built
# with Qt 6. Needs the Debian packages xvfb, tint2, xdotool and imagemagick.
# Everything it starts is stopped again, whatever happens.
set -euo pipefail
cd "$(dirname "$0")/.."
hint=""
if [ "${1:-}" = --hint ]; then hint=1; shift; fi
build=${1:-${QEN_BUILD_DIR:-build}}
png=${2:-docs/tray-menu.png}
[ -z "$hint" ] || png=${2:-docs/images/tray-hint.png}

die() { echo "tray-screenshot: $*" >&2; exit 1; }
for tool in Xvfb tint2 xdotool import convert; do
  command -v "$tool" >/dev/null || die "$tool is missing (apt-get install xvfb tint2 xdotool imagemagick)"
done
[ -x "$build/qenexport" ] || die "no program in $build (cmake -S . -B $build && cmake --build $build)"

work=$(mktemp -d)
pids=()
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[i]}" 2>/dev/null || true
    wait "${pids[i]}" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

wait_for() {  # seconds, then a command that succeeds once the thing is there
  local seconds=$1
  shift
  for ((i = 0; i < seconds * 10; i++)); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.1
  done
  return 1
}

# A display number nobody uses.
n=90
while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
Xvfb ":$n" -screen 0 1024x1100x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
export DISPLAY=":$n"
wait_for 10 xdotool getdisplaygeometry || die "Xvfb did not start: $(cat "$work/xvfb.log")"
# A plain desktop colour behind the menu.
convert -size 16x16 xc:'#4f6f8f' "$work/desktop.png"
display -window root "$work/desktop.png" 2>/dev/null || true  # sets the background, then reports failure

# A panel along the bottom with nothing but the tray.
cat >"$work/tint2rc" <<'EOF'
# Background 1: the panel
rounded = 0
border_width = 0
background_color = #2b2b2b 100
border_color = #000000 0

panel_items = S
panel_position = bottom center horizontal
panel_size = 100% 40
panel_background_id = 1
systray_padding = 8 4 8
systray_background_id = 0
systray_icon_size = 32
EOF
tint2 -c "$work/tint2rc" >"$work/tint2.log" 2>&1 &
pids+=($!)
# Without a window manager tint2 waits some 15 seconds for one first.
wait_for 60 grep -q "systray started" "$work/tint2.log" || die "tint2 did not start its tray: $(cat "$work/tint2.log")"

# The demo installation on a small sample database.
mkdir -p "$work/install" "$work/data"
if [ -n "$hint" ]; then
  lots=300000 products=5000
else
  lots=200 products=50
fi
bash scripts/make-sample-db.sh "$work/install/sample.fdb" --embedded --departments 8 --products "$products" --lots "$lots" \
  >"$work/sample.log" 2>&1 || die "no sample database: $(cat "$work/sample.log")"
cp "$build/qenexport" "$work/install/"
printf '[Db]\r\nServer=embedded\r\nPath=%s\r\n' "$work/install/sample.fdb" >"$work/install/QenDB.ini"
settings=(scripts/demo/base.ini)
for f in scripts/demo/*.ini; do [ "$f" = scripts/demo/base.ini ] || settings+=("$f"); done
if [ -n "$hint" ]; then
  next=$(date -d '+1 minute' +%H:%M)
  printf '[PARAM]\nUSERNAME=SYSDBA\nRUNTIME_2Gis=%s\n[2Gis]\nПО_РАСПИСАНИЮ=ДА\nOUTPATH=%s\n[2Gis_CLIENTS]\n1\n2\n3\n4\n5\n6\n7\n8\n' \
    "$next" "$work/out/2Gis" | sed 's/$/\r/' | iconv -f utf-8 -t cp1251 >"$work/install/qenexport.ini"
else
  cat "${settings[@]}" | sed "s|@OUT@|$work/out|g" | sed 's/$/\r/' | iconv -f utf-8 -t cp1251 >"$work/install/qenexport.ini"
fi

export QEN_COMMON_APPDATA=$work/data
export XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"
log_dir=$work/data/QEN/qenexport/Log
"$work/install/qenexport" >"$work/program.log" 2>&1 &
pids+=($!)
# Start-up, then the five-second pause after it: the icon shows "ready".
loaded_line=$(printf 'Утилита загружена' | iconv -f utf-8 -t cp1251)  # the log is Windows-1251
loaded() { LC_ALL=C grep -q "$loaded_line" "$log_dir"/*.log; }
wait_for 60 loaded || die "the program did not start: $(cat "$work/program.log")"
sleep 6

# The tray icon: the program's window of icon size inside the panel.
icon=""
for w in $(xdotool search --onlyvisible --class qenexport); do
  WIDTH=0 HEIGHT=0
  eval "$(xdotool getwindowgeometry --shell "$w")"
  if [ "$WIDTH" -le 64 ] && [ "$HEIGHT" -le 64 ]; then icon=$w; break; fi
done
[ -n "$icon" ] || die "no tray icon of the program"
eval "$(xdotool getwindowgeometry --shell "$icon")"
icon_x=$((X + WIDTH / 2)) icon_y=$((Y + HEIGHT / 2))
if [ -n "$hint" ]; then
  # Three seconds into the scheduled minute the export runs; the hint shows
  # once the pointer has moved onto the icon and rested there.
  start=$(date -d "$next" +%s)
  while [ "$(date +%s)" -lt "$((start + 3))" ]; do sleep 0.2; done
  xdotool mousemove "$((icon_x - 3))" "$((icon_y - 3))"
  sleep 0.3
  xdotool mousemove "$icon_x" "$icon_y"
  sleep 0.2
  xdotool mousemove "$((icon_x + 1))" "$icon_y"
  sleep 2
  import -window root "$work/screen.png"
  read -r width height < <(xdotool getdisplaygeometry)
  mkdir -p "$(dirname "$png")"
  convert "$work/screen.png" -crop "560x110+0+$((height - 110))" +repage "$png"
  echo "wrote $png"
  exit 0
fi
xdotool mousemove "$icon_x" "$icon_y" click 3
menu=""
for ((i = 0; i < 50; i++)); do
  sleep 0.1
  for w in $(xdotool search --onlyvisible --class qenexport); do [ "$w" = "$icon" ] || menu=$w; done
  [ -z "$menu" ] || break
done
[ -n "$menu" ] || die "the tray menu did not open"
sleep 1  # let it draw
eval "$(xdotool getwindowgeometry --shell "$menu")"
read -r width height < <(xdotool getdisplaygeometry)
import -window root "$work/screen.png"
# The menu with some desktop around it, down to the panel with the icon.
left=$((X < icon_x - 40 ? X : icon_x - 40)) right=$((X + WIDTH > icon_x + 40 ? X + WIDTH : icon_x + 40))
left=$((left - 24 < 0 ? 0 : left - 24)) right=$((right + 24 > width ? width : right + 24))
top=$((Y - 24 < 0 ? 0 : Y - 24))
mkdir -p "$(dirname "$png")"
convert "$work/screen.png" -crop "$((right - left))x$((height - top))+$left+$top" +repage "$png"
echo "wrote $png"
