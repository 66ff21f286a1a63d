#!/bin/sh
# Builds and runs the accounts benchmark: an authenticated extension list with and
# without the token-standing check, and an extension create with and without its
# audit row, side by side in one run. The store file lives in a temporary directory
# on disk (commits sync to it as in production).
# Usage: bench/accounts.sh [build-dir] [list-requests] [creates]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build-bench"}
[ -f "$build/build.ninja" ] || cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C "$build" -j2 accounts_bench >/dev/null
bin=$(find "$build" -name accounts_bench -type f -perm -u+x | head -n1)
dir=$(mktemp -d "${TMPDIR:-/var/tmp}/tellovarix-accounts-bench.XXXXXX")
trap 'rm -rf "$dir"' EXIT
"$bin" "$dir" "${2:-40000}" "${3:-400}"
