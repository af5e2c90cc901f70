#!/bin/sh
# What a newcomer meets, on a real X server (Xvfb) with the locale C.UTF-8, at screen scales 1 and 2:
#  1. the browser's first start on an empty home folder (its own screenshot facility,
#     FOLVANE_SCREENSHOT_DIR), the window as the screen shows it after 4.5 s;
#  2. the tour of the UI tests (NewcomerTour.*): the empty first start, the boxes, the folder
#     chooser, the menus, the month grid, the grid made smaller and the viewer, each kept as a picture,
#     and the texts of every screen listed (BUILD_DIR/screenshots/tour-texts-*.txt), none of them an
#     English word.
# Usage: scripts/newcomer-tour.sh [BUILD_DIR]   (pictures and texts go to BUILD_DIR/screenshots)
set -eu
build=$(cd "${1:-build}" && pwd)
shots="$build/screenshots"
mkdir -p "$shots"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for scale in 1 2; do
    suffix=""
    [ "$scale" = 2 ] && suffix="@2x"
    # 1. a fresh home: no settings, no library, no Pictures folder
    home="$work/home$scale"
    mkdir -p "$home" "$work/shots$scale" "$work/run$scale"
    chmod 700 "$work/run$scale"
    env -i PATH="$PATH" HOME="$home" LANG=C.UTF-8 LC_ALL=C.UTF-8 XDG_RUNTIME_DIR="$work/run$scale" \
        XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$home/.cache" \
        QT_SCALE_FACTOR="$scale" FOLVANE_SCREENSHOT_DIR="$work/shots$scale" \
        xvfb-run -a -s "-screen 0 2560x1600x24" timeout -s TERM 9 "$build/folvane-browser" >/dev/null 2>&1 || true
    if [ -f "$work/shots$scale/main.png" ]; then
        cp "$work/shots$scale/main.png" "$shots/first-start-program$suffix.png"
        echo "first start (the program, scale $scale): $shots/first-start-program$suffix.png"
    else
        echo "first start (the program, scale $scale): no picture was taken" >&2
    fi
    # 2. the tour
    env LANG=C.UTF-8 LC_ALL=C.UTF-8 QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR="$scale" \
        xvfb-run -a -s "-screen 0 2560x1600x24" "$build/src/ui/ui_tests" --gtest_filter='NewcomerTour.*'
    cat "$shots"/tour-texts-*.txt > "$work/texts$scale.txt"
done
echo "texts of every screen opened (scale 2):"
cat "$work/texts2.txt"
