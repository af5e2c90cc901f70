#!/bin/sh
# What a newcomer meets, on a real X server (Xvfb) with the locale C.UTF-8, at screen scales 1 and 2:
#  1. the browser's first start on an empty home folder: the screen after 4.5 s (its own screenshot
#     facility, FOLVANE_SCREENSHOT_DIR), then the library tab after a click on it;
#  2. the tour of the UI tests (NewcomerTour.*): the empty first start, the boxes, the folder
#     chooser, the menus, the month grid, the grid made smaller and the viewer, each kept as a picture,
#     and the texts of every screen listed (BUILD_DIR/screenshots/tour-texts-*.txt), none of them an
#     English word.
# Usage: scripts/newcomer-tour.sh [BUILD_DIR]   (pictures and texts go to BUILD_DIR/screenshots)
# Needs xvfb-run, xdotool and ImageMagick's import (all in scripts/install-deps.sh). The web view's
# sandbox is switched off for the program run, as it must be where the script runs as root.
set -eu
build=$(cd "${1:-build}" && pwd)
shots="$build/screenshots"
mkdir -p "$shots"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for scale in 1 2; do
    suffix=""
    [ "$scale" = 2 ] && suffix="@2x"
    # 1. a fresh home: no settings, no library, no Pictures folder. Without the service the window
    #    opens on its home tab with the local error page; a click on the "ライブラリ" tab shows the
    #    library (the tab's place in the band, times the scale). The screen is taken with import.
    home="$work/home$scale"
    mkdir -p "$home" "$work/shots$scale" "$work/run$scale"
    chmod 700 "$work/run$scale"
    env -i PATH="$PATH" HOME="$home" LANG=C.UTF-8 LC_ALL=C.UTF-8 XDG_RUNTIME_DIR="$work/run$scale" \
        XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$home/.cache" \
        QTWEBENGINE_DISABLE_SANDBOX=1 QT_SCALE_FACTOR="$scale" FOLVANE_SCREENSHOT_DIR="$work/shots$scale" \
        BROWSER="$build/folvane-browser" OUT="$work/shots$scale" SCALE="$scale" \
        xvfb-run -a -s "-screen 0 2560x1600x24" sh -c '
            "$BROWSER" >/dev/null 2>&1 &
            pid=$!
            sleep 8
            win=$(xdotool search --onlyvisible --name "Folvane Browser" | tail -n 1)
            if [ -n "$win" ]; then
                eval "$(xdotool getwindowgeometry --shell "$win")"
                xdotool mousemove $((X + 391 * SCALE)) $((Y + 38 * SCALE)) click 1
                sleep 2
                import -window root "$OUT/library.png"
            fi
            kill -TERM $pid; wait $pid' || true
    for f in main library; do
        if [ -f "$work/shots$scale/$f.png" ]; then
            cp "$work/shots$scale/$f.png" "$shots/program-first-start-$f$suffix.png"
            echo "first start (the program, scale $scale): $shots/program-first-start-$f$suffix.png"
        else
            echo "first start (the program, scale $scale): no picture of $f" >&2
        fi
    done
    # 2. the tour
    rm -f "$shots"/tour-texts-*.txt
    env LANG=C.UTF-8 LC_ALL=C.UTF-8 QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR="$scale" \
        xvfb-run -a -s "-screen 0 2560x1600x24" "$build/src/ui/ui_tests" --gtest_filter='NewcomerTour*'
    cat "$shots"/tour-texts-*.txt > "$work/texts$scale.txt"
done
echo "texts of every screen opened (scale 2):"
cat "$work/texts2.txt"
