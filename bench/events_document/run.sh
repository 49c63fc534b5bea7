#!/usr/bin/env bash
# Side by side: our events document writer against Python's json.dump of the
# same document, in the same run.  Usage: bench/events_document/run.sh [BUILD_DIR]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../../build}"
cmake --build "$build" --target bench_events_document >/dev/null
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
"$build/bench/events_document/bench_events_document" "$dir/ours.json" 5
python3 - "$dir/ours.json" "$dir/python.json" <<'PY'
import json, os, sys, tempfile, time
document = json.load(open(sys.argv[1]))
best = 1e9
for _ in range(5):
    start = time.perf_counter()
    folder = os.path.dirname(sys.argv[2])
    with tempfile.NamedTemporaryFile("w", dir=folder, delete=False) as f:
        json.dump(document, f, separators=(",", ":"))
        f.flush()
        os.fsync(f.fileno())
    os.replace(f.name, sys.argv[2])
    best = min(best, time.perf_counter() - start)
print(f"python json.dump+atomic write: best of 5 runs {best:.3f} s")
PY
ls -l "$dir"
