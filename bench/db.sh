#!/bin/sh
# Builds and runs the data-store benchmark: GetCallLogs(100, 0),
# GetCallLogs(100, 500000) and GetCallStats on a database of 1,000,000 generated
# call logs (made once, kept in the build directory, ~150 MB).
# Usage: bench/db.sh [build-dir] [rows] [repetitions]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build-bench"}
[ -f "$build/build.ninja" ] || cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C "$build" -j2 db_bench >/dev/null
bin=$(find "$build" -name db_bench -type f -perm -u+x | head -n1)
exec "$bin" "$build/db_bench.db" "${2:-1000000}" "${3:-15}"
