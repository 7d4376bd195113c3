#!/usr/bin/env bash
# Builds the video benchmark in release form and prints the renderer's
# frames per second for 80 x 25 text and 1024 x 768 x 32, every line drawn
# again and with an unchanged picture, then the ViRGE 2D engine's host time
# per command for the largest commands that touch no pixel and per pixel
# for those over a screen, and for BitBLTs written back to back the guest
# time each holds the writer: tools/bench-video.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir="$root/build/bench"
"$root/tools/build.sh" "$dir" -DCMAKE_BUILD_TYPE=Release -DZAN_BENCH=ON -DZAN_TESTS=OFF >/dev/null
exec "$dir/tests/bench/bench_video" "$@"
