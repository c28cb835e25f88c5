#!/usr/bin/env bash
# curl -> tickora_server: HTTP/1.1 with headers and kept-alive connections, HTTP/1.0, the absolute
# form of a proxy request, HEAD, and the error statuses.
#   curl.sh SERVER
set -euo pipefail
server=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"

serve_market --reload-interval 0.2

body=$(c "$base/d/quotes.csv?s=BOBJ+nope&f=snl1d1t1c1ohgv&e=.csv")
[[ $body == "$quote_bobj"$'\n''"nope",N/A,N/A,N/A,N/A,N/A,N/A,N/A,N/A,N/A' ]] || fail "quotes body: $body"
echo "ok: quote lines"

headers=$(c -D - -o /dev/null "$base/table.csv?s=BOBJ&a=8&b=1&c=2000&d=8&e=1&f=2000&g=d&q=q&y=0&x=.csv" | tr -d '\r')
grep -q '^HTTP/1.1 200' <<<"$headers" || fail "history status: $headers"
grep -qi '^content-type: text/csv' <<<"$headers" || fail "history content type: $headers"
grep -qi '^content-length: 89$' <<<"$headers" || fail "history length: $headers"
body=$(c "$base/table.csv?s=BOBJ&a=8&b=1&c=2000&d=8&e=1&f=2000&g=d&q=q&y=0&x=.csv")
[[ $body == $'Date,Open,High,Low,Close,Volume,Adj Close\n1-Aug-00,44.75,45.50,44.25,45.25,1234567,45.25' ]] ||
  fail "history body: $body"
echo "ok: history answer and headers"

# Two requests on one HTTP/1.1 connection.
c -v -o /dev/null -o /dev/null "$base/d/quotes.csv?s=BOBJ" "$base/d/quotes.csv?s=^IXIC" 2>"$work/v.txt"
grep -q 'Re-using existing connection' "$work/v.txt" || fail "HTTP/1.1 connection not kept: $(cat "$work/v.txt")"
echo "ok: HTTP/1.1 keeps the connection"

# HTTP/1.0: answered as 1.0 and closed.
c -0 -v -o "$work/b.txt" "$base/d/quotes.csv?s=BOBJ" 2>"$work/v.txt"
grep -q '< HTTP/1.0 200' "$work/v.txt" || fail "HTTP/1.0 status: $(cat "$work/v.txt")"
[[ $(cat "$work/b.txt") == "$quote_bobj" ]] || fail "HTTP/1.0 body"
echo "ok: HTTP/1.0"

# As a proxy: absolute-form target with the library's host names.
for host in download.finance.yahoo.com fr.finance.yahoo.com ichart.finance.yahoo.com; do
  body=$(c -x "$base" "http://$host/d/quotes.csv?s=BOBJ&f=snl1d1t1c1ohgv&e=.csv")
  [[ $body == "$quote_bobj" ]] || fail "via proxy form for $host: $body"
done
echo "ok: absolute form for all three hosts"

status_of() { c -o /dev/null -w '%{http_code}' "$@"; }
[[ $(status_of -I "$base/d/quotes.csv?s=BOBJ") == 200 ]] || fail "HEAD"
[[ -z $(c -I "$base/d/quotes.csv?s=BOBJ" | tr -d '\r' | sed '1,/^$/d') ]] || fail "HEAD has a body"
[[ $(status_of "$base/nothing-here") == 404 ]] || fail "unknown path is not 404"
[[ $(status_of -X POST "$base/d/quotes.csv?s=BOBJ") == 405 ]] || fail "POST is not 405"
[[ $(status_of -X DELETE "$base/table.csv?s=BOBJ") == 405 ]] || fail "DELETE is not 405"
[[ $(status_of "$base/table.csv?s=BOBJ&a=13&b=1&c=2000") == 400 ]] || fail "month 13 is not 400"
[[ $(status_of "$base/d/quotes.csv?s=%zz") == 400 ]] || fail "bad escape is not 400"
echo "ok: HEAD, 404, 405, 400"

# Dates and revalidation: Date everywhere, Last-Modified on an answer from one file, 304 for a copy
# at least as new, charset on CSV.
history="$base/table.csv?s=BOBJ"
header_of() {  # header_of NAME HEADERS: the value of one field
  sed -n "s/^$1: //Ip" <<<"$2" | head -n 1
}
headers=$(c -D - -o /dev/null "$history" | tr -d '\r')
grep -qi '^content-type: text/csv; charset=utf-8$' <<<"$headers" || fail "no charset on CSV: $headers"
loaded=$(header_of Last-Modified "$headers")
[[ -n $loaded ]] || fail "history has no Last-Modified: $headers"
[[ -n $(header_of Date "$headers") ]] || fail "history has no Date: $headers"
for url in "$base/d/quotes.csv?s=BOBJ" "$base/nothing-here" "$base/table.csv?s=UNKNOWN"; do
  headers=$(c -D - -o /dev/null "$url" | tr -d '\r')
  [[ $(header_of Date "$headers") =~ ^[A-Z][a-z]{2},\ [0-9]{2}\ [A-Z][a-z]{2}\ [0-9]{4}\ [0-9:]{8}\ GMT$ ]] ||
    fail "no Date on $url: $headers"
done
[[ -z $(header_of Last-Modified "$(c -D - -o /dev/null "$base/table.csv?s=UNKNOWN" | tr -d '\r')") ]] ||
  fail "Last-Modified on an answer from no file"
