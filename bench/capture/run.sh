#!/usr/bin/env bash
# Side by side in one run: our X11 capture against ffmpeg's x11grab, both
# capture only, 1920x1080 at 60 fps, on a moving and on a still screen.
# Prints CPU per core and distinct frames per second of each.
#   bench/capture/run.sh [BUILD_DIR] [SECONDS]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-$here/../../build}" && pwd)"
seconds="${2:-10}"
cmake --build "$build" --target bench_capture bench_capture_animator >/dev/null
dir="$(mktemp -d /tmp/kavlin-bench-capture.XXXXXX)"
trap '"$here/../../scripts/test-services" stop "$dir"; rm -rf "$dir"' EXIT
eval "$("$here/../../scripts/test-services" start "$dir")"
/usr/bin/python3 "$here/compare.py" "$build/bench/capture" "$seconds" "$(cat "$dir/xvfb.pid")"
