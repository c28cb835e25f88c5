# Shared by the end-to-end scripts: a scratch folder, a small market, and tickora_server started on
# a free port of 127.0.0.1 and stopped when the script exits. Source it after `set -euo pipefail`.
#   usage in a script: source common.sh; make_market "$work/data"; start_server --data "$work/data"

work=$(mktemp -d /tmp/tickora-e2e-XXXXXX)
server_pid=""
extra_pids=()

# Stops what this script started: SIGTERM, then SIGKILL after 5 s.
cleanup() {
  local pid i
  for pid in "${extra_pids[@]}" $server_pid; do
    kill "$pid" 2>/dev/null || continue
    for ((i = 0; i < 50; i++)); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -9 "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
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

# start_server ARGS...: runs "$server --port 0 ARGS", waits (bounded) for its ready line, sets $port.
# With $fd_limit set, the server runs with that many file descriptors at most.
start_server() {
  : >"$work/server.out"  # a ready line of an earlier server must not count
  bash -c 'if [[ -n $1 ]]; then ulimit -n "$1"; fi; shift; exec "$@"' limit "${fd_limit:-}" "$server" --port 0 "$@" \
    >"$work/server.out" 2>"$work/server.err" &
  server_pid=$!
  local i
  for ((i = 0; i < 100; i++)); do
    grep -q '^tickora_server listening on ' "$work/server.out" && break
    kill -0 "$server_pid" 2>/dev/null || fail "tickora_server exited before it was ready"
    sleep 0.1
  done
  port=$(sed -n 's/^tickora_server listening on 127\.0\.0\.1:\([0-9][0-9]*\)$/\1/p' "$work/server.out")
  [[ -n $port ]] || fail "no ready line from tickora_server"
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
