#!/usr/bin/env bash
# tickora_client -> tickora_server (or -> tinyproxy -> tickora_server with --tinyproxy): both
# commands print their reports from the service's answers, and the two history answers without
# prices reach the user as codes 40 and 50.
#   client.sh SERVER CLIENT [--tinyproxy]
set -euo pipefail
server=$1
client=$2
mode=${3:-direct}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"

serve_market
proxy_port=$port

if [[ $mode == --tinyproxy ]]; then
  command -v tinyproxy >/dev/null || { echo "SKIP: tinyproxy is not installed"; exit 77; }
  # tinyproxy needs a fixed port in its configuration: take a free one, retry if another took it.
  started=0
  for attempt in 1 2 3; do
    proxy_port=$(free_port)
    serve_tinyproxy "$work" "$proxy_port" "127.0.0.1:$port" && started=1
    extra_pids+=("$serve_pid")
    ((started)) && break
  done
  ((started)) || fail "tinyproxy did not start"
fi
proxy=http://127.0.0.1:$proxy_port

run_client "$proxy" "^IXIC+35000.PA+BOBJ"
[[ $status == 0 ]] || fail "quotes: exit status $status: $(cat "$work/out.txt")"
expect_same "three quotes, US first" "$here/expected/quotes.txt" "$work/out.txt"

run_client "$proxy" "XYZ"
[[ $status == 0 ]] || fail "quote without data: exit status $status"
expect_same "quote without data" "$here/expected/no-data.txt" "$work/out.txt"

run_client "$proxy" BOBJ 2000/07/31 2000/08/01
[[ $status == 0 ]] || fail "history: exit status $status: $(cat "$work/out.txt")"
expect_same "history, newest first" "$here/expected/history.txt" "$work/out.txt"

run_client "$proxy" NOPE 2000/01/01 2000/08/01
[[ $status == 1 && $(cat "$work/out.txt") == "Error in getting stocks (40)" ]] ||
  fail "unknown symbol: status $status, output: $(cat "$work/out.txt")"
echo "ok: unknown symbol is code 40"

run_client "$proxy" BOBJ 1999/01/01 1999/12/31
[[ $status == 1 && $(cat "$work/out.txt") == "Error in getting stocks (50)" ]] ||
  fail "empty range: status $status, output: $(cat "$work/out.txt")"
echo "ok: empty range is code 50"

# The requests reached the service in absolute form, with the library's host names.
log_has '"GET http://[^ ]*/d/quotes\.csv\?s=\^IXIC\+BOBJ&f=snl1d1t1c1ohgv&e=\.csv HTTP/1\.[01]" 200' ||
  fail "no absolute-form quote request in the access log"
echo "ok: absolute-form requests in the access log"
