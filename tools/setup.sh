#!/bin/sh
# Sets Fontvane up on a fresh Debian 12 machine.
#   tools/setup.sh run      install what the program needs, build its package, install that with apt and start it
#   tools/setup.sh package  install what the program needs and build its packages, build-package/fontvane-batch_*.deb
#                           and build-package/fontvane_*.deb
#   tools/setup.sh test     install what the tests need too, build and run every test
# All are safe to run again.
set -eu

mode=${1:-run}
here=$(cd "$(dirname "$0")/.." && pwd)
build="$here/build"
package_build="$here/build-package"

if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi

program_packages="qt6-base-dev qt6-base-dev-tools libgl-dev libfontconfig-dev libx11-dev pkg-config
    cmake ninja-build g++ libreoffice-calc libreoffice-dev fontconfig fonts-liberation2
    xdg-utils libzip-dev libexpat1-dev zlib1g-dev"
# The package: its manual pages, and the library dependencies found by dpkg-shlibdeps.
program_packages="$program_packages help2man gzip file dpkg-dev"
test_packages="xvfb xauth x11-utils xdotool python3 python3-openpyxl python3-xlsxwriter python3-uno clang-format"
# The fonts the tests choose besides the program's own (DejaVu Sans, Serif and Sans Mono).
test_packages="$test_packages fonts-dejavu-core"
# The checks of the package, its desktop files and its completion.
test_packages="$test_packages lintian desktop-file-utils appstream bash-completion"

case "$mode" in
run | package) packages="$program_packages" ;;
test) packages="$program_packages $test_packages" ;;
*) echo "usage: $0 run|package|test" >&2; exit 2 ;;
esac

$sudo apt-get update -q
# shellcheck disable=SC2086
$sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $packages

if [ "$mode" = test ]; then
    cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
    cmake --build "$build" --parallel
    cd "$build"
    exec ctest --output-on-failure --timeout 600
fi

# Only what the package holds (no tests), in a folder of its own beside the tests' build.
cmake -S "$here" -B "$package_build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DFONTVANE_BUILD_TESTS=OFF \
    -DCMAKE_INSTALL_PREFIX=/usr
cmake --build "$package_build" --parallel
rm -f "$package_build"/fontvane_*.deb "$package_build"/fontvane-batch_*.deb
cpack --config "$package_build/CPackConfig.cmake" -B "$package_build"
debs=$(ls "$package_build"/fontvane-batch_*.deb "$package_build"/fontvane_*.deb)
if [ "$mode" = package ]; then
    echo "$debs"
    exit 0
fi

# Set-ups before the package installed by hand under /usr/local, whose launcher would come first on the PATH.
for old in bin/fontvane bin/fontvane-batch lib/fontvane share/applications/org.fontvane.Fontvane.desktop \
    share/metainfo/org.fontvane.Fontvane.metainfo.xml share/icons/hicolor/scalable/apps/org.fontvane.Fontvane.svg \
    share/icons/hicolor/128x128/apps/org.fontvane.Fontvane.png; do
    if [ -e "/usr/local/$old" ]; then $sudo rm -rf "/usr/local/$old"; fi
done

# --reinstall: a package rebuilt from changed sources keeps its version.
# shellcheck disable=SC2086 # two file names without spaces
$sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --reinstall $debs
exec /usr/bin/fontvane
