#!/usr/bin/env bash
# tickora_client through real Dante (danted, Debian's dante-server) as a SOCKS5 proxy on
# 127.0.0.1:1080, to tickora_server on port 80, in private network and mount namespaces. The client
# is the loopback build, whose servers are localhost: with socks5:// it looks localhost up itself
# and sends the address, with socks5h:// Dante looks it up.
#   dante.sh CLIENT SERVER DATA_DIR [--none|--username]
# --username has Dante ask for a user name and password (its "username" method, checked against
# the system's password files). The test's user exists only in the mount namespace: copies of
# /etc/passwd and /etc/shadow with one more line are bound over the real ones there, so nothing on
# the machine changes. Needs root; without it, or without danted, it skips.
set -euo pipefail
client=$1
server=$2
data=$3
mode=${4:---none}
here=$(cd "$(dirname "$0")" && pwd)

skip() {
  echo "SKIP: $*"
  exit 77
}

if [[ -z ${TICKORA_NETNS_E2E:-} ]]; then
  [[ $(id -u) == 0 ]] || skip "needs root for private namespaces and port 80"
  command -v unshare >/dev/null && command -v ip >/dev/null || skip "needs unshare and ip"
  command -v danted >/dev/null || skip "danted is not installed (Debian package dante-server)"
  [[ $mode != --username ]] || command -v openssl >/dev/null || skip "needs openssl to hash the test user's password"
  unshare -n -m true 2>/dev/null || skip "cannot make network and mount namespaces here"
  exec unshare -n -m env TICKORA_NETNS_E2E=1 bash "$0" "$@"
fi

# From here on: inside the namespaces, where port 80, the loopback interface and /etc are ours.
ip link set lo up
source "$here/../../tools/serve.sh"  # serve_start, serve_wait_port, serve_stop
work=$(mktemp -d /tmp/tickora-dante-XXXXXX)
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do serve_stop "$pid" || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  for log in "$work"/*.log "$work"/*.err; do
    [[ -f $log ]] && { echo "--- $log" >&2; tail -n 20 "$log" >&2; }
  done
  exit 1
}

user=tickora-socks
password='p@ss:word'
method=none
credentials=
if [[ $mode == --username ]]; then
  method=username
  credentials="$user:p%40ss%3Aword@"
  cp /etc/passwd "$work/passwd"
  cp /etc/shadow "$work/shadow"
  echo "$user:x:64999:64999::/nonexistent:/usr/sbin/nologin" >>"$work/passwd"
  echo "$user:$(openssl passwd -6 "$password"):20000:0:99999:7:::" >>"$work/shadow"
  mount --bind "$work/passwd" /etc/passwd
  mount --bind "$work/shadow" /etc/shadow
fi

cat >"$work/danted.conf" <<CONF
logoutput: $work/danted.log
internal: 127.0.0.1 port = 1080
external: 127.0.0.1
clientmethod: none
socksmethod: $method
user.privileged: root
user.unprivileged: nobody
client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }
socks pass { from: 127.0.0.0/8 to: 0.0.0.0/0 command: connect }
CONF
danted -V -f "$work/danted.conf" >"$work/danted-check.log" 2>&1 || fail "danted rejects its configuration"
danted -f "$work/danted.conf" -p "$work/danted.pid" -N 1 >"$work/danted.out.log" 2>&1 &
pids+=($!)
serve_wait_port "$!" 1080 || fail "danted did not listen on 127.0.0.1:1080"

serve_start "$work/server.out" "$work/server.err" "$server" --port 80 --data "$data" --quiet ||
  fail "tickora_server did not start on port 80"
pids+=("$serve_pid")

# run_client PROXY ARGS...: the client through PROXY, its output in $work/out and $work/err.
run_client() {
  local proxy=$1
  shift
  status=0
  env -u no_proxy -u NO_PROXY http_proxy="$proxy" timeout 20 "$client" "$@" >"$work/out" 2>"$work/err" || status=$?
}

for scheme in socks5 socks5h; do
  proxy="$scheme://${credentials}127.0.0.1:1080"
  run_client "$proxy" BOBJ
  [[ $status == 0 ]] || fail "$scheme quotes: exit status $status, stderr: $(cat "$work/err")"
  grep -q '^| Symbol    | "BOBJ" ' "$work/out" || fail "$scheme quotes: no BOBJ table in: $(head -c 300 "$work/out")"
  [[ ! -s $work/err ]] || fail "$scheme quotes: standard error: $(cat "$work/err")"
  run_client "$proxy" BOBJ 2000-07-31 2000-08-01
  [[ $status == 0 ]] || fail "$scheme history: exit status $status, stderr: $(cat "$work/err")"
  [[ $(wc -l <"$work/out") == 2 ]] || fail "$scheme history: not two days in: $(cat "$work/out")"
  echo "ok: both commands through Dante with $scheme:// ($method)"
done

if [[ $mode == --username ]]; then
  run_client "socks5h://$user:wrong@127.0.0.1:1080" BOBJ
  [[ $status == 1 ]] || fail "a wrong password: exit status $status"
  [[ $(cat "$work/out") == "Error in getting stocks (3)" ]] || fail "a wrong password: $(cat "$work/out")"
  [[ $(cat "$work/err") == "tickora_client: ERRCONN: SOCKS5 proxy: the proxy refused the user name and password" ]] ||
    fail "a wrong password: standard error: $(cat "$work/err")"
  echo "ok: a wrong password is refused, and the line says so"
  run_client "socks5h://127.0.0.1:1080" BOBJ
  [[ $status == 1 ]] || fail "no credentials: exit status $status"
  grep -q '^tickora_client: ERRCONN: SOCKS5 proxy: the proxy wants authentication' "$work/err" ||
    fail "no credentials: standard error: $(cat "$work/err")"
  echo "ok: no credentials where Dante wants them is refused, and the line says where they go"
fi
