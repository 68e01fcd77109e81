#!/usr/bin/env bash
# Measures what the proxy adds, in one run against the same mock upstream:
# direct to the mock, through nginx as a plain reverse proxy, through this
# proxy with a real trace store (every request stored), and through the same
# proxy without a store. wrk drives the request/response load; proxy_bench is
# the mock, the proxy and the event-stream client (wrk cannot time events
# inside an answer). Everything listens on 127.0.0.1.
#
# Usage: bench/proxy/run.sh
#   BENCH_SECONDS   length of each wrk run (default 10)
#   NGINX_WORKERS   nginx worker_processes (default auto: one per core, or
#                   BENCH_CPUS when that is set)
#   BENCH_CPUS      run every process (mock, nginx, both proxies, wrk, the
#                   stream client) on cores 0 to N-1 only, as on an N-core
#                   machine (default: unpinned)
#   BENCH_JOBS      build parallelism (default 6)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
seconds="${BENCH_SECONDS:-10}"
cpus="${BENCH_CPUS:-}"
placement=unpinned
if [ -n "$cpus" ]; then
  if ! [[ "$cpus" =~ ^[1-9][0-9]*$ ]] || [ "$cpus" -gt "$(nproc --all)" ]; then
    echo "BENCH_CPUS must be a number of cores from 1 to $(nproc --all)" >&2
    exit 1
  fi
  command -v taskset >/dev/null 2>&1 || { echo "BENCH_CPUS needs taskset (util-linux)" >&2; exit 1; }
  # Every process this script starts inherits the cores it runs on.
  if [ -z "${QB_BENCH_PINNED:-}" ]; then
    QB_BENCH_PINNED=1 exec taskset -c "0-$((cpus - 1))" "$0" "$@"
  fi
  placement="every process on cores 0-$((cpus - 1)) (BENCH_CPUS=$cpus)"
fi
nginx_workers="${NGINX_WORKERS:-${cpus:-auto}}"

# ---- tools ------------------------------------------------------------------
missing=()
command -v wrk >/dev/null 2>&1 || missing+=(wrk)
[ -x /usr/sbin/nginx ] || command -v nginx >/dev/null 2>&1 || missing+=(nginx)
if [ "${#missing[@]}" -gt 0 ]; then
  echo "installing ${missing[*]}"
  # policy-rc.d answering 101 keeps the nginx package from starting its own
  # service on port 80; a policy already there is put back afterwards.
  policy=/usr/sbin/policy-rc.d
  saved_policy="$policy.before-proxy-bench"
  [ -e "$policy" ] && mv "$policy" "$saved_policy"
  restore_policy() {
    rm -f "$policy"
    if [ -e "$saved_policy" ]; then mv "$saved_policy" "$policy"; fi
  }
  trap restore_policy EXIT
  printf '#!/bin/sh\nexit 101\n' >"$policy"
  chmod +x "$policy"
  export DEBIAN_FRONTEND=noninteractive
  if ! apt-get install -y --no-install-recommends "${missing[@]}" >/dev/null; then
    apt-get update >/dev/null
    apt-get install -y --no-install-recommends "${missing[@]}" >/dev/null
  fi
  restore_policy
  trap - EXIT
fi
nginx_bin="$(command -v nginx || echo /usr/sbin/nginx)"

(cd "$root" && cmake --preset bench >/dev/null && cmake --build --preset bench --target proxy_bench -j "${BENCH_JOBS:-6}" >/dev/null)
bench="$root/build-bench/bench/proxy_bench"

# ---- processes --------------------------------------------------------------
listening() { [ -n "$(ss -Hltn "sport = :$1")" ]; }
base=18181
while listening "$base" || listening $((base + 1)) || listening $((base + 2)) || listening $((base + 3)) ||
  listening $((base + 4)); do
  base=$((base + 10))
  [ "$base" -lt 18400 ] || { echo "no free ports from 18181 to 18400" >&2; exit 1; }
done
mock_port=$base proxy_port=$((base + 1)) nostore_port=$((base + 2)) nginx_port=$((base + 3)) memory_port=$((base + 4))

