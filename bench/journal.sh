#!/bin/sh
# Builds and runs the journal-mode measurement: the store's mixed workload (request
# threads on one handle, a second process writing a call record every 10 ms) under
# SQLite's default rollback journal and under WAL, twice each, alternating.
# Usage: bench/journal.sh [build-dir] [seconds] [threads]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build-bench"}
[ -f "$build/build.ninja" ] || cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C "$build" -j2 journal_bench >/dev/null
bin="$build/bench/journal_bench"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
"$bin" "$dir" "${2:-10}" "${3:-16}"
