#!/usr/bin/env bash
# Side by side in one run: our movie writer against the ffmpeg command line,
# both encoding the same synthetic 1920x1080 frames with libx264 at the same
# preset and bit rate, first at real-time pace (60 fps), then flat out;
# before that, the cost of the BGRA to 4:2:0 conversion alone per picture.
#   bench/writer/run.sh [BUILD_DIR] [FRAMES] [ROUNDS]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-$here/../../build}" && pwd)"
frames="${2:-600}"
rounds="${3:-3}"
cmake --build "$build" --target bench_writer bench_conversion >/dev/null
"$build/bench/writer/bench_conversion"
dir="$(mktemp -d /tmp/kavlin-bench-writer.XXXXXX)"
trap 'rm -rf "$dir"' EXIT
"$build/bench/writer/bench_writer" "$dir" "$frames" "$rounds"
