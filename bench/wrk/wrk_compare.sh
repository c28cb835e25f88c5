#!/usr/bin/env bash
# Requests per second for one current-quote request: tickora_server against python3 -m http.server
# serving a static file of the same bytes, in the same run, on 127.0.0.1 only.
#   bench/wrk/wrk_compare.sh [BUILD_DIR] [WRK_ARGS...]     (default: build, -t2 -c50 -d5s)
# Pass -H "Connection: close" among WRK_ARGS to open one connection per request on both sides.
set -euo pipefail
source "$(dirname "$0")/wrk_setup.sh" "$@"

serve_start "$work/server.out" "$work/server.err" "$build/service/tickora_server" --port 0 --quiet
port=$serve_port
path='/d/quotes.csv?s=^IXIC+35000.PA+BOBJ&f=snl1d1t1c1ohgv&e=.csv'
mkdir "$work/static"
curl -sS --max-time 10 "http://127.0.0.1:$port$path" >"$work/static/quotes.csv"

static_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
(cd "$work/static" && exec python3 -m http.server "$static_port" --bind 127.0.0.1 >/dev/null 2>&1) &
pids+=($!)
for ((i = 0; i < 100; i++)); do
  curl -s --max-time 1 -o "$work/check.csv" "http://127.0.0.1:$static_port/quotes.csv" && break
  sleep 0.1
done
cmp -s "$work/check.csv" "$work/static/quotes.csv" || { echo "static copy differs" >&2; exit 1; }

echo "body: $(wc -c <"$work/static/quotes.csv") bytes; wrk ${wrk_args[*]}"
echo "tickora_server:        $(wrk "${wrk_args[@]}" "http://127.0.0.1:$port$path" | sed -n 's/^Requests\/sec: *//p') requests/s"
echo "python3 -m http.server: $(wrk "${wrk_args[@]}" "http://127.0.0.1:$static_port/quotes.csv" | sed -n 's/^Requests\/sec: *//p') requests/s"
