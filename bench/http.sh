#!/usr/bin/env bash
# GET /health over TLS keep-alive (wrk, 2 threads, 50 connections) against our binary
# and against nginx on the same machine with the same TLS policy, the same JSON body
# and content type, and its access log written to a file (ours writes its request log
# to standard output, redirected to a file here). The two alternate, several rounds
# each; the script prints requests/s per run, the medians, their ratio, our idle
# resident memory after start and the binary's size.
#
# Usage: bench/http.sh [path/to/tellovarix]   (or TELLOVARIX_BIN)
# Settings: ROUNDS (default 3), DURATION (wrk -d, default 10s).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
bin=${1:-${TELLOVARIX_BIN:-$here/../build/tellovarix}}
rounds=${ROUNDS:-3}
duration=${DURATION:-10s}
for tool in wrk nginx openssl; do
  command -v "$tool" >/dev/null || { echo "missing $tool (apt-get install wrk nginx-light openssl)" >&2; exit 1; }
done
[ -x "$bin" ] || { echo "binary not found: $bin" >&2; exit 1; }

dir=$(mktemp -d /tmp/tellovarix-bench.XXXXXX)
ours_pid="" nginx_pid=""
cleanup() {
  [ -n "$ours_pid" ] && kill "$ours_pid" 2>/dev/null || true
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT

source "$here/lib.sh"
make_cert "$dir"

version=$("$bin" -version | sed -n 's/^Tellovarix v\([^ ]*\) .*/\1/p')
body='{"arch":"zo","status":"healthy","version":"'"$version"'"}'
tls12='ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305'
tls13='TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256'

# ---- our server
ours_port=$(free_port)
PORT=$ours_port SSL_CERT="$dir/server.crt" SSL_KEY="$dir/server.key" DB_PATH="$dir/data/tellovarix.db" \
  ADMIN_PASSWORD=bench-password JWT_SECRET=bench-secret \
  "$bin" >"$dir/ours-requests.log" 2>"$dir/ours-stderr.log" &
ours_pid=$!
wait_port "$ours_port"
sleep 1
idle_rss_kb=$(awk '/^VmRSS/ {print $2}' "/proc/$ours_pid/status")

# ---- nginx
nginx_port=$(free_port)
mkdir -p "$dir/nginx"
cat >"$dir/nginx/nginx.conf" <<EOF
worker_processes 2;
daemon off;
pid $dir/nginx/nginx.pid;
error_log $dir/nginx/error.log;
events { worker_connections 1024; }
http {
  access_log $dir/nginx/access.log;
  client_body_temp_path $dir/nginx/body;
  proxy_temp_path $dir/nginx/proxy;
  fastcgi_temp_path $dir/nginx/fastcgi;
  uwsgi_temp_path $dir/nginx/uwsgi;
  scgi_temp_path $dir/nginx/scgi;
  keepalive_requests 1000000;
  server {
    listen 127.0.0.1:$nginx_port ssl;
    ssl_certificate $dir/server.crt;
    ssl_certificate_key $dir/server.key;
    ssl_protocols TLSv1.2 TLSv1.3;
    ssl_ciphers $tls12;
    ssl_conf_command Ciphersuites $tls13;
    ssl_prefer_server_ciphers on;
    location = /health {
      default_type "application/json; charset=utf-8";
      return 200 '$body';
    }
  }
}
EOF
nginx -p "$dir/nginx" -c "$dir/nginx/nginx.conf" 2>>"$dir/nginx/error.log" &
nginx_pid=$!
wait_port "$nginx_port"

# Both must answer the same body before we time them.
for port in "$ours_port" "$nginx_port"; do
  got=$(curl -sk "https://127.0.0.1:$port/health")
  [ "$got" = "$body" ] || { echo "port $port answered: $got" >&2; exit 1; }
done

run_wrk() {
  wrk -t2 -c50 -d"$duration" "https://127.0.0.1:$1/health" | awk '/^Requests\/sec/ {print $2}'
}

ours=() theirs=()
for round in $(seq "$rounds"); do
  o=$(run_wrk "$ours_port"); ours+=("$o")
  n=$(run_wrk "$nginx_port"); theirs+=("$n")
  printf 'round %d: tellovarix %10.0f req/s   nginx %10.0f req/s\n' "$round" "$o" "$n"
done

median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
mo=$(median "${ours[@]}")
mn=$(median "${theirs[@]}")
printf 'median:  tellovarix %10.0f req/s   nginx %10.0f req/s   ratio %.2fx\n' "$mo" "$mn" \
  "$(awk -v a="$mo" -v b="$mn" 'BEGIN {print a / b}')"
printf 'idle RSS after start: %.1f MB\n' "$(awk -v k="$idle_rss_kb" 'BEGIN {print k / 1024}')"
strip -o "$dir/stripped" "$bin"
printf 'binary size: %.1f MB as built, %.1f MB stripped (%s)\n' \
  "$(awk -v b="$(stat -c %s "$bin")" 'BEGIN {print b / 1048576}')" \
  "$(awk -v b="$(stat -c %s "$dir/stripped")" 'BEGIN {print b / 1048576}')" "$bin"
