#!/usr/bin/env bash
# Faults against the real tickora_server, one case each: a small request asking for a huge answer,
# many answers nobody reads under a memory limit, an answer too large for memory, standard error on a pipe nobody reads, SIGTERM in
# the middle of a 5 MB answer (with and without enough grace), SIGHUP, and SIGTERM during the
# first load.
#   faults.sh SERVER
set -euo pipefail
server=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"

# The bytes of the long history (make_long_history from 1700) as a /table.csv answer.
long_length=5305839
# slow_read RATE OUT: one request for the long history on a socket with a small receive buffer,
# read at RATE bytes/s; the bytes go to OUT, and the header and body lengths to OUT.len.
slow_read() {
  python3 - "$port" "$1" "$2" <<'PY' &
import socket, sys, time
port, rate, out = int(sys.argv[1]), float(sys.argv[2]), sys.argv[3]
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 8192)
s.settimeout(30)
s.connect(("127.0.0.1", port))
s.sendall(b"GET /table.csv?s=LONG HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
data = bytearray()
tick = 0.01
start = time.monotonic()
while True:
    # Read what the rate allows so far, then wait a tick.
    allowed = int(rate * (time.monotonic() - start)) - len(data)
    chunk = s.recv(max(1, min(allowed, 65536))) if allowed > 0 else None
    if chunk == b"":
        break
    if chunk:
        data += chunk
    else:
        time.sleep(tick)
head, _, body = bytes(data).partition(b"\r\n\r\n")
open(out, "wb").write(body)
length = [l.split(b":")[1].strip().decode() for l in head.split(b"\r\n") if l.lower().startswith(b"content-length:")]
open(out + ".len", "w").write(f"{length[0] if length else '-'} {len(body)}\n")
PY
  reader_pid=$!
  extra_pids+=("$reader_pid")
}

make_market "$work/data"
make_long_history "$work/data/LONG.csv" 1700

# 1. The request that asked for 57 MB: 8 KB of target, 800 symbols and 3990 field codes.
start_server --data "$work/data"
symbols=$(printf 'BOBJ+%.0s' $(seq 800))
codes=$(printf 'n%.0s' $(seq 3990))
c -D "$work/h.txt" -o "$work/b.txt" "http://127.0.0.1:$port/d/quotes.csv?s=${symbols%+}&f=$codes"
grep -q '^HTTP/1.1 400 ' "$work/h.txt" || fail "amplified request is not 400: $(head -n 1 "$work/h.txt")"
[[ $(cat "$work/b.txt") == "bad request: at most 32 field codes (f=) per request" ]] || fail "limit: $(cat "$work/b.txt")"
body=$(c "http://127.0.0.1:$port/d/quotes.csv?s=${symbols%+}&f=s")
[[ $body == "bad request: at most 200 symbols (s=) per request" ]] || fail "symbol limit: $body"
still_answers "after amplified requests"
echo "ok: the amplified request gets 400 with its limit"
stop_and_wait 5

