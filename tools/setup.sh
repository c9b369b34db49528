#!/bin/sh
# Sets Fontvane up on a fresh Debian 12 machine.
#   tools/setup.sh run    install what the program needs, build, install and start it
#   tools/setup.sh test   install what the tests need too, build and run every test
# Both are safe to run again.
set -eu

mode=${1:-run}
here=$(cd "$(dirname "$0")/.." && pwd)
build="$here/build"

if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi

program_packages="qt6-base-dev qt6-base-dev-tools libgl-dev libfontconfig-dev libx11-dev pkg-config
    cmake ninja-build g++ libreoffice-calc libreoffice-dev fontconfig fonts-liberation2
    xdg-utils libzip-dev libexpat1-dev"
test_packages="xvfb xauth x11-utils xdotool python3 python3-openpyxl python3-xlsxwriter python3-uno clang-format"

case "$mode" in
run) packages="$program_packages" ;;
test) packages="$program_packages $test_packages" ;;
*) echo "usage: $0 run|test" >&2; exit 2 ;;
esac

$sudo apt-get update -q
# shellcheck disable=SC2086
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends $packages

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" --parallel

if [ "$mode" = test ]; then
    cd "$build"
    exec ctest --output-on-failure --timeout 600
fi

$sudo cmake --install "$build"
exec fontvane
