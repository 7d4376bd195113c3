#!/usr/bin/env bash
# Sets up, builds and runs the emulator.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/setup.sh"
"$root/tools/build.sh" "$root/build/release" -DCMAKE_BUILD_TYPE=Release -DZAN_TESTS=OFF
exec "$root/build/release/zanat" "$@"