# 2. 200 answers of 5 MB that nobody reads, under a 1 GB address-space limit: whole answers in
# memory would need more than that; pieces need little, and every other client is served.
unread_answers() {
  local started=0
  serve_start "$work/server.out" "$work/server.err" \
    bash -c 'ulimit -v 1048576; exec "$@"' limit "$server" --port 0 --data "$work/data" --quiet && started=1
  server_pid=$serve_pid
  port=$serve_port
  ((started)) || fail "tickora_server did not start under ulimit -v"
  python3 "$here/slow_readers.py" 127.0.0.1 "$port" "/table.csv?s=LONG" 200 0 6 >"$work/unread.txt" &
  local readers=$!
  extra_pids+=("$readers")
  sleep 2
  local rss_kb
  rss_kb=$(awk '/^VmRSS/ {print $2}' "/proc/$server_pid/status")
  still_answers "with 200 unread answers"
  c -o "$work/long.csv" "http://127.0.0.1:$port/table.csv?s=LONG"
  [[ $(wc -c <"$work/long.csv") == "$long_length" ]] || fail "long history cut beside unread answers"
  wait "$readers" || true
  grep -q 'open=200' "$work/unread.txt" || fail "unread connections were closed: $(cat "$work/unread.txt")"
  ((rss_kb < 200 * 1024)) || fail "resident memory with 200 unread answers: $rss_kb KB"
  kill -0 "$server_pid" 2>/dev/null || fail "tickora_server ended under ulimit -v"
  echo "ok: 200 unread 5 MB answers under ulimit -v 1 GB ($((rss_kb / 1024)) MB resident), others served"
  stop_and_wait 5
}
# ... and memory running out under a running server: its address space is capped with prlimit just
# above what it holds, with one malloc arena so that any new memory counts against the cap. A
# names.csv name of 300 double quotes is cut to 200 (noted once), so a 200-symbol quote of 32 names
# is 2.6 MB, more than can be mapped: that request gets 503 and its connection closes; the service
# and its other clients go on. A reload of a 5 MB file that cannot be afforded keeps the version in
# service and is tried again once memory is back.
vm_bytes() { echo $(($(awk '/^VmSize/ {print $2}' "/proc/$1/status") * 1024)); }
out_of_memory() {
  local started=0 symbols codes status i
  mkdir "$work/huge"
  cp "$work/data/BOBJ.csv" "$work/huge/"
  cp "$work/data/BOBJ.csv" "$work/huge/LONG.csv"
  python3 -c 'print("Symbol,Name"); print("BOBJ,\"" + "\"\"" * 300 + "\"")' >"$work/huge/names.csv"
  # One malloc arena: a thread's own arena grows inside space it reserved long before, past any cap.
  serve_start "$work/server.out" "$work/server.err" env MALLOC_ARENA_MAX=1 "$server" --port 0 --data "$work/huge" &&
    started=1
  server_pid=$serve_pid
  port=$serve_port
  ((started)) || fail "tickora_server did not start"
  log_has 'names.csv: 1 name longer than 200 bytes cut, the first at line 2' || fail "the cut name is not noted"
  long_close() { c "http://127.0.0.1:$port/d/quotes.csv?s=LONG&f=l1"; }
  [[ $(long_close) == 45.25 ]] || fail "not served before the cap"
  prlimit --pid "$server_pid" --as=$(($(vm_bytes "$server_pid") + 256 * 1024)):unlimited || fail "prlimit"
  symbols=$(printf 'BOBJ+%.0s' $(seq 200))
  codes=$(printf 'n%.0s' $(seq 32))
  c -D "$work/h.txt" -o "$work/b.txt" "http://127.0.0.1:$port/d/quotes.csv?s=${symbols%+}&f=$codes" || true
  grep -q '^HTTP/1.1 503 ' "$work/h.txt" || fail "a quote too large for the memory left is not 503: $(head -n 1 "$work/h.txt")"
  grep -qi '^connection: close' "$work/h.txt" || fail "the 503 keeps its connection"
  [[ $(long_close) == 45.25 ]] || fail "not served after 503"
  # The reload that cannot be afforded: the version in service stays.
  make_long_history "$work/long.tmp" 1900
  mv "$work/long.tmp" "$work/huge/LONG.csv"
  log_has 'LONG.csv: out of memory while reading it; the version loaded before stays in service' ||
    fail "the reload out of memory is not logged"
  [[ $(long_close) == 45.25 ]] || fail "the version in service is gone"
  kill -0 "$server_pid" 2>/dev/null || fail "tickora_server ended out of memory"
  prlimit --pid "$server_pid" --as=unlimited || fail "prlimit"
  for ((i = 0; i < 100; i++)); do
    [[ $(c "http://127.0.0.1:$port/table.csv?s=LONG&a=1&b=1&c=1900&d=1&e=2&f=1900" | sed -n 2p) == 2-Jan-00,* ]] && break
    sleep 0.1
  done
  ((i < 100)) || fail "the new LONG is not served once memory is back"
  status=$(c -o "$work/b.txt" -w '%{http_code}' "http://127.0.0.1:$port/d/quotes.csv?s=${symbols%+}&f=$codes" || true)
  [[ $status == 200 ]] || fail "the large quote is not 200 once memory is back: $status"
  echo "ok: out of memory: 503 for one answer, a reload kept for later, the service goes on"
  stop_and_wait 5

  # At start, with no market yet: status 1 and a line that says why, never an abort.
  local base rc=0
  head -c 80000000 /dev/zero | tr '\0' '\n' >"$work/huge/BIG.csv"
  # The cap: what a running server on the small market maps, and 16 MB, far below the 80 MB file.
  serve_start "$work/server.out" "$work/server.err" env MALLOC_ARENA_MAX=1 "$server" --port 0 --data "$work/data" \
    --threads 1 || fail "tickora_server did not start"
  server_pid=$serve_pid
  base=$(vm_bytes "$server_pid")
  stop_and_wait 5
  MALLOC_ARENA_MAX=1 timeout 20 prlimit --as=$((base + 16 * 1024 * 1024)) "$server" --port 0 --data "$work/huge" \
    --threads 1 >"$work/server.out" 2>"$work/server.err" || rc=$?
  [[ $rc == 1 ]] || fail "out of memory at start ended with $rc, not 1: $(tail -n 3 "$work/server.err")"
  grep -q 'BIG.csv: out of memory while reading it at start; not served' "$work/server.err" &&
    grep -q "out of memory while loading $work/huge at start; no market to serve" "$work/server.err" ||
    fail "no clear message: $(tail -n 3 "$work/server.err")"
  echo "ok: out of memory at start exits 1 naming the file"
}
# Not under the sanitizers: their runtimes reserve terabytes of address space.
if [[ -n ${TICKORA_E2E_SANITIZED:-} ]]; then
  echo "skipped under sanitizers: unread answers and memory running out, under ulimit -v and prlimit"
