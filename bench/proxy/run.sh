#!/usr/bin/env bash
# Measures the latency, streaming delay, throughput and memory the proxy adds,
# against the same mock upstream and load generator: direct to the mock,
# through this proxy, and through nginx as a plain reverse proxy.
# Everything listens on 127.0.0.1. Usage: bench/proxy/run.sh [build-dir]
set -euo pipefail
echo "load average before the run: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build-proxy-bench}"

cmake -S "$root/bench/proxy" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target proxy_bench >/dev/null
bench="$build/proxy_bench"

if ! command -v nginx >/dev/null 2>&1 && [ ! -x /usr/sbin/nginx ]; then
  # Keep the package from starting its own service on port 80.
  policy=/usr/sbin/policy-rc.d
  created_policy=0
  if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' > "$policy" && chmod +x "$policy" && created_policy=1
  fi
  apt-get install -y --no-install-recommends nginx-light >/dev/null 2>&1 || apt-get install -y --no-install-recommends nginx >/dev/null
  [ "$created_policy" = 1 ] && rm -f "$policy"
fi
nginx_bin="$(command -v nginx || echo /usr/sbin/nginx)"

work="$(mktemp -d)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

mock_port=18181 proxy_port=18182 nginx_port=18183 memory_port=18184 nostore_port=18185
"$bench" mock "$mock_port" & pids+=($!)
mkdir -p "$work/db" "$work/nginx/logs"
"$bench" proxy "$proxy_port" "http://127.0.0.1:$mock_port" "$work/db" > "$work/proxy.log" & pids+=($!)
# The same proxy without a trace store: separates the SQLite insert from the rest.
"$bench" proxy "$nostore_port" "http://127.0.0.1:$mock_port" - > "$work/proxy-nostore.log" & pids+=($!)
cat > "$work/nginx/nginx.conf" <<CONF
worker_processes 2;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  keepalive_requests 1000000;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  upstream mock { server 127.0.0.1:$mock_port; keepalive 64; keepalive_requests 1000000; }
  server {
    listen 127.0.0.1:$nginx_port;
    location / {
      proxy_pass http://mock;
      proxy_http_version 1.1;
      proxy_set_header Connection "";
      proxy_buffering off;
    }
  }
}
CONF
"$nginx_bin" -p "$work/nginx" -c "$work/nginx/nginx.conf" & pids+=($!)
nginx_master=$!
sleep 1

rss_kb() { awk '/VmRSS/ {print $2}' "/proc/$1/status"; }
tree_rss_kb() { # a process and its children
  local total=0
  for pid in "$1" $(pgrep -P "$1" || true); do total=$((total + $(rss_kb "$pid"))); done
  echo "$total"
}

declare -A port=([direct]=$mock_port [proxy]=$proxy_port [proxy-nostore]=$nostore_port [nginx]=$nginx_port)
declare -A prefix=([direct]=- [proxy]=/openai [proxy-nostore]=/openai [nginx]=-)
echo "== latency: 2 KB JSON request, one keep-alive connection (µs) =="
for t in direct proxy proxy-nostore nginx; do echo "$t $("$bench" load latency "${port[$t]}" "${prefix[$t]}" 3000)"; done
echo "== event delay: one event every 10 ms, 8 streams (µs, upstream write to client read) =="
for t in direct proxy proxy-nostore nginx; do echo "$t $("$bench" load stream "${port[$t]}" "${prefix[$t]}" 8)"; done
echo "== throughput: 64 connections, 5 s =="
for t in direct proxy proxy-nostore nginx; do echo "$t $("$bench" load rps "${port[$t]}" "${prefix[$t]}" 5)"; done

echo "== memory =="
# A fresh proxy for the memory figures.
mkdir -p "$work/db2"
"$bench" proxy "$memory_port" "http://127.0.0.1:$mock_port" "$work/db2" > "$work/proxy2.log" & pids+=($!)
memory_proxy=$!
sleep 1
for t in proxy nginx; do
  if [ "$t" = proxy ]; then pid=$memory_proxy; p=$memory_port; else pid=$nginx_master; p=$nginx_port; fi
  before=$(tree_rss_kb "$pid")
  fifo="$work/idle-$t"
  mkfifo "$fifo"
  "$bench" load idle "$p" "${prefix[$t]}" 500 < "$fifo" > "$work/idle-$t.out" &
  loader=$!
  exec 9>"$fifo"
  until grep -q idle_open "$work/idle-$t.out" 2>/dev/null; do sleep 0.1; done
  sleep 0.5
  after=$(tree_rss_kb "$pid")
  exec 9>&-
  wait "$loader" || true
  echo "$t idle: $(cat "$work/idle-$t.out") rss_before_kb=$before rss_with_500_idle_kb=$after per_connection_kb=$(( (after - before) / 500 ))"

  peak=0
  "$bench" load streams "$p" "${prefix[$t]}" 500 > "$work/streams-$t.out" &
  loader=$!
  while kill -0 "$loader" 2>/dev/null; do
    now=$(tree_rss_kb "$pid"); [ "$now" -gt "$peak" ] && peak=$now
    sleep 0.05
  done
  wait "$loader" || true
  echo "$t 500 streams: $(cat "$work/streams-$t.out") peak_rss_kb=$peak"
done
