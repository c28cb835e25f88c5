# Starts tickora_server (or real tinyproxy) in the background, waits until it listens, and stops it
# again: the one way the demo, the end-to-end scripts, the benchmarks and CI do it. Source it from a
# bash script:
#   source tools/serve.sh
#   serve_start "$dir/server.out" "$dir/server.err" path/to/tickora_server --port 0 --data DIR
#   curl "http://127.0.0.1:$serve_port/..."
#   serve_stop "$serve_pid"

# serve_start OUT ERR COMMAND...: runs COMMAND (tickora_server, or a wrapper that execs it) in the
# background, standard output to the file OUT and standard error to ERR, and waits at most
# SERVE_WAIT_SECONDS (default 10) for its line "tickora_server listening on ADDRESS:PORT". Sets
# serve_pid at once and serve_port from that line. Returns 1 with a message on standard error when
# the server ends first or stays silent; serve_pid then names what may still have to be stopped.
serve_start() {
  local out=$1 err=$2 i
  shift 2
  serve_port=
  : >"$out"  # emptied here, before the poll below, so no earlier server's line can count
  "$@" >"$out" 2>"$err" &
  serve_pid=$!
  for ((i = 0; i < ${SERVE_WAIT_SECONDS:-10} * 10; i++)); do
    serve_port=$(sed -n 's/^tickora_server listening on .*:\([0-9][0-9]*\)$/\1/p' "$out")
    [[ -z $serve_port ]] || return 0
    if ! kill -0 "$serve_pid" 2>/dev/null; then
      echo "serve_start: the server ended before it listened: $*" >&2
      return 1
    fi
    sleep 0.1
  done
  echo "serve_start: no ready line within ${SERVE_WAIT_SECONDS:-10} s from: $*" >&2
  return 1
}

# serve_wait_port PID PORT: waits at most SERVE_WAIT_SECONDS (default 10) for a listener on
# 127.0.0.1:PORT while PID runs. Returns 1 when PID ends first or nothing listens in time.
serve_wait_port() {
  local pid=$1 port=$2 i
  for ((i = 0; i < ${SERVE_WAIT_SECONDS:-10} * 10; i++)); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && return 0
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# serve_tinyproxy DIR PORT [UPSTREAM]: real tinyproxy for clients of 127.0.0.1 on 127.0.0.1:PORT,
# forwarding every request to the proxy UPSTREAM (HOST:PORT) when one is given. Its configuration
# and files go to DIR (its log is DIR/tinyproxy.log). Sets serve_pid at once and waits as
# serve_wait_port does; returns 1 when it does not listen (a port taken by another, say).
serve_tinyproxy() {
  local dir=$1 port=$2 upstream=${3:-}
  cat >"$dir/tinyproxy.conf" <<CONF
Port $port
Listen 127.0.0.1
Timeout 20
MaxClients 50
Allow 127.0.0.1
${upstream:+Upstream http $upstream}
LogLevel Info
LogFile "$dir/tinyproxy.log"
PidFile "$dir/tinyproxy.pid"
CONF
  tinyproxy -d -c "$dir/tinyproxy.conf" >"$dir/tinyproxy.out.log" 2>&1 &
  serve_pid=$!
  serve_wait_port "$serve_pid" "$port"
}

# serve_stop PID: sends SIGTERM, then waits at most 5 s for PID to end before SIGKILL. Returns 1
# when SIGKILL was needed; an empty PID or one that has ended already is fine.
serve_stop() {
  local pid=$1 i state
  [[ -n $pid ]] || return 0
  kill "$pid" 2>/dev/null || true
  for ((i = 0; i < 50; i++)); do
    state=$(ps -o stat= -p "$pid" 2>/dev/null || true)
    if [[ -z $state || $state == Z* ]]; then
      wait "$pid" 2>/dev/null || true
      return 0
    fi
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  return 1
}