work="$(mktemp -d)"
chmod 755 "$work" # nginx's workers run as another user
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

wait_listening() { # port pid name: up to 10 s for the listener, failing if the process ended
  for _ in $(seq 200); do
    listening "$1" && return 0
    kill -0 "$2" 2>/dev/null || { echo "$3 ended before it listened on $1" >&2; exit 1; }
    sleep 0.05
  done
  echo "$3 does not listen on $1" >&2
  exit 1
}

"$bench" mock "$mock_port" &
mock_pid=$!
pids+=("$mock_pid")
mkdir -p "$work/db" "$work/nginx/logs"
"$bench" proxy "$proxy_port" "http://127.0.0.1:$mock_port" "$work/db" >"$work/proxy.log" &
proxy_pid=$!
pids+=("$proxy_pid")
"$bench" proxy "$nostore_port" "http://127.0.0.1:$mock_port" - >"$work/proxy-nostore.log" &
nostore_pid=$!
pids+=("$nostore_pid")
cat >"$work/nginx/nginx.conf" <<CONF
worker_processes $nginx_workers;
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
"$nginx_bin" -p "$work/nginx" -c "$work/nginx/nginx.conf" &
nginx_pid=$!
pids+=("$nginx_pid")
wait_listening "$mock_port" "$mock_pid" mock
wait_listening "$proxy_port" "$proxy_pid" proxy
wait_listening "$nostore_port" "$nostore_pid" "proxy without store"
wait_listening "$nginx_port" "$nginx_pid" nginx

echo "load average before the run: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores;" \
  "$("$nginx_bin" -v 2>&1), nginx workers: $nginx_workers, $(wrk -v 2>&1 | head -n 1 | cut -d' ' -f1-2);" \
  "cores: $placement"

# ---- measurements -----------------------------------------------------------
# Context switches (every thread's voluntary and involuntary ones) and CPU
# ticks (utime + stime of the whole process) of the given processes.
counters() {
  local switches=0 ticks=0 pid stat
  for pid in "$@"; do
    switches=$((switches + $(awk '/ctxt_switches/ { s += $2 } END { print s + 0 }' /proc/"$pid"/task/*/status 2>/dev/null)))
    stat="$(cat /proc/"$pid"/stat)"
    read -r -a fields <<<"${stat##*) }" # fields from the third on: utime is the 14th
    ticks=$((ticks + fields[11] + fields[12]))
  done
  echo "$switches $ticks"
}
field() { sed -n "s/.*\b$1=\([^ ]*\).*/\1/p" <<<"$2"; }
run_wrk() { # url threads connections seconds
  wrk -t"$2" -c"$3" -d"$4s" -s "$here/json_post.lua" "$1" | grep '^requests='
}
# A p99 of 800 events moves by milliseconds when another process takes a core
# for a moment: 300 events on each of 8 streams (2,400 a run), five rounds with
# the targets in turn within each round so that they meet the machine's busy
# moments alike, and of each target the run with the median p99.
stream_rounds=5
stream_events=300
median_run() { sort -t= -k3 -g | sed -n "$(((stream_rounds + 1) / 2))p"; }
ticks_per_second="$(getconf CLK_TCK)"

declare -A port=([direct]=$mock_port [nginx]=$nginx_port [proxy]=$proxy_port [nostore]=$nostore_port)
declare -A prefix=([direct]="" [nginx]="" [proxy]=/openai [nostore]=/openai)
declare -A latency rps stream streams switches cpu sent counted_switches counted_ticks counted_requests
targets=(direct nginx proxy nostore)
procs_of() { # target: the processes whose counters count
  case $1 in
  direct) echo "$mock_pid" ;;
  nginx) echo "$nginx_pid"; pgrep -P "$nginx_pid" ;;
  proxy) echo "$proxy_pid" ;;
  nostore) echo "$nostore_pid" ;;
  esac
}
count() { # target switches0 ticks0 requests: adds what the target used since the first reading
  local procs switches1 ticks1
  mapfile -t procs < <(procs_of "$1")
  read -r switches1 ticks1 <<<"$(counters "${procs[@]}")"
  counted_switches[$1]=$((${counted_switches[$1]:-0} + switches1 - $2))
  counted_ticks[$1]=$((${counted_ticks[$1]:-0} + ticks1 - $3))
  counted_requests[$1]=$((${counted_requests[$1]:-0} + $4))
}
for t in "${targets[@]}"; do
  mapfile -t procs < <(procs_of "$t")
  url="http://127.0.0.1:${port[$t]}${prefix[$t]}/v1/json"
  warmup="$(run_wrk "$url" 1 1 1)"
  read -r switches0 ticks0 <<<"$(counters "${procs[@]}")"
  latency[$t]="$(run_wrk "$url" 1 1 "$seconds")"
  rps[$t]="$(run_wrk "$url" 4 64 "$seconds")"
  count "$t" "$switches0" "$ticks0" $(($(field requests "${latency[$t]}") + $(field requests "${rps[$t]}")))
  sent[$t]=$((${counted_requests[$t]} + $(field requests "$warmup")))
