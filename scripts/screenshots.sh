#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Remakes the README's pictures under a virtual X server: docs/screenshots/lumarin.png, the
# window with a certificate of the corpus open and an element selected, and
# docs/screenshots/lumadump.png, the start of lumadump's listing of it drawn as a terminal
# shows it. Builds both programs in build/ first; installs what is missing.
# Usage: scripts/screenshots.sh [build-dir]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
out="$root/docs/screenshots"
cert="$root/tests/data/corpus/files/ca-ISRG_Root_X1.der"

"$root/scripts/install-deps.sh"
"$root/scripts/install-deps.sh" xvfb xdotool imagemagick fonts-dejavu-core
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
cmake --build "$build" --parallel --target lumarin lumadump
mkdir -p "$out"

# lumadump: the command and the first lines of its output, light on dark, in a fixed-width
# font, one line drawn at a time (ImageMagick takes % and \ in a text as escapes and drops
# leading spaces, so every space is drawn as a no-break space).
mapfile -t lines < <(echo "\$ lumadump $(basename "$cert")"
    cd "$(dirname "$cert")" && "$build/lumadump/lumadump" "$(basename "$cert")" |
    head -n 24 | cut -c 1-110)
draw=()
width=0
for i in "${!lines[@]}"; do
    line="${lines[$i]//\\/\\\\}"
    line="${line//%/%%}"
    draw+=(-annotate "+14+$((26 + 17 * i))" "${line// /$'\u00a0'}")
    [ ${#lines[$i]} -gt "$width" ] && width=${#lines[$i]}
done
convert -size "$((28 + 8 * width))x$((22 + 17 * ${#lines[@]}))" xc:'#1e1e1e' -fill '#d4d4d4' \
    -font DejaVu-Sans-Mono -pointsize 13 "${draw[@]}" -strip PNG8:"$out/lumadump.png"

# lumarin: a display of its own, no window manager, a fixed window size.
display=":$((90 + RANDOM % 100))"
Xvfb "$display" -screen 0 960x640x24 -nolisten tcp > /dev/null 2>&1 &
xvfb=$!
lumarin=""
cleanup() {
    [ -n "$lumarin" ] && kill "$lumarin" 2> /dev/null
    kill "$xvfb" 2> /dev/null
    wait 2> /dev/null || true
}
trap cleanup EXIT
export DISPLAY="$display"
for _ in $(seq 50); do
    xdpyinfo > /dev/null 2>&1 && break
    sleep 0.1
done

(cd "$(dirname "$cert")" && exec env QT_QPA_PLATFORM=xcb LANG=C.UTF-8 \
    "$build/editor/lumarin" "$(basename "$cert")") &
lumarin=$!
window="$(xdotool search --sync --onlyvisible --name "^lumarin - " | head -n 1)"
xdotool windowmove "$window" 0 0 windowsize --sync "$window" 960 640
xdotool windowfocus --sync "$window" mousemove 959 639
sleep 0.5
# The first element, everything below it expanded (the "*" key), then down to the
# certificate's serial number.
xdotool key --delay 80 Down asterisk Down Down Down Down
sleep 0.5
import -window "$window" -strip "$out/lumarin.png"
ls -l "$out"/*.png
