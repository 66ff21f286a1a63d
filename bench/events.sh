#!/bin/sh
# Live events through the link to the streams: the scripted peer answers one
# Originate with the recorded call repeated N times (a busy exchange); the figures
# are AMI events per second read by the link with 0, 1 and 4 streams open, and
# whether every stream received every call event.
# Usage: bench/events.sh [build-dir] [repetitions]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build-bench"}
[ -f "$build/build.ninja" ] || cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C "$build" -j2 tellovarix ami_peer >/dev/null
build=$(cd "$build" && pwd)
TELLOVARIX_BIN="$build/tellovarix" AMI_PEER_BIN="$build/tests/ami_peer/ami_peer" \
  exec /usr/bin/python3 "$root/bench/events_bench.py" "${2:-5000}"
