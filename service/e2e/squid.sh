#!/usr/bin/env bash
# squid (a caching proxy) in front of tickora_server as its origin: squid keeps the history answer,
# revalidates it with If-Modified-Since and gets 304 while the file is unchanged, then 200 with the
# new days once the file changes. Runs squid on a free port of 127.0.0.1 with its own
# configuration, memory cache, logs and pid file. Skips (77) when squid is missing or cannot run.
#   squid.sh SERVER
set -euo pipefail
server=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"

squid_bin=$(command -v squid || true)
[[ -n $squid_bin ]] || squid_bin=/usr/sbin/squid
[[ -x $squid_bin ]] || { echo "SKIP: squid is not installed"; exit 77; }

serve_market --reload-interval 0.2
squid_port=$(free_port)
mkdir -p "$work/squid"
# squid refuses to run as root; it runs as the proxy user then, which must write its folder.
user_line=""
if [[ $(id -u) == 0 ]]; then
  id proxy >/dev/null 2>&1 || { echo "SKIP: running as root and there is no proxy user for squid"; exit 77; }
  user_line="cache_effective_user proxy"
  chmod o+x "$work"
  chown proxy "$work/squid"
fi
cat >"$work/squid/squid.conf" <<CONF
http_port 127.0.0.1:$squid_port
$user_line
pid_filename $work/squid/squid.pid
cache_log $work/squid/cache.log
access_log stdio:$work/squid/access.log
coredump_dir $work/squid
netdb_filename none
cache_mem 8 MB
maximum_object_size_in_memory 1 MB
shutdown_lifetime 0 seconds
cache_peer 127.0.0.1 parent $port 0 no-query originserver name=tk
never_direct allow all
http_access allow all
# Every kept copy is stale at once, so each request revalidates with the origin.
refresh_pattern . 0 0% 0
CONF
"$squid_bin" -N -f "$work/squid/squid.conf" >"$work/squid/stdout" 2>&1 &
extra_pids+=($!)
for ((i = 0; i < 100; i++)); do
  curl -s --max-time 1 -o /dev/null "http://127.0.0.1:$squid_port/" 2>/dev/null && break
  kill -0 "${extra_pids[-1]}" 2>/dev/null || break
  sleep 0.1
done
if ! curl -s --max-time 1 -o /dev/null "http://127.0.0.1:$squid_port/" 2>/dev/null; then
  echo "SKIP: squid did not start: $(tail -n 3 "$work/squid/cache.log" "$work/squid/stdout" 2>/dev/null)"
  exit 77
fi

via_squid() {  # via_squid OUT_HEADERS OUT_BODY: the BOBJ history through squid
  curl -sS --max-time 10 -x "http://127.0.0.1:$squid_port" -D "$1" -o "$2" \
    "http://quotes.test/table.csv?s=BOBJ"
}
count_origin() {  # count_origin STATUS: access-log lines of the history request with that status
  log_has '"GET /table\.csv\?s=BOBJ HTTP/1\.1"' >/dev/null || true
  sleep 0.2  # the log is written a moment after the answer
  grep -c "\"GET /table.csv?s=BOBJ HTTP/1.1\" $1 " "$work/server.err" || true
}

via_squid "$work/h1.txt" "$work/b1.txt"
grep -q '^HTTP/1.1 200 ' "$work/h1.txt" || fail "first answer through squid: $(cat "$work/h1.txt")"
grep -qi '^last-modified: ' "$work/h1.txt" || fail "no Last-Modified through squid"
[[ $(count_origin 200) == 1 ]] || fail "squid did not fetch from the origin once"
via_squid "$work/h2.txt" "$work/b2.txt"
grep -q '^HTTP/1.1 200 ' "$work/h2.txt" || fail "second answer through squid: $(cat "$work/h2.txt")"
cmp -s "$work/b1.txt" "$work/b2.txt" || fail "squid's kept copy differs from the first answer"
[[ $(count_origin 304) == 1 ]] || fail "squid did not revalidate with a 304: $(tail -n 5 "$work/server.err")"
[[ $(count_origin 200) == 1 ]] || fail "the revalidation fetched the whole answer again"
grep -q 'TCP_REFRESH_UNMODIFIED' "$work/squid/access.log" || fail "squid's log shows no revalidation"
echo "ok: squid revalidates and gets 304"

# A changed file: the next revalidation gets the new answer whole.
sleep 1.1  # Last-Modified counts whole seconds
printf 'Date,Open,High,Low,Close,Volume\n2000-08-02,45,46,45,46.10,2\n' >"$work/data/BOBJ.csv.new"
mv "$work/data/BOBJ.csv.new" "$work/data/BOBJ.csv"
for ((i = 0; i < 50; i++)); do
  via_squid "$work/h3.txt" "$work/b3.txt"
  grep -q '^2-Aug-00,' "$work/b3.txt" && break
  sleep 0.1
done
grep -q '^2-Aug-00,' "$work/b3.txt" || fail "squid kept serving the old file: $(cat "$work/b3.txt")"
[[ $(count_origin 200) -ge 2 ]] || fail "no fresh 200 from the origin after the change"
echo "ok: a changed file reaches the client through squid"
