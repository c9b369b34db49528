#!/bin/bash
# Takes docs/screenshot.png: the main window with the sample files listed, on a
# private X server and with a throw-away home, so that nothing of the user's
# shows or changes.
#
# Usage: tools/screenshot.sh [path/to/fontvane]
#   default: $FONTVANE_BUILD_DIR/program/fontvane (FONTVANE_BUILD_DIR defaults to ./build)
# Needs Xvfb, xdotool and imagemagick's import.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
program=${1:-${FONTVANE_BUILD_DIR:-$repo/build}/program/fontvane}
output=$repo/docs/screenshot.png
[ -x "$program" ] || { echo "screenshot.sh: $program is not an executable; build fontvane or pass its path" >&2; exit 1; }
for tool in Xvfb xdotool import; do
    command -v "$tool" >/dev/null || { echo "screenshot.sh: $tool is not installed" >&2; exit 1; }
done

scratch=$(mktemp -d /tmp/fontvane-screenshot.XXXXXX)
xvfb_pid=
program_pid=

# Only what this script started is ended, each by its pid.
office_pids() {
    local dir pid
    for dir in /proc/[0-9]*; do
        pid=${dir#/proc/}
        [ "$(cat "$dir/comm" 2>/dev/null)" = soffice.bin ] || continue
        tr '\0' '\n' <"$dir/cmdline" 2>/dev/null | grep -q "^-env:UserInstallation=file://$scratch/" && echo "$pid"
    done
    return 0
}
end_pid() {
    local pid=$1 i
    kill -TERM "$pid" 2>/dev/null || return 0
    for i in $(seq 50); do kill -0 "$pid" 2>/dev/null || return 0; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
}
finish() {
    [ -n "$program_pid" ] && end_pid "$program_pid"
    for pid in $(office_pids); do end_pid "$pid"; done
    [ -n "$xvfb_pid" ] && end_pid "$xvfb_pid"
    wait 2>/dev/null || true
    rm -rf "$scratch"
}
trap finish EXIT

wait_for() { # seconds, description, command...
    local seconds=$1 what=$2 i
    shift 2
    for i in $(seq $((seconds * 10))); do "$@" && return 0; sleep 0.1; done
    echo "screenshot.sh: $what did not happen within $seconds s; the program wrote:" >&2
    cat "$scratch/fontvane.log" >&2 2>/dev/null || true
    exit 1
}

# The server writes its display number once it takes clients.
Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x1024x24 3>"$scratch/display" >/dev/null 2>&1 &
xvfb_pid=$!
wait_for 20 "Xvfb start" grep -q . "$scratch/display"
export DISPLAY=:$(head -1 "$scratch/display")

mkdir -p "$scratch"/{config,cache,data,runtime}
chmod 700 "$scratch/runtime"
export HOME=$scratch XDG_CONFIG_HOME=$scratch/config XDG_CACHE_HOME=$scratch/cache \
    XDG_DATA_HOME=$scratch/data XDG_RUNTIME_DIR=$scratch/runtime
unset WAYLAND_DISPLAY QT_QPA_PLATFORM SESSION_MANAGER DBUS_SESSION_BUS_ADDRESS

"$program" >"$scratch/fontvane.log" 2>&1 &
program_pid=$!

# Until a message box shows, the only viewable window of that name is the main one.
main_window() { xdotool search --onlyvisible --name '^Fontvane$' 2>/dev/null | head -1; }
has_main() { [ -n "$(main_window)" ]; }
wait_for 90 "the main window" has_main
main=$(main_window)

# "Load Sample/Example Files" (4080, 3255, 3840 x 405 twips), then No to opening their folder.
xdotool mousemove --sync --window "$main" 400 230 click 1
other_box() { xdotool search --onlyvisible --name '^Fontvane$' 2>/dev/null | grep -vx "$main" | head -1; }
has_box() { [ -n "$(other_box)" ]; }
no_box() { [ -z "$(other_box)" ]; }
wait_for 15 "the sample files' question" has_box
box=$(other_box)
xdotool mousemove --sync --window "$box" 10 10 windowfocus "$box" key Escape
wait_for 10 "closing the question" no_box

# Park the pointer off the window so that no button shows hovered.
xdotool mousemove 5 5
sleep 0.5
mkdir -p "$(dirname "$output")"
import -window "$main" "$output"
echo "wrote $output ($(identify -format '%wx%h' "$output"))"
