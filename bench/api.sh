#!/usr/bin/env bash
# The API over TLS keep-alive (wrk, 2 threads, 50 connections) against one running
# binary: GET /health, an authenticated GET /api/extensions/ with 100 extensions and
# an authenticated GET /api/system/stats, alternating round by round so all three see
# the same machine state. Prints requests/s per run, the medians, and the ratio of the
# authenticated list to /health (goal: at least 0.5). Then logins per second
# (POST /api/auth/login, bcrypt cost 10) with 4 connections.
#
# Usage: bench/api.sh [path/to/tellovarix]   (or TELLOVARIX_BIN)
# Settings: ROUNDS (default 3), DURATION (wrk -d, default 10s), LOGIN_DURATION (default 10s).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
bin=${1:-${TELLOVARIX_BIN:-$here/../build/tellovarix}}
rounds=${ROUNDS:-3}
duration=${DURATION:-10s}
login_duration=${LOGIN_DURATION:-10s}
for tool in wrk curl openssl; do
  command -v "$tool" >/dev/null || { echo "missing $tool (apt-get install wrk curl openssl)" >&2; exit 1; }
done
[ -x "$bin" ] || { echo "binary not found: $bin" >&2; exit 1; }

dir=$(mktemp -d /tmp/tellovarix-api-bench.XXXXXX)
pid=""
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT

source "$here/lib.sh"
make_cert "$dir"

port=$(free_port)
password=bench-password
PORT=$port SSL_CERT="$dir/server.crt" SSL_KEY="$dir/server.key" DB_PATH="$dir/data/tellovarix.db" \
  ADMIN_PASSWORD=$password JWT_SECRET=bench-secret \
  "$bin" >"$dir/requests.log" 2>"$dir/stderr.log" &
pid=$!
wait_port "$port"
base="https://127.0.0.1:$port"

login_body="{\"username\":\"admin\",\"password\":\"$password\"}"
token=$(curl -sk -X POST -d "$login_body" "$base/api/auth/login" |
  /usr/bin/python3 -c 'import json,sys; print(json.load(sys.stdin)["token"])')
auth="Authorization: Bearer $token"

for i in $(seq 1000 1099); do
  status=$(curl -sk -o /dev/null -w '%{http_code}' -H "$auth" -X POST \
    -d "{\"extension\":\"$i\",\"name\":\"Bench extension $i\"}" "$base/api/extensions/")
  [ "$status" = 201 ] || { echo "creating extension $i answered $status" >&2; exit 1; }
done
count=$(curl -sk -H "$auth" "$base/api/extensions/" |
  /usr/bin/python3 -c 'import json,sys; print(len(json.load(sys.stdin)["extensions"]))')
[ "$count" = 100 ] || { echo "expected 100 extensions, listed $count" >&2; exit 1; }
list_bytes=$(curl -sk -H "$auth" "$base/api/extensions/" | wc -c)

run_wrk() {  # path [header]
  if [ $# -gt 1 ]; then
    wrk -t2 -c50 -d"$duration" -H "$2" "$base$1"
  else
    wrk -t2 -c50 -d"$duration" "$base$1"
  fi | awk '/^Requests\/sec/ {print $2}'
}

health=() list=() stats=()
for round in $(seq "$rounds"); do
  h=$(run_wrk /health); health+=("$h")
  l=$(run_wrk /api/extensions/ "$auth"); list+=("$l")
  s=$(run_wrk /api/system/stats "$auth"); stats+=("$s")
  printf 'round %d: /health %9.0f req/s   /api/extensions/ %9.0f req/s   /api/system/stats %9.0f req/s\n' \
    "$round" "$h" "$l" "$s"
done

median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
mh=$(median "${health[@]}") ml=$(median "${list[@]}") ms=$(median "${stats[@]}")
printf 'median:  /health %9.0f req/s   /api/extensions/ %9.0f req/s   /api/system/stats %9.0f req/s\n' \
  "$mh" "$ml" "$ms"
printf 'ratio authenticated list (100 extensions, %d bytes) / health: %.2f (goal >= 0.5)\n' "$list_bytes" \
  "$(awk -v a="$ml" -v b="$mh" 'BEGIN {print a / b}')"
printf 'ratio stats / health: %.2f\n' "$(awk -v a="$ms" -v b="$mh" 'BEGIN {print a / b}')"

cat >"$dir/login.lua" <<LUA
wrk.method = "POST"
wrk.body = '$login_body'
wrk.headers["Content-Type"] = "application/json"
done = function(summary, latency, requests)
  local bad = summary.errors.status + summary.errors.connect + summary.errors.read + summary.errors.write
  io.write(string.format("login errors: %d\n", bad))
end
LUA
out=$(wrk -t2 -c4 -d"$login_duration" -s "$dir/login.lua" "$base/api/auth/login")
printf 'logins (bcrypt cost 10, 4 connections, %d cores): %s req/s, %s\n' "$(nproc)" \
  "$(awk '/^Requests\/sec/ {print $2}' <<<"$out")" "$(grep '^login errors' <<<"$out")"
