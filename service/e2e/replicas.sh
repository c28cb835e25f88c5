#!/usr/bin/env bash
# Three tickora_server replicas behind Debian's haproxy and nginx, each run from the files in
# deploy/ with free ports of 127.0.0.1. While wrk sends requests through both, each replica in
# turn gets a draining SIGTERM and is started again: no request may fail. Then a file changes:
# every replica must serve it within two scan intervals, nginx's cache within one revalidation
# after that, and all three must give it the same ETag. Prints the figures. Skips (77) without
# haproxy, nginx or wrk.
#   replicas.sh SERVER
set -euo pipefail
server=$1
here=$(cd "$(dirname "$0")" && pwd)
deploy=$here/../../deploy
source "$here/common.sh"

skip() {
  echo "SKIP: $*"
  exit 77
}
haproxy_bin=$(command -v haproxy || echo /usr/sbin/haproxy)
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)
[[ -x $haproxy_bin ]] || skip "haproxy is not installed (Debian: haproxy)"
[[ -x $nginx_bin ]] || skip "nginx is not installed"
command -v wrk >/dev/null || skip "wrk is not installed"

interval=0.5  # --reload-interval of the replicas
max_age=1     # --max-age: how long nginx serves its copy before it revalidates
drain=2       # --drain: longer than haproxy takes to see a replica down (2 checks, 500 ms apart)
load_seconds=22
make_market "$work/data"
touch -d "@$(($(date +%s) - 60))" "$work/data"/*.csv
replica_ports=("$(free_port)" "$(free_port)" "$(free_port)")
haproxy_port=$(free_port)
nginx_port=$(free_port)
replica_pids=(0 0 0)

now_ms() { date +%s%3N; }

# start_replica I: replica I (0-2) on its port; waits for its ready line.
start_replica() {
  serve_start "$work/r$1.out" "$work/r$1.err" "$server" --port "${replica_ports[$1]}" --data "$work/data" \
    --reload-interval "$interval" --max-age "$max_age" --drain "$drain" --quiet ||
    fail "replica $1 did not start: $(tail -n 5 "$work/r$1.err")"
  replica_pids[$1]=$serve_pid
  extra_pids+=("$serve_pid")
}
for i in 0 1 2; do start_replica "$i"; done

# The deployment files as they are, but for ports, the log and the cache folder.
sed -e "s/127\.0\.0\.1:8080/127.0.0.1:$haproxy_port/" -e "s/127\.0\.0\.1:8081/127.0.0.1:${replica_ports[0]}/" \
  -e "s/127\.0\.0\.1:8082/127.0.0.1:${replica_ports[1]}/" -e "s/127\.0\.0\.1:8083/127.0.0.1:${replica_ports[2]}/" \
  -e "s|log /dev/log local0|log stderr format raw local0|" "$deploy/haproxy.cfg" >"$work/haproxy.cfg"
sed -e "s/127\.0\.0\.1:8090/127.0.0.1:$nginx_port/" -e "s/127\.0\.0\.1:8081/127.0.0.1:${replica_ports[0]}/" \
  -e "s/127\.0\.0\.1:8082/127.0.0.1:${replica_ports[1]}/" -e "s/127\.0\.0\.1:8083/127.0.0.1:${replica_ports[2]}/" \
  -e "s|/var/cache/nginx/tickora|$work/nginx-cache|" "$deploy/nginx.conf" >"$work/tickora-nginx.conf"
grep -q "$work/nginx-cache" "$work/tickora-nginx.conf" || fail "deploy/nginx.conf has no cache folder to move"
cat >"$work/nginx-main.conf" <<CONF
user root;
worker_processes 2;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections 256; }
http {
  access_log off;
  client_body_temp_path $work/nginx-body;
  proxy_temp_path $work/nginx-proxy;
  fastcgi_temp_path $work/nginx-fastcgi;
  uwsgi_temp_path $work/nginx-uwsgi;
  scgi_temp_path $work/nginx-scgi;
  include $work/tickora-nginx.conf;
}
CONF
"$haproxy_bin" -c -f "$work/haproxy.cfg" >"$work/haproxy-check.txt" 2>&1 ||
  fail "deploy/haproxy.cfg does not check: $(cat "$work/haproxy-check.txt")"
"$nginx_bin" -t -c "$work/nginx-main.conf" >"$work/nginx-check.txt" 2>&1 ||
  fail "deploy/nginx.conf does not check: $(cat "$work/nginx-check.txt")"
"$haproxy_bin" -db -f "$work/haproxy.cfg" >"$work/haproxy.log" 2>&1 &
extra_pids+=($!)
haproxy_pid=$!
"$nginx_bin" -c "$work/nginx-main.conf" -g 'daemon off;' >"$work/nginx.log" 2>&1 &
extra_pids+=($!)
nginx_pid=$!
serve_wait_port "$haproxy_pid" "$haproxy_port" || fail "haproxy did not listen: $(tail -n 5 "$work/haproxy.log")"
serve_wait_port "$nginx_pid" "$nginx_port" || fail "nginx did not listen: $(tail -n 5 "$work/nginx-error.log")"
sleep 1.2  # two health checks: every replica up in haproxy's eyes
[[ $(c "http://127.0.0.1:$haproxy_port/d/quotes.csv?s=BOBJ") == "$quote_bobj" ]] || fail "no quote through haproxy"
[[ $(c "http://127.0.0.1:$nginx_port/d/quotes.csv?s=BOBJ") == "$quote_bobj" ]] || fail "no quote through nginx"
echo "ok: deploy/haproxy.cfg and deploy/nginx.conf check and serve"

quotes="/d/quotes.csv?s=BOBJ+^IXIC+35000.PA"
wrk -t1 -c6 -d"${load_seconds}s" "http://127.0.0.1:$haproxy_port$quotes" >"$work/wrk-haproxy.txt" 2>&1 &
wrk_haproxy=$!
wrk -t1 -c6 -d"${load_seconds}s" "http://127.0.0.1:$nginx_port$quotes" >"$work/wrk-nginx.txt" 2>&1 &
wrk_nginx=$!
extra_pids+=("$wrk_haproxy" "$wrk_nginx")
sleep 2

# Each replica in turn: a draining stop (status 0), a new start, and time for haproxy to see it up.
for i in 0 1 2; do
  pid=${replica_pids[$i]}
  kill -TERM "$pid"
  for ((t = 0; t < 100; t++)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$pid" 2>/dev/null && fail "replica $i still runs 10 s after SIGTERM"
  status=0
  wait "$pid" || status=$?
  ((status == 0)) || fail "replica $i ended with status $status"
  start_replica "$i"
  [[ $(c -o /dev/null -w '%{http_code}' "http://127.0.0.1:${replica_ports[$i]}/healthz") == 200 ]] ||
    fail "replica $i is not healthy after its start"
  sleep 1.2
  echo "ok: replica $i drained, stopped and started again"
done

# A changed file, published by renaming: how long until each path serves it.
change_at=$(now_ms)
printf 'Date,Open,High,Low,Close,Volume\n2000-08-02,45,46,45,46.10,2\n' >"$work/data/BOBJ.csv.new"
mv "$work/data/BOBJ.csv.new" "$work/data/BOBJ.csv"
new_quote='"BOBJ","SAMPLE HOLDINGS",46.10,"8/2/2000"'
# seen_after URL: milliseconds from the change until URL's quote is the new one (at most 10 s).
seen_after() {
  local t
  for ((t = 0; t < 200; t++)); do
    [[ $(c "$1" 2>/dev/null) == "$new_quote"* ]] && { echo $(($(now_ms) - change_at)); return 0; }
    sleep 0.05
  done
  echo never
}
replica_ms=()
for i in 0 1 2; do
  replica_ms+=("$(seen_after "http://127.0.0.1:${replica_ports[$i]}/d/quotes.csv?s=BOBJ")")
done
all_new_at=$(now_ms)
# Through nginx: the first answer after that which is not a cache hit must be the new file.
nginx_ms=never
for ((t = 0; t < 100; t++)); do
  c -D "$work/nginx-h.txt" -o "$work/nginx-b.txt" "http://127.0.0.1:$nginx_port/d/quotes.csv?s=BOBJ"
  cache_status=$(tr -d '\r' <"$work/nginx-h.txt" | sed -n 's/^X-Cache-Status: //Ip')
  if [[ $(cat "$work/nginx-b.txt") == "$new_quote"* ]]; then
    nginx_ms=$(($(now_ms) - change_at))
    break
  fi
  [[ $cache_status == HIT ]] || fail "nginx revalidated ($cache_status) after every replica had the file, and kept the old one"
  sleep 0.05
done
haproxy_ms=$(seen_after "http://127.0.0.1:$haproxy_port/d/quotes.csv?s=BOBJ")
tags=()
for i in 0 1 2; do
  tags+=("$(c -D - -o /dev/null "http://127.0.0.1:${replica_ports[$i]}/table.csv?s=BOBJ" | tr -d '\r' | sed -n 's/^ETag: //p')")
done
wait "$wrk_haproxy" "$wrk_nginx" || true

figures() {  # figures FILE: "REQUESTS requests, FAILED failed"
  local requests failed
  requests=$(awk '/requests in/ {print $1}' "$1")
  failed=$(awk '/Non-2xx/ {n += $NF} /Socket errors/ {gsub(",", ""); n += $4 + $6 + $8 + $10} END {print n + 0}' "$1")
  echo "${requests:-0} requests, $failed failed"
}
echo "through haproxy: $(figures "$work/wrk-haproxy.txt")"
echo "through nginx:   $(figures "$work/wrk-nginx.txt")"
echo "a changed file seen after (ms): replicas ${replica_ms[*]}, haproxy $haproxy_ms, nginx's cache $nginx_ms (X-Cache-Status $cache_status)"
echo "ETag of the new file: ${tags[*]}"

for file in "$work/wrk-haproxy.txt" "$work/wrk-nginx.txt"; do
  [[ $(figures "$file") == *" 0 failed" ]] || fail "requests failed: $(cat "$file")"
  [[ $(figures "$file") != "0 requests"* ]] || fail "wrk sent nothing: $(cat "$file")"
done
limit_ms=$(python3 -c "print(int(2 * $interval * 1000))")
for ms in "${replica_ms[@]}"; do
  [[ $ms != never ]] && ((ms <= limit_ms)) || fail "a replica took $ms ms (more than two scan intervals, $limit_ms ms)"
done
[[ $nginx_ms != never ]] || fail "nginx never served the new file"
((nginx_ms - (all_new_at - change_at) <= max_age * 1000 + 300)) ||
  fail "nginx took $nginx_ms ms, more than one revalidation after the replicas"
[[ -n ${tags[0]} && ${tags[0]} == "${tags[1]}" && ${tags[1]} == "${tags[2]}" ]] || fail "the replicas' ETags differ: ${tags[*]}"
echo "ok: no failed request while every replica restarted; the change reached every path"
