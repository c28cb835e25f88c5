#!/usr/bin/env bash
# The data folder as a user fills it, against the real server: real download forms and --check,
# a file rewritten in place with pauses that cut a number, renames into the folder, and symbolic
# links that stay inside or lead out.
#   data.sh SERVER
set -euo pipefail
server=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"

history() { c "http://127.0.0.1:$port/table.csv?s=$1"; }
# wait_for WHAT COMMAND...: runs COMMAND every 0.1 s until it succeeds, for at most 10 s.
wait_for() {
  local what=$1 i
  shift
  for ((i = 0; i < 100; i++)); do
    "$@" && return 0
    sleep 0.1
  done
  fail "$what"
}

# --- the real forms, read by --check exactly as the server reads them
data=$work/data
mkdir -p "$data"
cat >"$data/MSFT.csv" <<'EOF'
Date,Open,High,Low,Close,Volume,Adj. Close*
19-Sep-03,29.76,29.97,29.52,29.96,92433800,29.79
18-Sep-03,28.49,29.51,28.42,29.50,67268096,29.34
EOF
cat >"$data/AAPL.csv" <<'EOF'
Date,Close/Last,Volume,Open,High,Low
09/19/2003,$12.75,"11,234,500",$12.50,$12.90,$12.40
09/18/2003,"$1,012.50",9876543,$12.10,$12.60,$12.05
EOF
printf 'Date,Open,High,Low,Close,Adj Close,Volume\r\n2021-05-13,1.00,2.00,0.50,1.50,1.40,10\r\n2021-05-14,null,null,null,null,null,null\r\n2021-05-17,1.10,2.10,0.60,1.60,null,\r\n' \
  >"$data/NULLS.csv"
"$server" --check --data "$data" >"$work/check.txt" || fail "--check: status $? for a folder that reads: $(cat "$work/check.txt")"
cat >"$work/check.expected" <<EOF
$data/AAPL.csv: AAPL, Nasdaq, 2 days from 2003-09-18 to 2003-09-19, 0 rows skipped
$data/MSFT.csv: MSFT, Yahoo, 2 days from 2003-09-18 to 2003-09-19, 0 rows skipped
$data/NULLS.csv: NULLS, Yahoo, 2 days from 2021-05-13 to 2021-05-17, 1 row skipped
3 files served, 0 refused, 0 notes
EOF
expect_same "--check on the real forms" "$work/check.expected" "$work/check.txt"

printf 'Date,Open,High,Low,Close,Volume\n2000-01-03,1,2,x,1,1\n' >"$data/BAD.csv"
status=0
"$server" --check --data "$data" >"$work/check.txt" || status=$?
[[ $status == 1 ]] || fail "--check: status $status with a bad file"
grep -qxF "$data/BAD.csv:2: Low \"x\" is not a price" "$work/check.txt" || fail "--check: no line for BAD.csv: $(cat "$work/check.txt")"
[[ $(wc -l <"$work/check.txt") == 5 ]] || fail "--check: not one line per file and the count: $(cat "$work/check.txt")"
grep -qxF "3 files served, 1 refused, 0 notes" "$work/check.txt" || fail "--check: no count: $(cat "$work/check.txt")"
echo "ok: --check names the bad file's line and exits 1"
rm "$data/BAD.csv"

# --- served as read, with the log's counts
make_market "$data"
outside=$work/outside
mkdir -p "$outside"
printf 'Date,Open,High,Low,Close,Volume\n2000-08-01,1,1,1,99.99,1\n' >"$outside/SECRET.csv"
ln -s "$outside/SECRET.csv" "$data/LEAK.csv"
ln -s BOBJ.csv "$data/INSIDE.csv"
printf 'Date,Open,High,Low,Close,Volume\n2000-08-01,1,1,1,1,1\n' >"$data/..csv"
printf 'Date,Open,High,Low,Close,Volume\n2000-08-01,1,1,1,1,1\n2000-08-02,1,1,1,1,2\n' >"$data/GROW.csv"
start_server --data "$data" --reload-interval 0.2 --quiet

[[ $(history AAPL) == $'Date,Open,High,Low,Close,Volume,Adj Close\n19-Sep-03,12.50,12.90,12.40,12.75,11234500,12.75\n18-Sep-03,12.10,12.60,12.05,1012.50,9876543,1012.50' ]] ||
  fail "US download: $(history AAPL)"
