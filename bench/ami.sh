#!/bin/sh
# Builds and runs the AMI link benchmark: round trips per second for 10,000
# sequential actions and for 8 concurrent callers against the scripted peer.
# Usage: bench/ami.sh [build-dir] [actions]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build-bench"}
[ -f "$build/build.ninja" ] || cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C "$build" -j2 ami_bench >/dev/null
exec "$(find "$build" -name ami_bench -type f -perm -u+x | head -n1)" "${2:-10000}"
