#!/usr/bin/env bash
# tarnwick.exe itself under wine on the X display: the list beside the program
# names the farm's guest server and a dead one, Scan All is clicked, and the
# run must end in its "completed." box. The screen is kept as scanned.png
# (ImageMagick's import) for a person to look at.
#   window_scan.sh WINE_RUN PROGRAM_FOLDER WORK_FOLDER   (TARNWICK_FARM set)
set -euo pipefail
wine_run=$1 programs=$2 work=$3
rm -rf "$work" && mkdir -p "$work"
cp -r "$programs"/. "$work"/
read -r guest dead < <(python3 -c '
import json, os
s = json.load(open(os.environ["TARNWICK_FARM"]))["servers"]
print(s["guest"]["host"], s["dead"]["host"])')
printf 'guest,%s\r\ndead,%s\r\n' "$guest" "$dead" >"$work/Pelmox.txt"

"$wine_run" ${TARNWICK_WINDOWS_RUNTIME:+--path "$TARNWICK_WINDOWS_RUNTIME"} "$work/tarnwick.exe" &
pid=$!
trap 'kill $pid 2>/dev/null || true' EXIT
window=
for _ in $(seq 90); do
  window=$(xdotool search --name '^Tarnwick$' 2>/dev/null | head -1 || true)
  [ -n "$window" ] && break
  sleep 1
done
[ -n "$window" ] || { echo "no Tarnwick window" >&2; exit 1; }
sleep 2
eval "$(xdotool getwindowgeometry --shell "$window")"
# Scan All sits 1,020 x 630 twips (68 x 42 px) into the window.
xdotool mousemove $((X + 68)) $((Y + 42)) click 1
box=
for _ in $(seq 60); do
  box=$(xdotool search --name '^Pelmox$' 2>/dev/null | head -1 || true)
  [ -n "$box" ] && break
  sleep 1
done
sleep 1
command -v import >/dev/null && import -window root "$work/scanned.png"
[ -n "$box" ] || { echo "the scan did not end in its box" >&2; exit 1; }
echo "scan completed; the screen is in $work/scanned.png"
