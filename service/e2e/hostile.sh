#!/usr/bin/env bash
# Hostile peers against tickora_server: path traversal, oversized and malformed heads, a client
# that sends nothing, one that drips, 200 connections at once; the service answers afterwards.
#   hostile.sh SERVER
set -euo pipefail
server=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"

make_market "$work/data"
touch -d "@$(($(date +%s) - 60))" "$work/data"/*.csv  # written well before the start, as published files are
# raw REQUEST: sends bytes on a new connection and prints what comes back (bounded).
raw() {
  local fd
  exec {fd}<>"/dev/tcp/127.0.0.1/$port"
  printf '%b' "$1" >&$fd 2>/dev/null || true
  timeout 5 cat <&$fd || true
  exec {fd}>&-
}

start_server --data "$work/data"

# Traversal: only letters, digits and ".^-=_" are ever looked up, and only among loaded files.
for symbol in ../../etc/passwd ..%2F..%2Fetc%2Fpasswd %2Fetc%2Fpasswd ..%5C..%5Cwin.ini names BOBJ%00; do
  body=$(c "http://127.0.0.1:$port/table.csv?s=$symbol&a=1&b=1&c=2000&d=1&e=1&f=2001")
  [[ $body == "No data available" ]] || fail "history of $symbol: $body"
  body=$(c "http://127.0.0.1:$port/d/quotes.csv?s=$symbol&f=snl1d1t1c1ohgv&e=.csv")
  [[ $body == \"*\",N/A,N/A,N/A,N/A,N/A,N/A,N/A,N/A,N/A ]] || fail "quote of $symbol: $body"
  [[ $body != *root:* ]] || fail "quote of $symbol shows a system file"
done
[[ $(raw 'GET /../../etc/passwd HTTP/1.0\r\n\r\n' | head -n 1 | tr -d '\r') == "HTTP/1.0 404 Not Found" ]] ||
  fail "traversal path is not 404"
echo "ok: traversal attempts are unknown symbols or 404"

long=$(head -c 9000 /dev/zero | tr '\0' A)
[[ $(raw "GET /d/quotes.csv?s=$long HTTP/1.0\r\n\r\n" | head -n 1 | tr -d '\r') == "HTTP/1.1 431 Request Header Fields Too Large" ]] ||
  fail "oversized request line is not 431"
[[ $(raw "GET /d/quotes.csv?s=BOBJ HTTP/1.0\r\nX-Filler: $long\r\n\r\n" | head -n 1 | tr -d '\r') == "HTTP/1.1 431 Request Header Fields Too Large" ]] ||
  fail "oversized header is not 431"
for garbage in 'NONSENSE\r\n\r\n' 'GET /d/quotes.csv?s=BO\x01BJ HTTP/1.0\r\n\r\n' 'GET /d/quotes.csv?s=BOBJ HTTP/9.9\r\n\r\n' \
  'GET /d/quotes.csv?s=BOBJ HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello'; do
  [[ $(raw "$garbage" | head -n 1 | tr -d '\r') == "HTTP/1.1 400 Bad Request" ]] || fail "malformed request not 400: $garbage"
done
still_answers "after malformed heads"
echo "ok: oversized heads are 431, malformed ones 400"

# The table of hostile heads: each one's status, and whether the connection closes after it.
python3 "$here/hostile_requests.py" "$port" || fail "hostile request table"
still_answers "after the hostile request table"
echo "ok: hostile request table"

# 200 connections at once: all open before any request, then each one answered.
fds=()
for ((i = 0; i < 200; i++)); do
  exec {fd}<>"/dev/tcp/127.0.0.1/$port"
  fds+=("$fd")
done
still_answers "with 200 idle connections open"
for fd in "${fds[@]}"; do printf 'GET /d/quotes.csv?s=BOBJ HTTP/1.0\r\n\r\n' >&"$fd"; done
answered=0
for fd in "${fds[@]}"; do
  reply=$(timeout 10 cat <&"$fd" || true)
  [[ $reply == "HTTP/1.0 200 OK"* && $reply == *"$quote_bobj" ]] && answered=$((answered + 1))
  exec {fd}>&-
done
[[ $answered == 200 ]] || fail "only $answered of 200 concurrent connections answered"
still_answers "after 200 concurrent connections"
echo "ok: 200 concurrent connections"
stop_and_wait 5

# More connections than the service has file descriptors: it goes on accepting once they close.
out_of_descriptors() {
  fd_limit=40 start_server --data "$work/data"
  local fds=() fd i kept reply
  exec {kept}<>"/dev/tcp/127.0.0.1/$port"  # a kept-alive client from before the shortage
  for ((i = 0; i < 100; i++)); do
    exec {fd}<>"/dev/tcp/127.0.0.1/$port"
    fds+=("$fd")
  done
  sleep 0.5
  # The connections it has are served while accept fails.
  printf 'GET /d/quotes.csv?s=BOBJ HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n' >&$kept
  reply=$(timeout 3 cat <&$kept) || fail "kept-alive connection not answered while out of descriptors"
  [[ $reply == "HTTP/1.1 200 OK"* && $reply == *"$quote_bobj" ]] || fail "kept-alive answer while out of descriptors: $reply"
  exec {kept}>&-
  for fd in "${fds[@]}"; do exec {fd}>&-; done
  for ((i = 0; i < 50; i++)); do
    [[ $(c "http://127.0.0.1:$port/d/quotes.csv?s=BOBJ" 2>/dev/null) == "$quote_bobj" ]] && break
    sleep 0.1
  done
  still_answers "after running out of file descriptors"
  log_has 'accept failed \(Too many open files\); retrying' || fail "no file descriptor shortage seen"
  echo "ok: out of file descriptors, then answering again"
  stop_and_wait 5
}
# Not under the sanitizers: their runtimes need descriptors of their own (UBSan's vptr check opens
# a pipe to probe memory) and misreport once none are left.
if [[ -n ${TICKORA_E2E_SANITIZED:-} ]]; then
  echo "skipped under sanitizers: running out of file descriptors"
else
  out_of_descriptors
fi

# A silent client and a dripping one are cut off at the request time-out (1 s here).
start_server --data "$work/data" --request-timeout 1
exec {silent}<>"/dev/tcp/127.0.0.1/$port"
started=$SECONDS
timeout 8 cat <&$silent >/dev/null || fail "silent connection still open after 8 s"
((SECONDS - started <= 4)) || fail "silent connection held for $((SECONDS - started)) s"
exec {silent}>&-
exec {drip}<>"/dev/tcp/127.0.0.1/$port"
(for ch in G E T ' ' / d / q u o t e s; do printf '%s' "$ch" >&$drip 2>/dev/null || exit 0; sleep 0.4; done) &
dripper=$!
extra_pids+=("$dripper")
started=$SECONDS
timeout 8 cat <&$drip >/dev/null || fail "dripping connection still open after 8 s"
((SECONDS - started <= 4)) || fail "dripping connection held for $((SECONDS - started)) s"
exec {drip}>&-
# The time-out also ends the wait for a second request on a kept-alive connection.
exec {kept}<>"/dev/tcp/127.0.0.1/$port"
printf 'GET /d/quotes.csv?s=BOBJ HTTP/1.1\r\nHost: x\r\n\r\n' >&$kept
started=$SECONDS
reply=$(timeout 8 cat <&$kept) || fail "kept-alive connection still open after 8 s"
[[ $reply == "HTTP/1.1 200 OK"* && $reply == *"$quote_bobj" ]] || fail "kept-alive request not answered: $reply"
((SECONDS - started <= 4)) || fail "idle kept-alive connection held for $((SECONDS - started)) s"
exec {kept}>&-
still_answers "after silent and dripping clients"
echo "ok: silent and dripping clients are cut off"
# Idle connections closed at the time-out are no fault: logged only with --verbose; a cut head is.
log_has 'closed: no complete request within the time-out' || fail "cut head not logged"
grep -q 'closed: idle' "$work/server.err" && fail "idle connection logged without --verbose"
stop_and_wait 5
start_server --data "$work/data" --request-timeout 0.3 --verbose
exec {kept}<>"/dev/tcp/127.0.0.1/$port"
printf 'GET /d/quotes.csv?s=BOBJ HTTP/1.1\r\nHost: x\r\n\r\n' >&$kept
timeout 8 cat <&$kept >/dev/null || fail "kept-alive connection still open after 8 s"
exec {kept}>&-
log_has 'closed: idle for the request time-out' || fail "idle close not logged with --verbose"
echo "ok: idle closes are logged with --verbose only"
stop_and_wait 5
echo "ok: clean shutdown on SIGTERM"