done
for _ in $(seq "$stream_rounds"); do
  for t in "${targets[@]}"; do
    mapfile -t procs < <(procs_of "$t")
    read -r switches0 ticks0 <<<"$(counters "${procs[@]}")"
    streams[$t]+="$("$bench" load stream "${port[$t]}" "${prefix[$t]:--}" 8 "$stream_events" || true)"$'\n'
    count "$t" "$switches0" "$ticks0" 8
    sent[$t]=$((${sent[$t]} + 8))
  done
done
for t in "${targets[@]}"; do
  stream[$t]="$(printf '%s' "${streams[$t]}" | median_run)"
  requests=${counted_requests[$t]}
  switches[$t]="$(awk -v s="${counted_switches[$t]}" -v n="$requests" 'BEGIN { printf "%.1f", s / n }')"
  cpu[$t]="$(awk -v t="${counted_ticks[$t]}" -v n="$requests" -v hz="$ticks_per_second" 'BEGIN { printf "%.0f", t / hz * 1e6 / n }')"
  echo "$t: one connection: ${latency[$t]}"
  echo "$t: 64 connections: ${rps[$t]}"
  echo "$t: 8 streams, an event every 10 ms (median of $stream_rounds runs): ${stream[$t]}"
  echo "$t: p99 of each stream run:" $(printf '%s' "${streams[$t]}" | sed -n 's/.*p99=\([^ ]*\).*/\1/p')
  echo "$t: context switches per request ${switches[$t]}, CPU per request ${cpu[$t]} µs ($requests requests)"
done

kill -TERM "$proxy_pid"
wait "$proxy_pid" || true
echo "proxy: $(grep '^stored=' "$work/proxy.log" || echo 'stored=?') traces; wrk and the stream client got" \
  "${sent[proxy]} answers (the exchanges that wrk cuts off when it stops are stored too)"

# ---- table ------------------------------------------------------------------
# Added figures subtract the direct run's; ratios are proxy / nginx.
added() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%+.0f", a - b }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f×", a / b; else printf "n/a" }'; }
# The proxy's goals against nginx: at most (≤) or at least (≥) that ratio.
goal() { # proxy nginx ≤|≥ bound
  awk -v a="$1" -v b="$2" -v op="$3" -v bound="$4" 'BEGIN {
    if (b <= 0) { printf "%s %s× (n/a)", op, bound; exit }
    met = op == "≤" ? a / b <= bound : a / b >= bound
    printf "%s %s× (%s)", op, bound, met ? "met" : "not met" }'
}
# The direct runs' p99 jumps by milliseconds in some rounds (the mock and the
# client alone, with nothing between them), more often than through any
# proxy: the lowest of the five is what the mock and the client add
# themselves, and what the targets' p99 is counted from.
direct_p99="$(printf '%s' "${streams[direct]}" | sed -n 's/.*p99=\([^ ]*\).*/\1/p' | sort -g | head -n 1)"
declare -A added_latency added_delay throughput
for t in "${targets[@]}"; do
  added_latency[$t]="$(added "$(field median_us "${latency[$t]}")" "$(field median_us "${latency[direct]}")")"
  added_delay[$t]="$(added "$(field p99 "${stream[$t]}")" "$direct_p99")"
  throughput[$t]="$(field rps "${rps[$t]}")"
