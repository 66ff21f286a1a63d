#!/bin/sh
# Builds and runs the call-history benchmark on a database of generated call logs
# (1,000,000 by default; made once and kept in the build directory, ~150 MB per
# million): pages by offset and by before_id side by side at several depths, the
# statistics from the day counters beside the old full scans, 30 days of daily
# figures, filters, the CSV export of every row (time, peak memory), and a backup
# taken while a writer adds a call record every 10 ms, then its restore.
# For ten million: bench/db.sh build-bench 10000000 5
# Usage: bench/db.sh [build-dir] [rows] [repetitions]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build-bench"}
[ -f "$build/build.ninja" ] || cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C "$build" -j2 db_bench >/dev/null
bin="$build/bench/db_bench"
rows=${2:-1000000}
exec "$bin" "$build/db_bench-$rows.db" "$rows" "${3:-15}"
