#!/bin/sh
# Taps keys at p3_view as a person would, through the X server's input (press and release at once, well within
# one frame), inside an X server of its own (xvfb-run): F12 must write a picture, Esc must end the program.
# Usage: tap_keys.sh P3_VIEW [options for p3_view]; run in an empty directory (the picture is written there).
set -u
program=$1
shift
rm -f p3_view_0001.png
"$program" "$@" &
pid=$!
fail() {
    echo "tap_keys: $*" >&2
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    exit 1
}
window=$(timeout 60 xdotool search --sync --onlyvisible --name '^p3_view' | head -n 1)
[ -n "$window" ] || fail "no p3_view window within 60 s"
xdotool windowfocus --sync "$window" || fail "cannot focus the window"

xdotool key F12
k=0
while [ ! -s p3_view_0001.png ]; do
    kill -0 "$pid" 2>/dev/null || fail "p3_view ended before a tapped F12 wrote its picture"
    k=$((k + 1))
    [ $k -le 300 ] || fail "a tapped F12 wrote no picture within 30 s"
    sleep 0.1
done

xdotool key Escape
k=0
while kill -0 "$pid" 2>/dev/null; do
    k=$((k + 1))
    [ $k -le 300 ] || fail "p3_view still runs 30 s after a tapped Esc"
    sleep 0.1
done
wait "$pid"
status=$?
[ $status -eq 0 ] || { echo "tap_keys: p3_view ended with status $status" >&2; exit 1; }
echo "tap_keys: a tapped F12 wrote p3_view_0001.png, a tapped Esc ended p3_view"
