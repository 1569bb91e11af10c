#!/usr/bin/env bash
# Frame times of p3_view at 1280×720 under Xvfb: the README's scene and a 100,000-triangle mesh, with 1, 2 and 3
# frames in flight, vsync (fifo) and without (immediate). Each line is p3_view's own summary: median and 99th
# percentile frame time, frames per second, and per frame the CPU's time in p3 against the time spent waiting.
#
#   bench/p3_view_figures.sh [BUILD_DIR] [FRAMES]
set -euo pipefail
build=${1:-build/default}
frames=${2:-120}
view=$build/apps/p3_view/p3_view
for scene in world "$build/sample_meshes/torus_100k.glb"; do
    for present in fifo immediate; do
        for flight in 1 2 3; do
            printf '%s, %s, %s in flight: ' "$(basename "$scene")" "$present" "$flight"
            xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" "$view" --scene="$scene" --frames="$frames" \
                --width=1280 --height=720 --present="$present" --frames-in-flight="$flight" 2>&1 | tail -1
        done
    done
done