else
  unread_answers
  out_of_memory
fi

# 3. Standard error a pipe that nobody reads: requests go on, lines are dropped and counted, the
# count is logged once the pipe is read again, and SIGTERM still ends the service.
mkfifo "$work/err.fifo"
exec {hold}<>"$work/err.fifo"  # keeps the pipe open for writing without anyone reading it
serve_start "$work/server.out" "$work/err.fifo" "$server" --port 0 --data "$work/data" ||
  fail "tickora_server did not start with a blocked standard error"
server_pid=$serve_pid
port=$serve_port
started=$SECONDS
for ((i = 0; i < 30; i++)); do
  for ((j = 0; j < 100; j++)); do
    printf 'url = "http://127.0.0.1:%s/d/quotes.csv?s=BOBJ&n=%s"\noutput = "/dev/null"\n' "$port" "$i-$j"
  done >"$work/urls.txt"
  curl -sS --max-time 10 --fail --parallel --parallel-max 20 -K "$work/urls.txt" 2>"$work/curl.err" ||
    fail "requests failed with a blocked log: $(head -n 3 "$work/curl.err")"
done
((SECONDS - started < 60)) || fail "3000 requests took $((SECONDS - started)) s with a blocked log"
still_answers "with a blocked log"
timeout 10 cat <&$hold >"$work/drained.txt" &
drainer=$!
extra_pids+=("$drainer")
sleep 0.5
still_answers "after the log moved again"
stop_and_wait 5
exec {hold}>&-
wait "$drainer" || true
grep -q 'log lines dropped while the log could not be written' "$work/drained.txt" ||
  fail "no count of dropped lines: $(tail -n 3 "$work/drained.txt")"
