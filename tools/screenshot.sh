#!/bin/bash
# Takes docs/screenshot.png: the main window with the sample files listed, on a
# private X server. The program runs from a copy of its folder in a home of its
# own, /home/user/Fontvane, inside private user, mount and process namespaces, so
# the list shows plain paths ("/home/user/Fontvane/Samples/…") instead of the
# build machine's folders, and nothing of the user's shows or changes.
#
# Usage: tools/screenshot.sh [path/to/fontvane]
#   default: $FONTVANE_BUILD_DIR/program/fontvane (FONTVANE_BUILD_DIR defaults to ./build)
# Needs Xvfb, xdotool, imagemagick's import and util-linux's unshare (with user
# namespaces allowed for the user).
set -euo pipefail

neutral_home=/home/user
program_name=Fontvane

# Inside the namespaces: a fresh /home holding only the neutral home, the
# program started from there; ends when the outer part has taken the picture.
if [ "${1:-}" = --inside ]; then
    scratch=$2
    mount -t tmpfs -o mode=0755 tmpfs /home
    mkdir -p "$neutral_home"
    cp -a "$scratch/program" "$neutral_home/$program_name"
    mkdir -p "$neutral_home"/{.config,.cache,.local/share,.runtime}
    chmod 700 "$neutral_home/.runtime"
    export HOME=$neutral_home XDG_CONFIG_HOME=$neutral_home/.config XDG_CACHE_HOME=$neutral_home/.cache \
        XDG_DATA_HOME=$neutral_home/.local/share XDG_RUNTIME_DIR=$neutral_home/.runtime
    unset WAYLAND_DISPLAY QT_QPA_PLATFORM SESSION_MANAGER DBUS_SESSION_BUS_ADDRESS
    cd "$neutral_home"
    "$neutral_home/$program_name/fontvane" >"$scratch/fontvane.log" 2>&1 &
    program_pid=$!
    while [ ! -e "$scratch/taken" ] && kill -0 "$program_pid" 2>/dev/null; do sleep 0.2; done
    # This process namespace holds only what this script started; each is ended by its pid.
    end_pid() {
        local pid=$1 i
        kill -TERM "$pid" 2>/dev/null || return 0
        for i in $(seq 50); do kill -0 "$pid" 2>/dev/null || return 0; sleep 0.1; done
        kill -KILL "$pid" 2>/dev/null || true
    }
    end_pid "$program_pid"
    for dir in /proc/[0-9]*; do
        [ "$(cat "$dir/comm" 2>/dev/null)" = soffice.bin ] || continue
        tr '\0' '\n' <"$dir/cmdline" 2>/dev/null | grep -q "^-env:UserInstallation=file://$neutral_home/" \
            && end_pid "${dir#/proc/}"
    done
    wait 2>/dev/null || true
    exit 0
fi

repo=$(cd "$(dirname "$0")/.." && pwd)
program=${1:-${FONTVANE_BUILD_DIR:-$repo/build}/program/fontvane}
output=$repo/docs/screenshot.png
[ -x "$program" ] || { echo "screenshot.sh: $program is not an executable; build fontvane or pass its path" >&2; exit 1; }
for tool in Xvfb xdotool import unshare; do
    command -v "$tool" >/dev/null || { echo "screenshot.sh: $tool is not installed" >&2; exit 1; }
done

scratch=$(mktemp -d /tmp/fontvane-screenshot.XXXXXX)
xvfb_pid=
inner_pid=

end_pid() {
    local pid=$1 i
    kill -TERM "$pid" 2>/dev/null || return 0
    for i in $(seq 50); do kill -0 "$pid" 2>/dev/null || return 0; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
}
finish() {
    if [ -n "$inner_pid" ]; then
        touch "$scratch/taken"
        for i in $(seq 100); do kill -0 "$inner_pid" 2>/dev/null || break; sleep 0.1; done
        # Ending the namespace's first process ends everything in it.
        end_pid "$inner_pid"
    fi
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
wait_for 20 "Xvfb start" grep -qs . "$scratch/display"
export DISPLAY=:$(head -1 "$scratch/display")

# The program folder as it would be installed: the program, its watcher and
# the files it ships with.
cp -a "$(dirname "$program")" "$scratch/program"
unshare --user --map-root-user --mount --pid --fork --mount-proc --kill-child \
    bash "$0" --inside "$scratch" &
inner_pid=$!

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
