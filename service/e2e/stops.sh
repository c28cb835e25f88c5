#!/usr/bin/env bash
# tickora_server stops at once: SIGINT or SIGTERM during --check of a big folder ends it within
# 0.5 s with status 130 or 143 and no report, and SIGTERM during a SIGHUP reload ends the service
# within 0.5 s plus the grace time, the reload dropped between two files. The server runs on one
# core and the folder grows until reading it takes a second or more, so that each signal comes
# while files are still being read.
#   stops.sh SERVER
set -euo pipefail
server=$1
source "$(dirname "$0")/common.sh"

limit_ms=500
[[ -z ${TICKORA_E2E_SANITIZED:-} ]] || limit_ms=2000  # the sanitizers slow every step
core=$(taskset -pc $$ | sed 's/.*: //; s/[-,].*//')
one_core=$work/one_core_server
printf '#!/bin/sh\nexec taskset -c %s %q "$@"\n' "$core" "$server" >"$one_core"
chmod +x "$one_core"

now_ms() { date +%s%3N; }

# make_folder DIR FILES CLOSE: FILES price files of 5,000 days each, hard links to one hidden file
# (which the server leaves alone), so that the folder costs one file's room.
make_folder() {
  rm -rf "$1"
  mkdir -p "$1"
  python3 - "$1" "$2" "$3" <<'PY'
import datetime, os, sys
folder, files, close = sys.argv[1], int(sys.argv[2]), sys.argv[3]
start = datetime.date(1990, 1, 1)
base = os.path.join(folder, ".prices.csv")
with open(base, "w") as f:
    f.write("Date,Open,High,Low,Close,Volume\n")
    for i in range(5000):
        f.write(f"{(start + datetime.timedelta(days=i)).isoformat()},10.25,11.50,9.75,{close},{100000 + i}\n")
for n in range(files):
    os.link(base, os.path.join(folder, f"S{n:05d}.csv"))
PY
}

# ends_within PID MS: waits (at most 10 s) for PID to end; fails unless it ended within MS
# milliseconds of now. Sets $elapsed_ms and $status.
ends_within() {
  local pid=$1 limit=$2 started i
  started=$(now_ms)
  for ((i = 0; i < 1000; i++)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.01
  done
  elapsed_ms=$(($(now_ms) - started))
  kill -0 "$pid" 2>/dev/null && fail "still running 10 s after the signal"
  status=0
  wait "$pid" || status=$?
  ((elapsed_ms <= limit)) || fail "ended $elapsed_ms ms after the signal, more than $limit ms"
}

# time_check: $check_ms, the time a check of $work/big takes.
time_check() {
  local started
  started=$(now_ms)
  "$one_core" --check --data "$work/big" >/dev/null
  check_ms=$(($(now_ms) - started))
}

# 2,000 files, or as many as make a check take about 2 s (fewer under the sanitizers).
files=2000
make_folder "$work/big" "$files" 10.125
time_check
if ((check_ms < 1000 || check_ms > 4000)); then
  files=$((files * 2000 / (check_ms + 1)))
  ((files >= 100)) || files=100
  ((files <= 32000)) || files=32000
  make_folder "$work/big" "$files" 10.125
  time_check
fi
echo "a check of $files files of 5,000 days on one core takes $check_ms ms"
((check_ms >= 600)) || fail "the check is too quick to be stopped in the middle"

for signal in INT TERM; do
  "$one_core" --check --data "$work/big" >"$work/check.out" 2>"$work/check.err" &
  pid=$!
  sleep 0.2
  kill -"$signal" "$pid"
  ends_within "$pid" "$limit_ms"
  want=$((128 + $(kill -l "$signal")))
  ((status == want)) || fail "--check ended with status $status after SIG$signal, not $want"
  [[ ! -s $work/check.out ]] || fail "--check printed a report after SIG$signal"
  grep -q "check stopped" "$work/check.err" || fail "--check did not say it stopped: $(cat "$work/check.err")"
  echo "ok: SIG$signal during --check: status $status after $elapsed_ms ms"
done

# The service reloads a folder swapped beneath its link (every file a new one) on SIGHUP.
mv "$work/big" "$work/first"
make_folder "$work/second" "$files" 20.5
ln -s first "$work/market"
grace_s=1
server=$one_core SERVE_WAIT_SECONDS=30 start_server --data "$work/market" --reload-interval 0 --shutdown-grace "$grace_s" -q
ln -s second "$work/market.new"
mv -T "$work/market.new" "$work/market"
kill -HUP "$server_pid"
log_has "SIGHUP, reloading" || fail "no reload logged after SIGHUP"
sleep 0.1
kill -TERM "$server_pid"
pid=$server_pid
server_pid=""
ends_within "$pid" $((limit_ms + grace_s * 1000))
((status == 0)) || fail "the service ended with status $status after SIGTERM"
grep -q "signal 15, shutting down" "$work/server.err" || fail "no shutdown logged"
if grep -q "reloaded " "$work/server.err"; then
  fail "the reload ran to its end before the stop; the folder is too small to tell"
fi
echo "ok: SIGTERM during a reload: ended after $elapsed_ms ms, the reload dropped"
