#!/usr/bin/env bash
# HTTPS keep-alive requests per second and latency of the component's web
# server against nginx, both serving website/dist with the same certificate,
# protocol and suites (TLS 1.3, AES-256-GCM, checked below) and thread count
# (I/O threads, worker processes), measured with wrk in one run: the
# application's main script plain and with "Accept-Encoding: gzip" (nginx
# from the .gz files gzip_static serves, made here with gzip -9 as the build
# stores them), the smallest script and a client-side route. The two sides
# take turns, each target `rounds` times; besides requests per second each
# run tells the server's CPU time per request (user and system, all its
# threads or workers), which a loaded machine disturbs less. `--baseline
# BIN` runs an earlier build's https_bench_server as a third side, in the
# same turns.
# Usage: bench/https/run_bench.sh [--baseline BIN] [threads] [seconds] [connections] [rounds]
set -euo pipefail
source "$(dirname "$0")/../../scripts/lib.sh"
DEB_PACKAGES+=(wrk nginx-light)

baseline_bin=""
if [ "${1:-}" = --baseline ]; then
  baseline_bin="$(realpath "$2")"
  shift 2
fi

threads="${1:-4}"
secs="${2:-10}"
conns="${3:-64}"
rounds="${4:-3}"

install_missing_packages
[ -x "$ROOT/website/build.sh" ] && "$ROOT/website/build.sh"
build_all Release
server_bin="$BUILD_DIR/bench/https/https_bench_server"

work="$(mktemp -d /tmp/olvaris-https-bench.XXXXXX)"
SERVICE_DIRS+=("$work")
trap stop_services EXIT

# The same tree the program embeds (the placeholder when there is no web build).
dist="$ROOT/website/dist"
[ -f "$dist/index.html" ] || dist="$ROOT/internal/http/placeholder"
mkdir -p "$work/www"
cp -r "$dist/." "$work/www/"
find "$work/www" -type f \( -name '*.js' -o -name '*.css' -o -name '*.html' -o -name '*.json' -o -name '*.otf' \) \
  -exec gzip -9 -k -n {} \;
chmod -R a+rX "$work"

testcert self-signed "$work/cert.pem" "$work/key.pem" "$work/cert.p12"

olv_port="$(free_port)"
"$server_bin" "$work/cert.p12" "$olv_port" "$threads" >"$work/olvaris.out" 2>&1 &
olv_pid=$!
SERVICE_PIDS+=("$olv_pid")
sides=(olvaris nginx)
if [ -n "$baseline_bin" ]; then
  base_port="$(free_port)"
  "$baseline_bin" "$work/cert.p12" "$base_port" "$threads" >"$work/baseline.out" 2>&1 &
  base_pid=$!
  SERVICE_PIDS+=("$base_pid")
  wait_port "$base_port" 20
  sides=(baseline olvaris nginx)
fi

ngx_port="$(free_port)"
mkdir -p "$work/nginx"
cat >"$work/nginx/nginx.conf" <<NGX
worker_processes $threads;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log warn;
events { worker_connections 4096; }
http {
  access_log off;
  sendfile on;
  keepalive_requests 1000000;
  keepalive_timeout 300s;
  types { text/html html; text/javascript js; application/json json; font/otf otf; text/plain txt; }
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server {
    listen 127.0.0.1:$ngx_port ssl;
    ssl_certificate $work/cert.pem;
    ssl_certificate_key $work/key.pem;
    ssl_protocols TLSv1.2 TLSv1.3;
    ssl_ciphers ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES256-GCM-SHA384:ECDHE-RSA-AES128-GCM-SHA256;
    ssl_prefer_server_ciphers on;
    ssl_conf_command Ciphersuites TLS_AES_256_GCM_SHA384:TLS_AES_128_GCM_SHA256;
    tcp_nodelay on;
    root $work/www;
    etag on;
    gzip_static on;
    gzip_vary on;
    location = /cad-recordings { default_type text/html; try_files /index.html =404; }
    location /assets/ { add_header Cache-Control "public, max-age=31536000, immutable"; }
  }
}
NGX
nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" &
ngx_pid=$!
SERVICE_PIDS+=("$ngx_pid")

wait_port "$olv_port" 20
wait_port "$ngx_port" 20

# The smallest hashed script, a client-side route, and the application's
# main script (the entry, "index-<hash>.js"; else the largest script) plain
# and gzipped. A target is "path" or "path gzip".
small="$(cd "$work/www" && ls -S assets/*.js 2>/dev/null | tail -n 1 || true)"
large="$(cd "$work/www" && { ls assets/index-*.js 2>/dev/null || ls -S assets/*.js 2>/dev/null; } | head -n 1 || true)"
targets=(/cad-recordings "/cad-recordings gzip")
[ -n "$small" ] && targets=("/$small" "${targets[@]}")
[ -n "$large" ] && [ "$large" != "$small" ] && targets+=("/$large" "/$large gzip")

