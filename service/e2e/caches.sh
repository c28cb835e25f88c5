#!/usr/bin/env bash
# curl -> tickora_server as a cache and a load balancer see it: entity tags and If-None-Match,
# Last-Modified from the files (two versions 100 ms apart, a file dated ahead), Cache-Control for
# data, errors and assets, /healthz, and a draining stop.
#   caches.sh SERVER
set -euo pipefail
server=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"

header_of() {  # header_of FILE NAME: the value of one field of a saved head
  tr -d '\r' <"$1" | sed -n "s/^$2: //Ip" | head -n 1
}
status_of() { c -o /dev/null -w '%{http_code}' "$@"; }
# get URL ARGS...: the head to $work/h.txt and the body to $work/b.txt.
get() {
  local url=$1
  shift
  rm -f "$work/b.txt"
  c -D "$work/h.txt" -o "$work/b.txt" "$@" "$url"
}

serve_market --reload-interval 0.2 --drain 1
history="$base/table.csv?s=BOBJ"

# Entity tags on every data answer, one per content.
for path in "/table.csv?s=BOBJ" "/d/quotes.csv?s=BOBJ+^IXIC" "/api/v1/history/BOBJ" "/api/v1/symbols" \
  "/table.csv?s=UNKNOWN" "/" "/chart/BOBJ"; do
  get "$base$path"
  [[ $(header_of "$work/h.txt" etag) =~ ^\"[0-9a-f]{16}-[0-9a-f]+\"$ ]] || fail "$path: no entity tag: $(cat "$work/h.txt")"
  [[ $(header_of "$work/h.txt" cache-control) == no-cache ]] || fail "$path: not no-cache"
done
get "$history"
tag=$(header_of "$work/h.txt" etag)
modified=$(header_of "$work/h.txt" last-modified)
get "$history" -H "If-None-Match: \"0000000000000000-1\", W/$tag"
grep -q '^HTTP/1.1 304 ' "$work/h.txt" || fail "If-None-Match naming the tag is not 304: $(cat "$work/h.txt")"
[[ ! -s $work/b.txt ]] || fail "304 has a body"
[[ $(header_of "$work/h.txt" etag) == "$tag" ]] || fail "304 without the same ETag"
[[ $(header_of "$work/h.txt" cache-control) == no-cache ]] || fail "304 without Cache-Control"
[[ -n $(header_of "$work/h.txt" date) ]] || fail "304 without Date"
[[ $(status_of -H "If-None-Match: *" "$history") == 304 ]] || fail "If-None-Match * is not 304"
[[ $(status_of -I -H "If-None-Match: $tag" "$history") == 304 ]] || fail "HEAD with If-None-Match is not 304"
# If-None-Match decides alone: a date that would match does not make another tag current.
[[ $(status_of -H 'If-None-Match: "other"' -H "If-Modified-Since: $modified" "$history") == 200 ]] ||
  fail "If-Modified-Since won over If-None-Match"
[[ $(status_of -H "If-None-Match: $tag" -H "If-Modified-Since: Mon, 01 Jan 1990 00:00:00 GMT" "$history") == 304 ]] ||
  fail "an old If-Modified-Since won over a matching If-None-Match"
[[ $(status_of -H "If-Modified-Since: $modified" "$history") == 304 ]] || fail "If-Modified-Since alone is not 304"
# Last-Modified is the file's time, not the load's: the files were dated a minute back.
[[ $modified == "$(date -u -r "$work/data/BOBJ.csv" '+%a, %d %b %Y %H:%M:%S GMT')" ]] ||
  fail "Last-Modified $modified is not the file's time"
echo "ok: entity tags, If-None-Match and its precedence"

# Errors are never kept; assets under hashed names are kept for a year.
for path in /nothing-here "/d/quotes.csv?s=%zz" /api/v1/history/NOPE; do
  get "$base$path"
  [[ $(header_of "$work/h.txt" cache-control) == no-store ]] || fail "$path: error not no-store"
  [[ -z $(header_of "$work/h.txt" etag) ]] || fail "$path: an error with an entity tag"
done
asset=$(c "$base/" | sed -n 's/.*href="\(\/assets\/style\.[0-9a-f]\{16\}\.css\)".*/\1/p')
[[ -n $asset ]] || fail "the market page names no hashed style sheet"
get "$base$asset"
[[ $(header_of "$work/h.txt" cache-control) == "public, max-age=31536000, immutable" ]] || fail "$asset: $(cat "$work/h.txt")"
cmp -s "$work/b.txt" <(c "$base/assets/style.css") || fail "$asset differs from /assets/style.css"
echo "ok: no-store errors, immutable hashed assets"

# Two versions written 100 ms apart in one second: Last-Modified cannot tell them apart, so a copy
# of the first revalidated by date gets the second whole.
# publish TEXT: BOBJ.csv, renamed into place.
publish() {
  printf '%s' "$1" >"$work/data/BOBJ.csv.new"
  mv "$work/data/BOBJ.csv.new" "$work/data/BOBJ.csv"
}
# served PATTERN: waits (at most 5 s) until the history holds PATTERN.
served() {
  local i
  for ((i = 0; i < 50; i++)); do
    c "$history" | grep -q "$1" && return 0
    sleep 0.1
  done
  fail "the history never held $1"
}
# Early in a second, so that both writes fall within it.
while (($(date +%N | sed 's/^0*//;s/^$/0/') > 300000000)); do sleep 0.05; done
publish $'Date,Open,High,Low,Close,Volume\n2000-08-02,45,46,45,46.10,2\n'
sleep 0.1
publish $'Date,Open,High,Low,Close,Volume\n2000-08-02,45,46,45,46.20,2\n'
served '^2-Aug-00,45.00,46.00,45.00,46.20,'
get "$history"
second=$(header_of "$work/h.txt" last-modified)
get "$history" -H "If-Modified-Since: $second"
grep -q '^HTTP/1.1 200 ' "$work/h.txt" || fail "a second shared by two versions answered $(head -n 1 "$work/h.txt")"
grep -q '^2-Aug-00,45.00,46.00,45.00,46.20,' "$work/b.txt" || fail "not the second version: $(cat "$work/b.txt")"
tag2=$(header_of "$work/h.txt" etag)
[[ $tag2 != "$tag" ]] || fail "a new version kept the old tag"
[[ $(status_of -H "If-None-Match: $tag2" "$history") == 304 ]] || fail "the new tag is not 304"
# A file dated ahead: Last-Modified is the Date sent.
publish $'Date,Open,High,Low,Close,Volume\n2000-08-03,45,46,45,46.30,2\n'
touch -d '+1 hour' "$work/data/BOBJ.csv"
served '^3-Aug-00,'
get "$history"
[[ $(header_of "$work/h.txt" last-modified) == "$(header_of "$work/h.txt" date)" ]] ||
  fail "a file dated ahead: $(cat "$work/h.txt")"
echo "ok: versions in one second and files dated ahead"

# /healthz: JSON for the balancer, never kept, not in the access log.
get "$base/healthz"
grep -q '^HTTP/1.1 200 ' "$work/h.txt" || fail "/healthz: $(cat "$work/h.txt")"
[[ $(header_of "$work/h.txt" content-type) == application/json ]] || fail "/healthz is not JSON"
[[ $(header_of "$work/h.txt" cache-control) == no-store ]] || fail "/healthz is not no-store"
python3 - "$work/b.txt" <<'PY' || fail "/healthz body: $(cat "$work/b.txt")"
import json, sys
health = json.load(open(sys.argv[1]))
assert health["status"] == "serving" and health["symbols"] == 3 and health["problems"] == 0, health
assert health["version"] and health["last_load"].endswith("Z"), health
PY
c "$base/d/quotes.csv?s=BOBJ" >/dev/null
log_has '"GET /d/quotes.csv\?s=BOBJ HTTP/1.1" 200' || fail "the access log is not written"
grep -q 'healthz' "$work/server.err" && fail "/healthz is in the access log"
echo "ok: /healthz"

# A draining stop: /healthz turns 503 at once, the rest is served until the drain is over.
kill -TERM "$server_pid"
for ((i = 0; i < 20; i++)); do
  [[ $(status_of "$base/healthz") == 503 ]] && break
  sleep 0.05
done
[[ $(status_of "$base/healthz") == 503 ]] || fail "/healthz still answers 200 while draining"
[[ $(status_of "$base/d/quotes.csv?s=BOBJ") == 200 ]] || fail "data not served while draining"
stop_and_wait 5
log_has 'draining for 1 s' || fail "no log line for the drain"
echo "ok: a draining stop ends with status 0"

# --max-age, and a second SIGTERM ends a drain at once.
start_server --data "$work/data" --max-age 30 --drain 60
history="$base/table.csv?s=BOBJ"
get "$history"
[[ $(header_of "$work/h.txt" cache-control) == max-age=30 ]] || fail "--max-age 30: $(cat "$work/h.txt")"
get "$base/nothing-here"
[[ $(header_of "$work/h.txt" cache-control) == no-store ]] || fail "--max-age reached an error answer"
kill -TERM "$server_pid"
log_has 'draining for 60 s' || fail "no drain"
stop_and_wait 3
echo "ok: --max-age, and a second signal ends a drain"

# Before the first load is done: the port is open, /healthz says "loading" with 503, and every
# other request gets 503 with Retry-After. 30,000 small files on one core take about a second.
mkdir "$work/many"
python3 - "$work/many" <<'PY'
import sys
body = "Date,Open,High,Low,Close,Volume\n" + "".join(f"2000-01-{d:02d},1,2,0.5,1.5,100\n" for d in range(1, 29))
for i in range(30000):
    open(f"{sys.argv[1]}/S{i}.csv", "w").write(body)
PY
loading_port=$(free_port)
pin=()
command -v taskset >/dev/null && pin=(taskset -c 0)
"${pin[@]}" "$server" --port "$loading_port" --data "$work/many" --quiet >"$work/many.out" 2>"$work/many.err" &
extra_pids+=($!)
seen=""
# Bounded by time, not by polls: under sanitizers on a busy machine the load takes many seconds.
deadline=$((SECONDS + 60))
while ((SECONDS < deadline)); do
  health=$(curl -s --max-time 2 -w ' %{http_code}' "http://127.0.0.1:$loading_port/healthz" || true)
  if [[ $health == *'"status":"loading"'*' 503' ]]; then
    c -D "$work/h.txt" -o /dev/null "http://127.0.0.1:$loading_port/d/quotes.csv?s=S1" || true
    if grep -q '^HTTP/1.1 503 ' "$work/h.txt"; then
      [[ $(header_of "$work/h.txt" retry-after) == 1 ]] || fail "503 while loading without Retry-After"
      [[ $(header_of "$work/h.txt" cache-control) == no-store ]] || fail "503 while loading is not no-store"
      seen=yes
    fi
  fi
  [[ $health == *' 200' ]] && break
  sleep 0.02
done
[[ -n $seen ]] || fail "no 503 was seen while the first load ran (the load ended first?)"
[[ $health == *'"symbols":30000'*' 200' ]] || fail "/healthz after the first load: $health"
echo "ok: 503 while the first load runs, then serving"
