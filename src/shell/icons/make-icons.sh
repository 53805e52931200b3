#!/bin/bash
# Draws the five 32x32 images of the tray and its menu (ImageMagick) and
# writes them as XPM data that tray_qt.cpp compiles in:
#   ready.xpm    0 ready (tray)                           green square, white cross
#   export.xpm   1 export running (tray; target items)    orange square, white arrow
#   waiting.xpm  2 initialising or waiting (tray; re-initialise)  amber square, hourglass
#   exit.xpm     3 exit                                   red circle, white diagonal cross
#   log.xpm      4 log                                    sheet of paper with lines
# Run it again after changing a drawing; the XPM files are kept in the
# repository so that a build needs no ImageMagick.
set -euo pipefail
cd "$(dirname "$0")"

SQUARE=(-stroke '#00000060' -strokewidth 1 -draw 'roundrectangle 1,1 30,30 6,6')

draw() {  # name, then the drawing arguments
  local name=$1
  shift
  convert -size 32x32 xc:none "$@" -colors 64 xpm:- |
    sed -e "s/^static .*\[\] = {/static const char* const ${name}_xpm[] = {/" >"${name}.xpm"
}

draw ready -fill '#2e9d5b' "${SQUARE[@]}" \
  -fill white -stroke none -draw 'rectangle 13,6 18,25' -draw 'rectangle 6,13 25,18'
draw export -fill '#e07b1a' "${SQUARE[@]}" \
  -fill white -stroke none -draw 'rectangle 6,13 17,18' -draw 'polygon 16,7 26,15.5 16,24'
draw waiting -fill '#d9a300' "${SQUARE[@]}" \
  -fill white -stroke none -draw 'polygon 9,7 23,7 16,15.5' -draw 'polygon 16,16.5 23,25 9,25' \
  -fill none -stroke white -strokewidth 2 -draw 'line 8,6 24,6' -draw 'line 8,26 24,26'
draw exit -fill '#c62828' -stroke '#00000060' -draw 'circle 16,16 16,1.5' \
  -stroke white -strokewidth 4 -draw 'line 10,10 22,22' -draw 'line 22,10 10,22'
draw log -fill white -stroke '#555555' -strokewidth 1 -draw 'polygon 6,2 20,2 27,9 27,30 6,30' \
  -fill '#cccccc' -draw 'polygon 20,2 20,9 27,9' \
  -stroke '#3a6ea5' -strokewidth 2 -draw 'line 10,14 23,14' -draw 'line 10,19 23,19' -draw 'line 10,24 19,24'