echo "ok: a log nobody reads holds up nothing; $(grep -o '[0-9]* log lines dropped' "$work/drained.txt" | head -n 1)"

# 4. SIGTERM in the middle of a 5 MB answer read at 1 MB/s: the answer is finished, then the
# service ends with 0, and the access log has the bytes sent.
start_server --data "$work/data"
slow_read 1000000 "$work/mid.csv"
sleep 1
grep -q 'GET /table.csv?s=LONG' "$work/server.err" && echo "note: the answer was all sent before SIGTERM"
stop_and_wait 15
wait "$reader_pid" || fail "slow reader failed"
[[ $(cat "$work/mid.csv.len") == "$long_length $long_length" ]] || fail "answer cut at SIGTERM: $(cat "$work/mid.csv.len")"
grep -q "\"GET /table.csv?s=LONG HTTP/1.1\" 200 $long_length\$" "$work/server.err" || fail "access log: $(tail -n 3 "$work/server.err")"
echo "ok: SIGTERM lets a 5 MB answer in flight finish"

# ... and with less grace than the answer needs: it ends after the grace, with 0, and the access
# log has the bytes that did go out.
start_server --data "$work/data" --shutdown-grace 1
slow_read 100000 "$work/cut.csv"
sleep 1
started=$SECONDS
stop_and_wait 5
((SECONDS - started <= 3)) || fail "grace of 1 s took $((SECONDS - started)) s"
kill "$reader_pid" 2>/dev/null || true
wait "$reader_pid" 2>/dev/null || true
sent=$(sed -n 's/.*"GET \/table.csv?s=LONG HTTP\/1.1" 200 \([0-9]*\)$/\1/p' "$work/server.err")
[[ -n $sent ]] && ((sent > 0 && sent < long_length)) || fail "access log of a cut answer: $(tail -n 3 "$work/server.err")"
echo "ok: past the grace the answer is cut and the log has the $sent bytes sent"

# 5. SIGHUP: the folder is reloaded at once (no periodic reload here) and the service goes on.
start_server --data "$work/data" --reload-interval 0
printf 'Date,Open,High,Low,Close,Volume\n2000-08-01,1,2,0.5,1.5,7\n' >"$work/data/NEW.csv"
[[ $(c "http://127.0.0.1:$port/d/quotes.csv?s=NEW&f=sl1") == '"NEW",N/A' ]] || fail "NEW served before SIGHUP"
kill -HUP "$server_pid"
for ((i = 0; i < 20; i++)); do
  [[ $(c "http://127.0.0.1:$port/d/quotes.csv?s=NEW&f=sl1") == '"NEW",1.50' ]] && break
  sleep 0.1
done
[[ $(c "http://127.0.0.1:$port/d/quotes.csv?s=NEW&f=sl1") == '"NEW",1.50' ]] || fail "NEW not served after SIGHUP"
kill -0 "$server_pid" 2>/dev/null || fail "SIGHUP ended the service"
log_has 'SIGHUP, reloading' || fail "reload not logged"
still_answers "after SIGHUP"
echo "ok: SIGHUP reloads at once"
stop_and_wait 5

# 6. SIGTERM during the first load of a large folder: status 0 at once.
mkdir "$work/big"
for ((i = 0; i < 300; i++)); do ln "$work/data/LONG.csv" "$work/big/S$i.csv"; done
: >"$work/server.out"
"$server" --port 0 --data "$work/big" >"$work/server.out" 2>"$work/server.err" &
server_pid=$!
sleep 0.2
listening_before=$(grep -c 'listening' "$work/server.out" || true)
stop_and_wait 5
if ((listening_before)); then
  echo "ok: SIGTERM right after start exits 0 (the load had finished already)"
else
  grep -q 'stopped during the first load' "$work/server.err" || fail "first-load stop not logged"
  echo "ok: SIGTERM during the first load exits 0"
fi
