#!/usr/bin/env bash
# The shipped sample market: make_sample.py still writes exactly the committed files, and both
# usage examples print full reports from it through tickora_server, as ./demo runs them.
#   sample.sh SERVER CLIENT DATA_DIR
set -euo pipefail
server=$1
client=$2
data=$3
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"

python3 "$data/make_sample.py" --out "$work/regenerated"
diff -r "$work/regenerated" "$data/sample" >/dev/null || fail "data/make_sample.py no longer writes data/sample"
grep -qi 'synthetic' "$data/sample/names.csv" || fail "names.csv does not say the market is synthetic"
echo "ok: sample regenerates byte for byte"

start_server --data "$data/sample"
proxy=http://127.0.0.1:$port

run_client "$proxy" "^IXIC+35000.PA+BOBJ"
[[ $status == 0 ]] || fail "quotes: exit status $status: $(cat "$work/out.txt")"
[[ $(grep -c '^| Symbol ' "$work/out.txt") == 3 ]] || fail "quotes: not three tables"
[[ $(sed -n 's/^| Symbol    | \([^ ]*\) .*/\1/p' "$work/out.txt" | tr '\n' ' ') == '"^IXIC" "BOBJ" "35000.PA" ' ]] ||
  fail "quotes: tables not in US-first order"
grep -q '^| Name      | "SAMPLE HOLDINGS"' "$work/out.txt" || fail "quotes: no name"
! grep -q '^| Price     | 0.00 ' "$work/out.txt" || fail "quotes: a quote without data"
echo "ok: current quotes of the usage example"

run_client "$proxy" BOBJ 2000/01/01 2000/08/01
[[ $status == 0 ]] || fail "history: exit status $status: $(cat "$work/out.txt")"
days=$(awk -F, '$1 >= "2000-01-01" && $1 <= "2000-08-01"' "$data/sample/BOBJ.csv" | wc -l)
[[ $(wc -l <"$work/out.txt") == "$days" ]] || fail "history: $(wc -l <"$work/out.txt") lines for $days days"
[[ $(head -n 1 "$work/out.txt" | cut -d, -f1) == 000801 && $(tail -n 1 "$work/out.txt" | cut -d, -f1) == 000103 ]] ||
  fail "history: not from 000801 down to 000103"
echo "ok: history of the usage example ($days days)"
