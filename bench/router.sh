#!/bin/sh
# Builds and runs the router micro-benchmark: ns per route lookup and per whole
# GET /health through the request log and recovery (log written to /dev/null).
# Usage: bench/router.sh [build-dir] [iterations]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build-bench"}
[ -f "$build/build.ninja" ] || cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C "$build" -j2 router_bench >/dev/null
exec "$(find "$build" -name router_bench -type f -perm -u+x | head -n1)" "${2:-1000000}"