summary() {
  # requests/s, p50, p99 from wrk's output
  awk '/Requests\/sec/ {rps=$2} /^ +50%/ {p50=$2} /^ +99%/ {p99=$2} END {printf "%10s req/s  p50 %8s  p99 %8s", rps, p50, p99}'
}

# CPU ticks (user and system) of the given processes.
cpu_ticks() {
  local t=0 p f
  for p in "$@"; do
    read -r -a f <"/proc/$p/stat"
    t=$((t + f[13] + f[14]))
  done
  echo "$t"
}
# The workers start after the master listens.
for ((i = 0; i < 50; i++)); do
  mapfile -t ngx_workers < <(pgrep -P "$ngx_pid")
  [ "${#ngx_workers[@]}" -ge "$threads" ] && break
  sleep 0.1
done
ticks="$(getconf CLK_TCK)"

echo "threads $threads, connections $conns, ${secs}s per run, $rounds rounds, $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "olvaris${baseline_bin:+ and baseline ($baseline_bin)}: $threads I/O threads; nginx: ${#ngx_workers[@]} worker processes; keep-alive on both"
for port in ${base_port:-} "$olv_port" "$ngx_port"; do
  echo "port $port: $(openssl s_client -connect "127.0.0.1:$port" </dev/null 2>/dev/null | grep -m1 -E '^New, ')"
done
declare -A rps_of
for target in "${targets[@]}"; do
  read -r t coding <<<"$target"
  header=()
  [ -n "${coding:-}" ] && header=(-H "Accept-Encoding: $coding")
  # Both sides must answer in the coding asked for.
  for port in ${base_port:-} "$olv_port" "$ngx_port"; do
    got="$(curl -sk -o /dev/null -D - "${header[@]}" "https://127.0.0.1:$port$t" | tr -d '\r' |
      awk -F': ' 'tolower($1) == "content-encoding" {print $2}')"
    [ "$got" = "${coding:-}" ] || echo "warning: port $port answered $t with coding '${got}' for '${coding:-}'" >&2
  done
  for side in "${sides[@]}"; do
    port=$olv_port
    [ "$side" = nginx ] && port=$ngx_port
    [ "$side" = baseline ] && port=$base_port
    wrk -t "$threads" -c "$conns" -d 2s "${header[@]}" "https://127.0.0.1:$port$t" >/dev/null 2>&1 || true  # warm-up
  done
done
for ((round = 1; round <= rounds; round++)); do
  echo "round $round, load $(cut -d' ' -f1 /proc/loadavg)"
  for target in "${targets[@]}"; do
    read -r t coding <<<"$target"
    header=()
    [ -n "${coding:-}" ] && header=(-H "Accept-Encoding: $coding")
    for side in "${sides[@]}"; do
      port=$olv_port pids=("$olv_pid")
      [ "$side" = nginx ] && port=$ngx_port pids=("${ngx_workers[@]}")
      [ "$side" = baseline ] && port=$base_port pids=("$base_pid")
      before="$(cpu_ticks "${pids[@]}")"
      out="$(wrk -t "$threads" -c "$conns" -d "${secs}s" --latency "${header[@]}" "https://127.0.0.1:$port$t")"
      after="$(cpu_ticks "${pids[@]}")"
      requests="$(echo "$out" | awk '/requests in/ {print $1}')"
      cpu="-"
      [ "${requests:-0}" -gt 0 ] && cpu="$(((after - before) * 1000000 / ticks / requests))"
      printf "%-8s %-44s %s  cpu %6s us/req\n" "$side" "$t${coding:+ ($coding)}" "$(echo "$out" | summary)" "$cpu"
      echo "$out" | grep -E "Non-2xx|Socket errors" | sed 's/^/         /' || true
      rps_of["$side $target"]+="$(echo "$out" | awk '/Requests\/sec/ {print $2}') "
    done
  done
done
median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }
# Each round's two runs follow each other, so a round's ratio sees the
# same load on both sides.
for side in "${sides[@]}"; do
  [ "$side" = nginx ] && continue
  echo "$side / nginx req/s, median of the rounds' ratios (each round's):"
  for target in "${targets[@]}"; do
    read -r -a o <<<"${rps_of["$side $target"]}"
    read -r -a n <<<"${rps_of["nginx $target"]}"
    ratios=""
    for ((i = 0; i < ${#o[@]}; i++)); do ratios+="$(awk -v o="${o[i]}" -v n="${n[i]}" 'BEGIN {printf "%.2f", o / n}') "; done
    printf "  %-44s %s (%s)\n" "$target" "$(echo "$ratios" | median)" "${ratios% }"
  done
done
echo "olvaris memory: $(grep -E 'VmHWM|VmRSS' "/proc/$olv_pid/status" | tr -s ' \n' ' ')"
if [ -n "$baseline_bin" ]; then
  echo "baseline memory: $(grep -E 'VmHWM|VmRSS' "/proc/$base_pid/status" | tr -s ' \n' ' ')"
fi
