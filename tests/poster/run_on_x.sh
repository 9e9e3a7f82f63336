#!/bin/sh
# Runs a test program on a private virtual X display (Xvfb, 1280x800) with a window
# manager (openbox), in a private D-Bus session whose notification service is the
# fake desktop bus, which writes what it receives into $FAKE_DESKTOP_LOG.
# Usage: run_on_x.sh FAKE_DESKTOP_BUS PROGRAM [ARGUMENTS...]
set -eu
fake=$1
shift
dir=$(mktemp -d)
cleanup() {
    for pid in ${wm:-} ${x:-}; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$dir"
}
trap cleanup EXIT
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$dir/display" 2>"$dir/xvfb.log" &
x=$!
for _ in $(seq 100); do
    [ -s "$dir/display" ] && break
    sleep 0.1
done
DISPLAY=:$(cat "$dir/display")
export DISPLAY
openbox --sm-disable >"$dir/openbox.log" 2>&1 &
wm=$!
for _ in $(seq 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    sleep 0.1
done
export FAKE_DESKTOP_LOG="$dir/desktop.log"
export QT_QPA_PLATFORM=xcb
dbus-run-session -- sh -c '"$0" >"$FAKE_DESKTOP_LOG" 2>&1 & sleep 0.3; exec "$@"' "$fake" "$@"
