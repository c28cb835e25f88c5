# Shared by the end-to-end scripts: a scratch folder, a small market, and tickora_server started on
# a free port of 127.0.0.1 and stopped when the script exits. Source it after `set -euo pipefail`.
#   usage in a script: source common.sh; serve_market --reload-interval 0.2

work=$(mktemp -d /tmp/tickora-e2e-XXXXXX)
server_pid=""
extra_pids=()

source "$(dirname "${BASH_SOURCE[0]}")/../../tools/serve.sh"

# Stops what this script started: SIGTERM, then SIGKILL after 5 s.
cleanup() {
  local pid
  for pid in "${extra_pids[@]}" $server_pid; do
    serve_stop "$pid" || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  if [[ -f $work/server.err ]]; then
    echo "--- server log (last lines)" >&2
    tail -n 20 "$work/server.err" >&2
  fi
  exit 1
}

# c ARGS...: curl, silent but for errors, each request bounded to 10 s.
c() { curl -sS --max-time 10 "$@"; }

# BOBJ's line in a current-quote answer from the market of make_market.
quote_bobj='"BOBJ","SAMPLE HOLDINGS",45.25,"8/1/2000","4:00pm",+0.75,44.75,45.50,44.25,1234567'

# still_answers WHEN: fails unless the server still answers BOBJ's quote.
still_answers() {
  [[ $(c "http://127.0.0.1:$port/d/quotes.csv?s=BOBJ") == "$quote_bobj" ]] || fail "service stopped answering ($1)"
}

# stop_and_wait SECONDS: SIGTERM, then the server must end with status 0 within SECONDS.
stop_and_wait() {
  local i rc=0
  kill -TERM "$server_pid"
  for ((i = 0; i < $1 * 10; i++)); do
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$server_pid" 2>/dev/null && fail "tickora_server still running $1 s after SIGTERM"
  wait "$server_pid" || rc=$?
  server_pid=""
  [[ $rc == 0 ]] || fail "tickora_server ended with status $rc after SIGTERM"
}

# A three-symbol market around 1 August 2000, one symbol per routing case.
make_market() {
  local dir=$1
  mkdir -p "$dir"
  cat >"$dir/BOBJ.csv" <<'EOF'
Date,Open,High,Low,Close,Adj Close,Volume
2000-07-31,44.00,44.60,43.90,44.50,44.50,1000000
2000-08-01,44.75,45.50,44.25,45.25,45.25,1234567
EOF
  cat >"$dir/^IXIC.csv" <<'EOF'
Date,Open,High,Low,Close,Volume
1-Aug-00,3650.25,3690.50,3600.00,3685.52,1600000000
31-Jul-00,3600.00,3700.00,3590.00,3650.25,1500000000
EOF
  cat >"$dir/35000.PA.csv" <<'EOF'
Date,Open,High,Low,Close,Volume
2000-07-31,59.00,60.50,58.75,60.00,200000
2000-08-01,60.10,61.00,59.50,59.25,250000
EOF
  cat >"$dir/names.csv" <<'EOF'
# test market, invented prices
Symbol,Name
^IXIC,SAMPLE COMPOSITE
BOBJ,SAMPLE HOLDINGS
35000.PA,SAMPLE PARIS SA
EOF
}

# make_long_history FILE YEAR: a 100,000-day history from 1 January YEAR, the same prices for any
# YEAR, written by python for speed.
make_long_history() {
  python3 - "$1" "$2" <<'PY'
import datetime, random, sys
random.seed(1)
start = datetime.date(int(sys.argv[2]), 1, 1)
with open(sys.argv[1], "w") as f:
    f.write("Date,Open,High,Low,Close,Adj Close,Volume\n")
    for i in range(100000):
        p = random.randint(100, 100000) / 100
        day = (start + datetime.timedelta(days=i)).isoformat()
        f.write(f"{day},{p:.2f},{p + 1:.2f},{max(p - 1, 0):.2f},{p:.2f},{p:.2f},{random.randint(0, 10**8)}\n")
PY
}

# start_server ARGS...: runs "$server --port 0 ARGS", waits (bounded) for its ready line, sets $port
# and $base (http://127.0.0.1:$port).
# With $fd_limit set, the server runs with that many file descriptors at most.
start_server() {
  local started=0
  serve_start "$work/server.out" "$work/server.err" \
    bash -c 'if [[ -n $1 ]]; then ulimit -n "$1"; fi; shift; exec "$@"' limit "${fd_limit:-}" "$server" --port 0 "$@" &&
    started=1
  server_pid=$serve_pid
  port=$serve_port
  base=http://127.0.0.1:$port
  ((started)) || fail "tickora_server did not start"
}

# serve_market ARGS...: the market of make_market in $work/data, served by start_server ARGS.
# The files are dated a minute back, as files published well before the server starts are: a
# version read within the second it was written cannot validate a copy by If-Modified-Since.
serve_market() {
  make_market "$work/data"
  touch -d "@$(($(date +%s) - 60))" "$work/data"/*.csv
  start_server --data "$work/data" "$@"
}

# log_has PATTERN: whether the server's standard error has a line matching PATTERN (grep -E), waiting
# at most 5 s for it: the log is written by a thread of its own, a moment after the event.
log_has() {
  local i
  for ((i = 0; i < 50; i++)); do
    grep -qE -- "$1" "$work/server.err" && return 0
    sleep 0.1
  done
  return 1
}

# free_port: a port of 127.0.0.1 that was free a moment ago (for programs that need a fixed port).
free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# expect_same NAME EXPECTED_FILE ACTUAL_FILE
expect_same() {
  if ! diff -u "$2" "$3" >"$work/diff.txt"; then
    cat "$work/diff.txt" >&2
    fail "$1: output differs"
  fi
  echo "ok: $1"
}

# run_client NAME ...: runs the client (bounded) with the given http_proxy; output in $work/out.txt,
# exit status in $status.
run_client() {
  local proxy=$1
  shift
  status=0
  http_proxy=$proxy timeout 20 "$client" "$@" >"$work/out.txt" 2>"$work/err.txt" || status=$?
}
