#!/usr/bin/env bash
# tickora_client against real nginx on port 80 in a private network namespace: a default site that
# answers 404 to everything, and a `server_name localhost` site with the quote and history answers.
# The client is the loopback build, whose three servers are localhost, so only its Host line can
# pick the named site. With --tinyproxy the client goes through real tinyproxy to the same nginx.
#   nginx.sh CLIENT [--direct|--tinyproxy]
# Needs root (for the namespace and port 80); without it, or without nginx or tinyproxy, it skips.
set -euo pipefail
client=$1
mode=${2:---direct}
here=$(cd "$(dirname "$0")" && pwd)

skip() {
  echo "SKIP: $*"
  exit 77
}

if [[ -z ${TICKORA_NETNS_E2E:-} ]]; then
  [[ $(id -u) == 0 ]] || skip "needs root for a private network namespace and port 80"
  command -v unshare >/dev/null && command -v ip >/dev/null || skip "needs unshare and ip"
  command -v nginx >/dev/null || skip "nginx is not installed"
  [[ $mode != --tinyproxy ]] || command -v tinyproxy >/dev/null || skip "tinyproxy is not installed"
  unshare -n true 2>/dev/null || skip "cannot make a network namespace here"
  exec unshare -n env TICKORA_NETNS_E2E=1 bash "$0" "$@"
fi

# From here on: inside the namespace, where port 80 and the loopback interface are ours alone.
ip link set lo up
source "$here/../../tools/serve.sh"  # serve_wait_port, serve_tinyproxy, serve_stop
work=$(mktemp -d /tmp/tickora-nginx-XXXXXX)
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do serve_stop "$pid" || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  for log in "$work"/*.log; do
    [[ -f $log ]] && { echo "--- $log" >&2; tail -n 20 "$log" >&2; }
  done
  exit 1
}

# The named site: one answer file per request path (nginx ignores the query).
mkdir -p "$work/site/d" "$work/default"
printf 'BOBJ,EXAMPLE HOLDINGS,45.25,8/1/2000,4:01PM,0.75,44.75,45.5,44.25,1234567\n' >"$work/site/d/quotes.csv"
printf 'Date,Open,High,Low,Close,Volume\n1-Aug-00,44.75,45.50,44.25,45.25,1234567\n31-Jul-00,43.00,44.88,42.50,44.50,987654\n' \
  >"$work/site/table.csv"
listen_v6=
if ip -6 addr show dev lo 2>/dev/null | grep -q '::1'; then
  listen_v6="listen [::1]:80;"
fi
cat >"$work/nginx.conf" <<CONF
user root;
worker_processes 1;
pid $work/nginx.pid;
error_log $work/error.log;
events { worker_connections 64; }
http {
  access_log $work/access.log;
  default_type text/csv;
  client_body_temp_path $work/tmp-body;
  proxy_temp_path $work/tmp-proxy;
  fastcgi_temp_path $work/tmp-fastcgi;
  uwsgi_temp_path $work/tmp-uwsgi;
  scgi_temp_path $work/tmp-scgi;
  server {
    listen 127.0.0.1:80 default_server;
    ${listen_v6:+listen [::1]:80 default_server;}
    root $work/default;
    location / { return 404; }
  }
  server {
    listen 127.0.0.1:80;
    $listen_v6
    server_name localhost;
    root $work/site;
    location / { try_files \$uri =404; }
  }
}
CONF
nginx -t -q -e "$work/error.log" -p "$work" -c "$work/nginx.conf" || fail "nginx rejects its configuration"
nginx -e "$work/error.log" -p "$work" -c "$work/nginx.conf" -g 'daemon off;' &
pids+=($!)
serve_wait_port "$!" 80 || fail "nginx did not listen on port 80"

# Without a Host line nginx answers from its default site: the named site is reached only by name.
if command -v curl >/dev/null; then
  status=$(curl -s --http1.0 -H 'Host:' -o /dev/null -w '%{http_code}' --max-time 5 http://127.0.0.1/d/quotes.csv || true)
  [[ $status == 404 ]] || fail "the default site answered $status without a Host line, not 404"
fi

proxy=
if [[ $mode == --tinyproxy ]]; then
  started=0
  serve_tinyproxy "$work" 8888 && started=1
  pids+=("$serve_pid")
  ((started)) || fail "tinyproxy did not listen on port 8888"
  proxy=http://127.0.0.1:8888
fi

# run_client ARGS...: the client with $proxy (or none), its output in $work/out and $work/err.
run_client() {
  status=0
  if [[ -n $proxy ]]; then
    http_proxy=$proxy timeout 20 "$client" "$@" >"$work/out" 2>"$work/err" || status=$?
  else
    env -u http_proxy timeout 20 "$client" "$@" >"$work/out" 2>"$work/err" || status=$?
  fi
}

expect_output() {
  local label=$1 expected=$2
  [[ $status == 0 ]] || fail "$label: exit status $status, stdout: $(cat "$work/out"), stderr: $(cat "$work/err")"
  diff -u <(printf '%s' "$expected") "$work/out" >&2 || fail "$label: unexpected output"
  [[ ! -s $work/err ]] || fail "$label: standard error: $(cat "$work/err")"
  echo "ok: $label"
}

run_client BOBJ
expect_output "quotes from the named site ($mode)" "4:01PM 8/1/2000 
----------------------------------------
| Symbol    | BOBJ                     |
| Name      | EXAMPLE HOLDINGS         |
| Price     | 45.25                    |
| Yesterday | 44.50                    |
| Open      | 44.75                    |
| Min       | 44.25                    |
| Max       | 45.50                    |
| Var       | 0.75   ( 1.69 %)         |
| Volume    | 1234567                  |
----------------------------------------

"

run_client BOBJ 2000/07/31 2000/08/01
expect_output "history from the named site ($mode)" "000801,  44.750,  45.500,  44.250,  45.250,1234567
000731,  43.000,  44.880,  42.500,  44.500,987654
"

# Both requests reached the named site, by name.
grep -c '"GET [^"]*/d/quotes.csv?s=BOBJ&f=snl1d1t1c1ohgv&e=.csv HTTP/1.0" 200' "$work/access.log" >/dev/null ||
  fail "no quote request answered 200 in nginx's log"
grep -q '"GET [^"]*/table.csv?s=BOBJ&a=07&b=31&c=2000&d=08&e=01&f=2000&g=d&q=q&y=0&x=.csv HTTP/1.0" 200' "$work/access.log" ||
  fail "no history request answered 200 in nginx's log"
echo "ok: nginx served both requests from the named site"
