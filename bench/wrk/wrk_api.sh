#!/usr/bin/env bash
# Requests per second for the history of 10,000 days: /api/v1/history as JSON and as CSV against
# the library's CSV history endpoint /table.csv, on one tickora_server, in the same run, with wrk
# on 127.0.0.1 only. Each answer is checked to hold all 10,000 days before it is timed.
#   bench/wrk/wrk_api.sh [BUILD_DIR] [WRK_ARGS...]     (default: build, -t2 -c50 -d5s)
set -euo pipefail
source "$(dirname "$0")/wrk_setup.sh" "$@"

mkdir "$work/data"
python3 - "$work/data/LONG.csv" <<'PY'
import datetime, random, sys
random.seed(7)
day, cents, rows = datetime.date(1986, 1, 1), 5000, ["Date,Open,High,Low,Close,Adj Close,Volume"]
while len(rows) <= 10000:
    if day.weekday() < 5:
        open_ = cents
        cents = max(100, cents + random.randint(-100, 100))
        high, low = max(open_, cents) + random.randint(0, 80), max(1, min(open_, cents) - random.randint(0, 80))
        rows.append(f"{day},{open_ / 100:.2f},{high / 100:.2f},{low / 100:.2f},{cents / 100:.2f},{cents / 100:.2f},"
                    f"{random.randint(100000, 30000000)}")
    day += datetime.timedelta(days=1)
open(sys.argv[1], "w").write("\n".join(rows) + "\n")
PY

serve_start "$work/server.out" "$work/server.err" "$build/service/tickora_server" --port 0 --quiet --data "$work/data"
base=http://127.0.0.1:$serve_port

declare -A paths=(
  [table.csv]='/table.csv?s=LONG&a=1&b=1&c=1986&d=12&e=31&f=2030&g=d&q=q&y=0&x=.csv'
  [api-json]='/api/v1/history/LONG'
  [api-csv]='/api/v1/history/LONG?format=csv'
)
for name in table.csv api-json api-csv; do
  curl -sS --max-time 10 -o "$work/$name" "$base${paths[$name]}"
done
[[ $(($(wc -l <"$work/table.csv") - 1)) == 10000 ]] || { echo "/table.csv does not hold 10,000 days" >&2; exit 1; }
[[ $(grep -c '"date"' "$work/api-json") == 10000 ]] || { echo "JSON does not hold 10,000 days" >&2; exit 1; }
[[ $(($(wc -l <"$work/api-csv") - 1)) == 10000 ]] || { echo "API CSV does not hold 10,000 days" >&2; exit 1; }

echo "10,000 days; wrk ${wrk_args[*]}"
for name in table.csv api-json api-csv; do
  rate=$(wrk "${wrk_args[@]}" "$base${paths[$name]}" | sed -n 's/^Requests\/sec: *//p')
  printf '%-10s %8s bytes  %10s requests/s\n' "$name" "$(wc -c <"$work/$name")" "$rate"
done
