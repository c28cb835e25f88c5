#!/usr/bin/env bash
# Start-up of tickora_server on a whole market: generates FILES price files of DAYS days each under
# /tmp, then prints, side by side from one run, the time from start to the "listening" line next to
# the time of `cat DIR/*.csv | wc -l`, the resident memory after start-up and the folder's size.
# With --wrk it also gives the request rates for one year of one symbol and for a whole series.
#   bench/market_start.sh [--files N] [--days N] [--decimals N] [--rounds N] [--cpus LIST]
#                         [--server BIN] [--against BIN] [--wrk] [--warm]
# Defaults: 200 files of 10000 days (2 million rows), prices with 2 decimals, 3 rounds, every core,
# build/service/tickora_server. --decimals 6 writes every price with six decimals (an FX or coin
# market). --cpus 0,1 runs both the server and cat | wc under taskset on those cores. --against
# BIN starts that server too, in the same rounds, taking turns with the first, and adds its start
# and resident figures and the ratios of the two: on a shared machine only a ratio taken in one
# run compares. --warm then asks, in the last round, for every symbol's whole history and for the
# quotes of all of them, and adds the resident memory once those answers are kept ready.
#   bench/market_start.sh --files 2000 --days 10000 --decimals 6 --against /tmp/old_tickora_server
set -euo pipefail
cd "$(dirname "$0")/.."
files=200
days=10000
decimals=2
rounds=3
cpus=""
server=build/service/tickora_server
against=""
run_wrk=false
warm=false
while (($#)); do
  case $1 in
    --files) files=$2; shift 2 ;;
    --days) days=$2; shift 2 ;;
    --decimals) decimals=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --cpus) cpus=$2; shift 2 ;;
    --server) server=$2; shift 2 ;;
    --against) against=$2; shift 2 ;;
    --wrk) run_wrk=true; shift ;;
    --warm) warm=true; shift ;;
    *) echo "usage: $0 [--files N] [--days N] [--decimals N] [--rounds N] [--cpus LIST] [--server BIN] [--against BIN] [--wrk] [--warm]" >&2; exit 2 ;;
  esac
done
[[ -x $server ]] || { echo "no server at $server (build it first)" >&2; exit 1; }
[[ -z $against || -x $against ]] || { echo "no server at $against" >&2; exit 1; }
pinned=()
[[ -n $cpus ]] && pinned=(taskset -c "$cpus")

