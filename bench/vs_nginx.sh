#!/usr/bin/env bash
# tickora_server against Debian's nginx serving tickora's own answers as static files: the same
# bytes, the same cores, the same load. For each answer below, rounds alternate between the two
# servers (which goes first swaps every round), and the table gives the median request rates, their
# ratio (the median of the per-round ratios) and the 99th-percentile latencies.
#   bench/vs_nginx.sh [--server BIN] [--rounds N] [--seconds S] [--server-cpus LIST] [--wrk-cpus LIST]
#                     [--threads N] [--wrk-threads N]
# Defaults: build-release/service/tickora_server (built when missing), 5 rounds of 3 s, servers on
# cores 0-3 with four threads or workers each, wrk -t2 -c32 on cores 4-5. With the defaults wrk's
# two cores are the first to be busy on the whole history; `--threads 2 --server-cpus 0-1
# --wrk-threads 4 --wrk-cpus 2-5` leaves the servers the scarce side.
#
# Answers: /table.csv of 10,000 days and of one year of it, /d/quotes.csv of 200 symbols and of one.
set -euo pipefail
cd "$(dirname "$0")/.."
server=""
rounds=5
seconds=3
server_cpus=0-3
wrk_cpus=4-5
threads=4
wrk_threads=2
while (($#)); do
  case $1 in
    --server) server=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --server-cpus) server_cpus=$2; shift 2 ;;
    --wrk-cpus) wrk_cpus=$2; shift 2 ;;
    --threads) threads=$2; shift 2 ;;
    --wrk-threads) wrk_threads=$2; shift 2 ;;
    *) echo "usage: $0 [--server BIN] [--rounds N] [--seconds S] [--server-cpus LIST] [--wrk-cpus LIST]" \
         "[--threads N] [--wrk-threads N]" >&2; exit 2 ;;
  esac
done
if [[ -z $server ]]; then
  server=build-release/service/tickora_server
  if [[ ! -x $server ]]; then
    cmake --preset release >/dev/null
    cmake --build --preset release --target tickora_server >/dev/null
  fi
fi
[[ -x $server ]] || { echo "no server at $server" >&2; exit 1; }
command -v nginx >/dev/null || { echo "needs nginx (Debian: nginx)" >&2; exit 1; }
command -v wrk >/dev/null || { echo "needs wrk (Debian: wrk)" >&2; exit 1; }
source tools/serve.sh

work=$(mktemp -d /tmp/tickora-vs-nginx-XXXXXX)
chmod 755 "$work"  # nginx's workers run as nobody and read the static copies
nginx_pid=""
serve_pid=""
cleanup() {
  [[ -n $nginx_pid ]] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null
  [[ -n $serve_pid ]] && serve_stop "$serve_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

bench/make_market.py "$work/data" 200 10000  # 200 symbols of 10,000 trading days each

serve_start "$work/server.out" "$work/server.err" taskset -c "$server_cpus" "$server" --port 0 --quiet \
  --reload-interval 0 --threads "$threads" --data "$work/data"
tickora="http://127.0.0.1:$serve_port"

symbols=$(seq -s + -f 'S%g' 0 199)
names=(full year quotes200 quote1)
labels=("/table.csv, 10,000 days" "/table.csv, one year" "/d/quotes.csv, 200 symbols" "/d/quotes.csv, one symbol")
targets=("/table.csv?s=S1&g=d"
  "/table.csv?s=S1&a=1&b=1&c=2010&d=12&e=31&f=2010&g=d"
  "/d/quotes.csv?s=$symbols&f=snl1d1t1c1ohgv&e=.csv"
  "/d/quotes.csv?s=S1&f=snl1d1t1c1ohgv&e=.csv")
mkdir "$work/static"
for i in "${!names[@]}"; do
  curl -sS --fail --max-time 10 -o "$work/static/${names[$i]}.csv" "$tickora${targets[$i]}"
done

nginx_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
mkdir "$work/nginx"
cat >"$work/nginx/nginx.conf" <<EOF
daemon off;
worker_processes $threads;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  types { text/csv csv; }
  sendfile on;
  tcp_nopush on;
  open_file_cache max=16;
  keepalive_requests 1000000;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/static;
  }
}
EOF
taskset -c "$server_cpus" nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" &
nginx_pid=$!
serve_wait_port "$nginx_pid" "$nginx_port" || { echo "nginx did not start: $(cat "$work/nginx/error.log")" >&2; exit 1; }
static="http://127.0.0.1:$nginx_port"
for i in "${!names[@]}"; do
  curl -sS --fail --max-time 10 -o "$work/check.csv" "$static/${names[$i]}.csv"
  cmp -s "$work/check.csv" "$work/static/${names[$i]}.csv" || { echo "nginx's copy of ${names[$i]} differs" >&2; exit 1; }
done

# "RATE P99_MS" of one wrk run.
measure() {
  taskset -c "$wrk_cpus" wrk -t"$wrk_threads" -c32 -d"${seconds}s" --latency "$1" | awk '
    /^Requests\/sec:/ { rate = $2 }
    $1 == "99%" { v = $2; ms = v + 0
                  if (v ~ /us$/) ms /= 1000; else if (v ~ /ms$/) ms += 0; else if (v ~ /s$/) ms *= 1000
                  p99 = ms }
    END { printf "%s %.3f\n", rate, p99 }'
}
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

echo "cores: $(nproc) on the machine; servers on $server_cpus with $threads threads or workers," \
  "wrk -t$wrk_threads -c32 on $wrk_cpus; $rounds rounds of $seconds s"
printf '| %-27s | %12s | %12s | %9s | %11s | %11s |\n' "answer" "tickora r/s" "nginx r/s" "ratio" "tickora p99" "nginx p99"
printf '| %-27s | %12s | %12s | %9s | %11s | %11s |\n' "---" "---:" "---:" "---:" "---:" "---:"
for i in "${!names[@]}"; do
  t_rates=() n_rates=() ratios=() t_p99=() n_p99=()
  for ((r = 0; r < rounds; r++)); do
    if ((r % 2 == 0)); then
      read -r tr tp < <(measure "$tickora${targets[$i]}")
      read -r nr np < <(measure "$static/${names[$i]}.csv")
    else
      read -r nr np < <(measure "$static/${names[$i]}.csv")
      read -r tr tp < <(measure "$tickora${targets[$i]}")
    fi
    t_rates+=("$tr") n_rates+=("$nr") t_p99+=("$tp") n_p99+=("$np")
    ratios+=("$(awk -v a="$tr" -v b="$nr" 'BEGIN { printf "%.4f", a / b }')")
  done
  printf '| %-27s | %12.0f | %12.0f | %8.2fx | %8.2f ms | %8.2f ms |\n' "${labels[$i]}" \
    "$(printf '%s\n' "${t_rates[@]}" | median)" "$(printf '%s\n' "${n_rates[@]}" | median)" \
    "$(printf '%s\n' "${ratios[@]}" | median)" \
    "$(printf '%s\n' "${t_p99[@]}" | median)" "$(printf '%s\n' "${n_p99[@]}" | median)"
done