done
echo
echo "| | direct | nginx | this proxy | proxy without store | proxy / nginx | goal |"
echo "|---|---|---|---|---|---|---|"
echo "| added median latency of a small request, one connection | $(field median_us "${latency[direct]}") µs |" \
  "${added_latency[nginx]} µs | ${added_latency[proxy]} µs | ${added_latency[nostore]} µs |" \
  "$(ratio "${added_latency[proxy]}" "${added_latency[nginx]}") |" \
  "$(goal "${added_latency[proxy]}" "${added_latency[nginx]}" "≤" 2) |"
echo "| requests/s, 64 connections | ${throughput[direct]} | ${throughput[nginx]} | ${throughput[proxy]} |" \
  "${throughput[nostore]} | $(ratio "${throughput[proxy]}" "${throughput[nginx]}") |" \
  "$(goal "${throughput[proxy]}" "${throughput[nginx]}" "≥" 0.25) |"
echo "| added per-event delay of a stream, p99 | $direct_p99 µs | ${added_delay[nginx]} µs |" \
  "${added_delay[proxy]} µs | ${added_delay[nostore]} µs | $(ratio "${added_delay[proxy]}" "${added_delay[nginx]}") |" \
  "$(goal "${added_delay[proxy]}" "${added_delay[nginx]}" "≤" 2) |"
echo "| context switches per request | – | ${switches[nginx]} | ${switches[proxy]} | ${switches[nostore]} |" \
  "$(ratio "${switches[proxy]}" "${switches[nginx]}") | |"
echo "| CPU per request | – | ${cpu[nginx]} µs | ${cpu[proxy]} µs | ${cpu[nostore]} µs |" \
  "$(ratio "${cpu[proxy]}" "${cpu[nginx]}") | |"
echo

# ---- memory -----------------------------------------------------------------
rss_kb() { awk '/VmRSS/ { print $2 }' "/proc/$1/status"; }
tree_rss_kb() { # a process and its children
  local total=0 pid
  for pid in "$1" $(pgrep -P "$1" || true); do total=$((total + $(rss_kb "$pid"))); done
  echo "$total"
}
# A fresh proxy for the memory figures.
mkdir -p "$work/db2"
"$bench" proxy "$memory_port" "http://127.0.0.1:$mock_port" "$work/db2" >"$work/proxy2.log" &
memory_pid=$!
pids+=("$memory_pid")
wait_listening "$memory_port" "$memory_pid" "proxy for the memory figures"
echo "== memory =="
for t in proxy nginx; do
  if [ "$t" = proxy ]; then pid=$memory_pid p=$memory_port; else pid=$nginx_pid p=$nginx_port; fi
  before=$(tree_rss_kb "$pid")
  fifo="$work/idle-$t"
  mkfifo "$fifo"
  "$bench" load idle "$p" "${prefix[$t]:--}" 500 <"$fifo" >"$work/idle-$t.out" &
  loader=$!
  exec 9>"$fifo"
  until grep -q idle_open "$work/idle-$t.out" 2>/dev/null; do sleep 0.1; done
  sleep 0.5 # let the servers settle before reading their memory
  after=$(tree_rss_kb "$pid")
  exec 9>&-
  wait "$loader" || true
  echo "$t idle: $(cat "$work/idle-$t.out") rss_before_kb=$before rss_with_500_idle_kb=$after" \
    "per_connection_kb=$(((after - before) / 500))"

  peak=0
  "$bench" load streams "$p" "${prefix[$t]:--}" 500 >"$work/streams-$t.out" &
  loader=$!
  while kill -0 "$loader" 2>/dev/null; do
    now=$(tree_rss_kb "$pid")
    [ "$now" -gt "$peak" ] && peak=$now
    sleep 0.05
  done
  wait "$loader" || true
  echo "$t 500 streams: $(cat "$work/streams-$t.out") peak_rss_kb=$peak"
done