work=$(mktemp -d /tmp/tickora-market-XXXXXX)
server_pid=""
cleanup() {
  [[ -n $server_pid ]] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

bench/make_market.py "$work/data" "$files" "$days" "$decimals"
rows=$(cat "$work/data"/*.csv | wc -l)
folder_bytes=$(du -sb "$work/data" | cut -f1)

now_ns() { date +%s%N; }
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# Starts BIN on the folder, waits for its ready line and leaves in `start`, `rss_kb` and `port` the
# time to it, the resident memory then and the port; the server is left running in server_pid.
start_server() {
  local t0 ready
  t0=$(now_ns)
  coproc SERVER { exec "${pinned[@]}" "$1" --port 0 --quiet --reload-interval 0 --data "$work/data" 2>"$work/server.err"; }
  server_pid=$SERVER_PID
  read -r ready <&"${SERVER[0]}"
  start=$((($(now_ns) - t0) / 1000000))
  [[ $ready == "tickora_server listening on "* ]] || { echo "no ready line: $ready" >&2; exit 1; }
  # What is timed must be the whole market: every file loaded, none refused.
  grep -qx "tickora_server: $files symbols from $work/data" "$work/server.err" ||
    { echo "not every file was loaded: $(cat "$work/server.err")" >&2; exit 1; }
  rss_kb=$(awk '/^VmRSS:/ { print $2 }' "/proc/$server_pid/status")
  port=${ready##*:}
}

stop_server() {
  kill "$server_pid"
  wait "$server_pid" 2>/dev/null || true
  server_pid=""
}

cat_ms=()
start_ms=()
against_ms=()
rss_kb=0
against_rss_kb=0
for ((r = 0; r < rounds; r++)); do
  t0=$(now_ns)
  "${pinned[@]}" bash -c 'cat "$1"/*.csv | wc -l' cat "$work/data" >/dev/null
  cat_ms+=($((($(now_ns) - t0) / 1000000)))

  if [[ -n $against ]]; then
    start_server "$against"
    against_ms+=("$start")
    against_rss_kb=$rss_kb
    stop_server
  fi
  start_server "$server"
  start_ms+=("$start")
  if $run_wrk && ((r == rounds - 1)); then
    year="http://127.0.0.1:$port/table.csv?s=S1&a=1&b=1&c=2000&d=12&e=31&f=2000&g=d"
    whole="http://127.0.0.1:$port/table.csv?s=S1&g=d"
    year_rate=$(wrk -t2 -c32 -d5s "$year" | sed -n 's/^Requests\/sec: *//p')
    whole_rate=$(wrk -t2 -c32 -d5s "$whole" | sed -n 's/^Requests\/sec: *//p')
  fi
  if $warm && ((r == rounds - 1)); then
    # An output per url: a -o on the command line covers the first one only.
    for ((i = 0; i < files; i++)); do
      printf 'url = "http://127.0.0.1:%s/table.csv?s=S%s"\noutput = "/dev/null"\n' "$port" "$i"
    done >"$work/warm.curl"
    curl -sS --fail -K "$work/warm.curl" --parallel --parallel-max 8
    for ((i = 0; i < files; i += 200)); do
      curl -sS --fail -o /dev/null "http://127.0.0.1:$port/d/quotes.csv?s=$(seq -s + -f 'S%g' "$i" "$((i + 199 < files - 1 ? i + 199 : files - 1))")"
    done
    warm_rss_kb=$(awk '/^VmRSS:/ { print $2 }' "/proc/$server_pid/status")
    # Answers kept in memory files are sent from the kernel's pages and seldom mapped in: their
    # bytes count as shared memory of the system, not in the process's resident figure.
    memory_file_bytes=$(find "/proc/$server_pid/fd" -lname '/memfd:*' -exec stat -L -c %s {} + 2>/dev/null |
      awk '{ s += $1 } END { print s + 0 }')
  fi
  stop_server
done

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2fx", a / b }'; }
cat_median=$(printf '%s\n' "${cat_ms[@]}" | median)
start_median=$(printf '%s\n' "${start_ms[@]}" | median)
echo "folder: $files files x $days days, $decimals decimals, $rows lines; cores: ${cpus:-all ($(nproc))}; medians of $rounds rounds"
printf '| %-28s | %12s |\n' "what" "figure"
printf '| %-28s | %12s |\n' "----" "------"
printf '| %-28s | %9s ms |\n' "cat DIR/*.csv | wc -l" "$cat_median"
printf '| %-28s | %9s ms |\n' "start to listening" "$start_median"
printf '| %-28s | %12s |\n' "start / cat" "$(ratio "$start_median" "$cat_median")"
printf '| %-28s | %9s MB |\n' "folder size" "$((folder_bytes / 1000000))"
printf '| %-28s | %9s MB |\n' "resident after start-up" "$((rss_kb * 1024 / 1000000))"
printf '| %-28s | %12s |\n' "resident / folder" "$(ratio "$((rss_kb * 1024))" "$folder_bytes")"
if [[ -n $against ]]; then
  against_median=$(printf '%s\n' "${against_ms[@]}" | median)
  printf '| %-28s | %9s ms |\n' "--against: start" "$against_median"
  printf '| %-28s | %9s MB |\n' "--against: resident" "$((against_rss_kb * 1024 / 1000000))"
  printf '| %-28s | %12s |\n' "start / --against start" "$(ratio "$start_median" "$against_median")"
  printf '| %-28s | %12s |\n' "resident / --against" "$(ratio "$rss_kb" "$against_rss_kb")"
fi
if $warm; then
  printf '| %-28s | %9s MB |\n' "resident, every answer warm" "$((warm_rss_kb * 1024 / 1000000))"
  printf '| %-28s | %12s |\n' "warm resident / folder" "$(ratio "$((warm_rss_kb * 1024))" "$folder_bytes")"
  printf '| %-28s | %9s MB |\n' "answers in memory files" "$((memory_file_bytes / 1000000))"
  printf '| %-28s | %12s |\n' "(resident + files) / folder" \
    "$(ratio "$((warm_rss_kb * 1024 + memory_file_bytes))" "$folder_bytes")"
fi
if $run_wrk; then
  printf '| %-28s | %10s/s |\n' "wrk -t2 -c32: one year" "$year_rate"
  printf '| %-28s | %10s/s |\n' "wrk -t2 -c32: $days days" "$whole_rate"
fi
