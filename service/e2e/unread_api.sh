#!/usr/bin/env bash
# 200 readers that ask for a 100,000-day history from /api/v1/history, as JSON and as CSV, and read
# nothing: the answers go out in pieces as each socket drains, so they hold little memory. The
# server's resident memory above idle (VmRSS, the most seen while the readers wait) must stay under
# 200 MB, every reader must stay connected, and the others are served, the long answer whole.
# Prints the figures.
#   unread_api.sh SERVER
set -euo pipefail
server=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"
# The sanitizers' shadow memory and quarantine would count as the answers'.
if [[ -n ${TICKORA_E2E_SANITIZED:-} ]]; then
  echo "SKIP: resident memory is not the answers' under the sanitizers"
  exit 77
fi

readers=200
limit_kb=$((200 * 1024))
make_market "$work/data"
make_long_history "$work/data/LONG.csv" 1700
rss_kb() { awk '/^VmRSS/ {print $2}' "/proc/$server_pid/status"; }

# unread FORMAT: 200 unread answers of FORMAT from a server of their own; fails past the limit.
unread() {
  local format=$1 idle most now i pid
  local target="/api/v1/history/LONG?format=$format"
  start_server --data "$work/data" --quiet
  # A whole answer first: what serving it once leaves behind counts as idle, not as the readers'.
  c -o "$work/long.$format" "$base$target"
  idle=$(rss_kb)
  python3 "$here/slow_readers.py" 127.0.0.1 "$port" "$target" "$readers" 0 5 >"$work/unread.txt" &
  pid=$!
  extra_pids+=("$pid")
  most=$idle
  for ((i = 0; i < 40; i++)); do  # 4 s while the readers wait
    sleep 0.1
    now=$(rss_kb)
    ((now > most)) && most=$now
  done
  still_answers "with $readers unread $format answers"
  c -o "$work/again.$format" "$base$target"
  cmp -s "$work/long.$format" "$work/again.$format" || fail "$format history differs beside unread answers"
  wait "$pid" || true
  grep -q "open=$readers" "$work/unread.txt" || fail "unread connections were closed: $(cat "$work/unread.txt")"
  echo "$format: $readers unread answers of $(wc -c <"$work/long.$format") bytes: $(((most - idle) / 1024)) MB" \
    "resident above idle ($((idle / 1024)) MB idle, $((most / 1024)) MB at most)"
  (((most - idle) < limit_kb)) || fail "$format: $((most - idle)) KB above idle with $readers unread answers"
  stop_and_wait 10
}

unread json
python3 -c 'import json, sys; days = json.load(open(sys.argv[1])); assert len(days) == 100000, len(days)' \
  "$work/long.json" || fail "the JSON history is not 100,000 days of JSON"
unread csv
[[ $(wc -l <"$work/long.csv") == 100001 ]] || fail "the CSV history is not a header and 100,000 days"
echo "ok: unread API answers hold little memory"
