#!/bin/sh
# Regenerates the screenshots in docs/images: the demo dataset
# loaded and one turn's byte-level diff, split and inline, and every inspector
# tab at the smallest window (1180x740, minimum-*.png). Runs offscreen, so
# no display is needed. BUILD_DIR picks the build folder (default: build).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-"$root/build"}
[ -f "$build/build.ninja" ] || cmake -S "$root" -B "$build" -G Ninja
cmake --build "$build" --target app_tests
LANG=C.UTF-8 LC_ALL=C.UTF-8 QT_QPA_PLATFORM=offscreen QB_SCREENSHOT_DIR="$root/docs/images" \
  "$build/tests/app_tests" --gtest_filter='TraceBrowserScreenshotTest.*:ViewsScreenshotTest.*:EveryTab/InspectorTabsAtMinimumSize.*'
echo "wrote the screenshots in $root/docs/images"