[[ $(history NULLS) == $'Date,Open,High,Low,Close,Volume,Adj Close\n17-May-21,1.10,2.10,0.60,1.60,0,1.60\n13-May-21,1.00,2.00,0.50,1.50,10,1.40' ]] ||
  fail "null rows: $(history NULLS)"
log_has "NULLS\.csv: 1 row without prices skipped, the first at line 3" || fail "no log of the skipped row"
echo "ok: download forms served, the skipped row logged"

# --- links: inside is served, out is refused and logged once; "..csv" is no symbol
[[ $(history INSIDE) == "$(history BOBJ)" ]] || fail "a link inside the folder is not served"
[[ $(history LEAK) == "No data available" ]] || fail "a link out of the folder is served: $(history LEAK)"
[[ $(history .) == "No data available" && $(history ..) == "No data available" ]] || fail "..csv is served"
sleep 1  # five reload intervals
[[ $(grep -c 'LEAK.csv: a symbolic link leading out of the data folder' "$work/server.err") == 1 ]] ||
  fail "the link out is not logged exactly once: $(grep LEAK "$work/server.err")"
ln -s "$outside/SECRET.csv" "$work/LATER.csv"
mv "$work/LATER.csv" "$data/LATER.csv"
wait_for "a link out renamed into the folder is not logged" grep -q 'LATER.csv: a symbolic link leading out' "$work/server.err"
[[ $(history LATER) == "No data available" ]] || fail "a link out renamed in is served"
echo "ok: links inside served, links out refused and logged once, ..csv no symbol"

# --- a file rewritten in place with pauses, one of them inside a number: each answer is the old
# version or the whole new one, never a part
new_days=6
(
  sleep 1  # past the first scans of the watch
  exec 3>"$data/GROW.csv"
  printf 'Date,Open,High,Low,Close,Volume\n2000-08-01,1,1,1,1,1\n2000-08-02,1,1,1,1,2\n' >&3
  sleep 0.6
  printf '2000-08-03,1,1,1,1,3\n2000-08-04,1,1,1,1,4\n' >&3
  sleep 0.6
  printf '2000-08-07,1,1,1,1,5\n2000-08-08,1,1,1,1,28' >&3
  sleep 0.6
  printf '99\n' >&3
  exec 3>&-
) &
writer=$!
extra_pids+=("$writer")
seen=$work/seen
: >"$seen"
for ((i = 0; i < 60; i++)); do
  body=$(history GROW)
  printf '%s\n--\n' "$body" >>"$seen"
  if [[ $(wc -l <<<"$body") == $((new_days + 1)) ]]; then break; fi
  sleep 0.1
done
wait "$writer"
awk -v RS='\n--\n' -v days="$new_days" '
  { lines = split($0, l, "\n") - 1 }
  lines != 2 && lines != days { print "a part was served: " lines " days"; bad = 1 }
  lines == days && l[2] !~ /,2899,/ { print "the cut volume was served: " l[2]; bad = 1 }
  END { exit bad }' "$seen" || fail "half-written file served"
wait_for "the rewritten file is not served once closed" bash -c "[[ \$(curl -sS --max-time 5 'http://127.0.0.1:$port/table.csv?s=GROW' | head -n 2 | tail -n 1) == 8-Aug-00,1.00,1.00,1.00,1.00,2899,1.00 ]]"
log_has "reloaded $data/GROW\.csv: $new_days days" || fail "the reload is not logged with its days"
echo "ok: a file written with pauses is served only whole ($(grep -c '^--$' "$seen") answers looked at)"

# --- published the safe way: written under another name, then renamed into place
printf 'Date,Open,High,Low,Close,Volume\n2000-08-01,1,1,1,7.77,1\n' >"$work/NEWSYM.tmp"
mv "$work/NEWSYM.tmp" "$data/NEWSYM.csv"
wait_for "a file renamed into the folder is not served" bash -c "curl -sS --max-time 5 'http://127.0.0.1:$port/table.csv?s=NEWSYM' | grep -q ',7.77,'"
echo "ok: a file renamed into the folder is served"

# --- the log counts a one-symbol market in the singular
serve_stop "$server_pid"
server_pid=""
mkdir "$work/one"
cp "$data/BOBJ.csv" "$work/one/"
start_server --data "$work/one" --quiet
grep -q "tickora_server: 1 symbol from $work/one\$" "$work/server.err" || fail "no '1 symbol' line: $(cat "$work/server.err")"
echo "ok: 1 symbol"
