#!/usr/bin/env bash
# curl -> tickora_server's web side: the API's statuses, types and bodies, Last-Modified and 304
# on a history as on /table.csv, the pages' security fields, HEAD, and GET/HEAD only.
#   web.sh SERVER
set -euo pipefail
server=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"

serve_market --reload-interval 0
status_of() { c -o /dev/null -w '%{http_code}' "$@"; }
header_of() { tr -d '\r' <"$1" | sed -n "s/^$2: //Ip"; }

body=$(c "$base/api/v1/history/BOBJ?from=2000-08-01&format=csv")
[[ $body == $'date,open,high,low,close,adj_close,volume\n2000-08-01,44.75,45.50,44.25,45.25,45.25,1234567' ]] ||
  fail "history CSV: $body"
body=$(c "$base/api/v1/history/%5Eixic?to=2000-07-31")
[[ $body == $'[\n{"date":"2000-07-31","open":3600.00,"high":3700.00,"low":3590.00,"close":3650.25,"adj_close":3650.25,"volume":1500000000}\n]' ]] ||
  fail "history JSON: $body"
echo "ok: history as CSV and JSON"

# Statuses and types: [status, type] of each path.
while read -r want_status want_type path; do
  c -D "$work/h.txt" -o "$work/b.txt" "$base$path"
  got_status=$(tr -d '\r' <"$work/h.txt" | sed -n '1s/^HTTP\/1.1 \([0-9]*\).*/\1/p')
  got_type=$(header_of "$work/h.txt" content-type)
  [[ $got_status == "$want_status" && $got_type == "$want_type"* ]] ||
    fail "$path: $got_status $got_type, expected $want_status $want_type: $(cat "$work/b.txt")"
done <<'EOF_CASES'
200 application/json /api/v1/symbols
200 text/csv /api/v1/history/BOBJ?format=csv
400 application/json /api/v1/history/BOBJ?from=2000-13-01
400 application/json /api/v1/history/BOBJ?format=xls
404 application/json /api/v1/history/NOPE
404 application/json /api/v1/nothing
200 text/html /
200 text/html /chart/BOBJ
404 text/html /chart/NOPE
200 text/javascript /assets/lightweight-charts.js
200 text/css /assets/style.css
200 text/javascript /assets/site.js
200 image/x-icon /favicon.ico
EOF_CASES
[[ $(c "$base/api/v1/history/BOBJ?from=2000-8-1") == '{"error":"parameter from is not a date YYYY-MM-DD: 2000-8-1"}' ]] ||
  fail "the error does not name the parameter"
echo "ok: statuses and types"

for path in / /chart/BOBJ /api/v1/symbols; do
  c -D "$work/h.txt" -o /dev/null "$base$path"
  [[ $(header_of "$work/h.txt" content-security-policy) == "default-src 'self'" ]] || fail "$path: no CSP"
  [[ $(header_of "$work/h.txt" x-content-type-options) == nosniff ]] || fail "$path: no nosniff"
  [[ $(header_of "$work/h.txt" referrer-policy) == no-referrer ]] || fail "$path: no Referrer-Policy"
done
echo "ok: security fields"

history="$base/api/v1/history/BOBJ"
c -D "$work/h.txt" -o /dev/null "$history"
loaded=$(header_of "$work/h.txt" last-modified)
[[ -n $loaded ]] || fail "history without Last-Modified"
[[ -n $(header_of "$work/h.txt" date) ]] || fail "history without Date"
[[ $(status_of -H "If-Modified-Since: $loaded" "$history?format=csv") == 304 ]] || fail "If-Modified-Since is not 304"
[[ $(status_of -H "If-Modified-Since: Mon, 01 Jan 1990 00:00:00 GMT" "$history") == 200 ]] || fail "older copy is not 200"
echo "ok: Last-Modified and 304"

[[ $(status_of -I "$base/") == 200 ]] || fail "HEAD /"
[[ -z $(c -I "$base/chart/BOBJ" | tr -d '\r' | sed '1,/^$/d') ]] || fail "HEAD has a body"
for method in POST PUT DELETE; do
  [[ $(status_of -X "$method" "$base/") == 405 ]] || fail "$method / is not 405"
  [[ $(status_of -X "$method" "$base/api/v1/symbols") == 405 ]] || fail "$method on the API is not 405"
done
echo "ok: GET and HEAD only"