later=$(date -u -d "$(date -u -d "$loaded" '+%Y-%m-%d %H:%M:%S') UTC + 1 hour" '+%a, %d %b %Y %H:%M:%S GMT')
earlier=$(date -u -d "$(date -u -d "$loaded" '+%Y-%m-%d %H:%M:%S') UTC - 1 second" '+%a, %d %b %Y %H:%M:%S GMT')
for since in "$loaded"; do
  rm -f "$work/b.txt"
  c -D "$work/h.txt" -o "$work/b.txt" -H "If-Modified-Since: $since" "$history"
  grep -q '^HTTP/1.1 304 ' "$work/h.txt" || fail "If-Modified-Since $since is not 304: $(cat "$work/h.txt")"
  [[ ! -s $work/b.txt ]] || fail "304 has a body"
  grep -qi '^content-length:' "$work/h.txt" && fail "304 has a Content-Length"
done
[[ $(status_of -I -H "If-Modified-Since: $loaded" "$history") == 304 ]] || fail "HEAD with If-Modified-Since"
[[ $(status_of -H "If-Modified-Since: $earlier" "$history") == 200 ]] || fail "older copy is not 200"
# A date later than the server's clock says nothing about the copy: the full answer.
[[ $(status_of -H "If-Modified-Since: $later" "$history") == 200 ]] || fail "a date from the future is not 200"
[[ $(status_of -H "If-Modified-Since: Fri, 31 Dec 9999 23:59:59 GMT" "$history") == 200 ]] ||
  fail "a date past what the clock holds is not 200"
[[ $(status_of -H "If-Modified-Since: not a date" "$history") == 200 ]] || fail "unreadable date is not 200"
echo "ok: Date, Last-Modified, 304 and charset"

# Methods, bodies and Expect: 405 with Allow with or without a body, 400 for a GET with one, and
# no wait for 100 Continue.
for args in "-X POST" "-X POST -d hello" "-X PUT -d hello" "-X DELETE"; do
  # shellcheck disable=SC2086
  c -D "$work/h.txt" -o /dev/null $args "$history"
  grep -q '^HTTP/1.1 405 ' "$work/h.txt" || fail "$args is not 405: $(cat "$work/h.txt")"
  grep -qi '^allow: GET, HEAD' "$work/h.txt" || fail "$args has no Allow"
done
[[ $(status_of -X GET -d hello "$history") == 400 ]] || fail "GET with a body is not 400"
head -c 100000 /dev/zero | tr '\0' x >"$work/big.txt"
started=$(date +%s%N)
[[ $(status_of -X POST -H 'Expect: 100-continue' --data-binary @"$work/big.txt" "$history") == 405 ]] ||
  fail "POST with Expect is not 405"
[[ $(status_of -X GET -H 'Expect: 100-continue' --data-binary @"$work/big.txt" "$history") == 400 ]] ||
  fail "GET with Expect and a body is not 400"
elapsed_ms=$((($(date +%s%N) - started) / 1000000))
((elapsed_ms < 800)) || fail "Expect: 100-continue waited ($elapsed_ms ms for two requests)"
echo "ok: 405 with Allow, 400 for a GET body, Expect answered at once"

# Host: exactly one in HTTP/1.1, at most one in HTTP/1.0.
raw_status() {
  local fd line
  exec {fd}<>"/dev/tcp/127.0.0.1/$port"
  printf '%b' "$1" >&$fd
  IFS= read -r -t 5 line <&$fd || true
  exec {fd}>&-
  printf '%s' "${line%$'\r'}"
}
for row in 'HTTP/1.1 400 Bad Request|GET /d/quotes.csv?s=BOBJ HTTP/1.1\r\n\r\n' \
  'HTTP/1.1 400 Bad Request|GET /d/quotes.csv?s=BOBJ HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n' \
  'HTTP/1.0 400 Bad Request|GET /d/quotes.csv?s=BOBJ HTTP/1.0\r\nHost: a\r\nHost: a\r\n\r\n' \
  'HTTP/1.1 200 OK|GET /d/quotes.csv?s=BOBJ HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n' \
  'HTTP/1.0 200 OK|GET /d/quotes.csv?s=BOBJ HTTP/1.0\r\n\r\n'; do
  [[ $(raw_status "${row#*|}") == "${row%%|*}" ]] || fail "Host rule: ${row#*|} gave $(raw_status "${row#*|}")"
done
echo "ok: Host rules"

log_has '"GET /d/quotes\.csv\?s=BOBJ HTTP/1\.0" 200 ' || fail "no access-log line"
echo "ok: access log"

# A changed file is served once it has settled; one turned malformed keeps its last good version.
wait_for_quote() {  # wait_for_quote EXPECTED_LINE: polls for at most 5 s
  local i
  for ((i = 0; i < 50; i++)); do
    [[ $(c "$base/d/quotes.csv?s=BOBJ&f=sl1") == "$1" ]] && return 0
    sleep 0.1
  done
  fail "BOBJ never became $1: $(c "$base/d/quotes.csv?s=BOBJ&f=sl1")"
}
printf 'Date,Open,High,Low,Close,Volume\n2000-08-01,44.75,45.50,44.25,45.25,1\n2000-08-02,45,46,45,46.10,2\n' \
  >"$work/data/BOBJ.csv.new"
mv "$work/data/BOBJ.csv.new" "$work/data/BOBJ.csv"
wait_for_quote '"BOBJ",46.10'
printf 'Date,Open,High,Low,Close,Volume\n2000-08-03,45,46,45,oops,2\n' >"$work/data/BOBJ.csv"
for ((i = 0; i < 50; i++)); do
  grep -q 'BOBJ.csv:2: Close "oops" is not a price; the version loaded before stays in service' "$work/server.err" && break
  sleep 0.1
done
grep -q 'BOBJ.csv:2: Close' "$work/server.err" || fail "malformed file not reported"
[[ $(c "$base/d/quotes.csv?s=BOBJ&f=sl1") == '"BOBJ",46.10' ]] || fail "malformed file replaced the good one"
echo "ok: reload of changed files, last good version kept"
