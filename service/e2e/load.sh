#!/usr/bin/env bash
# A bounded load run: wrk on the quote and the history endpoint and 100 slow readers of a
# 100,000-day history at 1 KB/s, all at once for 30 s. Resident memory and open descriptors are
# sampled every second; the run fails when they keep growing once the load is steady (after 10 s),
# when a request fails, or (outside the sanitizers) when the median quote takes 50 ms or more.
# Prints the samples and the figures. Skips (77) without wrk.
#   load.sh SERVER [SECONDS]
set -euo pipefail
server=$1
seconds=${2:-30}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"
command -v wrk >/dev/null || { echo "SKIP: wrk is not installed"; exit 77; }

make_market "$work/data"
make_long_history "$work/data/LONG.csv" 1750
# AddressSanitizer keeps freed memory in a quarantine of 256 MB, which would read as growth.
if [[ -n ${TICKORA_E2E_SANITIZED:-} ]]; then
  export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}quarantine_size_mb=4:thread_local_quarantine_size_kb=64"
fi
start_server --data "$work/data" --quiet
sample() {  # sample: "RSS_KB FDS" of the server
  echo "$(awk '/^VmRSS/ {print $2}' "/proc/$server_pid/status") $(find "/proc/$server_pid/fd" -mindepth 1 -maxdepth 1 | wc -l)"
}
echo "idle: $(sample)"

python3 "$here/slow_readers.py" 127.0.0.1 "$port" "/table.csv?s=LONG" 100 1024 "$((seconds + 2))" >"$work/slow.txt" &
extra_pids+=($!)
wrk -t2 -c16 -d"${seconds}s" --latency "$base/d/quotes.csv?s=BOBJ+^IXIC+35000.PA" >"$work/wrk-quotes.txt" &
extra_pids+=($!)
# Ten years of the long series: about 130 KB, an answer made in pieces.
wrk -t2 -c8 -d"${seconds}s" --latency "$base/table.csv?s=LONG&a=1&b=1&c=2000&d=12&e=31&f=2009" >"$work/wrk-history.txt" &
extra_pids+=($!)
for ((t = 1; t <= seconds; t++)); do
  sleep 1
  echo "$t $(sample)" >>"$work/samples.txt"
done
wait "${extra_pids[@]}" || true
extra_pids=()
kill -0 "$server_pid" 2>/dev/null || fail "tickora_server ended under load"

# Growth once steady: the largest value of the last third against the largest of the middle third.
read -r rss_mid fds_mid rss_end fds_end < <(awk -v n="$seconds" '
  $1 > n / 3 && $1 <= 2 * n / 3 { if ($2 > rm) rm = $2; if ($3 > fm) fm = $3 }
  $1 > 2 * n / 3 { if ($2 > re) re = $2; if ($3 > fe) fe = $3 }
  END { print rm, fm, re, fe }' "$work/samples.txt")
echo "samples (second, RSS KB, descriptors):"
tr '\n' ';' <"$work/samples.txt"
echo
figure() { awk -v key="$2" '$1 == key { print $2; exit }' "$1"; }
echo "quotes:  $(figure "$work/wrk-quotes.txt" 'Requests/sec:') requests/s, median $(figure "$work/wrk-quotes.txt" '50%')"
echo "history: $(figure "$work/wrk-history.txt" 'Requests/sec:') requests/s, median $(figure "$work/wrk-history.txt" '50%')"
echo "slow readers: $(cat "$work/slow.txt")"
echo "RSS max: middle third $rss_mid KB, last third $rss_end KB; descriptors: $fds_mid, $fds_end"

grep -q 'Non-2xx\|Socket errors' "$work/wrk-quotes.txt" "$work/wrk-history.txt" &&
  fail "wrk saw failed requests: $(grep -h 'Non-2xx\|Socket errors' "$work"/wrk-*.txt)"
grep -q 'open=100 ' "$work/slow.txt" || fail "slow readers were cut off: $(cat "$work/slow.txt")"
((rss_end <= rss_mid + rss_mid / 10 + 16384)) || fail "resident memory keeps growing: $rss_mid KB, then $rss_end KB"
((fds_end <= fds_mid + 8)) || fail "open descriptors keep growing: $fds_mid, then $fds_end"
if [[ -z ${TICKORA_E2E_SANITIZED:-} ]]; then
  median=$(figure "$work/wrk-quotes.txt" '50%')
  python3 -c 'import sys; v = sys.argv[1]; ms = float(v[:-2]) if v.endswith("ms") else float(v[:-2]) / 1000 if v.endswith("us") else float(v[:-1]) * 1000; sys.exit(0 if ms < 50 else 1)' "$median" ||
    fail "median quote time $median under load"
fi
echo "ok: steady memory and descriptors under load"
