#!/usr/bin/env bash
# tst_accessibility.sh HELPER PROBE: shows the window of HELPER on a display of its own (Xvfb) and
# reads its grid through the accessibility bus of a session bus of its own with PROBE, as a
# screen reader would. Nothing is left running.
set -euo pipefail
helper="$1"
probe="$2"

work="$(mktemp -d "${TMPDIR:-/tmp}/velmora-accesible.XXXXXX")"
x_pid=""
cleanup() {
    if [[ -n "$x_pid" ]]; then
        kill "$x_pid" 2>/dev/null || true
        wait "$x_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
x_pid=$!
for _ in $(seq 1 1200); do
    [[ -s "$work/display" ]] && break
    kill -0 "$x_pid" 2>/dev/null || { cat "$work/xvfb.log" >&2; exit 1; }
    sleep 0.1
done
[[ -s "$work/display" ]] || { echo "Xvfb no respondió" >&2; exit 1; }
DISPLAY=":$(tr -dc '0-9' <"$work/display")"
export DISPLAY

# Inside the session bus: the accessibility bus, the window, then the probe; each ends with it.
# shellcheck disable=SC2016 # expanded by the inner shell
dbus-run-session -- bash -c '
    set -euo pipefail
    helper="$1"; probe="$2"; work="$3"
    /usr/libexec/at-spi-bus-launcher --launch-immediately >"$work/bus.log" 2>&1 &
    bus=$!
    QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_ACCESSIBILITY=1 \
        "$helper" >"$work/helper.log" 2>&1 &
    window=$!
    status=0
    /usr/bin/python3 "$probe" || status=$?
    kill "$window" "$bus" 2>/dev/null || true
    wait "$window" "$bus" 2>/dev/null || true
    if ((status != 0)); then
        cat "$work/helper.log" "$work/bus.log" >&2
    fi
    exit "$status"
' accesible "$helper" "$probe" "$work"
